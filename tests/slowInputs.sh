#!/usr/bin/env bash
# Inputs through a pipe whose first read returns a byte or a few: the format is decided from a
# whole header. A gzip file whose first byte comes alone is read as gzip; a BGZF file without its
# end-of-file block whose first 11 bytes come alone is read as BGZF, and refused as cut short.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'ACGTACGT\ta.fq\nTTGGCCAA\tb.fq\n' >sheet.txt
awk 'BEGIN {
  for (i = 1; i <= 3000; i++) {
    code = i % 3 == 0 ? "ACGTACGT" : i % 3 == 1 ? "TTGGCCAA" : "GGGGGGGG"
    printf "@r%d 1:N:0:%s\nACGTACGTACGTACGTACGT\n+\nIIIIIIIIIIIIIIIIIIII\n", i, code
  }
}' >reads.fq
gzip -c reads.fq >reads.fq.gz
bgzip -c reads.fq | head -c -28 >noEnd.fq.gz
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
mkdir expected
"$bin" -i -d -b un.fq -o expected sheet.txt reads.fq 2>/dev/null || fail "the run from a file"
# file, bytes of its first write, status, the message that must be said
while read -r file first want message; do
  for threads in 1 3; do
    what="$file, $first bytes first, -j $threads"
    rm -rf out && mkdir out
    (head -c "$first" "$file"; sleep 1; tail -c +$((first + 1)) "$file") |
      "$bin" -i -d -j "$threads" -b un.fq -o out sheet.txt /dev/stdin 2>stderr
    status=$?
    [[ $status -eq $want ]] || { fail "$what: status $status, not $want"; cat stderr; }
    if [[ $message == - ]]; then
      diff -r expected out >/dev/null || fail "$what: not the outputs of the run from a file"
    else
      grep -qxF "$message" stderr || { fail "$what: not said: $message"; cat stderr; }
    fi
  done
done <<'CASES'
reads.fq.gz 1 0 -
reads.fq.gz 11 0 -
noEnd.fq.gz 11 255 failed to read '/dev/stdin': unexpected end of file
CASES
[[ $failures -eq 0 ]] || exit 1
echo "inputs whose first bytes come a few at a time: read as what they are"
