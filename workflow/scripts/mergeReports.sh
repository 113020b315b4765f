#!/usr/bin/env bash
# Merges the reports and metrics tables of the parts of one lane and pair of read files (each
# part a job's folder, holding report.txt and metrics.txt) into the report one quillsplit run over
# all their reads would have written, every code still listed (-r -1) so that it can be merged
# again, written to each OUT (a pair routed in one pass gives R2 the report of R1), and that run's
# table, written to METRICS_OUT. Parts without any read (an empty report and an empty table) are
# passed over; when every one is empty, the report and the table are empty too.
#   mergeReports.sh QUILLSPLIT_REPORT METRICS_OUT OUT... -- PART...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
tool=$1
finalMetrics=$2
shift 2
finals=()
while [[ $1 != -- ]]; do
  finals+=("$1")
  shift
done
shift
reports=()
tables=()
for part in "$@"; do
  if [[ -s $part/report.txt ]]; then
    reports+=("$part/report.txt")
    tables+=(--metrics "$part/metrics.txt")
  fi
done
# written beside the final files and renamed into place complete: another attempt at the same
# job may write them at the same time
out=$(mktemp "${finals[0]}.XXXXXX")
metrics=$(mktemp "$finalMetrics.XXXXXX")
copy=
trap 'rm -f "$out" "$metrics" ${copy:+"$copy"}' EXIT
if [[ ${#reports[@]} -eq 0 ]]; then
  : >"$out"
  : >"$metrics"
elif [[ ${#reports[@]} -eq 1 ]]; then
  cp "${reports[0]}" "$out"
  cp "${tables[1]}" "$metrics"
else
  showCommand "command:" "$tool" -r -1 --merged "${finals[0]}" "${tables[@]}" \
    --merged-metrics "$finalMetrics" "${reports[@]}"
  "$tool" -r -1 --merged "$out" "${tables[@]}" --merged-metrics "$metrics" "${reports[@]}" \
    >/dev/null
fi
chmod 644 "$out" "$metrics"
for final in "${finals[@]:1}"; do
  copy=$(mktemp "$final.XXXXXX")
  cp "$out" "$copy"
  chmod 644 "$copy"
  mv -f "$copy" "$final"
done
mv -f "$metrics" "$finalMetrics"
mv -f "$out" "${finals[0]}"
