#!/usr/bin/env bash
# Stops the one-node SLURM cluster of slurmStart.sh: each daemon by its pid file, the last started
# first, each waited for. The state stays, so slurmStart.sh starts the cluster again quickly.
#   slurmStop.sh [DAEMON...]   # only the daemons named: munged mariadbd slurmdbd slurmctld slurmd
set -euo pipefail
state=${QUILLSORT_SLURM_DIR:-/var/lib/quillsort-slurm}
declare -A pidFiles=([slurmd]=run/slurmd.pid [slurmctld]=run/slurmctld.pid
  [slurmdbd]=run/slurmdbd.pid [mariadbd]=mysql/mariadbd.pid [munged]=munge/munged.pid)
order=(slurmd slurmctld slurmdbd mariadbd munged)
for daemon in "$@"; do
  [[ -n ${pidFiles[$daemon]:-} ]] || {
    echo "slurmStop: no daemon '$daemon' (one of: ${order[*]})" >&2
    exit 1
  }
done
for daemon in "${order[@]}"; do
  [[ $# -eq 0 || " $* " == *" $daemon "* ]] || continue
  pidFile=${pidFiles[$daemon]}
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
