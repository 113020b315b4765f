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
trap '[[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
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

# smallRun FOLDER SHEET LANES ROW... -- CODE=COUNT...: a paired run of new-style headers in
# FOLDER, every lane of LANES (such as "1 2") holding COUNT reads of each CODE (I1+I2) in the
# order given, and SHEET, the vendor's sheet of ROW ("Sample_ID,index,index2") in every lane
smallRun() {
  local folder=$1 sheet=$2 lanes=$3 lane read row
  shift 3
  local rows=()
  while [[ $1 != -- ]]; do
    rows+=("$1")
    shift
  done
  shift
  mkdir -p "$folder"
  {
    printf '[Header]\nExperiment Name,small\n\n[Data]\n'
    echo "Lane,Sample_ID,Sample_Name,index,index2,Sample_Project,Description"
    for lane in $lanes; do
      for row in "${rows[@]}"; do
        IFS=, read -r id index index2 <<<"$row"
        echo "$lane,$id,$id,$index,$index2,,"
      done
    done
  } >"$sheet"
  for lane in $lanes; do
    for read in 1 2; do
      printf '%s\n' "$@" | awk -F= -v lane="$lane" -v read="$read" '{
          for (i = 0; i < $2; i++) {
            n++
            printf "@M1:1:FC:%d:1101:%d:1000 %d:N:0:%s\n", lane, n, read, $1
            print (read == 1 ? "ACGTACGTAC" : "TTGGCCAATT"); print "+"; print "FFFFFFFFFF"
          }
        }' | gzip -n >"$folder/Undetermined_S0_L00${lane}_R${read}_001.fastq.gz"
    done
  done
}

# readsOf FILE: the number of records in a gzip FASTQ file
readsOf() { gzip -dc "$1" | awk 'END { print NR / 4 }'; }

# toIndexFiles FOLDER [swapped]: moves the indexes of FOLDER's read files (smallRun's) into I1 and
# I2 files beside them, the headers keeping none; "swapped" writes each part into the other's file
toIndexFiles() {
  local file stem part
  for file in "$1"/*_R1_001.fastq.gz; do
    stem=${file%_R1_001.fastq.gz}
    for part in 1 2; do
      gzip -dc "$file" | awk -v part="$part" -v swapped="${2:-}" 'NR % 4 == 1 {
          code = $0; sub(/.*:/, "", code); split(code, parts, "+")
          sequence = parts[swapped == "" ? part : 3 - part]
          quality = sequence; gsub(/./, "F", quality)
          print $1 " " part ":N:0:"; print sequence; print "+"; print quality
        }' | gzip -n >"${stem}_I${part}_001.fastq.gz.new"
    done
    for part in 1 2; do
      gzip -dc "${stem}_R${part}_001.fastq.gz" | awk 'NR % 4 == 1 { sub(/:[^:]*$/, ":") } { print }' |
        gzip -n >"${stem}_R${part}_001.fastq.gz.new"
    done
    for part in 1 2; do
      mv "${stem}_I${part}_001.fastq.gz.new" "${stem}_I${part}_001.fastq.gz"
      mv "${stem}_R${part}_001.fastq.gz.new" "${stem}_R${part}_001.fastq.gz"
    done
  done
}

# snapshot RESULTS: the checksum of every file of RESULTS, by name, but those of the last
# attempt (its logs and the sheets made for its jobs) and the work folder
snapshot() {
  (cd "$1" && find . \( -path ./logs -o -path ./sheets -o -path ./work \) -prune -o -type f -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum)
}

# fastqListMatches RESULTS SHEET [COLUMNS]: RESULTS/fastq_list.csv has the header of the vendor's
# list (and COLUMNS, such as ",Index1File,Index2File"), lists every sample FASTQ file of RESULTS
# once (the unmatched reads none), each row of one sample: its Read1File's (and Read2File's and
# index files') name is the sample's, RGSM and RGLB are its Sample_ID and RGID its index, second
# index and lane as SHEET gives them (joined lanes: its lanes joined by '+', no lane in RGID)
fastqListMatches() {
  local results=$1 sheet=$2 list=$1/fastq_list.csv rgid rgsm rglb lanes files file stem lane
  local code want read column
  if [[ $(head -1 "$list" 2>/dev/null) != "RGID,RGSM,RGLB,Lane,Read1File,Read2File${3:-}" ]]; then
    fail "${results#"$work"/}: fastq_list.csv has no header of its columns: $(head -1 "$list")"
    return
  fi
  want=$(cd "$results" && find . -path ./work -prune -o -name '*.fastq.gz' \
    ! -name 'Undetermined_*' -print | sed 's|^\./||' | LC_ALL=C sort)
  [[ -n $want && $(tail -n +2 "$list" | cut -d, -f5- | tr , '\n' | LC_ALL=C sort) == "$want" ]] ||
    fail "${results#"$work"/}: fastq_list.csv does not list the sample files once each"
  while IFS=, read -r rgid rgsm rglb lanes files; do
    file=${files%%,*}
    stem=$(basename "$file")
    stem=${stem%%_L00*}
    stem=${stem%_R1_001.fastq.gz}
    lane=${lanes%%+*}
    code=$("$work/bin/quillsplit-sheet" -l -L "$lane" "$sheet" 2>/dev/null | awk -F'\t' -v stem="$stem" \
      '$1 == stem { gsub(",", "."); print $2; exit }')
    [[ $lanes == *+* ]] || code+=.$lane
    [[ -n $code && $rgid == "$code" && $rgsm == "${stem%_S*}" && $rglb == "$rgsm" ]] ||
      fail "${results#"$work"/}: fastq_list.csv's row of $file is not its sample's: $rgid,$rgsm,$rglb"
    # the files in the columns' order: R1, R2, I1, I2, each the sample's in the row's lane
    read=0
    for file in ${files//,/ }; do
      column=(R1 R2 I1 I2)
      [[ $(basename "$file") == "$stem"_$([[ $lanes == *+* ]] || echo "L00${lane}_")${column[read]}_001.fastq.gz ]] ||
        fail "${results#"$work"/}: fastq_list.csv's row of $stem names $file as its ${column[read]} file"
      read=$((read + 1))
    done
  done < <(tail -n +2 "$list")
}
