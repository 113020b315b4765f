#!/usr/bin/env bash
# Wrong runs under max_lost, each a real Snakemake run of a small paired two-lane run into a
# results folder that holds a good run's files:
#   - another run's sheet, and I1 and I2 files the other way round: the lanes' jobs fail, the
#     log and the console give the lane, the share lost, the verdict and its first advice and how
#     to rerun with max_lost raised, and every file of the results folder but the logs is
#     byte-identical to the good run's;
#   - a rerun with the right sheet works as before, and with max_lost: 1 the wrong run passes.
#
#   maxLost.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rows=(Liver-A,GCTAAAGA,ACGAAACT Liver-B,CAATTACA,TGTTGGCC Blood-C,TAACATAC,CAGTGTGA)
codes=(GCTAAAGA+ACGAAACT=12 CAATTACA+TGTTGGCC=9 TAACATAC+CAGTGTGA=7 GGGGGGGG+GGGGGGGG=2)
smallRun "$work/good" "$work/good.csv" "1 2" "${rows[@]}" -- "${codes[@]}"
# another run's sheet: none of its indexes is this run's
smallRun "$work/other" "$work/other.csv" "1 2" Kidney-A,GGACTTCA,TCCAGGAT \
  Kidney-B,CTTGAGGA,GATCCTTG -- GGACTTCA+TCCAGGAT=1
cp -r "$work/good" "$work/files"
toIndexFiles "$work/files"
cp -r "$work/good" "$work/swapped"
toIndexFiles "$work/swapped" swapped

# wrongRun NAME GOOD INPUT SHEET VERDICT ADVICE: a good run of GOOD with the good sheet into
# $work/NAME, then the run of INPUT with SHEET fails, the first lane's job to fail saying
# VERDICT and ADVICE (Snakemake stops the other), the results byte-identical but for the logs
# and the sheets of the last attempt; with max_lost=1 it passes and every read is lost
wrongRun() {
  local name=$1 good=$2 input=$3 sheet=$4 verdict=$5 advice=$6 results=$work/$1 lane message
  local said=0 shown=0
  local said=0
  if ! workflow "$results" input="$good" sample_sheet="$work/good.csv"; then
    fail "$name: the good run failed: $(tail -20 "$results.out")"
    return
  fi
  snapshot "$results" >"$work/$name.before"
  if workflow "$results" input="$input" sample_sheet="$sheet"; then
    fail "$name: the wrong run passed max_lost"
  else
    for lane in 1 2; do
      message="lane $lane lost 30 of its 30 reads (100.00%), more than max_lost (0.5) allows: none of the lane's files were placed, and the results of earlier runs stay as they were. The report's verdict: the largest cause is $verdict. Its first advice: ${advice//_L001_/_L00${lane}_} When the sheet and the files are right and the run is to lose this much, rerun the same command with --config max_lost=1 (1 lets every lane through)."
      [[ $(tail -1 "$results/logs/demultiplex/L00${lane}_R1.log") != "$message" ]] ||
        said=$((said + 1))
      # the console ends with each failed job's log, its paragraph last
      tail -n 20 "$results.out" | grep -qxF -- "    $message" &&
        tail -n 20 "$results.out" | grep -qxF -- "quillsort: job demultiplex_L00${lane}_R1 failed; the end of its log, '$results/logs/demultiplex/L00${lane}_R1.log':" &&
        shown=$((shown + 1))
    done
    [[ $said -ge 1 ]] || fail "$name: no lane's log ends with its message: $(tail -qn 1 \
      "$results"/logs/demultiplex/L00[12]_R1.log)"
    [[ $shown -ge 1 ]] || fail "$name: the console does not end with a lane's message and log: $(tail \
      -n 6 "$results.out")"
    snapshot "$results" | cmp -s "$work/$name.before" - ||
      fail "$name: the failed run changed the results: $(snapshot "$results" | diff "$work/$name.before" - | head -4)"
  fi
  if workflow "$results" input="$input" sample_sheet="$sheet" max_lost=1; then
    [[ $(readsOf "$results/Undetermined_S0_L001_R1_001.fastq.gz") -eq 30 ]] ||
      fail "$name: with max_lost=1 the lane's reads are not all in its unmatched reads"
  else
    fail "$name: the run failed with max_lost=1: $(tail -20 "$results.out")"
  fi
}

wrongRun otherSheet "$work/good" "$work/good" "$work/other.csv" \
  "unknown frequent code, 28 reads (93.33% of lost)" \
  "add a row for GCTAAAGA,ACGAAACT at the end of the sheet if it is one of this run's samples (12 reads (40.00% of all) carry GCTAAAGA,ACGAAACT, which matches no row: perhaps a sample missing from the sheet; with a row for it at the end of the sheet: 18 lost instead of 30; no routed read moves)."
wrongRun swappedFiles "$work/files" "$work/swapped" "$work/good.csv" \
  "parts swapped, 28 reads (93.33% of lost)" \
  "rerun with the index files the other way round: -I I1,I2, the file of the first index first (28 lost reads route with their two index parts swapped, for Liver-A (GCTAAAGA,ACGAAACT, Liver-A_S1_L001_R1_001.fastq.gz); Liver-B (CAATTACA,TGTTGGCC, Liver-B_S2_L001_R1_001.fastq.gz); Blood-C (TAACATAC,CAGTGTGA, Blood-C_S3_L001_R1_001.fastq.gz): the run read its indexes from index files (-I), given the other way round; with the index files the other way round: 2 lost instead of 30; no routed read moves). The workflow takes each index file by its name: swap the names of the lane's _I1_ and _I2_ files instead."

# after another run's sheet failed, the right sheet works as before
results=$work/fixed
workflow "$results" input="$work/good" sample_sheet="$work/good.csv" ||
  fail "fixed: the good run failed: $(tail -20 "$results.out")"
snapshot "$results" >"$work/fixed.before"
! workflow "$results" input="$work/good" sample_sheet="$work/other.csv" ||
  fail "fixed: the wrong run passed max_lost"
if workflow "$results" input="$work/good" sample_sheet="$work/good.csv"; then
  snapshot "$results" | cmp -s "$work/fixed.before" - ||
    fail "fixed: the rerun with the right sheet gave other results"
else
  fail "fixed: the rerun with the right sheet failed: $(tail -20 "$results.out")"
fi

finish "max_lost: every check passed"
