#!/usr/bin/env bash
# Names a run makes never destroy another: outputs named like another output's temporary file,
# inputs named like one, outputs that are hard links of one file, a dangling link to another
# output, an output named like another's samtools index, the streams of the process (/dev/stdout
# into a file or a pipe, /dev/fd/N) as tables, and the names of a pair's records with UMIs. Each case at -j 1 and -j 3: the status,
# every file of the folder afterwards and what each holds, and no temporary file left. Then random
# runs mixing such names: every read in its own file, the inputs unchanged, nothing else left.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# three reads of each index: a1..a3 (AAAAAAAA) and c1..c3 (CCCCCCCC), new-style headers
reads() {
  for i in 1 2 3; do
    printf '@a%d 1:N:0:AAAAAAAA\nACGT\n+\nIIII\n@c%d 1:N:0:CCCCCCCC\nTTTT\n+\nIIII\n' "$i" "$i"
  done
}
reads >reads.fq
# the read names a file holds, in order, on one line ("a1 a2 a3")
names() { awk 'NR % 4 == 1 { sub(/^@/, ""); printf "%s%s", sep, $1; sep = " " }' "$1"; }
# file must hold exactly the reads of letters (a, c or ac)
holds() {
  local file=$1 letters=$2 want="" i
  [[ $letters == *a* ]] && want="a1 a2 a3"
  [[ $letters == *c* ]] && for i in 1 2 3; do want="${want:+$want }c$i"; done
  # reads of one file keep their order of input: a and c interleave
  [[ $letters == ac ]] && want="a1 c1 a2 c2 a3 c3"
  local got
  got=$(names "$file" 2>/dev/null) || got="(no file)"
  [[ $got == "$want" ]] || fail "$case, -j $threads: '$file' holds '$got', not '$want'"
}
# the folder's entries but the fixed ones must be exactly these
entries() {
  local got
  got=$(ls -A | grep -v -x -e reads.fq -e sheet.txt -e stderr -e stdout | LC_ALL=C sort | xargs)
  [[ $got == "$*" ]] || fail "$case, -j $threads: the folder holds '$got', not '$*'"
}
status() {
  [[ $1 -eq $2 ]] || { fail "$case, -j $threads: status $1, not $2"; cat stderr; }
}
sheet() { printf 'AAAAAAAA\t%s\nCCCCCCCC\t%s\n' "$1" "$2" >sheet.txt; }

