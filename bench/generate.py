#!/usr/bin/env python3
"""Writes a seeded sequencing run for timing quillsplit: one FASTQ file and its sample sheet.

The same arguments always give the same bytes. Reads carry their sample's index most of the time,
with the faults a real run shows: a sequencing error in one index part, an N, or a code no sample
has (random, a swapped dual pair, or a recurring contaminant such as the all-G no-signal code).
Samples get uneven shares (log-normal). Reads are 150 bases with binned qualities that fall
toward the end of the read.

A name ending in .gz is written with Python's gzip module at --level (default 1: the data is
made once and cached, and level 1 keeps making 2 million reads to seconds; the decompression
cost of quillsplit's input hardly depends on the level).

    generate.py --style new --samples 96 --reads 2000000 --seed 1 \\
        --out-fastq reads.fq.gz --out-sheet sheet.txt
"""

import argparse
import gzip
import itertools
import math
import random
import sys

READ_LENGTH = 150
MIN_DISTANCE = 3
ONE_MISMATCH = 0.06
WITH_N = 0.01
UNKNOWN = 0.03
CHUNK_READS = 50000
READS_PER_TILE = 4000
BASES = "ACGT"

# Binned qualities of current instruments, one table per fifth of the read: the share of
# F (Q37), : (Q25), , (Q11) and # (Q2), worsening toward the 3' end.
NEW_QUALITY = [
    {"F": 0.94, ":": 0.045, ",": 0.013, "#": 0.002},
    {"F": 0.92, ":": 0.06, ",": 0.018, "#": 0.002},
    {"F": 0.89, ":": 0.08, ",": 0.027, "#": 0.003},
    {"F": 0.84, ":": 0.11, ",": 0.045, "#": 0.005},
    {"F": 0.76, ":": 0.16, ",": 0.07, "#": 0.01},
]
# Older instruments wrote unbinned phred+33 scores: weights over Q2..Q41 per fifth of the read.
OLD_QUALITY_MEANS = [38.0, 36.5, 35.0, 33.0, 30.0]


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--style", choices=["new", "old"], default="new",
                        help="new: dual 8+8 indexes in '1:N:0:I1+I2' headers; "
                             "old: single 6-base index in '#INDEX/1' headers")
    parser.add_argument("--samples", type=int, default=96, help="rows of the sample sheet")
    parser.add_argument("--reads", type=int, default=2000000, help="records to write")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--level", type=int, default=1, choices=range(1, 10),
                        help="gzip level for a .gz output (default 1)")
    parser.add_argument("--out-fastq", required=True, help="FASTQ path; .gz means gzip")
    parser.add_argument("--out-sheet", required=True, help="sample sheet path")
    args = parser.parse_args(argv)
    if args.samples < 1 or args.reads < 0:
        parser.error("--samples must be at least 1 and --reads at least 0")
    return args


def distance(a, b):
    return sum(x != y for x, y in zip(a, b))


def neighbours(word):
    """Every word of the same length within distance MIN_DISTANCE - 1 (= 2) of word."""
    out = []
    for i, j in itertools.combinations(range(len(word)), 2):
        for a in BASES:
            for b in BASES:
                if a != word[i] or b != word[j]:
                    w = list(word)
                    w[i], w[j] = a, b
                    out.append("".join(w))
    return set(out) - {word}


def barcodes_from_all_words(rng, count, length, banned):
    # Random picks stall short of 96 six-base codes at distance 3; weighing every word and taking
    # the one that rules out the fewest others reaches about 110.
    words = ["".join(p) for p in itertools.product(BASES, repeat=length)]
    open_words = set(words)
    for b in banned:
        open_words -= neighbours(b) | {b}
    near = {w: neighbours(w) for w in open_words}
    conflicts = {w: len(near[w] & open_words) for w in open_words}
    chosen = []
    while open_words:
        fewest = min(conflicts[w] for w in open_words)
        pick = rng.choice(sorted(w for w in open_words if conflicts[w] == fewest))
        chosen.append(pick)
        closed = (near[pick] & open_words) | {pick}
        open_words -= closed
        for w in closed:
            for v in near[w] & open_words:
                conflicts[v] -= 1
    rng.shuffle(chosen)
    return chosen[:count]


