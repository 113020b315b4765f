# Shared by the workflow's end-to-end tests, sourced after `set -euo pipefail` with the test's
# arguments QUILLSPLIT QUILLSPLIT_SHEET QUILLSPLIT_REPORT PROJECT_ROOT: the project root, a
# scratch folder with the three programs in its bin/, the example run, a failure count, and the
# workflow run into a results folder.
root=$(realpath "$4")
if ! command -v snakemake >/dev/null; then
  echo "snakemake is needed: run scripts/setup" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for program in "$1" "$2" "$3"; do ln -s "$(realpath "$program")" "$work/bin/"; done
example=$root/examples/run
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# workflow RESULTS [KEY=VALUE...]: runs the workflow into RESULTS; its output goes to RESULTS.out
workflow() {
  local results=$1
  shift
  (cd "$work" && snakemake -s "$root/workflow/Snakefile" -j 2 --directory "$work" \
    --config bin_dir="$work/bin" results="$results" input="$example/fastq" \
    sample_sheet="$example/SampleSheet.csv" "$@") >"$results.out" 2>&1
}

# refusedBeforeAnyJob NAME MESSAGE [KEY=VALUE...]: the workflow fails, says MESSAGE, and made no
# results folder: it stopped before any job
refusedBeforeAnyJob() {
  local name=$1 message=$2
  shift 2
  if workflow "$work/$name" "$@"; then
    fail "$name: the workflow succeeded"
  else
    grep -qF -- "$message" "$work/$name.out" ||
      fail "$name: no message '$message': $(tail -5 "$work/$name.out")"
    [[ ! -e $work/$name ]] || fail "$name: refused only after jobs had started"
  fi
}

# finish TEXT: exits 1 saying how many checks failed, or says TEXT
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures checks failed"
    exit 1
  fi
  echo "$1"
}
