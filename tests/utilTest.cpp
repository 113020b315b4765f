#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testSupport.h"
#include "util.h"

TEST(Util, TrimWhiteFromTailKeepsInnerSpace) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"ACGT\n", "ACGT"}, {"ACGT\r\n", "ACGT"}, {"AC GT \t", "AC GT"}, {" \r\n", ""},
      {"", ""},           {"  lead", "  lead"}, {"x\v\f", "x"},        {"ACGT\xA0", "ACGT\xA0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string buf = c.in;
    EXPECT_EQ(buf.data(), trimWhiteFromTail(buf.data()));
    EXPECT_STREQ(c.want, buf.c_str());
  }
}

TEST(Util, LogLinesCarryStampMethodAndOptionalLineNumber) {
  std::ostringstream out;
  log(out, "load", 12, "error in sample sheet");
  log(out, "load", "cannot determine line termination type");
  log(out, "", "");
  log(out, "", 0, "");
  log(out, "m", -3, "x");
  EXPECT_EQ(
      "[STAMP] load: Line 12: error in sample sheet\n"
      "[STAMP] load: cannot determine line termination type\n"
      "[STAMP] : \n"
      "[STAMP] : Line 0: \n"
      "[STAMP] m: Line -3: x\n",
      maskStamps(out.str()));
}

TEST(Util, LogStampIsLocalTimeZeroPadded) {
  setenv("TZ", "UTC+5", 1);
  tzset();
  std::ostringstream out;
  time_t before = time(nullptr);
  log(out, "m", "x");
  char want[64];
  strftime(want, sizeof want, "[%Y-%m-%d %H:%M:%S] m: x\n", localtime(&before));
  // the second may tick between the two calls; the hour must be local either way
  EXPECT_EQ(std::string(want).substr(0, 15), out.str().substr(0, 15));
  EXPECT_EQ(22u + 5u, out.str().size());
  unsetenv("TZ");
  tzset();
}

// Writes text to a fresh file and reads it back line by line through LineReader.
static std::vector<std::string> linesOf(const std::string& text, bool gzip) {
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
  LineReader reader;
  std::vector<std::string> lines;
  EXPECT_TRUE(reader.open(path));
  const char* line;
  size_t length;
  int got;
  while ((got = reader.next(line, length)) == 1) lines.emplace_back(line, length);
  EXPECT_EQ(0, got);
  unlink(path);
  return lines;
}

TEST(Util, LineReaderDeliversWholeLinesOfAnyLength) {
  std::string longLine(3 * 1024 * 1024 + 17, 'A');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a\n", "b\n"}},
      {"a\r\nlast", {"a\r\n", "last"}},
      {"\n\n", {"\n", "\n"}},
      {longLine + "\nx\n", {longLine + "\n", "x\n"}},
  };
  for (const Case& c : cases) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 20)) + (gzip ? " gzip" : " plain"));
      EXPECT_EQ(c.lines, linesOf(c.text, gzip));
    }
  }
}

TEST(Util, LineReaderReportsDamagedGzipAndRefusesDirectories) {
  LineReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/file.fq"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(reader.open("/tmp"));
  EXPECT_EQ(EISDIR, errno);

  char path[] = "/tmp/truncatedXXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::string text(100000, 'C');
  gzFile out = gzopen(path, "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
  truncate(path, 40);
  ASSERT_TRUE(reader.open(path));
  const char* line;
  size_t length;
  int got;
  while ((got = reader.next(line, length)) == 1) {
  }
  EXPECT_EQ(-1, got);
  EXPECT_EQ("unexpected end of file", reader.error());
  unlink(path);
}
