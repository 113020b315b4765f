#!/usr/bin/env bash
# A rerun into a folder of earlier results that fails, or that a signal stops, leaves every earlier
# file byte for byte as it was and no temporary file, at one thread and at three; one killed
# outright (SIGKILL) leaves its temporary files only, and the next run replaces them.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
# a background subshell that a signal stops before its exec runs the EXIT trap too: only the test's
# own shell cleans up
testShell=$BASHPID
trap '[[ $BASHPID == "$testShell" ]] && { kill $(jobs -p) 2>/dev/null; rm -rf "$work"; }' EXIT
cd "$work" || exit 1

printf 'ACGTACGT\ts1.fq\nTTGGCCAA\ts2.fq\n' >sheet.txt
awk 'BEGIN {
  for (i = 1; i <= 20000; i++) {
    code = i % 3 == 0 ? "ACGTACGT" : i % 3 == 1 ? "TTGGCCAA" : "GGGGGGGG"
    printf "@r%d 1:N:0:%s\nACGTACGTACGTACGTACGT\n+\nIIIIIIIIIIIIIIIIIIII\n", i, code > "R1.fq"
    printf "@r%d 2:N:0:%s\nTTTTGGGGCCCCAAAATTTT\n+\nFFFFFFFFFFFFFFFFFFFF\n", i, code > "R2.fq"
    printf "@r%d 1:N:0:%s\n%s\n+\nIIIIIIII\n", i, code, code > "I1.fq"
    printf "@x%d 2:N:0:%s\nTTTTGGGGCCCCAAAATTTT\n+\nFFFFFFFFFFFFFFFFFFFF\n", i, code > "other_R2.fq"
  }
}'
gzip -k R1.fq R2.fq
head -c -200 R1.fq.gz >cut_R1.fq.gz
mkfifo slow.fq

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# the run's options, before its data file: every case writes the same outputs
options=(-d -c -p R2.fq.gz -I I1.fq -w -b un.fq -o out -s out/report.txt sheet.txt)
# the results, without the temporary files
snapshot() {
  (cd out && find . -type f ! -name '.*.quillsplit-partial' -print0 | LC_ALL=C sort -z |
    xargs -0 md5sum)
}
temporaries() { find out -name '.*.quillsplit-partial' | LC_ALL=C sort; }

mkdir out
"$bin" "${options[@]}" R1.fq.gz 2>/dev/null || fail "the first run: status $?"
# a samtools index beside an output belongs to the file it was made of
gzip -dc out/s1_R1.fq.gz >out/s1_R1.fq.gz.fai
snapshot >before
[[ $(wc -l <before) -eq 11 ]] || fail "the first run made $(($(wc -l <before) - 1)) files, not 10"

# a failing rerun: what it changes, and the status it must end with
while read -r what status change; do
  for threads in 1 3; do
    args=("${options[@]}")
    case $change in
      wrongMate) args[3]=other_R2.fq ;;
      misspeltIndex) args[5]=l1.fq ;;
    esac
    data=R1.fq.gz
    [[ $change == cutInput ]] && data=cut_R1.fq.gz
    "$bin" -j "$threads" "${args[@]}" "$data" 2>stderr
    got=$?
    [[ $got -eq $status ]] || { fail "$what, -j $threads: status $got, not $status"; cat stderr; }
    snapshot | cmp -s before - || fail "$what, -j $threads: earlier results changed"
    [[ -z $(temporaries) ]] || fail "$what, -j $threads: left $(temporaries)"
  done
done <<'CASES'
wrong-R2 255 wrongMate
gzip-input-cut-short 255 cutInput
misspelt-index-file 255 misspeltIndex
CASES

