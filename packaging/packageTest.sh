#!/usr/bin/env bash
# The Debian package, built by CPack from this build's programs: its files and dependencies, then,
# unpacked into a scratch root, the demo and the example whole run from the installed files alone
# (the programs on the PATH from that root, the workflow where the package put it).
#
#   packageTest.sh BUILD_DIR PROJECT_ROOT VERSION
set -euo pipefail
build=$(realpath "$1")
root=$(realpath "$2")
version=$3
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is needed: run scripts/setup" >&2; exit 1; }
done
command -v snakemake >/dev/null || { echo "snakemake is needed: run scripts/setup" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out"
  exit 1
fi
deb=$work/package/quillsort_${version}-1_amd64.deb
[[ -f $deb ]] || { echo "FAIL: no package $deb:"; ls "$work/package"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Its files: the programs, their man pages, the README, the copyright file, and the workflow
# (without its tests) and the examples as the project holds them
share=usr/share/quillsort
{
  printf '%s\n' usr/bin/quillsplit usr/bin/quillsplit-report usr/bin/quillsplit-sheet \
    usr/share/man/man1/quillsplit.1.gz usr/share/man/man1/quillsplit-report.1.gz \
    usr/share/man/man1/quillsplit-sheet.1.gz usr/share/doc/quillsort/README.md \
    usr/share/doc/quillsort/copyright
  (cd "$root" && find examples workflow -type f ! -path 'workflow/tests/*' \
    ! -name CMakeLists.txt ! -path '*/__pycache__/*' | sed "s|^|$share/|")
} | sort >"$work/files.want"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$work/files.got"
diff "$work/files.want" "$work/files.got" >"$work/files.diff" ||
  fail "the package's files differ from the list ('<' missing, '>' not expected): $(cat "$work/files.diff")"

# Its fields: the version is the program's; the libraries come from dpkg-shlibdeps, each with the
# least version the programs need; Snakemake is recommended, for the workflow
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quillsort ]] || fail "package name '$(field Package)'"
[[ $(field Version) == "$version-1" ]] || fail "version '$(field Version)', not $version-1"
depends=$(field Depends)
for library in libc6 libstdc++6 libisal2 libdeflate0; do
  [[ ", $depends," == *", $library (>= "* ]] ||
    fail "Depends lacks $library with its least version: $depends"
done
[[ $(field Recommends) == snakemake ]] || fail "Recommends '$(field Recommends)', not snakemake"

# Unpacked into a scratch root, with nothing of the project or its build in reach
installed=$work/root
dpkg-deb -x "$deb" "$installed"
(cd "$installed" && find . | sort) >"$work/tree.before"
export PATH="$installed/usr/bin:/usr/bin:/bin"
# Python writes the bytecode of an imported script beside it unless told not to: the workflow's
# scripts must see to that themselves, whatever the environment of the machine says
unset PYTHONDONTWRITEBYTECODE PYTHONPYCACHEPREFIX
for program in quillsplit quillsplit-report quillsplit-sheet; do
  [[ $(command -v "$program") == "$installed/usr/bin/$program" ]] ||
    fail "$program is not taken from the package: $(command -v "$program")"
done
[[ $(quillsplit -v 2>&1) == "Quillsort: version $version" ]] ||
  fail "quillsplit -v says '$(quillsplit -v 2>&1)'"
copyright=$installed/usr/share/doc/quillsort/copyright
grep -qx "License: MIT" "$copyright" || fail "the copyright file does not name the MIT licence"
[[ $(sed -n '/^License: MIT$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//') == "$(cat "$root/LICENSE")" ]] ||
  fail "the copyright file does not hold the project's LICENSE"
for page in quillsplit quillsplit-report quillsplit-sheet; do
  cmp -s <(gzip -dc "$installed/usr/share/man/man1/$page.1.gz") "$root/man/$page.1" ||
    fail "the man page $page.1.gz is not the project's $page.1"
done
config=$installed/$share/workflow/config.yaml
grep -qx 'bin_dir: ""' "$config" || fail "the installed workflow's bin_dir is not empty"

# The demo, from the installed examples
examples=$installed/$share/examples
mkdir -p "$work/demo/out"
if (cd "$work/demo" && quillsplit -i -d -e -c -t 1 -b unmatched.fq -r -1 -s out/report.txt \
  -o out "$examples/sampleSheet.txt" "$examples/reads.fq.gz" &&
  quillsplit-report --sheet "$examples/sampleSheet.txt" --html out/report.html \
    out/report.txt) >"$work/demo.out" 2>&1; then
  for line in "3000 reads" "115 3.83% lost"; do
    grep -qx "$line" "$work/demo/out/report.txt" || fail "the demo's report lacks '$line'"
  done
  grep -qF "38 reads (1.26% of all) carry TTACGGAT,GCATTCAG" "$work/demo.out" ||
    fail "the demo's explanation lacks the missing sample: $(cat "$work/demo.out")"
  [[ -s $work/demo/out/report.html && -s $work/demo/out/liver_day2.fq.gz ]] ||
    fail "the demo wrote no page or sample file"
else
  fail "the demo failed: $(tail -5 "$work/demo.out")"
fi

# The example whole run: the installed Snakefile with its own config.yaml, whose example paths
# are the installed ones (here under the scratch root)
setting() { sed -n "s/^$1: //p" "$config"; }
mkdir "$work/run"
if (cd "$work/run" && snakemake -s "$installed/$share/workflow/Snakefile" -j 2 \
  --config input="$installed$(setting input)" sample_sheet="$installed$(setting sample_sheet)") \
  >"$work/run.out" 2>&1; then
  results=$work/run/$(setting results)
  # the example's samples in the folder of their project, the unmatched reads beside it
  for sample in Example/Liver-D2_S1 Example/Liver-D9_S2 Example/Blood-Ctl_S3 Example/Blood-Trt_S4 \
    Undetermined_S0; do
    for lane in 1 2; do
      for read in 1 2; do
        [[ -s $results/${sample}_L00${lane}_R${read}_001.fastq.gz ]] ||
          fail "the whole run wrote no ${sample}_L00${lane}_R${read}_001.fastq.gz"
      done
    done
  done
  [[ -s $results/reports/run/report.txt ]] || fail "the whole run wrote no run report"
else
  fail "the example whole run failed: $(tail -20 "$work/run.out")"
fi

(cd "$installed" && find . | sort) >"$work/tree.after"
diff "$work/tree.before" "$work/tree.after" >"$work/tree.diff" ||
  fail "the runs wrote into the installed files: $(cat "$work/tree.diff")"

[[ $failures -eq 0 ]] || exit 1
echo "the package installs the programs, the demo and the workflow, which run from it alone"
