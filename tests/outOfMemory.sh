#!/usr/bin/env bash
# A run whose distinct codes outgrow the memory it may use says so and ends with status 255,
# instead of aborting. Skipped (77) in sanitizer builds, which need more address space than the
# limit leaves.
set -uo pipefail
bin=$1
sanitized=$2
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
echo "out of memory reported, status 255"
