// A lane's settings, read strictly.

#include <gtest/gtest.h>

#include <string>

#include "laneSettings.h"

// Covers two readings into one settings object: a full text with nested objects, escapes and
// flags, then a minimal one that has only the lane and the read structures.
TEST(LaneSettings, ReadsTheConvertersSettingsWithTheirEscapes) {
  LaneSettings settings;
  std::string error;
  // An ASSERT stops the test here on a refusal, since the expectations below mean nothing unless
  // the settings were read.
  ASSERT_TRUE(readLaneSettings(
      "{\"lane\": 2, \"read_structures\": {\"R1\": \"8B+T\", \"I1\": \"8B\"},\n"
      " \"adapters\": {\"R1\": \"AGATC+CTGTC\", \"settings\": \"0.9,35,22\", \"behavior\": "
      "\"mask\"},\n"
      " \"keep_index_reads\": true, \"merge_lanes\": false,\n"
      " \"projects\": {\"liver \\\"A\\\"\": \"P\\u00e9 1\", \"a\\\\b/c\": \"\\ud83e\\udd80\"},"
      " \"run_name\": \"Run \\\"214\\\"\"}\n",
      "s.json", settings, error))
      << error;
  EXPECT_EQ(2, settings.lane);
  EXPECT_EQ("8B+T", settings.readStructures["R1"]);
  EXPECT_EQ("8B", settings.readStructures["I1"]);
  EXPECT_EQ("AGATC+CTGTC", settings.adapters["R1"]);
  EXPECT_EQ("mask", settings.adapters["behavior"]);
  EXPECT_EQ("P\xc3\xa9 1", settings.projects["liver \"A\""]);
  // A surrogate pair makes one code point: d83e gives 0x3e << 10, dd80 gives 0x180, and with
  // 0x10000 added that is U+1F980, four bytes in UTF-8. Decoding each half on its own would give
  // invalid text.
  EXPECT_EQ("\xf0\x9f\xa6\x80", settings.projects["a\\b/c"]);
  EXPECT_EQ("Run \"214\"", settings.runName);
  // The flags have three states: 1 for true, 0 for false and -1 when the key is absent, as the
  // second reading shows.
  EXPECT_EQ(1, settings.keepIndexReads);
  EXPECT_EQ(0, settings.mergeLanes);

  // The object is reused on purpose: projects, adapters and flags of the first reading must not
  // survive into the second. The text also puts the keys in the other order and has no spaces, so
  // neither may matter.
  ASSERT_TRUE(readLaneSettings("{\"read_structures\":{},\"lane\":8}", "s.json", settings, error));
  EXPECT_EQ(8, settings.lane);
  EXPECT_TRUE(settings.projects.empty());
  EXPECT_EQ("1", settings.threshold.text());
  EXPECT_TRUE(settings.adapters.empty());
  EXPECT_EQ(-1, settings.keepIndexReads);
  EXPECT_EQ(-1, settings.mergeLanes);
}

