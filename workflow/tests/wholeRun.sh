#!/usr/bin/env bash
# Runs the whole-run workflow under Snakemake on the paired two-lane run of examples/run/ and
# checks it against single quillsplit runs:
#   - each sample's reads (decompressed) and each lane's unmatched reads are exactly what
#     quillsplit gives for that lane and read file, with lanes joined in order when merged (R1
#     with the sheet's Adapter cut, which every job is given);
#   - record i of a sample's R1 and R2 files carries the same read name;
#   - the run report is the report of one quillsplit run over all R1 files, each lane's report
#     that of one run over the lane's R1 file;
#   - each lane's metrics table is that of one quillsplit -m run over the lane's R1 and R2 files,
#     chunks merged or not, the run's table each sample's sums over the lane tables in its
#     project, and MultiQC over the reports shows each lane's %Q30 of R1 and R2 per sample;
#   - the results folder holds each read once and no intermediate file, each sample's files in
#     the folder of its project (the sheet's Sample_Project);
#   - fastq_list.csv lists every sample file once, with its sample's read group and lane;
#   - each lane's hopping table (hopping.tsv) names its lane, and the run's is exactly the lanes'
#     tables added up, chunks merged or not;
# without chunks, with chunks and merged lanes (BGZF), with an empty lane, with our own sheet in place of
# the vendor's CSV sheet, with the indexes in I1 and I2 files in place of the headers, with two
# projects and a sample without one, and that
# a lane whose R2 does not hold R1's reads, or a bad sample sheet, stops the run with a message;
# R1 and R2 of a lane (or of a chunk of it) go through one quillsplit job.
#
#   wholeRun.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
quillsplit=$work/bin/quillsplit
sheetTool=$work/bin/quillsplit-sheet
# the example sheet's Adapter, R1's: the workflow's jobs cut it from R1 (quillsplit -a)
adapter=$(awk -F, '$1 == "Adapter" { print $2 }' "$example/SampleSheet.csv")
[[ -n $adapter ]] || { echo "the example sheet names no Adapter"; exit 1; }

# The workflow's jobs run with the closest-row rule of margin 1 (its default), and so do the single
# runs they are checked against.
# single LANE READ SHEET: quillsplit alone on one lane and read file, in $work/single/L<lane>R<read>
single() {
  local out=$work/single/L$1R$2 adapters=()
  mkdir -p "$out"
  "$sheetTool" -L "$1" -r "$2" "$3" >"$out.sheet"
  if [[ $2 == 1 ]]; then adapters=(-a "$adapter"); fi
  (cd "$out" && "$quillsplit" -i -d -e -c -t 1 -D 1 -j "${QUILLSPLIT_TEST_THREADS:-1}" \
    "${adapters[@]}" -b Undetermined.fastq.gz -o . "$out.sheet" \
    "$example/fastq/Undetermined_S0_L00$1_R$2_001.fastq.gz" 2>/dev/null)
  mv "$out/Undetermined.fastq.gz" "$out/Undetermined_S0_L00$1_R$2_001.fastq.gz"
}

# same WANT GOT: the decompressed files are equal
same() {
  if [[ ! -f $2 ]]; then
    fail "no $2"
  elif ! cmp -s <(gzip -dc "$1") <(gzip -dc "$2"); then
    fail "$2 differs from $1"
  fi
}

# inStep R1 R2: the two files' records carry the same names, in the same order
inStep() {
  if ! cmp -s <(gzip -dc "$1" | awk 'NR % 4 == 1 { print $1 }') \
    <(gzip -dc "$2" | awk 'NR % 4 == 1 { print $1 }'); then
    fail "$1 and $2 are not in step"
  fi
}

# reportOfOneRun OUT SHEET FILE...: the report of one quillsplit run over the files
reportOfOneRun() {
  local out=$1 sheet=$2
  shift 2
  mkdir -p "$out.dir"
  (cd "$out.dir" && "$quillsplit" -i -d -e -c -t 1 -D 1 -r 0.001 -s "$out" -b Undetermined.fastq.gz \
    -o . "$sheet" "$@" 2>/dev/null)
}

