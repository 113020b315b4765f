"""Fails a lane's job when the lane lost more than MAX_LOST of its reads, before any of its files
are placed: a run with another run's sheet, or with index files the other way round, loses
nearly every read, and placing it would replace the lab's good results with empty files.

    lostGuard.py QUILLSPLIT_REPORT MAX_LOST LANE SHEET REPORT [OPTION...]

REPORT is the lane's report (empty for a lane without any read, which passes); SHEET the lane's
sheet and OPTIONs more of quillsplit-report's (--index-files), so that its explanation names
the rows and files as the lane's views do. The message, one paragraph, gives the lane, the share
lost, the report's verdict (the largest cause of lost reads) with the first advice about it, and
how to rerun with max_lost raised. MAX_LOST 1 lets every lane through.
"""
import json
import os
import subprocess
import sys
import tempfile


def share_text(part, whole):
    """A share as the reports write it: a percentage truncated to two decimals"""
    hundredths = part * 10000 // whole if whole else 0
    return f"{hundredths // 100}.{hundredths % 100:02d}%"


def verdict(explanation):
    """The largest cause of lost reads (the first of equals, in the order tried) and the first
    advice about it, else the first advice of all"""
    causes = [c for c in explanation["causes"] if c["reads"] > 0]
    largest = max(causes, key=lambda c: c["reads"]) if causes else None
    advice = explanation["advice"]
    first = next((a for a in advice if largest and a["cause"] == largest["cause"]),
                 advice[0] if advice else None)
    return largest, first


def main(args):
    tool, max_lost, lane, sheet, report = args[:5]
    options = args[5:]
    max_lost = float(max_lost)
    if max_lost >= 1 or os.path.getsize(report) == 0:
        return 0
    with tempfile.TemporaryDirectory() as folder:
        json_file = os.path.join(folder, "report.json")
        command = [tool, "--sheet", sheet, "--json", json_file] + options + [report]
        print("command:", " ".join(command), file=sys.stderr)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(json_file) as text:
            explanation = json.load(text)
    reads, lost = explanation["reads"], explanation["lost"]
    if reads == 0 or lost <= max_lost * reads:
        return 0
    largest, advice = verdict(explanation)
    message = (
        f"lane {lane} lost {lost} of its {reads} reads ({share_text(lost, reads)}), more than"
        f" max_lost ({max_lost:g}) allows: none of the lane's files were placed, and the results"
        " of earlier runs stay as they were.")
    if largest is not None:
        message += (f" The report's verdict: the largest cause is {largest['title']},"
                    f" {largest['reads']} reads ({share_text(largest['reads'], lost)} of lost).")
    if advice is not None:
        change = advice["change"] or "none"
        message += f" Its first advice: {change} ({advice['text']})."
        if "-I " in change:
            message += (" The workflow takes each index file by its name: swap the names of the"
                        " lane's _I1_ and _I2_ files instead.")
    message += (" When the sheet and the files are right and the run is to lose this much, rerun"
                " the same command with --config max_lost=1 (1 lets every lane through).")
    print(message, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
