#!/usr/bin/env bash
# Runs the whole-run workflow on the example run with a threshold per index part:
#   - a vendor sheet whose settings allow no mismatch in the second index
#     (BarcodeMismatchesIndex2,0): every demultiplexing job runs with -t 1,0, each lane's settings
#     and reports say so, and reads one off in the second index are lost, which a run at -t 1
#     routes;
#   - config.yaml's threshold wins over the sheet's, in the converter's clash check too;
#   - a sheet whose BarcodeMismatchesIndex1 is no number is refused before any job.
#
#   thresholds.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# withSettings SHEET LINE...: the example sheet with LINEs added to its [Settings] section
withSettings() {
  local sheet=$1
  shift
  awk -v lines="$(printf '%s\n' "$@")" '
    { sub(/\r$/, "") }
    /^\[Settings\]/ { print; print lines; next }
    { print }' "$example/SampleSheet.csv" >"$sheet"
}

# lost RESULTS LANE: the lost reads of the lane's report
lost() { sed -n 's/^\([0-9]*\) [0-9.]*% lost$/\1/p' "$1/reports/L00$2/R1.txt"; }

withSettings "$work/perIndex.csv" "BarcodeMismatchesIndex1,1" "BarcodeMismatchesIndex2,0"
if workflow "$work/perIndex" sample_sheet="$work/perIndex.csv" &&
  workflow "$work/oneNumber" sample_sheet="$work/perIndex.csv" threshold=1; then
  # the log says each command as the shell takes it back: the comma quoted
  for log in "$work"/perIndex/logs/demultiplex/*.log; do
    [[ $(head -1 "$log") == *' -t 1\,0 '* ]] || fail "$log: its job was not given -t 1,0"
  done
  for log in "$work"/oneNumber/logs/demultiplex/*.log; do
    [[ $(head -1 "$log") == *" -t 1 "* ]] || fail "$log: its job was not given config.yaml's -t 1"
  done
  grep -q '^command: .*quillsplit-sheet -t 1 ' "$work/oneNumber/logs/sheets.log" ||
    fail "the converter's clash check was not given config.yaml's threshold"
  for lane in 1 2; do
    grep -qF '"threshold": "1,0"' "$work/perIndex/sheets/L00$lane.json" ||
      fail "lane $lane's settings do not give the sheet's threshold"
    grep -qxF '#   threshold: 1,0' "$work/perIndex/reports/L00$lane/R1.txt" ||
      fail "lane $lane's report was not made at -t 1,0"
    grep -q '^threshold 1,0, ' "$work/perIndex/reports/L00$lane/explanation.txt" ||
      fail "lane $lane's explanation does not say -t 1,0"
    # the example's reads one off in the second index route at -t 1 alone
    [[ $(lost "$work/perIndex" $lane) -gt $(lost "$work/oneNumber" $lane) ]] ||
      fail "lane $lane: -t 1,0 lost no more reads than -t 1"
  done
else
  fail "the workflow failed: $(tail -5 "$work/perIndex.out" "$work/oneNumber.out")"
fi

withSettings "$work/bad.csv" "BarcodeMismatchesIndex1,one"
refusedBeforeAnyJob bad "line 11: BarcodeMismatchesIndex1 'one' is not a number from 0 to 1000" \
  sample_sheet="$work/bad.csv"

finish "thresholds: every check passed"
