#!/usr/bin/env python3
"""Prints the state of one SLURM job as Snakemake's generic cluster mode asks for it: "success",
"failed" or "running".

    status.py JOBID

sacct knows every job, finished ones too; a job it does not list yet (slurmdbd lags behind a
submission) is looked up with scontrol. Any end but COMPLETED is a failure: a job ended with
scancel is "CANCELLED by <uid>" in sacct, and is failed as much as a FAILED one.
"""
import re
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "RESIZING", "SUSPENDED",
           "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "SIGNALING", "STAGE_OUT", "STOPPED"}


def sacct_state(jobid):
    """The job's state word, '' when sacct does not list it, None when sacct fails"""
    listed = subprocess.run(["sacct", "-n", "-X", "-P", "-o", "State", "-j", jobid],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        return None
    lines = listed.stdout.split()
    return lines[0] if lines else ""


def scontrol_state(jobid):
    """The job's state word, or None when slurmctld does not know the job (any more)"""
    shown = subprocess.run(["scontrol", "show", "job", jobid], capture_output=True, text=True)
    found = re.search(r"JobState=(\w+)", shown.stdout)
    return found[1] if shown.returncode == 0 and found else None


def status(jobid):
    state = sacct_state(jobid)
    if not state:
        state = scontrol_state(jobid) or state
    if state is None:
        # neither answers: slurmdbd or slurmctld is busy or restarting; ask again later
        print(f"status.py: no state of job {jobid} from sacct or scontrol", file=sys.stderr)
        return "running"
    if state == "":
        print(f"status.py: job {jobid} is unknown to sacct and scontrol", file=sys.stderr)
        return "failed"
    if state == "COMPLETED":
        return "success"
    return "running" if state in RUNNING else "failed"


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: status.py JOBID")
    print(status(sys.argv[1]))
