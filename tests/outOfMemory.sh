#!/usr/bin/env bash
# A run whose distinct codes outgrow the memory it may use says so and ends with status 255,
# instead of aborting; so does a run on a run folder that runs out of memory on any thread. Skipped (77) in sanitizer builds, which need more address space than the
# limit leaves.
set -uo pipefail
bin=$(realpath "$1")
sanitized=$2
generateRunFolder=$(realpath "$3")
if [[ "$sanitized" == 1 ]]; then
  echo "skipped: sanitizer builds reserve more address space than the limit allows"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# every read a code of its own: the code table keeps doubling
awk 'BEGIN { for (i = 0; i < 3000000; i++) printf "@r#%d/1\nA\n+\nI\n", i }' >"$work/reads.fq"
(ulimit -v 200000 && exec "$bin" -S -s "$work/report.txt" "$work/reads.fq") 2>"$work/stderr"
status=$?
# progress counts end in a carriage return, so the message may follow one on the same line
if [[ $status -ne 255 ]] || ! tr '\r' '\n' <"$work/stderr" | grep -qx 'out of memory'; then
  echo "FAIL: status $status, messages:"; cat "$work/stderr"
  exit 1
fi
[[ -e "$work/report.txt" ]] && { echo "FAIL: a report was written"; exit 1; }

# 384 gzip outputs at one and at eight threads, under limits from too little to start to enough
# for the whole run: memory runs out on any thread, in any phase (the workers, the read-ahead,
# the close), and every run ends with status 255 and "out of memory" or with 0, never an abort.
cd "$work" || exit 1
rows=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/manyRows.sh
bash "$rows" sheet 384 spaced >sheet.txt
bash "$rows" reads sheet.txt 300000 3 40 | gzip -1 >reads.fq.gz
failures=0
outOfMemory=0
finished=0
for limit in 60000 100000 140000 180000 220000 $(seq 240000 10000 320000) 400000 600000 1000000; do
  for threads in 1 8; do
    rm -rf out && mkdir out
    (ulimit -v "$limit" && exec "$bin" -i -d -c -j "$threads" -o out sheet.txt reads.fq.gz) \
      2>stderr >/dev/null
    status=$?
    if [[ $status -eq 0 ]]; then
      finished=$((finished + 1))
    elif [[ $status -eq 255 ]] && tr '\r' '\n' <stderr | grep -q -x -e 'out of memory' \
      -e 'failed to start 8 compressing threads: .*'; then
      outOfMemory=$((outOfMemory + 1))
    else
      echo "FAIL: ulimit -v $limit, -j $threads: status $status, messages:"
      tr '\r' '\n' <stderr | grep -v '^ *[0-9]*$'
      failures=$((failures + 1))
    fi
  done
done
# the table must reach both ends, or it shows nothing
[[ $outOfMemory -gt 0 && $finished -gt 0 ]] ||
  { echo "FAIL: $outOfMemory runs out of memory, $finished finished"; failures=$((failures + 1)); }
[[ $failures -eq 0 ]] || exit 1
echo "out of memory reported, status 255; 384 outputs: $outOfMemory runs out of memory, $finished whole"

# a run folder, its chunks made ahead on a thread and read on helpers' threads (-j 4): memory runs
# out on any of them, and the run ends 255 with "out of memory" or whole, never an abort
"$generateRunFolder" --out run --records records.tsv --format cbcl --positions s.locs \
  --reads 30T8B8B30T --tiles 2 --clusters 40000 --samples 8 --sheet folderSheet.txt --seed 3 ||
  { echo "FAIL: the run folder was not generated"; exit 1; }
outOfMemory=0
finished=0
for limit in 40000 60000 80000 $(seq 100000 20000 300000) 400000 1000000; do
  for threads in 1 4; do
    rm -rf out && mkdir out
    (ulimit -v "$limit" && exec "$bin" -d -j "$threads" -o out folderSheet.txt run) \
      2>stderr >/dev/null
    status=$?
    if [[ $status -eq 0 ]]; then
      finished=$((finished + 1))
    elif [[ $status -eq 255 ]] && tr '\r' '\n' <stderr | grep -q -x 'out of memory'; then
      outOfMemory=$((outOfMemory + 1))
    else
      echo "FAIL: run folder, ulimit -v $limit, -j $threads: status $status, messages:"
      tr '\r' '\n' <stderr | grep -v '^ *[0-9]*$'
      failures=$((failures + 1))
    fi
  done
done
[[ $outOfMemory -gt 0 && $finished -gt 0 ]] ||
  { echo "FAIL: run folder: $outOfMemory runs out of memory, $finished finished"; failures=$((failures + 1)); }
[[ $failures -eq 0 ]] || exit 1
echo "run folder: $outOfMemory runs out of memory, $finished whole"
