#!/usr/bin/env bash
# The run generator keeps its promises: the same arguments give the same bytes, in every style and
# plain or gzip; another seed gives other reads; every sheet's indexes are at least 3 apart (as
# quillsplit measures them); and the example style writes the bundled example's sheet byte for byte.
#   generateRunTest.sh GENERATE_RUN QUILLSPLIT ROOT
set -euo pipefail
generateRun=$1
quillsplit=$2
root=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

for style in new old example; do
  for out in reads.fq reads.fq.gz; do
    for take in a b; do
      "$generateRun" --style "$style" --samples 20 --reads 3000 --seed 5 \
        --out-fastq "$work/$take-$out" --out-sheet "$work/$take-sheet.txt" 2>/dev/null
    done
    cmp -s "$work/a-$out" "$work/b-$out" || fail "$style $out: the same arguments, other reads"
    cmp -s "$work/a-sheet.txt" "$work/b-sheet.txt" || fail "$style: the same arguments, other sheet"
  done
  "$generateRun" --style "$style" --samples 20 --reads 3000 --seed 6 \
    --out-fastq "$work/c-reads.fq" --out-sheet "$work/c-sheet.txt" 2>/dev/null
  ! cmp -s "$work/a-reads.fq" "$work/c-reads.fq" || fail "$style: another seed, the same reads"
  case $style in
    new) options=(-i) ;;
    old) options=() ;;
    example) options=(-i -e) ;;
  esac
  mkdir -p "$work/out"
  "$quillsplit" "${options[@]}" -t 0 -s "$work/report.txt" -o "$work/out" "$work/a-sheet.txt" \
    "$work/a-reads.fq" 2>/dev/null
  distance=$(awk '$3 == "minimum" { print $1 }' "$work/report.txt")
  grep -q '^3000 reads$' "$work/report.txt" || fail "$style: quillsplit did not count 3000 reads"
  ((distance >= 3)) || fail "$style: two rows of the sheet are $distance apart"
  echo "$style: the same bytes twice, rows at least $distance apart"
done
cmp "$work/a-sheet.txt" "$root/examples/sampleSheet.txt" ||
  fail "the example style's sheet is not examples/sampleSheet.txt"
echo "the example style writes examples/sampleSheet.txt"