// A threshold is N or N,M inside a JSON string; text() must give back the same spelling that was
// read.
TEST(LaneSettings, ReadsTheThresholdAsQuillsplitTakesIt) {
  struct Case {
    const char* threshold;
    const char* want;  // nullptr: refused
  };
  // The pairs sit on the edges of the rule: 0 and 1000 are accepted while -1 and 1001 are not, a
  // comma needs a number after it, and a space is refused. "1,0" must come back as "1,0", not
  // shortened to "1".
  const Case cases[] = {
      {"1", "1"},      {"1,0", "1,0"},    {"0", "0"},        {"1000,2", "1000,2"},
      {"1,", nullptr}, {"x", nullptr},    {"-1", nullptr},   {"1001", nullptr},
      {"", nullptr},   {"1,-1", nullptr}, {"1 ,0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    LaneSettings settings;
    std::string error;
    std::string text = std::string("{\"lane\": 1, \"threshold\": \"") + c.threshold +
                       "\", \"read_structures\": {}}";
    // One comparison serves both kinds of case: reading must succeed exactly when a wanted text is
    // given.
    ASSERT_EQ(c.want != nullptr, readLaneSettings(text, "s.json", settings, error)) << error;
    if (c.want != nullptr) {
      EXPECT_EQ(c.want, settings.threshold.text());
    } else {
      // Bytes count from 1, and byte 26 is the opening quote of the value. The text before it is
      // the same in every case, so the position does not depend on the threshold tried.
      EXPECT_EQ(
          "'s.json' is not a lane's settings: a threshold other than N or N,M from 0 to 1000 at "
          "byte 26",
          error);
    }
  }
  LaneSettings settings;
  std::string error;
  // A bare number is refused for its type before its range matters, although "1" as a string would
  // be accepted.
  EXPECT_FALSE(readLaneSettings("{\"lane\": 1, \"threshold\": 1, \"read_structures\": {}}",
                                "s.json", settings, error));
  EXPECT_EQ("'s.json' is not a lane's settings: no string at byte 26", error);
  // Repeating a key is an error even when both values agree. The reported byte 43 lies just after
  // the second key's colon.
  EXPECT_FALSE(readLaneSettings(
      "{\"lane\": 1, \"threshold\": \"1\", \"threshold\": \"1\", \"read_structures\": {}}",
      "s.json", settings, error));
  EXPECT_EQ("'s.json' is not a lane's settings: \"threshold\" twice at byte 43", error);
}

// Each case pairs a text with the start of the reason expected for its refusal, so that a text
// refused for the wrong reason also fails.
TEST(LaneSettings, RefusesAnyOtherText) {
  struct Case {
    std::string text;
    std::string why;
  };
  // A valid, empty read structures object, added to most cases so that the fault under test is the
  // only one in the text.
  const std::string structures = "\"read_structures\": {}";
  // Some neighbours differ only in which check stops them. "-0" and the shorter run of nines are
  // integers outside 1 to 8, but one more nine no longer fits a signed 64-bit integer and counts
  // as no integer. In 1.5 the 1 is read and the point is then an unexpected character. An escaped
  // \t decodes to a tab and is refused as part of a project name, while a raw newline is already
  // refused inside the string.
  const Case cases[] = {
      {"", "no object at byte 1"},
      {"[]", "no object at byte 1"},
      {"{\"lane\": 1}", "no \"read_structures\""},
      {"{" + structures + "}", "no \"lane\""},
      {"{\"lane\": 1, " + structures + "} x", "text after its object at byte"},
      {"{\"lane\": 1, \"lane\": 2, " + structures + "}", "\"lane\" twice"},
      {"{\"lane\": 1.5, " + structures + "}", "no ',' or '}' after a value"},
      {"{\"lane\": 01, " + structures + "}", "no integer"},
      {"{\"lane\": -1, " + structures + "}", "a lane other than 1 to 8 at byte 10"},
      {"{\"lane\": 0, " + structures + "}", "a lane other than 1 to 8 at byte 10"},
      {"{\"lane\": -0, " + structures + "}", "a lane other than 1 to 8 at byte 10"},
      {"{\"lane\": 9, " + structures + "}", "a lane other than 1 to 8 at byte 10"},
      {"{\"lane\":999999999999999999, " + structures + "}", "a lane other than 1 to 8 at byte 9"},
      {"{\"lane\": 9999999999999999999, " + structures + "}", "no integer at byte 10"},
      {"{\"lane\": \"1\", " + structures + "}", "no integer"},
      {"{\"lane\": 1, " + structures + ", \"flowcell\": 3}", "an unknown key \"flowcell\""},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": 1}}", "no string"},
      {"{\"lane\": 1, " + structures + ", \"adapters\": {\"R1\": 3}}", "no string"},
      {"{\"lane\": 1, " + structures + ", \"adapters\": {}, \"adapters\": {}}",
       "\"adapters\" twice"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"P\", \"a\": \"Q\"}}",
       "\"a\" twice"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"\"}}", "a project that is empty"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"P\\tQ\"}}",
       "a project that is empty or holds a control character"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"\": \"P\"}}", "a sample name that"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"P\nQ\"}}",
       "a control character in a string"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"\\x41\"}}", "a bad escape"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"\\ud83e\"}}", "a lone surrogate"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"P", "a string that does not end"},
      {"{\"lane\": 1, " + structures + ", \"projects\": {\"a\": \"P\"", "no ',' or '}'"},
      {"{\"lane\": 1, " + structures + ", \"run_name\": 214}", "no string"},
      {"{\"lane\": 1, " + structures + ", \"run_name\": \"a\", \"run_name\": \"a\"}",
       "\"run_name\" twice"},
      {"{\"lane\": 1, " + structures + ", \"keep_index_reads\": 1}", "neither true nor false at"},
      {"{\"lane\": 1, " + structures + ", \"merge_lanes\": \"true\"}", "neither true nor false"},
      {"{\"lane\": 1, " + structures + ", \"merge_lanes\": True}", "neither true nor false"},
      {"{\"lane\": 1, " + structures + ", \"merge_lanes\": true, \"merge_lanes\": true}",
       "\"merge_lanes\" twice"},
  };
  for (const Case& c : cases) {
    LaneSettings settings;
    std::string error;
    EXPECT_FALSE(readLaneSettings(c.text, "s.json", settings, error)) << c.text;
    // Position 0 makes this a prefix match, so a case may leave out the byte position or the end
    // of a long message.
    EXPECT_EQ(0u, error.find("'s.json' is not a lane's settings: " + c.why)) << error;
  }
}

// Settings can be well formed and still not belong to a report; this check compares their sample
// names with the report's rows.
TEST(LaneSettings, NameOnlySamplesOfTheirReport) {
  RunReport report;
  report.hasSheet = true;
  // The second row has no sample name, so the settings refer to it by TTGG, its first field.
  report.rows = {{"ACGT", "liver", {1}}, {"TTGG", "", {1}}};
  LaneSettings settings;
  settings.projects = {{"liver", "P1"}, {"TTGG", "P2"}};
  std::string error;
  EXPECT_TRUE(settingsFitReport(settings, report, "s.json", "r.txt", error)) << error;
  // Only this entry is new and the other two have just been accepted, so the refusal must name
  // blood.
  settings.projects["blood"] = "P1";
  EXPECT_FALSE(settingsFitReport(settings, report, "s.json", "r.txt", error));
  EXPECT_EQ(
      "the settings 's.json' give sample 'blood' a project, but the report 'r.txt' has no such "
      "sample",
      error);
}
