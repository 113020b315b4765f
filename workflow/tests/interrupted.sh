#!/usr/bin/env bash
# A Ctrl-C at any moment of a rerun, then the same command: a results folder holding a run's
# files is run again with an edited sheet (a row inserted: samples renumbered), and that run is
# stopped by SIGINT to Snakemake's whole process group, as a terminal's Ctrl-C sends it, after
# each job and inside the step that puts a lane's files in place (before its first file, a
# middle one and its last). Each time:
#   - while stopped, no lane's views (its explanation) stand beside FASTQ files of another run,
#     and fastq_list.csv, when there is one, stands beside no sample file of another run;
#   - the same command, without --rerun-incomplete, ends well with the same files as a run
#     that was never stopped.
#
#   interrupted.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rows=(Liver-A,GCTAAAGA,ACGAAACT Liver-B,CAATTACA,TGTTGGCC Blood-C,TAACATAC,CAGTGTGA)
smallRun "$work/in" "$work/old.csv" "1 2" "${rows[@]}" -- GCTAAAGA+ACGAAACT=12 \
  CAATTACA+TGTTGGCC=9 TAACATAC+CAGTGTGA=7 GGACTTCA+TCCAGGAT=5 GGGGGGGG+GGGGGGGG=2
# the edited sheet: Kidney-D inserted after Liver-A in both lanes
awk -F, '{ print } $2 == "Liver-A" { print $1 ",Kidney-D,Kidney-D,GGACTTCA,TCCAGGAT,," }' \
  "$work/old.csv" >"$work/new.csv"
run() { workflow "$1" input="$work/in" sample_sheet="$work/$2.csv"; }

# the reference: the old run, then the new one, never stopped
run "$work/ref" old || fail "the old run failed: $(tail -20 "$work/ref.out")"
snapshot "$work/ref" >"$work/old.sums"
run "$work/ref" new || fail "the new run failed: $(tail -20 "$work/ref.out")"
snapshot "$work/ref" >"$work/new.sums"
steps=$(grep -c '^Finished job' "$work/ref.out")
placed=$(grep -c '^' "$work/ref/written/L001.txt")

# the hook of the step that places files: at its call number $stopAt, Ctrl-C
cat >"$work/hook" <<HOOK
#!/usr/bin/env bash
count=\$((\$(cat "$work/calls" 2>/dev/null || echo 0) + 1))
echo \$count >"$work/calls"
if [[ \$count -eq \$(cat "$work/stopAt") ]]; then
  kill -INT -- -\$(cat "$work/group")
  sleep 30
fi
HOOK
chmod +x "$work/hook"

# consistent RESULTS NAME: no lane's explanation beside FASTQ files of another run than its own
consistent() {
  local lane file sum runOf
  for lane in 1 2; do
    file=reports/L00$lane/explanation.txt
    [[ -e $1/$file ]] || continue
    sum=$(cd "$1" && sha256sum "./$file")
    if grep -qxF "$sum" "$work/new.sums"; then runOf=new; elif grep -qxF "$sum" "$work/old.sums"; then
      runOf=old; else
      fail "$2: lane $lane's explanation is of no run"
      continue
    fi
    while IFS= read -r sum; do
      grep -qxF "$sum" "$work/$runOf.sums" ||
        fail "$2: lane $lane's explanation is the $runOf run's, beside ${sum##* } of another run"
    done < <(cd "$1" && find . -path ./work -prune -o -name "*_L00${lane}_*.fastq.gz" -print0 | xargs -0 -r sha256sum)
  done
  # the sample manifest, when there is one, is a run's, and every sample file beside it is that
  # run's (a file it names may be gone: Snakemake removes a job's outputs before it starts)
  [[ -e $1/fastq_list.csv ]] || return 0
  sum=$(cd "$1" && sha256sum ./fastq_list.csv)
  if grep -qxF "$sum" "$work/new.sums"; then runOf=new; elif grep -qxF "$sum" "$work/old.sums"; then
    runOf=old; else
    fail "$2: fastq_list.csv is of no run"
    return
  fi
  while IFS= read -r sum; do
    grep -qxF "$sum" "$work/$runOf.sums" ||
      fail "$2: fastq_list.csv is the $runOf run's, beside ${sum##* } of another run"
  done < <(cd "$1" && find . -path ./work -prune -o -name '*.fastq.gz' ! -name 'Undetermined_*' \
    -print0 | xargs -0 -r sha256sum)
}

# stopped NAME WHEN VALUE: the old run, then the new one stopped after VALUE jobs (WHEN "job") or
# at the VALUE-th file of lane 1's placing (WHEN "place"), then the new one again
stopped() {
  local name=$1 when=$2 value=$3 results=$work/$1
  run "$results" old || { fail "$name: the old run failed: $(tail -5 "$results.out")"; return; }
  rm -f "$work/calls"
  echo "${value}" >"$work/stopAt"
  [[ $when == place ]] || echo 0 >"$work/stopAt"
  (cd "$work" && QUILLSORT_PLACE_HOOK=$([[ $when == place ]] && echo "$work/hook") \
    setsid bash -c 'echo $$ >"$0/group"; exec snakemake -s "$1/workflow/Snakefile" -j 1 \
      --directory "$0" --config bin_dir="$0/bin" results="$2" input="$0/in" \
      sample_sheet="$0/new.csv"' "$work" "$root" "$results" >"$results.stopped" 2>&1) &
  local snakemake=$! waited=0
  if [[ $when == job ]]; then
    until [[ $(grep -c '^Finished job' "$results.stopped" 2>/dev/null) -ge $value ]] ||
      ! kill -0 "$snakemake" 2>/dev/null || [[ $waited -ge 600 ]]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -INT -- -"$(cat "$work/group")" 2>/dev/null || true
  fi
  wait "$snakemake" || true
  consistent "$results" "$name"
  if run "$results" new; then
    ! grep -q IncompleteFilesException "$results.out" || fail "$name: incomplete files"
    snapshot "$results" | cmp -s "$work/new.sums" - ||
      fail "$name: the rerun's files differ from a run never stopped: $(snapshot "$results" |
        diff "$work/new.sums" - | grep '^[<>]' | head -3 | tr '\n' ' ')"
  else
    fail "$name: the same command failed after the stop: $(tail -5 "$results.out")"
  fi
}

for ((job = 1; job < steps; job++)); do stopped "afterJob$job" job "$job"; done
for file in 1 $((placed / 2)) "$placed"; do stopped "placing$file" place "$file"; done

finish "Ctrl-C at every step, then the same command: every check passed"
