#!/usr/bin/env bash
# A sheet with {read} names, given to one quillsplit run with -p and -w, names every output of a
# lane as the vendor does (R1, R2, I1, I2), and each read file's outputs hold what the sheet of that
# read file alone gives.
#
#   readNames.sh QUILLSPLIT_SHEET QUILLSPLIT RUN_DIR (SampleSheet.csv, run_L001_{R1,R2,I1,I2}_001.fastq)
set -euo pipefail
sheetTool=$(realpath "$1")
quillsplit=$(realpath "$2")
run=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0

"$sheetTool" -r '{read}' "$run/SampleSheet.csv" >lane1.txt
mkdir paired
"$quillsplit" -d -e -c -w -p "$run/run_L001_R2_001.fastq" \
  -I "$run/run_L001_I1_001.fastq,$run/run_L001_I2_001.fastq" \
  -b 'Undetermined_S0_L001_{read}_001.fastq.gz' -o paired lane1.txt "$run/run_L001_R1_001.fastq" \
  2>paired.err || { cat paired.err; exit 1; }
want=$(for stem in PA-001_S1 PA-002_S2 Undetermined_S0; do
  for read in I1 I2 R1 R2; do echo "${stem}_L001_${read}_001.fastq.gz"; done
done)
got=$(ls paired)
[[ $got == "$want" ]] || { printf 'FAIL: outputs\n%s\nnot\n%s\n' "$got" "$want"; status=1; }

# the same lane, one read file at a time, from the sheet of that read file
for read in 1 2; do
  "$sheetTool" -r $read "$run/SampleSheet.csv" >"R$read.txt"
  mkdir "R$read"
  "$quillsplit" -d -e -c -I "$run/run_L001_I1_001.fastq,$run/run_L001_I2_001.fastq" \
    -b "Undetermined_S0_L001_R${read}_001.fastq.gz" -o "R$read" "R$read.txt" \
    "$run/run_L001_R${read}_001.fastq" 2>"R$read.err" || { cat "R$read.err"; exit 1; }
  for file in "R$read"/*; do
    cmp -s <(gzip -dc "$file") <(gzip -dc "paired/${file#*/}") ||
      { echo "FAIL: paired/${file#*/} differs from the R$read run's"; status=1; }
  done
  [[ $(ls "R$read" | wc -l) -eq 3 ]] || { echo "FAIL: the R$read run wrote $(ls "R$read")"; status=1; }
done
[[ $status -eq 0 ]] && echo "one paired run with the {read} sheet names every read file's outputs"
exit $status
