"""Puts one part of the run's results in place (a lane's files, or the samples joined over
lanes), keeping the list of the files the workflow wrote, so that the results folder holds
exactly the files of the last run:

    place.py RESULTS OWNER [--clear PATH]... DEST PART... [-- DEST PART...]...
    place.py --keep-only RESULTS OWNER...

Each --clear PATH (a file or a folder: the views of the reports that the new files outdate)
goes first. The files take their places in the order given, one rename each, each its own
file complete: stopped at any moment, the part's folder holds no view beside files of another
run, and the same command runs the step again. QUILLSORT_PLACE_HOOK, when set, is a command run
with each destination before it takes its place (a test stops the workflow there).
RESULTS/written/OWNER.txt lists the files OWNER put in place, relative to RESULTS. Files that
an earlier run of OWNER wrote and this one does not (a sample renumbered after a sheet edit) are
removed before the new files take their place, and said in the log. The list first names the
old and the new files together, so that a job killed half-way leaves no file of ours unlisted.
With --keep-only, the files of every other owner (a lane this run no longer has) are removed,
and so is every empty folder right in RESULTS: a project's folder whose files all went (its
samples moved to another project). It runs when no job does, so that no folder goes while a job
puts a file into it.
"""
import os
import shlex
import shutil
import subprocess
import sys

# Python would write the sibling module's bytecode beside it, into the installed workflow when
# root runs it: the workflow writes nowhere but in its results
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import join  # noqa: E402


def read_list(path):
    try:
        with open(path) as listed:
            return [line.rstrip("\n") for line in listed if line.strip()]
    except FileNotFoundError:
        return []


def write_list(path, names):
    # renamed into place complete: the workflow reads the lists at every start
    temporary = f"{path}.tmp"
    with open(temporary, "w") as out:
        out.writelines(f"{name}\n" for name in names)
    os.replace(temporary, path)


def remove(results, names):
    for name in names:
        path = os.path.join(results, name)
        if os.path.lexists(path):
            os.remove(path)
            print(f"removed '{path}': an earlier run wrote it, this one does not", file=sys.stderr)


def clear(path):
    """Removes a file or a folder; the placing of another lane may be removing the same run view
    at the same time"""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
        if os.path.lexists(path):
            shutil.rmtree(path)
    else:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def keep_only(results, owners):
    folder = os.path.join(results, "written")
    if not os.path.isdir(folder):
        return
    for name in sorted(os.listdir(folder)):
        if name.endswith(".txt") and name[: -len(".txt")] not in owners:
            listing = os.path.join(folder, name)
            remove(results, read_list(listing))
            os.remove(listing)
    for name in sorted(os.listdir(results)):
        path = os.path.join(results, name)
        if os.path.isdir(path) and not os.path.islink(path) and not os.listdir(path):
            os.rmdir(path)
            print(f"removed the empty folder '{path}'", file=sys.stderr)


def main(args):
    if args and args[0] == "--keep-only":
        keep_only(args[1], set(args[2:]))
        return
    print("command:", shlex.join([sys.executable, os.path.abspath(__file__)] + args),
          file=sys.stderr)
    results, owner, pairs = args[0], args[1], args[2:]
    while pairs[:1] == ["--clear"]:
        path = pairs[1]
        pairs = pairs[2:]
        clear(path)
    groups = [[]]
    for arg in pairs:
        if arg == "--":
            groups.append([])
        else:
            groups[-1].append(arg)
    new = [os.path.relpath(group[0], results) for group in groups if group]
    folder = os.path.join(results, "written")
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, f"{owner}.txt")
    old = read_list(listing)
    write_list(listing, list(dict.fromkeys(old + new)))
    remove(results, [name for name in old if name not in new])
    hook = os.environ.get("QUILLSORT_PLACE_HOOK")
    for group in groups:
        if hook:
            subprocess.run([hook, group[0]], check=True)
        join.join(group[0], group[1:])
    write_list(listing, new)


if __name__ == "__main__":
    main(sys.argv[1:])
