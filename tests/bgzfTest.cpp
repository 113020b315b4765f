/*
 * Checks reading and writing of BGZF, with zlib as the independent judge on both sides. Blocks
 * built here by hand are joined, damaged or cut, then read back at several thread counts, which
 * must all give the same text and the same ending. In the other direction, text compressed by
 * bgzfCompress is walked block by block and then inflated by zlib. The end-of-file block is a
 * piece of its own that tests append where they need it, since neither the block builders nor
 * bgzfCompress add it.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bgzf.h"
#include "fastqReader.h"
#include "testSupport.h"

namespace {

// One BGZF block of text made by zlib, independently of the code under test.
std::string blockOf(const std::string& text) {
  // Negative window bits ask zlib for bare deflate data, because the gzip header and trailer are
  // put on by hand below.
  std::string data = deflatedOf(text, -15);
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int b = 0; b < bytes; b++) out += static_cast<char>(value >> (8 * b));
    return out;
  };
  // 18 bytes of header (the 16 literal ones and the 2-byte block size), the data, and 8 bytes of
  // trailer (CRC and text size). The header stores this total less one, little-endian, so tests
  // that alter the size do it at bytes 16 and 17.
  size_t blockSize = 18 + data.size() + 8;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16) +
         le(static_cast<uint32_t>(blockSize - 1), 2) + data + le(crc, 4) +
         le(static_cast<uint32_t>(text.size()), 4);
}

const std::string kEof(reinterpret_cast<const char*>(kBgzfEof), kBgzfEofSize);

// The blocks of text cut every blockText bytes, without the end-of-file block.
std::vector<std::string> blocksOf(const std::string& text, size_t blockText) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at < text.size(); at += blockText) {
    blocks.push_back(blockOf(text.substr(at, blockText)));
  }
  return blocks;
}

// The blocks from `from` up to but not including `to`, so leaving out block b is join(blocks, 0,
// b) + join(blocks, b + 1).
std::string join(const std::vector<std::string>& blocks, size_t from = 0, size_t to = SIZE_MAX) {
  std::string out;
  for (size_t b = from; b < blocks.size() && b < to; b++) out += blocks[b];
  return out;
}

// Records of 42 bytes each.
std::string fastqText(int records) {
  std::string text;
  for (int i = 0; i < records; i++) {
    std::string number = std::to_string(i);
    text += "@r" + std::string(6 - number.size(), '0') + number +
            " 1:N:0:ACGTAC\nACGTTGCA\n+\nIIIIFFFF\n";
  }
  return text;
}

const int kThreadCounts[] = {1, 2, 5};

}  // namespace

TEST(Bgzf, ReadsEveryBlockInOrderWithAnyThreadCount) {
  std::string text = fastqText(30000);
  std::vector<std::string> small = blocksOf(text, 700);  // thousands of blocks, many per read
  std::vector<std::string> full = blocksOf(text, kBgzfBlockText);
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // An end-of-file block in the middle must not end the reading, as joined files contain one. In
  // the last case nine blocks cover the first 6300 bytes and an ordinary gzip member, which states
  // no block size, carries the rest.
  const Case cases[] = {
      {"small blocks", join(small) + kEof, text},
      {"full blocks", join(full) + kEof, text},
      {"only the end-of-file block", kEof, ""},
      {"an empty block inside", join(small, 0, 5) + kEof + join(small, 5) + kEof, text},
      {"two files one after the other", join(full) + kEof + join(small) + kEof, text + text},
      {"a plain member after the blocks", join(small, 0, 9) + gzipOf(text.substr(9 * 700)), text},
  };
  for (const Case& c : cases) {
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.what) + ", -j " + std::to_string(threads));
      auto [got, result] = readBack(c.bytes, threads > 1, threads);
      EXPECT_EQ("end", result);
      // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of text.
      EXPECT_TRUE(got == c.text) << got.size() << " bytes instead of " << c.text.size();
    }
  }
}

// Whatever the damage and the thread count, the text of the 30 blocks before it, 30 * 1386 = 41580
// bytes, must come out in full, nothing of the damaged block may follow, and the error must be the
// same.
TEST(Bgzf, DamageEndsReadingAfterTheWholeBlocksBeforeIt) {
  std::string text = fastqText(3000);
  const size_t blockText = 33 * 42;  // whole records per block
  std::vector<std::string> blocks = blocksOf(text, blockText);
  ASSERT_GT(blocks.size(), 40u);
  const size_t bad = 30;  // the damaged block: the text of those before it comes out
  // Flips bits of one byte in the bad block. An `at` below the block's size counts from its start;
  // the size plus n counts n bytes back from its end, so last + 8 is the first byte of the CRC and
  // last + 4 the first of the text size.
  auto damaged = [&](size_t at, uint8_t flip) {
    std::vector<std::string> copy = blocks;
    copy[bad][at < copy[bad].size() ? at : copy[bad].size() - (at - copy[bad].size())] ^=
        static_cast<char>(flip);
    return join(copy) + kEof;
  };
  std::string bigger = blocks[bad], smaller = blocks[bad];
  bigger[16] = static_cast<char>(bigger[16] + 1);
  smaller[16] = static_cast<char>(smaller[16] - 1);
  std::string tooShort = blocks[bad];
  tooShort[16] = 10;  // smaller than its own header and trailer
  tooShort[17] = 0;
  auto with = [&](const std::string& block) {
    return join(blocks, 0, bad) + block + join(blocks, bad + 1) + kEof;
  };
  const size_t last = blocks[bad].size();
  struct Case {
    const char* what;
    std::string bytes;
    const char* result;
  };
  // Flipping 0x02 in the second size byte turns the claimed 1386 into 1898. A cut between blocks
  // leaves only whole blocks, so it is the absence of the end-of-file block that makes it an
  // error.
  const Case cases[] = {
      {"CRC flipped", damaged(last + 8, 1), "incorrect data check"},
      {"size flipped", damaged(last + 4, 1), "incorrect data check"},
      {"size doubled", damaged(last + 3, 0x02), "incorrect data check"},
      {"deflate data flipped", damaged(30, 0x55), "invalid compressed data"},
      {"block size one too big", with(bigger), "invalid compressed data"},
      {"block size one too small", with(smaller), "invalid compressed data"},
      {"block size shorter than its header", with(tooShort), "invalid gzip header"},
      {"bad method", damaged(2, 0x01), "invalid gzip header"},
      {"cut inside a block", join(blocks, 0, bad) + blocks[bad].substr(0, 40),
       "unexpected end of file"},
      {"cut between blocks", join(blocks, 0, bad), "unexpected end of file"},
      {"garbage between blocks", join(blocks, 0, bad) + "garbage" + join(blocks, bad) + kEof,
       "trailing garbage after compressed data"},
  };
  for (const Case& c : cases) {
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.what) + ", -j " + std::to_string(threads));
      auto [got, result] = readBack(c.bytes, threads > 1, threads);
      EXPECT_EQ(c.result, result);
      EXPECT_TRUE(got == text.substr(0, bad * blockText))
          << got.size() << " bytes instead of " << bad * blockText;
    }
  }
}

TEST(Bgzf, CompressesIntoFullBlocksThatGzipReads) {
  std::string text = fastqText(20000);  // about 15 blocks
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // The sizes stand at the borders: nothing, one byte, exactly one full block, one byte more,
  // which needs a second block, and many blocks.
  for (size_t size : {size_t{0}, size_t{1}, kBgzfBlockText, kBgzfBlockText + 1, text.size()}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> out(bgzfCompressBound(size));
    size_t written = bgzfCompress(compressor, text.data(), size, out.data(), out.size());
    // Empty text must give no bytes at all, not an empty block, and any other text must give some.
    ASSERT_EQ(size == 0, written == 0);
    // every block whole, with the size it says, all but the last full of text
    size_t blocks = 0;
    for (size_t at = 0; at < written;) {
      BgzfMember member = parseBgzfMember(out.data() + at, written - at);
      ASSERT_EQ(BgzfMember::BLOCK, member.kind);
      size_t blockText = bgzfTextSize(out.data() + at, member.blockSize);
      at += member.blockSize;
      // `at` has already moved past this block, so at == written marks the last one. It holds what
      // the `blocks` full ones before it left over; every other block must be full.
      EXPECT_EQ(at == written ? size - blocks * kBgzfBlockText : kBgzfBlockText, blockText);
      blocks++;
    }
    EXPECT_EQ((size + kBgzfBlockText - 1) / kBgzfBlockText, blocks);
    // zlib reads the blocks as a series of gzip members
    std::string bytes(reinterpret_cast<const char*>(out.data()), written);
    bytes += kEof;
    std::string back;
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so it checks each
    // block's CRC and size too.
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    char chunk[65536];
    while (z.avail_in > 0) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      int status = inflate(&z, Z_NO_FLUSH);
      ASSERT_TRUE(status == Z_OK || status == Z_STREAM_END) << status;
      back.append(chunk, sizeof chunk - z.avail_out);
      // inflate stops at the end of each member, so the stream is reset to go on with the next
      // one; next_in and avail_in keep their place.
      if (status == Z_STREAM_END) inflateReset(&z);
    }
    inflateEnd(&z);
    EXPECT_TRUE(back == text.substr(0, size));
  }
  libdeflate_free_compressor(compressor);
}
