#include <gtest/gtest.h>

#include <string>

#include "readStructure.h"
#include "testSupport.h"

TEST(ReadStructure, ParsesSegmentsAndRefusesWhatIsNone) {
  struct Case {
    const char* text;
    size_t fixed;  // fixed length when it parses
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {"8B+T", 8, ""},
      {"+T", 0, ""},
      {"8B9M", 17, ""},
      {"8B2S", 10, ""},
      {"10T8M+T", 18, ""},
      {"151T", 151, ""},
      {"", 0, "Read structure '' is empty: give segments such as 8B+T."},
      {"8X+T", 0, "Read structure '8X+T' has 'X' where a kind of segment belongs: B (index), M (UMI), "
                  "T (template) or S (skip)."},
      {"8b+T", 0, "Read structure '8b+T' has 'b' where a kind of segment belongs: B (index), M (UMI), "
                  "T (template) or S (skip)."},
      {"B+T", 0, "Read structure 'B+T' has a segment without a length: give a number of bases or '+' "
                 "(the rest)."},
      {"0B+T", 0, "Read structure '0B+T' has a segment of 0 bases."},
      {"+T8B", 0, "Read structure '+T8B' has '+' (the rest of the read) before its last segment."},
      {"8B+", 0, "Read structure '8B+' ends without the kind of its last segment (B, M, T or S)."},
      {"8", 0, "Read structure '8' ends without the kind of its last segment (B, M, T or S)."},
      {"99999999999999999999999T", 0, "Read structure '99999999999999999999999T' has a segment of "
                                      "more than 1000000 bases."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadStructure structure;
    std::string error;
    bool parsed = ReadStructure::parse(c.text, structure, error);
    EXPECT_EQ(c.error[0] == '\0', parsed);
    if (parsed) {
      EXPECT_EQ(c.fixed, structure.fixedLength());
    } else {
      EXPECT_EQ(c.error, error);
    }
  }
}

TEST(ReadStructures, FitTheRunsReadsOrSayWhy) {
  struct Case {
    const char* list;
    bool paired;
    size_t indexReads;
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {"8B+T", false, 0, ""},
      {"+T,8M+T", true, 0, ""},
      {"+T,+T,8B9M,8B", true, 2, ""},
      {"8B+T,8B+T", true, 0, ""},
      {"+T,+B", false, 1, ""},
      {"8B+T", true, 0, "Give one read structure (-x) per read: 1 given for R1, R2."},
      {"+T,+T,8B", true, 2, "Give one read structure (-x) per read: 3 given for R1, R2, I1, I2."},
      {"8B+T,8B+T", false, 0, "Give one read structure (-x) per read: 2 given for R1."},
      {"8B+T,", false, 0, "Read structure '' is empty: give segments such as 8B+T."},
      {"+T,8M", false, 1, "With index-read files (-I), the read structures (-x) say which bases "
                          "are the index (B)."},
      {"4B4B4B+T", false, 0, "Read structures (-x) '4B4B4B+T' hold 3 index (B) segments: at most "
                             "2, one per index part."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ReadStructures structures;
    std::string error;
    bool parsed = ReadStructures::parse(c.list, c.paired, c.indexReads, structures, error);
    EXPECT_EQ(c.error[0] == '\0', parsed);
    if (!parsed) {
      EXPECT_EQ(c.error, error);
    }
  }
}

TEST(ReadStructures, AReadWithoutTemplateWritesNoOutputButIndexReadsAreWrittenWhole) {
  ReadStructures structures;
  std::string error;
  ASSERT_TRUE(ReadStructures::parse("8B,+T,8M,8B", true, 2, structures, error)) << error;
  EXPECT_FALSE(structures.writes(ReadStructures::R1));
  EXPECT_TRUE(structures.writes(ReadStructures::R2));
  EXPECT_TRUE(structures.writes(ReadStructures::I1));
  EXPECT_TRUE(structures.writes(ReadStructures::I2));
  ASSERT_TRUE(ReadStructures::parse("+T", false, 0, structures, error)) << error;
  EXPECT_FALSE(structures.writes(ReadStructures::R2));  // the run has no R2
}

TEST(RecordCutter, RefusesReadsShorterThanTheirStructureOrWithOtherQualityCounts) {
  ReadStructures structures;
  std::string error;
  ASSERT_TRUE(ReadStructures::parse("8B2M+T", false, 0, structures, error)) << error;
  RecordCutter cutter(structures);
  struct Case {
    std::string record;
    const char* message;
  };
  const Case cases[] = {
      {"@r\nACGTACGTAC\n+\nFFFFFFFFFF\n", ""},
      {"@r\nACGTACGTA\n+\nFFFFFFFFF\n",
       "record 7 of 'in.fq' has 9 bases, fewer than the 10 of its read structure '8B2M+T'\n"},
      {"@r\nACGTACGTACG\n+\nFFFFFFFFFF\n", "record 7 of 'in.fq' has 11 bases but 10 qualities\n"},
      {"@r\r\nACGTACGTAC\r\n+\r\nFFFFFFFFFF\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    cutter.start();
    bool taken = true;
    std::string said = stderrOf([&] {
      taken = cutter.take(ReadStructures::R1, c.record.data(), c.record.size(),
                          c.record.find('\n') + 1, "in.fq", 7);
    });
    EXPECT_EQ(c.message, said);
    EXPECT_EQ(c.message[0] == '\0', taken);
    if (taken) {
      EXPECT_EQ("1:N:0:ACGTACGT", cutter.indexHeader());
      EXPECT_EQ("AC", cutter.umi());
    }
  }
}

TEST(OverrideCycles, BecomeReadStructuresInTheOrderOfTheirReads) {
  struct Case {
    const char* cycles;
    const char* r1;
    const char* r2;
    const char* i1;
    const char* i2;
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {"Y151;I8U9;I8;Y151", "151T", "151T", "8B9M", "8B", ""},
      {"Y151;I8;Y151", "151T", "151T", "8B", "", ""},
      {"U8Y143;I8;I8;Y151", "8M143T", "151T", "8B", "8B", ""},
      {"y151;i10;n2i8", "151T", "", "10B", "2S8B", ""},
      {"Y151;I8X2", "", "", "", "", "OverrideCycles 'Y151;I8X2' holds 'X' where Y (read), I (index), "
                                   "U (UMI) or N (skipped) belongs"},
      {"Y;I8", "", "", "", "", "OverrideCycles 'Y;I8' has 'Y' without a number of cycles"},
      {"Y151;;I8", "", "", "", "", "OverrideCycles 'Y151;;I8' has a read without cycles"},
      {"I8;I8;I8", "", "", "", "", "OverrideCycles 'I8;I8;I8' has more than two index reads"},
      {"I8;I8", "", "", "", "", "OverrideCycles 'I8;I8' has no read with Y cycles"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    std::string structures[4];
    std::string error;
    bool converted = structuresOfOverrideCycles(c.cycles, structures, error);
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.error[0] == '\0', converted);
    if (converted) {
      EXPECT_EQ(c.r1, structures[0]);
      EXPECT_EQ(c.r2, structures[1]);
      EXPECT_EQ(c.i1, structures[2]);
      EXPECT_EQ(c.i2, structures[3]);
    }
  }
}
