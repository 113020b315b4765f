#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bgzf.h"
#include "fastqReader.h"
#include "testSupport.h"

// Writes text to a fresh file and reads it back through FastqReader, `lines` lines at a time;
// each piece is prefixed by the number of lines found. With readAhead, a thread of the reader's
// reads and decompresses ahead, which must change nothing the reader hands out.
static std::vector<std::string> linesOf(const std::string& text, bool gzip, int lines = 1,
                                        bool readAhead = false) {
  char path[] = "/tmp/lineReaderXXXXXX";
  int fd = mkstemp(path);
  close(fd);
  if (gzip) {
    gzFile out = gzopen(path, "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
  } else {
    std::ofstream(path, std::ios::binary) << text;
  }
  FastqReader reader(readAhead);
  std::vector<std::string> pieces;
  EXPECT_TRUE(reader.open(path));
  const char* line;
  size_t length;
  int got;
  while ((got = reader.next(line, length, lines)) > 0) {
    pieces.push_back((lines == 1 ? "" : std::to_string(got) + ":") + std::string(line, length));
  }
  EXPECT_EQ(0, got);
  unlink(path);
  return pieces;
}

TEST(FastqReader, DeliversWholeLinesOfAnyLength) {
  std::string longLine(3 * 1024 * 1024 + 17, 'A');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a\n", "b\n"}},
      {"a\r\nlast", {"a\r\n", "last\n"}},  // a missing line end is added
      {"a\r\nlast\r", {"a\r\n", "last\r\n"}},
      {"\n\n", {"\n", "\n"}},
      {longLine + "\nx\n", {longLine + "\n", "x\n"}},
  };
  for (const Case& c : cases) {
    for (bool gzip : {false, true}) {
      for (bool ahead : {false, true}) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 20)) + (gzip ? " gzip" : " plain") +
                     (ahead ? " read ahead" : ""));
        EXPECT_EQ(c.lines, linesOf(c.text, gzip, 1, ahead));
      }
    }
  }
}

TEST(FastqReader, DeliversSeveralLinesInOnePiece) {
  std::string longLine(3 * 1024 * 1024, 'C');
  for (bool gzip : {false, true}) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(gzip ? "gzip" : "plain") + (ahead ? " read ahead" : ""));
      EXPECT_EQ((std::vector<std::string>{"3:a\nb\nc\n", "3:d\r\ne\r\nf\n"}),
                linesOf("a\nb\nc\nd\r\ne\r\nf", gzip, 3, ahead));
      EXPECT_EQ((std::vector<std::string>{"3:a\nb\nc\n", "1:d\n"}),
                linesOf("a\nb\nc\nd\n", gzip, 3, ahead));
      EXPECT_EQ((std::vector<std::string>{"3:h\n" + longLine + "\n+\n"}),
                linesOf("h\n" + longLine + "\n+\n", gzip, 3, ahead));
    }
  }
}

TEST(FastqReader, TellsTheFirstLinesLength) {
  // records of many lengths over several blocks, so that some straddle a block's end
  std::string text;
  std::vector<size_t> headers;
  for (int i = 0; text.size() < 5 * 1024 * 1024; i++) {
    std::string header = "@r" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'h');
    headers.push_back(header.size() + 1);
    text += header + "\n" + std::string(static_cast<size_t>(i % 301), 'A') + "\n+\n" +
            std::string(static_cast<size_t>(i % 301), 'I') + "\n";
  }
  for (bool gzip : {false, true}) {
    for (bool unended : {false, true}) {
      bool ahead = gzip == unended;  // each way of reading meets both kinds of file
      SCOPED_TRACE(std::string(gzip ? "gzip" : "plain") + (unended ? " last line unended" : "") +
                   (ahead ? " read ahead" : ""));
      std::string content = text + (unended ? "@last\nA\n+\nI" : "@last\nA\n+\nI\n");
      std::string path = testing::TempDir() + "lineReaderFirst." + std::to_string(getpid());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << (gzip ? gzipOf(content) : content);
      FastqReader reader(ahead);
      ASSERT_TRUE(reader.open(path.c_str()));
      const char* record;
      size_t length;
      size_t n = 0;
      while (reader.next(record, length, 4) == 4) {
        if (n < headers.size()) {
          ASSERT_EQ(headers[n], reader.firstLineLength()) << "record " << n;
        } else {
          EXPECT_EQ(6u, reader.firstLineLength());
        }
        n++;
      }
      EXPECT_EQ(headers.size() + 1, n);
      EXPECT_EQ(0, reader.next(record, length, 4));
      unlink(path.c_str());
    }
  }
  // a header without line end is all the text there is, and gets one
  std::string path = testing::TempDir() + "lineReaderFirst." + std::to_string(getpid());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "@cut";
  FastqReader reader;
  ASSERT_TRUE(reader.open(path.c_str()));
  const char* record;
  size_t length;
  EXPECT_EQ(1, reader.next(record, length, 4));
  EXPECT_EQ(5u, reader.firstLineLength());
  EXPECT_EQ("@cut\n", std::string(record, length));
  unlink(path.c_str());
}

