#!/usr/bin/env bash
# Inputs that arrive together: one producer writes record k of the data file and of its index
# file in turn, into two named pipes; others open both pipes before writing, or one only after
# writing to the other for a while, plain and BGZF; others write record k of every file (data,
# index files, mate) through an output buffer per file, in either order, opening the pipes in
# either order, as text, BGZF or gzip. Every thread count finishes (under a time limit, in case it
# hangs) with the outputs of the same run from regular files. And a run that ends on an error
# while a pipe's writer has gone quiet ends at once, without waiting for the writer, whether the
# pipe carries plain text or BGZF blocks.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
producer=""
# a background subshell that a signal stops before its exec runs the EXIT trap too: only the test's
# own shell cleans up
testShell=$BASHPID
cleanup() {
  [[ $BASHPID == "$testShell" ]] || return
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

# Producers that write record k of every file before record k + 1 of any, each file through an
# output buffer of its own, as a program writing several files does: its bytes reach a pipe only
# when that buffer is full, so one pipe can hold many records ahead of another while its writer
# waits on it. The pipes keep their default size (64 KiB). The writer's formats:
#   record      text, each record written as soon as it is made
#   plain       text, written 8 KiB at a time (stdio's buffer)
#   bgzf        BGZF blocks of 65280 bytes of text, each written when full
#   gzip        one gzip stream per file, flushed (Z_SYNC_FLUSH) after every record
#   gzipStream  one gzip stream per file, never flushed: deflate writes a block when its own
#               buffer is full, and an index file's highly repetitive text fills it slowly
cat >lockstep.pl <<'PERL'
use strict;
use Compress::Raw::Zlib;
# format, the order the pipes are opened in and written in (positions in the list of files:
# "1,0" opens or writes the second file first), then a source file and its pipe for each file
my ($format, $openOrder, $writeOrder, @pairs) = @ARGV;
my (@in, @pipe, @out, @pending, @stream);
while (@pairs) {
  my ($source, $pipe) = splice(@pairs, 0, 2);
  open(my $fh, "<:raw", $source) or die "$source: $!";
  push @in, $fh;
  push @pipe, $pipe;
}
for my $k (split /,/, $openOrder) { open($out[$k], ">:raw", $pipe[$k]) or die "$pipe[$k]: $!" }
for my $k (0 .. $#in) {
  $pending[$k] = "";
  ($stream[$k]) = Compress::Raw::Zlib::Deflate->new(-WindowBits => WANT_GZIP, -AppendOutput => 1,
                                                    -Level => Z_BEST_SPEED);
}
sub record {
  my ($fh) = @_;
  my $text = "";
  for (1 .. 4) { my $line = <$fh>; last unless defined $line; $text .= $line }
  return $text;
}
sub put {
  my ($k, $bytes) = @_;
  for (my $at = 0; $at < length $bytes;) {
    my $n = syswrite($out[$k], $bytes, length($bytes) - $at, $at);
    die "write $pipe[$k]: $!" unless defined $n;
    $at += $n;
  }
}
sub block {
  my ($text) = @_;
  my ($deflate) = Compress::Raw::Zlib::Deflate->new(-WindowBits => -MAX_WBITS(), -AppendOutput => 1,
                                                    -Level => Z_BEST_SPEED);
  my $packed = "";
  $deflate->deflate($text, $packed);
  $deflate->flush($packed);
  return pack("CCCCVCCvCCvv", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, length($packed) + 25) .
         $packed . pack("VV", crc32($text), length($text));
}
sub write1 {
  my ($k, $text) = @_;
  if ($format eq "record") { put($k, $text); return }
  if ($format =~ /^gzip/) {
    my $packed = "";
    $stream[$k]->deflate($text, $packed);
    $stream[$k]->flush($packed, Z_SYNC_FLUSH) if $format eq "gzip";
    put($k, $packed) if length $packed;
    return;
  }
  $pending[$k] .= $text;
  my $size = $format eq "bgzf" ? 65280 : 8192;
  while (length $pending[$k] >= $size) {
    my $piece = substr($pending[$k], 0, $size, "");
    put($k, $format eq "bgzf" ? block($piece) : $piece);
  }
}
my @writeOrder = split /,/, $writeOrder;
for (;;) {
  my @texts = map { record($_) } @in;
  last unless grep { length } @texts;
  for my $k (@writeOrder) { write1($k, $texts[$k]) if length $texts[$k] }
}
for my $k (@writeOrder) {
  if ($format =~ /^gzip/) {
    my $packed = "";
    $stream[$k]->flush($packed);
    put($k, $packed);
  } elsif ($format eq "bgzf") {
    put($k, block($pending[$k])) if length $pending[$k];
    put($k, block(""));
  } else {
    put($k, $pending[$k]);
  }
  close($out[$k]) or die "close $pipe[$k]: $!";
}
PERL
# reads of 250 random bases and qualities, which compress about as real ones do, beside index
# reads of 8 bases: a data file's record is many times its index record, in text and compressed
awk -v n=3000 'BEGIN {
  srand(11)
  for (i = 1; i <= n; i++) {
    r = i % 3; one = r == 0 ? "ACGTACGT" : r == 1 ? "TTGGCCAA" : "GGGGGGGG"
    two = r == 0 ? "TTGGCCAA" : r == 1 ? "GGGGAAAA" : "CCCCCCCC"
    bases = ""; quals = ""; mateBases = ""
    for (b = 0; b < 250; b++) {
      bases = bases substr("ACGT", int(rand() * 4) + 1, 1)
      mateBases = mateBases substr("ACGT", int(rand() * 4) + 1, 1)
      quals = quals substr("#,:FF", int(rand() * 5) + 1, 1)
    }
    printf "@s%d 1:N:0:%s\n%s\n+\n%s\n", i, one, bases, quals > "S1.fq"
    printf "@s%d 2:N:0:%s\n%s\n+\n%s\n", i, one, mateBases, quals > "S2.fq"
    printf "@s%d 1:N:0:\n%s\n+\nFFFFFFFF\n", i, one > "SI1.fq"
    printf "@s%d 2:N:0:\n%s\n+\nFFFFFFFF\n", i, two > "SI2.fq"
  }
}'
printf 'ACGTACGT\tTTGGCCAA\ta.fq\nTTGGCCAA\tGGGGAAAA\tb.fq\n' >dualSheet.txt
# the files read together: what, the sheet, the data file first, then how each of the others is
# given (-I: an index file, -p: the mate file); the index files go in one -I, in their order
fileSets=(
  "an index file|sheet.txt|S1.fq|-I SI1.fq"
  "a mate file|sheet.txt|S1.fq|-p S2.fq"
  "two index files|dualSheet.txt|S1.fq|-I SI1.fq -I SI2.fq"
)
# the options that read files (each a pipe or not, by its directory) with a data file
readOptions() {
  local dir=$1 sheet=$2 data=$3 suffix=$4
  shift 4
  local indexFiles=() options=()
  while [[ $# -gt 0 ]]; do
    case $1 in
      -I) indexFiles+=("$dir/$2$suffix") ;;
      -p) options+=(-i -p "$dir/$2$suffix") ;;
    esac
    shift 2
  done
  if [[ ${#indexFiles[@]} -gt 0 ]]; then
    local joined
    joined=$(IFS=,; echo "${indexFiles[*]}")
    options+=(-I "$joined")
  fi
  echo "${options[@]}" "$sheet" "$dir/$data$suffix"
}
# opening and writing orders: the data file first, or last
orders=("0,1,2 0,1,2" "2,1,0 2,1,0" "0,1,2 2,1,0" "2,1,0 0,1,2")
# an order of three files kept to the positions of the first count files
positionsOf() { tr , '\n' <<<"$1" | awk -v count="$2" '$1 < count' | paste -sd,; }
for fileSet in "${fileSets[@]}"; do
  IFS='|' read -r what sheet data othersText <<<"$fileSet"
  read -ra others <<<"$othersText"
  files=("$data")
  for ((i = 1; i < ${#others[@]}; i += 2)); do files+=("${others[i]}"); done
  rm -rf expectedSet && mkdir expectedSet
  read -ra options <<<"$(readOptions . "$sheet" "$data" "" "${others[@]}")"
  "$bin" -d -b un.fq -o expectedSet "${options[@]}" 2>/dev/null ||
    { echo "FAIL: the run with $what from regular files"; failures=$((failures + 1)); continue; }
  for format in record plain bgzf gzip gzipStream; do
    suffix=""
    [[ $format == record || $format == plain ]] || suffix=.gz
    for order in "${orders[@]}"; do
      read -r openOrder writeOrder <<<"$order"
      openOrder=$(positionsOf "$openOrder" ${#files[@]})
      writeOrder=$(positionsOf "$writeOrder" ${#files[@]})
      for threads in 1 2 3; do
        rm -rf out fifo && mkdir out fifo
        pairs=()
        for file in "${files[@]}"; do
          mkfifo "fifo/$file$suffix"
          pairs+=("$file" "fifo/$file$suffix")
        done
        perl lockstep.pl "$format" "$openOrder" "$writeOrder" "${pairs[@]}" 2>producerErrors &
        producer=$!
        case="-j $threads, $what, $format, opened $openOrder, written $writeOrder"
        read -ra options <<<"$(readOptions fifo "$sheet" "$data" "$suffix" "${others[@]}")"
        timeout 120 "$bin" -d -j "$threads" -b un.fq -o out "${options[@]}" 2>stderr
        status=$?
        if [[ $status -eq 124 ]]; then
          echo "FAIL $case: still waiting after 120 s"; failures=$((failures + 1))
          kill "$producer" 2>/dev/null
        elif [[ $status -ne 0 ]]; then
          echo "FAIL $case: status $status"; cat stderr producerErrors; failures=$((failures + 1))
          kill "$producer" 2>/dev/null
        elif ! diff -r expectedSet out >/dev/null; then
          echo "FAIL $case: outputs differ from the run from regular files"
          failures=$((failures + 1))
        fi
        wait "$producer" 2>/dev/null
        producer=""
      done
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
echo "pipes in lockstep, unbuffered or buffered, text, BGZF or gzip, at -j 1, 2 and 3; a run that"
echo "fails does not wait for a quiet pipe, plain or BGZF"
