#!/usr/bin/env bash
# BGZF outputs (-B) as the tools that need BGZF see them: bgzip tests and indexes every file,
# samtools fqidx indexes it and fetches records by name equal to the input's, and gzip and
# Python's gzip read the same text as a plain run writes. The bytes do not depend on -j.
set -uo pipefail
bin=$(realpath "$1")
for tool in bgzip samtools gzip python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: scripts/setup installs it" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 20000 reads of 150 bases for three samples and lost reads: each output spans several blocks
python3 - <<'EOF'
import random
rng = random.Random(29)
codes = ["ACGTACGT", "TTGGCCAA", "GATTACAG", "CCCCAAAA"]
with open("reads.fq", "w") as out:
    for i in range(20000):
        seq = "".join(rng.choice("ACGT") for _ in range(150))
        qual = "".join(rng.choice("FFFF:,I") for _ in range(150))
        out.write(f"@read{i} 1:N:0:{rng.choice(codes)}\n{seq}\n+\n{qual}\n")
EOF
printf 'ACGTACGT a.fq\nTTGGCCAA b.fq\nGATTACAG c.fq\n' >sheet.txt

mkdir plain j1 j3
"$bin" -i -d -b lost.fq -o plain sheet.txt reads.fq 2>/dev/null || fail "plain run"
"$bin" -i -d -c -B -b lost.fq -o j1 sheet.txt reads.fq 2>/dev/null || fail "-B -j 1 run"
"$bin" -i -d -c -B -j 3 -b lost.fq -o j3 sheet.txt reads.fq 2>/dev/null || fail "-B -j 3 run"

for name in a.fq b.fq c.fq lost.fq; do
  file=j1/$name.gz
  cmp -s "$file" "j3/$name.gz" || fail "$name.gz differs between -j 1 and -j 3"
  bgzip -t "$file" || fail "bgzip -t $file"
  gzip -t "$file" || fail "gzip -t $file"
  gzip -dc "$file" | cmp -s - "plain/$name" || fail "gzip reads other text from $file"
  python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' "$file" |
    cmp -s - "plain/$name" || fail "Python's gzip reads other text from $file"
  bgzip -r "$file" && [[ -s "$file.gzi" ]] || fail "bgzip -r $file"
  rm -f "$file.gzi"
  # blocks as bgzip cuts them: all full of text but the last, then the empty block
  python3 - "$file" <<'EOF' || fail "blocks of $file"
import struct, sys
data = open(sys.argv[1], "rb").read()
at, texts = 0, []
while at < len(data):
    assert data[at:at + 4] == b"\x1f\x8b\x08\x04" and data[at + 12:at + 14] == b"BC", at
    size = struct.unpack("<H", data[at + 16:at + 18])[0] + 1
    texts.append(struct.unpack("<I", data[at + size - 4:at + size])[0])
    at += size
assert at == len(data), "a block runs past the end"
assert data[-28:].hex() == "1f8b08040000000000ff0600424302001b0003000000000000000000"
assert len(texts) >= 3 and all(t == 65280 for t in texts[:-2]), texts
assert 0 < texts[-2] <= 65280 and texts[-1] == 0, texts
EOF
  samtools fqidx "$file" || fail "samtools fqidx $file"
  # the first, last and every 97th record, fetched by name, as the input has them
  names=$(awk 'NR % 4 == 1 { sub(/^@/, "", $1); print $1 }' "plain/$name" |
    awk 'NR == 1 || NR % 97 == 0 { print } { last = $0 } END { print last }')
  # shellcheck disable=SC2086
  samtools fqidx -n 1000 "$file" $names >fetched.fq || fail "samtools fqidx fetch from $file"
  # compare record by record, in any order
  paste - - - - <fetched.fq | sort >fetched.rows
  awk -v want="$names" 'BEGIN { n = split(want, list, "\n"); for (i = 1; i <= n; i++) w[list[i]] = 1 }
    NR % 4 == 1 { name = substr($1, 2); keep = name in w; if (keep) printf "@%s", name; next }
    keep { printf "\t%s", $0; if (NR % 4 == 0) printf "\n" }' "plain/$name" | sort >expected.rows
  [[ -s fetched.rows ]] && cmp -s fetched.rows expected.rows ||
    fail "samtools fqidx fetches other records from $file"
done

# an output that gets no read is the end-of-file block alone, which every reader takes
mkdir none
printf 'NNNNNNNN empty.fq\n' >empty-sheet.txt
"$bin" -i -d -c -B -o none empty-sheet.txt reads.fq 2>/dev/null
[[ $(od -An -tx1 none/empty.fq.gz | tr -d ' \n') == \
  1f8b08040000000000ff0600424302001b0003000000000000000000 ]] || fail "an empty output"
bgzip -t none/empty.fq.gz && gzip -t none/empty.fq.gz || fail "readers of an empty output"

[[ $failures -eq 0 ]] && echo "BGZF outputs pass bgzip, samtools fqidx, gzip and Python's gzip"
[[ $failures -eq 0 ]]
