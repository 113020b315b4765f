#!/usr/bin/env bash
# A lab's reruns into the same results folder, each a real Snakemake run of the example run:
#   - after a row is inserted mid-lane (the lane's later samples renumbered), the results folder
#     holds exactly the new run's files, each read once, and the log names the files removed;
#   - the same when the edited sheet's time stamp is older than the results (cp -p): the sheet is
#     noticed by its content;
#   - lanes with different samples get the run view in reports/run/, and the run's metrics table
#     names each sample's lanes and project;
#   - a rerun without the lanes joined leaves no joined file;
#   - after the samples' projects changed (a project's folder emptied, a sample without
#     project), the same, the folder of the project that has no sample any more gone; the lanes
#     joined in the projects' folders;
#   - a FASTQ file the workflow did not write in the results folder or a project's folder stops
#     the run before any job, named.
#
#   rerun.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sheetTool=$work/bin/quillsplit-sheet
results=$work/results
sheet=$work/SampleSheet.csv
cp "$example/SampleSheet.csv" "$sheet"
inputReads=$(gzip -dc "$example"/fastq/*.fastq.gz | awk 'END { print NR / 4 }')

# expected: the FASTQ files a run with the sheet writes, by the sheet's own sample numbers, each
# sample's in the folder of its project in the lane (the sheet's tenth column), if it has one
expected() {
  local lane read stem project
  for lane in 1 2; do
    for read in 1 2; do
      "$sheetTool" -l -L "$lane" "$sheet" | cut -f1 | while read -r stem; do
        project=$(awk -F, -v lane="$lane" -v id="${stem%_S*}" '$1 == lane && $2 == id { print $10 }' \
          "$sheet")
        echo "${project:+$project/}${stem}_L00${lane}_R${read}_001.fastq.gz"
      done
      echo "Undetermined_S0_L00${lane}_R${read}_001.fastq.gz"
    done
  done | LC_ALL=C sort -u
}

# exactlyTheRun WHAT: the results folder holds the run's FASTQ files and no other, each read once
exactlyTheRun() {
  local got count
  got=$(cd "$results" && find . -name '*.fastq.gz' | sed 's|^\./||' | LC_ALL=C sort)
  [[ $got == "$(expected)" ]] ||
    fail "$1: the results folder holds other files than the run's: $(diff <(expected) <(echo "$got") | grep '^[<>]' | head -5 | tr '\n' ' ')"
  count=$(find "$results" -name '*.fastq.gz' -exec gzip -dc {} + | awk 'END { print NR / 4 }')
  [[ $count -eq $inputReads ]] || fail "$1: the results folder holds $count reads, not $inputReads"
}

# runView: the lanes now carry different samples, and reports/run/ holds the run view: each
# lane's totals and verdict, the causes across lanes adding up to the run's lost reads
runView() {
  local view=$results/reports/run
  [[ ! -e $view/report.txt ]] || fail "the run folder keeps the merged report of lanes alike"
  # the run is named after the sample sheet's Experiment Name
  local name="Example run"
  grep -q "^quillsplit-report .*: a run of 2 lanes: $name, all lanes$" "$view/explanation.txt" ||
    fail "no run view of lanes with different samples: $(head -3 "$view/explanation.txt")"
  /usr/bin/python3 -c 'import json, sys
run = json.load(open(sys.argv[1]))
assert [l["lane"] for l in run["lanes"]] == ["L001", "L002"], "lanes"
assert run["reads"] == sum(l["reads"] for l in run["lanes"]), "reads"
assert run["lost"] == sum(l["lost"] for l in run["lanes"]) == sum(c["reads"] for c in run["causes"]), "lost"
assert all(c["reads"] == sum(c["by_lane"]) for c in run["causes"]), "causes by lane"' \
    "$view/report.json" || fail "the run view's JSON does not add up"
  grep -qF "<h1>$name, all lanes</h1>" "$view/report.html" || fail "the run view has no page"
  [[ -s $view/multiqc/quillsplit_lanes_mqc.tsv ]] || fail "the run view has no MultiQC table"
}

# runProjects WANT: the run's metrics table, one line per sample, names each sample's project
# and lanes as WANT does ("sample TAB project TAB lanes" lines, in name order)
runProjects() {
  local got
  got=$(awk -F'\t' -v OFS='\t' 'NR > 1 && $1 != "lost" { print $2, $3, $4 }' \
    "$results/reports/run/metrics.txt" | LC_ALL=C sort)
  [[ $got == "$1" ]] ||
    fail "the run's metrics table names other samples, projects or lanes: $(diff <(echo "$1") <(echo "$got") | grep '^[<>]' | head -4 | tr '\n' ' ')"
}

# insertAfter SAMPLE LANE ROW: the row inserted in the sheet after SAMPLE's row of LANE
insertAfter() {
  sed -i "/^$2,$1,/a $3" "$sheet"
}

workflow "$results" sample_sheet="$sheet" || fail "the first run failed: $(tail -5 "$results.out")"
exactlyTheRun "first run"

# a sample missing from lane 1 added after its first sample: every later sample of the sheet is
# renumbered, lane 2's too (Blood-Ctl_S3_L002_... becomes Blood-Ctl_S4_L002_...)
before=$(cd "$results" && ls Example/Blood-Ctl_S*_L002_R1_001.fastq.gz)
insertAfter Liver-D2 1 "1,Kidney-A,Kidney-A,,,i7-5,GGACTTCA,i5-5,TCCAGGAT,Example,Kidney"
if workflow "$results" sample_sheet="$sheet"; then
  exactlyTheRun "rerun after a lane 1 row was added"
  runView
  runProjects "$(printf '%s\tExample\t%s\n' Blood-Ctl L001,L002 Blood-Trt L001,L002 \
    Kidney-A L001 Liver-D2 L001,L002 Liver-D9 L001,L002)"
  grep -qF "removed '$results/$before': an earlier run wrote it, this one does not" \
    "$results/logs/results/L002.log" || fail "lane 2's log does not name the files removed"
else
  fail "the rerun after a lane 1 row was added failed: $(tail -5 "$results.out")"
fi

# the same again, the edited sheet's time stamp set back before the results'
insertAfter Liver-D9 1 "1,Kidney-B,Kidney-B,,,i7-6,CTTGAGGA,i5-6,GATCCTTG,Example,Kidney"
touch -d '2001-01-01' "$sheet"
if workflow "$results" sample_sheet="$sheet"; then
  exactlyTheRun "rerun after another lane 1 row was added, the sheet's time set back"
  [[ -e $results/Example/Blood-Ctl_S5_L002_R1_001.fastq.gz ]] ||
    fail "the older sheet was not read again"
else
  fail "the rerun with the older sheet failed: $(tail -5 "$results.out")"
fi

# projects changed: the blood samples move to a new project (with a blank in its name), Liver-D9
# leaves its project for the results folder itself and the others go to a second project, so
# that no file is left in Example, whose folder goes too; the lane's log names the files removed
setProject() { # setProject SAMPLE PROJECT: SAMPLE's project in every lane
  awk -F, -v OFS=, -v id="$1" -v project="$2" '$1 ~ /^[12]$/ && $2 == id { $10 = project } { print }' \
    "$sheet" >"$sheet.new" && mv "$sheet.new" "$sheet"
}
for sample in Blood-Ctl Blood-Trt; do setProject "$sample" "Haem 2024"; done
for sample in Liver-D2 Kidney-A Kidney-B; do setProject "$sample" Hepato; done
setProject Liver-D9 ""
before=$(cd "$results" && ls Example/Blood-Ctl_S*_L002_R1_001.fastq.gz)
if workflow "$results" sample_sheet="$sheet"; then
  exactlyTheRun "rerun after the projects changed"
  [[ ! -e $results/Example ]] || fail "the folder of a project no sample has any more is left"
  # the run view groups the samples by their new projects
  runProjects "$(printf '%s\t%s\t%s\n' Blood-Ctl "Haem 2024" L001,L002 Blood-Trt "Haem 2024" \
    L001,L002 Kidney-A Hepato L001 Kidney-B Hepato L001 Liver-D2 Hepato L001,L002 Liver-D9 "" \
    L001,L002)"
  grep -qF "removed '$results/$before': an earlier run wrote it, this one does not" \
    "$results/logs/results/L002.log" || fail "lane 2's log does not name the files moved away"
else
  fail "the rerun after the projects changed failed: $(tail -5 "$results.out")"
fi

# lanes joined in one run, not in the next: the joined files go with the run that no longer
# writes them
if workflow "$results" sample_sheet="$sheet" merge_lanes=True &&
  workflow "$results" sample_sheet="$sheet" merge_lanes=False; then
  exactlyTheRun "rerun without the lanes joined"
else
  fail "the runs with and without lanes joined failed: $(tail -5 "$results.out")"
fi

# a FASTQ file the lab put in the results folder: the run stops before any job, naming it
: | gzip >"$results/Extra_S9_L001_R1_001.fastq.gz"
if workflow "$results" sample_sheet="$sheet"; then
  fail "the run overwrote or kept beside its reads a file it did not write"
else
  grep -qF "holds files the workflow did not write, which this run would overwrite or leave beside its reads: 'Extra_S9_L001_R1_001.fastq.gz'" \
    "$results.out" || fail "the run does not name the foreign file: $(tail -3 "$results.out")"
  ! grep -q '^rule ' "$results.out" || fail "jobs ran before the run stopped"
fi
# the same for a FASTQ file in a project's folder, beside the project's reads
mv "$results/Extra_S9_L001_R1_001.fastq.gz" "$results/Haem 2024/"
if workflow "$results" sample_sheet="$sheet"; then
  fail "the run kept beside a project's reads a file it did not write"
else
  grep -qF "leave beside its reads: 'Haem 2024/Extra_S9_L001_R1_001.fastq.gz'" "$results.out" ||
    fail "the run does not name the foreign file of a project: $(tail -3 "$results.out")"
fi

finish "reruns: the results folder holds exactly each run's files"
