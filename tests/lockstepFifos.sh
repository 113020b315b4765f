#!/usr/bin/env bash
# Inputs that arrive together: one producer writes record k of the data file and of its index
# file in turn, into two named pipes; others open both pipes before writing, or one only after
# writing to the other for a while, plain and BGZF. Every thread count finishes (under a time
# limit, in case it hangs) with the outputs of the same run from regular files. And a run that ends on an error
# while a pipe's writer has gone quiet ends at once, without waiting for the writer, whether the
# pipe carries plain text or BGZF blocks.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
producer=""
cleanup() {
  [[ -n $producer ]] && kill "$producer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
printf 'ACGTACGT\ta.fq\nTTGGCCAA\tb.fq\n' >sheet.txt
records=100000
# awk opens each pipe at its first record, so the data file's first record is on its way before
# the index pipe is opened; each record is flushed before the other file's
produce() {
  awk -v n="$records" -v data="$1" -v index1="$2" 'BEGIN {
    # reads of 150 bases beside index reads of 8: the data file runs far ahead of its index
    # file in bytes, as it does from a sequencer
    for (b = 0; b < 150; b++) { bases = bases "A"; quals = quals "I" }
    for (i = 1; i <= n; i++) {
      code = (i % 3 == 0) ? "ACGTACGT" : (i % 3 == 1) ? "TTGGCCAA" : "GGGGGGGG"
      printf "@r%d 1:N:0:\n%s\n+\n%s\n", i, bases, quals > data
      fflush(data)
      printf "@r%d 1:N:0:\n%s\n+\nIIIIIIII\n", i, code > index1
      fflush(index1)
    }
  }'
}
produce R1.fq I1.fq
failures=0
mkdir expected
"$bin" -d -b un.fq -o expected -I I1.fq sheet.txt R1.fq 2>/dev/null ||
  { echo "FAIL: the run from regular files"; exit 1; }
# what; the pipes' suffix; the thread count; the producer and its arguments, which it runs in the
# background, writing into fifo/R1.fq<suffix> and fifo/I1.fq<suffix>: the run from the pipes must
# end in time with the outputs of the run from regular files
fromPipes() {
  local what=$1 suffix=$2 threads=$3
  shift 3
  rm -rf out fifo && mkdir out fifo
  mkfifo "fifo/R1.fq$suffix" "fifo/I1.fq$suffix"
  "$@" &
  producer=$!
  timeout 120 "$bin" -d -j "$threads" -b un.fq -o out -I "fifo/I1.fq$suffix" sheet.txt \
    "fifo/R1.fq$suffix" 2>stderr
  local status=$?
  if [[ $status -eq 124 ]]; then
    echo "FAIL $what: still waiting after 120 s"; failures=$((failures + 1))
    kill "$producer" 2>/dev/null
  elif [[ $status -ne 0 ]]; then
    echo "FAIL $what: status $status"; cat stderr; failures=$((failures + 1))
  elif ! diff -r expected out >/dev/null; then
    echo "FAIL $what: outputs differ from the run from regular files"
    failures=$((failures + 1))
  fi
  wait "$producer" 2>/dev/null
  producer=""
}
for threads in 1 2 3; do
  fromPipes "-j $threads" "" "$threads" produce fifo/R1.fq fifo/I1.fq
done

