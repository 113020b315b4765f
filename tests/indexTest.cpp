/*
 * Checks how index codes are compared, parsed and tallied: match and distance between two codes,
 * the mismatch threshold, and the making of indexes from fastq headers and sample-sheet rows.
 * Headers and rows feed the same static tables, which lead from a code to its shared object and
 * its count, so a read finds the object its row created. Static lengths and a dual flag, set by
 * setParams or by earlier rows and headers, decide where a later header is cut, so the order of
 * calls matters. Tests that touch this state use the IndexModel fixture, and IndexProbe reads or
 * sets it directly. The summary tests load rows, zero the counts, tally reads and then compare the
 * whole printed report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index.h"
#include "testSupport.h"

// Builds an index from its code: a comma separates the two parts.
static Index fromCode(const std::string& code) {
  // Only the first comma splits, so ",TTGG" gives an empty first part and "ACGT," an empty second
  // one. A code without a comma takes the one-argument constructor.
  size_t comma = code.find(',');
  if (comma == std::string::npos) return Index(code);
  return Index(code.substr(0, comma), code.substr(comma + 1));
}

// Match and distance answer different questions about the same pair. The tolerance holds for each
// part, while the distance sums both parts over their common length: "ACGTAC,GGTTAA" against
// "ACGTTC,GGTTAT" has distance 2 yet matches at 1, because each part has a single mismatch. With
// both mismatches in the first part the distance is still 2, but the match fails.
TEST(Index, MatchAndDistanceFollowTheWorkedExamples) {
  struct Case {
    const char* reference;
    const char* candidate;
    int stringency;
    bool allowN;
    bool match;
    // The distance knows no wildcard: "ACNNAC" is 2 away from "ACGTAC" whether or not allowN lets
    // it match.
    int distance;
  };
  // clang-format off
  const Case cases[] = {
      {"ACGTAC", "ACGTTC", 1, false, true, 1},
      {"ACGTAC", "ACGTTC", 0, false, false, 1},
      {"ACGTAC,GGTTAA", "ACGTTC,GGTTAT", 1, false, true, 2},
      {"ACGTAC,GGTTAA", "ACGTTT,GGTTAA", 1, false, false, 2},
      {"ACGTAC", "ACNNAC", 1, true, true, 2},
      {"ACGTAC", "ACNNAC", 1, false, false, 2},
      {"ACGTAC", "ACGTACGG", 1, false, true, 0},
      {"ACGTAC", "ACGTA", 1, false, false, 0},
      {"ACGTAC", "ACGTAC,GGTTAA", 1, false, true, 0},
      {"ACGTAC,GGTTAA", "ACGTAC", 1, false, false, 0},
      // a tolerance as large as the part accepts any bases, but not a shorter candidate
      {"ACGT", "TTTT", 4, false, true, 3},
      {"ACGT", "TTT", 4, false, false, 3},
      // a negative tolerance matches nothing, not even the same index
      {"ACGT", "ACGT", -1, false, false, 0},
      // only an upper-case N in the candidate is a wildcard
      {"ACGT,TTGG", "NNNN,NNNN", 0, true, true, 8},
      {"ACGTAC", "acgtac", 0, false, false, 6},
      {"ACGTAC", "ACGnAC", 0, true, false, 1},
      {"ACNTAC", "ACGTAC", 0, true, false, 1},
      {"ACNTAC", "ACNTAC", 0, false, true, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reference) + " vs " + c.candidate);
    Index reference = fromCode(c.reference);
    Index candidate = fromCode(c.candidate);
    EXPECT_EQ(c.match, reference.isMatch(candidate, c.stringency, c.allowN));
    EXPECT_EQ(c.distance, reference.hammingDistance(candidate));
    // Distance must be the same in both directions. Match is not tested that way because it is
    // one-sided: the candidate may be longer than the reference but not shorter.
    EXPECT_EQ(c.distance, candidate.hammingDistance(reference));
  }
}

TEST(Index, MatchAllowsEachPartItsOwnNumberOfMismatches) {
  struct Case {
    const char* reference;
    const char* candidate;
    // A plain 1 in the table converts to a threshold that allows 1 in each part, while ofParts
    // sets the two numbers apart. Neither part can borrow from the other, so 1,5 still refuses two
    // mismatches in the first part.
    Threshold stringency;
    bool allowN;
    bool match;
  };
  // clang-format off
  const Case cases[] = {
      // one mismatch in each part: -t 1 takes it, -t 1,0 not, -t 0,1 not, -t 1,1 does
      {"ACGTAC,GGTTAA", "ACGTTC,GGTTAT", 1, false, true},
      {"ACGTAC,GGTTAA", "ACGTTC,GGTTAT", Threshold::ofParts(1, 0), false, false},
      {"ACGTAC,GGTTAA", "ACGTTC,GGTTAT", Threshold::ofParts(0, 1), false, false},
      {"ACGTAC,GGTTAA", "ACGTTC,GGTTAT", Threshold::ofParts(1, 1), false, true},
      // the mismatch in the first part only, then in the second only
      {"ACGTAC,GGTTAA", "ACGTTC,GGTTAA", Threshold::ofParts(1, 0), false, true},
      {"ACGTAC,GGTTAA", "ACGTAC,GGTTAT", Threshold::ofParts(1, 0), false, false},
      {"ACGTAC,GGTTAA", "ACGTAC,GGTTAT", Threshold::ofParts(0, 1), false, true},
      // two in the first part need 2 there, whatever the second allows
      {"ACGTAC,GGTTAA", "TTGTAC,GGTTAA", Threshold::ofParts(1, 5), false, false},
      {"ACGTAC,GGTTAA", "TTGTAC,GGTTAA", Threshold::ofParts(2, 0), false, true},
      // a single row is compared with the first number alone
      {"ACGTAC", "ACGTTC,GGTTAT", Threshold::ofParts(1, 0), false, true},
      {"ACGTAC", "ACGTTC", Threshold::ofParts(0, 1), false, false},
      // an N in the candidate agrees with anything only with allowN, in either part
      {"ACGTAC,GGTTAA", "ACGTAC,GGTTAN", Threshold::ofParts(1, 0), true, true},
      {"ACGTAC,GGTTAA", "ACGTAC,GGTTAN", Threshold::ofParts(1, 0), false, false},
      // a negative number in either part matches nothing, not even the same index
      {"ACGTAC,GGTTAA", "ACGTAC,GGTTAA", Threshold::ofParts(1, -1), false, false},
      {"ACGTAC,GGTTAA", "ACGTAC,GGTTAA", Threshold::ofParts(-1, 1), false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The same pair of codes occurs with several thresholds, so the threshold's text is needed to
    // tell which case failed.
    SCOPED_TRACE(std::string(c.reference) + " vs " + c.candidate + " at " + c.stringency.text());
    EXPECT_EQ(c.match,
              fromCode(c.reference).isMatch(fromCode(c.candidate), c.stringency, c.allowN));
  }
}

// A text is read only if all of it is one number or two numbers joined by a comma. Spaces, a plus
// sign, a fraction, a missing number or a third one make parse return false. A minus sign is
// accepted, as in "-1", and the size is bounded: 9999999 passes and 10000000 does not.
TEST(Index, ThresholdReadsAndWritesOneNumberOrOnePerPart) {
  struct Case {
    const char* text;
    bool read;
    // One number fills both fields, so "1" reads as first 1 and second 1.
    int32_t first, second;
    bool twoNumbers;
  };
  // clang-format off
  const Case cases[] = {
      {"1", true, 1, 1, false},         {"0", true, 0, 0, false},
      {"1,0", true, 1, 0, true},        {"1,1", true, 1, 1, true},
      {"0,2", true, 0, 2, true},        {"-1", true, -1, -1, false},
      {"1000,1000", true, 1000, 1000, true},
      {"9999999", true, 9999999, 9999999, false},
      {"", false, 0, 0, false},         {"x", false, 0, 0, false},
      {"1,", false, 0, 0, false},       {",1", false, 0, 0, false},
      {"1,x", false, 0, 0, false},      {"1,2,3", false, 0, 0, false},
      {" 1", false, 0, 0, false},       {"1 ", false, 0, 0, false},
      {"+1", false, 0, 0, false},       {"1.5", false, 0, 0, false},
      {"-", false, 0, 0, false},        {"10000000", false, 0, 0, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    Threshold t;
    ASSERT_EQ(c.read, Threshold::parse(c.text, t));
    // The zeros in the rows of refused texts are fillers; what parse leaves in t after a refusal
    // is not checked.
    if (!c.read) continue;
    EXPECT_EQ(c.first, t.first);
    EXPECT_EQ(c.second, t.second);
    EXPECT_EQ(c.twoNumbers, t.twoNumbers);
    // Writing must give back the text that was read, so "1,1" may not shrink to "1" although both
    // stand for the same rule. This is what twoNumbers is kept for.
    EXPECT_EQ(c.text, t.text());
  }
}

// raised adds to both numbers, so 1,0 raised by 1 is 2,1. reach is the total number of mismatches
// a match can have: with true it sums both parts, giving 2 for a plain 1 and 1 for 1,0; with false
// only the first number counts.
TEST(Index, ThresholdRaisesSwapsAndReachesPerPart) {
  Threshold one = 1;
  EXPECT_EQ("2", one.raised(1).text());
  EXPECT_EQ(2, one.reach(true));
  EXPECT_EQ(1, one.reach(false));
  Threshold parts = Threshold::ofParts(1, 0);
  EXPECT_EQ("2,1", parts.raised(1).text());
  EXPECT_EQ("0,1", parts.swapped().text());
  EXPECT_EQ(1, parts.reach(true));
  EXPECT_EQ(1, parts.reach(false));
  // Raising 1,0 by 2 gives 3,2, and swapping twice must restore the order.
  EXPECT_EQ(Threshold::ofParts(3, 2), Threshold::ofParts(1, 0).raised(2).swapped().swapped());
  // the same rule however written; the text keeps the form
  EXPECT_EQ(Threshold(1), Threshold::ofParts(1, 1));
  EXPECT_NE(Threshold(1), Threshold::ofParts(1, 0));
  EXPECT_NE(Threshold(1).text(), Threshold::ofParts(1, 1).text());
}

// The comma belongs to the code but not to the length: "ACGTAC,TTGG" counts 6 + 4 = 10.
TEST(Index, CodeLengthAndDualnessComeFromTheParts) {
  Index single("ACGT");
  EXPECT_EQ("ACGT", single.repr());
  EXPECT_FALSE(single.isDual());
  EXPECT_EQ(4, single.length());

  // An empty second part given to the constructor leaves no comma, so the code equals that of a
  // single index. An empty first part below keeps its comma, since ",TTGG" would otherwise look
  // like the single index "TTGG".
  Index emptySecond("ACGT", "");
  EXPECT_EQ("ACGT", emptySecond.repr());
  EXPECT_FALSE(emptySecond.isDual());

  Index dual("ACGTAC", "TTGG");
  EXPECT_EQ("ACGTAC,TTGG", dual.repr());
  EXPECT_TRUE(dual.isDual());
  EXPECT_EQ(10, dual.length());

  Index emptyFirst("", "TTGG");
  EXPECT_EQ(",TTGG", emptyFirst.repr());

  EXPECT_EQ("", dual.getName());
  dual.setSample("Liver biopsy");
  EXPECT_EQ("Liver biopsy", dual.getName());
}

// Here -1 means that no first length was given, while 0 is a given length. A test for a non-zero
// length instead of firstWasSet would lose that difference.
TEST_F(IndexModel, SetParamsMarksAGivenFirstLengthEvenWhenZero) {
  Index::setParams(false, -1);
  EXPECT_FALSE(IndexProbe::firstWasSet);
  EXPECT_EQ(-1, IndexProbe::lenFirstParam);
  Index::setParams(true, 0);
  EXPECT_TRUE(IndexProbe::firstWasSet);
  EXPECT_TRUE(IndexProbe::isIllumina);
  EXPECT_EQ(0, IndexProbe::lenFirstParam);
}

// Clearing the cache drops the table entries but must not destroy the objects, because callers may
// still hold pointers to them. The old object is still alive when the new one is made, so the two
// addresses have to differ.
TEST_F(IndexModel, ClearCacheForgetsCodesButKeepsObjectsUsable) {
  Index::setParams(false, -1);
  Index* before = Index::indexFromFastqHeader("r#ACGT/1", true);
  ASSERT_NE(nullptr, before);
  Index::clearCache();
  EXPECT_TRUE(IndexProbe::counts().empty());
  Index* after = Index::indexFromFastqHeader("r#ACGT/1", true);
  ASSERT_NE(nullptr, after);
  EXPECT_NE(before, after);
  EXPECT_EQ("ACGT", before->repr());
}

// The header styles and sheet settings a header can meet. OLD looks for the index after '#', the
// others after the last ':'. Both dual modes have a first length of 6, but only NEW_DUAL_L6 has it
// as a given length.
enum Mode { OLD, NEW_SINGLE, NEW_DUAL_6_6, NEW_DUAL_L6 };

// Puts the static state where a loaded sheet would leave it, without loading one. The direct
// writes have to follow setParams, which sets lenFirstParam itself: written earlier, the 6 of
// NEW_DUAL_6_6 would be overwritten by -1. That mode leaves firstWasSet off, so a '+' in a header
// may still move the length.
static void enterMode(Mode mode) {
  Index::clearStaticData();
  Index::setParams(mode != OLD, mode == NEW_DUAL_L6 ? 6 : -1);
  if (mode == NEW_DUAL_6_6 || mode == NEW_DUAL_L6) {
    IndexProbe::isDualFlag = true;
    IndexProbe::lenSecondParam = 6;
    if (mode == NEW_DUAL_6_6) IndexProbe::lenFirstParam = 6;
  }
}

// In dual mode without a given length, an index text as long as both lengths together is cut by
// length: 6 + 6 = 12 characters split after 6, even if a '+' stands elsewhere. Any other length
// needs a '+', so 13 characters with one are split there, and 11 without one are refused. A given
// first length comes before the '+', which then stays in the second part as in "ACGTAC,+TTGCAA".
TEST_F(IndexModel, HeadersYieldTheCodesOfTheWorkedExamples) {
  struct Case {
    const char* header;
    Mode mode;
    const char* code;  // nullptr: the header is rejected
    bool dual;
    // Checked after each header because splitting at '+' writes the length back: "ACGTACGT+TTGCAA"
    // turns 6 into 8.
    int lenFirstAfter;
    // All that may appear on stderr; an empty text means the header is handled silently.
    const char* message;
  };
  const char* const noHash =
      "[STAMP] indexFromFastqHeader: failed to find '#' in fastq header, probable corrupt fastq "
      "file\n";
  const char* const noColon =
      "[STAMP] indexFromFastqHeader: failed to find ':' in fastq header, probable corrupt fastq "
      "file\n";
  const char* const mismatch =
      "[STAMP] indexFromFastqHeader: Sample sheet vs fastq header mismatch and length of 1st "
      "index not given via -l (and '+' separator not found)\n";
  // clang-format off
  const Case cases[] = {
      {"R1:7:FC01:1:1101:1000:2000#ACGTAC/1", OLD, "ACGTAC", false, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000#ACGTAC#TTGCAA/1", OLD, "ACGTAC,TTGCAA", true, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000#ACGTAC", OLD, "ACGTAC", false, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000#ACGTAC#TTGCAA", OLD, "ACGTAC,TTGCAA", true, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000#0/1", OLD, "0", false, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000/1", OLD, nullptr, false, -1, noHash},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTAC", NEW_SINGLE, "ACGTAC", false, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTAC+TTGCAA", NEW_SINGLE, "ACGTAC+TTGCAA", false, -1, ""},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTAC+TTGCAA", NEW_DUAL_6_6, "ACGTAC,TTGCAA", true, 6, ""},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTACTTGCAA", NEW_DUAL_6_6, "ACGTAC,TTGCAA", true, 6, ""},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTACTTGCAA", NEW_DUAL_L6, "ACGTAC,TTGCAA", true, 6, ""},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTAC+TTGCAA", NEW_DUAL_L6, "ACGTAC,+TTGCAA", true, 6, ""},
      {"R1:7:FC01:1:1101:1000:2000 1:N:0:ACGTACTTGCA", NEW_DUAL_6_6, nullptr, false, 6, mismatch},
      {"R1 1-N-0-ACGTAC", NEW_SINGLE, nullptr, false, -1, noColon},
      // several '#': the first starts the index; old style with an empty second part keeps
      // the comma in its code but makes a single index
      {"r#AC#GT#TT/1", OLD, "AC,GT#TT", true, -1, ""},
      {"r#ACGTAC#/1", OLD, "ACGTAC,", false, -1, ""},
      {"r#/1", OLD, "", false, -1, ""},
      // the last ':' counts, also inside the index text
      {"r 1:N:0:AC:GT", NEW_SINGLE, "GT", false, -1, ""},
      // a length that fits is cut there even with a '+' elsewhere
      {"r 1:N:0:AC+GTACTTGCA", NEW_DUAL_6_6, "AC+GTA,CTTGCA", true, 6, ""},
      // shorter than the given first length: all first part, empty second part
      {"r 1:N:0:ACGT", NEW_DUAL_L6, "ACGT,", false, 6, ""},
      {"r 1:N:0:ACGTAC", NEW_DUAL_L6, "ACGTAC,", false, 6, ""},
      {"r 1:N:0:", NEW_DUAL_L6, ",", false, 6, ""},
      // the '+' position becomes the first length
      {"r 1:N:0:ACGTACGT+TTGCAA", NEW_DUAL_6_6, "ACGTACGT,TTGCAA", true, 8, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Starting afresh for each case clears the tables and undoes a length moved by an earlier '+',
    // so the single entry found below belongs to this header.
    enterMode(c.mode);
    Index* got = nullptr;
    std::string err = stderrOf([&] { got = Index::indexFromFastqHeader(c.header, true); });
    EXPECT_EQ(c.message, err);
    EXPECT_EQ(c.lenFirstAfter, IndexProbe::lenFirstParam);
    if (c.code == nullptr) {
      EXPECT_EQ(nullptr, got);
      // A refused header must not leave an entry behind, or it would show up as a code in the
      // summary.
      EXPECT_TRUE(IndexProbe::counts().empty());
      continue;
    }
    ASSERT_NE(nullptr, got);
    ASSERT_EQ(1u, IndexProbe::counts().size());
    // The table key is compared because it can keep a comma that dualness does not reflect:
    // "r#ACGTAC#/1" is stored under "ACGTAC," while isDual stays false.
    EXPECT_EQ(c.code, IndexProbe::counts().begin()->first);
    EXPECT_EQ(1, IndexProbe::counts().begin()->second);
    EXPECT_EQ(c.dual, got->isDual());
  }
}

// A given length of 0 is a real cut position: nothing goes to the first part and all six bases to
// the second. The dual flag is set by hand because NEW_SINGLE leaves it off, and without it the
// text would stay one part.
TEST_F(IndexModel, LengthZeroPutsTheWholeCodeInTheSecondPart) {
  enterMode(NEW_SINGLE);
  Index::setParams(true, 0);
  IndexProbe::isDualFlag = true;
  Index* got = Index::indexFromFastqHeader("r 1:N:0:ACGTAC", true);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(",ACGTAC", got->repr());
  EXPECT_TRUE(got->firstPart().empty());
}

// The length learned from one header outlives the call. With the starting lengths 6 + 6 = 12, the
// second header's 14 characters without a '+' would be refused.
TEST_F(IndexModel, APlusSplitSetsTheLengthTheNextHeaderIsCutAt) {
  enterMode(NEW_DUAL_6_6);
  ASSERT_NE(nullptr, Index::indexFromFastqHeader("r 1:N:0:ACGTACGT+TTGCAA", true));
  // 8 + 6 = 14 characters without '+' now cut after 8
  Index* next = Index::indexFromFastqHeader("r 1:N:0:ACGTACGTTTGCAA", true);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ("ACGTACGT,TTGCAA", next->repr());
}

// The read number after '/' is not part of the code, so both headers give the same object. With
// false as second argument a known code yields nullptr and is not tallied, which is why the count
// stays at 2.
TEST_F(IndexModel, RepeatedCodesShareOneObjectAndCount) {
  enterMode(OLD);
  Index* first = Index::indexFromFastqHeader("a#ACGT/1", true);
  Index* second = Index::indexFromFastqHeader("b#ACGT/2", true);
  EXPECT_EQ(first, second);
  EXPECT_EQ(2, Index::getCount(first));
  EXPECT_EQ(nullptr, Index::indexFromFastqHeader("c#ACGT/1", false));
  EXPECT_EQ(2, Index::getCount(first));
}

TEST_F(IndexModel, ARowAndAHeaderWithTheSameCodeShareOneObject) {
  // a sheet row is kept as one text, a header's code is read where it stands in the header; both
  // must find the same entry, whatever the code's length and shape
  struct Case {
    const char* row;     // as in the sheet
    const char* header;  // old-style, carrying the same code
  };
  const Case cases[] = {
      {"A out.fq", "r#A/1"},
      {"ACG out.fq", "r#ACG/1"},
      {"ACGTAC out.fq", "r#ACGTAC/1"},
      {"ACGTACG out.fq", "r#ACGTACG/1"},
      {"ACGTACGTACGT out.fq", "r#ACGTACGTACGT/1"},
      {"AC,GT out.fq", "r#AC,GT/1"},
      {"AC GT out.fq", "r#AC#GT/1"},
      {"A C out.fq", "r#A#C/1"},
      {"ACG TA out.fq", "r#ACG#TA/1"},
      {"ACGTAC TTGCAA out.fq", "r#ACGTAC#TTGCAA/1"},
      {"ACGTACGT TTGCAAGG out.fq", "r#ACGTACGT#TTGCAAGG/1"},
      {"ACGTACGTAC TTGCAAGGTT out.fq", "r#ACGTACGTAC#TTGCAAGGTT/1"},
      {"ACGTACGTACGTACGTACGT TTGCAAGGTTTTGCAAGGTT out.fq",
       "r#ACGTACGTACGTACGTACGT#TTGCAAGGTTTTGCAAGGTT/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Index::clearStaticData();
    enterMode(OLD);
    // Parsing a row cuts it in place, so it needs a writable copy and not the literal from the
    // table.
    std::string row = c.row;
    Index* fromRow = Index::indexFromSampleSheet(&row[0], false, false);
    ASSERT_NE(nullptr, fromRow);
    EXPECT_EQ(fromRow, Index::indexFromFastqHeader(c.header, true));
    // The row itself is tallied once and the read once more.
    EXPECT_EQ(2, Index::getCount(fromRow));
  }
  // new-style headers, the two parts split at '+' and by the sheet's lengths
  Index::clearStaticData();
  // The row's own parts are 6 and 6 long, so they leave the preset lengths as they are. The first
  // header is then split at its '+' and the second by length, and both must arrive at the row's
  // entry.
  enterMode(NEW_DUAL_6_6);
  char row[] = "ACGTAC TTGCAA out.fq";
  Index* fromRow = Index::indexFromSampleSheet(row, false, false);
  ASSERT_NE(nullptr, fromRow);
  EXPECT_EQ(fromRow, Index::indexFromFastqHeader("r 1:N:0:ACGTAC+TTGCAA", true));
  EXPECT_EQ(fromRow, Index::indexFromFastqHeader("r 1:N:0:ACGTACTTGCAA", true));
  // One for the row and one for each of the two headers.
  EXPECT_EQ(3, Index::getCount(fromRow));
}

TEST_F(IndexModel, ManyCodesShortAndLongKeepTheirObjectsAndCounts) {
  // thousands of codes make the code table grow several times; codes of 40 and 81 characters do
  // not fit a table slot; reading the tables in between must not lose what comes after
  enterMode(OLD);
  std::map<std::string, int64_t> want;
  std::map<std::string, Index*> objects;
  const std::string bases = "ACGT";
  for (int round = 0; round < 3; round++) {
    for (int n = 0; n < 3000; n++) {
      std::string code;
      // Writes n in base 4 with the lowest digit first, padded with 'A' to eight letters: n = 1
      // gives "CAAAAAAA". Eight digits can tell 65536 numbers apart, so the 3000 codes are
      // distinct.
      for (int v = n; code.size() < 8; v /= 4) code += bases[static_cast<size_t>(v % 4)];
      // The remainder of n by 3 picks the shape: 8 letters, 8 + 32 = 40 letters, or a dual code of
      // 8 + 1 + 72 = 81 characters.
      if (n % 3 == 1) code += std::string(32, 'T');
      if (n % 3 == 2) code += "#" + std::string(72, 'G');
      // Round 0 takes every n, round 1 the even ones and round 2 the multiples of 3, so the counts
      // differ: n = 1 ends at 1, n = 2 at 2 and n = 6 at 3.
      if (n % (round + 1) != 0) continue;
      std::string header = "r#" + code + "/1";
      Index* got = Index::indexFromFastqHeader(header.c_str(), true);
      ASSERT_NE(nullptr, got);
      std::string key = code;
      // The header separates the parts with '#', the table key with a comma, so the expected key
      // has to be translated.
      std::replace(key.begin(), key.end(), '#', ',');
      auto known = objects.emplace(key, got);
      // emplace keeps the pointer from the first sighting, so later rounds check that growing the
      // table has not given a code another object.
      EXPECT_EQ(known.first->second, got);
      want[key]++;
    }
    if (round == 1) {
      // a code asked for before any read carries it, then carried by one
      Index unseen("CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC");
      // Asking for the count enters the code with 0. The read that follows must raise that entry
      // to 1 and not start a second one.
      EXPECT_EQ(0, Index::getCount(&unseen));
      ASSERT_NE(nullptr,
                Index::indexFromFastqHeader("r#CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", true));
      want["CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC"] = 1;
    }
    // The whole table is compared after each round, and the next round adds to it again, so a
    // read-out that disturbed the table would show one round later.
    ASSERT_EQ(want, IndexProbe::counts());
  }
  std::map<std::string, Index*> cache = IndexProbe::indices();
  for (const auto& entry : objects) EXPECT_EQ(entry.second, cache.at(entry.first));
  // The cache also holds the code of the 'C' letters, which is in want but not in objects;
  // comparing with the size of objects would be off by one.
  EXPECT_EQ(want.size(), cache.size());
}

TEST_F(IndexModel, AReadWithARowsCodeGetsTheRowsObject) {
  enterMode(OLD);
  char row[] = "ACGTAC out.fq";
  Index* rowIndex = Index::indexFromSampleSheet(row, false, false);
  ASSERT_NE(nullptr, rowIndex);
  rowIndex->setSample("Patient 7");
  // Loading the row has tallied its code once. Zeroing the counts keeps the entry and its object,
  // so afterwards only the read is counted and the sample name is still reachable through it.
  Index::zeroCounts();
  Index* read = Index::indexFromFastqHeader("r#ACGTAC/1", true);
  EXPECT_EQ(rowIndex, read);
  EXPECT_EQ("Patient 7", read->getName());
  EXPECT_EQ(1, Index::getCount(read));
}

TEST_F(IndexModel, SplitCutsAtWhiteSpaceAndLeavesTheRestInTheLastToken) {
  struct Case {
    const char* row;
    // The most tokens split may write, which must not exceed the four slots of the array below.
    // The last slot takes all remaining text: six letters with max 4 end in "d e f", and with max
    // 1 nothing is cut.
    int max;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", 4, {}},
      {"  \t ", 4, {}},
      {"ACGT out.fq", 4, {"ACGT", "out.fq"}},
      {" \tACGT \t TTGG\tout.fq  ", 4, {"ACGT", "TTGG", "out.fq"}},
      {"a b c d", 4, {"a", "b", "c", "d"}},
      {"a b c d e f", 4, {"a", "b", "c", "d e f"}},
      {"a  b", 1, {"a  b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The tokens point into this buffer, which is cut in place, so it must be a writable copy that
    // outlives the comparison.
    std::string buffer = c.row;
    char* tokens[4];
    int n = IndexProbe::split(buffer.data(), tokens, c.max);
    ASSERT_EQ(c.tokens.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i++) EXPECT_EQ(c.tokens[static_cast<size_t>(i)], tokens[i]);
  }
  // A null line gives no tokens, and the null token array must then stay untouched.
  EXPECT_EQ(0, IndexProbe::split(nullptr, nullptr, 4));
}

// The order is reversed for any text, but only upper-case A, C, G and T are exchanged: "acgt"
// becomes "tgca", and in "ACGTN" the N just moves to the front. The in-place form and the one
// returning a string must agree.
TEST(Index, ReverseComplementChangesOnlyUpperCaseBases) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"ACGTN", "NACGT"}, {"AACG", "CGTT"}, {"A", "T"},
                        {"", ""},           {"acgt", "tgca"}, {"GGTTAC", "GTAACC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buffer = c.in;
    IndexProbe::revcomp(buffer.data());
    EXPECT_EQ(c.want, buffer);
    EXPECT_EQ(c.want, Index::reverseComplement(c.in));
  }
  EXPECT_EQ('x', IndexProbe::comp('x'));
}

// A row of the sheet and what becomes of it. With reverse set, the second index is stored as its
// reverse complement, so "GGTTAC" appears in the code as "GTAACC".
struct RowCase {
  const char* row;
  bool reverse;
  const char* code;  // nullptr: rejected
  const char* message;
};

static const char* const kTokenMessage =
    "[STAMP] indexFromSampleSheet: sample sheet line should have 2 or 3 tokens (or 3-4 if sample "
    "descriptions included)\n";

TEST_F(IndexModel, SampleSheetRowsBecomeIndexesOrAreRejected) {
  // clang-format off
  const RowCase cases[] = {
      {"ACGT", false, nullptr, kTokenMessage},
      {"ACGT TTGG CCAA out.fq", false, nullptr, kTokenMessage},
      {"A B C D E F", false, nullptr, kTokenMessage},
      {"ACGT out.fq", false, "ACGT", ""},
      {" \tACGT \t\t TTGG  out.fq \t", false, "ACGT,TTGG", ""},
      {"ACGT GGTTAC out.fq", true, "ACGT,GTAACC", ""},
      {"acgt out.fq", false, "acgt", ""},
  };
  // clang-format on
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.row);
    // Rows leave codes, lengths and the dual flag behind. Without a fresh start the emptiness
    // check for a refused row would see entries from the rows before it.
    Index::clearStaticData();
    Index::setParams(false, -1);
    std::string buffer = c.row;
    Index* got = nullptr;
    std::string err =
        stderrOf([&] { got = Index::indexFromSampleSheet(buffer.data(), false, c.reverse); });
    EXPECT_EQ(c.message, err);
    if (c.code == nullptr) {
      EXPECT_EQ(nullptr, got);
      EXPECT_TRUE(IndexProbe::indices().empty());
    } else {
      ASSERT_NE(nullptr, got);
      EXPECT_EQ(c.code, got->repr());
      EXPECT_EQ(got, IndexProbe::indices().at(c.code));
      EXPECT_EQ(1, IndexProbe::counts().at(c.code));
    }
  }
}

// Duplicates are found by the finished code, after the second index is reverse-complemented, and a
// different file name does not make a row distinct. The refused row is not tallied, so the first
// and the allowed one give a count of 2.
TEST_F(IndexModel, DuplicateRowsAreRejectedAlsoAfterReverseComplement) {
  Index::setParams(false, -1);
  std::string first = "ACGT GGTTAC out.fq", again = "ACGT GGTTAC other.fq";
  ASSERT_NE(nullptr, Index::indexFromSampleSheet(first.data(), false, true));
  std::string err =
      stderrOf([&] { EXPECT_EQ(nullptr, Index::indexFromSampleSheet(again.data(), false, true)); });
  EXPECT_EQ("[STAMP] indexFromSampleSheet: duplicate index in sample sheet\n", err);
  std::string allowed = "ACGT GGTTAC x.fq";
  EXPECT_NE(nullptr, Index::indexFromSampleSheet(allowed.data(), true, true));
  EXPECT_EQ(2, IndexProbe::counts().at("ACGT,GTAACC"));
  // a single and a dual row with the same first index are different codes
  std::string single = "ACGT out1.fq";
  EXPECT_NE(nullptr, Index::indexFromSampleSheet(single.data(), false, false));
}

// Each length is a maximum of its own over the dual rows: 8 for the first index comes from the
// second row and 8 for the second index from the first row. The dual flag is no such maximum; it
// simply follows the last row parsed.
TEST_F(IndexModel, DualRowsRaiseTheLengthsAndTheLastRowDecidesDualMode) {
  Index::setParams(true, -1);
  std::vector<std::string> rows = {"ACGTAC GGTTAACC a.fq", "ACGTACGT GGTTAA b.fq"};
  for (std::string& row : rows)
    ASSERT_NE(nullptr, Index::indexFromSampleSheet(row.data(), false, false));
  EXPECT_EQ(8, IndexProbe::lenFirstParam);
  EXPECT_EQ(8, IndexProbe::lenSecondParam);
  EXPECT_TRUE(IndexProbe::isDualFlag);

  // single rows leave the lengths alone and switch dual mode off
  std::string single = "ACGTACGTACGTAC c.fq";
  ASSERT_NE(nullptr, Index::indexFromSampleSheet(single.data(), false, false));
  EXPECT_EQ(8, IndexProbe::lenFirstParam);
  EXPECT_FALSE(IndexProbe::isDualFlag);
  std::string finalDual = "TTTT CCCC d.fq";
  ASSERT_NE(nullptr, Index::indexFromSampleSheet(finalDual.data(), false, false));
  EXPECT_TRUE(IndexProbe::isDualFlag);
}

// The given length is an upper limit for the first index of dual rows only: 6 and 8 letters pass,
// 10 are refused, and a single row with 10 is accepted. A given length is also fixed, so no row
// changes the 8.
TEST_F(IndexModel, AGivenFirstLengthRejectsLongerFirstIndexes) {
  Index::setParams(true, 8);
  std::string eight = "ACGTACGT TTGG a.fq", six = "ACGTAC TTGG b.fq", ten = "ACGTACGTAC TTGG c.fq";
  std::string singleTen = "ACGTACGTAC d.fq";
  EXPECT_NE(nullptr, Index::indexFromSampleSheet(eight.data(), false, false));
  EXPECT_NE(nullptr, Index::indexFromSampleSheet(six.data(), false, false));
  EXPECT_NE(nullptr, Index::indexFromSampleSheet(singleTen.data(), false, false));
  std::string err =
      stderrOf([&] { EXPECT_EQ(nullptr, Index::indexFromSampleSheet(ten.data(), false, false)); });
  EXPECT_EQ(
      "[STAMP] indexFromSampleSheet: index in sample sheet longer than specified length of 1st "
      "index\n",
      err);
  EXPECT_EQ(8, IndexProbe::lenFirstParam);
  EXPECT_EQ(0u, IndexProbe::indices().count("ACGTACGTAC,TTGG"));
}

// Tallies the worked example's codes as reads in old-style headers.
static void tallyReads(const std::vector<std::pair<std::string, int>>& reads) {
  for (const auto& read : reads) {
    std::string header = "r#" + read.first + "/1";
    // The result is dropped because only the tally matters. Repeats have to be allowed, since
    // otherwise each code would be counted just once.
    for (int i = 0; i < read.second; i++) Index::indexFromFastqHeader(header.c_str(), true);
  }
}

TEST_F(IndexModel, SummaryListsFrequentAndUnexpectedCodes) {
  Index::setParams(false, -1);
  std::vector<Index*> rows;
  for (const char* text : {"ACGTAC a.fq", "TTGCAA b.fq", "AAAAAA c.fq"}) {
    std::string row = text;
    rows.push_back(Index::indexFromSampleSheet(row.data(), false, false));
  }
  // Removes the count of 1 that loading gave each row, so that the report shows reads alone. The
  // codes stay in the table, which is why AAAAAA is still among the 6 distinct codes.
  Index::zeroCounts();
  tallyReads({{"ACGTAC", 1200}, {"ACGTTC", 30}, {"GGGGGG", 40}, {"TTGCAA", 950}, {"CCCCCC", 2}});
  // The total is 2222 reads, so a code needs a share above 0.001, which is more than 2.2 reads:
  // CCCCCC with 2 and AAAAAA with 0 are left out. ACGTTC is one mismatch from the row ACGTAC and
  // is listed with the expected codes, while GGGGGG matches no row within 1.
  std::string report = streamOutput([&](FILE* f) { Index::summarizeIndices(&rows, 1, 0.001f, f); });
  EXPECT_EQ(
      "Index summary\n"
      "6 distinct codes\n"
      "     1200\tACGTAC\n"
      "       30\tACGTTC\n"
      "      950\tTTGCAA\n"
      "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n"
      "       40\tGGGGGG\n",
      report);
}

TEST_F(IndexModel, SummaryWithoutSampleSheetListsEveryFrequentCode) {
  Index::setParams(false, -1);
  tallyReads({{"ACGTAC", 1200}, {"ACGTTC", 30}, {"GGGGGG", 40}, {"TTGCAA", 950}, {"CCCCCC", 2}});
  std::string report =
      streamOutput([&](FILE* f) { Index::summarizeIndices(nullptr, 1, 0.001f, f); });
  EXPECT_EQ(
      "Index summary\n"
      "5 distinct codes\n"
      "     1200\tACGTAC\n"
      "       30\tACGTTC\n"
      "       40\tGGGGGG\n"
      "      950\tTTGCAA\n",
      report);
}

// The shares are 3 of 5 = 0.6 for ANNT and 2 of 5 = 0.4 for CCCC. A threshold of 0.4 therefore
// drops CCCC, 0.3 lists both, 1.0 lists nothing, and only a negative one lets the unread ACGT
// appear with 0. ANNT counts as expected at tolerance 0 because the summary lets N agree with any
// base.
TEST_F(IndexModel, SummaryThresholdIsStrictAndNWildcardsOnlyThere) {
  Index::setParams(false, -1);
  std::string rowText = "ACGT a.fq";
  std::vector<Index*> rows = {Index::indexFromSampleSheet(rowText.data(), false, false)};
  Index::zeroCounts();
  tallyReads({{"ANNT", 3}, {"CCCC", 2}});  // total 5 with ACGT at 0
  struct Case {
    float threshold;
    const char* listed;
  };
  const Case cases[] = {
      {0.4f, "        3\tANNT\nNo unexpected indices\n"},
      {0.3f,
       "        3\tANNT\nUnexpected Indices (i.e. no matches within tolerated number of "
       "mismatches):\n        2\tCCCC\n"},
      {-1.0f,
       "        0\tACGT\n        3\tANNT\nUnexpected Indices (i.e. no matches within "
       "tolerated number of mismatches):\n        2\tCCCC\n"},
      {1.0f, "No unexpected indices\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    std::string report =
        streamOutput([&](FILE* f) { Index::summarizeIndices(&rows, 0, c.threshold, f); });
    EXPECT_EQ(std::string("Index summary\n3 distinct codes\n") + c.listed, report);
  }
  // a share equal to the threshold is not enough: 2 of 4 at 0.5
  Index::indexFromFastqHeader("r#ANNT/1", true);
  // Without zeroing, ANNT would stand at 4 + 2 = 6 of 10 reads, above 0.5, and would be listed.
  Index::zeroCounts();
  tallyReads({{"ANNT", 2}, {"CCCC", 2}});
  EXPECT_EQ("Index summary\n3 distinct codes\nNo unexpected indices\n",
            streamOutput([&](FILE* f) { Index::summarizeIndices(&rows, 0, 0.5f, f); }));
}

TEST_F(IndexModel, EmptyTallyAndEmptyRowListSummaries) {
  // An empty list is not the same as a null one: there is a sheet, but no row can match, so each
  // frequent code is reported as unexpected. With no reads at all the total is 0 and the report
  // must still come out complete.
  std::vector<Index*> noRows;
  EXPECT_EQ("Index summary\n0 distinct codes\nNo unexpected indices\n",
            streamOutput([&](FILE* f) { Index::summarizeIndices(&noRows, 1, 0.001f, f); }));
  Index::setParams(false, -1);
  tallyReads({{"ACGT", 1}});
  EXPECT_EQ(
      "Index summary\n1 distinct codes\nUnexpected Indices (i.e. no matches within tolerated "
      "number of mismatches):\n        1\tACGT\n",
      streamOutput([&](FILE* f) { Index::summarizeIndices(&noRows, 1, 0.001f, f); }));
}

// Asking for a count is not a pure read: an unknown code gets an entry with 0 and from then on
// adds to the size of the table. zeroCounts resets numbers but removes no entries.
TEST_F(IndexModel, GetCountEntersUnknownCodesWithZero) {
  Index unseen("GGGG");
  EXPECT_EQ(0, Index::getCount(&unseen));
  EXPECT_EQ(1u, IndexProbe::counts().count("GGGG"));
  Index::zeroCounts();
  EXPECT_EQ(1u, IndexProbe::counts().size());
}