# A run stopped by a signal while it waits for its input, its outputs open: the signal's own end
# (128 + its number from a shell)
stopped() {
  local signal=$1 threads=$2
  (head -c 300000 R1.fq; exec sleep 60) >slow.fq &
  local feeder=$!
  env --default-signal=INT,TERM,HUP,PIPE "$bin" -j "$threads" "${options[@]}" slow.fq \
    2>stderr &
  local run=$!
  for _ in $(seq 1 200); do
    [[ $(temporaries | wc -l) -eq 9 ]] && break
    sleep 0.05
  done
  sleep 0.2  # reading by now: the pipe holds records
  kill -s "$signal" "$run"
  wait "$run"
  local got=$?
  kill "$feeder" 2>/dev/null
  wait "$feeder" 2>/dev/null
  echo "$got"
}
for threads in 1 3; do
  for signal in INT:130 TERM:143 HUP:129 PIPE:141; do
    got=$(stopped "${signal%:*}" "$threads")
    [[ $got -eq ${signal#*:} ]] || fail "SIG${signal%:*}, -j $threads: status $got, not ${signal#*:}"
    snapshot | cmp -s before - || fail "SIG${signal%:*}, -j $threads: earlier results changed"
    [[ -z $(temporaries) ]] || fail "SIG${signal%:*}, -j $threads: left $(temporaries)"
  done
done

# Killed outright: the temporary files stay beside the earlier results, and the next run of the
# same outputs replaces them and every result; the index made of the old file goes with it
got=$(stopped KILL 3)
[[ $got -eq 137 ]] || fail "SIGKILL: status $got, not 137"
snapshot | cmp -s before - || fail "SIGKILL: earlier results changed"
[[ $(temporaries | wc -l) -eq 9 ]] || fail "SIGKILL: $(temporaries | wc -l) temporary files, not 9"
"$bin" -j 3 "${options[@]}" R1.fq.gz 2>/dev/null || fail "the run after SIGKILL: status $?"
[[ -z $(temporaries) ]] || fail "the run after SIGKILL left $(temporaries)"
[[ ! -e out/s1_R1.fq.gz.fai ]] || fail "the index of the replaced s1_R1.fq.gz is still there"
grep -v '\.fai$' before | cmp -s - <(snapshot) || fail "the run after SIGKILL: other results"

# Signals while a run of 300 outputs creates them, across the growth of the table of temporary
# files that the handler reads (its 65th, 129th, 257th file), at -j 3 on any of its threads: no
# temporary file survives, and the earlier outputs stay as they were
awk 'BEGIN {
  for (i = 0; i < 300; i++) {
    code = ""
    n = i
    for (d = 0; d < 8; d++) { code = code substr("ACGT", n % 4 + 1, 1); n = int(n / 4) }
    printf "%s\tm%03d.fq\n", code, i > "many.txt"
  }
}'
mkdir many
"$bin" -i -d -c -o many many.txt R1.fq 2>/dev/null || fail "the run of 300 outputs: status $?"
manySnapshot() { (cd many && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum); }
manySnapshot >manyBefore
for round in $(seq 1 40); do
  threads=$((round % 2 * 2 + 1))
  # the pipe is held open for writing by this shell alone: the run waits for more records, and
  # no writer outlives the round
  exec 3<>slow.fq
  head -c 3000 R1.fq >&3
  env --default-signal=INT,TERM,HUP,PIPE "$bin" -j "$threads" -i -d -c -o many many.txt slow.fq \
    2>/dev/null 3>&- &
  run=$!
  sleep "0.0$((RANDOM % 10))"
  kill -s TERM "$run"
  wait "$run"
  got=$?
  exec 3>&-
  [[ $got -eq 143 ]] || fail "SIGTERM while creating, round $round: status $got, not 143"
  left=$(find many -name '.*.quillsplit-partial' | wc -l)
  [[ $left -eq 0 ]] || fail "SIGTERM while creating, round $round, -j $threads: left $left files"
  manySnapshot | cmp -s manyBefore - || fail "SIGTERM while creating, round $round: outputs changed"
done

[[ $failures -eq 0 ]] || exit 1
echo "failed and stopped reruns left the earlier results as they were"