# laneMetrics LANE: one quillsplit -m run over the lane's R1 and R2 files, R1's adapter cut, its
# table in $work/laneMetrics<lane>.txt
laneMetrics() {
  local out=$work/laneMetrics$1
  mkdir -p "$out"
  "$sheetTool" -L "$1" -r 1 "$example/SampleSheet.csv" >"$out.sheet"
  (cd "$out" && "$quillsplit" -i -d -e -c -t 1 -D 1 -a "$adapter" -m "$out.txt" \
    -b Undetermined.fastq.gz -o . "$out.sheet" \
    -p "$example/fastq/Undetermined_S0_L00$1_R2_001.fastq.gz" \
    "$example/fastq/Undetermined_S0_L00$1_R1_001.fastq.gz" 2>/dev/null)
}

# laneTables RESULTS: each lane's metrics table is that of one quillsplit -m run over the lane
laneTables() {
  local lane
  for lane in 1 2; do
    cmp -s "$work/laneMetrics$lane.txt" "$1/reports/L00$lane/R1_metrics.txt" ||
      fail "${1#"$work"/}: lane $lane's metrics table is not that of one quillsplit -m run over it"
  done
}

# hoppingAddsUp RESULTS: each lane's hopping table holds hopped pairs of its own lane, and the
# run's (its rows of lane "all") is every pair's reads summed over the lanes' tables
hoppingAddsUp() {
  local lane sums
  for lane in 1 2; do
    [[ $(tail -n +2 "$1/reports/L00$lane/hopping.tsv" | cut -f1 | sort -u) == "L00$lane" ]] ||
      fail "${1#"$work"/}: lane $lane's hopping table holds no pair, or pairs of another lane"
  done
  sums=$(awk -F'\t' -v OFS='\t' 'FNR > 1 { reads[$2 OFS $3 OFS $4 OFS $5] += $6 }
    END { for (pair in reads) print pair, reads[pair] }' "$1"/reports/L00[12]/hopping.tsv |
    LC_ALL=C sort)
  [[ -n $sums ]] && cmp -s <(echo "$sums") <(awk -F'\t' '$1 == "all"' "$1/reports/run/hopping.tsv" |
    cut -f2- | LC_ALL=C sort) ||
    fail "${1#"$work"/}: the run's hopping table is not the sum of the lanes' tables"
}

