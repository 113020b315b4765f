#!/usr/bin/env bash
# The run's HTML page and JSON, for the demo run, for a run whose names and codes are long UTF-8
# or no UTF-8 at all, and for a generated run of 384 samples: the same input gives the same page;
# it refers to no network resource, is UTF-8 and parses as HTML without an error; the JSON is
# UTF-8 and strict JSON; headless Chromium renders it at a laptop's width and a phone's (390 px)
# to images that are not blank, kept in SHOTS to look at; at both widths the page opens with its
# verdict, above every chart, nothing is wider than the window and no chart column is cut (tables
# scroll inside their box); the DOM it renders holds every sample of the report and every cause;
# the JSON's
# causes add up to the lost reads.
#   htmlPage.sh QUILLSPLIT QUILLSPLIT_REPORT PNGCHECK ROOT SHOTS GENERATE_RUN
set -euo pipefail
quillsplit=$1
tool=$2
pngcheck=$3
root=$4
shots=$5
generateRun=$6
mkdir -p "$shots"
browser=$(command -v chromium-headless-shell || command -v chromium || true)
if [[ -z $browser ]]; then
  echo "headless Chromium is missing: run scripts/setup (Debian package chromium-headless-shell)"
  exit 1
fi
# Debian's html5lib is for Debian's own interpreter, whatever python3 comes first on the PATH
python=/usr/bin/python3
if ! "$python" -c 'import html5lib' 2>/dev/null; then
  echo "html5lib is missing: run scripts/setup (Debian package python3-html5lib)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Chromium, as root too, with a fresh profile and nothing fetched in the background
chromium() {
  "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run "$@" 2>/dev/null
}

# check NAME REPORT SHEET [OPTION...]: the options go to quillsplit-report too
check() {
  local name=$1 report=$2 sheet=$3
  shift 3
  local page="$work/$name.html"
  "$tool" --sheet "$sheet" --html "$page" --json "$work/$name.json" "$@" "$report" >/dev/null
  "$tool" --sheet "$sheet" --html "$work/$name.again.html" "$@" "$report" >/dev/null
  cmp -s "$page" "$work/$name.again.html" || { echo "$name: the same report gave two pages"; return 1; }
  # the page is UTF-8; the JSON is UTF-8 and strict JSON (no NaN or Infinity); every lost read
  # is in exactly one cause
  "$python" -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8")' "$page" ||
    { echo "$name: the page is not UTF-8"; return 1; }
  "$python" -c 'import json, sys
def refuse(constant): raise ValueError("not JSON: " + constant)
run = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"), parse_constant=refuse)
assert sum(c["reads"] for c in run["causes"]) == run["lost"], "causes do not add up to lost"
assert sum(r["reads"] for r in run["rows"]) + run["lost"] == run["reads"], "rows and lost"
metrics = run["metrics"]
assert metrics is None or sum(r["reads"] for r in metrics["rows"]) == run["reads"], "metrics"' \
    "$work/$name.json" || { echo "$name: the JSON does not hold the run"; return 1; }

  if grep -Eion 'src=|href=|url\(|@import|https?:|ftp:|<script|<link' "$page"; then
    echo "$name: the page refers to something outside it"
    return 1
  fi
  "$python" -c 'import html5lib, sys; html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], "rb"))' \
    "$page" || { echo "$name: not valid HTML"; return 1; }

  # the layout as the browser lays it out, measured by a script in a copy of the page
  # (a script after the end of the page still runs in its body)
  { cat "$page"; printf '<script>%s</script>\n' "$probe"; } >"$work/$name.probe.html"
  for width in 1366 390; do
    chromium --window-size=$width,1800 --screenshot="$shots/$name-$width.png" "file://$page"
    "$pngcheck" "$shots/$name-$width.png" | sed "s|$shots/||"
    local layout
    layout=$(chromium --window-size=$width,1800 --dump-dom "file://$work/$name.probe.html" |
      grep -o 'data-layout="[^"]*"' || true)
    if [[ $layout != 'data-layout="ok"' ]]; then
      echo "$name at $width px: ${layout:-the layout was not measured}"
      return 1
    fi
    echo "$name at $width px: verdict first, no column cut"
  done

  chromium --dump-dom "file://$page" >"$work/$name.dom"
  # the rows of the report's table: code, total, balance, per distance a count and a share, name
  local samples=0 missing=0
  while IFS=$'\t' read -r code fields; do
    samples=$((samples + 1))
    grep -qF ">$code<" "$work/$name.dom" || { echo "$name: sample $code not in the page"; missing=1; }
  done < <(sed -n '/^Index\tTotal\tBalance/,/^Index summary$/p' "$report" | sed '1d;$d')
  local causes=0
  while read -r title; do
    causes=$((causes + 1))
    grep -qF ">$title<" "$work/$name.dom" || { echo "$name: cause '$title' not in the page"; missing=1; }
  done < <(grep -o '"title": "[^"]*"' "$work/$name.json" | sed 's/"title": "//; s/"$//')
  [[ $missing -eq 0 ]] || return 1
  [[ $samples -gt 0 && $causes -eq 11 ]] || { echo "$name: $samples samples, $causes causes"; return 1; }
  echo "$name: the rendered DOM holds all $samples samples and all $causes causes"
}

