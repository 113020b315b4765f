#!/usr/bin/env python3
"""Prints the state of one SLURM job as Snakemake's generic cluster mode asks for it: "success",
"failed" or "running".

    status.py JOBID

sacct knows every job, finished ones too; a job it does not list yet (slurmdbd lags behind a
submission) is looked up with scontrol. Any end but COMPLETED is a failure: a job ended with
scancel is "CANCELLED by <uid>" in sacct, and is failed as much as a FAILED one. A job pending
for a reason that no wait can change (more cores or memory than any node of its partition has:
PartitionConfig) would wait forever: it is cancelled and failed, the reason said on standard
error and at the end of the job's SLURM output file, which Snakemake names.
"""
import re
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "RESIZING", "SUSPENDED",
           "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "SIGNALING", "STAGE_OUT", "STOPPED"}


# Pending reasons that last as long as the job and the cluster's configuration do
HOPELESS = {
    "PartitionConfig": "it asks for more than its partition's nodes have (cores, memory or nodes):"
                       " lower threads or mem_mb in the workflow's config.yaml",
    "PartitionNodeLimit": "it asks for more nodes than its partition allows",
    "PartitionTimeLimit": "it asks for more time than its partition allows: lower runtime",
    "BadConstraints": "no node can meet its constraints",
    "DependencyNeverSatisfied": "a job it depends on failed",
    "InvalidAccount": "its account is not valid",
    "InvalidQOS": "its QOS is not valid",
}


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


def pending_reason(jobid):
    """The reason slurmctld gives for a pending job, and the job's SLURM output file"""
    shown = subprocess.run(["scontrol", "show", "job", jobid], capture_output=True, text=True)
    reason = re.search(r"\bReason=(\w+)", shown.stdout)
    output = re.search(r"\bStdOut=(\S+)", shown.stdout)
    return (reason[1] if reason else None), (output[1] if output else None)


def give_up(jobid):
    """True after cancelling the job when it waits for a reason that cannot change"""
    reason, output = pending_reason(jobid)
    if reason not in HOPELESS:
        return False
    message = (f"status.py: SLURM job {jobid} can never start ({reason}: {HOPELESS[reason]}); "
               "it is cancelled and counts as failed")
    print(message, file=sys.stderr)
    if output:
        try:
            with open(output, "a") as log:
                print(message, file=log)
        except OSError:
            pass
    subprocess.run(["scancel", jobid], capture_output=True)
    return True


def status(jobid):
    state = sacct_state(jobid)
    if not state or state == "PENDING":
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
    if state == "PENDING" and give_up(jobid):
        return "failed"
    return "running" if state in RUNNING else "failed"


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: status.py JOBID")
    print(status(sys.argv[1]))