# runTableAddsUp RESULTS: the run's metrics table holds each sample's counts summed over its rows
# in the lane tables, with the lanes that hold it, and each lane's lost reads
runTableAddsUp() {
  local sums
  sums=$(awk -F'\t' -v OFS='\t' 'FNR == 1 { lane = sprintf("L%03d", ++lanes); next }
    { key = $1 == "lost" ? "lost " lane : $3
      if (!(key in in_lanes)) keys[++n] = key
      in_lanes[key] = in_lanes[key] (in_lanes[key] == "" ? "" : ",") lane
      for (c = 5; c <= NF; c++) { sum[key, c] += $c; if ($c != "") given[key, c] = 1 } }
    END { for (i = 1; i <= n; i++) { key = keys[i]; line = (key ~ /^lost / ? "" : key) OFS in_lanes[key]
        for (c = 5; c <= 15; c++) line = line OFS (given[key, c] ? sum[key, c] : "")
        print line } }' "$1"/reports/L00[12]/R1_metrics.txt | LC_ALL=C sort)
  [[ -n $sums ]] && cmp -s <(echo "$sums") <(tail -n +2 "$1/reports/run/metrics.txt" | cut -f2,4- |
    LC_ALL=C sort) ||
    fail "${1#"$work"/}: the run's metrics table is not the sum of the lane tables per sample"
}

# q30InMultiqc RESULTS: MultiQC over the reports shows each lane's samples, named after the run
# (the sheet's Experiment Name) and the lane, with the %Q30 of R1 and R2 of the lane's metrics
# table (truncated to two decimals)
q30InMultiqc() {
  local stats=$work/multiqc/multiqc_data/multiqc_general_stats.txt
  rm -rf "$work/multiqc"
  if ! multiqc -q -o "$work/multiqc" "$1/reports" >"$work/multiqc.log" 2>&1; then
    fail "multiqc failed on the workflow's reports: $(tail -3 "$work/multiqc.log")"
    return
  fi
  local lane want got
  for lane in 1 2; do
    want=$(awk -F'\t' 'NR > 1 && $1 != "lost" { printf "Example run L00'"$lane"' %s %.2f %.2f\n", $3,
      int($9 * 10000 / $8) / 100, int($12 * 10000 / $11) / 100 }' \
      "$1/reports/L00$lane/R1_metrics.txt" | LC_ALL=C sort)
    got=$(awk -F'\t' 'NR == 1 { for (c = 2; c <= NF; c++) { if ($c ~ /q30_r1$/) r1 = c
        if ($c ~ /q30_r2$/) r2 = c }; next }
      $1 ~ /^Example run L00'"$lane"' / && $1 !~ / lost reads$/ && r1 && r2 && $r1 != "" {
        printf "%s %.2f %.2f\n", $1, $r1, $r2 }' "$stats" | LC_ALL=C sort)
    [[ -n $want && $got == "$want" ]] ||
      fail "MultiQC does not show lane $lane's %Q30 per sample: want '$want', got '$got'"
  done
}

# eachReadOnce RESULTS READS: the reads under RESULTS, intermediates included, are READS
eachReadOnce() {
  local count
  count=$(find "$1" -name '*.fastq.gz' -exec gzip -dc {} + | awk 'END { print NR / 4 }')
  [[ $count -eq $2 ]] || fail "$1 holds $count reads, not $2"
  [[ ! -e $1/work ]] || fail "$1/work is left: $(find "$1/work" | head -3)"
}

samples=(Liver-D2_S1 Liver-D9_S2 Blood-Ctl_S3 Blood-Trt_S4)
project=Example # the example sheet's Sample_Project of every sample

# placed RESULTS STEM REST: where the workflow puts STEM's file STEM REST: a sample's in its
# project's folder, the unmatched reads' in the results folder itself
placed() {
  if [[ $2 == Undetermined_S0* ]]; then echo "$1/$2$3"; else echo "$1/$project/$2$3"; fi
}

# readsIn RESULTS: the FASTQ files the workflow put in RESULTS, in its projects' folders too
readsIn() { find "$1" -path "$1/work" -prune -o -name '*.fastq.gz' -type f -print | LC_ALL=C sort; }
for lane in 1 2; do
  for read in 1 2; do single $lane $read "$example/SampleSheet.csv"; done
