// Writes the seed corpus of every fuzz target into <corpus>/<target>/seed-<name>, or with --check
// compares the corpus with what it would write.
//
// Each target reads one or more leading option bytes before its text (see the comment at the top
// of its source). Seeds are small and realistic; files not named seed-* (crashers kept as
// regression cases, inputs merged from fuzzing) are left alone. Rerun after changing a target's
// input layout:
//
//   cmake --build build --target makeSeeds && build/tests/fuzz/makeSeeds tests/fuzz/corpus
//
// gzip seeds are made by zlib at level 9 with a zero time stamp, so the same zlib always gives the
// same bytes.

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// option bits, as the targets read them
enum HeaderBits { HEADER_NEW = 1, HEADER_DUAL = 2, HEADER_LENGTH = 4 };
enum RowBits { ROW_REVERSE = 1, ROW_LENGTH = 2 };
enum SheetBits { SHEET_NAMES = 1, SHEET_REVERSE = 2, SHEET_LENGTH = 4 };
// The flags are joined with | into a seed's first byte. All of them together make 127, so one byte
// holds any combination.
enum RunBits {
  RUN_NEW = 1,
  RUN_DUAL = 2,
  RUN_NAMES = 4,
  RUN_COMPRESS = 8,
  RUN_REVERSE = 16,
  RUN_LENGTH = 32,
  RUN_INDEX_FILES = 64
};

// Ends with the ':' after which the index starts, so a seed only appends its index text. The
// old-style prefix below stops before its '#', which lets a seed such as oldNoHash leave the
// marker out.
const std::string kNewPrefix = "@A00123:42:HWKT2DRXY:1:1101:23509:8276 1:N:0:";
const std::string kOldPrefix = "@HWUSI-EAS100R:6:73:941:1973";

// Appends one char per value, so zero bytes are kept where a plain string literal would end at
// them. Only the low 8 bits of a value survive: 0x8b becomes one byte, and 256 would become 0.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// lenFirst -1 (none given) is stored as 0
std::string headerSeed(int flags, int lenFirst, int lenSecond, const std::string& line) {
  // The first length is shifted by one so that -1 fits a byte: 8 is stored as 9, and the target
  // reads 9 % 32 - 1 = 8. The second length is stored unshifted.
  return bytes({flags, (lenFirst + 1) % 32, lenSecond}) + line;
}

// The length byte goes in exactly as given, without the shift headerSeed makes, so the caller
// passes the encoded value.
std::string rowSeed(int flags, int lengthByte, const std::string& row) {
  return bytes({flags, lengthByte}) + row;
}

std::string sheetSeed(int flags, int length, const std::string& text) {
  return bytes({flags, length}) + text;
}

// the limit as two bytes, low byte first
std::string lineTypeSeed(int limit, const std::string& text) {
  // 10000 is 0x2710 and is stored as 0x10, 0x27, which lineTypeFuzzer joins again as data[0] |
  // data[1] << 8. A limit must stay within 0 to 65535, or its upper bits are lost.
  return bytes({limit & 0xff, limit >> 8}) + text;
}

// The second byte packs two values: the threshold in its low two bits and the length less 8 in the
// six above. Threshold 2 with length 8 gives 2; threshold 1 with length 10 gives 1 | 2 << 2 = 9.
// So the threshold must be 0 to 3 and the length 8 to 71, or the fields run into each other or out
// of the byte.
std::string runSeed(int flags, int threshold, int length, const std::string& data) {
  return bytes({flags, threshold | ((length - 8) << 2)}) + data;
}

// One gzip member of data; exits with a message when zlib fails, as nothing can be written then.
std::string gz(const std::string& data) {
  // Zeroed because zlib reads the allocator fields at the start; null ones select its own
  // allocator.
  z_stream stream{};
  // 31: a gzip wrapper, whose header zlib writes with a zero time stamp
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fprintf(stderr, "failed to start zlib\n");
    exit(1);
  }
  // deflateBound gives the most room the compressed data can need, so a single deflate call with
  // Z_FINISH can end the stream. That is why any status but Z_STREAM_END counts as a failure
  // below.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  // The cast only satisfies the type of next_in; deflate does not write to its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  // Cuts the buffer from its upper bound to the bytes really made; cbcl takes the member's
  // declared compressed size from this length.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    fprintf(stderr, "failed to compress a seed, zlib status %d\n", status);
    exit(1);
  }
  return out;
}

