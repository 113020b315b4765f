#!/usr/bin/env bash
# Runs the whole-run workflow under Snakemake on damaged inputs and on sheets it cannot take, and
# checks that each run fails with a message and puts none of the lane's files into the results:
#   - with chunks, a gzip file damaged right after its header, one cut short, and one whose last
#     record is cut short (a run over the whole file fails on each of them);
#   - quillsplit's own sheet naming two files that give one sample name, and a name with braces;
#   - a sample's project that cannot name a folder ('..', '/', a control character, a leading
#     '-', a brace, a folder of the workflow's own, the name of the lane's undetermined reads),
#     and lanes to be joined in two projects;
#   - an R2 file out of step with its R1 file: the console ends with the failed job's message and
#     its log's path, without Snakemake's lists of the job's files, which its log keeps; a
#     misspelt input folder is said to be missing.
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

# projects that cannot name a folder of the results, as Liver-D9's project in lane 2, each
# refused naming the sample and the lane; and a sample whose lanes are joined but that has
# another project in each lane
# project=PROJECT withProject NAME [SAMPLE]: the example sheet with SAMPLE's (Liver-D9's) project
# in lane 2 made PROJECT, as NAME.csv
withProject() {
  awk -F, -v OFS=, -v id="${2:-Liver-D9}" '$1 == 2 && $2 == id { $10 = ENVIRON["project"] }
    { print }' "$example/SampleSheet.csv" >"$work/$1.csv"
}
projectCases=(
  dot         .             "a folder needs a name other than '', '.' and '..'"
  dotDot      ..            "a folder needs a name other than '', '.' and '..'"
  slash       ../up         "it holds a '/'"
  control     $'bell\x07'   "it holds a control character"
  dash        -rf           "it starts with '-', which programs take for an option"
  brace       '{x}'         "it holds a brace, which Snakemake takes for a wildcard in file names"
  ownFolder   reports       "the workflow keeps that folder for its own files"
  readsFile   Undetermined_S0_L002_R1_001.fastq.gz
  "it is named like a file of reads, which the results folder holds beside the projects' folders"
)
projectNames=()
for ((i = 0; i < ${#projectCases[@]}; i += 3)); do
  name=${projectCases[i]} project=${projectCases[i + 1]} why=${projectCases[i + 2]}
  project=$project withProject "$name"
  projectNames+=("$name")
  shown=${project//$'\x07'/\\x07}
  refused "$name" "sample sheet '$work/$name.csv': lane 2: sample 'Liver-D9' has the project '$shown', which cannot name a folder of the results: $why" \
    sample_sheet="$work/$name.csv"
done
project=Other withProject otherInLane2 Liver-D2
refused otherInLane2 "sample 'Liver-D2' has the project 'Example' in lane 1 and the project 'Other' in lane 2: merge_lanes joins its lanes into one file, which needs one project" \
  sample_sheet="$work/otherInLane2.csv" merge_lanes=True
project="" withProject noneInLane2 Liver-D2
refused noneInLane2 "sample 'Liver-D2' has the project 'Example' in lane 1 and no project in lane 2" \
  sample_sheet="$work/noneInLane2.csv" merge_lanes=True

# A failed job's own message ends the console, with its log's path, and Snakemake's lists of the
# job's files stay in its log (.snakemake/log/), off the console: lane 1's R2 file without one of
# R1's reads fails lane 1's job. A misspelt input folder is said to be missing.
mkdir "$work/outOfStep.in"
cp "$example"/fastq/*.fastq.gz "$work/outOfStep.in/"
gzip -dc "$example/fastq/Undetermined_S0_L001_R2_001.fastq.gz" | sed '2001,2004d' | gzip -n \
  >"$work/outOfStep.in/Undetermined_S0_L001_R2_001.fastq.gz"
if workflow "$work/outOfStep" input="$work/outOfStep.in"; then
  fail "outOfStep: the workflow accepted an R2 file out of step with its R1 file"
else
  log=$work/outOfStep/logs/demultiplex/L001_R1.log
  head="quillsort: job demultiplex_L001_R1 failed; the end of its log, '$log':"
  tail -n 8 "$work/outOfStep.out" | grep -qxF -- "$head" ||
    fail "outOfStep: the console's last lines do not name the failed job and its log: $(tail -n 8 \
      "$work/outOfStep.out")"
  [[ $(tail -n 1 "$work/outOfStep.out") == "    '$work/outOfStep.in/Undetermined_S0_L001_R1_001.fastq.gz' and '$work/outOfStep.in/Undetermined_S0_L001_R2_001.fastq.gz' are out of step at record 501" ]] ||
    fail "outOfStep: the console does not end with the job's message: $(tail -n 3 "$work/outOfStep.out")"
  ! grep -qE '^    (input|output): |^    shell:|Missing output files: ' "$work/outOfStep.out" ||
    fail "outOfStep: the console lists files: $(grep -E '^    (input|output): ' \
      "$work/outOfStep.out" | head -2 | cut -c1-200)"
  grep -qE '^    output: .*Undetermined_S0_L001_R1_001.fastq.gz' \
    "$(ls -t "$work"/.snakemake/log/*.log | head -1)" ||
    fail "outOfStep: Snakemake's log does not list the failed job's files"
fi
refusedBeforeAnyJob misspelt "the input folder '$example/fastqq' is missing: there is no such folder (input in config.yaml, or --config input=...)" \
  input="$example/fastqq"

for name in collide braces otherInLane2 noneInLane2 "${projectNames[@]}"; do
  [[ ! -e $work/$name ]] || fail "$name: the sheet was refused only after jobs had started"
done

finish "refused runs: every check passed"
