#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/seed-<name>.

Each target reads one or more leading option bytes before its text (see the comment at the top
of its source). Seeds are small and realistic; files not named seed-* (crashers kept as
regression cases, inputs merged from fuzzing) are left alone. Rerun after changing a target's
input layout: python3 tests/fuzz/makeSeeds.py
"""

import gzip
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# option bits, as the targets read them
HEADER_NEW, HEADER_DUAL, HEADER_LENGTH = 1, 2, 4
ROW_REVERSE, ROW_LENGTH = 1, 2
SHEET_NAMES, SHEET_REVERSE, SHEET_LENGTH = 1, 2, 4
RUN_NEW, RUN_DUAL, RUN_NAMES, RUN_COMPRESS, RUN_REVERSE, RUN_LENGTH, RUN_INDEX_FILES = (
    1, 2, 4, 8, 16, 32, 64)

NEW_PREFIX = b"@A00123:42:HWKT2DRXY:1:1101:23509:8276 1:N:0:"
OLD_PREFIX = b"@HWUSI-EAS100R:6:73:941:1973"


def header_seed(flags, len_first, len_second, line):
    return bytes([flags, (len_first + 1) % 32, len_second]) + line


def row_seed(flags, length_byte, row):
    return bytes([flags, length_byte]) + row


def sheet_seed(flags, length, text):
    return bytes([flags, length]) + text


def line_type_seed(limit, text):
    return struct.pack("<H", limit) + text


def run_seed(flags, threshold, length, data):
    return bytes([flags, threshold | ((length - 8) << 2)]) + data


def gz(data):
    return gzip.compress(data, mtime=0)


def record(header, bases=b"TTTTGGGGCCAACGTA", quality=b"FFFF:FFF,FFFFFF:"):
    return header + b"\n" + bases + b"\n+\n" + quality + b"\n"


def reads(headers):
    return b"".join(record(h) for h in headers)


HEADERS = {
    "oldSingle": header_seed(0, -1, 0, OLD_PREFIX + b"#ACGTACGT/1"),
    "oldDual": header_seed(0, -1, 0, OLD_PREFIX + b"#ACGTACGT#TTGGCCAA/1"),
    "oldNoSlash": header_seed(0, -1, 0, OLD_PREFIX + b"#ACGTACGT"),
    "oldNoHash": header_seed(0, -1, 0, OLD_PREFIX + b"/1"),
    "oldEmptySecond": header_seed(0, -1, 0, b"r#ACGTAC#/1"),
    "oldZero": header_seed(0, -1, 0, OLD_PREFIX + b"#0/1"),
    "newSingle": header_seed(HEADER_NEW, -1, 0, NEW_PREFIX + b"GATTACAG"),
    "newSingleWithPlus": header_seed(HEADER_NEW, -1, 0, NEW_PREFIX + b"GATTACAG+CCAATTGG"),
    "newDualPlus": header_seed(HEADER_NEW | HEADER_DUAL, 8, 8, NEW_PREFIX + b"GATTACAG+CCAATTGG"),
    "newDualJoined": header_seed(HEADER_NEW | HEADER_DUAL, 8, 8, NEW_PREFIX + b"GATTACAGCCAATTGG"),
    "newDualGivenLength": header_seed(
        HEADER_NEW | HEADER_DUAL | HEADER_LENGTH, 8, 8, NEW_PREFIX + b"GATTACAGCCAATTGG"),
    "newDualShorterThanGiven": header_seed(
        HEADER_NEW | HEADER_DUAL | HEADER_LENGTH, 6, 6, b"r 1:N:0:ACGT"),
    "newDualNoWayToCut": header_seed(HEADER_NEW | HEADER_DUAL, 6, 6, NEW_PREFIX + b"ACGTACTTGCA"),
    "newDualLongerFirst": header_seed(HEADER_NEW | HEADER_DUAL, 6, 6, b"r 1:N:0:ACGTACGT+TTGCAA"),
    "newNoColon": header_seed(HEADER_NEW, -1, 0, b"R1 1-N-0-ACGTAC"),
    "newEmptyIndex": header_seed(HEADER_NEW | HEADER_DUAL | HEADER_LENGTH, 6, 6, b"r 1:N:0:"),
}

ROWS = {
    "single": row_seed(0, 0, b"ACGTAC out.fq"),
    "dual": row_seed(0, 0, b"ACGTACGT TTGGCCAA liver_day2.fq"),
    "dualReversed": row_seed(ROW_REVERSE, 0, b"ACGTACGT TTGGCCAA liver_day2.fq"),
    "dualTabs": row_seed(0, 0, b"GATTACAG\tCCAATTGG\tliver_day9.fq"),
    "dualAfterLongerRows": row_seed(0, 0x8b, b"GATTACAG CCAATTGG b.fq"),
    "fourWords": row_seed(0, 0, b"ACGT TTGG out.fq extra"),
    "oneWord": row_seed(0, 0, b"ACGTACGT"),
    "blank": row_seed(0, 0, b" \t \r"),
    "longerThanGivenLength": row_seed(ROW_LENGTH, 7, b"ACGTACGT TTGG a.fq"),
    "fitsGivenLength": row_seed(ROW_LENGTH, 9, b"ACGTACGT TTGG a.fq"),
    "carriageReturn": row_seed(0, 0, b"ACGT out.fq\r"),
    "withN": row_seed(ROW_REVERSE, 0, b"ACGTNNNN GGTTRYKM a.fq"),
    "spaceAround": row_seed(0, 0, b"  ACGT   a.fq  "),
    "nulInside": row_seed(0, 0, b"ACGT a.fq\0 TTTT b.fq"),
}

EXAMPLE_SHEET = (b"# Example run: four samples, dual 8+8 indexes, lane 1\n"
                 b"# index 1, index 2, output file, then a TAB and the sample description\n"
                 b"ACGTACGT TTGGCCAA liver_day2.fq\tLiver biopsy, day 2\n"
                 b"GATTACAG CCAATTGG liver_day9.fq\tLiver biopsy, day 9\n"
                 b"TGCATGCA AACCGGTT blood_ctrl.fq\tBlood, control\n")
SINGLE_SHEET = b"ACGTAC\tS1.fq\nTTGCAA\tS2.fq\n# spare\n\nGGGGGG\tS3.fq\n"
DUAL_SHEET = b"ACGTACGT TTGGCCAA a.fq\nGGGGAAAA CCCCTTTT b.fq\n"

SHEETS = {
    "singleLf": sheet_seed(0, 0, SINGLE_SHEET),
    "singleCrLf": sheet_seed(0, 0, SINGLE_SHEET.replace(b"\n", b"\r\n")),
    "singleCr": sheet_seed(0, 0, SINGLE_SHEET.replace(b"\n", b"\r")),
    "dualLf": sheet_seed(0, 0, DUAL_SHEET),
    "dualCrLfReversed": sheet_seed(SHEET_REVERSE, 0, DUAL_SHEET.replace(b"\n", b"\r\n")),
    "dualCr": sheet_seed(0, 0, DUAL_SHEET.replace(b"\n", b"\r")),
    "exampleWithNames": sheet_seed(SHEET_NAMES, 0, EXAMPLE_SHEET),
    "mixedEndings": sheet_seed(0, 0, b"ACGT a.fq\r\nTTGG b.fq\n"),
    "mixedSingleDual": sheet_seed(0, 0, b"ACGTACGT\ta.fq\nGGGGAAAA\tCCCCTTTT\tb.fq\n"),
    "noLastTerminator": sheet_seed(0, 0, b"ACGT a.fq\nTTGG b.fq"),
    "duplicateIndex": sheet_seed(0, 0, b"ACGT a.fq\nACGT b.fq\n"),
    "commentsOnly": sheet_seed(0, 0, b"# nothing here\n\n   \n"),
    "nulInRow": sheet_seed(0, 0, b"ACGT a.fq\nTT\0GG b.fq\n"),
    "rowTooLong": sheet_seed(0, 0, b"ACGT " + b"a" * 2100 + b".fq\n"),
    "longerThanGivenLength": sheet_seed(SHEET_LENGTH, 6, DUAL_SHEET),
    "namesWithoutTabs": sheet_seed(SHEET_NAMES, 0, b"ACGT a.fq\nTTGG b.fq extra words\n"),
}

LINE_TEXT = b"ACGTAC\tS1.fq\nTTGCAA\tS2.fq\n"
LINE_TYPES = {
    "lf": line_type_seed(10000, LINE_TEXT),
    "crlf": line_type_seed(10000, LINE_TEXT.replace(b"\n", b"\r\n")),
    "cr": line_type_seed(10000, LINE_TEXT.replace(b"\n", b"\r")),
    "mixed": line_type_seed(10000, b"a\r\nb\nc\rd"),
    "none": line_type_seed(10000, b"no line end at all"),
    "limitZero": line_type_seed(0, LINE_TEXT),
    "limitSplitsCrLf": line_type_seed(5, b"abcd\r\nefgh\r\n"),
    "limitBeforeMixedTail": line_type_seed(12, b"abcd\r\nefgh\r\nij\nkl\r"),
    "limitOneLf": line_type_seed(1, b"\nrest"),
    "emptyText": line_type_seed(100, b""),
    "lastByteCr": line_type_seed(10000, b"ab\ncd\r"),
}

OLD_SINGLE = reads([b"@r1#ACGTACGT/1", b"@r2#TTGGCCAA/1", b"@r3#GATTACAA/1", b"@r4#CCCCCCCC/1"])
OLD_DUAL = reads([b"@r1#ACGTACGT#TTGGCCAA/1", b"@r2#GATTACAG#CCAATTGG/2", b"@r3#AAAA#CCCC/1"])
NEW_SINGLE = reads([NEW_PREFIX + b"ACGTACGT", NEW_PREFIX + b"TTGGCCAA", NEW_PREFIX + b"GATTACAG",
                    NEW_PREFIX + b"NNNNNNNN"])
NEW_DUAL = reads([NEW_PREFIX + b"ACGTACGT+TTGGCCAA", NEW_PREFIX + b"GATTACAG+CCAATTGG",
                  NEW_PREFIX + b"TGCATGCA+AACCGGTA", NEW_PREFIX + b"GGGGGGGG+CCCCCCCC"])
NEW_DUAL_JOINED = reads([NEW_PREFIX + b"ACGTACGTTTGGCCAA", NEW_PREFIX + b"GATTACAGCCAATTGG"])
NEW_DUAL_REVERSED = reads([NEW_PREFIX + b"ACGTACGT+TTGGCCAA", NEW_PREFIX + b"GATTACAG+CCAATTGG"])

RUNS = {
    "oldSingle": run_seed(0, 1, 8, OLD_SINGLE),
    "oldDual": run_seed(RUN_DUAL, 1, 8, OLD_DUAL),
    "newSingle": run_seed(RUN_NEW, 1, 8, NEW_SINGLE),
    "newDual": run_seed(RUN_NEW | RUN_DUAL, 1, 8, NEW_DUAL),
    "newDualGivenLength": run_seed(RUN_NEW | RUN_DUAL | RUN_LENGTH, 0, 8, NEW_DUAL_JOINED),
    "newDualReversed": run_seed(RUN_NEW | RUN_DUAL | RUN_REVERSE, 2, 8, NEW_DUAL_REVERSED),
    "namesCompressed": run_seed(RUN_NEW | RUN_DUAL | RUN_NAMES | RUN_COMPRESS, 1, 8, NEW_DUAL),
    "gzipInput": run_seed(RUN_NEW | RUN_DUAL, 1, 8, gz(NEW_DUAL)),
    "gzipTwoMembers": run_seed(RUN_NEW, 1, 8, gz(NEW_SINGLE[:120]) + gz(NEW_SINGLE[120:])),
    "gzipTruncated": run_seed(RUN_NEW, 1, 8, gz(NEW_SINGLE)[:-6]),
    "crlf": run_seed(0, 1, 8, OLD_SINGLE.replace(b"\n", b"\r\n")),
    "truncatedRecord": run_seed(RUN_NEW, 1, 8, NEW_SINGLE[:-20]),
    "noLastNewline": run_seed(0, 3, 8, OLD_SINGLE[:-1]),
    "empty": run_seed(RUN_COMPRESS, 1, 8, b""),
    "headerWithoutIndex": run_seed(RUN_NEW, 1, 8, reads([b"@r1 no index here"])),
    "longHeader": run_seed(0, 1, 8, reads([b"@r1" + b":x" * 1500 + b"#ACGTACGT/1"]) + OLD_SINGLE),
    # a few kilobytes of gzip that inflate to megabytes: lines longer than the reader's buffer,
    # and more text than one read block
    "gzipLongLine": run_seed(RUN_NEW, 1, 8, gz(record(NEW_PREFIX + b"ACGTACGT", b"A" * 3000000,
                                                      b"F" * 3000000))),
    "gzipManyRecords": run_seed(RUN_NEW | RUN_COMPRESS, 1, 8, gz(NEW_SINGLE * 5000)),
    # headerless reads and their I1 file after the "#I1" line
    "indexFiles": run_seed(RUN_INDEX_FILES, 1, 8, reads([b"@r1/1", b"@r2 1:N:0:", b"@r3/1"])
                           + b"#I1\n" + b"".join(record(b"@" + name, index, b"F" * len(index))
                                                for name, index in [(b"r1", b"ACGTACGT"),
                                                                    (b"r2/2", b"TTGGCCAA"),
                                                                    (b"r3 2:N:0:", b"GATTACAA")])),
    "indexFilesOutOfStep": run_seed(RUN_INDEX_FILES, 1, 8, reads([b"@r1", b"@r2"]) + b"#I1\n"
                                    + record(b"@r2", b"ACGTACGT", b"FFFFFFFF")),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as out:
            out.write(data)


write("headerFuzzer", HEADERS)
write("sheetRowFuzzer", ROWS)
write("sheetFileFuzzer", SHEETS)
write("lineTypeFuzzer", LINE_TYPES)
write("runFuzzer", RUNS)
