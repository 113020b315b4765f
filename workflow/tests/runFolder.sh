#!/usr/bin/env bash
# Runs the whole-run workflow under Snakemake on a generated two-lane run folder (CBCL, two tiles
# a lane, dual index, a failed cluster now and then) with a vendor sheet of some of its codes, one
# of them a mismatch away, and checks it against quillsplit run on the folder directly:
#   - each lane's sample files (R1 and R2) and unmatched reads hold what quillsplit -L <lane>
#     writes, each lane's report and metrics table are that run's, with the lane's tiles and
#     its reads that failed the filter ("filtered"), as many as the folder's records say;
#   - the run's report is that of one quillsplit run over the whole folder, tiles put together;
#   - fastq_list.csv lists every sample file, and the views are named after RunInfo.xml's run Id
#     when neither the sheet nor config.yaml names the run;
#   - the same command again redoes nothing and leaves the same files;
#   - a lane that loses more than max_lost places none of its files;
#   - the sheet's OverrideCycles reach the jobs as read structures, and a lane without samples
#     in the sheet is left out, the console naming it;
#   - read structures or OverrideCycles that do not fit the folder's reads, a lane of the sheet
#     that the folder lacks, a missing folder, chunk_reads, and both input and run_folder stop the
#     run before any job, saying why.
#
#   runFolder.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT GENERATE_RUN_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
quillsplit=$work/bin/quillsplit
sheetTool=$work/bin/quillsplit-sheet
folder=$work/250101_GEN001_0042_HGENFLOW
"$5" --out "$folder" --records "$work/records.tsv" --format cbcl --positions s.locs \
  --reads 20T8B8B20T --lanes 2 --surfaces 1 --tiles 2 --clusters 150 --seed 7
runId=$(sed -n 's/.*<Run Id="\([^"]*\)".*/\1/p' "$folder/RunInfo.xml")

# folderWorkflow RESULTS [KEY=VALUE...]: the workflow on the run folder into RESULTS, its output
# in RESULTS.out
folderWorkflow() {
  local results=$1
  shift
  (cd "$work" && snakemake -s "$root/workflow/Snakefile" -j 2 --directory "$work" \
    --config bin_dir="$work/bin" results="$results" run_folder="$folder" \
    sample_sheet="$work/SampleSheet.csv" "$@") >"$results.out" 2>&1
}

# refused NAME MESSAGE [KEY=VALUE...]: the workflow on the folder fails before any job, saying
# MESSAGE
refused() {
  local name=$1 message=$2
  shift 2
  if folderWorkflow "$work/$name" "$@"; then
    fail "$name: the workflow succeeded"
  else
    grep -qF -- "$message" "$work/$name.out" ||
      fail "$name: no message '$message': $(tail -5 "$work/$name.out")"
    [[ ! -e $work/$name ]] || fail "$name: refused only after jobs had started"
  fi
}

# codes LANE COUNT: the index codes (I1 TAB I2) of the first COUNT clusters of LANE that passed
# the filter and hold no N
codes() {
  awk -F'\t' -v lane="$1" -v count="$2" '$1 == lane && $4 == 1 {
      code = substr($7, 21, 8) "\t" substr($7, 29, 8)
      if (code !~ /N/ && found++ < count) print code }' "$work/records.tsv"
}

# The sheet: two samples of lane 1's codes and two of lane 2's, in every lane (no Lane column),
# two of a project; Blood-B's first index one base off its cluster's, so that its read matches
# with one mismatch. No run name: the views take RunInfo.xml's run Id.
mapfile -t lane1 < <(codes 1 2)
mapfile -t lane2 < <(codes 2 2)
blood=${lane1[1]}
blood="$( [[ ${blood:0:1} == A ]] && echo C || echo A)${blood:1}"
{
  printf '[Header]\nFileFormatVersion,2\n\n[BCLConvert_Data]\n'
  echo "Sample_ID,Index,Index2,Sample_Project"
  printf 'Liver-A,%s,%s,Hepato\n' ${lane1[0]}
  printf 'Blood-B,%s,%s,\n' $blood
  printf 'Liver-C,%s,%s,Hepato\n' ${lane2[0]}
  printf 'Blood-D,%s,%s,\n' ${lane2[1]}
} >"$work/SampleSheet.csv"
samples=(Liver-A_S1 Blood-B_S2 Liver-C_S3 Blood-D_S4)
placed() { # placed RESULTS STEM: the folder of STEM's files
  case $2 in Liver-*) echo "$1/Hepato" ;; *) echo "$1" ;; esac
}

