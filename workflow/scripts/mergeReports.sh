#!/usr/bin/env bash
# Merges the reports of the parts of one lane and read file (or of the lanes of a run) into OUT,
# the report one quillsplit run over all their reads would have written, every code still listed
# (-r -1) so that it can be merged again. Empty reports, of parts without any read, are passed
# over; when every one is empty, OUT is empty too.
#   mergeReports.sh QUILLSPLIT_REPORT OUT REPORT...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
tool=$1
out=$2
shift 2
reports=()
for report in "$@"; do
  [[ -s $report ]] && reports+=("$report")
done
# written beside OUT and renamed into place complete: another attempt at the same job may write
# OUT at the same time
final=$out
out=$(mktemp "$final.XXXXXX")
trap 'rm -f "$out"' EXIT
if [[ ${#reports[@]} -eq 0 ]]; then
  : >"$out"
elif [[ ${#reports[@]} -eq 1 ]]; then
  cp "${reports[0]}" "$out"
else
  showCommand "command:" "$tool" -r -1 --merged "$final" "${reports[@]}"
  "$tool" -r -1 --merged "$out" "${reports[@]}" >/dev/null
fi
chmod 644 "$out"
mv -f "$out" "$final"
