#!/usr/bin/env bash
# Runs one golden case of the command line and compares it with what is expected.
#
#   <case>/args        the command line after the program name (shell words)
#   <case>/in/         inputs, copied into a fresh working folder where the program runs
#   <case>/setup       optional: a script run in that folder first (for inputs too big to keep)
#   <case>/after       optional: a script run there after the program (to shrink big outputs)
#   <case>/keep-progress  optional: compare progress lines too (normally dropped)
#   <case>/expected/   status, stdout, stderr, files/ (every file the run created, gzip files
#                      decompressed) and compressed (the list of files written as gzip)
#
# Log time stamps are masked. UPDATE_GOLDEN=1 rewrites expected/ from the actual run.
# With a third argument -j (quillsplit's thread count option), QUILLSPLIT_TEST_THREADS=N runs the
# program with -j N before the case's own options, which win: every case must give the same
# results with any number of threads. QUILLSPLIT_TEST_BGZF=1 first rewrites every FASTQ input (*.fq,
# *.fq.gz) as BGZF with bgzip: reading BGZF must not change any result either.
set -uo pipefail
bin=$(realpath "$1")
case_dir=$(realpath "$2")
threads_option=${3:-}
work=$(mktemp -d)
run="$work/run"
actual="$work/actual"
mkdir -p "$run" "$actual/files"

[[ -d "$case_dir/in" ]] && cp -r "$case_dir/in/." "$run/"
[[ -f "$case_dir/setup" ]] && (cd "$run" && bash "$case_dir/setup")
if [[ "${QUILLSPLIT_TEST_BGZF:-}" == 1 ]]; then
  # every FASTQ input, plain or gzip; damaged gzip inputs and BGZF ones stay as they are: their
  # damage or their blocks are what the case shows
  find "$run" -type f \( -name '*.fq' -o -name '*.fq.gz' -o -name '*.fastq' -o -name '*.fastq.gz' \) \
    -print0 | while IFS= read -r -d '' f; do
    start=$(head -c 14 "$f" | od -An -tx1 | tr -d ' \n')
    if [[ $start == 1f8b0804????????????????4243 ]]; then
      continue
    elif [[ ${start:0:4} != "1f8b" ]]; then
      bgzip -c "$f" >"$f.bgzf" && mv "$f.bgzf" "$f"
    elif gzip -t "$f" 2>/dev/null; then
      gzip -dc "$f" | bgzip -c >"$f.bgzf" && mv "$f.bgzf" "$f"
    fi
  done
fi
snapshot() { (cd "$run" && find . -type f -print0 | xargs -0 -r md5sum | LC_ALL=C sort); }
snapshot >"$work/inputs"

args=$(cat "$case_dir/args")
if [[ -n "$threads_option" && -n "${QUILLSPLIT_TEST_THREADS:-}" ]]; then
  args="$threads_option $QUILLSPLIT_TEST_THREADS $args"
fi
# the program sees itself as plain "quillsplit", wherever the build lives
(cd "$run" && eval "exec -a quillsplit \"$bin\" $args" >"$actual/stdout" 2>"$work/stderr.raw" \
  </dev/null)
echo $? >"$actual/status"
[[ -f "$case_dir/after" ]] && (cd "$run" && bash "$case_dir/after")

if [[ -f "$case_dir/keep-progress" ]]; then
  progress='s/\r/<CR>/g'
else
  progress='s/ *\d+\r//g'
fi
perl -pe 's/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] /[STAMP] /; '"$progress" \
  "$work/stderr.raw" >"$actual/stderr"

: >"$actual/compressed"
# every file the run created or changed
snapshot | LC_ALL=C comm -13 "$work/inputs" - | cut -c35- | while read -r f; do
  f=${f#./}
  mkdir -p "$(dirname "$actual/files/$f")"
  if [[ $(head -c 2 "$run/$f" | od -An -tx1 | tr -d ' ') == "1f8b" ]]; then
    echo "$f" >>"$actual/compressed"
    gzip -dc <"$run/$f" >"$actual/files/$f" || echo "$f: not valid gzip" >>"$actual/compressed"
  else
    cp "$run/$f" "$actual/files/$f"
  fi
done

LC_ALL=C sort -o "$actual/compressed" "$actual/compressed"
# git keeps no empty folders, so an empty files/ is left out
rmdir "$actual/files" 2>/dev/null

if [[ "${UPDATE_GOLDEN:-}" == 1 ]]; then
  rm -rf "$case_dir/expected"
  cp -r "$actual" "$case_dir/expected"
  rm -rf "$work"
  echo "updated $(basename "$case_dir")"
  exit 0
fi

if diff -r "$case_dir/expected" "$actual" >"$work/diff"; then
  rm -rf "$work"
  exit 0
fi
cat "$work/diff"
echo "FAILED $(basename "$case_dir"); actual output kept in $actual"
exit 1
