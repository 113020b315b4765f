#!/usr/bin/env bash
# Runs quillsplit on one part of a lane's read files (the whole files, or one chunk) into the
# part's own folder OUT: every sample file under its sheet's name (with _R1 and _R2 before the
# ending when the options give a mate with -p), the unmatched reads in Undetermined.fastq.gz (the
# same) and the report, with every code listed (-r -1) so that the parts' reports
# merge exactly, in report.txt.
#   demultiplex.sh OUT QUILLSPLIT SHEET [OPTION...] -- DATA...
# Every job runs in a folder of the same name relative to it and saves its unmatched reads under
# the same name, so the configuration block of every part's report is the same.
# quillsplit exits 254 and writes no report and no table for input without any read: such a part
# gets an empty gzip member as each of its outputs, an empty report.txt and an empty metrics.txt,
# which the merge passes over together.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
out=$(realpath -m "$1")
quillsplit=$2
sheet=$(realpath "$3")
shift 3
options=()
while [[ $1 != -- ]]; do
  options+=("$1")
  shift
done
shift
data=()
for file in "$@"; do data+=("$(realpath "$file")"); done

# Each attempt at the job works in a folder of its own and moves it into place only when complete:
# after a killed Snakemake, a rerun's attempt and the leftover one may run at once.
mkdir -p "$(dirname "$out")"
attempt=$(mktemp -d "$out.attempt-XXXXXX")
trap 'rm -rf "$attempt"' EXIT
trap 'exit 143' TERM INT
cd "$attempt"
shopt -s nullglob
status=0
command=("$quillsplit" -d -e -c -r -1 -s report.txt -m metrics.txt -b Undetermined.fastq.gz -o .
  "${options[@]}" "$sheet" "${data[@]}")
showCommand "command (in an empty folder):" "${command[@]}"
"${command[@]}" || status=$?
if [[ $status -eq 254 ]]; then
  echo "no read in ${data[*]}: empty outputs, an empty report and an empty table" >&2
  for file in *.fastq.gz; do gzip -n </dev/null >"$file"; done
  : >report.txt
  : >metrics.txt
elif [[ $status -ne 0 ]]; then
  exit "$status"
fi
cd ..
# a folder in place already is another attempt's at the same job, complete: it stays
mv -T "$attempt" "$out" 2>/dev/null || [[ -d $out ]]
