#!/usr/bin/env bash
# Runs the whole-run workflow under Snakemake on damaged inputs and on sheets it cannot take, and
# checks that each run fails with a message and puts none of the lane's files into the results:
#   - with chunks, a gzip file damaged right after its header, one cut short, and one whose last
#     record is cut short (a run over the whole file fails on each of them);
#   - quillsplit's own sheet naming two files that give one sample name, and a name with braces.
#
#   refusedRuns.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# laneFiles RESULTS LANE: the lane's sample files and reports in RESULTS, outside its work folder
laneFiles() {
  [[ -d $1 ]] || return 0
  find "$1" -path "$1/work" -prune -o \( -name "*_L00$2_*.fastq.gz" -o -path "*/L00$2/*" \) -print
}

# refused NAME MESSAGE [KEY=VALUE...]: the workflow fails, says MESSAGE, and lane 1 has no results
refused() {
  local name=$1 message=$2
  shift 2
  if workflow "$work/$name" "$@"; then
    fail "$name: the workflow succeeded"
  else
    grep -rqF -- "$message" "$work/$name.out" "$work/$name/logs" 2>/dev/null ||
      fail "$name: no message '$message': $(tail -5 "$work/$name.out")"
    [[ -z $(laneFiles "$work/$name" 1) ]] ||
      fail "$name: lane 1's files are in the results: $(laneFiles "$work/$name" 1 | head -3)"
  fi
}

# damaged NAME: the R1 files of the example run, whose lane 1 file is to be damaged; without R2,
# no check of R2 against R1 can stop the run
damaged() {
  mkdir "$work/$1.in"
  cp "$example"/fastq/*_R1_001.fastq.gz "$work/$1.in/"
  echo "$work/$1.in/Undetermined_S0_L001_R1_001.fastq.gz"
}

file=$(damaged afterHeader)
printf 'XXXXXXXXXXXXXXXXXXXX' | dd of="$file" bs=1 seek=10 conv=notrunc status=none
refused afterHeader "invalid compressed data--format violated" chunk_reads=300 \
  input="$work/afterHeader.in"

file=$(damaged cutShort)
truncate -s 40000 "$file"
refused cutShort "unexpected end of file" chunk_reads=300 input="$work/cutShort.in"

file=$(damaged lastRecordCut)
gzip -dc "$example/fastq/Undetermined_S0_L001_R1_001.fastq.gz" | head -n -2 | gzip -n >"$file"
refused lastRecordCut "truncated record at end of" chunk_reads=300 input="$work/lastRecordCut.in"

# quillsplit's own sheet: the example's samples with their files renamed
ownSheet() {
  "$work/bin/quillsplit-sheet" -L 1 "$example/SampleSheet.csv" |
    sed 's/_S[0-9]*_L001_R1_001\.fastq\.gz\t/.fq\t/' | sed "$1" >"$work/$2.txt"
}
ownSheet 's|Liver-D2\.fq|x/b.fq|; s|Blood-Ctl\.fq|y/b.fq|' collide
refused collide "the files 'x/b.fq' and 'y/b.fq' both give sample 'b'; rename one" \
  sample_sheet="$work/collide.txt" sheet_has_descriptions=True
ownSheet 's|Liver-D9\.fq|Liver-{D9}.fq|' braces
refused braces "sample 'Liver-{D9}' holds a brace, which Snakemake takes for a wildcard" \
  sample_sheet="$work/braces.txt" sheet_has_descriptions=True
for name in collide braces; do
  [[ ! -e $work/$name ]] || fail "$name: the sheet was refused only after jobs had started"
done

if [[ $failures -ne 0 ]]; then
  echo "$failures checks failed"
  exit 1
fi
echo "refused runs: every check passed"
