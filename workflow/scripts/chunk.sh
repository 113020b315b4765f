#!/usr/bin/env bash
# Cuts the reads of one lane and read file (one or more FASTQ files, plain or gzip, read in the
# order given) into chunks of N reads, in order, named p000001.fastq, p000002.fastq, ... in OUT.
#   chunk.sh OUT N FILE...
# seqkit split2 -s keeps the order of the reads (its -p would deal them out round-robin). Input
# without any read becomes one empty chunk, so that the lane still gets its (empty) outputs.
set -euo pipefail
place=$1
reads=$2
shift 2
# Each attempt at the job cuts into a folder of its own, moved into place only when complete:
# after a killed Snakemake, a rerun's attempt and the leftover one may run at once. A folder in
# place already is another attempt's, complete: it stays.
mkdir -p "$(dirname "$place")"
out=$(mktemp -d "$place.attempt-XXXXXX")
trap 'rm -rf "$out" "$out.seqkit"' EXIT
trap 'exit 143' TERM INT
inPlace() { mv -T "$out" "$place" 2>/dev/null || [[ -d $place ]]; }
if [[ $(gzip -dcf -- "$@" | head -c 1 | wc -c) -eq 0 ]]; then
  : >"$out/p000001.fastq"
  inPlace
  exit 0
fi
gzip -dcf -- "$@" | seqkit split2 -s "$reads" -O "$out.seqkit"
for part in "$out.seqkit"/stdin.part_*.fastq; do
  number=${part##*.part_}
  number=${number%.fastq}
  mv "$part" "$out/$(printf 'p%06d' "$((10#$number))").fastq"
done
rmdir "$out.seqkit"
inPlace
