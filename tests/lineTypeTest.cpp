/*
 * Checks that text is classified by its line endings, counting only those within a byte limit.
 * typeOf feeds strings to fget through a stream in memory, while sget is given a path and opens
 * the file itself. Both give a TextType, which text() turns into words.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lineType.h"

static TextType typeOf(const std::string& bytes, uint32_t limit) {
  std::istringstream in(bytes);
  return TextTypeChecker::fget(in, limit);
}

TEST(LineType, ClassifiesLineEndingsAsCounted) {
  struct Case {
    // A std::string with its own length, as one case holds a NUL byte, where a C string would end.
    std::string bytes;
    uint32_t limit;
    TextType want;
  };
  // clang-format off
  const Case cases[] = {
      {"a\nb\n", 100, UNIX},
      {"a\nb", 100, UNIX},                 // last line without terminator
      {"a\r\nb\r\n", 100, DOS},            // the final CR LF counts once
      {"a\rb\r", 100, MAC},
      {"a\nb\r\nc\n", 100, MIXED},
      {"abc", 100, UNKNOWN},
      {"", 100, UNKNOWN},
      {"a\nb\n", 0, UNKNOWN},
      {std::string("a\0b\n", 4), 100, UNIX},  // NUL is just a byte
      {"\r\r\n", 100, MIXED},              // one lone CR and one CR LF
      {"a\r\nb\r\n", 5, MIXED},            // the limit cuts between CR and LF
      {"a\r\nb\r\n", 6, DOS},
      {"\n\r", 100, MIXED},
      {"\n", 100, UNIX},
      {"\r", 100, MAC},
      {"\r", 1, MAC},
      {"abc\ndef\r\n", 4, UNIX},           // endings past the limit are not seen
  };
  // clang-format on
  for (const Case& c : cases) {
    // PrintToString shows CR, LF and NUL as escapes, so a failing case can be read in the log.
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(c.want, typeOf(c.bytes, c.limit));
  }
}

TEST(LineType, StreamStaysAfterTheBytesRead) {
  std::istringstream in("ab\ncd\r\n");
  // Takes only "ab\n"; the next call must go on at "cd\r\n", or it would count this LF again and
  // give MIXED.
  EXPECT_EQ(UNIX, TextTypeChecker::fget(in, 3));
  EXPECT_EQ(DOS, TextTypeChecker::fget(in, 100));
  EXPECT_TRUE(in.eof());
}

TEST(LineType, FilesAreReadAsStoredAndMissingOnesFail) {
  std::string path = testing::TempDir() + "lineTypeCrlf." + std::to_string(getpid()) + ".txt";
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before sget opens it.
  std::ofstream(path, std::ios::binary) << "a\r\nb\r\n";
  EXPECT_EQ(DOS, TextTypeChecker::sget(path.c_str(), 10000));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "";
  EXPECT_EQ(UNKNOWN, TextTypeChecker::sget(path.c_str(), 10000));
  std::remove(path.c_str());
  EXPECT_EQ(FAIL, TextTypeChecker::sget("/nonexistent/sheet.txt", 10000));
}

TEST(LineType, NamesEachType) {
  EXPECT_EQ("unix", TextTypeChecker::text(UNIX));
  EXPECT_EQ("dos", TextTypeChecker::text(DOS));
  EXPECT_EQ("mac", TextTypeChecker::text(MAC));
  EXPECT_EQ("mixed", TextTypeChecker::text(MIXED));
  EXPECT_EQ("unknown", TextTypeChecker::text(UNKNOWN));
  EXPECT_EQ("failed to detect", TextTypeChecker::text(FAIL));
  EXPECT_EQ("fell to earth", TextTypeChecker::text(static_cast<TextType>(6)));
}
