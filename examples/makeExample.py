#!/usr/bin/env python3
"""Writes the bundled example run: a dual-index sample sheet with sample descriptions and a
gzip FASTQ file of 3000 reads with new-style headers, some with a mismatch, an N call or an
index that belongs to no sample. Seeded, so the files come out the same every time."""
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
    if roll < 0.03:  # an index of another library
        first = "".join(rng.choice("ACGT") for _ in range(8))
        second = "".join(rng.choice("ACGT") for _ in range(8))
    else:
        first, second, _, _ = rng.choices(samples, weights)[0]
        if roll < 0.09:  # one sequencing error in one index
            if rng.random() < 0.5:
                first = mutate(first, rng.randrange(8))
            else:
                second = mutate(second, rng.randrange(8))
        elif roll < 0.10:  # a base the sequencer could not call
            p = rng.randrange(8)
            first = first[:p] + "N" + first[p + 1:]
    sequence = "".join(rng.choice("ACGT") for _ in range(100))
    quality = "".join(rng.choice("FFFFF:,") for _ in range(100))
    x, y = 1000 + rng.randrange(30000), 1000 + rng.randrange(30000)
    records.append(f"@A00123:42:HWKT2DRXY:1:1101:{x}:{y} 1:N:0:{first}+{second}\n"
                   f"{sequence}\n+\n{quality}\n")

with gzip.GzipFile("reads.fq.gz", "wb", mtime=0) as out:
    out.write("".join(records).encode())
