"""Joins the parts of output files, in order, each destination from its own parts:

    join.py DEST PART... [-- DEST PART...]...

gzip members one after the other are one valid gzip file, and BGZF files one after the other one
valid BGZF file (the empty blocks that ended the parts are empty blocks inside it). A single part is linked, not copied,
where the file system allows: it lies in a temporary folder. One process joins them all, since a
process per file would cost more than the joining on runs of many samples.
"""
import os
import shlex
import shutil
import sys
import uuid


def join(dest, parts):
    # The file takes its place complete, in one rename: another attempt at the same job may write
    # the same destination at the same time, and a later job may be reading it.
    temporary = f"{dest}.{uuid.uuid4().hex}.tmp"
    try:
        linked = False
        if len(parts) == 1:
            try:
                os.link(parts[0], temporary)
                linked = True
            except OSError:
                pass
        if not linked:
            with open(temporary, "wb") as out:
                for part in parts:
                    with open(part, "rb") as data:
                        shutil.copyfileobj(data, out, 1 << 20)
        os.replace(temporary, dest)
    finally:
        if os.path.lexists(temporary):
            os.remove(temporary)


def main(args, quiet=False):
    if not quiet:
        # said first in the job's log, so that the job can be rerun by hand
        print("command:", shlex.join([sys.executable, os.path.abspath(__file__)] + args),
              file=sys.stderr)
    groups = [[]]
    for arg in args:
        if arg == "--":
            groups.append([])
        else:
            groups[-1].append(arg)
    for group in groups:
        if len(group) < 2:
            sys.exit(f"join.py: a destination needs at least one part: {group}")
        join(group[0], group[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
