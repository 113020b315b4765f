#!/usr/bin/env bash
# Writes the views of one report (a lane's or the run's) into OUT: report.txt (the report one
# quillsplit run over all the reads would have written, its index summary at FREQUENCY),
# explanation.txt (why reads were lost), report.json, report.html and multiqc/ (MultiQC's custom
# content files). The reports given are merged first; empty ones, of parts without any read, are
# passed over, and when all are empty every view is an empty file but the explanation.
#   views.sh QUILLSPLIT_REPORT FREQUENCY SHEET OUT REPORT...
set -euo pipefail
tool=$1
frequency=$2
sheet=$3
out=$4
shift 4
reports=()
for report in "$@"; do
  [[ -s $report ]] && reports+=("$report")
done
rm -rf "$out/multiqc"
mkdir -p "$out/multiqc"
if [[ ${#reports[@]} -eq 0 ]]; then
  : >"$out/report.txt"
  : >"$out/report.json"
  : >"$out/report.html"
  echo "no read" >"$out/explanation.txt"
  exit 0
fi
"$tool" -r "$frequency" --sheet "$sheet" --merged "$out/report.txt" --json "$out/report.json" \
  --multiqc "$out/multiqc" --html "$out/report.html" "${reports[@]}" >"$out/explanation.txt"