# Producers that open their pipes otherwise: both before writing to either (as a program that
# opens its outputs first does), or the index pipe only once 64 KiB of the data pipe are written.
# Each writes the two files a piece at a time, the index file as far as the data file's share.
feed() {
  perl -e '
    use strict;
    my ($mode, $data, $index, $dataPipe, $indexPipe) = @ARGV;
    open(my $in, "<:raw", $data) or die;
    open(my $indexIn, "<:raw", $index) or die;
    my ($dataSize, $indexSize) = (-s $data, -s $index);
    open(my $out, ">:raw", $dataPipe) or die;
    my $indexOut;
    open($indexOut, ">:raw", $indexPipe) or die if $mode eq "together";
    my ($sent, $indexSent) = (0, 0);
    while (my $got = read($in, my $piece, 4096)) {
      syswrite($out, $piece) == $got or die;
      $sent += $got;
      open($indexOut, ">:raw", $indexPipe) or die if !$indexOut && $sent >= 65536;
      next unless $indexOut;
      my $share = int($indexSize * $sent / $dataSize) - $indexSent;
      next unless $share > 0 && read($indexIn, my $indexPiece, $share);
      syswrite($indexOut, $indexPiece) == length($indexPiece) or die;
      $indexSent += length($indexPiece);
    }
    open($indexOut, ">:raw", $indexPipe) or die unless $indexOut;
    while (read($indexIn, my $indexPiece, 4096)) { syswrite($indexOut, $indexPiece) or die }
  ' "$@"
}
bgzip -c R1.fq >R1.fq.gz && bgzip -c I1.fq >I1.fq.gz || { echo "FAIL: bgzip"; exit 1; }
for mode in together lazy; do
  for suffix in "" .gz; do
    for threads in 1 2 3; do
      fromPipes "-j $threads, a producer that opens its pipes $mode, R1.fq$suffix" "$suffix" \
        "$threads" feed "$mode" "R1.fq$suffix" "I1.fq$suffix" \
        "fifo/R1.fq$suffix" "fifo/I1.fq$suffix"
    done
  done
done

# The index file names another read at record 1 while the data pipe's writer stays open and
# silent: the run stops on the mismatch and must not wait for the pipe.
printf '@x1 1:N:0:\nACGTACGT\n+\nIIIIIIII\n' >wrong.fq
for threads in 1 2 3; do
  rm -rf out fifo && mkdir out fifo
  mkfifo fifo/R1.fq
  (head -8 R1.fq && exec sleep 300) >fifo/R1.fq &
  producer=$!
  timeout 60 "$bin" -d -j "$threads" -o out -I wrong.fq sheet.txt fifo/R1.fq 2>stderr
  status=$?
  if [[ $status -ne 255 ]] || ! grep -q "are out of step at record 1" stderr; then
    echo "FAIL -j $threads, quiet writer: status $status"; cat stderr; failures=$((failures + 1))
  fi
  kill "$producer" 2>/dev/null
  wait "$producer" 2>/dev/null
  producer=""
done
# The same with BGZF pipes: whole blocks and then a quiet writer, as data file or as index file,
# and a damaged block before the writer goes quiet. The blocks' inflating threads must not keep a
# run that failed from ending either.
# a few whole blocks, with the start of the next one
head -c 5000 R1.fq.gz >someBlocks.gz
head -c 5000 I1.fq.gz >someIndexBlocks.gz
# the second block's compressed data overwritten
cp someBlocks.gz damaged.gz
firstBlock=$(($(od -An -tu2 -j16 -N2 R1.fq.gz) + 1))
printf '\xff\xff\xff\xff' | dd of=damaged.gz bs=1 seek=$((firstBlock + 100)) conv=notrunc 2>/dev/null
# name of the pipe, bytes its writer sends before going quiet, options, message
quietCases=(
  "R1.fq.gz|someBlocks.gz|-I wrong.fq sheet.txt fifo/R1.fq.gz|are out of step at record 1"
  "I1.fq.gz|someIndexBlocks.gz|-I fifo/I1.fq.gz sheet.txt wrong.fq|are out of step at record 1"
  "R1.fq.gz|damaged.gz|-I I1.fq sheet.txt fifo/R1.fq.gz|failed to read 'fifo/R1.fq.gz'"
)
for quietCase in "${quietCases[@]}"; do
  IFS='|' read -r pipe sent options message <<<"$quietCase"
  for threads in 1 2 3; do
    rm -rf out fifo && mkdir out fifo
    mkfifo "fifo/$pipe"
    (cat "$sent" && exec sleep 300) >"fifo/$pipe" &
    producer=$!
    # shellcheck disable=SC2086 # the options are words
    timeout 60 "$bin" -d -j "$threads" -o out $options 2>stderr
    status=$?
    if [[ $status -ne 255 ]] || ! grep -q "$message" stderr; then
      echo "FAIL -j $threads, quiet BGZF writer of $sent: status $status"; cat stderr
      failures=$((failures + 1))
    fi
    kill "$producer" 2>/dev/null
    wait "$producer" 2>/dev/null
    producer=""
  done
done
[[ $failures -eq 0 ]] || exit 1
echo "pipes in lockstep at -j 1, 2 and 3; a run that fails does not wait for a quiet pipe, plain or BGZF"
