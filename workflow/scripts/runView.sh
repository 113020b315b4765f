#!/usr/bin/env bash
# Writes the run view of lanes that carry different samples into OUT: explanation.txt (each
# lane's totals and verdict, the run's totals and the causes across lanes), report.json,
# multiqc/ and, with "html", report.html. Lanes without any read (an empty report) are passed
# over; when every lane is empty, every view is an empty file but the explanation.
#   runView.sh QUILLSPLIT_REPORT FREQUENCY OUT html|no-html TITLE LANE=REPORT...
# It runs in the reports folder, so that the views name the reports within it (L001/R1.txt).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
tool=$1
frequency=$2
out=$(realpath -m "$3")
html=()
[[ $4 == html ]] && html=(--html "$out/report.html")
title=$5
shift 5
lanes=()
for lane in "$@"; do
  [[ -s ${lane#*=} ]] && lanes+=("${lane%%=*}=$(realpath "${lane#*=}")")
done
cd "$(dirname "$out")"
# the merged report of an earlier run whose lanes shared their samples is not this run's
rm -f "$out/report.txt"
rm -rf "$out/multiqc"
mkdir -p "$out/multiqc"
if [[ ${#lanes[@]} -eq 0 ]]; then
  : >"$out/report.json"
  [[ ${#html[@]} -eq 0 ]] || : >"$out/report.html"
  echo "no read" >"$out/explanation.txt"
  exit 0
fi
showCommand "command (in $PWD):" "$tool" --lanes -r "$frequency" --title "$title" --label run \
  --json "$out/report.json" --multiqc "$out/multiqc" "${html[@]}" "${lanes[@]}"
"$tool" --lanes -r "$frequency" --title "$title" --label run --json "$out/report.json" \
  --multiqc "$out/multiqc" "${html[@]}" "${lanes[@]}" >"$out/explanation.txt"
