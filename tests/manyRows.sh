#!/usr/bin/env bash
# Writes a sheet of many rows, or reads spread over a sheet's rows, to standard output, for the
# tests of runs with many outputs. Both are the same for the same arguments.
#
#   manyRows.sh sheet ROWS [spaced]
#       ROWS distinct 8-base codes, each row's output sNNN.fq (as many digits as the last row
#       needs): the row number in base 4, or with "spaced" codes scattered over every position,
#       so that a code one mismatch away from a row's matches no other row.
#   manyRows.sh reads SHEET COUNT SEED LENGTH [name=value...]
#       COUNT reads of LENGTH bases, "@r<i> 1:N:0:<code>", their codes drawn at random (awk's
#       srand(SEED)) from SHEET's rows. Each name=value shapes the spread:
#         hot=H          nine reads in ten go to the first H rows, the tenth to any row
#         lost=K,R       read i has no row's code (NNNNNNNN) when i % K == R
#         mismatched=K,M read i has one base of its code changed when i % K < M
set -uo pipefail
what=${1:-}
case $what in
  sheet)
    awk -v rows="$2" -v spaced="${3:-}" 'BEGIN {
      split("A C G T", b, " ")
      digits = length(rows - 1 "")
      for (r = 0; r < rows; r++) {
        code = ""
        x = spaced == "spaced" ? r * 37 + 11 : r
        for (p = 0; p < 8; p++) {
          code = code b[x % 4 + 1]
          x = int(x / 4) + (spaced == "spaced" ? p * 7 : 0)
        }
        printf "%s\ts%0*d.fq\n", code, digits, r
      }
    }'
    ;;
  reads)
    sheet=$2 count=$3 seed=$4 length=$5
    shift 5
    hot=0 lost=0,0 mismatched=0,0
    for setting in "$@"; do
      case $setting in
        hot=* | lost=* | mismatched=*) declare "$setting" ;;
        *) echo "manyRows.sh: unknown setting '$setting'" >&2; exit 2 ;;
      esac
    done
    awk -v count="$count" -v seed="$seed" -v readLength="$length" -v hot="$hot" -v lost="$lost" \
      -v mismatched="$mismatched" 'NR == FNR { codes[n++] = $1; next }
      END {
        split(lost, lostAt, ","); split(mismatched, mismatchedAt, ",")
        for (p = 0; p < readLength; p++) {
          bases = bases substr("ACGT", p % 4 + 1, 1)
          quals = quals "I"
        }
        srand(seed)
        for (i = 0; i < count; i++) {
          code = codes[hot > 0 && i % 10 != 0 ? int(rand() * hot) : int(rand() * n)]
          if (lostAt[1] > 0 && i % lostAt[1] == lostAt[2]) {
            code = "NNNNNNNN"
          } else if (mismatchedAt[1] > 0 && i % mismatchedAt[1] < mismatchedAt[2]) {
            p = int(rand() * 8) + 1
            base = substr(code, p, 1) == "A" ? "C" : "A"
            code = substr(code, 1, p - 1) base substr(code, p + 1)
          }
          printf "@r%d 1:N:0:%s\n%s\n+\n%s\n", i, code, bases, quals
        }
      }' "$sheet" /dev/null
    ;;
  *)
    echo "usage: manyRows.sh sheet ROWS [spaced] | reads SHEET COUNT SEED LENGTH [name=value...]" >&2
    exit 2
    ;;
esac
