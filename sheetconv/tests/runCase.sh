#!/usr/bin/env bash
# Runs one golden case of quillsplit-sheet and compares it with what is expected.
#
#   <case>/args       the command line after the program name (shell words)
#   <case>/in/        inputs, copied into a fresh working folder where the program runs
#   <case>/expected/  status, stdout, stderr, and files/: every file the run wrote (-j's)
#
# Log time stamps are masked. UPDATE_GOLDEN=1 rewrites expected/ from the actual run.
set -uo pipefail
bin=$(realpath "$1")
case_dir=$(realpath "$2")
work=$(mktemp -d)
mkdir -p "$work/run" "$work/actual"
[[ -d "$case_dir/in" ]] && cp -r "$case_dir/in/." "$work/run/"
args=$(cat "$case_dir/args")
(cd "$work/run" && eval "exec -a quillsplit-sheet \"$bin\" $args" >"$work/actual/stdout" \
  2>"$work/stderr.raw" </dev/null)
echo $? >"$work/actual/status"
perl -pe 's/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] /[STAMP] /' "$work/stderr.raw" \
  >"$work/actual/stderr"
for file in "$work"/run/*; do
  [[ -e "$file" ]] || continue  # an empty folder: the pattern itself
  name=$(basename "$file")
  [[ -e "$case_dir/in/$name" ]] && continue
  mkdir -p "$work/actual/files"
  cp "$file" "$work/actual/files/"
done

if [[ "${UPDATE_GOLDEN:-}" == 1 ]]; then
  rm -rf "$case_dir/expected"
  cp -r "$work/actual" "$case_dir/expected"
  rm -rf "$work"
  echo "updated $(basename "$case_dir")"
  exit 0
fi
if diff -r "$case_dir/expected" "$work/actual" >"$work/diff"; then
  rm -rf "$work"
  exit 0
fi
cat "$work/diff"
echo "FAILED $(basename "$case_dir"); actual output kept in $work/actual"
exit 1
