#!/usr/bin/env bash
# Runs the whole-run workflow on the example run with the vendor sheet's settings:
#   - NoLaneSplitting joins each sample's lanes and the lanes' unmatched reads,
#     CreateFastqForIndexReads keeps the index reads (from index-read files), TrimUMI 0 keeps R1's
#     UMI bases in R1, and the settings the converter does not apply are named on the console,
#     each once before the first job and once at the end;
#   - config.yaml's merge_lanes and keep_index_reads win over the sheet's: the same sheet run
#     with both false gives per-lane files that the joined ones are made of, in lane order;
#   - the sheet's CreateFastqForIndexReads without index-read files, and a setting of the index
#     the converter does not apply, stop the run before any job.
#
#   sheetSettings.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# withSettings SHEET LINE...: the example sheet with LINEs in its [Settings] section in place of
# its adapter, so that the written bases are the structures' alone
withSettings() {
  local sheet=$1
  shift
  awk -v lines="$(printf '%s\n' "$@")" '
    { sub(/\r$/, "") }
    /^Adapter,/ { next }
    /^\[Settings\]/ { print; print lines; next }
    { print }' "$example/SampleSheet.csv" >"$sheet"
}

# names FILE: each record's name's first word and its bases, TAB-separated
names() { gzip -dc "$1" | awk 'NR % 4 == 1 { split($1, w, " "); name = w[1] } NR % 4 == 2 { print name "\t" $0 }'; }

# index-read files beside a copy of the example's reads, made from their headers' codes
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

withSettings "$work/switches.csv" "NoLaneSplitting,true" "CreateFastqForIndexReads,1" "TrimUMI,0" \
  "OverrideCycles,U8Y142;I8;I8;Y150" "SoftwareVersion,4.1.7" "MinimumAdapterOverlap,2"
joined=$work/joined
perLane=$work/perLane
if workflow "$joined" sample_sheet="$work/switches.csv" input="$work/indexed" &&
  workflow "$perLane" sample_sheet="$work/switches.csv" input="$work/indexed" merge_lanes=False \
    keep_index_reads=False; then
  for name in SoftwareVersion MinimumAdapterOverlap; do
    said=$(grep -c "^quillsort: sample sheet '.*switches.csv', line [0-9]*: setting '$name' is not applied$" \
      "$joined.out" || true)
    [[ $said -eq 2 ]] || fail "the console named '$name' $said times, not once before the jobs and once at the end"
  done
  # the UMI stays in R1: every job reads R1 as one template of all its 150 cycles
  for log in "$joined"/logs/demultiplex/*.log; do
    [[ $(head -1 "$log") == *" -x 150T\,150T\,8B\,8B "* ]] ||
      fail "$log: its job was not given the structures of TrimUMI 0: $(head -1 "$log")"
  done
  fastqListMatches "$joined" "$work/switches.csv" ",Index1File,Index2File"
  [[ -z $(find "$joined" -path "$joined/work" -prune -o -name '*_L00?_*.fastq.gz' -print) ]] ||
    fail "joined: files of single lanes are left in the results"
  [[ -z $(find "$perLane" -name '*_I[12]_001.fastq.gz') ]] ||
    fail "perLane: index reads written though keep_index_reads is false"
  # each joined file is its lanes' files in lane order, the unmatched reads' too
  checked=0
  while IFS= read -r file; do
    stem=${file%_R[12]_001.fastq.gz}
    [[ $stem != "$file" ]] || stem=${file%_I[12]_001.fastq.gz}
    read=${file#"$stem"_}
    relative=${stem#"$joined"/}
    parts=()
    for lane in 1 2; do
      part=$perLane/${relative}_L00${lane}_$read
      [[ -f $part ]] && parts+=("$part")
    done
    case $read in
      I*) # the per-lane run kept no index reads: the joined ones name the joined R1's reads
        [[ $(names "$file" | cut -f1) == $(names "${file/_${read%%_*}_/_R1_}" | cut -f1) ]] ||
          fail "$file names other reads than its R1 file" ;;
      *)
        [[ ${#parts[@]} -gt 0 ]] || { fail "$file has no per-lane file"; continue; }
        cmp -s <(gzip -dc "$file") <(for part in "${parts[@]}"; do gzip -dc "$part"; done) ||
          fail "$file is not its lanes' files joined: ${parts[*]}" ;;
    esac
    checked=$((checked + 1))
  done < <(find "$joined" -path "$joined/work" -prune -o -name '*_001.fastq.gz' -print)
  [[ -f $joined/Undetermined_S0_R1_001.fastq.gz && -f $joined/Undetermined_S0_I2_001.fastq.gz ]] ||
    fail "joined: no joined unmatched reads"
  [[ $checked -ge 20 ]] || fail "joined: only $checked files checked"
  # R1 holds the reads' every base, the UMI's among them
  cmp -s <(for f in "$example"/fastq/*_R1_001.fastq.gz; do names "$f"; done | LC_ALL=C sort) \
    <(while IFS= read -r f; do names "$f"; done < <(find "$joined" -path "$joined/work" -prune \
      -o -name '*_R1_001.fastq.gz' -print) | LC_ALL=C sort) ||
    fail "joined: the R1 files do not hold every base of the reads"
else
  fail "the workflow failed: $(tail -5 "$joined.out" "$perLane.out")"
fi

refusedBeforeAnyJob noIndexFiles \
  "the sample sheet's CreateFastqForIndexReads needs index-read files beside the read files (index_reads: files or auto); set keep_index_reads: false to run without them" \
  sample_sheet="$work/switches.csv"

withSettings "$work/ofTheIndex.csv" "Index2ReverseComplement,1"
refusedBeforeAnyJob ofTheIndex \
  "line 11: setting 'Index2ReverseComplement' is not applied, and a setting of the index may send reads to other samples: remove it to convert the sheet without it" \
  sample_sheet="$work/ofTheIndex.csv"

finish "sheet settings: every check passed"
