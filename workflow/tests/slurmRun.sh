#!/usr/bin/env bash
# Runs the whole-run workflow on a one-node SLURM cluster (slurmStart.sh) through
# profiles/slurm, on the paired two-lane run of examples/run/, and checks:
#   - every job but the workflow's local ones went through sbatch and completed (sacct), and
#     every output equals the local run's (JSON and HTML up to the results path written in them);
#   - Snakemake's own --slurm runs a job without USER in the environment;
#   - a job ended with scancel stops the run within a minute, naming the job, and the same
#     command then finishes with the same results;
#   - after kill -9 of Snakemake, --unlock and the same command give the same results while the
#     leftover jobs still run, and no job fails;
#   - in chunk mode no collect job cuts or demultiplexes chunks again, and no chunk file is left;
#   - a job asking for more cores than the node has fails the run, naming the reason.
# The faults use a quillsplit that waits for the test's signal, so that jobs are caught running.
# Skips (77) where no cluster can run (not root, packages missing and not installable), except
# under CI, where that fails. Stops the cluster again if it started it.
#
#   slurmRun.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
root=$(realpath "$4")
tests=$root/workflow/tests
if ! command -v snakemake >/dev/null; then
  echo "snakemake is needed: run scripts/setup" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: a SLURM cluster needs root to start" >&2
  exit 77
fi

# One test on the machine uses the cluster at a time: another worktree's may run too.
exec 9>/var/lock/quillsort-slurm-test.lock
flock 9

state=${QUILLSORT_SLURM_DIR:-/var/lib/quillsort-slurm}
pong=$(SLURM_CONF=$state/etc/slurm.conf scontrol ping 2>/dev/null || true)
startedHere=true
[[ $pong != *UP* ]] || startedHere=false
started=$(date +%s)
status=0
# the daemons it starts outlive the test: they must not inherit the lock, or no later test gets it
bash "$tests/slurmStart.sh" 9>&- || status=$?
if [[ $status -eq 77 && ${CI:-} != true ]]; then
  echo "SKIP: no SLURM cluster can run here (see above)" >&2
  exit 77
elif [[ $status -ne 0 ]]; then
  echo "FAIL: the cluster did not start" >&2
  exit 1
fi
echo "cluster up in $(($(date +%s) - started)) s"
export SLURM_CONF=$state/etc/slurm.conf

work=$(mktemp -d)
cleanUp() {
  # jobs of this test that are still there (after a failure) go first
  squeue -h -o '%i %Z' | awk -v w="$work" 'index($2, w) == 1 { print $1 }' | xargs -r scancel
  rm -rf "$work"
  if [[ $startedHere == true ]]; then bash "$tests/slurmStop.sh"; fi
}
trap cleanUp EXIT
mkdir "$work/bin" "$work/slowBin"
for program in "$1" "$2" "$3"; do
  ln -s "$(realpath "$program")" "$work/bin/"
  ln -s "$(realpath "$program")" "$work/slowBin/"
done
# slowBin's quillsplit waits until the test opens the gate (5 minutes at most)
gate=$work/gate
rm "$work/slowBin/quillsplit"
cat >"$work/slowBin/quillsplit" <<EOF
#!/bin/sh
i=0
while [ ! -e '$gate' ] && [ \$i -lt 1500 ]; do sleep 0.2; i=\$((i + 1)); done
exec '$(realpath "$1")' "\$@"
EOF
chmod +x "$work/slowBin/quillsplit"
example=$root/examples/run
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# snakemakeIn DIR BIN [KEY=VALUE...] [-- ARG...]: becomes Snakemake in DIR, without USER in its
# environment, with the configuration given and the arguments after "--"; its results in
# DIR/results, its output in DIR.out. Run in the background ("snakemakeIn ... &"), $! is
# Snakemake's own process: a kill of a shell around it would leave Snakemake running.
snakemakeIn() {
  local dir=$1 bin=$2
  shift 2
  local config=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    config+=("$1")
    shift
  done
  [[ $# -eq 0 ]] || shift
  mkdir -p "$dir"
  cd "$dir"
  exec env -u USER snakemake -s "$root/workflow/Snakefile" --directory "$dir" "$@" \
    --config bin_dir="$bin" results="$dir/results" input="$example/fastq" \
    sample_sheet="$example/SampleSheet.csv" threads=1 "${config[@]}" >>"$dir.out" 2>&1
}

# Each job asks for one core (threads=1): the node's slots then hold a rerun's jobs beside the
# leftover ones, and the outputs are the same for any thread count.
# workflow DIR BIN [KEY=VALUE...] [-- ARG...]: snakemakeIn, waited for
workflow() { (snakemakeIn "$@"); }
profile=(-- --profile "$root/workflow/profiles/slurm")

# jobs DIR: "<job id> <name> <state>" of every job submitted from DIR (sacct)
jobs() {
  sacct -n -X -P -S now-1days -o JobIDRaw,JobName,State,WorkDir |
    awk -F'|' -v d="$1" '$4 == d { print $1, $2, $3 }'
}

# running DIR: the ids of the jobs from DIR that run now
running() { squeue -h -t RUNNING -o '%i %Z' | awk -v d="$1" '$2 == d { print $1 }'; }

# waitRunning DIR N: up to 60 s until N jobs from DIR run
waitRunning() {
  for _ in $(seq 120); do
    [[ $(running "$1" | wc -l) -ge $2 ]] && return 0
    sleep 0.5
  done
  return 1
}

# sameResults WANT GOT: the same files with the same bytes, the results path in JSON and HTML
# aside; the logs differ by their times
sameResults() {
  local want=$1 got=$2 file
  if ! diff <(cd "$want" && find . -type f ! -path './logs/*' | sort) \
    <(cd "$got" && find . -type f ! -path './logs/*' | sort) >"$work/files.diff"; then
    fail "$got does not hold the files of $want: $(head -5 "$work/files.diff")"
  fi
  while read -r file; do
    case $file in
      *.json | *.html)
        cmp -s <(sed "s|$want|RESULTS|g" "$want/$file") <(sed "s|$got|RESULTS|g" "$got/$file") ||
          fail "$got/$file differs from the local run's beyond the results path"
        ;;
      *)
        [[ ! -e $got/$file ]] || cmp -s "$want/$file" "$got/$file" ||
          fail "$got/$file differs from the local run's"
        ;;
    esac
  done < <(cd "$want" && find . -type f ! -path './logs/*' | sort)
}

