/*
 * Checks the readers of base calls, filter flags and cluster positions against small inputs built
 * byte by byte in memory. The builders give well-formed bytes by default, and a case bends one
 * field to reach one particular error message. Table and header tests work on memory alone, while
 * the others write a scratch file, open a reader on it and take the clusters in pieces of several
 * sizes. A reader keeps its place between reads, so the pieces joined together must equal the
 * whole. Failures are compared by their full text, so rewording a message in the readers breaks
 * these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "baseCalls.h"
#include "runFolderSupport.h"

namespace {

using Bins = std::vector<std::pair<uint32_t, uint32_t>>;
// Each pair is a bin number and its quality. The qualities 0, 12, 23 and 37 print as '#' (0 is
// raised to 2), '-', '8' and 'F'.
const Bins kFourBins = {{0, 0}, {1, 12}, {2, 23}, {3, 37}};

// A CBCL header: version, bit widths, bins, tile entries {tile, clusters, uncompressed,
// compressed}, the flag of left-out clusters; its size field as the fields add up, plus sizeSlack.
std::string cbclHeader(const std::vector<CbclEntry>& tiles, int version = 1, int bitsPerCall = 2,
                       int bitsPerQuality = 2, const Bins& bins = kFourBins, int leftOut = 0,
                       int sizeSlack = 0) {
  std::string bytes;
  bytes += static_cast<char>(version & 0xff);
  bytes += static_cast<char>(version >> 8);
  // Holds the place of the size field, which is known only once all else is appended; putUint32
  // fills it in below at offset 2, right after the two version bytes.
  bytes += uint32Bytes(0);
  bytes += static_cast<char>(bitsPerCall);
  bytes += static_cast<char>(bitsPerQuality);
  bytes += uint32Bytes(static_cast<uint32_t>(bins.size()));
  for (const auto& bin : bins) bytes += uint32Bytes(bin.first) + uint32Bytes(bin.second);
  bytes += uint32Bytes(static_cast<uint32_t>(tiles.size()));
  for (const CbclEntry& tile : tiles) {
    bytes += uint32Bytes(tile.tile) + uint32Bytes(tile.clusters) + uint32Bytes(tile.uncompressed) +
             uint32Bytes(tile.compressed);
  }
  bytes += static_cast<char>(leftOut);
  // The sum is taken as a signed int so that a negative sizeSlack can shrink it. Four bins and two
  // tiles make 2 + 4 + 2 + 4 + 32 + 4 + 32 + 1 = 81 bytes, so a slack of -70 writes 11.
  putUint32(bytes, 2, static_cast<uint32_t>(static_cast<int>(bytes.size()) + sizeSlack));
  return bytes;
}

// The bytes of a filter file: three 32-bit numbers (0, 3 and the count of clusters), then one byte
// per cluster. The flags go in unmasked, so a test can set bits other than the lowest.
std::string flagsOf(const std::vector<int>& flags) {
  std::string bytes =
      uint32Bytes(0) + uint32Bytes(3) + uint32Bytes(static_cast<uint32_t>(flags.size()));
  for (int flag : flags) bytes += static_cast<char>(flag);
  return bytes;
}

}  // namespace

// The low two bits of a byte pick the base from A, C, G, T and the high six are the quality,
// printed as quality + 33. 0x77 is 29 * 4 + 3, so it gives T and 29 + 33 = 62, '>'. Byte 0 is the
// exception: it reads as N, not as A. Qualities below 2 come out as 2.
TEST(BaseCalls, BclBytesReadAsBaseAndQuality) {
  struct Case {
    int code;
    char base;
    char quality;
  };
  const Case cases[] = {
      {0, 'N', '#'},     // a no-call
      {1, 'C', '#'},     // quality 0 raised to 2
      {6, 'G', '#'},     // quality 1 raised to 2
      {8, 'A', '#'},     // quality 2
      {0x41, 'C', '1'},  // quality 16
      {0x77, 'T', '>'},  // quality 29
      {0xfe, 'G', '`'},  // quality 63
  };
  const CallTable& table = CallTable::bcl();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.base, table.base[c.code]);
    EXPECT_EQ(c.quality, table.quality[c.code]);
  }
}

// A nibble holds the base in its low two bits and the bin in its high two. Nibble 11 is 2 * 4 + 3:
// base T, bin 2, quality 23, printed as '8'.
TEST(BaseCalls, CbclNibblesReadAsBaseAndTheirBinsQuality) {
  struct Case {
    Bins bins;
    int nibble;
    char base;
    char quality;
  };
  // The bins' first numbers are out of order and none equals its position, so a lookup by that
  // number instead of by position would fail. Nibble 5 takes the bin at position 1 and its quality
  // 30, '?'. Nibble 0 stays N with '#' although the bin at position 0 says 40.
  const Bins unordered = {{7, 40}, {5, 30}, {6, 1}, {4, 20}};
  const Case cases[] = {
      {kFourBins, 0, 'N', '#'},
      {kFourBins, 1, 'C', '#'},
      {kFourBins, 4, 'A', '-'},
      {kFourBins, 11, 'T', '8'},
      {kFourBins, 14, 'G', 'F'},
      // the bin is the nibble's high bits, its quality the bin's second number
      {unordered, 3, 'T', 'I'},
      {unordered, 5, 'C', '?'},
      {unordered, 9, 'C', '#'},
      {unordered, 15, 'T', '5'},
      {unordered, 0, 'N', '#'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nibble);
    CallTable table = CallTable::cbcl(c.bins);
    EXPECT_EQ(c.base, table.base[c.nibble]);
    EXPECT_EQ(c.quality, table.quality[c.nibble]);
  }
}

// The sound header is parsed first and its fields compared, then each case damages one thing and
// must be refused with its own message. The messages carry the offending numbers, so they also
// show that the field was decoded rightly.
TEST(BaseCalls, CbclHeadersAreReadAndChecked) {
  const std::vector<CbclEntry> tiles = {{1101, 28, 14, 34}, {2101, 5, 3, 20}};
  std::string good = cbclHeader(tiles);
  CbclHeader header;
  std::string why;
  ASSERT_TRUE(
      CbclHeader::parse(reinterpret_cast<const uint8_t*>(good.data()), good.size(), header, why))
      << why;
  EXPECT_EQ(1, header.version);
  EXPECT_EQ(good.size(), header.headerSize);
  EXPECT_EQ(kFourBins, header.bins);
  ASSERT_EQ(2u, header.tiles.size());
  EXPECT_EQ(2101u, header.tiles[1].tile);
  EXPECT_EQ(5u, header.tiles[1].clusters);
  EXPECT_EQ(3u, header.tiles[1].uncompressedSize);
  EXPECT_EQ(20u, header.tiles[1].compressedSize);
  EXPECT_FALSE(header.nonPassingExcluded);

  struct Case {
    std::string bytes;
    const char* why;
  };
  // The first two cases end before the size field is complete and one byte short of the size it
  // claims. Version 256 has a low byte of 0 and a high byte of 1, so it shows that both bytes are
  // read. The slack of 1 comes with an extra "x" so that all 82 claimed bytes are present and only
  // the tile count disagrees with them.
  const Case cases[] = {
      {good.substr(0, 5), "the CBCL header is cut short"},
      {good.substr(0, good.size() - 1), "the CBCL header is cut short"},
      {cbclHeader(tiles, 2), "unknown CBCL version 2"},
      {cbclHeader(tiles, 256), "unknown CBCL version 256"},
      {cbclHeader(tiles, 1, 2, 4), "2 bits per base call and 4 per quality; only 2 and 2 are read"},
      {cbclHeader(tiles, 1, 3, 2), "3 bits per base call and 2 per quality; only 2 and 2 are read"},
      {cbclHeader(tiles, 1, 2, 2, {{0, 0}, {1, 12}, {2, 23}}),
       "3 quality bins where two bits of quality name 4"},
      {cbclHeader(tiles, 1, 2, 2, {{0, 0}, {1, 12}, {2, 23}, {3, 94}}),
       "quality bin 3 gives quality 94, above 93"},
      {cbclHeader(tiles, 1, 2, 2, kFourBins, 2),
       "a CBCL flag of 2 for the clusters that failed the filter"},
      {cbclHeader(tiles, 1, 2, 2, kFourBins, 0, 1) + "x",
       "the CBCL header's 2 tiles do not fill its 82 bytes"},
      {cbclHeader({{1101, 28, 14, 34}, {1101, 28, 14, 34}}),
       "tile 1101 stands twice in the CBCL header"},
      {cbclHeader(tiles, 1, 2, 2, kFourBins, 0, -70), "a CBCL header size of 11 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(CbclHeader::parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                   header, why));
    EXPECT_EQ(c.why, why);
  }
}

TEST(BaseCalls, CbclCallsOfATileComeInAnyPiecesTheLowNibbleFirst) {
  ScratchFolder scratch;
  const std::string path = scratch.path() + "/L001_1.cbcl";
  // calls of five clusters: C at 37, N, A at 12, T at 23, G at 0 (a last padding nibble of 0xf)
  const std::string calls = "\x0d\xb4\xf2";
  std::string member = gzipOf(calls);
  // Another tile's member stands in front, so tile 1102 is found only if reading starts at the
  // offset given to openCbcl, past the header and this member.
  std::string other = gzipOf("\x11");
  writeBytes(path, cbclHeader({{1101, 1, 1, static_cast<uint32_t>(other.size())},
                               {1102, 5, 3, static_cast<uint32_t>(member.size())}}) +
                       other + member);
  CbclHeader header;
  TileFile file{path, 1, 1102};
  ASSERT_TRUE(CbclHeader::load(file, header));
  // Two calls share a byte, so the cuts matter: {3, 2} ends its first read on a low nibble and
  // starts the next on the high nibble of the same byte, and {1, 2, 2} has reads that straddle two
  // bytes. A reader that dropped the half-used byte would lose a call.
  for (const std::vector<size_t>& pieces :
       {std::vector<size_t>{5}, {1, 1, 1, 1, 1}, {1, 2, 2}, {3, 2}, {2, 3}}) {
    SCOPED_TRACE(testing::PrintToString(pieces));
    CycleFile cycle;
    ASSERT_TRUE(cycle.openCbcl(file, header, 1, header.headerSize + other.size(), 5));
    EXPECT_EQ(5u, cycle.clusters());
    std::string bases;
    std::string qualities;
    for (size_t piece : pieces) {
      uint8_t codes[5];
      ASSERT_TRUE(cycle.read(piece, codes));
      for (size_t i = 0; i < piece; i++) {
        bases += cycle.table().base[codes[i]];
        qualities += cycle.table().quality[codes[i]];
      }
    }
    EXPECT_EQ("CNATG", bases);
    EXPECT_EQ("F#-8#", qualities);
    // With all five calls taken, the member must be complete, and end() must be the offset just
    // past its compressed bytes.
    EXPECT_TRUE(cycle.finish());
    EXPECT_EQ(header.headerSize + other.size() + member.size(), cycle.end());
  }
}

TEST(BaseCalls, FilterFlagsAreBitZero) {
  ScratchFolder scratch;
  const std::string path = scratch.path() + "/s_1_1101.filter";
  // Only the lowest bit counts: 3 and 0xff pass, 2 and 0xfe do not. That makes four passing
  // clusters, and read() must give plain 0 or 1 whatever the other bits were.
  writeBytes(path, flagsOf({1, 0, 3, 2, 0xff, 0xfe, 1}));
  FilterFile filter;
  ASSERT_TRUE(filter.open({path, 1, 1101}));
  EXPECT_EQ(7u, filter.clusters());
  uint32_t passed = 0;
  ASSERT_TRUE(filter.countPassed(passed));
  EXPECT_EQ(4u, passed);
  // counting leaves the flags to be read from the first
  std::vector<uint8_t> flags(7);
  ASSERT_TRUE(filter.read(3, flags.data()));
  ASSERT_TRUE(filter.read(4, flags.data() + 3));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1}), flags);
}

TEST(BaseCalls, PositionsBecomeTheCoordinatesOfNames) {
  ScratchFolder scratch;
  struct Case {
    const char* name;
    std::string bytes;
    PositionFile::Kind kind;
    std::vector<int32_t> x;
    std::vector<int32_t> y;
  };
  // A locs file opens with 12 bytes (1, the float 1.0 and the number of clusters), followed by an
  // x and a y float per cluster. For 1.25 the x is 12.5 + 1000 = 1012.5, which rounds to 1013; for
  // -0.25 it is 997.5, which rounds to 998.
  std::string locs = uint32Bytes(1) + floatBytes(1.0f) + uint32Bytes(5);
  // 10 * x + 1000, rounded half away from zero
  for (float value : {0.0f, 1.25f, 1.375f, -0.25f, 2047.96f}) {
    locs += floatBytes(value) + floatBytes(value + 100.0f);
  }
  // bins 0 and 83 (the second row's second bin) hold clusters, the others none
  std::string clocs = std::string("\x01", 1) + uint32Bytes(85) + std::string("\x02\0\0\xfa\xff", 5);
  // The 82 zeros are the empty bins 1 to 82. Bin 83 is the second of the second row, so its
  // cluster at (7, 9) lies at 1000 + 250 + 7 = 1257 and 1000 + 250 + 9 = 1259. One empty bin
  // completes the 85 the header claims.
  clocs += std::string(82, '\0') + "\x01\x07\x09" + std::string(1, '\0');
  const Case cases[] = {
      {"locs",
       locs,
       PositionFile::LOCS,
       {1000, 1013, 1014, 998, 21480},
       {2000, 2013, 2014, 1998, 22480}},
      {"clocs", clocs, PositionFile::CLOCS, {1000, 1250, 1257}, {1000, 1255, 1259}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, c.x.size()}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      std::string path = scratch.path() + "/positions";
      writeBytes(path, c.bytes);
      PositionFile positions;
      ASSERT_TRUE(positions.open({path, 1, 1101}, c.kind));
      ASSERT_EQ(c.x.size(), positions.clusters());
      std::vector<int32_t> x(c.x.size());
      std::vector<int32_t> y(c.x.size());
      for (size_t at = 0; at < x.size(); at += piece) {
        // The last piece may be smaller: five clusters in pieces of two leave one, and asking for
        // two would run past the vectors.
        size_t n = std::min(piece, x.size() - at);
        ASSERT_TRUE(positions.read(n, x.data() + at, y.data() + at));
      }
      EXPECT_EQ(c.x, x);
      EXPECT_EQ(c.y, y);
    }
  }
}

TEST(BaseCalls, DamagedPositionFilesAreRefused) {
  ScratchFolder scratch;
  const std::string path = scratch.path() + "/s_1_1101.clocs";
  struct Case {
    std::string bytes;
    PositionFile::Kind kind;
    const char* cause;
  };
  const std::string clocsHeader = std::string("\x01", 1) + uint32Bytes(3);
  // In the second case the first bin claims a cluster but its y byte is absent. In the third the 5
  // header bytes, a bin of 3 bytes and two empty bins end at byte 10, with "x" as the eleventh.
  const Case cases[] = {
      {"\x01", PositionFile::CLOCS, "the positions' header is cut short"},
      {clocsHeader + "\x01\x05", PositionFile::CLOCS, "the positions file ends in bin 1 of 3"},
      {clocsHeader + "\x01\x05\x05" + std::string(2, '\0') + "x", PositionFile::CLOCS,
       "the positions file's 3 bins end at byte 10 of 11"},
      {std::string("\x02", 1) + uint32Bytes(0), PositionFile::CLOCS,
       "unknown positions file version 2"},
      {std::string("\x01", 1) + uint32Bytes(4000000000u), PositionFile::CLOCS,
       "the positions file claims 4000000000 bins"},
      {uint32Bytes(2) + floatBytes(1) + uint32Bytes(0), PositionFile::LOCS,
       "unknown positions file version 2"},
      {uint32Bytes(1) + floatBytes(1) + uint32Bytes(2) + floatBytes(1), PositionFile::LOCS,
       "the positions file holds 4 bytes of positions for 2 clusters"},
      {uint32Bytes(1) + floatBytes(1), PositionFile::LOCS, "the positions' header is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    writeBytes(path, c.bytes);
    PositionFile positions;
    // The kind is passed in, so the locs cases work under the .clocs name too. The captured text
    // is compared whole, which also shows that a failure prints exactly one line.
    std::string messages = stderrOf([&] { EXPECT_FALSE(positions.open({path, 1, 1101}, c.kind)); });
    EXPECT_EQ("failed to read '" + path + "' (lane 1, tile 1101): " + c.cause + "\n", messages);
  }
  // a position no name can hold is said when it is read
  writeBytes(path, uint32Bytes(1) + floatBytes(1) + uint32Bytes(2) + floatBytes(1) + floatBytes(2) +
                       floatBytes(INFINITY) + floatBytes(3));
  PositionFile positions;
  // Opening succeeds because the 16 bytes of positions match the two clusters claimed; only the
  // values are bad. The message counts clusters from 0, so the infinite x belongs to cluster 1.
  ASSERT_TRUE(positions.open({path, 1, 1101}, PositionFile::LOCS));
  int32_t x[2];
  int32_t y[2];
  std::string messages = stderrOf([&] { EXPECT_FALSE(positions.read(2, x, y)); });
  EXPECT_EQ("failed to read '" + path +
                "' (lane 1, tile 1101): cluster 1 lies at (inf, 3), a position no record name "
                "can hold\n",
            messages);
}
