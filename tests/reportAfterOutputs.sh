#!/usr/bin/env bash
# A report piped into a reader that stops early (`| head -1`) cuts the report only: every one of
# 384 gzip outputs and the unmatched-reads file is complete and holds its reads, at one thread and
# at three.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# 384 rows of distinct 8-base codes, and reads spread over them with one in five unmatched;
# the report lists every code (-r 0)
rows=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/manyRows.sh
bash "$rows" sheet 384 spaced >sheet.txt
# two in five with one mismatch: thousands of distinct codes, listed one a line in a report longer
# than a pipe holds, so the program is still writing it when the reader goes away
bash "$rows" reads sheet.txt 120000 7 40 lost=5,4 mismatched=5,2 | gzip -1 >big.fq.gz
reads=120000
failures=0
for threads in 1 3; do
  rm -rf out && mkdir out
  "$bin" -i -d -c -j "$threads" -b un.fq -o out -r 0 -s - sheet.txt big.fq.gz 2>stderr | head -1 >first
  status=${PIPESTATUS[0]}
  if [[ $status -ne 0 && $status -ne 141 ]]; then
    echo "FAIL -j $threads: status $status"; cat stderr; failures=$((failures + 1))
  fi
  [[ $(cat first) == "# Configuration Parameters" ]] ||
    { echo "FAIL -j $threads: first report line '$(cat first)'"; failures=$((failures + 1)); }
  outputs=(out/*.gz)
  [[ ${#outputs[@]} -eq 385 ]] ||
    { echo "FAIL -j $threads: ${#outputs[@]} outputs, not 385"; failures=$((failures + 1)); }
  broken=0
  for f in "${outputs[@]}"; do gzip -t "$f" 2>/dev/null || broken=$((broken + 1)); done
  [[ $broken -eq 0 ]] ||
    { echo "FAIL -j $threads: $broken outputs are not whole gzip files"; failures=$((failures + 1)); }
  lines=$(cat "${outputs[@]}" | gzip -dc | wc -l)
  [[ $lines -eq $((4 * reads)) ]] ||
    { echo "FAIL -j $threads: $((lines / 4)) of $reads reads in the outputs"; failures=$((failures + 1)); }
  unmatched=$(gzip -dc out/un.fq.gz | wc -l)
  [[ $unmatched -eq $((4 * reads / 5)) ]] ||
    { echo "FAIL -j $threads: $((unmatched / 4)) unmatched reads"; failures=$((failures + 1)); }
done
[[ $failures -eq 0 ]] || exit 1
echo "report cut by the reader, every output whole at -j 1 and -j 3"
