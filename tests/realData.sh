#!/usr/bin/env bash
# Demultiplexes the real FASTQ files kept beside the project and checks the reads per sample and
# the unmatched reads against the counts derived from their headers. QUILLSORT_REAL_DATA names
# another folder of them. Exits 77 (skipped) when the folder is absent.
set -euo pipefail
bin=$1
real=${QUILLSORT_REAL_DATA:-$2}
if [[ ! -d "$real" ]]; then
  echo "skipped: the real FASTQ files are not here: no folder $real" \
    "(they are kept beside the project, never in it; set QUILLSORT_REAL_DATA to their folder)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# records in a FASTQ file; its last line may lack a line end
records() { awk 'END { print NR / 4 }' "$1"; }

# check DATA FLAGS THRESHOLD "COUNT PER ROW..." UNMATCHED
check() {
  local data=$1 flags=$2 threshold=$3 want=$4 wantUnmatched=$5
  local sheet="$real/$data.samples.txt" out="$work/out"
  rm -rf "$out" && mkdir "$out"
  # shellcheck disable=SC2086
  if ! "$bin" -d -j "${QUILLSPLIT_TEST_THREADS:-1}" $flags -t "$threshold" -b unmatched.fq -o "$out" "$sheet" "$real/$data" \
    2>"$work/stderr"; then
    echo "FAIL $data -t $threshold: exit status $?"; cat "$work/stderr"; failures=$((failures + 1))
    return
  fi
  local got="" name
  for name in $(grep -v '^#' "$sheet" | awk 'NF { print $NF }'); do
    got="$got $(records "$out/$name")"
  done
  got=${got# }
  local gotUnmatched
  gotUnmatched=$(records "$out/unmatched.fq")
  if [[ "$got" == "$want" && "$gotUnmatched" == "$wantUnmatched" ]]; then
    echo "ok   $data -t $threshold: $got, unmatched $gotUnmatched"
  else
    echo "FAIL $data -t $threshold: got $got, unmatched $gotUnmatched;" \
      "want $want, unmatched $wantUnmatched"
    failures=$((failures + 1))
  fi
}

check bcbio_test_fastq_1.fastq "" 0 "2471 8 6 5 4" 6
check bcbio_test_fastq_1.fastq "" 1 "2472 9 6 5 4" 4
check seqkit_Illimina1.8.fq.gz -i 0 "9457 323 44 38" 138
check seqkit_Illimina1.8.fq.gz -i 1 "10000 0 0 0" 0
check sra-tools_009.test_R1_001.fastq -i 0 "722 631 618 529" 0
check sra-tools_009.test_R1_001.fastq -i 1 "722 631 618 529" 0
check ngs-bits_FastqConcat_in1.fastq.gz -i 0 "17 8" 0
check ngs-bits_FastqConcat_in1.fastq.gz -i 1 "25 0" 0
check ngs-bits_FastqCheckUMI_in3.fastq.gz -i 0 "16 8 1" 0
check ngs-bits_FastqCheckUMI_in3.fastq.gz -i 1 "25 0 0" 0
check kb_python_smartseq_R1.fastq.gz -i 0 "246 1 1 1 1" 0
check kb_python_smartseq_R1.fastq.gz -i 1 "250 0 0 0 0" 0

# CR LF input: every line of every output ends in CR LF, the headers (whose trailing white space
# is cut) and the last line, which has no line end in the input, too: never a record of mixed
# line ends
out="$work/crlf" && mkdir "$out"
"$bin" -d -i -t 0 -o "$out" "$real/ngs-bits_FastqConcat_in1.fastq.gz.samples.txt" \
  "$real/ngs-bits_FastqConcat_in1.fastq.gz" 2>/dev/null
if grep -q -v $'\r$' "$out"/*.fq || [[ $(grep -c $'^@.*\r$' "$out/S1_NAGTTAGC.fq") -lt 1 ]]; then
  echo "FAIL CR LF line ends not kept throughout each record"; failures=$((failures + 1))
fi
echo "$((12 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
