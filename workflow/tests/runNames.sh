#!/usr/bin/env bash
# Three runs of the same samples, each a real Snakemake run of a small paired lane, named by the
# three sources of a run's name: the sheet's RunName (which wins over config.yaml's run_name),
# config.yaml's run_name when the sheet names none, and the folder of the sheet when neither
# does. Each run's views carry its name (the page's title, the JSON's "run"), and the real
# MultiQC over the three runs' reports shows three rows per sample and lane and per sample of the
# run, each with its own run's reads, and a row of each lane's and run's lost reads.
#
#   runNames.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if ! command -v multiqc >/dev/null; then
  echo "multiqc is needed: run scripts/setup"
  exit 1
fi

# name, the run's name, how the sheet names it (sed on smallRun's header), config, reads of
# Liver and of Blood: each run its own counts, so rows of two runs taken as one would show
cases=(
  sheetName "Run A" 's/^Experiment Name,small$/RunName,Run A/' run_name=ignored 5 7
  configName "Run B" '/^Experiment Name,/d' run_name="Run B" 6 2
  folderName runC '/^Experiment Name,/d' "" 3 9
)
reports=()
want=""
for ((i = 0; i < ${#cases[@]}; i += 6)); do
  name=${cases[i]} run=${cases[i + 1]} edit=${cases[i + 2]} option=${cases[i + 3]}
  liver=${cases[i + 4]} blood=${cases[i + 5]}
  mkdir -p "$work/$name/runC"
  smallRun "$work/$name/fastq" "$work/$name/runC/SampleSheet.csv" 1 Liver,GCTAAAGA,ACGAAACT \
    Blood,TAACATAC,CAGTGTGA -- GCTAAAGA+ACGAAACT="$liver" TAACATAC+CAGTGTGA="$blood"
  sed -i "$edit" "$work/$name/runC/SampleSheet.csv"
  results=$work/$name/results
  options=()
  [[ -z $option ]] || options=("$option")
  if ! workflow "$results" input="$work/$name/fastq" \
    sample_sheet="$work/$name/runC/SampleSheet.csv" "${options[@]}"; then
    fail "$name: the workflow failed: $(tail -20 "$results.out")"
    continue
  fi
  reports+=("$results/reports")
  grep -qF "<title>$run, lane 1: " "$results/reports/L001/report.html" ||
    fail "$name: the lane's page is not titled '$run, lane 1': $(grep '<title>' \
      "$results/reports/L001/report.html")"
  for view in L001 run; do
    grep -qxF "  \"run\": \"$run\"," "$results/reports/$view/report.json" ||
      fail "$name: $view's JSON does not name the run '$run': $(grep '"run"' \
        "$results/reports/$view/report.json")"
  done
  want+="$run L001 Liver $liver"$'\n'"$run L001 Blood $blood"$'\n'"$run L001 lost reads 0"$'\n'
  want+="$run Liver $liver"$'\n'"$run Blood $blood"$'\n'"$run lost reads 0"$'\n'
done

# one MultiQC report of the three runs: every run's row of every sample, with its reads
if [[ ${#reports[@]} -eq 3 ]]; then
  if multiqc -q -o "$work/multiqc" "${reports[@]}" >"$work/multiqc.log" 2>&1; then
    got=$(awk -F'\t' 'NR == 1 { for (c = 2; c <= NF; c++) if ($c ~ /-reads$/) reads = c; next }
        reads && $reads != "" { printf "%s %d\n", $1, $reads }' \
      "$work/multiqc/multiqc_data/multiqc_general_stats.txt" | LC_ALL=C sort)
    [[ $got == "$(printf '%s' "$want" | LC_ALL=C sort)" ]] ||
      fail "MultiQC's general statistics of three runs: want
$(printf '%s' "$want" | LC_ALL=C sort)
got
$got"
  else
    fail "multiqc failed on the three runs' reports: $(tail -3 "$work/multiqc.log")"
  fi
fi

finish "run names: every check passed"
