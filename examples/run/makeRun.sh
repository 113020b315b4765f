#!/usr/bin/env bash
# Makes the tiny paired run of two lanes in examples/run/ from the run generator's seeded reads
# (bench/generate.cpp): 1000 read pairs per lane for four samples, files named as the sequencer's
# converter names them without a sample sheet, and the vendor-style CSV sheet of the four samples
# in both lanes. R2 carries the same read names and indexes as R1; its bases are the reverse
# complement. The same script always writes the same bytes.
#
# The committed files came from this recipe with seed 7 when the generator was a Python script
# (random.Random(7)); the C++ generator draws other reads from the same seed, with the same make-up
# (indexes, faults, shares, qualities), so rerunning this rewrites every file. The workflow's tests
# were written against the committed files: rerun it only together with them.
#
#   examples/run/makeRun.sh [GENERATE_RUN]    default: build/bench/generateRun
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
generateRun=${1:-$root/build/bench/generateRun}
if [[ ! -x $generateRun ]]; then
  echo "makeRun.sh: no generator at '$generateRun'; build it first:" \
    "cmake --build build --target generateRun" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$generateRun" --style new --samples 4 --reads 2000 --seed 7 \
  --out-fastq "$work/reads.fq" --out-sheet "$work/sheet.txt" >/dev/null
mkdir -p "$here/fastq"
for lane in 1 2; do
  # records 1000 (lane - 1) + 1 to 1000 lane, their header's lane field set to the lane
  awk -v lane="$lane" 'NR > (lane - 1) * 4000 && NR <= lane * 4000 {
      if (NR % 4 == 1) { n = split($1, f, ":"); f[4] = lane; h = f[1]
        for (i = 2; i <= n; i++) h = h ":" f[i]; $1 = h }
      print }' "$work/reads.fq" >"$work/R1.fq"
  awk 'BEGIN { c["A"] = "T"; c["C"] = "G"; c["G"] = "C"; c["T"] = "A"; c["N"] = "N" }
      NR % 4 == 1 { sub(/ 1:/, " 2:"); print; next }
      NR % 4 == 2 { s = ""; for (i = length($0); i > 0; i--) s = s c[substr($0, i, 1)]
        print s; next }
      NR % 4 == 0 { s = ""; for (i = length($0); i > 0; i--) s = s substr($0, i, 1)
        print s; next }
      { print }' "$work/R1.fq" >"$work/R2.fq"
  for read in 1 2; do
    gzip -n -9 <"$work/R$read.fq" >"$here/fastq/Undetermined_S0_L00${lane}_R${read}_001.fastq.gz"
  done
done

{
  printf '[Header],,,,,,,,,,\r\nIEMFileVersion,4,,,,,,,,,\r\nExperiment Name,Example run,,,,,,,,,\r\n'
  printf 'Workflow,GenerateFASTQ,,,,,,,,,\r\n,,,,,,,,,,\r\n[Reads],,,,,,,,,,\r\n151,,,,,,,,,,\r\n'
  printf '151,,,,,,,,,,\r\n,,,,,,,,,,\r\n[Settings],,,,,,,,,,\r\n'
  printf 'Adapter,AGATCGGAAGAGCACACGTCTGAACTCCAGTCA,,,,,,,,,\r\n,,,,,,,,,,\r\n[Data],,,,,,,,,,\r\n'
  printf 'Lane,Sample_ID,Sample_Name,Sample_Plate,Sample_Well,I7_Index_ID,index,I5_Index_ID,'
  printf 'index2,Sample_Project,Description\r\n'
  for lane in 1 2; do
    awk -v lane="$lane" 'BEGIN { split("Liver-D2 Liver-D9 Blood-Ctl Blood-Trt", id, " ")
        split("Liver biopsy day 2,Liver biopsy day 9,Blood control,Blood treated", about, ",") }
      { printf "%d,%s,%s,,,i7-%d,%s,i5-%d,%s,Example,%s\r\n", lane, id[NR], id[NR], NR, $1, NR,
          $2, about[NR] }' "$work/sheet.txt"
  done
} >"$here/SampleSheet.csv"
echo "examples/run: fastq/*.fastq.gz and SampleSheet.csv written"
