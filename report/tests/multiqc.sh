#!/usr/bin/env bash
# The real MultiQC reads quillsplit-report's custom-content files: it passes --lint, finds every
# section, and reads back the numbers the files hold.
#   multiqc.sh QUILLSPLIT_REPORT REPORT SHEET
set -euo pipefail
tool=$1
report=$2
sheet=$3
if ! command -v multiqc >/dev/null; then
  echo "multiqc is missing: run scripts/setup (Debian package multiqc)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --sheet "$sheet" --multiqc "$work/in" "$report" >/dev/null
multiqc --lint -o "$work/out" "$work/in" >"$work/log" 2>&1 || {
  cat "$work/log"
  echo "multiqc --lint failed"
  exit 1
}

# our rows and MultiQC's, numbers written the same way ("330.0" is 330)
rows() { grep -v '^#' "$1" | tail -n +2 | awk -F'\t' -v OFS='\t' \
  '{for (i = 2; i <= NF; i++) if ($i ~ /^[0-9.]+$/) $i = $i + 0; print}' | LC_ALL=C sort; }
status=0
for pair in quillsplit_reads_mqc.tsv:multiqc_quillsplit_reads_plot.txt \
  quillsplit_causes_mqc.tsv:multiqc_quillsplit_causes_plot.txt \
  quillsplit_lost_codes_mqc.tsv:multiqc_quillsplit_lost_codes_table.txt \
  quillsplit_general_mqc.tsv:multiqc_general_stats.txt; do
  ours=${pair%%:*}
  theirs=${pair#*:}
  if [[ ! -f "$work/out/multiqc_data/$theirs" ]]; then
    echo "MultiQC found no section for $ours"
    status=1
  elif ! diff <(rows "$work/in/$ours") <(rows "$work/out/multiqc_data/$theirs"); then
    echo "MultiQC read other numbers from $ours"
    status=1
  else
    echo "MultiQC read $ours: $(rows "$work/in/$ours" | wc -l) rows, as written"
  fi
done
exit $status
