/*
 * Checks how structures such as 8B+T are parsed, fitted to the reads of a run and used to cut
 * FASTQ records, and how OverrideCycles text is turned into them. The parsers and the converter
 * return a bool and fill in a result or an error text, so the tables that hold an error text use
 * an empty one for success. A RecordCutter is built from parsed structures; each record then goes
 * through start() and take(), after which its index and UMI can be asked for and the cut read
 * written.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "readStructure.h"
#include "target.h"
#include "testSupport.h"
#include "util.h"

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
      {"+T+T", 0, "Read structure '+T+T' has '+' (the rest of the read) before its last segment."},
      {"+TT", 0, "Read structure '+TT' has a segment without a length: give a number of bases or "
                 "'+' (the rest)."},
      {"8B+TX", 0, "Read structure '8B+TX' has 'X' where the length of a segment belongs: give a "
                   "number of bases or '+' (the rest)."},
      {"8B+T ", 0, "Read structure '8B+T ' has a blank at character 5: a structure holds only "
                   "lengths, '+' (the rest) and kinds (B, M, T or S)."},
      {"8\tB", 0, "Read structure '8\tB' has a tab at character 2: a structure holds only "
                  "lengths, '+' (the rest) and kinds (B, M, T or S)."},
      {"8B-4T", 0, "Read structure '8B-4T' has '-' at character 3: a structure holds only "
                   "lengths, '+' (the rest) and kinds (B, M, T or S)."},
      {"8B\xc3\xa9", 0, "Read structure '8B\xc3\xa9' has byte 0xC3 at character 3: a structure "
                        "holds only lengths, '+' (the rest) and kinds (B, M, T or S)."},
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
    // Success is derived from the expected text, so a case cannot ask for a message and a parsed
    // structure at once.
    EXPECT_EQ(c.error[0] == '\0', parsed);
    if (parsed) {
      // Only numbered segments add to the fixed length: 10T8M+T gives 10 + 8 = 18, and +T alone
      // gives 0.
      EXPECT_EQ(c.fixed, structure.fixedLength());
    } else {
      EXPECT_EQ(c.error, error);
    }
  }
}

// The list needs one structure for R1, one for R2 when paired, and one per index read, in that
// order: paired with 2 index reads makes 4, so the 3 of '+T,+T,8B' are refused. The limit of two B
// segments holds over the whole list, so '8B+T,8B+T' just fits, while '4B4B4B+T' has one too many
// within a single read.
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
      {"8B+T,", false, 0, "Read structure 2 of '8B+T,' is empty: give segments such as 8B+T."},
      {"+T,,+T", true, 1, "Read structure 2 of '+T,,+T' is empty: give segments such as 8B+T."},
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
  // R1 is 8B only, so it has no template to write; I1 (8M) and I2 (8B) have none either, yet they
  // are written.
  EXPECT_FALSE(structures.writes(ReadStructures::R1));
  EXPECT_TRUE(structures.writes(ReadStructures::R2));
  EXPECT_TRUE(structures.writes(ReadStructures::I1));
  EXPECT_TRUE(structures.writes(ReadStructures::I2));
  // Parses into the same object, so nothing may remain of the four structures before: R2 was
  // written above and must not be now.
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
  // 8B2M makes 10 bases the least a read may have. Exactly 10 pass, leaving +T empty; 9 are too
  // few; 11 bases are enough, but do not go with 10 qualities. In the last case the CR before each
  // LF counts neither as a base nor as a quality.
  const Case cases[] = {
      {"@r\nACGTACGTAC\n+\nFFFFFFFFFF\n", ""},
      {"@r\nACGTACGTA\n+\nFFFFFFFFF\n",
       "record 7 of 'in.fq' has 9 bases, fewer than the 10 of its read structure '8B2M+T'\n"},
      {"@r\nACGTACGTACG\n+\nFFFFFFFFFF\n", "record 7 of 'in.fq' has 11 bases but 10 qualities\n"},
      {"@r\r\nACGTACGTAC\r\n+\r\nFFFFFFFFFF\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // One cutter serves all cases, refused records among them, so each record has to begin afresh
    // for the index and UMI below to be its own.
    cutter.start();
    bool taken = true;
    // take() gives its reason on stderr, not in a string; an accepted record must leave stderr
    // empty.
    std::string said = stderrOf([&] {
      taken = cutter.take(ReadStructures::R1, c.record.data(), c.record.size(),
                          c.record.find('\n') + 1, "in.fq", 7);
    });
    EXPECT_EQ(c.message, said);
    EXPECT_EQ(c.message[0] == '\0', taken);
    if (taken) {
      // 8B takes the first eight bases, ACGTACGT, and 2M the next two, AC.
      EXPECT_EQ("1:N:0:ACGTACGT", cutter.indexHeader());
      EXPECT_EQ("AC", cutter.umi());
    }
  }
}

// With 4B4M+T, AAAA is the index and GGGG the UMI, so ACGT with its qualities IJKL is what is left
// to write. The UMI goes before a read number such as /1 or before #ACGT/2, but after /12, which
// is not taken for a read number. Without an M segment (4B+T) the name stays as it is and GGGGACGT
// is written. An I1 record keeps all its bases, though its UMI still goes into the name.
TEST(RecordCutter, WritesTheUmiBeforeTheReadNumberABarePlusAndOneKindOfLineEnd) {
  struct Case {
    const char* structures;  // of R1, and I1 when indexReads is 1
    size_t indexReads;
    int read;
    std::string record;
    std::string written;
  };
  // the read's bases are AAAA GGGG ACGT, its qualities ABCD EFGH IJKL
  const Case cases[] = {
      {"4B4M+T", 0, ReadStructures::R1, "@r1/1\nAAAAGGGGACGT\n+r1/1\nABCDEFGHIJKL\n",
       "@r1:GGGG/1\nACGT\n+\nIJKL\n"},
      {"4B4M+T", 0, ReadStructures::R1, "@r1#ACGT/2 x\nAAAAGGGGACGT\n+\nABCDEFGHIJKL\n",
       "@r1:GGGG#ACGT/2 x\nACGT\n+\nIJKL\n"},
      {"4B4M+T", 0, ReadStructures::R1, "@r1 1:N:0:1\nAAAAGGGGACGT\n+r1 1:N:0:1\nABCDEFGHIJKL\n",
       "@r1:GGGG 1:N:0:1\nACGT\n+\nIJKL\n"},
      {"4B4M+T", 0, ReadStructures::R1, "@r1/1\t2\nAAAAGGGGACGT\n+\nABCDEFGHIJKL\n",
       "@r1:GGGG/1\t2\nACGT\n+\nIJKL\n"},
      {"4B4M+T", 0, ReadStructures::R1, "@r1/12\nAAAAGGGGACGT\n+\nABCDEFGHIJKL\n",
       "@r1/12:GGGG\nACGT\n+\nIJKL\n"},
      {"4B4M+T", 0, ReadStructures::R1, "@r1/1 \r\nAAAAGGGGACGT\r\n+r1/1\r\nABCDEFGHIJKL\r\n",
       "@r1:GGGG/1\r\nACGT\r\n+\r\nIJKL\r\n"},
      {"4B+T", 0, ReadStructures::R1, "@r1/1\r\nAAAAGGGGACGT\r\n+r1/1\r\nABCDEFGHIJKL\r\n",
       "@r1/1\r\nGGGGACGT\r\n+\r\nEFGHIJKL\r\n"},
      {"+T,4B4M", 1, ReadStructures::I1, "@r1/3\r\nAAAAGGGGACGT\r\n+r1/3\r\nABCDEFGHIJKL\r\n",
       "@r1:GGGG/3\r\nAAAAGGGGACGT\r\n+\r\nABCDEFGHIJKL\r\n"},
  };
  std::string dir = testing::TempDir() + "readStructureTest.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
  ASSERT_NE(nullptr, mkdtemp(&dir[0]));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ReadStructures structures;
    std::string error;
    ASSERT_TRUE(ReadStructures::parse(c.structures, false, c.indexReads, structures, error))
        << error;
    RecordCutter cutter(structures);
    cutter.start();
    // A copy, because the header is trimmed in place and the case is const.
    std::string record = c.record;
    size_t headerLength = record.find('\n') + 1;
    // as the record source hands the header over: trimmed where it stands
    size_t trimmed = trimWhiteFromTail(&record[0], headerLength);
    // headerLength was measured before the trimming and still marks where the bases begin; the
    // shorter length is needed only by write().
    ASSERT_TRUE(cutter.take(c.read, record.data(), record.size(), headerLength, "in.fq", 1));
    Target target("cut" + std::to_string(n++) + ".fq", dir, false, false);
    ASSERT_TRUE(target.open());
    EXPECT_TRUE(cutter.write(target, c.read, trimmed));
    // The file is read back only after both steps have succeeded, and takeName() is not tried when
    // close() fails.
    ASSERT_TRUE(target.close() && target.takeName());
    EXPECT_EQ(c.written, readThroughZlib(target.getPath()));
    // rmdir below removes only an empty directory, so each case deletes its own file.
    remove(target.getPath().c_str());
  }
  rmdir(dir.c_str());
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
    // The places are fixed as R1, R2, I1, I2; a read the run does not have leaves its place empty
    // instead of moving the later ones up.
    std::string structures[4];
    std::string error;
    bool converted = structuresOfOverrideCycles(c.cycles, structures, error);
    // Compared on success too, where the error must stay empty.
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

// TrimUMI 0: a read's UMI cycles stay in it as template bases, joined with the template beside
// them; an index read's UMI still names the record (its read is written whole anyway)
TEST(OverrideCycles, KeepTheUmiCyclesOfReadsInThemWhenAsked) {
  struct Case {
    const char* cycles;
    const char* r1;
    const char* r2;
    const char* i1;
  };
  // Neighbouring U and Y cycles add up to one T segment: U8Y141 gives 149T. Skipped cycles still
  // divide the template, so Y2U8N2Y139 gives 2 + 8 = 10T, then 2S, then 139T. In the last case U8
  // comes first and so takes I1, which leaves I8 as I2.
  const Case cases[] = {
      {"U8Y143;I8;I8;Y151", "151T", "151T", "8B"},
      {"Y143U8;I8;Y151", "151T", "151T", "8B"},
      {"N2U8Y141;I8U9;Y2U8N2Y139", "2S149T", "10T2S139T", "8B9M"},
      {"U8;I8;Y10", "10T", "", "8M"},  // a read without Y cycles is an index read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    std::string structures[4];
    std::string error;
    // The last argument asks for the UMI cycles to be kept; the test above leaves it out and gets
    // U8Y143 as 8M143T.
    ASSERT_TRUE(structuresOfOverrideCycles(c.cycles, structures, error, true)) << error;
    EXPECT_EQ(c.r1, structures[0]);
    EXPECT_EQ(c.r2, structures[1]);
    EXPECT_EQ(c.i1, structures[2]);
  }
}

TEST(ReadStructures, SayWhetherATemplateStartsAtItsReadsFirstBase) {
  struct Case {
    const char* structures;  // of R1 and R2; "" for none given
    bool first;
    bool second;
  };
  // Starting with T is not enough: 10T5S+T gives false, as a skip parts its template in two, while
  // the skip at the end of 100T5S does no harm. A read without any template, such as 8M, gives
  // false as well.
  const Case cases[] = {
      {"", true, true},          {"+T,+T", true, true},    {"151T,100T", true, true},
      {"8B+T,+T", false, true},  {"+T,8M+T", true, false}, {"10T5S+T,+T", false, true},
      {"100T5S,+T", true, true}, {"+T,8M", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structures);
    ReadStructures structures;
    std::string error;
    // With no list given, nothing is parsed and the object stays as constructed; both reads must
    // then count as template from their first base.
    if (c.structures[0] != '\0') {
      ASSERT_TRUE(ReadStructures::parse(c.structures, true, 0, structures, error)) << error;
    }
    EXPECT_EQ(c.first, structures.templateFromStart(ReadStructures::R1));
    EXPECT_EQ(c.second, structures.templateFromStart(ReadStructures::R2));
  }
}