for threads in 1 3; do
  run=("$bin" -j "$threads" -i -d)

  case="rows named like each other's temporary file"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . || exit 1
  sheet .a.fq.quillsplit-partial a.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  holds .a.fq.quillsplit-partial a
  holds a.fq c
  entries .a.fq.quillsplit-partial a.fq
  cd ..

  case="an input named like an output's temporary file"
  rm -rf c && mkdir c && cd c && cp ../reads.fq .a.fq.quillsplit-partial || exit 1
  sheet a.fq c.fq
  "${run[@]}" sheet.txt .a.fq.quillsplit-partial >stdout 2>stderr
  status $? 0
  cmp -s ../reads.fq .a.fq.quillsplit-partial || fail "$case, -j $threads: the input changed"
  holds a.fq a
  holds c.fq c
  entries .a.fq.quillsplit-partial a.fq c.fq
  cd ..

  case="an input that an output's temporary name links to"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . && ln reads.fq .a.fq.quillsplit-partial || exit 1
  sheet a.fq c.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  cmp -s ../reads.fq reads.fq || fail "$case, -j $threads: the input changed"
  holds a.fq a
  entries .a.fq.quillsplit-partial a.fq c.fq
  cd ..

  case="outputs that are hard links of one earlier file"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . && echo earlier >a.fq && ln a.fq c.fq || exit 1
  sheet a.fq c.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  holds a.fq ac
  holds c.fq ac
  entries a.fq c.fq
  cd ..

  case="hard links of one earlier file in two folders"
  rm -rf c && mkdir -p c/x c/y && cd c && cp ../reads.fq . && echo earlier >x/a.fq &&
    ln x/a.fq y/c.fq || exit 1
  sheet x/a.fq y/c.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  holds x/a.fq ac
  holds y/c.fq ac
  left=$(find x y -mindepth 1 | LC_ALL=C sort | xargs)
  [[ $left == "x/a.fq y/c.fq" ]] || fail "$case, -j $threads: the folders hold '$left'"
  cd ..

  case="a dangling link to another output"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . && ln -s a.fq b.fq || exit 1
  sheet b.fq a.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  holds a.fq ac
  [[ $(readlink b.fq) == a.fq ]] || fail "$case, -j $threads: b.fq is no longer the link"
  entries a.fq b.fq
  cd ..

  case="a row named like another row's samtools index"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . && echo earlier >a.fq.fai || exit 1
  sheet a.fq.fai a.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  holds a.fq.fai a
  holds a.fq c
  entries a.fq a.fq.fai
  cd ..

  case="the index of a replaced file that is no file of the run"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . && echo earlier >a.fq && echo x >a.fq.fai &&
    echo x >a.fq.gzi || exit 1
  sheet a.fq c.fq
  "${run[@]}" sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  entries a.fq c.fq
  cd ..

  case="a run without records after an earlier run"
  rm -rf c && mkdir c && cd c && cp ../reads.fq . && : >empty.fq || exit 1
  sheet a.fq c.fq
  "${run[@]}" -s report.txt -m table.txt sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  "${run[@]}" -s report.txt -m table.txt sheet.txt empty.fq >stdout 2>stderr
  status $? 254
  [[ -f a.fq && ! -s a.fq && -f c.fq && ! -s c.fq ]] || fail "$case, -j $threads: outputs not empty"
  # no report nor table is left describing outputs that are gone
  entries a.fq c.fq empty.fq
  cd ..

  case="UMIs in old-style paired names"
  rm -rf c && mkdir c && cd c || exit 1
  printf 'AAAAAAAA\tu.fq\n' >sheet.txt
  printf '@p1/1\nAAAAAAAAGGGGACGT\n+p1/1\nIIIIIIIIIIIIIIII\n' >r1.fq
  printf '@p1/2\nTTTT\n+p1/2\nIIII\n' >r2.fq
  printf '@p2/1\r\nAAAAAAAACCCCACGT\r\n+p2/1\r\nIIIIIIIIIIIIIIII\r\n' >>r1.fq
  printf '@p2/2\r\nTTTT\r\n+p2/2\r\nIIII\r\n' >>r2.fq
  "${run[@]}" -x 8B4M+T,+T -p r2.fq sheet.txt r1.fq >stdout 2>stderr
  status $? 0
  printf '@p1:GGGG/1\nACGT\n+\nIIII\n@p2:CCCC/1\r\nACGT\r\n+\r\nIIII\r\n' | cmp -s - u_R1.fq ||
    fail "$case, -j $threads: u_R1.fq holds $(cat -A u_R1.fq | xargs)"
  printf '@p1:GGGG/2\nTTTT\n+\nIIII\n@p2:CCCC/2\r\nTTTT\r\n+\r\nIIII\r\n' | cmp -s - u_R2.fq ||
    fail "$case, -j $threads: u_R2.fq holds $(cat -A u_R2.fq | xargs)"
  # the pair's files are a pair again
  printf 'AC\tagain.fq\n' >again.txt
  "$bin" -j "$threads" -d -x 2B+T,+T -p u_R2.fq again.txt u_R1.fq >stdout 2>stderr
  status $? 0
  [[ $(names again_R1.fq | tr -d "\r") == "p1:GGGG/1 p2:CCCC/1" ]] ||
    fail "$case, -j $threads: the second run wrote $(names again_R1.fq)"
  cd ..

  # the table and then the report on standard output, into a file and into a pipe
  rm -rf c && mkdir c && cd c && cp ../reads.fq . || exit 1
  sheet a.fq c.fq
  "${run[@]}" -s - sheet.txt reads.fq >report.txt 2>/dev/null
  "${run[@]}" -m table.txt sheet.txt reads.fq >/dev/null 2>&1
  for to in file pipe; do
    case="-s - -m /dev/stdout into a $to"
    rm -f out.txt
    if [[ $to == file ]]; then
      "${run[@]}" -s - -m /dev/stdout sheet.txt reads.fq >out.txt 2>stderr
      status $? 0
    else
      "${run[@]}" -s - -m /dev/stdout sheet.txt reads.fq 2>stderr | cat >out.txt
      status "${PIPESTATUS[0]}" 0
    fi
    cat table.txt report.txt | cmp -s - out.txt ||
      fail "$case, -j $threads: standard output is not the table, then the report"
    holds a.fq a
    entries a.fq c.fq out.txt report.txt table.txt
  done
  case="-m /dev/fd/3 and -s /dev/stderr"
  "${run[@]}" -s /dev/stderr -m /dev/fd/3 sheet.txt reads.fq 3>fd3.txt 2>fd2.txt >/dev/null
  status $? 0
  cmp -s table.txt fd3.txt || fail "$case, -j $threads: descriptor 3 is not the table"
  grep -q -F -x -f <(tail -n 3 report.txt) fd2.txt ||
    fail "$case, -j $threads: standard error holds no report"
  case="-m into a pipe of the shell"
  bash -c '"$@" -m >(gzip >table.txt.gz) sheet.txt reads.fq' _ "${run[@]}" >/dev/null 2>stderr
  status $? 0
  for _ in $(seq 1 100); do gzip -t table.txt.gz 2>/dev/null && break; sleep 0.05; done
  gzip -dc table.txt.gz | cmp -s table.txt - || fail "$case, -j $threads: the pipe got another table"
  cd ..
