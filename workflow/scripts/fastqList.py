"""Writes the run's sample manifest for the next step, as the sequencer vendor's converter names
it: one CSV row per sample and lane, its read group and its files relative to the results
folder.

    fastqList.py RESULTS OUT COLUMN,... FIELD...

The fields fill the columns row after row. Every field of a column named ...File that is not
empty must name a file in RESULTS: the list names the files the run put there. OUT is written
beside itself and renamed into place complete, so that a stopped job leaves the old list or the
new one, never half of one.
"""
import csv
import os
import shlex
import sys


def main(args):
    print("command:", shlex.join([sys.executable, os.path.abspath(__file__)] + args),
          file=sys.stderr)
    results, out, columns = args[0], args[1], args[2].split(",")
    fields = args[3:]
    if len(fields) % len(columns) != 0:
        print(f"{len(fields)} fields do not fill rows of {len(columns)} columns", file=sys.stderr)
        return 1
    rows = [fields[at: at + len(columns)] for at in range(0, len(fields), len(columns))]
    for row in rows:
        for column, field in zip(columns, row):
            if column.endswith("File") and field and not os.path.isfile(
                    os.path.join(results, field)):
                print(f"'{field}' ({column} of {row[0]}) is no file of '{results}'",
                      file=sys.stderr)
                return 1
    temporary = f"{out}.tmp"
    with open(temporary, "w", newline="") as text:
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(columns)
        writer.writerows(rows)
    os.replace(temporary, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
