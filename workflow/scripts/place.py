"""Puts one part of the run's results in place (a lane's files, or the samples joined over
lanes), keeping the list of the files the workflow wrote, so that the results folder holds
exactly the files of the last run:

    place.py RESULTS OWNER DEST PART... [-- DEST PART...]...
    place.py --keep-only RESULTS OWNER...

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
import sys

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
    join.main(pairs, quiet=True)
    write_list(listing, new)


if __name__ == "__main__":
    main(sys.argv[1:])
