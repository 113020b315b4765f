#!/usr/bin/env bash
# Builds the fuzz targets with clang (QUILLSORT_FUZZ, in build-fuzz), replays every corpus, then
# fuzzes each target for a while. Exits 1 when an input crashes a target or breaks one of its
# properties; the input is then in build-fuzz/crashes/<target>/ and the log in
# build-fuzz/fuzz-logs/<target>.log. New inputs found along the way go to
# build-fuzz/fuzz-work/<target>/, never into the corpus in the source tree.
#
#   tests/fuzz/fuzzAll.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(headerFuzzer sheetRowFuzzer sheetFileFuzzer lineTypeFuzzer csvSheetFuzzer runFuzzer reportFuzzer
    readStructureFuzzer settingsFuzzer runInfoFuzzer cbclFuzzer filterFuzzer positionsFuzzer)
fi

# Each target's binary and corpus: the report tool keeps its own beside its code
binaryOf() {
  [[ $1 == reportFuzzer || $1 == settingsFuzzer ]] && echo build-fuzz/report/$1 ||
    echo build-fuzz/tests/fuzz/$1
}
corpusOf() {
  case $1 in
    reportFuzzer) echo report/tests/fuzz/corpus ;;
    settingsFuzzer) echo report/tests/fuzz/settingsCorpus ;;
    *) echo tests/fuzz/corpus/$1 ;;
  esac
}

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$cxx" ]]; then
  echo "clang++ not found: the fuzz targets need clang's libFuzzer" >&2
  exit 1
fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLSORT_FUZZ=ON -DQUILLSORT_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}" --target "${targets[@]}"

mkdir -p build-fuzz/fuzz-logs
failed=()
for target in "${targets[@]}"; do
  # -runs=0: each corpus file once, crashers kept as regression cases included
  if ! "$(binaryOf "$target")" -runs=0 "$(corpusOf "$target")" >"build-fuzz/fuzz-logs/$target.replay.log" 2>&1; then
    tail -n 40 "build-fuzz/fuzz-logs/$target.replay.log"
    echo "FAILED: $target on its corpus" >&2
    failed+=("$target")
  fi
done
[[ ${#failed[@]} -eq 0 ]] || exit 1
echo "replayed the corpus of ${#targets[@]} fuzz targets"

for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-work/$target
  crashes=build-fuzz/crashes/$target
  log=build-fuzz/fuzz-logs/$target.log
  mkdir -p "$work" "$crashes"
  # Indexes stay allocated until exit (pointers handed out remain valid), so memory grows with
  # every new code; the limit leaves room for that over a few minutes while still catching a
  # runaway allocation.
  if "$(binaryOf "$target")" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$(corpusOf "$target")" \
      >"$log" 2>&1; then
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
  else
    tail -n 60 "$log"
    echo "FAILED: $target; input saved in $crashes/:" >&2
    ls -l "$crashes" >&2
    failed+=("$target")
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzed ${#targets[@]} targets for ${seconds}s each without a failure"
