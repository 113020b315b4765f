#!/usr/bin/env bash
# Rows that can both claim one read (two rows 1 + 1 mismatches apart at threshold 1) under the
# workflow's defaults and under the first-match rule, each a real Snakemake run of a small paired
# lane:
#   - by default (margin 1) each read goes to its closest row: the later row's reads stay its
#     own, and a read as close to both rows is lost;
#   - with margin -1 the earlier row takes the later row's reads;
#   - at a threshold of two numbers (2,1) the closest row works the same, and the console names
#     the pair at that threshold;
#   - either way the console names the pair and the margin in force before the first job and
#     again at the end.
#
#   closestRow.sh QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Near-D's code is Far-A's with one change in each index: Far-A matches Near-D's reads at -t 1
smallRun "$work/clash" "$work/clash.csv" 1 Far-A,AAAAAAAA,CCCCCCCC Near-D,AAAAAAAT,CCCCCCCG \
  Other,GTGTGTGT,TGTGTGTG -- AAAAAAAA+CCCCCCCC=10 AAAAAAAT+CCCCCCCG=20 AAAAAAAT+CCCCCCCC=1 \
  GTGTGTGT+TGTGTGTG=5 GGGGGGGG+GGGGGGGG=3
# pairAt T: the console's line of the pair at threshold T
pairAt() {
  echo "quillsort: lane 1: rows Far-A_S1 (AAAAAAAA,CCCCCCCC) and Near-D_S2 (AAAAAAAT,CCCCCCCG) can both claim one read at -t $1: index 1 differs in 1 position, index 2 in 1"
}
closest="quillsort: margin 1 is in force (quillsplit -D 1): each such read goes to its closest row, or is lost as ambiguous when a row of another sample is within 1 more mismatch; each lane's explanation.txt counts them"
firstMatch="quillsort: WARNING: margin -1 is in force: each such read goes to the first of the rows that match it, even when a later row is closer, and the run still ends with status 0; set margin: 1 (or more) to send each read to its closest row"

# name, config, the threshold the pair is named at, Far-A's reads, Near-D's reads, unmatched
# reads, the margin's console line; at -t 2,1 the pair is as close as at -t 1 in each part, and
# the read one off from each row in one part is as close to both
cases=(
  defaults   ""            1   10 20 4 "$closest"
  firstMatch margin=-1     1   31 0  3 "$firstMatch"
  twoNumbers threshold=2,1 2,1 10 20 4 "$closest"
)
for ((i = 0; i < ${#cases[@]}; i += 7)); do
  name=${cases[i]} options=${cases[i + 1]} pair=$(pairAt "${cases[i + 2]}") far=${cases[i + 3]}
  near=${cases[i + 4]} lost=${cases[i + 5]} line=${cases[i + 6]}
  results=$work/$name
  # shellcheck disable=SC2086 # no option, or one
  if workflow "$results" input="$work/clash" sample_sheet="$work/clash.csv" $options; then
    for read in 1 2; do
      got="$(readsOf "$results/Far-A_S1_L001_R${read}_001.fastq.gz") $(readsOf \
        "$results/Near-D_S2_L001_R${read}_001.fastq.gz") $(readsOf \
        "$results/Undetermined_S0_L001_R${read}_001.fastq.gz")"
      [[ $got == "$far $near $lost" ]] ||
        fail "$name: R$read: Far-A, Near-D and unmatched hold $got reads, not $far $near $lost"
    done
    # the pair and the margin, once before the first job and once after the last
    for text in "$pair" "$line"; do
      [[ $(grep -cxF -- "$text" "$results.out") -eq 2 ]] ||
        fail "$name: the console does not say twice '$text': $(grep quillsort: "$results.out")"
    done
    before=$(grep -nxF -- "$pair" "$results.out" | head -1 | cut -d: -f1)
    firstJob=$(grep -n '^rule \|^localrule ' "$results.out" | head -1 | cut -d: -f1)
    lastJob=$(grep -n '^rule \|^localrule ' "$results.out" | tail -1 | cut -d: -f1)
    after=$(grep -nxF -- "$pair" "$results.out" | tail -1 | cut -d: -f1)
    [[ -n $firstJob && $before -lt $firstJob && $after -gt $lastJob ]] ||
      fail "$name: the console does not name the pair before the first job and after the last"
  else
    fail "$name: the workflow failed: $(tail -20 "$results.out")"
  fi
done

# rows that cannot both claim one read: the console says nothing of clashes
if workflow "$work/apart" input="$work/clash" sample_sheet="$work/clash.csv" threshold=0; then
  ! grep -q '^quillsort: ' "$work/apart.out" ||
    fail "rows that cannot both claim one read at -t 0 were named: $(grep quillsort: "$work/apart.out")"
else
  fail "the run at threshold 0 failed: $(tail -20 "$work/apart.out")"
fi

finish "closest row: every check passed"
