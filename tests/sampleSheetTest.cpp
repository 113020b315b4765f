/*
 * Feeds sample sheets to SampleSheet::load as exact bytes and checks the resulting rows, the
 * logged messages and the lookups on the loaded sheet. Each test goes through the fixture's load,
 * which writes the bytes to a file of its own, captures the standard error stream in err and hands
 * over the sheet, or null if it was rejected. The index model keeps process-wide state that the
 * base fixture clears only around a whole test. A test that loads a second sheet therefore calls
 * Index::clearStaticData() first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sampleSheet.h"
#include "testSupport.h"

class SampleSheetFile : public IndexModel {
 protected:
  void SetUp() override {
    IndexModel::SetUp();
    Index::setParams(false, -1);
  }
  void TearDown() override {
    std::remove(path.c_str());
    IndexModel::TearDown();
  }
  // Loads a sheet written with the given bytes; keeps what load logged in err.
  std::unique_ptr<SampleSheet> load(const std::string& bytes, bool hasSamples = false,
                                    bool reverse = false) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before load reads it. Binary mode keeps "\r\n" and "\r" as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    SampleSheet* sheet = nullptr;
    err = stderrOf([&] { sheet = SampleSheet::load(path.c_str(), hasSamples, reverse); });
    return std::unique_ptr<SampleSheet>(sheet);
  }
  // Rows as "code<TAB>file<TAB>name" lines.
  static std::string rowsOf(SampleSheet& sheet) {
    std::string rows;
    for (int r = 0; r < sheet.rows(); r++) {
      rows += sheet.getIndex(r)->repr() + "\t" + sheet.getFN(r) + "\t" +
              sheet.getIndex(r)->getName() + "\n";
    }
    return rows;
  }

  // tests run in parallel processes: each writes its own file
  std::string path = testing::TempDir() +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                     std::to_string(getpid()) + ".txt";
  std::string err;
};

TEST_F(SampleSheetFile, LoadsTheSameRowsWhateverTheLineEndings) {
  const std::string want = "ACGT\ta.fq\t\nTTGG,CCAA\tb.fq\t\nGGCC\tb.fq\t\n";
  for (const char* end : {"\n", "\r\n", "\r"}) {
    for (bool lastTerminated : {true, false}) {
      SCOPED_TRACE(testing::PrintToString(end) + (lastTerminated ? "" : " unterminated"));
      // Each of the six passes loads the same three codes, so each must start without those of the
      // pass before.
      Index::clearStaticData();
      std::string e = end;
      std::string bytes = "# comment" + e + e + "  ACGT \t a.fq  " + e + "TTGG\tCCAA b.fq" + e +
                          "GGCC b.fq" + (lastTerminated ? e : "");
      auto sheet = load(bytes);
      ASSERT_NE(nullptr, sheet);
      EXPECT_EQ(want, rowsOf(*sheet));
      EXPECT_EQ("", err);
    }
  }
}

TEST_F(SampleSheetFile, RejectsUndeterminableLineEndings) {
  const char* const message = "[STAMP] load: cannot determine line termination type\n";
  // In turn: two different terminators in one sheet, a row with no terminator at all, and an empty
  // file. A file that cannot be opened gets the same message below.
  for (const char* bytes : {"ACGT a.fq\nCCGG b.fq\r\n", "ACGT a.fq", ""}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(nullptr, load(bytes));
    EXPECT_EQ(message, err);
  }
  SampleSheet* missing = nullptr;
  err = stderrOf([&] { missing = SampleSheet::load("/nonexistent/sheet.txt", false, false); });
  EXPECT_EQ(nullptr, missing);
  EXPECT_EQ(message, err);
}

TEST_F(SampleSheetFile, ErrorsNameTheDataRowNumber) {
  auto sheet = load("# run 7\n\nACGT a.fq\nACGT b.fq\n");
  EXPECT_EQ(nullptr, sheet);
  EXPECT_EQ(
      "[STAMP] indexFromSampleSheet: duplicate index in sample sheet\n"
      "[STAMP] load: Line 2: error in sample sheet\n",
      err);

  Index::clearStaticData();
  sheet = load("ACGT a.fq\n\nCCCC\n");
  EXPECT_EQ(nullptr, sheet);
  EXPECT_EQ(
      "[STAMP] indexFromSampleSheet: sample sheet line should have 2 or 3 tokens (or 3-4 if "
      "sample descriptions included)\n"
      "[STAMP] load: Line 2: error in sample sheet\n",
      err);
}

TEST_F(SampleSheetFile, RowsUpTo2047CharactersLoad) {
  // "ACGT " takes five characters, so the row is exactly 2047 long without its terminator. The
  // extra 'f' below makes it 2048.
  std::string fileName(2047 - 5, 'f');
  auto sheet = load("ACGT " + fileName + "\n");
  ASSERT_NE(nullptr, sheet);
  EXPECT_EQ(fileName, sheet->getFN(0));

  Index::clearStaticData();
  sheet = load("ACGT " + fileName + "f\n");
  EXPECT_EQ(nullptr, sheet);
  EXPECT_EQ("[STAMP] load: Unknown error loading sample sheet\n", err);
}

TEST_F(SampleSheetFile, CommentsAndBlankRowsAloneLoadNothingSilently) {
  EXPECT_EQ(nullptr, load("# only a comment\n\n   \n"));
  EXPECT_EQ("", err);
}

TEST_F(SampleSheetFile, DescriptionsFollowTheLastTab) {
  auto sheet = load(
      "ACGT out.fq\tPatient 7 liver\n"
      "CCCC two.fq\n"
      "GGGG three.fq \tBlood day 2\n",
      true);
  ASSERT_NE(nullptr, sheet);
  EXPECT_EQ("ACGT\tout.fq\tPatient 7 liver\nCCCC\ttwo.fq\t\nGGGG\tthree.fq\tBlood day 2\n",
            rowsOf(*sheet));

  Index::clearStaticData();
  // Without the flag the description's words count as tokens, five in this row. With the flag and
  // a single tab, "out.fq" is itself the text after the last tab, which leaves no file name.
  EXPECT_EQ(nullptr, load("ACGT out.fq\tPatient 7 liver\n", false));
  Index::clearStaticData();
  EXPECT_EQ(nullptr, load("ACGT\tout.fq\n", true));
}

TEST_F(SampleSheetFile, RejectsNulBytesInRows) {
  // The length counts 9 characters, the NUL, "junk" and the newline; without it the string would
  // end at the NUL.
  EXPECT_EQ(nullptr, load(std::string("ACGT a.fq\0junk\n", 15)));
  EXPECT_EQ(
      "[STAMP] load: NUL byte in sample sheet row\n[STAMP] load: Line 1: error in sample sheet\n",
      err);
}

TEST_F(SampleSheetFile, CheckReturnsTheFirstMatchingRow) {
  auto sheet = load("ACGT out1.fq\nACGA out2.fq\n");
  ASSERT_NE(nullptr, sheet);
  // With one mismatch allowed, row 0 (ACGT) wins although row 1 matches exactly. With none
  // allowed, only row 1 fits.
  EXPECT_EQ(0, sheet->check(Index("ACGA"), 1));
  EXPECT_EQ(1, sheet->check(Index("ACGA"), 0));
  EXPECT_EQ(-1, sheet->check(Index("TTTT"), 1));
  // N in the read is no wildcard when routing
  EXPECT_EQ(-1, sheet->check(Index("ANNT"), 1));
}

TEST_F(SampleSheetFile, MinimumDistanceAndDualness) {
  auto sheet = load("ACGTACGT a.fq\nACGTACGA b.fq\nTTTTTTTT c.fq\n");
  ASSERT_NE(nullptr, sheet);
  EXPECT_EQ(1, sheet->minHammingDistance());
  EXPECT_FALSE(sheet->isDual());

  Index::clearStaticData();
  sheet = load("ACGTACGT TTGGCCAA a.fq\n");
  ASSERT_NE(nullptr, sheet);
  // A single row has no pair to compare; the result is then the full code length, 8 + 8.
  EXPECT_EQ(16, sheet->minHammingDistance());
  EXPECT_TRUE(sheet->isDual());

  Index::clearStaticData();
  sheet = load("ACGT a.fq\nACGT TTGG b.fq\n");
  ASSERT_NE(nullptr, sheet);
  EXPECT_FALSE(sheet->isDual());
  EXPECT_EQ(2u, sheet->getIndices()->size());
}

TEST_F(SampleSheetFile, DumpListsTheRows) {
  auto sheet = load("ACGT a.fq\nCCCC GGGG b.fq\n");
  ASSERT_NE(nullptr, sheet);
  std::ostringstream out;
  sheet->dump(out);
  EXPECT_EQ("Sample Sheet: 2 rows:\nACGT\ta.fq\nCCCC,GGGG\tb.fq\n", out.str());
}
