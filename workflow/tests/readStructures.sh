#!/usr/bin/env bash
# Runs the whole-run workflow on the example run with read structures:
#   - a vendor sheet whose OverrideCycles put an 8-base UMI at the start of R1: every output's
#     names carry the UMI of their read, the R1 files hold the template bases only, and R2 is
#     written whole;
#   - config.yaml's read_structures win over the sheet's;
#   - keep_index_reads writes each sample's index reads beside its reads, named with their UMI,
#     and fastq_list.csv names them;
#   - a lane whose rows differ in OverrideCycles is refused, naming the rows.
#
#   readStructures.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# withCycles SHEET CYCLES_OF_LANE1_ROW1 CYCLES_OF_OTHER_ROWS: the example sheet with an
# OverrideCycles column, and without its adapter, so that the written bases are the structures'
# alone
withCycles() {
  awk -v first="$2" -v others="$3" '
    { sub(/\r$/, "") }
    /^Adapter,/ { print ""; next }
    /^\[Data\]/ { data = 1; print; next }
    data && !header { header = 1; print $0 ",OverrideCycles"; next }
    data && /^[12],/ { print $0 "," (rows++ == 0 ? first : others); next }
    { print }' "$example/SampleSheet.csv" >"$1"
}

# names FILE: each record's name's first word and its bases, TAB-separated
names() { gzip -dc "$1" | awk 'NR % 4 == 1 { split($1, w, " "); name = w[1] } NR % 4 == 2 { print name "\t" $0 }'; }

# umisWritten RESULTS R1_UMI_LENGTH R1_SKIPPED: every sample and unmatched file of RESULTS names its
# records with their input read's first R1_UMI_LENGTH bases after a ':', and its R1 files lack the
# first R1_SKIPPED bases of their reads
umisWritten() {
  local results=$1 umi=$2 skipped=$3 input output checked=0
  for input in "$example"/fastq/*_R[12]_001.fastq.gz; do
    local read=${input%_001.fastq.gz}
    read=${read##*_}
    local lane=${input##*_L00}
    lane=${lane%%_*}
    # the UMI and the written bases of every read of the input, by name
    declare -A want=()
    while IFS=$'\t' read -r name bases; do
      want[$name]="$name:${umiOf[$name]}"$'\t'"${bases:$([[ $read == R1 ]] && echo "$skipped" || echo 0)}"
    done < <(names "$input")
    # the sample files lie in their project's folder; every read of the input is in one output
    local before=$checked
    while IFS= read -r output; do
      while IFS=$'\t' read -r name bases; do
        local plain=${name%:*}
        [[ ${want[$plain]:-} == "$name"$'\t'"$bases" ]] ||
          { fail "$output: '$name' with $bases, expected ${want[$plain]:-nothing}"; return; }
        checked=$((checked + 1))
      done < <(names "$output")
    done < <(find "$results" -name "*_L00${lane}_${read}_001.fastq.gz")
    [[ $((checked - before)) -eq ${#want[@]} ]] ||
      fail "$results: the outputs of $input hold $((checked - before)) records, not ${#want[@]}"
    unset want
  done
  [[ $checked -gt 0 ]] || fail "$results: no record checked"
}

# the UMI of every read: the first bases of its R1 record
declare -A umiOf=()
umiOfReads() {
  umiOf=()
  local input
  for input in "$example"/fastq/*_R1_001.fastq.gz; do
    while IFS=$'\t' read -r name bases; do umiOf[$name]=${bases:0:$1}; done < <(names "$input")
  done
}

withCycles "$work/umi.csv" "U8Y142;I8;I8;Y150" "U8Y142;I8;I8;Y150"
if workflow "$work/umi" sample_sheet="$work/umi.csv"; then
  umiOfReads 8
  umisWritten "$work/umi" 8 8
  grep -q -- "-x 8M142T.*150T" "$work"/umi/logs/demultiplex/*.log ||
    fail "umi: quillsplit ran without the sheet's structures"
else
  fail "umi: the workflow failed: $(tail -5 "$work/umi.out")"
fi

# config.yaml's structures are the ones used: a 4-base UMI, then 4 bases skipped
if workflow "$work/config" sample_sheet="$work/umi.csv" read_structures="4M4S+T,+T"; then
  umiOfReads 4
  umisWritten "$work/config" 4 8
else
  fail "config: the workflow failed: $(tail -5 "$work/config.out")"
fi

# keep_index_reads: index-read files beside the example's reads, made from their headers' codes;
# each sample's I1 and I2 files hold its reads' index reads, whole, named as its R1 file's
mkdir "$work/indexed"
for input in "$example"/fastq/*_R[12]_001.fastq.gz; do cp "$input" "$work/indexed/"; done
for input in "$example"/fastq/*_R1_001.fastq.gz; do
  for n in 1 2; do
    gzip -dc "$input" | awk -v n="$n" 'NR % 4 == 1 {
        code = $0; sub(/.*:/, "", code); split(code, parts, "+")
        quality = parts[n]; gsub(/./, "F", quality)
        print $1 " " n ":N:0:\n" parts[n] "\n+\n" quality }' |
      gzip -n >"$work/indexed/$(basename "${input/_R1_/_I${n}_}")"
  done
done
if workflow "$work/kept" sample_sheet="$work/umi.csv" input="$work/indexed" index_reads=files \
  keep_index_reads=True; then
  fastqListMatches "$work/kept" "$work/umi.csv" ",Index1File,Index2File"
  grep -q -- "-x 8M142T.*150T.*8B.*8B" "$work"/kept/logs/demultiplex/*.log ||
    fail "kept: quillsplit ran without the index reads' structures"
  declare -A codeOf=()
  while IFS=$'\t' read -r name code; do codeOf[$name]=$code; done < <(
    for input in "$example"/fastq/*_R1_001.fastq.gz; do
      gzip -dc "$input" | awk 'NR % 4 == 1 { code = $0; sub(/.*:/, "", code); print $1 "\t" code }'
    done)
  kept=0
  for r1 in "$work"/kept/*_R1_001.fastq.gz "$work"/kept/Example/*_R1_001.fastq.gz; do
    for n in 1 2; do
      index=${r1/_R1_/_I${n}_}
      [[ -f $index ]] || { fail "kept: no $index"; continue; }
      [[ $(names "$r1" | cut -f1) == $(names "$index" | cut -f1) ]] ||
        fail "kept: $index names other reads than $r1"
      while IFS=$'\t' read -r name bases; do
        code=${codeOf[${name%:*}]:-}
        [[ $bases == $(cut -d+ -f$n <<<"$code") ]] || { fail "kept: $index: $name has $bases"; break; }
        kept=$((kept + 1))
      done < <(names "$index")
    done
  done
  [[ $kept -gt 0 ]] || fail "kept: no index read checked"
else
  fail "kept: the workflow failed: $(tail -5 "$work/kept.out")"
fi

withCycles "$work/differ.csv" "U8Y142;I8;I8;Y150" "Y150;I8;I8;Y150"
refusedBeforeAnyJob differ \
  "lane 1: the rows on lines 15 and 16 differ in OverrideCycles ('U8Y142;I8;I8;Y150' and 'Y150;I8;I8;Y150')" \
  sample_sheet="$work/differ.csv"

finish "read structures: every check passed"