def barcode_set(rng, count, length):
    """count codes at least MIN_DISTANCE apart and from the all-G no-signal code."""
    banned = ["G" * length]
    if length <= 6:
        chosen = barcodes_from_all_words(rng, count, length, banned)
    else:
        chosen = []
        attempts = 0
        while len(chosen) < count and attempts < 2000 * count:
            attempts += 1
            candidate = "".join(rng.choice(BASES) for _ in range(length))
            if all(distance(candidate, c) >= MIN_DISTANCE for c in banned + chosen):
                chosen.append(candidate)
    if len(chosen) < count:
        sys.exit(f"generate.py: cannot find {count} codes of length {length} "
                 f"at least {MIN_DISTANCE} apart (found {len(chosen)})")
    return chosen


def translation_table(shares):
    """A bytes.translate table that turns uniform random bytes into symbols at these shares."""
    table = bytearray()
    cumulative = 0.0
    symbols = list(shares.items())
    for symbol, share in symbols:
        cumulative += share
        while len(table) < min(256, round(cumulative * 256)):
            table.append(ord(symbol))
    while len(table) < 256:
        table.append(ord(symbols[0][0]))
    return bytes(table)


def old_quality_shares(mean):
    weights = {chr(33 + q): math.exp(-((q - mean) / 4.0) ** 2) for q in range(2, 42)}
    total = sum(weights.values())
    return {symbol: w / total for symbol, w in sorted(weights.items(), reverse=True)}


def variants(parts):
    """Codes one error away from a sample's parts: (every single substitution, every single N)."""
    mismatched, with_n = [], []
    for p, part in enumerate(parts):
        for i, base in enumerate(part):
            for other in BASES:
                if other != base:
                    changed = list(parts)
                    changed[p] = part[:i] + other + part[i + 1:]
                    mismatched.append(changed)
            changed = list(parts)
            changed[p] = part[:i] + "N" + part[i + 1:]
            with_n.append(changed)
    return mismatched, with_n


