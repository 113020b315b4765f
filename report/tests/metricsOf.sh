#!/usr/bin/env bash
# metricsOf.sh REPORT: a paired metrics table that belongs to REPORT, as quillsplit -m would write
# it beside the report: every read of a row 100 + 100 bases, R1's Q30 bases 80 + the row's
# number (modulo 20) per read, R2's 70 + it, an index of 16 bases of quality 34
set -euo pipefail
awk -F'\t' -v OFS='\t' 'BEGIN {
    print "row", "index", "sample", "reads", "perfect_index_reads", "one_mismatch_index_reads",
      "r1_bases", "r1_q30_bases", "r1_quality_sum", "r2_bases", "r2_q30_bases",
      "r2_quality_sum", "index_bases", "index_quality_sum" }
  / lost$/ { split($0, w, " "); lost = w[1] }
  /^Index\tTotal/ { on = 1; next }
  /^Index summary/ { on = 0 }
  on { n++; r = $2; name = (NF - 3) % 2 == 1 ? $NF : ""  # after a count and share per distance
       print n, $1, name, r, $4, $6, 100 * r, (80 + n % 20) * r, 3500 * r, 100 * r,
       (70 + n % 20) * r, 3300 * r, 16 * r, 544 * r }
  END { r = lost; print "lost", "", "", r, "", "", 100 * r, 50 * r, 2500 * r, 100 * r, 40 * r,
        2400 * r, 16 * r, 400 * r }' "$1"
