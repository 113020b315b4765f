#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include "fastqReader.h"
#include "index.h"

// Exposes the index model's process-wide state and helpers to the tests.
class IndexProbe : public Index {
 public:
  using Index::comp;
  using Index::firstWasSet;
  using Index::isDualFlag;
  using Index::isIllumina;
  using Index::lenFirstParam;
  using Index::lenSecondParam;
  using Index::revcomp;
  using Index::split;
  // the code tally and the index cache as the summary would see them
  static std::map<std::string, int64_t> counts() {
    std::map<std::string, int64_t> tally;
    for (const CodeTable::Entry& entry : codes.inOrder()) tally[*entry.code] = entry.count;
    return tally;
  }
  static std::map<std::string, Index*> indices() {
    std::map<std::string, Index*> cache;
    for (const CodeTable::Entry& entry : codes.inOrder()) {
      if (entry.index != nullptr) cache[*entry.code] = entry.index;
    }
    return cache;
  }
};

// Replaces the log time stamp so that messages compare exactly.
inline std::string maskStamps(const std::string& text) {
  static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
  return std::regex_replace(text, stamp, "[STAMP] ");
}

// What a call wrote to the standard error stream, time stamps masked.
template <typename F>
std::string stderrOf(F call) {
  testing::internal::CaptureStderr();
  call();
  return maskStamps(testing::internal::GetCapturedStderr());
}

// Everything a function wrote to a C stream.
template <typename F>
std::string streamOutput(F write) {
  FILE* f = tmpfile();
  write(f);
  std::string text;
  rewind(f);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

// Starts each test from the index model's state at program start.
class IndexModel : public testing::Test {
 protected:
  void SetUp() override { Index::clearStaticData(); }
  void TearDown() override { Index::clearStaticData(); }
};

// The text of a file read through zlib, which takes plain and gzip data alike; "<missing>" when
// the file cannot be opened.
inline std::string readThroughZlib(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<missing>";
  std::string text;
  char chunk[65536];
  int n;
  while ((n = gzread(in, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  gzclose(in);
  return text;
}

// text deflated by zlib, independently of the code under test, at level 6: windowBits as zlib
// takes them (15 + 16 a gzip member, -15 raw deflate data).
inline std::string deflatedOf(const std::string& text, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// gzip data of text as one member.
inline std::string gzipOf(const std::string& text) { return deflatedOf(text, 15 + 16); }

// Reads raw bytes through FastqReader, with read-ahead and block threads as given: the text it
// delivered and its final result ("end", or the reader's error).
inline std::pair<std::string, std::string> readBack(const std::string& bytes, bool readAhead,
                                                    int blockThreads = 1) {
  std::string path = testing::TempDir() + "readBack." + std::to_string(getpid());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  FastqReader reader(readAhead, blockThreads);
  EXPECT_TRUE(reader.open(path.c_str()));
  std::string text;
  const char* line;
  size_t length;
  int got;
  while ((got = reader.next(line, length)) == 1) text.append(line, length);
  unlink(path.c_str());
  return {text, got == 0 ? "end" : reader.error()};
}