class Run:
    def __init__(self, args):
        self.rng = random.Random(args.seed)
        self.new_style = args.style == "new"
        self.samples = args.samples
        self.lengths = [8, 8] if self.new_style else [6]
        self.parts = [barcode_set(self.rng, args.samples, n) for n in self.lengths]
        weights = [self.rng.lognormvariate(0.0, 0.6) for _ in range(args.samples)]
        self.cum_weights = list(itertools.accumulate(weights))
        self.sep = "+" if self.new_style else ""
        self.exact, self.mismatched, self.with_n = [], [], []
        for s in range(args.samples):
            parts = [part[s] for part in self.parts]
            mismatched, with_n = variants(parts)
            self.exact.append(self.code(parts))
            self.mismatched.append([self.code(p) for p in mismatched])
            self.with_n.append([self.code(p) for p in with_n])
        # a handful of unexpected codes that recur all through the run
        self.contaminants = [self.code(["G" * n for n in self.lengths])]
        self.contaminants += [self.code([self.random_code(n) for n in self.lengths])
                              for _ in range(20)]
        self.contaminant_weights = list(itertools.accumulate(
            1.0 / (rank + 1) for rank in range(len(self.contaminants))))
        if self.new_style:
            self.quality_tables = [translation_table(s) for s in NEW_QUALITY]
        else:
            self.quality_tables = [translation_table(old_quality_shares(m))
                                   for m in OLD_QUALITY_MEANS]
        self.base_table = bytes(ord(BASES[b & 3]) for b in range(256))
        self.tile_index = -1
        self.lane = 1
        self.y = 0
        self.written = 0
        self.shown = {"exact": 0, "one mismatch": 0, "with N": 0, "unknown": 0}

    def code(self, parts):
        return self.sep.join(parts)

    def random_code(self, length):
        return "".join(self.rng.choices(BASES, k=length))

    def unknown_code(self, sample):
        u = self.rng.random()
        if u < 0.5:
            return self.code([self.random_code(n) for n in self.lengths])
        if u < 0.8 and self.new_style:
            other = self.rng.randrange(self.samples)
            return self.code([self.parts[0][sample], self.parts[1][other]])
        return self.rng.choices(self.contaminants, cum_weights=self.contaminant_weights)[0]

    def tile_prefix(self):
        # tiles run 1101..1178, 1201..1278, 2101.. as on a patterned flow cell
        t = self.tile_index
        tile = (1 + t // 156 % 2) * 1000 + (1 + t // 78 % 2) * 100 + 1 + t % 78
        if self.new_style:
            return f"@A00587:412:HVK3LDSXY:{self.lane}:{tile}:"
        return f"@HWI-ST0787:{self.lane}:{tile}:"

    def chunk(self, reads):
        rng = self.rng
        samples = rng.choices(range(self.samples), cum_weights=self.cum_weights, k=reads)
        seq = rng.randbytes(reads * READ_LENGTH).translate(self.base_table).decode("ascii")
        fifth = READ_LENGTH // 5
        quals = [rng.randbytes(reads * fifth).translate(t).decode("ascii")
                 for t in self.quality_tables]
        q0, q1, q2, q3, q4 = quals
        new_style = self.new_style
        shown = self.shown
        out = []
        prefix = self.tile_prefix() if self.tile_index >= 0 else ""
        for r in range(reads):
            if self.written % READS_PER_TILE == 0:
                self.tile_index += 1
                self.lane = 1 + self.tile_index // 312 % 4
                self.y = 1000
                prefix = self.tile_prefix()
            self.written += 1
            self.y += rng.randrange(1, 18)
            s = samples[r]
            u = rng.random()
            if u < ONE_MISMATCH:
                code = rng.choice(self.mismatched[s])
                shown["one mismatch"] += 1
            elif u < ONE_MISMATCH + WITH_N:
                code = rng.choice(self.with_n[s])
                shown["with N"] += 1
            elif u < ONE_MISMATCH + WITH_N + UNKNOWN:
                code = self.unknown_code(s)
                shown["unknown"] += 1
            else:
                code = self.exact[s]
                shown["exact"] += 1
            a = r * READ_LENGTH
            b = r * fifth
            e = b + fifth
            x = rng.randrange(1000, 32000)
            if new_style:
                header = f"{prefix}{x}:{self.y} 1:N:0:{code}\n"
            else:
                header = f"{prefix}{x // 2}:{self.y}#{code}/1\n"
            out.append(f"{header}{seq[a:a + READ_LENGTH]}\n+\n"
                       f"{q0[b:e]}{q1[b:e]}{q2[b:e]}{q3[b:e]}{q4[b:e]}\n")
        return "".join(out).encode("ascii")

    def sheet(self):
        width = max(2, len(str(self.samples)))
        rows = []
        for s in range(self.samples):
            parts = [part[s] for part in self.parts]
            rows.append("\t".join(parts + [f"sample{s + 1:0{width}d}.fq"]) + "\n")
        return "".join(rows)


def main(argv):
    args = parse_args(argv)
    run = Run(args)
    with open(args.out_sheet, "w", encoding="ascii") as sheet:
        sheet.write(run.sheet())
    uncompressed = 0
    with open(args.out_fastq, "wb") as raw:
        out = raw
        if args.out_fastq.endswith(".gz"):
            # mtime=0 keeps the bytes the same from one generation to the next
            out = gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=args.level,
                                mtime=0)
        left = args.reads
        while left > 0:
            block = run.chunk(min(CHUNK_READS, left))
            out.write(block)
            uncompressed += len(block)
            left -= min(CHUNK_READS, left)
        if out is not raw:
            out.close()
    shown = ", ".join(f"{n} {what}" for what, n in run.shown.items())
    print(f"generate.py: {args.reads} reads ({shown}), {uncompressed} bytes uncompressed, "
          f"{args.samples} samples -> {args.out_fastq}, {args.out_sheet}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