# allCompleted DIR WANT: the jobs from DIR are WANT (sorted names, one a line) and all completed
allCompleted() {
  local names
  names=$(jobs "$1" | awk '{ print $2 }' | sed -E 's/[._][0-9]+$//' | sort)
  [[ $names == "$2" ]] || fail "the jobs from $1 are not those expected: $(echo $names)"
  if jobs "$1" | awk '$3 != "COMPLETED" { found = 1 } END { exit !found }'; then
    fail "jobs from $1 did not complete: $(jobs "$1" | awk '$3 != "COMPLETED"')"
  fi
}

local=$work/local
workflow "$local" "$work/bin" -- -j 2 || fail "the local run failed: $(tail -20 "$local.out")"
# one job per lane, R1 and R2 together
wholeJobs=$(for l in 1 2; do echo "snakejob.demultiplex_L00${l}_R1"; done)

# The example run through sbatch: the demultiplexing jobs on the cluster, the sheets and reports
# (local rules) beside Snakemake
cluster=$work/cluster
started=$(date +%s)
if workflow "$cluster" "$work/bin" "${profile[@]}"; then
  echo "example run on SLURM in $(($(date +%s) - started)) s; sacct lists:"
  jobs "$cluster" | sed 's/^/  /'
  allCompleted "$cluster" "$wholeJobs"
  sameResults "$local/results" "$cluster/results"
else
  fail "the run on SLURM failed: $(tail -20 "$cluster.out")"
fi

# A job asking for more cores than any node has would wait forever (PartitionConfig): the
# profile's status script cancels it, and the run stops, naming the reason
cores=$(scontrol show node localhost | grep -o 'CPUTot=[0-9]*' | cut -d= -f2)
tooMany=$work/tooMany
started=$(date +%s)
if workflow "$tooMany" "$work/bin" threads=$((cores + 1)) "${profile[@]}" \
  --until demultiplex_L001_R1; then
  fail "a job asking for $((cores + 1)) cores on a node of $cores did not fail the run"
else
  grep -q "can never start (PartitionConfig" "$tooMany.out" ||
    fail "the run does not say why its job could not start: $(tail -5 "$tooMany.out")"
  [[ -z $(squeue -h -o '%i %Z' | awk -v d="$tooMany" '$2 == d') ]] ||
    fail "the job asking for too many cores still waits"
  echo "a job asking for $((cores + 1)) cores failed the run in $(($(date +%s) - started)) s:" \
    "$(grep -m1 -o 'SLURM job [0-9]* can never start ([A-Za-z]*' "$tooMany.out")"
fi

# Snakemake's own --slurm, without USER in the environment: one job
builtin=$work/builtin
if workflow "$builtin" "$work/bin" -- --slurm -j 1 --max-status-checks-per-second 1 \
  --default-resources mem_mb=1000 runtime=10 --until demultiplex_L001_R1; then
  allCompleted "$builtin" "snakejob_demultiplex_L001_R1"
  echo "Snakemake's --slurm without USER: $(jobs "$builtin")"
else
  fail "Snakemake's --slurm failed without USER: $(grep -m1 -A3 Error "$builtin.out")"
fi

