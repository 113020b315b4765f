#!/usr/bin/env bash
# Cuts the reads of one lane and read file (one or more FASTQ files, plain or gzip, read in the
# order given) into chunks of N reads, in order, named p000001.fastq, p000002.fastq, ... in OUT.
#   chunk.sh OUT N FILE...
# seqkit split2 -s keeps the order of the reads (its -p would deal them out round-robin). Input
# without any read becomes one empty chunk, so that the lane still gets its (empty) outputs.
set -euo pipefail
out=$1
reads=$2
shift 2
rm -rf "$out" "$out.seqkit"
mkdir -p "$out"
if [[ $(gzip -dcf -- "$@" | head -c 1 | wc -c) -eq 0 ]]; then
  : >"$out/p000001.fastq"
  exit 0
fi
gzip -dcf -- "$@" | seqkit split2 -s "$reads" -O "$out.seqkit"
for part in "$out.seqkit"/stdin.part_*.fastq; do
  number=${part##*.part_}
  number=${number%.fastq}
  mv "$part" "$out/$(printf 'p%06d' "$((10#$number))").fastq"
done
rmdir "$out.seqkit"
