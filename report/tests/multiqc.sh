#!/usr/bin/env bash
# The real MultiQC reads quillsplit-report's custom-content files: it passes --lint, finds every
# section, and reads back the numbers the files hold. Sample names and codes that hold markup,
# a leading '#' or bytes that are no UTF-8 come out of MultiQC's page as text: headless Chromium
# renders the page and its DOM holds no element or attribute made from them.
#   multiqc.sh QUILLSPLIT QUILLSPLIT_REPORT REPORT SHEET
set -euo pipefail
quillsplit=$1
tool=$2
report=$3
sheet=$4
if ! command -v multiqc >/dev/null; then
  echo "multiqc is missing: run scripts/setup (Debian package multiqc)"
  exit 1
fi
browser=$(command -v chromium-headless-shell || command -v chromium || true)
if [[ -z $browser ]]; then
  echo "headless Chromium is missing: run scripts/setup (Debian package chromium-headless-shell)"
  exit 1
fi
python=/usr/bin/python3
if ! "$python" -c 'import html5lib' 2>/dev/null; then
  echo "html5lib is missing: run scripts/setup (Debian package python3-html5lib)"
  exit 1
fi
metricsOf=$(dirname "$0")/metricsOf.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# our rows and MultiQC's, numbers written the same way ("330.0" is 330)
rows() { grep -v '^#' "$1" | tail -n +2 | awk -F'\t' -v OFS='\t' \
  '{for (i = 2; i <= NF; i++) if ($i ~ /^[0-9.]+$/) $i = $i + 0; print}' | LC_ALL=C sort; }

# MultiQC on the files of one report: it passes --lint and reads every row as written
check() {
  local name=$1 report=$2 sheet=$3 status=0
  "$tool" --sheet "$sheet" --multiqc "$work/$name" "$report" >/dev/null
  multiqc --lint -o "$work/$name-out" "$work/$name" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log"
    echo "$name: multiqc --lint failed"
    return 1
  }
  for pair in quillsplit_reads_mqc.tsv:multiqc_quillsplit_reads_plot.txt \
    quillsplit_causes_mqc.tsv:multiqc_quillsplit_causes_plot.txt \
    quillsplit_lost_codes_mqc.tsv:multiqc_quillsplit_lost_codes_table.txt \
    quillsplit_general_mqc.tsv:multiqc_general_stats.txt; do
    local ours=${pair%%:*} theirs=${pair#*:}
    if [[ ! -f "$work/$name-out/multiqc_data/$theirs" ]]; then
      echo "$name: MultiQC found no section for $ours"
      status=1
    elif ! diff <(rows "$work/$name/$ours") <(rows "$work/$name-out/multiqc_data/$theirs"); then
      echo "$name: MultiQC read other numbers from $ours"
      status=1
    else
      echo "$name: MultiQC read $ours: $(rows "$work/$name/$ours" | wc -l) rows, as written"
    fi
  done
  return $status
}

check planted "$report" "$sheet"

