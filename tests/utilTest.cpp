/*
 * Checks in-place trimming of trailing whitespace and the layout of log lines. Log output goes to
 * a string stream, so one test compares whole lines with the time masked and another checks the
 * stamp itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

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
  // A byte above 127, such as \xA0, must survive, and all-whitespace input must shrink to an empty
  // string.
  const Case cases[] = {
      {"ACGT\n", "ACGT"}, {"ACGT\r\n", "ACGT"}, {"AC GT \t", "AC GT"}, {" \r\n", ""},
      {"", ""},           {"  lead", "  lead"}, {"x\v\f", "x"},        {"ACGT\xA0", "ACGT\xA0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string buf = c.in;
    EXPECT_EQ(buf.data(), trimWhiteFromTail(buf.data()));
    EXPECT_STREQ(c.want, buf.c_str());
    // Trimming edits the buffer, so the overload that returns a length needs its own untrimmed
    // copy.
    std::string sized = c.in;
    EXPECT_EQ(strlen(c.want), trimWhiteFromTail(sized.data(), sized.size()));
    EXPECT_STREQ(c.want, sized.c_str());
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
  // POSIX reverses the sign: UTC+5 is five hours behind UTC, so a stamp in UTC would show another
  // hour.
  setenv("TZ", "UTC+5", 1);
  tzset();
  std::ostringstream out;
  time_t before = time(nullptr);
  log(out, "m", "x");
  char want[64];
  strftime(want, sizeof want, "[%Y-%m-%d %H:%M:%S] m: x\n", localtime(&before));
  // the second may tick between the two calls; the hour must be local either way
  EXPECT_EQ(std::string(want).substr(0, 15), out.str().substr(0, 15));
  // 21 characters of bracketed stamp plus a space make 22; "m: x\n" adds 5.
  EXPECT_EQ(22u + 5u, out.str().size());
  unsetenv("TZ");
  tzset();
}
