#!/usr/bin/env bash
# `make demo` in a fresh copy of the project builds every program the README's next steps run:
# right after it, in that copy, the README's commands on the demo data (quillsplit with every code
# listed, then quillsplit-report) and its example whole run under Snakemake work as written.
#
#   makeDemo.sh PROJECT_ROOT
set -euo pipefail
root=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/project
status=0

# The project's files as a fresh clone holds them: no build folder, results or demo output
mkdir "$copy"
(cd "$root" && git ls-files --cached --others --exclude-standard) | while IFS= read -r file; do
  [[ -e $root/$file ]] && (cd "$root" && cp --parents -P -- "$file" "$copy")
done
if ! (cd "$copy" && make demo) >"$work/demo.out" 2>&1; then
  echo "make demo failed:"
  tail -30 "$work/demo.out"
  exit 1
fi

# the demo's page explains its lost reads: each planted cause is in the verdict, with the change
# that recovers the missing sample's reads
page=$copy/demo-out/report.html
for want in "<strong>unknown frequent code</strong>" "<strong>no signal</strong>" \
  "<strong>index hop</strong>" "Change: add a row for TTACGGAT,GCATTCAG"; do
  grep -qF "$want" "$page" || { echo "FAIL: the demo page lacks '$want'"; status=1; }
done
! grep -q "lists only frequent codes" "$page" ||
  { echo "FAIL: the demo page cannot explain every lost read"; status=1; }

# readmeCommands FROM TO: the indented lines of the README between a line starting with FROM and
# the next starting with TO, each command whole (its continuation lines joined)
readmeCommands() {
  sed -n "/^$1/,/^$2/p" "$copy/README.md" | sed -n 's/^    //p' | sed -e ':a' -e '/\\$/N; s/\\\n//; ta'
}

# run NAME COMMAND: runs one README command in the copy, as a user would after make demo
run() {
  echo "\$ $2"
  if ! (cd "$copy" && bash -c "$2") >"$work/$1.out" 2>&1; then
    echo "FAIL: the README's command failed after make demo: $2"
    tail -5 "$work/$1.out"
    status=1
  fi
}

next=$(readmeCommands "On the demo data" "prints")
if ! grep -q "^build/quillsplit " <<<"$next" || ! grep -q "quillsplit-report" <<<"$next"; then
  echo "FAIL: no quillsplit and quillsplit-report commands on the demo data in the README: $next"
  exit 1
fi
n=0
while IFS= read -r command; do
  n=$((n + 1))
  run "next$n" "$command"
done <<<"$next"
[[ -s $copy/demo.txt && -s $copy/demo.json && -n $(ls "$copy/demo-mqc") ]] ||
  { echo "FAIL: the report, JSON or MultiQC files of the README's commands are missing"; status=1; }

wholeRun=$(readmeCommands "A sequencing run is lanes" "    snakemake.*--profile" | grep -m1 "^snakemake")
if [[ -z $wholeRun ]]; then
  echo "FAIL: no example whole run in the README"
  exit 1
fi
if command -v snakemake >/dev/null; then
  run wholeRun "$wholeRun"
  [[ -s $copy/results/reports/run/report.txt ]] ||
    { echo "FAIL: the example whole run wrote no run report"; status=1; }
else
  echo "FAIL: snakemake is needed for the README's whole run: run scripts/setup"
  status=1
fi

[[ $status -eq 0 ]] && echo "make demo builds what the README's next commands run"
exit $status
