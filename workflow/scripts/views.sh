#!/usr/bin/env bash
# Writes the views of one report (a lane's or the run's) into OUT: report.txt (the report one
# quillsplit run over all the reads would have written, its index summary at FREQUENCY),
# explanation.txt (why reads were lost), report.json, multiqc/ (MultiQC's custom content files)
# and, with "html", report.html. The reports given are merged first; empty ones, of parts without
# any read, are passed over, and when all are empty every view is an empty file but the
# explanation. TITLE names the run and lane in the page's heading, LABEL each MultiQC row.
#   views.sh QUILLSPLIT_REPORT FREQUENCY SHEET OUT html|no-html TITLE LABEL REPORT...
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
label=$7
shift 7
reports=()
for report in "$@"; do
  [[ -s $report ]] && reports+=("$(realpath "$report")")
done
cd "$(dirname "$out")"
rm -rf "$out/multiqc"
mkdir -p "$out/multiqc"
if [[ ${#reports[@]} -eq 0 ]]; then
  : >"$out/report.txt"
  : >"$out/report.json"
  [[ ${#html[@]} -eq 0 ]] || : >"$out/report.html"
  echo "no read" >"$out/explanation.txt"
  exit 0
fi
showCommand "command (in $PWD):" "$tool" -r "$frequency" --sheet "$sheet" --title "$title" \
  --label "$label" --merged "$out/report.txt" --json "$out/report.json" \
  --multiqc "$out/multiqc" "${html[@]}" "${reports[@]}"
"$tool" -r "$frequency" --sheet "$sheet" --title "$title" --label "$label" \
  --merged "$out/report.txt" --json "$out/report.json" --multiqc "$out/multiqc" "${html[@]}" \
  "${reports[@]}" >"$out/explanation.txt"
