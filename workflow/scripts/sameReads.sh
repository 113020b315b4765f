#!/usr/bin/env bash
# Stops the run unless every read file of a lane gave the same report as the first: R1 and R2 of
# a lane hold the same reads with the same indexes, so their reports agree byte for byte.
#   sameReads.sh LANE READ=REPORT READ=REPORT...
set -euo pipefail
lane=$1
shift
first=${1%%=*}
firstReport=${1#*=}
shift
for pair in "$@"; do
  if ! cmp -s "$firstReport" "${pair#*=}"; then
    echo "lane $lane: the ${pair%%=*} report differs from the $first report: the files do not" \
      "hold the same reads" >&2
    diff "$firstReport" "${pair#*=}" | head -20 >&2 || true
    exit 1
  fi
done