# A job ended with scancel: the run stops, naming it; the same command then finishes
cancel=$work/cancel
rm -f "$gate"
snakemakeIn "$cancel" "$work/slowBin" "${profile[@]}" &
snakemakePid=$!
if waitRunning "$cancel" 1; then
  victim=$(running "$cancel" | head -1)
  scancel "$victim"
  cancelled=$(date +%s)
  touch "$gate"
  # the run names the job within a minute, then ends once its other jobs are done
  for _ in $(seq 120); do
    grep -q "^Error executing rule .*external: $victim," "$cancel.out" && break
    sleep 0.5
  done
  named=$(($(date +%s) - cancelled))
  grep -q "^Error executing rule .*external: $victim," "$cancel.out" ||
    fail "the run does not name its cancelled job $victim within a minute: $(tail "$cancel.out")"
  for _ in $(seq 360); do
    kill -0 "$snakemakePid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$snakemakePid" 2>/dev/null; then
    fail "the run still waits three minutes after its job $victim was cancelled"
    kill "$snakemakePid"
  fi
  if wait "$snakemakePid"; then
    fail "the run ended well although its job $victim was cancelled"
  else
    echo "scancel of job $victim: named after $named s, the run ended after" \
      "$(($(date +%s) - cancelled)) s:"
    grep -m1 "^Error executing rule .*external: $victim," "$cancel.out" | sed 's/^/  /'
  fi
  if workflow "$cancel" "$work/slowBin" "${profile[@]}"; then
    sameResults "$local/results" "$cancel/results"
  else
    fail "the run after a cancelled job failed: $(tail -20 "$cancel.out")"
  fi
else
  fail "no job of the run started: $(tail "$cancel.out")"
  touch "$gate"
  wait "$snakemakePid" || true
fi

# kill -9 of Snakemake while its two jobs run; then --unlock and the same command, whose jobs run
# beside the leftover ones
killed=$work/killed
rm -f "$gate"
snakemakeIn "$killed" "$work/slowBin" "${profile[@]}" &
snakemakePid=$!
if waitRunning "$killed" 2; then
  kill -9 "$snakemakePid"
  wait "$snakemakePid" 2>/dev/null || true
  leftover=$(running "$killed" | sort)
  workflow "$killed" "$work/slowBin" "${profile[@]}" --unlock ||
    fail "--unlock failed: $(tail "$killed.out")"
  snakemakeIn "$killed" "$work/slowBin" "${profile[@]}" &
  snakemakePid=$!
  waitRunning "$killed" 4 || fail "the rerun's jobs did not run beside the leftover ones"
  touch "$gate"
  if wait "$snakemakePid"; then
    echo "kill -9 of Snakemake: leftover jobs $(echo $leftover), rerun; sacct lists:"
    jobs "$killed" | sed 's/^/  /'
    allCompleted "$killed" "$(echo "$wholeJobs"$'\n'"$wholeJobs" | sort)"
    sameResults "$local/results" "$killed/results"
  else
    fail "the run after kill -9 failed: $(tail -20 "$killed.out")"
  fi
  [[ -z $(find "$killed/results" -name '*.attempt-*' -o -name 'whole-*' -o -name '*.tmp') ]] ||
    fail "attempts left files: $(find "$killed/results" -name '*.attempt-*' | head -3)"
else
  fail "the run's two jobs did not start: $(tail "$killed.out")"
  touch "$gate"
  wait "$snakemakePid" || true
fi

# Chunk mode: each collect job runs alone in its allocation, and the chunks go once collected
localChunks=$work/localChunks
workflow "$localChunks" "$work/bin" chunk_reads=500 -- -j 2 ||
  fail "the local run with chunks failed: $(tail -20 "$localChunks.out")"
chunks=$work/chunks
if workflow "$chunks" "$work/bin" chunk_reads=500 "${profile[@]}"; then
  want=$(for l in 1 2; do
    echo "snakejob.chunks"
    echo "snakejob.collect_L00${l}_R1"
    echo "snakejob.demultiplex"
    echo "snakejob.demultiplex"
  done | sort)
  echo "chunks on SLURM: $(jobs "$chunks" | wc -l) jobs; sacct lists:"
  jobs "$chunks" | sed 's/^/  /'
  allCompleted "$chunks" "$want"
  sameResults "$localChunks/results" "$chunks/results"
  for log in "$chunks"/.snakemake/slurm_logs/rule_collect_*/*.log; do
    if grep -q -E '^(checkpoint chunks|rule demultiplex):' "$log"; then
      fail "a collect job cut or demultiplexed chunks again: $log"
    fi
  done
  [[ -z $(find "$chunks/results" -name 'p*.fastq') ]] ||
    fail "chunk files are left: $(find "$chunks/results" -name 'p*.fastq' | head -3)"
  [[ ! -e $chunks/results/work ]] || fail "$chunks/results/work is left"
else
  fail "the run with chunks on SLURM failed: $(tail -20 "$chunks.out")"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures checks failed"
  exit 1
fi
echo "whole runs on SLURM: every check passed"