TEST(FastqReader, ReadsConcatenatedMembersAndReportsDamage) {
  std::string text;
  for (int i = 0; i < 20000; i++) text += "@r" + std::to_string(i) + "#ACGTAC/1\nACGT\n+\nIIII\n";
  std::string member = gzipOf(text);
  std::string crcFlipped = member, lengthFlipped = member, dataFlipped = member;
  crcFlipped[crcFlipped.size() - 8] ^= 1;
  lengthFlipped[lengthFlipped.size() - 1] ^= 1;
  dataFlipped[member.size() / 2] ^= 0x55;
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // nullptr-like: empty means "any prefix"
    const char* result;
  };
  const Case cases[] = {
      {"two members", member + gzipOf("tail\n"), text + "tail\n", "end"},
      {"an empty member", gzipOf(""), "", "end"},
      {"cut short", member.substr(0, member.size() - 20), "", "unexpected end of file"},
      {"CRC flipped", crcFlipped, "", "incorrect data check"},
      {"length flipped", lengthFlipped, "", "incorrect data check"},
      {"data flipped", dataFlipped, "", ""},
      {"trailing garbage", member + "garbage", "", "trailing garbage after compressed data"},
      {"bad header", std::string("\x1f\x8b\x09", 3) + member.substr(3), "", "invalid gzip header"},
  };
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ahead ? ", read ahead" : ""));
      auto [got, result] = readBack(c.bytes, ahead);
      if (c.result[0] != '\0') {
        EXPECT_EQ(c.result, result);
      } else {
        // damage inside the data is caught by the decoder or, at the latest, by the check
        EXPECT_NE("end", result);
      }
      if (!c.text.empty() || std::string(c.result) == "end") {
        EXPECT_EQ(c.text, got);
      }
      // what came before the damage is exact; text decoded from damaged data may be handed out
      // before the check at the member's end fails, so only the part well before the damaged
      // byte (half way through the compressed data) is compared there
      size_t exact = std::min(got.size(), text.size());
      if (std::string(c.what) == "data flipped") exact = std::min(exact, text.size() / 4);
      EXPECT_EQ(0, text.compare(0, exact, got, 0, exact));
    }
  }
}

TEST(FastqReader, RefusesMissingFilesAndDirectories) {
  FastqReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/file.fq"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(reader.open("/tmp"));
  EXPECT_EQ(EISDIR, errno);
}

// BGZF blocks of text and the end-of-file block
static std::string bgzfOf(const std::string& text) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::string out(bgzfCompressBound(text.size()), '\0');
  size_t size = bgzfCompress(compressor, text.data(), text.size(),
                             reinterpret_cast<uint8_t*>(out.data()), out.size());
  libdeflate_free_compressor(compressor);
  out.resize(size);
  return out + std::string(reinterpret_cast<const char*>(kBgzfEof), kBgzfEofSize);
}