done

# A link into a folder the run may not write: the folder is named, and the file stays as it was
case="a link into a folder the run may not write"
threads=1
rm -rf c && mkdir -p c/ro && cd c && cp ../reads.fq . && echo earlier >ro/x.fq && ln -s ro/x.fq a.fq ||
  exit 1
sheet a.fq c.fq
chmod 666 ro/x.fq
chmod 555 ro
chmod 755 "$work"
chmod 777 .
# the superuser may write anywhere: the run is made by nobody then
as=()
[[ $(id -u) -eq 0 ]] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
"${as[@]}" "$bin" -i -d sheet.txt reads.fq >stdout 2>stderr
status $? 255
expected="failed to open 'a.fq' for writing: the folder 'ro/' refused its temporary file 'ro/.x.fq.quillsplit-partial', errno=13"
grep -q -x -F "$expected" stderr || fail "$case: said '$(cat stderr)'"
[[ $(cat ro/x.fq) == earlier ]] || fail "$case: ro/x.fq changed"
[[ ! -e c.fq ]] || fail "$case: c.fq was made"
chmod 755 ro
cd ..

# Random runs: eight rows over names drawn from ones that collide in every way above and standard
# output, reads of each row's index; every output holds the reads of every row of its file (a link
# and the file it names are one, two hard links are one), the input is unchanged, a hard link that
# no row names keeps the earlier text, and the folder holds only the outputs and what was there
# before
codes=(AAAAAAAA CCCCCCCC GGGGGGGG TTTTTTTT ACACACAC AGAGAGAG CACACACA GTGTGTGT)
pool=(a.fq .a.fq.quillsplit-partial ..a.fq.quillsplit-partial.quillsplit-partial
  .a.fq.2.quillsplit-partial a.fq.fai a.fq.gzi b.fq l.fq h.fq d/a.fq d/.a.fq.quillsplit-partial
  /dev/stdout)
RANDOM=40
for round in $(seq 1 40); do
  case="random run $round"
  threads=$((round % 2 * 2 + 1))
  rm -rf c && mkdir -p c/d && cd c || exit 1
  : >reads.fq
  for r in "${!codes[@]}"; do
    printf '@r%d_%d 1:N:0:%s\nACGT\n+\nIIII\n' "$r" "$round" "${codes[$r]}" >>reads.fq
  done
  # l.fq a dangling link to b.fq; sometimes h.fq a hard link of an earlier a.fq
  ln -s b.fq l.fq
  linked=$((RANDOM % 2))
  [[ $linked -eq 1 ]] && echo earlier >a.fq && ln a.fq h.fq
  : >sheet.txt
  declare -A readsOf=() named=()
  for r in "${!codes[@]}"; do
    name=${pool[RANDOM % ${#pool[@]}]}
    printf '%s\t%s\n' "${codes[$r]}" "$name" >>sheet.txt
    file=$name
    [[ $name == l.fq ]] && file=b.fq
    [[ $linked -eq 1 && ($name == a.fq || $name == h.fq) ]] && file=a.fq
    readsOf[$file]="${readsOf[$file]:-} r${r}_$round"
    named[$name]=$file
  done
  cp reads.fq ../input.fq
  "$bin" -j "$threads" -i -d sheet.txt reads.fq >stdout 2>stderr
  status $? 0
  cmp -s ../input.fq reads.fq || fail "$case: the input changed"
  for name in "${!named[@]}"; do
    want=$(printf '%s\n' ${readsOf[${named[$name]}]} | xargs)
    got=$(names "${name/#\/dev\/stdout/stdout}" | xargs)
    [[ $got == "$want" ]] || fail "$case: '$name' holds '$got', not '$want' ($(xargs <sheet.txt))"
  done
  if [[ $linked -eq 1 ]]; then
    for name in a.fq h.fq; do
      [[ -n ${named[$name]:-} || $(cat $name) == earlier ]] ||
        fail "$case: $name, no output, changed ($(xargs <sheet.txt))"
    done
  fi
  expected=$( (printf '%s\n' "${!named[@]}" l.fq d reads.fq sheet.txt stdout stderr | grep -v /dev/
    [[ -n ${named[l.fq]:-} ]] && echo b.fq
    [[ $linked -eq 1 ]] && echo a.fq && echo h.fq) | sort -u | xargs)
  got=$( (echo d; find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||') | sort -u | xargs)
  [[ $got == "$expected" ]] || fail "$case: the folder holds '$got', not '$expected'"
  unset readsOf named
  cd ..
done

[[ $failures -eq 0 ]] || exit 1
echo "every name a run made left every other file of the run whole"
