#!/usr/bin/env bash
# Any number of samples: 3000 rows under an open-file limit of 256 give the same bytes in every
# output as with enough descriptors, plain, gzip and BGZF, at one thread and at three; and a
# limit that leaves no place for an output stops the run before any file is created or emptied.
# An output that is a named pipe keeps its descriptor all run long.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# 3000 distinct 8-base codes (the row number in base 4) and reads spread over them: nine in ten
# over the first 300 rows, so that each of those outputs takes several gzip members (or plain
# buffers) while more outputs are written than may be open, the rest over every row
rows=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/manyRows.sh
bash "$rows" sheet 3000 >sheet.txt
bash "$rows" reads sheet.txt 300000 11 86 hot=300 lost=50,1 >reads.fq
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# files: ulimit -n for the run; the run's options
run() {
  local dir=$1 files=$2
  shift 2
  rm -rf "$dir" && mkdir "$dir"
  (ulimit -n "$files" && exec "$bin" -i -d -t 0 -b un.fq -o "$dir" "$@" sheet.txt reads.fq) \
    2>"$dir.stderr"
}
# BGZF too: a file reopened for appending gets its end-of-file block only at its final close
for compress in "" -c "-c -B"; do
  run enough 4096 -j 1 $compress || fail "${compress:-plain}: the run with enough descriptors"
  [[ $(ls enough | wc -l) -eq 3001 ]] || fail "${compress:-plain}: $(ls enough | wc -l) outputs"
  threadCounts="1 3"
  [[ $compress == "-c -B" ]] && threadCounts=3  # the threads' BGZF members are the same bytes
  for threads in $threadCounts; do
    what="${compress:-plain}, -j $threads, ulimit -n 256"
    run few 256 -j "$threads" $compress || { fail "$what: status $?"; cat few.stderr; continue; }
    diff -r enough few >/dev/null || fail "$what: the outputs differ from a run with enough"
  done
done
# every read is in one output, whole, and each file ends with one end-of-file block
lines=$(cat few/* | gzip -dc | wc -l)
[[ $lines -eq 1200000 ]] || fail "BGZF outputs hold $((lines / 4)) reads, not 300000"
broken=0
for f in few/*; do bgzip -t "$f" 2>/dev/null || broken=$((broken + 1)); done
[[ $broken -eq 0 ]] || fail "$broken BGZF outputs fail bgzip -t"

# a named pipe among the outputs is never parked like a file: its reader would see its end, and
# the run would wait for good to open it again
run enough 4096 -j 1 || fail "plain: the run with enough descriptors"
rm -rf few && mkdir few && mkfifo few/un.fq
cat few/un.fq >received.fq &
reader=$!
(ulimit -n 256 && exec timeout 120 "$bin" -i -d -t 0 -b un.fq -o few sheet.txt reads.fq) \
  2>few.stderr
status=$?
wait "$reader"
[[ $status -eq 0 ]] || { fail "unmatched reads to a pipe, ulimit -n 256: status $status"; cat few.stderr; }
cmp -s enough/un.fq received.fq || fail "unmatched reads to a pipe: not the reads of enough/un.fq"

# no place for an output: refused before an existing output is emptied
rm -rf few && mkdir few && echo keep >few/s0000.fq
(ulimit -n 12 && exec "$bin" -i -d -o few sheet.txt reads.fq) 2>refused.stderr
status=$?
[[ $status -eq 255 ]] || fail "ulimit -n 12: status $status"
grep -q '^too few files may be open: the run needs [0-9]* at least, but the limit (ulimit -n) is 12$' \
  refused.stderr || { fail "ulimit -n 12: no message of the limit"; cat refused.stderr; }
[[ $(cat few/s0000.fq) == keep && $(ls few | wc -l) -eq 1 ]] ||
  fail "ulimit -n 12: files were created or emptied"
[[ $failures -eq 0 ]] || exit 1
echo "3000 outputs under ulimit -n 256: the same bytes as with enough descriptors"