# direct LANE: quillsplit on the folder's lane alone, as a lane's job runs it, in $work/direct<lane>
direct() {
  local out=$work/direct$1
  mkdir -p "$out"
  "$sheetTool" -L "$1" "$work/SampleSheet.csv" >"$out.sheet"
  (cd "$out" && "$quillsplit" -d -e -c -i -t 1 -D 1 -r -1 -L "$1" -s report.txt -m metrics.txt \
    -b Undetermined.fastq.gz -o . "$out.sheet" "$folder" 2>/dev/null)
}

# same WANT GOT: the decompressed files are equal
same() {
  if [[ ! -f $2 ]]; then
    fail "no $2"
  elif ! cmp -s <(gzip -dc "$1") <(gzip -dc "$2"); then
    fail "$2 differs from $1"
  fi
}

# the reads of a lane that failed the filter, by the folder's records
failedIn() { awk -F'\t' -v lane="$1" '$1 == lane && $4 == 0 { n++ } END { print n + 0 }' \
  "$work/records.tsv"; }

for lane in 1 2; do direct $lane; done
mkdir "$work/wholeFolder"
"$sheetTool" -L 1 "$work/SampleSheet.csv" >"$work/wholeFolder.sheet"
(cd "$work/wholeFolder" && "$quillsplit" -d -e -c -i -t 1 -D 1 -r 0.001 -s report.txt \
  -b Undetermined.fastq.gz -o . "$work/wholeFolder.sheet" "$folder" 2>/dev/null)

