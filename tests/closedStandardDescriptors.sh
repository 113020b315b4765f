#!/usr/bin/env bash
# Standard descriptors that the caller closed are never taken by an output: with standard output
# closed the report cannot be written (a message and status 255) and no output takes its name,
# nor stays behind under a temporary one; with standard input or error closed the run is as usual.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'ACGTAC\ts1.fq\nTTGCAA\ts2.fq\n' >sheet.txt
for i in $(seq 1 3000); do
  case $((i % 3)) in 0) code=ACGTAC ;; 1) code=TTGCAA ;; *) code=GGGGGG ;; esac
  printf '@r%d#%s/1\nACGTACGTAC\n+\nIIIIIIIIII\n' "$i" "$code"
done >reads.fq
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# closed: which descriptor; want: the status, and whether the report's message is expected
while read -r closed compress want message; do
  for threads in 1 3; do
    what="$closed closed, -j $threads, $compress"
    rm -rf out && mkdir out
    opts=(-d -j "$threads" -b un.fq -o out -s -)
    [[ $compress == -c ]] && opts+=(-c)
    case $closed in
      stdout) "$bin" "${opts[@]}" sheet.txt reads.fq >&- 2>stderr ;;
      stdin) "$bin" "${opts[@]}" sheet.txt reads.fq <&- 2>stderr >report ;;
      stderr) "$bin" "${opts[@]}" sheet.txt reads.fq 2>&- >report ;;
    esac
    status=$?
    [[ $status -eq $want ]] || fail "$what: status $status, not $want"
    if [[ $message == yes ]] && ! grep -qx "failed to write '-', errno=9" stderr; then
      fail "$what: no message of the report that cannot be written"; cat stderr
    fi
    if [[ $want -ne 0 ]]; then
      left=$(ls -A out)
      [[ -z $left ]] || fail "$what: the failed run left $left"
      continue
    fi
    suffix=""
    [[ $compress == -c ]] && suffix=.gz
    for f in un s1 s2; do
      file=out/$f.fq$suffix
      if [[ -n $suffix ]] && ! gzip -t "$file" 2>/dev/null; then
        fail "$what: $file is no whole gzip file"; continue
      fi
      # every line of the outputs belongs to a record: a record's name, its read, '+' or qualities
      odd=$( (if [[ -n $suffix ]]; then gzip -dc "$file"; else cat "$file"; fi) |
        grep -cvE '^(@r[0-9]+#[ACGT]+/1|ACGTACGTAC|\+|IIIIIIIIII)$')
      [[ $odd -eq 0 ]] || fail "$what: $file holds $odd lines that are no reads"
      lines=$( (if [[ -n $suffix ]]; then gzip -dc "$file"; else cat "$file"; fi) | wc -l)
      [[ $lines -eq 4000 ]] || fail "$what: $file holds $((lines / 4)) reads, not 1000"
    done
    if [[ $closed != stdout ]] && ! grep -q '^3000 reads$' report; then
      fail "$what: no report"
    fi
  done
done <<'CASES'
stdout plain 255 yes
stdout -c 255 yes
stdin plain 0 no
stderr -c 0 no
CASES
[[ $failures -eq 0 ]] || exit 1
echo "closed standard descriptors: no output takes one"