# What a person sees first, and what a narrow window cuts: the verdict must come before any chart
# near the top with the largest cause first, the page must be no wider than the window, and every cell of a chart must lie
# within its box; tables may scroll sideways, but only inside their own box.
probe=$(cat <<'EOF'
(function () {
  var problems = [], width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width)
    problems.push('page ' + document.documentElement.scrollWidth + ' px wide');
  var verdict = document.getElementById('verdict'), chart = document.querySelector('.chart');
  if (!verdict) problems.push('no verdict');
  else if (verdict.getBoundingClientRect().top > 400) problems.push('verdict far down');
  else if (chart && chart.getBoundingClientRect().top < verdict.getBoundingClientRect().bottom)
    problems.push('a chart before the verdict');
  var causes = [];
  if (verdict) verdict.querySelectorAll('li > p:first-child').forEach(function (line) {
    var cause = /: (\d+) lost reads/.exec(line.textContent);
    if (cause) causes.push(Number(cause[1]));
  });
  if (causes.length === 0) problems.push('the verdict names no cause');
  for (var i = 1; i < causes.length; i++)
    if (causes[i] > causes[i - 1]) problems.push('the verdict does not put the largest cause first');
  document.querySelectorAll('.chart').forEach(function (box) {
    var edge = box.getBoundingClientRect();
    if (box.scrollWidth > box.clientWidth + 1) problems.push('a chart scrolls sideways');
    box.querySelectorAll('.row > span').forEach(function (cell) {
      var r = cell.getBoundingClientRect();
      if (r.left < edge.left - 1 || r.right > edge.right + 1)
        problems.push('chart cell cut: ' + cell.textContent);
    });
  });
  document.querySelectorAll('table').forEach(function (table) {
    var box = table.closest('.table');
    if (!box) problems.push('a table outside a scrolling box');
    else if (box.getBoundingClientRect().right > width + 1) problems.push('a table box too wide');
  });
  document.body.setAttribute('data-layout', problems.length ? problems.slice(0, 5).join('; ') : 'ok');
})();
EOF
)

"$quillsplit" -i -e -t 1 -r -1 -s "$work/demo.txt" "$root/examples/sampleSheet.txt" \
  "$root/examples/reads.fq.gz" 2>/dev/null
check demo "$work/demo.txt" "$root/examples/sampleSheet.txt"

# chart labels are cut at 30 characters, here inside a two-byte character at byte 29; names and
# codes with bytes that are no UTF-8, and a control character
printf '%b\n' "ACCTGATC GTTCAGAC a.fq	liver biopsy of patient 0042\xc3\xa9tude" \
  "TGAGCTAG CAGTTGCA b.fq	bad \xff\xfe bytes" "CATGCATG GTACGTAC c.fq	bell \x07 sound" \
  >"$work/names-sheet.txt"
{
  for code in ACCTGATC+GTTCAGAC TGAGCTAG+CAGTTGCA CATGCATG+GTACGTAC 'GG\xffGATCC+AACCTT\x01'; do
    for i in $(seq 1 20); do printf "@r$i 1:N:0:$code\nACGT\n+\nFFFF\n"; done
  done
} >"$work/names.fq"
"$quillsplit" -i -e -t 1 -r -1 -s "$work/names.txt" "$work/names-sheet.txt" "$work/names.fq" \
  2>/dev/null
check names "$work/names.txt" "$work/names-sheet.txt"
bash "$(dirname "$0")/metricsOf.sh" "$work/names.txt" >"$work/names.tsv"
printf '{"lane": 2, "read_structures": {}, "projects": {}}\n' >"$work/names.json"

# with the run's metrics and projects: a project, yield and %Q30 columns in the table of samples
bash "$(dirname "$0")/metricsOf.sh" "$work/demo.txt" >"$work/demo.tsv"
printf '{"lane": 1, "read_structures": {}, "projects": {"Liver biopsy, day 2": "Liver <study>", %s}}\n' \
  '"Blood, control": "Blood"' >"$work/demo.json"
check demoMetrics "$work/demo.txt" "$root/examples/sampleSheet.txt" -M "$work/demo.tsv" \
  --settings "$work/demo.json"

"$generateRun" --style new --samples 384 --reads 20000 --seed 3 \
  --out-fastq "$work/big.fq" --out-sheet "$work/big-sheet.txt" 2>/dev/null
"$quillsplit" -i -t 1 -r -1 -s "$work/big.txt" "$work/big-sheet.txt" "$work/big.fq" 2>/dev/null
check big384 "$work/big.txt" "$work/big-sheet.txt"

# The run view of two lanes with their metrics and projects: it parses as HTML without an error,
# Chromium renders it at both widths, and its samples across lanes are in the DOM, by project
"$tool" --lanes -M "$work/demo.tsv" -M "$work/names.tsv" --settings "$work/demo.json" \
  --settings "$work/names.json" --html "$work/lanes.html" "L001=$work/demo.txt" \
  "L002=$work/names.txt" >/dev/null
"$python" -c 'import html5lib, sys; html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], "rb"))' \
  "$work/lanes.html" || { echo "lanes: not valid HTML"; exit 1; }
for width in 1366 390; do
  chromium --window-size=$width,1800 --screenshot="$shots/lanes-$width.png" "file://$work/lanes.html"
  "$pngcheck" "$shots/lanes-$width.png" | sed "s|$shots/||"
done
chromium --dump-dom "file://$work/lanes.html" >"$work/lanes.dom"
for text in '>Project Liver &lt;study&gt;<' '>Project Blood<' '>Samples of no project<' \
  '>Liver biopsy, day 2<' '>bell \xef\xbf\xbd sound<'; do
  grep -qF "$(printf "$text")" "$work/lanes.dom" || { echo "lanes: $text not in the page"; exit 1; }
done
echo "lanes: the run view's page parses, renders and holds its samples by project"