done
"$sheetTool" -L 1 "$example/SampleSheet.csv" >"$work/sheet.txt"
reportOfOneRun "$work/runReport.txt" "$work/sheet.txt" "$example"/fastq/*_R1_001.fastq.gz
for lane in 1 2; do
  reportOfOneRun "$work/laneReport$lane.txt" "$work/sheet.txt" \
    "$example/fastq/Undetermined_S0_L00${lane}_R1_001.fastq.gz"
done
inputReads=$(gzip -dc "$example"/fastq/*.fastq.gz | awk 'END { print NR / 4 }')
for lane in 1 2; do laneMetrics $lane; done

# One job per lane and read file
plain=$work/plain
if workflow "$plain"; then
  for lane in 1 2; do
    for read in 1 2; do
      for s in "${samples[@]}" Undetermined_S0; do
        same "$work/single/L${lane}R$read/${s}_L00${lane}_R${read}_001.fastq.gz" \
          "$(placed "$plain" "$s" "_L00${lane}_R${read}_001.fastq.gz")"
      done
    done
    for s in "${samples[@]}" Undetermined_S0; do
      inStep "$(placed "$plain" "$s" "_L00${lane}_R1_001.fastq.gz")" \
        "$(placed "$plain" "$s" "_L00${lane}_R2_001.fastq.gz")"
    done
    cmp -s "$work/laneReport$lane.txt" "$plain/reports/L00$lane/report.txt" ||
      fail "the report of lane $lane is not that of one run over the lane"
    [[ -s $plain/reports/L00$lane/report.json && -s $plain/reports/L00$lane/explanation.txt ]] ||
      fail "lane $lane has no JSON report or explanation"
  done
  cmp -s "$work/runReport.txt" "$plain/reports/run/report.txt" ||
    fail "the run report is not that of one run over all R1 files"
  [[ -n $(find "$plain/reports/run/multiqc" -name '*_mqc.*') ]] || fail "no MultiQC files"
  if "$3" -h 2>&1 | grep -q -- --html; then
    [[ -s $plain/reports/run/report.html ]] || fail "no HTML page of the run"
    # each page names its run (the sample sheet's Experiment Name) and lane
    for lane in 1 2; do
      grep -qF "<h1>Example run, lane $lane</h1>" "$plain/reports/L00$lane/report.html" ||
        fail "lane $lane's page does not name its run and lane"
    done
    grep -qF "<h1>Example run, all lanes</h1>" "$plain/reports/run/report.html" ||
      fail "the run's page does not name the run"
  fi
  # the views travel: none names a folder of this machine
  leaks=$(grep -rlF -e "$work" -e "$root" "$plain/reports" --include='*.html' --include='*.json' \
    --include='*_mqc.tsv' || true)
  [[ -z $leaks ]] || fail "views name the machine's folders: $leaks"
  eachReadOnce "$plain" "$inputReads"
  laneTables "$plain"
  runTableAddsUp "$plain"
  hoppingAddsUp "$plain"
  # the run's table groups its samples by project: every sample of the example sheet is Example's
  [[ $(awk -F'\t' 'NR > 1 && $1 != "lost" { print $3 }' "$plain/reports/run/metrics.txt" |
    sort -u) == "$project" ]] || fail "the run's metrics table does not name the samples' project"
  q30InMultiqc "$plain"
  fastqListMatches "$plain" "$example/SampleSheet.csv"
  # every job's log starts with the command it ran; the demultiplexing job's, run by hand in an
  # empty folder, gives the lane's report again
  for log in $(find "$plain/logs" -name '*.log'); do
    [[ $(head -1 "$log") == command* ]] || fail "$log does not start with its command"
  done
  # the sheet's adapter reaches every job, with the converter's settings of the lengths (the log
  # quotes the command as printf %q does, its commas too)
  for log in "$plain"/logs/demultiplex/*.log; do
    [[ $(head -1 "$log") == *" -a $adapter -k 0.9\,35\,22 "* ]] ||
      fail "$log: its job was not given the sheet's adapter: $(head -1 "$log")"
  done
  mkdir "$work/byHand"
  command=$(head -1 "$plain/logs/demultiplex/L002_R1.log")
  (cd "$work/byHand" && eval "${command#command (in an empty folder):}" 2>/dev/null) ||
    fail "the command in the log failed: $command"
  cmp -s "$work/byHand/report.txt" "$plain/reports/L002/R1.txt" ||
    fail "the command in the log does not give the job's report"
else
  fail "the workflow failed: $(tail -20 "$plain.out")"
fi

# Chunks of 300 reads, lanes merged (the unmatched reads too), BGZF outputs: joined, they stay
# BGZF
merged=$work/merged
if workflow "$merged" chunk_reads=300 merge_lanes=True bgzf=True; then
  fastqListMatches "$merged" "$example/SampleSheet.csv"
  jobs=$(find "$merged/logs/demultiplex" -name 'L00*_R*_p*.log' | wc -l)
  [[ $jobs -eq 8 ]] ||
    fail "$jobs jobs, not one per chunk of 300 of each lane's 1000 pairs, R1 and R2 together"
  for read in 1 2; do
    for s in "${samples[@]}"; do
      cat "$work/single/L1R$read/${s}_L001_R${read}_001.fastq.gz" \
        "$work/single/L2R$read/${s}_L002_R${read}_001.fastq.gz" >"$work/lanes.gz"
      same "$work/lanes.gz" "$(placed "$merged" "$s" "_R${read}_001.fastq.gz")"
    done
    # the unmatched reads are joined with the lanes too
    cat "$work/single/L1R$read/Undetermined_S0_L001_R${read}_001.fastq.gz" \
      "$work/single/L2R$read/Undetermined_S0_L002_R${read}_001.fastq.gz" >"$work/lanes.gz"
    same "$work/lanes.gz" "$merged/Undetermined_S0_R${read}_001.fastq.gz"
    for lane in 1 2; do
      [[ ! -e $merged/Undetermined_S0_L00${lane}_R${read}_001.fastq.gz ]] ||
        fail "lane $lane's unmatched reads are left beside the joined ones"
    done
  done
  for s in "${samples[@]}"; do
    inStep "$(placed "$merged" "$s" _R1_001.fastq.gz)" "$(placed "$merged" "$s" _R2_001.fastq.gz)"
  done
  while IFS= read -r file; do
    [[ $(head -c 14 "$file" | od -An -tx1 | tr -d ' \n') == 1f8b0804????????????????4243 ]] &&
      bgzip -t "$file" || fail "$file is no BGZF file"
  done < <(readsIn "$merged")
  # samtools indexes a joined file (a copy: its index files stay out of the results)
  cp "$(placed "$merged" "${samples[0]}" _R1_001.fastq.gz)" "$work/joined.fastq.gz"
  first=$(gzip -dc "$work/joined.fastq.gz" | awk 'NR == 1 { print substr($1, 2) }')
  last=$(gzip -dc "$work/joined.fastq.gz" | awk 'NR % 4 == 1 { n = substr($1, 2) } END { print n }')
  samtools fqidx -n 1000 "$work/joined.fastq.gz" "$first" "$last" |
    awk 'NR % 4 == 1 { print substr($1, 2) }' | tr '\n' ' ' >"$work/fetched"
  [[ $(cat "$work/fetched") == "$first $last " ]] ||
    fail "samtools fqidx fetched '$(cat "$work/fetched")' for '$first $last'"
  cmp -s "$work/runReport.txt" "$merged/reports/run/report.txt" ||
    fail "the run report of chunks is not that of one run over all R1 files"
  laneTables "$merged"
  cmp -s "$plain/reports/run/metrics.txt" "$merged/reports/run/metrics.txt" ||
    fail "the run's metrics table of chunks is not that of whole lanes"
  for folder in L001 L002 run; do
    cmp -s "$plain/reports/$folder/hopping.tsv" "$merged/reports/$folder/hopping.tsv" ||
      fail "the hopping table of chunks in reports/$folder is not that of whole lanes"
  done
  eachReadOnce "$merged" "$inputReads"
else
  fail "the workflow with chunks failed: $(tail -20 "$merged.out")"
fi

# A third lane without any read: empty outputs and an empty lane report, the run report unchanged
mkdir "$work/withEmpty"
cp "$example"/fastq/*.fastq.gz "$work/withEmpty/"
for read in 1 2; do gzip -n </dev/null >"$work/withEmpty/Undetermined_S0_L003_R${read}_001.fastq.gz"; done
awk '{ print } /^1,/ { sub(/^1,/, "3,"); lane3 = lane3 $0 "\n" } END { printf "%s", lane3 }' \
  "$example/SampleSheet.csv" >"$work/withEmpty.csv"
empty=$work/empty
if workflow "$empty" chunk_reads=700 input="$work/withEmpty" sample_sheet="$work/withEmpty.csv"; then
  for read in 1 2; do
    for s in "${samples[@]}" Undetermined_S0; do
      file=$(placed "$empty" "$s" "_L003_R${read}_001.fastq.gz")
      if ! gzip -t "$file" 2>/dev/null || [[ -n $(gzip -dc "$file") ]]; then
        fail "$file is not an empty gzip file"
      fi
    done
  done
  [[ -e $empty/reports/L003/report.txt && ! -s $empty/reports/L003/report.txt ]] ||
    fail "the empty lane's report is not empty"
  [[ -e $empty/reports/L003/R1_metrics.txt && ! -s $empty/reports/L003/R1_metrics.txt ]] ||
    fail "the empty lane's metrics table is not empty"
  cmp -s "$work/runReport.txt" "$empty/reports/run/report.txt" ||
    fail "an empty lane changed the run report"
  cmp -s "$plain/reports/run/metrics.txt" "$empty/reports/run/metrics.txt" ||
    fail "an empty lane changed the run's metrics table"
else
  fail "the workflow with an empty lane failed: $(tail -20 "$empty.out")"
fi

# quillsplit's own sheet of the same samples, with config.yaml's adapters, gives the same files
# (in the results folder itself: it names no project) and reports; with margin=-1 (the first
# matching row: no -D for any job) too, since no two of its rows can claim one read: the reports
# differ in their margin line alone. The threshold of config.yaml goes to the converter's clash
# check.
"$sheetTool" -L 1 "$example/SampleSheet.csv" | sed 's/_S[0-9]*_L001_R1_001\.fastq\.gz\t/.fq\t/' \
  >"$work/own.txt"
own=$work/own
if workflow "$own" sample_sheet="$work/own.txt" sheet_has_descriptions=True margin=-1 threshold=1 \
  adapters="$adapter"; then
  while IFS= read -r file; do
    cmp -s "$file" "$own/$(basename "$file")" || fail "${file#"$plain"/} differs with our own sheet"
  done < <(readsIn "$plain")
  [[ $(readsIn "$own" | wc -l) -eq $(readsIn "$plain" | wc -l) ]] ||
    fail "our own sheet's run wrote other files than the vendor sheet's"
  for file in "$plain"/reports/*/report.txt; do
    grep -vxF '#   closest row margin: 1' "$file" | cmp -s "$own/${file#"$plain"/}" - ||
      fail "${file#"$plain"/} differs with our own sheet and margin=-1 beyond its margin line"
  done
  for log in "$plain"/logs/demultiplex/*.log; do
    [[ $(head -1 "$log") == *" -D 1 "* ]] || fail "$log: its job was not given -D 1 by default"
  done
  for log in "$own"/logs/demultiplex/*.log; do
    [[ $(head -1 "$log") != *" -D "* ]] || fail "$log: its job was given -D with margin=-1"
  done
  grep -q '^command: .*quillsplit-sheet -t 1 ' "$own/logs/sheets.log" ||
    fail "the converter's clash check was not given the threshold"
  # a sheet without projects: the views show the metrics and no column of projects
  grep -q '^  row  sample  *reads  yield %Q30 R1' "$own/reports/L001/explanation.txt" ||
    fail "the lane's view of a sheet without projects: $(grep -m1 '^  row ' "$own/reports/L001/explanation.txt")"
else
  fail "the workflow with our own sheet failed: $(tail -20 "$own.out")"
fi

# The same run with headers that carry no index and the indexes in I1 and I2 files beside the read
# files: the same reads in each sample (headers aside), R1 and R2 in step, the same reports,
# whole files and chunks alike. The headers hold no index: a job not given the index files fails.
mkdir "$work/indexFiles"
for lane in 1 2; do
  stem=$work/indexFiles/Undetermined_S0_L00$lane
  for read in 1 2; do
    gzip -dc "$example/fastq/Undetermined_S0_L00${lane}_R${read}_001.fastq.gz" |
      awk 'NR % 4 == 1 { sub(/:[^:]*$/, ":") } { print }' | gzip -n >"${stem}_R${read}_001.fastq.gz"
  done
  for index in 1 2; do
    gzip -dc "$example/fastq/Undetermined_S0_L00${lane}_R1_001.fastq.gz" |
      awk -v part="$index" 'NR % 4 == 1 {
        code = $0; sub(/.*:/, "", code); split(code, parts, "+"); sequence = parts[part]
        quality = sequence; gsub(/./, "F", quality)
        print $1 " " part ":N:0:"; print sequence; print "+"; print quality
      }' | gzip -n >"${stem}_I${index}_001.fastq.gz"
  done
done
# sameRecords WANT GOT: the same records, each header cut to the read's name
sameRecords() {
  if [[ ! -f $2 ]]; then
    fail "no $2"
  elif ! cmp -s <(gzip -dc "$1" | awk 'NR % 4 == 1 { print $1; next } { print }') \
    <(gzip -dc "$2" | awk 'NR % 4 == 1 { print $1; next } { print }'); then
    fail "$2 holds other records than $1"
  fi
}
for options in "" "chunk_reads=300"; do
  indexRun=$work/indexRun${options:+Chunks}
  # shellcheck disable=SC2086 # no option, or one
  if workflow "$indexRun" input="$work/indexFiles" $options; then
    for lane in 1 2; do
      for read in 1 2; do
        for s in "${samples[@]}" Undetermined_S0; do
          sameRecords "$(placed "$plain" "$s" "_L00${lane}_R${read}_001.fastq.gz")" \
            "$(placed "$indexRun" "$s" "_L00${lane}_R${read}_001.fastq.gz")"
        done
      done
      for s in "${samples[@]}" Undetermined_S0; do
        inStep "$(placed "$indexRun" "$s" "_L00${lane}_R1_001.fastq.gz")" \
          "$(placed "$indexRun" "$s" "_L00${lane}_R2_001.fastq.gz")"
      done
      cmp -s "$plain/reports/L00$lane/report.txt" "$indexRun/reports/L00$lane/report.txt" ||
        fail "lane $lane's report from index files ($options) is not that from the headers"
      # the index reads' qualities are counted, and the chunks' tables add up to the whole lane's
      [[ -n $(awk -F'\t' 'NR > 1 && $14 > 0' "$indexRun/reports/L00$lane/R1_metrics.txt") ]] ||
        fail "lane $lane's metrics table from index files ($options) has no index bases"
      [[ -z $options ]] || cmp -s "$work/indexRun/reports/L00$lane/R1_metrics.txt" \
        "$indexRun/reports/L00$lane/R1_metrics.txt" ||
        fail "lane $lane's metrics table of chunks with index files is not that of the whole lane"
    done
    eachReadOnce "$indexRun" "$inputReads"
  else
    fail "the workflow on index files ($options) failed: $(tail -20 "$indexRun.out")"
  fi
done
if workflow "$work/noIndexFiles" index_reads=files; then
  fail "the workflow took index_reads=files without index files"
else
  grep -q "no index file '$example/fastq/Undetermined_S0_L001_I1_001.fastq.gz' beside" \
    "$work/noIndexFiles.out" ||
    fail "no message for missing index files: $(tail "$work/noIndexFiles.out")"
fi

# Lane 2's R2 file lacks R1's last read: the run stops at lane 2's job, which reads them in step,
# and none of lane 2's sample files or reports reach the results folder
mkdir "$work/short"
cp "$example"/fastq/*.fastq.gz "$work/short/"
gzip -dc "$example/fastq/Undetermined_S0_L002_R2_001.fastq.gz" | head -n -4 | gzip -n \
  >"$work/short/Undetermined_S0_L002_R2_001.fastq.gz"
if workflow "$work/shortRun" input="$work/short"; then
  fail "the workflow accepted an R2 file without R1's reads"
else
  grep -rqE "L002_R1_001.fastq.gz' and '.*L002_R2_001.fastq.gz' are out of step at record 1000$" \
    "$work/shortRun.out" "$work/shortRun/logs" ||
    fail "no message for an R2 without R1's reads: $(tail "$work/shortRun.out")"
  left=$(find "$work/shortRun" -path "$work/shortRun/work" -prune -o \
    \( -name '*_L002_*.fastq.gz' -o -path '*/reports/L002/*' \) -print)
  [[ -z $left ]] || fail "lane 2 failed its check but left files in the results: $left"
fi

# A sheet of two projects, one with a blank in its name, a sample without a project (in the
# results folder itself) and a sample of another project in lane 2: each sample file lies in the
# folder of its lane's project, with the reads of the plain run
awk -F, -v OFS=, '$1 ~ /^[12]$/ {
    $10 = $2 ~ /^Liver/ ? "Hepato" : $2 == "Blood-Ctl" ? "Haem 2024" : ""
    if ($1 == 2 && $2 == "Liver-D2") $10 = "Other" }
  { print }' "$example/SampleSheet.csv" >"$work/projects.csv"
projects=$work/projects
if workflow "$projects" sample_sheet="$work/projects.csv"; then
  want=$(for lane in 1 2; do
    for read in 1 2; do
      for file in "Hepato/Liver-D2_S1" "Hepato/Liver-D9_S2" "Haem 2024/Blood-Ctl_S3" \
        Blood-Trt_S4 Undetermined_S0; do
        [[ $lane == 2 ]] && file=${file/Hepato\/Liver-D2/Other/Liver-D2}
        echo "$projects/${file}_L00${lane}_R${read}_001.fastq.gz"
      done
    done
  done | LC_ALL=C sort)
  [[ $(readsIn "$projects") == "$want" ]] ||
    fail "the run of two projects placed other files: $(diff <(echo "$want") <(readsIn "$projects") | grep '^[<>]' | head -4 | tr '\n' ' ')"
  while IFS= read -r file; do
    cmp -s "$file" "$(placed "$plain" "$(basename "$file")" "")" ||
      fail "${file#"$projects"/} differs from the plain run's"
  done < <(readsIn "$projects")
  # each lane's settings, for the reports, name its projects and the run
  grep -qF '"projects": {"Liver-D2": "Other", "Liver-D9": "Hepato", "Blood-Ctl": "Haem 2024"}, "run_name": "Example run"}' \
    "$projects/sheets/L002.json" || fail "lane 2's settings do not name its projects"
  # each lane's views name its samples' projects; the run's cannot group Liver-D2, of a project
  # in each lane, and its table names no project
  grep -q '"project": *"Other"' "$projects/reports/L002/report.json" &&
    grep -q '"project": *"Haem 2024"' "$projects/reports/L001/report.json" ||
    fail "the lanes' views do not name their projects"
  [[ -z $(awk -F'\t' 'NR > 1 && $3 != ""' "$projects/reports/run/metrics.txt") &&
    $(wc -l <"$projects/reports/run/metrics.txt") -eq 7 ]] ||
    fail "the run's metrics table of a sample in two projects: $(cat "$projects/reports/run/metrics.txt")"
else
  fail "the workflow with two projects failed: $(tail -20 "$projects.out")"
fi

# A bad sheet stops the run before any job, naming the line
sed 's/^2,Liver-D9,Liver-D9,,,i7-2,CAATTACA/2,Liver-D9,Liver-D9,,,i7-2,CAATTXCA/' \
  "$example/SampleSheet.csv" >"$work/bad.csv"
refusedBeforeAnyJob badSheet \
  "line 20: index 'CAATTXCA' holds 'X'; only A, C, G, T and N are allowed" \
  sample_sheet="$work/bad.csv"

finish "whole runs: every check passed"
