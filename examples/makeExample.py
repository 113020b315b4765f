#!/usr/bin/env python3
"""Writes the bundled example run: a dual-index sample sheet with sample descriptions and a
gzip FASTQ file of 3000 reads with new-style headers, some with a mismatch or an N call, and the
losses a lab meets: a library missing from the sheet, empty clusters (no signal), index hops and
indexes of other libraries. Seeded, so the files come out the same every time."""
import gzip
import random

rng = random.Random(20261215)
samples = [
    ("ACGTACGT", "TTGGCCAA", "liver_day2.fq", "Liver biopsy, day 2"),
    ("GATTACAG", "CCAATTGG", "liver_day9.fq", "Liver biopsy, day 9"),
    ("TGCATGCA", "AACCGGTT", "blood_ctrl.fq", "Blood, control"),
    ("CAGTCAGT", "GGTTAACC", "blood_treated.fq", "Blood, treated"),
]
weights = [0.40, 0.25, 0.20, 0.15]
# a library sequenced in the run but left out of the sheet
missing = ("TTACGGAT", "GCATTCAG")

with open("sampleSheet.txt", "w") as sheet:
    sheet.write("# Example run: four samples, dual 8+8 indexes, lane 1\n")
    sheet.write("# index 1, index 2, output file, then a TAB and the sample description\n")
    for first, second, name, description in samples:
        sheet.write(f"{first} {second} {name}\t{description}\n")


def mutate(code, position):
    bases = [b for b in "ACGT" if b != code[position]]
    return code[:position] + rng.choice(bases) + code[position + 1:]


records = []
for n in range(3000):
    roll = rng.random()
    if roll < 0.012:
        first, second = missing
    elif roll < 0.018:  # an empty cluster: two-colour chemistry reads no dye as G
        first, second = "GGGGGGGG", "GGGGGGGG"
    elif roll < 0.022:  # an index hop: one sample's first index with another's second
        one, other = rng.sample(samples, 2)
        first, second = one[0], other[1]
    elif roll < 0.04:  # an index of another library
        first = "".join(rng.choice("ACGT") for _ in range(8))
        second = "".join(rng.choice("ACGT") for _ in range(8))
    else:
        first, second, _, _ = rng.choices(samples, weights)[0]
        if roll < 0.10:  # one sequencing error in one index
            if rng.random() < 0.5:
                first = mutate(first, rng.randrange(8))
            else:
                second = mutate(second, rng.randrange(8))
        elif roll < 0.11:  # a base the sequencer could not call
            p = rng.randrange(8)
            first = first[:p] + "N" + first[p + 1:]
    sequence = "".join(rng.choice("ACGT") for _ in range(100))
    quality = "".join(rng.choice("FFFFF:,") for _ in range(100))
    x, y = 1000 + rng.randrange(30000), 1000 + rng.randrange(30000)
    records.append(f"@A00123:42:HWKT2DRXY:1:1101:{x}:{y} 1:N:0:{first}+{second}\n"
                   f"{sequence}\n+\n{quality}\n")

with gzip.GzipFile("reads.fq.gz", "wb", mtime=0) as out:
    out.write("".join(records).encode())
