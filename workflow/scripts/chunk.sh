#!/usr/bin/env bash
# Cuts the reads of one lane and read file (or its mate or index files: the same records go to the
# same chunks) (one or more FASTQ files, plain or gzip, read in the
# order given) into chunks of N reads, in order, named p000001.fastq, p000002.fastq, ... in OUT.
#   chunk.sh OUT N FILE...
# quillsplit reads a record as four lines, so a chunk is 4N lines taken as they are: a record cut
# short stays cut short and its chunk's job fails, as one run over the whole file would. A gzip
# file that cannot be read to its end fails here. Input without any read becomes one empty chunk,
# so that the lane still gets its (empty) outputs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/showCommand.sh"
place=$1
reads=$2
shift 2
showCommand "command:" gzip -dcf -- "$@"
echo "  | split -l $((4 * reads)) -a 6 --numeric-suffixes=1 --additional-suffix=.fastq - $place/p" >&2
# Each attempt at the job cuts into a folder of its own, moved into place only when complete:
# after a killed Snakemake, a rerun's attempt and the leftover one may run at once. A folder in
# place already is another attempt's, complete: it stays.
mkdir -p "$(dirname "$place")"
out=$(mktemp -d "$place.attempt-XXXXXX")
trap 'rm -rf "$out"' EXIT
trap 'exit 143' TERM INT
gzip -dcf -- "$@" |
  split -l "$((4 * reads))" -a 6 --numeric-suffixes=1 --additional-suffix=.fastq - "$out/p"
shopt -s nullglob
chunks=("$out"/p*.fastq)
[[ ${#chunks[@]} -gt 0 ]] || : >"$out/p000001.fastq"
mv -T "$out" "$place" 2>/dev/null || [[ -d $place ]]
