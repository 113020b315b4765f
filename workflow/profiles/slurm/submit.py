#!/usr/bin/env python3
"""Submits one Snakemake job script with sbatch and prints the SLURM job id:

    submit.py JOBSCRIPT

The job's threads and resources, which Snakemake writes into the script's "# properties = "
line, become sbatch's options: mem_mb (--mem), mem_mb_per_cpu (--mem-per-cpu), runtime in
minutes (--time), slurm_account (-A), slurm_partition (-p), constraint (-C) and slurm_extra
(further sbatch options as they are written), as with Snakemake's own SLURM support. The job's
output goes to .snakemake/slurm_logs/rule_<rule>/<job id>.log.
"""
import json
import os
import shlex
import subprocess
import sys

PREFIX = "# properties = "


def properties(jobscript):
    with open(jobscript) as script:
        for line in script:
            if line.startswith(PREFIX):
                return json.loads(line[len(PREFIX):])
    sys.exit(f"submit.py: no properties line in '{jobscript}'")


def sbatch_command(job, jobscript):
    rule = job.get("rule") or f"group_{job.get('groupid', 'job')}"
    logs = os.path.join(".snakemake", "slurm_logs", f"rule_{rule}")
    os.makedirs(logs, exist_ok=True)
    resources = job.get("resources", {})
    command = ["sbatch", "--parsable", f"--job-name=snakejob.{rule}.{job.get('jobid', 0)}",
               f"--output={logs}/%j.log", f"--cpus-per-task={job.get('threads', 1)}"]
    if resources.get("mem_mb_per_cpu"):
        command.append(f"--mem-per-cpu={resources['mem_mb_per_cpu']}")
    elif resources.get("mem_mb"):
        command.append(f"--mem={resources['mem_mb']}")
    options = [("runtime", "--time"), ("slurm_account", "--account"),
               ("slurm_partition", "--partition"), ("constraint", "--constraint")]
    for resource, option in options:
        if resources.get(resource):
            command.append(f"{option}={resources[resource]}")
    if resources.get("slurm_extra"):
        command += shlex.split(resources["slurm_extra"])
    return command + [jobscript]


def main(args):
    if len(args) != 1:
        sys.exit("usage: submit.py JOBSCRIPT")
    submitted = subprocess.run(sbatch_command(properties(args[0]), args[0]),
                               capture_output=True, text=True)
    if submitted.returncode != 0:
        sys.exit(f"sbatch failed: {submitted.stderr.strip()}")
    # "id" or "id;cluster"
    print(submitted.stdout.strip().split(";")[0])


if __name__ == "__main__":
    main(sys.argv[1:])
