#!/usr/bin/env bash
# Stops the one-node SLURM cluster of slurmStart.sh: each daemon by its pid file, the last started
# first, each waited for. The state stays, so slurmStart.sh starts the cluster again quickly.
#   slurmStop.sh
set -euo pipefail
state=${QUILLSORT_SLURM_DIR:-/var/lib/quillsort-slurm}
for pidFile in run/slurmd.pid run/slurmctld.pid run/slurmdbd.pid mysql/mariadbd.pid \
  munge/munged.pid; do
  [[ -s $state/$pidFile ]] || continue
  pid=$(cat "$state/$pidFile")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "slurmStop: $pidFile: process $pid did not end in 20 s; killing it" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$state/$pidFile"
done