// little-endian bytes of a uint32, a uint16 and a float32, as the sequencer's files hold them
std::string le32(uint32_t value) {
  std::string out;
  // Shifting, rather than copying memory, gives the same bytes on a machine of either byte order:
  // 85 becomes 0x55, 0, 0, 0.
  for (int i = 0; i < 4; i++) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

// Keeps the two low bytes, so a value above 65535 loses its upper half.
std::string le16(uint32_t value) { return le32(value).substr(0, 2); }

std::string f32(float value) {
  uint32_t bits;
  // Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3f800000 and is
  // stored as 0, 0, 0x80, 0x3f.
  memcpy(&bits, &value, sizeof bits);
  return le32(bits);
}

// The read elements are put in as given, unsorted and unchecked, so a seed can list reads out of
// order or leave a gap in their numbers. The layout follows the closed Reads element, still inside
// Run; an empty one adds nothing.
std::string runInfo(const std::string& reads, const std::string& layout = "") {
  return "<?xml version=\"1.0\"?>\n<RunInfo Version=\"2\">\n  <Run Id=\"240102_M1_0007_HFLOW\" "
         "Number=\"7\">\n    <Flowcell>HFLOW</Flowcell>\n    <Instrument>M1</Instrument>\n"
         "    <Date>240102</Date>\n    <Reads>\n" +
         reads + "    </Reads>\n" + layout + "  </Run>\n</RunInfo>\n";
}

std::string runRead(int number, int cycles, bool index) {
  return "      <Read Number=\"" + std::to_string(number) + "\" NumCycles=\"" +
         std::to_string(cycles) + "\" IsIndexedRead=\"" + (index ? "Y" : "N") + "\" />\n";
}

// A CBCL file: version, 2 + 2 bits, four bins, the tiles {tile, clusters, calls packed two a
// byte (the low nibble first)} each as a gzip member, the flag of left-out clusters; shortBy
// makes each declared compressed size that many bytes short of its member.
struct SeedTile {
  uint32_t tile;
  uint32_t clusters;
  // Two calls share a byte, rounded up: 5 clusters take 3 bytes and leave the last high nibble
  // unused. Nothing here compares this length with clusters, so a new seed must keep the two in
  // step if its tile is meant to open.
  std::string calls;
};

std::string cbcl(const std::vector<SeedTile>& tiles, int leftOut = 0, int shortBy = 0,
                 int version = 1) {
  std::string entries;
  std::string members;
  for (const SeedTile& tile : tiles) {
    std::string member = gz(tile.calls);
    // The uncompressed size comes from the packed bytes and not from the cluster count. Only the
    // declared compressed size is lowered by shortBy; the member itself is appended whole, so the
    // next member starts later than the declared sizes add up to.
    entries += le32(tile.tile) + le32(tile.clusters) +
               le32(static_cast<uint32_t>(tile.calls.size())) +
               le32(static_cast<uint32_t>(member.size()) - static_cast<uint32_t>(shortBy));
    members += member;
  }
  // Four pairs of a bin number and its quality, 32 bytes in all.
  std::string bins =
      le32(0) + le32(0) + le32(1) + le32(12) + le32(2) + le32(23) + le32(3) + le32(37);
  // The size field is written as 0 for now, since the header's length is known only once its
  // entries are in. The fields take 12 bytes up to the bins, 32 for the bins, 4 for the tile
  // count, 16 for each tile and 1 for the flag, the same sum that cbclFuzzer checks.
  std::string header = le16(static_cast<uint32_t>(version)) + le32(0) + "\x02\x02" + le32(4) +
                       bins + le32(static_cast<uint32_t>(tiles.size())) + entries +
                       static_cast<char>(leftOut);
  std::string size = le32(static_cast<uint32_t>(header.size()));
  // Fills in the size after the two bytes of the version. Four bytes replace four, so the length
  // just measured stays true: with two tiles it is 12 + 32 + 4 + 32 + 1 = 81.
  header.replace(2, 4, size);
  return header + members;
}

// The count is taken from the flags, so the file is always 12 bytes plus its count, as
// filterFuzzer requires of a file that opens. Another version makes a file to be refused.
std::string filterFile(const std::string& flags, uint32_t version = 3) {
  return le32(0) + le32(version) + le32(static_cast<uint32_t>(flags.size())) + flags;
}

// Coordinates come in pairs, and the count in the header is half their number: six values make 3
// clusters. An odd value at the end would be written but not counted, so pass an even number.
std::string locsFile(const std::vector<float>& coordinates) {
  std::string out = le32(1) + f32(1.0f) + le32(static_cast<uint32_t>(coordinates.size() / 2));
  for (float value : coordinates) out += f32(value);
  return out;
}

// The default bases and qualities are both 16 characters long. A caller that replaces the bases
// has to pass qualities of the same length, or the record no longer matches itself.
std::string record(const std::string& header, const std::string& bases = "TTTTGGGGCCAACGTA",
                   const std::string& quality = "FFFF:FFF,FFFFFF:") {
  return header + "\n" + bases + "\n+\n" + quality + "\n";
}

std::string reads(std::initializer_list<std::string> headers) {
  std::string out;
  for (const std::string& header : headers) out += record(header);
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. Without that step, turning "\n" into "\r\n" would
  // find the same "\n" again and never end. For the same reason from must not be empty, as an
  // empty string is found at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; i++) out += text;
  return out;
}

struct Seed {
  // Without the "seed-" prefix, which main and checkTarget put in front to form the file name.
  // Names must differ within a target, or the later seed overwrites the earlier one.
  std::string name;
  // The whole file, option bytes included.
  std::string bytes;
};

struct Target {
  // Also the name of the target's folder below the corpus.
  const char* name;
  std::vector<Seed> seeds;
};

// Both writing and --check build the seeds here, and --check compares them byte for byte. A seed
// must therefore come out the same on each run, with nothing taken from the clock, from chance or
// from the machine.
std::vector<Target> allTargets() {
  // Columns are parted by spaces, but a TAB stands before the description, which itself holds
  // spaces. The exampleWithNames seed pairs this sheet with SHEET_NAMES.
  const std::string exampleSheet =
      "# Example run: four samples, dual 8+8 indexes, lane 1\n"
      "# index 1, index 2, output file, then a TAB and the sample description\n"
      "ACGTACGT TTGGCCAA liver_day2.fq\tLiver biopsy, day 2\n"
      "GATTACAG CCAATTGG liver_day9.fq\tLiver biopsy, day 9\n"
      "TGCATGCA AACCGGTT blood_ctrl.fq\tBlood, control\n";
  // The comment and the blank line stand between rows, so a reader has to skip them in mid-sheet
  // and not just at the top.
  const std::string singleSheet = "ACGTAC\tS1.fq\nTTGCAA\tS2.fq\n# spare\n\nGGGGGG\tS3.fq\n";
  // The eight-base indexes also serve longerThanGivenLength, which gives a length of only 6.
  const std::string dualSheet = "ACGTACGT TTGGCCAA a.fq\nGGGGAAAA CCCCTTTT b.fq\n";
  // At 26 bytes this is far shorter than the limit of 10000 most of its seeds use, so the window
  // then covers the whole text.
  const std::string lineText = "ACGTAC\tS1.fq\nTTGCAA\tS2.fq\n";

  const std::string oldSingle =
      reads({"@r1#ACGTACGT/1", "@r2#TTGGCCAA/1", "@r3#GATTACAA/1", "@r4#CCCCCCCC/1"});
  // The last record has parts of four bases where the others have eight, and the second ends in
  // /2, so neither the length nor the ending is uniform.
  const std::string oldDual =
      reads({"@r1#ACGTACGT#TTGGCCAA/1", "@r2#GATTACAG#CCAATTGG/2", "@r3#AAAA#CCCC/1"});
  const std::string newSingle = reads({kNewPrefix + "ACGTACGT", kNewPrefix + "TTGGCCAA",
                                       kNewPrefix + "GATTACAG", kNewPrefix + "NNNNNNNN"});
  const std::string newDual =
      reads({kNewPrefix + "ACGTACGT+TTGGCCAA", kNewPrefix + "GATTACAG+CCAATTGG",
             kNewPrefix + "TGCATGCA+AACCGGTA", kNewPrefix + "GGGGGGGG+CCCCCCCC"});
  // There is no '+' to cut at, so only a known length can part the 16 letters. The
  // newDualGivenLength seed supplies it, with RUN_LENGTH and a length of 8.
  const std::string newDualJoined =
      reads({kNewPrefix + "ACGTACGTTTGGCCAA", kNewPrefix + "GATTACAGCCAATTGG"});
  // These are the first two headers of newDual, unreversed; the seed differs by its RUN_REVERSE
  // flag.
  const std::string newDualReversed =
      reads({kNewPrefix + "ACGTACGT+TTGGCCAA", kNewPrefix + "GATTACAG+CCAATTGG"});
  // headerless reads, then their I1 file after the "#I1" line, names spelled three ways
  const std::string indexFiles =
      reads({"@r1/1", "@r2 1:N:0:", "@r3/1"}) + "#I1\n" + record("@r1", "ACGTACGT", "FFFFFFFF") +
      record("@r2/2", "TTGGCCAA", "FFFFFFFF") + record("@r3 2:N:0:", "GATTACAA", "FFFFFFFF");

  // headerSeed turns this into byte 0, which headerFuzzer reads back as 0 % 32 - 1 = -1.
  const int noLength = -1;
  // clang-format off
  return {
    {"headerFuzzer", {
      {"oldSingle", headerSeed(0, noLength, 0, kOldPrefix + "#ACGTACGT/1")},
      {"oldDual", headerSeed(0, noLength, 0, kOldPrefix + "#ACGTACGT#TTGGCCAA/1")},
      {"oldNoSlash", headerSeed(0, noLength, 0, kOldPrefix + "#ACGTACGT")},
      {"oldNoHash", headerSeed(0, noLength, 0, kOldPrefix + "/1")},
      {"oldEmptySecond", headerSeed(0, noLength, 0, "r#ACGTAC#/1")},
      {"oldZero", headerSeed(0, noLength, 0, kOldPrefix + "#0/1")},
      {"newSingle", headerSeed(HEADER_NEW, noLength, 0, kNewPrefix + "GATTACAG")},
      {"newSingleWithPlus", headerSeed(HEADER_NEW, noLength, 0, kNewPrefix + "GATTACAG+CCAATTGG")},
      {"newDualPlus", headerSeed(HEADER_NEW | HEADER_DUAL, 8, 8, kNewPrefix + "GATTACAG+CCAATTGG")},
      {"newDualJoined", headerSeed(HEADER_NEW | HEADER_DUAL, 8, 8, kNewPrefix + "GATTACAGCCAATTGG")},
      {"newDualGivenLength", headerSeed(HEADER_NEW | HEADER_DUAL | HEADER_LENGTH, 8, 8,
                                        kNewPrefix + "GATTACAGCCAATTGG")},
      {"newDualShorterThanGiven", headerSeed(HEADER_NEW | HEADER_DUAL | HEADER_LENGTH, 6, 6,
                                             "r 1:N:0:ACGT")},
      {"newDualNoWayToCut", headerSeed(HEADER_NEW | HEADER_DUAL, 6, 6, kNewPrefix + "ACGTACTTGCA")},
      {"newDualLongerFirst", headerSeed(HEADER_NEW | HEADER_DUAL, 6, 6, "r 1:N:0:ACGTACGT+TTGCAA")},
      {"newNoColon", headerSeed(HEADER_NEW, noLength, 0, "R1 1-N-0-ACGTAC")},
      {"newEmptyIndex", headerSeed(HEADER_NEW | HEADER_DUAL | HEADER_LENGTH, 6, 6, "r 1:N:0:")},
    }},
    {"sheetRowFuzzer", {
      {"single", rowSeed(0, 0, "ACGTAC out.fq")},
      {"dual", rowSeed(0, 0, "ACGTACGT TTGGCCAA liver_day2.fq")},
      {"dualReversed", rowSeed(ROW_REVERSE, 0, "ACGTACGT TTGGCCAA liver_day2.fq")},
      {"dualTabs", rowSeed(0, 0, "GATTACAG\tCCAATTGG\tliver_day9.fq")},
      {"dualAfterLongerRows", rowSeed(0, 0x8b, "GATTACAG CCAATTGG b.fq")},
      {"fourWords", rowSeed(0, 0, "ACGT TTGG out.fq extra")},
      {"oneWord", rowSeed(0, 0, "ACGTACGT")},
      {"blank", rowSeed(0, 0, " \t \r")},
      {"longerThanGivenLength", rowSeed(ROW_LENGTH, 7, "ACGTACGT TTGG a.fq")},
      {"fitsGivenLength", rowSeed(ROW_LENGTH, 9, "ACGTACGT TTGG a.fq")},
      {"carriageReturn", rowSeed(0, 0, "ACGT out.fq\r")},
      {"withN", rowSeed(ROW_REVERSE, 0, "ACGTNNNN GGTTRYKM a.fq")},
      {"spaceAround", rowSeed(0, 0, "  ACGT   a.fq  ")},
      {"nulInside", rowSeed(0, 0, "ACGT a.fq\0 TTTT b.fq"s)},
    }},
    {"sheetFileFuzzer", {
      {"singleLf", sheetSeed(0, 0, singleSheet)},
      {"singleCrLf", sheetSeed(0, 0, replaceAll(singleSheet, "\n", "\r\n"))},
      {"singleCr", sheetSeed(0, 0, replaceAll(singleSheet, "\n", "\r"))},
      {"dualLf", sheetSeed(0, 0, dualSheet)},
      {"dualCrLfReversed", sheetSeed(SHEET_REVERSE, 0, replaceAll(dualSheet, "\n", "\r\n"))},
      {"dualCr", sheetSeed(0, 0, replaceAll(dualSheet, "\n", "\r"))},
      {"exampleWithNames", sheetSeed(SHEET_NAMES, 0, exampleSheet)},
      {"mixedEndings", sheetSeed(0, 0, "ACGT a.fq\r\nTTGG b.fq\n")},
      {"mixedSingleDual", sheetSeed(0, 0, "ACGTACGT\ta.fq\nGGGGAAAA\tCCCCTTTT\tb.fq\n")},
      {"noLastTerminator", sheetSeed(0, 0, "ACGT a.fq\nTTGG b.fq")},
      {"duplicateIndex", sheetSeed(0, 0, "ACGT a.fq\nACGT b.fq\n")},
      {"commentsOnly", sheetSeed(0, 0, "# nothing here\n\n   \n")},
      {"nulInRow", sheetSeed(0, 0, "ACGT a.fq\nTT\0GG b.fq\n"s)},
      {"rowTooLong", sheetSeed(0, 0, "ACGT " + std::string(2100, 'a') + ".fq\n")},
      {"longerThanGivenLength", sheetSeed(SHEET_LENGTH, 6, dualSheet)},
      {"namesWithoutTabs", sheetSeed(SHEET_NAMES, 0, "ACGT a.fq\nTTGG b.fq extra words\n")},
    }},
    {"lineTypeFuzzer", {
      {"lf", lineTypeSeed(10000, lineText)},
      {"crlf", lineTypeSeed(10000, replaceAll(lineText, "\n", "\r\n"))},
      {"cr", lineTypeSeed(10000, replaceAll(lineText, "\n", "\r"))},
      {"mixed", lineTypeSeed(10000, "a\r\nb\nc\rd")},
      {"none", lineTypeSeed(10000, "no line end at all")},
      {"limitZero", lineTypeSeed(0, lineText)},
      {"limitSplitsCrLf", lineTypeSeed(5, "abcd\r\nefgh\r\n")},
      {"limitBeforeMixedTail", lineTypeSeed(12, "abcd\r\nefgh\r\nij\nkl\r")},
      {"limitOneLf", lineTypeSeed(1, "\nrest")},
      {"emptyText", lineTypeSeed(100, "")},
      {"lastByteCr", lineTypeSeed(10000, "ab\ncd\r")},
    }},
    {"runInfoFuzzer", {
      {"fourReads", runInfo(runRead(1, 151, false) + runRead(2, 10, true) + runRead(3, 10, true) +
                            runRead(4, 151, false),
                            "    <FlowcellLayout LaneCount=\"2\" SurfaceCount=\"2\" />\n")},
      {"tileSet", runInfo(runRead(1, 25, false) + runRead(2, 8, true),
                          "    <FlowcellLayout LaneCount=\"2\"><TileSet><Tiles>"
                          "<Tile>1_1101</Tile><Tile>2_1102</Tile></Tiles></TileSet>"
                          "</FlowcellLayout>\n")},
      {"noIndexCrLf", replaceAll(runInfo(runRead(2, 125, false) + runRead(1, 125, false)), "\n",
                                 "\r\n")},
      {"commentsAndReferences",
       "<!-- by hand -->\n<RunInfo><Run Number='3'><Flowcell><![CDATA[HF]]>&#x41;</Flowcell>"
       "<Instrument>A&amp;B</Instrument><Reads>" + runRead(1, 50, false) + "</Reads></Run></RunInfo>"},
      {"refusedGap", runInfo(runRead(1, 25, false) + runRead(3, 8, true))},
      {"refusedNotClosed", runInfo(runRead(1, 25, false)).substr(0, 150)},
    }},
    {"cbclFuzzer", {
      {"twoTiles", "\x06" + cbcl({{1101, 5, "\x0d\xb4\xf2"}, {1102, 2, "\x41"}})},
      {"oneByteShort", "\x01" + cbcl({{1101, 4, "\x5d\xe4"}, {2101, 3, "\x12\x03"}}, 0, 1)},
      {"leftOut", "\x03" + cbcl({{1101, 4, "\x5d\xe4"}}, 1)},
      {"manyCalls", "\xff" + cbcl({{1101, 3000, repeat(bytes({0x5d, 0xe4, 0, 0xff}), 375)}})},
      {"refusedVersion", "\x07" + cbcl({{1101, 2, "\x41"}}, 0, 0, 2)},
    }},
    {"filterFuzzer", {
      {"passedAndFailed", "\x02" + filterFile(bytes({1, 0, 3, 2, 0xff, 0, 1}))},
      {"emptyTile", bytes({0}) + filterFile("")},
      {"manyClusters", "\x3f" + filterFile(repeat(bytes({1, 1, 0, 1}), 500))},
      {"refusedVersion", bytes({0}) + filterFile(bytes({1}), 2)},
    }},
    {"positionsFuzzer", {
      {"locs", bytes({2 << 1}) + locsFile({0.0f, 0.0f, 1.25f, 101.25f, 2047.96f, 33.7f})},
      {"locsNotANumber", bytes({0}) + locsFile({1.0f, std::nanf("")})},
      {"clocs", bytes({1 | 3 << 1}) + "\x01" + le32(85) + bytes({2, 0, 0, 250, 255}) +
                std::string(82, '\0') + bytes({1, 7, 9, 0})},
      {"clocsEndsEarly", bytes({1}) + "\x01" + le32(3) + bytes({1, 5})},
    }},
    {"runFuzzer", {
      {"oldSingle", runSeed(0, 1, 8, oldSingle)},
      {"oldDual", runSeed(RUN_DUAL, 1, 8, oldDual)},
      {"newSingle", runSeed(RUN_NEW, 1, 8, newSingle)},
      {"newDual", runSeed(RUN_NEW | RUN_DUAL, 1, 8, newDual)},
      {"newDualGivenLength", runSeed(RUN_NEW | RUN_DUAL | RUN_LENGTH, 0, 8, newDualJoined)},
      {"newDualReversed", runSeed(RUN_NEW | RUN_DUAL | RUN_REVERSE, 2, 8, newDualReversed)},
      {"namesCompressed", runSeed(RUN_NEW | RUN_DUAL | RUN_NAMES | RUN_COMPRESS, 1, 8, newDual)},
      {"gzipInput", runSeed(RUN_NEW | RUN_DUAL, 1, 8, gz(newDual))},
      {"gzipTwoMembers", runSeed(RUN_NEW, 1, 8, gz(newSingle.substr(0, 120)) +
                                                gz(newSingle.substr(120)))},
      {"gzipTruncated", runSeed(RUN_NEW, 1, 8, [&] {
        std::string whole = gz(newSingle);
        // A gzip member ends with 8 bytes, a checksum and a length. Dropping 6 leaves the
        // compressed data complete but cuts the trailer after two bytes of the checksum.
        return whole.substr(0, whole.size() - 6);
      }())},
      {"crlf", runSeed(0, 1, 8, replaceAll(oldSingle, "\n", "\r\n"))},
      {"truncatedRecord", runSeed(RUN_NEW, 1, 8, newSingle.substr(0, newSingle.size() - 20))},
      {"noLastNewline", runSeed(0, 3, 8, oldSingle.substr(0, oldSingle.size() - 1))},
      {"empty", runSeed(RUN_COMPRESS, 1, 8, "")},
      {"headerWithoutIndex", runSeed(RUN_NEW, 1, 8, reads({"@r1 no index here"}))},
      {"longHeader", runSeed(0, 1, 8, reads({"@r1" + repeat(":x", 1500) + "#ACGTACGT/1"}) +
                                      oldSingle)},
      // a few kilobytes of gzip that inflate to megabytes: lines longer than the reader's buffer,
      // and more text than one read block
      {"gzipLongLine", runSeed(RUN_NEW, 1, 8, gz(record(kNewPrefix + "ACGTACGT",
                                                        std::string(3000000, 'A'),
                                                        std::string(3000000, 'F'))))},
      {"gzipManyRecords", runSeed(RUN_NEW | RUN_COMPRESS, 1, 8, gz(repeat(newSingle, 5000)))},
      {"indexFiles", runSeed(RUN_INDEX_FILES, 1, 8, indexFiles)},
      {"indexFilesOutOfStep", runSeed(RUN_INDEX_FILES, 1, 8, reads({"@r1", "@r2"}) + "#I1\n" +
                                                             record("@r2", "ACGTACGT", "FFFFFFFF"))},
    }},
  };
  // clang-format on
}

// The bytes of path, or false when it cannot be read.
bool readAll(const fs::path& path, std::string& text) {
  // Binary mode keeps every byte as stored, which matters for seeds with CR LF line ends and for
  // gzip data. When the file does not open, text is left untouched.
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes one seed; false after a message when it cannot.
bool writeSeed(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes what is still buffered, so the test has to come after it: a full disk may show
  // only at this point.
  out.close();
  if (!out) {
    fprintf(stderr, "failed to write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

// Says each seed that differs from the corpus, is missing from it or is in it but no longer
// made; true when there is none.
bool checkTarget(const fs::path& folder, const Target& target) {
  bool same = true;
  // The first loop collects the names made now, and the second uses them to find seed files in the
  // folder that no entry makes any more.
  std::set<std::string> made;
  for (const Seed& seed : target.seeds) {
    const std::string file = "seed-" + seed.name;
    made.insert(file);
    std::string committed;
    if (!readAll(folder / file, committed)) {
      fprintf(stderr, "'%s' is missing\n", (folder / file).c_str());
      same = false;
    } else if (committed != seed.bytes) {
      fprintf(stderr, "'%s' differs from the seed made now\n", (folder / file).c_str());
      same = false;
    }
  }
  std::error_code error;
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception. The loop is then skipped and the message after it reports the reason.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string file = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. Crashers and merged inputs lack it and are passed over.
    if (file.rfind("seed-", 0) == 0 && made.count(file) == 0) {
      fprintf(stderr, "'%s' is no longer made\n", entry.path().c_str());
      same = false;
    }
  }
  if (error) {
    fprintf(stderr, "failed to list '%s': %s\n", folder.c_str(), error.message().c_str());
    return false;
  }
  return same;
}

}  // namespace

// Exits with 0 on success, 1 when a seed cannot be written or the corpus is out of date, and 2 for
// wrong arguments.
int main(int argc, char** argv) {
  const bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    fprintf(stderr, "usage: %s [--check] corpusFolder\n", argv[0]);
    return 2;
  }
  // The folder is the last argument with or without --check.
  const fs::path corpus = argv[argc - 1];
  bool ok = true;
  for (const Target& target : allTargets()) {
    const fs::path folder = corpus / target.name;
    if (check) {
      // checkTarget stands first because && skips its right side once ok is false. This way every
      // target is checked and all differences are listed in one run.
      ok = checkTarget(folder, target) && ok;
      continue;
    }
    std::error_code error;
    // The result is ignored because it is false for a folder that already exists; only the error
    // code tells a real failure.
    fs::create_directories(folder, error);
    if (error) {
      fprintf(stderr, "failed to make '%s': %s\n", folder.c_str(), error.message().c_str());
      return 1;
    }
    for (const Seed& seed : target.seeds) {
      // Stops at the first failure; the seeds written before it stay in place, and a rerun
      // overwrites them.
      if (!writeSeed(folder / ("seed-" + seed.name), seed.bytes)) return 1;
    }
  }
  if (check && !ok) {
    fprintf(stderr, "the seed corpus is out of date: rerun makeSeeds on it\n");
    return 1;
  }
  return 0;
}
