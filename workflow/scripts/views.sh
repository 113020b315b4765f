#!/usr/bin/env bash
# Writes the views of one report (a lane's or the run's) into OUT: report.txt (the report one
# quillsplit run over all the reads would have written, its index summary at FREQUENCY),
# explanation.txt (why reads were lost), report.json, hopping.tsv (every pair of rows that hopped
# reads join, its lane LABEL, else "all"), multiqc/ (MultiQC's custom content files) and, with
# "html", report.html, each with every sample's yield and qualities from the metrics
# table given with each report and, when SETTINGS names a lane's settings (quillsplit-sheet -j),
# its project. The reports given are merged first, with their tables; empty ones, of parts without
# any read, are passed over, and when all are empty every view is an empty file but the
# explanation. TITLE names the run and lane in the page's heading, RUN the run in the JSON and
# RUN and LABEL (none: '') each MultiQC row; "index-files" says that the reports' runs read their
# indexes from index files.
#   views.sh QUILLSPLIT_REPORT FREQUENCY SHEET OUT html|no-html TITLE RUN LABEL SETTINGS|'' \
#     index-files|headers REPORT METRICS [REPORT METRICS]...
# It runs in the reports folder, so that the views name the reports within it (L001/R1.txt),
# never by the machine's folders.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
tool=$1
frequency=$2
sheet=$(realpath "$3")
out=$(realpath -m "$4")
html=()
[[ $5 == html ]] && html=(--html "$out/report.html")
title=$6
run=$7
label=()
[[ -z $8 ]] || label=(--label "$8")
settings=()
[[ -z $9 ]] || settings=(--settings "$(realpath "$9")")
indexFiles=()
[[ ${10} == index-files ]] && indexFiles=(--index-files)
shift 10
reports=()
tables=()
while [[ $# -gt 0 ]]; do
  if [[ -s $1 ]]; then
    reports+=("$(realpath "$1")")
    tables+=(--metrics "$(realpath "$2")")
  fi
  shift 2
done
cd "$(dirname "$out")"
rm -rf "$out/multiqc"
mkdir -p "$out/multiqc"
if [[ ${#reports[@]} -eq 0 ]]; then
  : >"$out/report.txt"
  : >"$out/report.json"
  : >"$out/hopping.tsv"
  [[ ${#html[@]} -eq 0 ]] || : >"$out/report.html"
  echo "no read" >"$out/explanation.txt"
  exit 0
fi
command=("$tool" -r "$frequency" --sheet "$sheet" --title "$title" --run "$run" "${label[@]}"
  --merged "$out/report.txt" --json "$out/report.json" --hopping "$out/hopping.tsv"
  --multiqc "$out/multiqc" "${html[@]}"
  "${tables[@]}" "${settings[@]}" "${indexFiles[@]}" "${reports[@]}")
showCommand "command (in $PWD):" "${command[@]}"
"${command[@]}" >"$out/explanation.txt"
