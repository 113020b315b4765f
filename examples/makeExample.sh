#!/usr/bin/env bash
# Writes the bundled example run, examples/sampleSheet.txt and examples/reads.fq.gz, with the run
# generator's example style (bench/generate.cpp): a dual-index sheet of four samples with their
# descriptions and 3000 reads with new-style headers, some with a mismatch or an N call, and the
# losses a lab meets: a library missing from the sheet, empty clusters (no signal), index hops and
# indexes of other libraries. Seeded, so it writes the same bytes every time.
#
# The committed reads.fq.gz came from this recipe's seed when it was a Python script
# (random.Random(20261215)); the C++ generator writes the same sheet, byte for byte, and reads of
# the same make-up but not the same reads. `make demo`, the README's report, the golden tests and
# CI's memory check quote the committed file: rerun this only together with all of them.
#
#   examples/makeExample.sh [GENERATE_RUN]    default: build/bench/generateRun
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
generateRun=${1:-$root/build/bench/generateRun}
if [[ ! -x $generateRun ]]; then
  echo "makeExample.sh: no generator at '$generateRun'; build it first:" \
    "cmake --build build --target generateRun" >&2
  exit 1
fi
"$generateRun" --style example --reads 3000 --seed 20261215 --level 9 \
  --out-fastq "$here/reads.fq.gz" --out-sheet "$here/sampleSheet.txt"