# MultiQC over a run's report folders, as `multiqc results/reports` reads them: each lane's rows
# keep its name, so both lanes' lost reads and causes are in MultiQC's data, not one lane's, and
# both lanes' samples have their yield, %Q30 and index quality in the general statistics
lanes() {
  local status=0
  mkdir -p "$work/run/L001" "$work/run/L002"
  bash "$metricsOf" "$report" >"$work/L001.tsv"
  bash "$metricsOf" "$work/markup.txt" >"$work/L002.tsv"
  "$tool" --sheet "$sheet" --label L001 -M "$work/L001.tsv" --multiqc "$work/run/L001/multiqc" \
    "$report" >/dev/null
  "$tool" --sheet "$work/sheet.txt" --label L002 -M "$work/L002.tsv" \
    --multiqc "$work/run/L002/multiqc" "$work/markup.txt" >/dev/null
  multiqc --lint -o "$work/run-out" "$work/run" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log"; echo "lanes: multiqc --lint failed"; return 1; }
  for pair in quillsplit_reads_mqc.tsv:multiqc_quillsplit_reads_plot.txt \
    quillsplit_causes_mqc.tsv:multiqc_quillsplit_causes_plot.txt \
    quillsplit_lost_codes_mqc.tsv:multiqc_quillsplit_lost_codes_table.txt \
    quillsplit_general_mqc.tsv:multiqc_general_stats.txt; do
    local ours=${pair%%:*} theirs=${pair#*:}
    if ! diff <(cat <(rows "$work/run/L001/multiqc/$ours") <(rows "$work/run/L002/multiqc/$ours") |
      LC_ALL=C sort) <(rows "$work/run-out/multiqc_data/$theirs"); then
      echo "lanes: MultiQC's $theirs lacks rows of a lane"
      status=1
    fi
  done
  local lost
  lost=$(grep -c '^L00[12] lost reads' "$work/run-out/multiqc_data/multiqc_quillsplit_causes_plot.txt" || true)
  [[ $lost -eq 2 ]] || { echo "lanes: $lost lanes' lost reads by cause in MultiQC's data"; status=1; }
  # the lost codes name their lane in a column of their own
  [[ $(cut -f6 "$work/run-out/multiqc_data/multiqc_quillsplit_lost_codes_table.txt" | sort -u |
    tr '\n' ' ') == "L001 L002 lane " ]] || { echo "lanes: the lost codes have no lane column"; status=1; }
  # %Q30 of R1 per sample of both lanes, as written: the row's number + 80
  local q30
  q30=$("$python" - "$work/run-out/multiqc_data/multiqc_general_stats.txt" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
column = next(c for c in rows[0] if c.endswith("q30_r1"))
print(" ".join(f"{r['Sample'][:4]}={float(r[column]):g}" for r in rows))
PY
  )
  for want in L001=81 L001=82 L001=83 L001=84 L002=81 L002=82; do
    [[ " $q30 " == *" $want "* ]] || { echo "lanes: no sample of %Q30 R1 ${want#*=} in ${want%=*}: $q30"; status=1; }
  done
  # the run view's samples across lanes pass --lint and are read as written
  "$tool" --lanes -M "$work/L001.tsv" -M "$work/L002.tsv" --multiqc "$work/view" \
    "L001=$report" "L002=$work/markup.txt" >/dev/null
  multiqc --lint -o "$work/view-out" "$work/view" >"$work/view.log" 2>&1 ||
    { cat "$work/view.log"; echo "run view: multiqc --lint failed"; return 1; }
  if ! diff <(rows "$work/view/quillsplit_samples_mqc.tsv") \
    <(rows "$work/view-out/multiqc_data/multiqc_quillsplit_samples_table.txt"); then
    echo "run view: MultiQC read other samples across lanes"
    status=1
  fi
  [[ $status -eq 0 ]] && echo "lanes: MultiQC holds both lanes' rows, lost reads, causes and %Q30 per sample"
  return $status
}

# A run whose sample names and lost codes hold markup: names from the sheet's descriptions, a
# code from the reads' headers
pwn="<img src=x onerror=\"document.body.setAttribute('data-pwned','yes')\">"
printf 'ACCTGATC GTTCAGAC a.fq\t%s\nTGAGCTAG CAGTTGCA b.fq\t#1 <b>bold</b> & \xff\n' "$pwn" \
  >"$work/sheet.txt"
{
  for i in $(seq 1 60); do printf '@a%d 1:N:0:ACCTGATC+GTTCAGAC\nACGT\n+\nFFFF\n' "$i"; done
  for i in $(seq 1 40); do printf '@b%d 1:N:0:TGAGCTAG+CAGTTGCA\nACGT\n+\nFFFF\n' "$i"; done
  for i in $(seq 1 9); do printf '@c%d 1:N:0:<i>lost</i>+CAGTTGCA\nACGT\n+\nFFFF\n' "$i"; done
} >"$work/reads.fq"
"$quillsplit" -i -e -r -1 -s "$work/markup.txt" "$work/sheet.txt" "$work/reads.fq" 2>/dev/null
check markup "$work/markup.txt" "$work/sheet.txt"
lanes

"$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
  --disable-background-networking --disable-component-update --disable-sync --no-first-run \
  --dump-dom "file://$work/markup-out/multiqc_report.html" >"$work/dom.html" 2>/dev/null
"$python" - "$work/dom.html" "$pwn" <<'PY'
import sys, html5lib
dom = html5lib.parse(open(sys.argv[1], "rb"), namespaceHTMLElements=False)
made = []
for element in dom.iter():
    if not isinstance(element.tag, str):
        continue
    attributes = {k.lower(): v for k, v in element.attrib.items()}
    if "onerror" in attributes or "data-pwned" in attributes:
        made.append(f"<{element.tag}> with {sorted(attributes)}")
    if element.tag == "img" and attributes.get("src") == "x":
        made.append("<img src=x>")
    if element.tag in ("b", "i") and (element.text or "") in ("bold", "lost"):
        made.append(f"<{element.tag}>{element.text}</{element.tag}>")
text = "".join(dom.itertext())
shown = [t for t in (sys.argv[2], "#1 <b>bold</b> & \ufffd", "<i>lost</i>,CAGTTGCA") if t in text]
print(f"rendered page: {len(made)} elements or attributes made from the run's texts, "
      f"{len(shown)} of 3 texts shown as text")
for m in made:
    print("  made:", m)
sys.exit(0 if not made and len(shown) == 3 else 1)
PY