TEST(FastqReader, ReadsPipesOfOneGroupWhateverTheirWriterWritesFirst) {
  alarm(120);  // a reader that waits on the wrong pipe waits for ever: end the test instead
  // a data file of 6 MiB, more than a read-ahead thread holds, beside an index file of random
  // reads, whose compressed bytes fill a pipe several times
  std::string data, index;
  uint32_t random = 1;
  auto randomOf = [&random](const char* letters, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) {
      random = random * 1103515245u + 12345u;
      text += letters[(random >> 16) % 4];
    }
    return text;
  };
  for (int i = 0; data.size() < (6 << 20); i++) {
    std::string name = "@r" + std::to_string(i) + "\n";
    data += name + std::string(200, "ACGT"[i % 4]) + "\n+\n" + std::string(200, 'F') + "\n";
    index += name + randomOf("ACGT", 32) + "\n+\n" + randomOf("#,:F", 32) + "\n";
  }
  enum Format { PLAIN, GZIP, BGZF };
  auto encode = [](Format format, const std::string& text) {
    return format == PLAIN ? text : format == GZIP ? gzipOf(text) : bgzfOf(text);
  };
  const char* names[] = {"plain", "gzip", "BGZF"};
  // clang-format off
  const Format formats[][2] = {{PLAIN, PLAIN}, {GZIP, GZIP}, {BGZF, BGZF},
                               {BGZF, PLAIN},  {PLAIN, BGZF}, {GZIP, BGZF}};
  // clang-format on
  // what the writer writes in turn: pieces of the data file (0) and of the index file (1), each
  // up to an end (SIZE_MAX: the rest); it opens a pipe at its first piece, closes it at its last
  struct Piece {
    int file;
    size_t end;
  };
  struct Order {
    const char* what;
    std::vector<Piece> pieces;
  };
  const Order orders[] = {
      {"the data file whole first", {{0, SIZE_MAX}, {1, SIZE_MAX}}},
      {"the index file whole first", {{1, SIZE_MAX}, {0, SIZE_MAX}}},
      {"the index file whole after a piece of the data file",
       {{0, 1 << 20}, {1, SIZE_MAX}, {0, SIZE_MAX}}},
  };
  for (const auto& format : formats) {
    std::string bytes[2] = {encode(format[0], data), encode(format[1], index)};
    for (int threads : {1, 3}) {
      for (const Order& order : orders) {
        SCOPED_TRACE(std::string(names[format[0]]) + " data, " + names[format[1]] + " index, " +
                     std::to_string(threads) + " threads, " + order.what);
        std::string paths[2];
        for (int f = 0; f < 2; f++) {
          paths[f] =
              testing::TempDir() + "groupPipe" + std::to_string(f) + "." + std::to_string(getpid());
          unlink(paths[f].c_str());
          ASSERT_EQ(0, mkfifo(paths[f].c_str(), 0600));
        }
        InputGroup group;
        FastqReader readers[2] = {FastqReader(threads > 1, threads),
                                  FastqReader(threads > 1, threads)};
        for (int f = 0; f < 2; f++) ASSERT_TRUE(readers[f].open(paths[f].c_str(), &group));
        std::thread writer([&] {
          int out[2] = {-1, -1};
          size_t sent[2] = {0, 0};
          for (const Piece& piece : order.pieces) {
            int f = piece.file;
            if (out[f] < 0) out[f] = ::open(paths[f].c_str(), O_WRONLY);
            size_t end = std::min(piece.end, bytes[f].size());
            while (out[f] >= 0 && sent[f] < end) {
              ssize_t n = write(out[f], bytes[f].data() + sent[f], end - sent[f]);
              if (n <= 0) break;
              sent[f] += static_cast<size_t>(n);
            }
            if (out[f] >= 0 && end == bytes[f].size()) close(out[f]);
          }
        });
        std::string got[2];
        const char* text;
        size_t length;
        int lines[2] = {4, 4};
        while (lines[0] == 4 || lines[1] == 4) {
          for (int f = 0; f < 2; f++) {
            if (lines[f] != 4) continue;
            lines[f] = readers[f].next(text, length, 4);
            if (lines[f] > 0) got[f].append(text, length);
          }
        }
        writer.join();
        EXPECT_EQ(0, lines[0]);
        EXPECT_EQ(0, lines[1]);
        EXPECT_TRUE(got[0] == data) << "data file differs";
        EXPECT_TRUE(got[1] == index) << "index file differs";
        for (FastqReader& reader : readers) reader.close();
        for (const std::string& path : paths) unlink(path.c_str());
      }
    }
  }
  alarm(0);
}