results=$work/results
if folderWorkflow "$results" max_lost=1; then
  for lane in 1 2; do
    for s in "${samples[@]}" Undetermined_S0; do
      for read in 1 2; do
        # quillsplit names a pair's files as -p does: _R1 and _R2 before the ending
        if [[ $s == Undetermined_S0 ]]; then
          want=$work/direct$lane/Undetermined_R$read.fastq.gz
        else
          want=$work/direct$lane/${s}_L00${lane}_R1_001_R$read.fastq.gz
        fi
        same "$want" "$(placed "$results" "$s")/${s}_L00${lane}_R${read}_001.fastq.gz"
      done
    done
    cmp -s "$work/direct$lane/report.txt" "$results/reports/L00$lane/R1.txt" ||
      fail "lane $lane's report is not that of quillsplit -L $lane on the folder"
    cmp -s "$work/direct$lane/metrics.txt" "$results/reports/L00$lane/R1_metrics.txt" ||
      fail "lane $lane's metrics table is not that of quillsplit -L $lane on the folder"
    # the reads that failed the filter are counted, not written
    filtered=$(awk -F'\t' '$1 == "filtered" { print $5 }' "$results/reports/L00$lane/R1_metrics.txt")
    [[ $filtered -eq $(failedIn $lane) && $filtered -gt 0 ]] ||
      fail "lane $lane's metrics table counts '$filtered' filtered reads, not $(failedIn $lane)"
    grep -qE "^  lane $lane: 300 clusters in 2 tiles, $((300 - filtered)) passed the filter " \
      "$results/reports/L00$lane/explanation.txt" ||
      fail "lane $lane's explanation does not count its tiles' clusters: $(grep -A2 '^Run folder' \
        "$results/reports/L00$lane/explanation.txt")"
  done
  # each sample's read, and Blood-B's with one mismatch
  [[ $(gzip -dc "$results"/Hepato/*_R1_001.fastq.gz "$results"/Blood-*_R1_001.fastq.gz |
    awk 'END { print NR / 4 }') -eq 4 ]] || fail "the samples do not hold one read each"
  [[ $(awk -F'\t' '$3 == "Blood-B" { print $7 }' "$results/reports/L001/R1_metrics.txt") == 1 ]] ||
    fail "Blood-B's read is not counted as one mismatch away"
  # the lanes merge into the report of one run over the whole folder, every tile in it
  cmp -s "$work/wholeFolder/report.txt" "$results/reports/run/report.txt" ||
    fail "the run report is not that of one quillsplit run over the folder: $(diff \
      "$work/wholeFolder/report.txt" "$results/reports/run/report.txt" | head -5)"
  [[ $(sed -n '/^Run folder clusters/,$p' "$results/reports/run/report.txt" | tail -n +3 |
    wc -l) -eq 4 ]] || fail "the run report does not list the 4 tiles"
  fastqListMatches "$results" "$work/SampleSheet.csv"
  for view in L001 run; do
    grep -qxF "  \"run\": \"$runId\"," "$results/reports/$view/report.json" ||
      fail "$view's JSON does not name the run '$runId': $(grep '"run"' \
        "$results/reports/$view/report.json")"
  done
  [[ -n $(find "$results/reports/run/multiqc" -name '*_mqc.*') ]] || fail "no MultiQC files"
  for lane in 1 2; do
    [[ $(head -1 "$results/logs/demultiplex/L00${lane}_R1.log") == *" -L $lane "*" $folder" ]] ||
      fail "lane $lane's job did not read its lane of the folder: $(head -1 \
        "$results/logs/demultiplex/L00${lane}_R1.log")"
  done

  # the same command again: nothing to do, the same files
  snapshot "$results" >"$work/first"
  if folderWorkflow "$results" max_lost=1; then
    grep -q "^Nothing to be done" "$results.out" ||
      fail "the rerun redid jobs: $(grep '^rule ' "$results.out" | head -3)"
    snapshot "$results" | cmp -s - "$work/first" || fail "the rerun changed the results"
  else
    fail "the rerun failed: $(tail -20 "$results.out")"
  fi
else
  fail "the workflow on the run folder failed: $(tail -20 "$results.out")"
fi

# Each lane keeps under 1% of its reads: with max_lost at its default, no file is placed
if folderWorkflow "$work/lost"; then
  fail "the lanes lost nearly every read but passed max_lost"
else
  grep -qE "lane [12] lost [0-9]+ of its [0-9]+ reads .*, more than max_lost \(0.5\) allows" \
    "$work/lost.out" || fail "no message of max_lost: $(tail -5 "$work/lost.out")"
  [[ -z $(find "$work/lost" -path "$work/lost/work" -prune -o -name '*.fastq.gz' -print) ]] ||
    fail "a lane over max_lost placed its files"
fi

# OverrideCycles with a UMI, for lane 1 alone: the job reads the structures, lane 2 is left out
# and said so; every record of the lane names its UMI, its first four bases
awk -F, -v OFS=, '/^Sample_ID,/ { print "Lane," $0 ",OverrideCycles"; next }
  /^(Liver|Blood)-/ { print 1, $0, "U4Y16;I8;I8;Y20"; next } { print }' "$work/SampleSheet.csv" \
  >"$work/umi.csv"
if folderWorkflow "$work/umi" sample_sheet="$work/umi.csv" max_lost=1; then
  grep -qF "quillsort: run folder '$folder': lane 2 has no sample in sample sheet '$work/umi.csv': left out" \
    "$work/umi.out" || fail "the console does not name the lane left out"
  [[ ! -e $work/umi/reports/L002 ]] || fail "a lane without samples was demultiplexed"
  # (the log quotes the command as printf %q does, its commas too)
  [[ $(head -1 "$work/umi/logs/demultiplex/L001_R1.log") == *' -x 4M16T\,20T\,8B\,8B '* ]] ||
    fail "the sheet's OverrideCycles did not reach the job: $(head -1 \
      "$work/umi/logs/demultiplex/L001_R1.log")"
  # every record of the lane's files, samples' and unmatched, R1 and R2, by its cluster's place
  counts=$(find "$work/umi" -name '*_L001_R[12]_001.fastq.gz' -exec gzip -dc {} + |
    awk -F'\t' 'NR == FNR { if ($1 == 1) umi[$2 ":" $5 ":" $6] = substr($7, 1, 4); next }
      FNR % 4 == 1 { split($0, words, " "); n = split(words[1], f, ":"); checked++
        if (n != 8 || umi[f[5] ":" f[6] ":" f[7]] != f[8]) wrong++ }
      END { print checked + 0, wrong + 0 }' "$work/records.tsv" -)
  [[ $counts == "$((2 * (300 - $(failedIn 1)))) 0" ]] ||
    fail "the records do not name their UMIs (records checked, wrong): $counts"
else
  fail "the workflow with OverrideCycles failed: $(tail -20 "$work/umi.out")"
fi

# Structures that do not fit the folder's reads, and other runs that cannot start
sed 's/U4Y16;I8;I8;Y20/Y151;I8;I8;Y151/' "$work/umi.csv" >"$work/long.csv"
refused longCycles "sample sheet '$work/long.csv', line 6: OverrideCycles 'Y151;I8;I8;Y151' reads 151 cycles in R1, but run folder '$folder' reads 20" \
  sample_sheet="$work/long.csv"
refused longStructure "read structure '10B' of I2 needs 10 bases, but run folder '$folder' reads 8 cycles in I2" \
  read_structures="+T,+T,8B,10B"
refused fewStructures "Give one read structure (-x) per read: 2 given for R1, R2, I1, I2." \
  read_structures="+T,+T"
sed 's/^1,/3,/' "$work/umi.csv" >"$work/lane3.csv"
refused lane3 "sample sheet '$work/lane3.csv', line 6: a sample of lane 3, which run folder '$folder' does not have (its lanes: 1, 2)" \
  sample_sheet="$work/lane3.csv"
refused missing "the run folder '$work/nowhere' is missing: there is no such folder" \
  run_folder="$work/nowhere"
refused chunks "chunk_reads cuts FASTQ files into chunks: a run folder is read one job per lane" \
  chunk_reads=100
refused both "the run's reads are given twice, as FASTQ files (input) and as a run folder (run_folder)" \
  input="$example/fastq"

finish "run folders: every check passed"
