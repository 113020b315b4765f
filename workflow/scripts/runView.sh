#!/usr/bin/env bash
# Writes the run's metrics table, metrics.txt (each sample's counts summed across the lanes that
# hold it, with its project, and each lane's lost reads), into OUT, and with "html" or "no-html"
# the run view of lanes that carry different samples too: explanation.txt (each lane's totals and
# verdict, the run's totals and the causes across lanes), report.json, hopping.tsv (each lane's
# hopped pairs of rows, then the run's as lane "all"), multiqc/ and, with "html", report.html; "table" writes the table alone, beside the views of lanes merged into one report.
# Each lane comes as its name, report, metrics table and settings; with "settings" the settings
# go with them, and the samples are grouped by project. Lanes without any read (an empty report)
# are passed over; when every lane is empty, every file is empty but the explanation.
# "index-files" says that the lanes' runs read their indexes from index files. TITLE names the
# run in the page's heading, RUN in the JSON and first in each MultiQC row.
#   runView.sh QUILLSPLIT_REPORT FREQUENCY OUT html|no-html|table TITLE RUN settings|no-settings \
#     index-files|headers LANE REPORT METRICS SETTINGS [LANE REPORT METRICS SETTINGS]...
# It runs in the reports folder, so that the views name the reports within it (L001/R1.txt).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
tool=$1
frequency=$2
out=$(realpath -m "$3")
views=$4
title=$5
run=$6
withSettings=$7
given=()
[[ $8 == index-files ]] && given=(--index-files)
shift 8
lanes=()
while [[ $# -gt 0 ]]; do
  if [[ -s $2 ]]; then
    lanes+=("$1=$(realpath "$2")")
    given+=(--metrics "$(realpath "$3")")
    [[ $withSettings == no-settings ]] || given+=(--settings "$(realpath "$4")")
  fi
  shift 4
done
cd "$(dirname "$out")"
mkdir -p "$out"
outputs=(--merged-metrics "$out/metrics.txt")
if [[ $views != table ]]; then
  # the merged report of an earlier run whose lanes shared their samples is not this run's
  rm -f "$out/report.txt"
  rm -rf "$out/multiqc"
  mkdir -p "$out/multiqc"
  outputs+=(--title "$title" --run "$run" --json "$out/report.json" --hopping "$out/hopping.tsv"
    --multiqc "$out/multiqc")
  [[ $views == html ]] && outputs+=(--html "$out/report.html")
fi
if [[ ${#lanes[@]} -eq 0 ]]; then
  : >"$out/metrics.txt"
  [[ $views == table ]] && exit 0
  : >"$out/report.json"
  : >"$out/hopping.tsv"
  [[ $views == no-html ]] || : >"$out/report.html"
  echo "no read" >"$out/explanation.txt"
  exit 0
fi
explanation=$out/explanation.txt
[[ $views == table ]] && explanation=/dev/null
showCommand "command (in $PWD):" "$tool" --lanes -r "$frequency" "${outputs[@]}" "${given[@]}" \
  "${lanes[@]}"
"$tool" --lanes -r "$frequency" "${outputs[@]}" "${given[@]}" "${lanes[@]}" >"$explanation"
