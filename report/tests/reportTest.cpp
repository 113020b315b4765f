// Reading, checking and merging run reports held in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "explain.h"
#include "hopping.h"
#include "reportMerging.h"
#include "reportReading.h"
#include "reportWriting.h"
#include "runReport.h"
#include "views.h"

namespace {

// A report quillsplit wrote with -e -r -1 for a three-row dual sheet: one row without reads,
// a code with two N (lost, but not unexpected) and an unknown code.
const char* const kReport =
    "# Configuration Parameters\n"
    "#   demultiplexing: no\n"
    "#   summarizing: yes\n"
    "#   save non-matching reads: no\n"
    "#   compressing: no\n"
    "#   extended metadata: yes\n"
    "#   new-style headers: yes\n"
    "#   length first index: -1\n"
    "#   no gz suffix: no\n"
    "#   output directory: .\n"
    "#   frequency to report: -1.000000\n"
    "#   no sample sheet: no\n"
    "#   threshold: 1\n"
    "#   reverse second: no\n"
    "#\n"
    "14 reads\n"
    "3 21.42% lost\n"
    "1 = threshold for match\n"
    "9 = minimum distance between barcodes\n"
    "Expected:\n"
    "Index\tTotal\tBalance\t\t0\t\t1\t\t2\n"
    "ACGTAC,TTGCAA\t7\t175.00%\t5\t35.71%\t2\t14.28%\t0\t0.00%\tLiver\n"
    "GGATCC,AACCTT\t4\t100.00%\t3\t21.42%\t1\t7.14%\t0\t0.00%\tBlood\n"
    "CATGCA,GTGTAC\t0\t0.00%\t0\t0.00%\t0\t0.00%\t0\t0.00%\n"
    "Index summary\n"
    "7 distinct codes\n"
    "        2\tACGTAA,TTGCAA\n"
    "        5\tACGTAC,TTGCAA\n"
    "        1\tACGTAC,TTGCNN\n"
    "        0\tCATGCA,GTGTAC\n"
    "        1\tGGATCC,AACCTA\n"
    "        3\tGGATCC,AACCTT\n"
    "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n"
    "        2\tTTTTTT,CCCCCC\n";

// Edits the first occurrence of from and leaves later ones alone, so callers pass enough context
// to hit the line they mean. A missing from fails the running test and returns the text unchanged;
// without that failure, a case whose edit no longer applies would go on testing the untouched
// report.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws std::out_of_range at npos. The check above is a non-fatal EXPECT,
  // since ASSERT cannot be used in a function that returns a value, so this guard has to keep the
  // call away.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives the bytes writeRunReport sends to a FILE*, caught in a memory stream instead of a file on
// disk. With parsed it forms the round trip that many tests here compare.
std::string written(const RunReport& report) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  writeRunReport(report, f);
  // The stream's buffer and size are brought up to date by a flush or a close, so the string may
  // be built after this call and not before it.
  fclose(f);
  // Built from pointer and size, so a zero byte in a code or a name would not cut the text short.
  std::string text(buffer, size);
  // open_memstream allocates the buffer with malloc and leaves it to the caller, also after
  // fclose.
  free(buffer);
  return text;
}

// Reads text that is expected to be a good report. A refusal is recorded as a test failure with
// the reader's message, but the report is still returned as the reader left it, so later checks in
// the same test may fail as a consequence.
RunReport parsed(const std::string& text) {
  RunReport report;
  std::string error;
  EXPECT_TRUE(readRunReport(text, "part.txt", report, error)) << error;
  return report;
}

// The numbers of kReport hang together: 5 + 2 reads in the first row, 3 + 1 in the second and none
// in the third make 11, and the 3 lost are one read of ACGTAC,TTGCNN and two of TTTTTT,CCCCCC,
// which gives 14.
TEST(RunReport, ReadsAndWritesAReportUnchanged) {
  RunReport report = parsed(kReport);
  EXPECT_EQ(14, report.reads);
  EXPECT_EQ(3, report.lost);
  // Fatal on a wrong count, because the checks below index into rows.
  ASSERT_EQ(3u, report.rows.size());
  EXPECT_EQ("Blood", report.rows[1].name);
  // Two parts with up to one mismatch each give the distances 0, 1 and 2, hence three counts even
  // for a row with nothing at distance 2.
  EXPECT_EQ((std::vector<int64_t>{3, 1, 0}), report.rows[1].byDistance);
  // Comparing the whole text covers what the field checks leave out: the order of the lines, the
  // padding of the counts, the shares and the row that has no sample name.
  EXPECT_EQ(kReport, written(report));
}

// Damages kReport in one place per case and expects the exact message. The line number matters as
// much as the wording: a fault of syntax is reported where it stands, while totals that contradict
// each other are reported at the reads line (16) or the loss line (17).
TEST(RunReport, RefusesTextThatIsNotAWholeReportWithFileAndLine) {
  std::string full = kReport;
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "'part.txt' line 1: report cut short, expected '# Configuration Parameters'"},
      {"@read1 1:N:0:ACGT\nACGT\n+\nFFFF\n",
       "'part.txt' line 1: not a quillsplit report: expected '# Configuration Parameters'"},
      {full.substr(0, full.find("3 21.42%")),
       "'part.txt' line 17: report cut short, expected the loss line"},
      {full.substr(0, full.size() - 1),
       "'part.txt' line 34: report cut short, the line has no line end"},
      {full.substr(0, full.find("Unexpected")),
       "'part.txt' line 33: report cut short, expected the unexpected indices"},
      {replaced(full, "#   threshold: 1", "#   threshold: one"),
       "'part.txt' line 13: 'one' is not a valid threshold"},
      {replaced(full, "#   compressing: no", "#   compressing: maybe"),
       "'part.txt' line 5: 'maybe' is not a valid compressing"},
      {replaced(full, "1 = threshold for match", "2 = threshold for match"),
       "'part.txt' line 18: threshold differs from the configuration's 1"},
      {replaced(full, "\t\t2\n", "\t\t3\n"),
       "'part.txt' line 21: expected the table head 'Index<TAB>Total<TAB>Balance...'"},
      {replaced(full, "\t\t1\t\t2\n", "\t\t1\n"),
       "'part.txt' line 21: the table has 2 distance columns, threshold 1 gives 3"},
      {replaced(full, "GGATCC,AACCTT\t4\t100.00%\t3", "GGATCC,AACCTT\t4\t100.00%\tthree"),
       "'part.txt' line 23: expected a table row: code, total, balance, then a count and a share "
       "for each of 3 distances"},
      {replaced(full, "GGATCC,AACCTT\t4\t", "GGATCC,AACCTT\t5\t"),
       "'part.txt' line 23: row 'GGATCC,AACCTT' holds 5 reads but its distance columns add up "
       "to 4"},
      {replaced(full, "        3\tGGATCC", "      3 x\tGGATCC"),
       "'part.txt' line 32: expected '<count><TAB><code>'"},
      {full + "        1\tAAAAAA,CCCCCC\n",
       "'part.txt' line 16: the index summary's codes hold 15 reads, not the 14 reads read"},
      {replaced(full, "14 reads\n3 21.42%", "15 reads\n3 21.42%"),
       "'part.txt' line 17: 11 reads in rows and 3 lost do not add up to 15 reads"},
      {replaced(full, "7 distinct codes", "8 distinct codes"),
       "'part.txt' line 16: 8 distinct codes, but the index summary and the table name 7"},
      {replaced(full, "        2\tACGTAA,TTGCAA", "        2\tACGTAA,TTGCAT"),
       "'part.txt' line 17: row 'ACGTAC,TTGCAA' does not hold the reads of the codes that route "
       "to it"},
      {replaced(full, "3 21.42% lost", "3 21.43% lost"),
       "'part.txt' line 17: the numbers do not add up: expected '3 21.42% lost'"},
      {replaced(full, "7\t175.00%", "7\t170.00%"),
       "'part.txt' line 22: the numbers do not add up: expected "
       "'ACGTAC,TTGCAA\t7\t175.00%\t5\t35.71%\t2\t14.28%\t0\t0.00%\tLiver'"},
      {replaced(full,
                "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n"
                "        2\tTTTTTT,CCCCCC\n",
                "        2\tTTTTTT,CCCCCC\nNo unexpected indices\n"),
       "'part.txt' line 33: 'TTTTTT,CCCCCC' matches no row, yet it is not listed as unexpected"},
      {full + "No unexpected indices\n", "'part.txt' line 35: expected '<count><TAB><code>'"},
  };
  // The expected message doubles as the trace, so a failure tells which row of the table it came
  // from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new report and error for each case keep a half-read report or an old message from reaching
    // the next one.
    RunReport report;
    std::string error;
    EXPECT_FALSE(readRunReport(c.text, "part.txt", report, error));
    EXPECT_EQ(c.message, error);
  }
}

// Each second part has to be a valid report by itself, since it goes through parsed first; the
// refusal under test then comes from comparing it with the other part and not from reading it.
TEST(RunReport, MergeRefusesPartsThatAreNotOfOneCompleteRun) {
  std::string full = kReport;
  struct Case {
    std::string second;
    const char* message;
  };
  // The first case needs two edits. A report with a positive frequency may not list a code without
  // reads, so leaving the line of CATGCA,GTGTAC in place would make the reader refuse the text
  // before any merge is tried.
  const Case cases[] = {
      {replaced(replaced(full, "frequency to report: -1.000000", "frequency to report: 0.001000"),
                "        0\tCATGCA,GTGTAC\n", ""),
       "'b.txt' line 11: written with -r 0.001000, it lists only frequent codes and cannot be "
       "merged exactly; rerun quillsplit with -r -1"},
      {replaced(full, "reverse second: no", "reverse second: yes"),
       "'b.txt' line 14: reverse second differs from 'a.txt': not a part of the same run"},
      {replaced(full, "save non-matching reads: no", "save non-matching reads: lost.fq"),
       "'b.txt' line 4: save non-matching reads differs from 'a.txt': not a part of the same run"},
      {replaced(full, "\tBlood\n", "\tBlood cells\n"),
       "'b.txt' line 23: the sample sheet's rows differ from 'a.txt': not a part of the same run"},
  };
  RunReport first = parsed(full);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunReport merged;
    std::string error;
    // The names a.txt and b.txt are given to the merge apart from the parts. Its messages use
    // them, although parsed read both texts as part.txt.
    EXPECT_FALSE(mergeRunReports({first, parsed(c.second)}, {"a.txt", "b.txt"}, 0.001f,
                                 std::nullopt, merged, error));
    EXPECT_EQ(c.message, error);
  }
}

// The margin is an optional configuration line right after the threshold. The test follows it
// through reading, writing, the refusal of bad values and merging, where both parts must have been
// routed by the same rule.
TEST(RunReport, ReadsKeepsAndMergesTheMarginOfARunMadeWithD) {
  // rows far apart: -D routes every code as the first match does
  std::string margin =
      replaced(kReport, "#   threshold: 1\n", "#   threshold: 1\n#   closest row margin: 1\n");
  RunReport report = parsed(margin);
  EXPECT_EQ(1, report.config.margin);
  EXPECT_EQ(margin, written(report));
  // A report without the line reads as -1, which stands for no margin in memory. The round trip of
  // kReport shows that no margin line is written for that value.
  EXPECT_EQ(-1, parsed(kReport).config.margin);

  // the line numbers after the configuration move by its one more line
  struct Refused {
    std::string text;
    const char* message;
  };
  // The text -1 is refused although -1 is the value in memory when the line is missing, so a
  // report cannot spell out "no margin". In the last case the loss line has moved from 17 to 18
  // because of the added line.
  const Refused refused[] = {
      {replaced(margin, "margin: 1\n", "margin: 1001\n"),
       "'part.txt' line 14: '1001' is not a valid closest row margin"},
      {replaced(margin, "margin: 1\n", "margin: -1\n"),
       "'part.txt' line 14: '-1' is not a valid closest row margin"},
      {replaced(margin, "14 reads\n3 21.42%", "15 reads\n3 21.42%"),
       "'part.txt' line 18: 11 reads in rows and 3 lost do not add up to 15 reads"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.message);
    RunReport ignored;
    std::string error;
    EXPECT_FALSE(readRunReport(c.text, "part.txt", ignored, error));
    EXPECT_EQ(c.message, error);
  }

  // Used again by the refused merges further down, where the return value and the error are what
  // is checked.
  RunReport merged;
  std::string error;
  // Merging a report with itself is the simplest pair that surely agrees in configuration and
  // rows, so what is left to check is that the margin reaches the merged report and its text.
  ASSERT_TRUE(
      mergeRunReports({report, report}, {"a.txt", "b.txt"}, -1.0f, std::nullopt, merged, error));
  EXPECT_EQ(1, merged.config.margin);
  EXPECT_NE(std::string::npos,
            written(merged).find("#   threshold: 1\n#   closest row margin: 1\n"));
  // Both orders are tried, because the margin may be missing from the first part or from the
  // second, and neither may be taken for a match.
  const std::pair<std::string, std::string> otherRules[] = {{margin, kReport}, {kReport, margin}};
  for (const auto& parts : otherRules) {
    EXPECT_FALSE(mergeRunReports({parsed(parts.first), parsed(parts.second)}, {"a.txt", "b.txt"},
                                 -1.0f, std::nullopt, merged, error));
    EXPECT_EQ(
        "'b.txt' line 15: closest row margin (-D) differs from 'a.txt': not a part of the "
        "same run",
        error);
  }
}

// kReport as a run at -t 1,0 writes it: the row whose read was one off in the second index loses
// it, and the table has the distances 0 and 1.
std::string perPartReport() {
  // The edits below must agree with each other, since parsed checks the sums. The one read of
  // GGATCC,AACCTA leaves its row, joins the lost reads and moves from the index summary to the
  // unexpected codes, while the 14 reads and the 7 distinct codes stay as they are.
  std::string text = kReport;
  text = replaced(text, "#   threshold: 1\n", "#   threshold: 1,0\n");
  // One more lost read makes 4 of 14, and 40000 / 14 truncates to 2857, shown as 28.57%. The loss
  // line and the threshold line are neighbours, so one edit changes both.
  text = replaced(text, "3 21.42% lost\n1 = threshold", "4 28.57% lost\n1,0 = threshold");
  // The largest distance a match can have is now 1 + 0 = 1, so the column for 2 goes from the head
  // here and from each row below.
  text =
      replaced(text, "Index\tTotal\tBalance\t\t0\t\t1\t\t2\n", "Index\tTotal\tBalance\t\t0\t\t1\n");
  // The two reads of ACGTAA,TTGCAA are one off in the first index, which 1,0 still allows, so this
  // row keeps its 7 reads and loses just the empty column.
  text = replaced(text, "\t7\t175.00%\t5\t35.71%\t2\t14.28%\t0\t0.00%\t",
                  "\t7\t175.00%\t5\t35.71%\t2\t14.28%\t");
  // Without the read of GGATCC,AACCTA the total falls from 4 to 3 and the count at distance 1
  // becomes 0.
  text = replaced(text, "\t4\t100.00%\t3\t21.42%\t1\t7.14%\t0\t0.00%\t",
                  "\t3\t75.00%\t3\t21.42%\t0\t0.00%\t");
  // This row has no sample name, so its line ends right after the last share. The line end in the
  // searched text is what keeps the edit off the named rows.
  text = replaced(text, "\t0\t0.00%\t0\t0.00%\t0\t0.00%\t0\t0.00%\n",
                  "\t0\t0.00%\t0\t0.00%\t0\t0.00%\n");
  text = replaced(text, "        1\tGGATCC,AACCTA\n", "");
  // The code goes in front of TTTTTT,CCCCCC because listed codes must stand in byte-wise order,
  // and G sorts before T.
  return replaced(text,
                  "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n",
                  "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n"
                  "        1\tGGATCC,AACCTA\n");
}

// Follows a threshold with a number per index part through reading, writing, merging and refusing.
// The threshold stands in the configuration and again below the loss line, and it also fixes the
// number of distance columns, so the three have to agree.
TEST(RunReport, ReadsWritesAndMergesAReportOfTwoNumbers) {
  std::string text = perPartReport();
  RunReport report = parsed(text);
  EXPECT_EQ(Threshold::ofParts(1, 0), report.config.threshold);
  // The threshold remembers that it was written with two numbers. Writing the report back
  // unchanged needs this, and so does the comparison of 1 with 1,1 at the end of the test.
  EXPECT_TRUE(report.config.threshold.twoNumbers);
  EXPECT_EQ(4, report.lost);
  // Distances 0 and 1 only; the read that stood at distance 1 for this row is among the 4 lost
  // ones now.
  EXPECT_EQ((std::vector<int64_t>{3, 0}), report.rows[1].byDistance);
  EXPECT_EQ(text, written(report));

  RunReport merged;
  std::string error;
  ASSERT_TRUE(
      mergeRunReports({report, report}, {"a.txt", "b.txt"}, -1.0f, std::nullopt, merged, error))
      << error;
  // Two copies of the same part double the counts: 14 + 14 reads, and 4 + 4 lost below.
  EXPECT_EQ(28, merged.reads);
  EXPECT_EQ(8, merged.lost);
  std::string mergedText = written(merged);
  EXPECT_NE(std::string::npos, mergedText.find("#   threshold: 1,0\n"));
  EXPECT_NE(std::string::npos, mergedText.find("\n1,0 = threshold for match\n"));
  // Merged text must pass the reader's own checks and come out the same again, so that a merge can
  // itself be a part of a later one.
  EXPECT_EQ(mergedText, written(parsed(mergedText)));

  struct Refused {
    std::string text;
    const char* message;
  };
  // At 1,1 the reader wants the columns 0, 1 and 2 and finds two. At 0,1 the largest distance is
  // 1, as it is at 1,0, so the table passes and the fault shows at the first listed code,
  // ACGTAA,TTGCAA, whose mismatch lies in the first index.
  const Refused refused[] = {
      // the lines must say the same threshold, and the table have its distances
      {replaced(text, "1,0 = threshold", "1 = threshold"),
       "'part.txt' line 18: threshold differs from the configuration's 1,0"},
      {replaced(text, "1,0 = threshold", "1,x = threshold"),
       "'part.txt' line 18: expected '<number> = threshold for match'"},
      {replaced(text, "#   threshold: 1,0\n", "#   threshold: 1,\n"),
       "'part.txt' line 13: '1,' is not a valid threshold"},
      {replaced(replaced(text, "#   threshold: 1,0\n", "#   threshold: 1,1\n"), "1,0 = threshold",
                "1,1 = threshold"),
       "'part.txt' line 21: the table has 2 distance columns, threshold 1,1 gives 3"},
      // read at -t 0,1, the code one off in the first index matches no row
      {replaced(replaced(text, "#   threshold: 1,0\n", "#   threshold: 0,1\n"), "1,0 = threshold",
                "0,1 = threshold"),
       "'part.txt' line 27: 'ACGTAA,TTGCAA' matches no row, yet it is not listed as unexpected"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.message);
    RunReport ignored;
    EXPECT_FALSE(readRunReport(c.text, "part.txt", ignored, error));
    EXPECT_EQ(c.message, error);
  }

  // parts routed by another rule, or the same numbers written otherwise, are not of one run
  const std::pair<std::string, std::string> others[] = {{text, kReport}, {kReport, text}};
  for (const auto& parts : others) {
    EXPECT_FALSE(mergeRunReports({parsed(parts.first), parsed(parts.second)}, {"a.txt", "b.txt"},
                                 -1.0f, std::nullopt, merged, error));
    EXPECT_EQ("'b.txt' line 13: threshold differs from 'a.txt': not a part of the same run", error);
  }
  // A valid report by itself: 1,1 allows what 1 allows, so the table keeps its three columns. The
  // merge refuses the pair all the same, because it compares the thresholds including how they
  // were written.
  std::string sameNumbers =
      replaced(replaced(kReport, "#   threshold: 1\n", "#   threshold: 1,1\n"), "\n1 = threshold",
               "\n1,1 = threshold");
  EXPECT_FALSE(mergeRunReports({parsed(kReport), parsed(sameNumbers)}, {"a.txt", "b.txt"}, -1.0f,
                               std::nullopt, merged, error));
  EXPECT_EQ("'b.txt' line 13: threshold differs from 'a.txt': not a part of the same run", error);
}

// The output directory may differ between parts without making them parts of different runs,
// unlike the settings that the merge refuses. The merged report then needs a rule for which one to
// carry.
TEST(RunReport, MergeTakesTheOutputDirectoryOfTheFirstPartUnlessGiven) {
  RunReport first = parsed(kReport);
  RunReport second = parsed(replaced(kReport, "output directory: .", "output directory: part2"));
  struct Case {
    // No value keeps the first part's directory; a value replaces it.
    std::optional<std::string> given;
    const char* want;
  };
  const Case cases[] = {{std::nullopt, "."}, {std::string("whole"), "whole"}};
  for (const Case& c : cases) {
    RunReport merged;
    std::string error;
    ASSERT_TRUE(
        mergeRunReports({first, second}, {"a.txt", "b.txt"}, -1.0f, c.given, merged, error));
    EXPECT_EQ(c.want, merged.config.output_dir);
    // The choice of directory leaves the counts alone: 14 + 14 in both cases.
    EXPECT_EQ(28, merged.reads);
  }
}

// Shares are cut, not rounded, and the cut is made on the exact quotient, so neither
// floating-point error nor overflow may change the last digit shown.
TEST(RunReport, PercTruncatesTheExactQuotientToHundredths) {
  struct Case {
    int64_t n, m;
    const char* want;  // as the report prints it
  };
  // 2/3 gives 66.66 where rounding would give 66.67, and 3/20000 is 0.015%, shown as 0.01. In
  // doubles 0.57 * 100 comes out just below 57, so cutting that product would show 56.99. A zero
  // divisor gives 0.00. 999999999999999999 / 1000000000000000000 as doubles is exactly 1, which
  // would show 100.00 instead of 99.99.
  const Case cases[] = {
      {1, 3, "33.33"},
      {2, 3, "66.66"},
      {334, 333, "100.30"},
      {5, 0, "0.00"},
      {3, 14, "21.42"},
      {57, 100, "57.00"},
      {57, 400, "14.25"},
      {57, 200, "28.50"},
      {7, 7, "100.00"},
      {1, 20000, "0.00"},
      {3, 20000, "0.01"},
      {-57, 100, "-57.00"},
      // counts whose product with 10000 leaves 64 bits
      {INT64_MAX, INT64_MAX, "100.00"},
      {999999999999999999, 1000000000000000000, "99.99"},
      {INT64_MAX, 1000000000000000000, "922.33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.m));
    char shown[64];
    // Printed with two decimals and compared as text, since the two digits in the report are what
    // has to be right and not the last bits of the double.
    snprintf(shown, sizeof shown, "%.2f", perc(c.n, c.m));
    EXPECT_STREQ(c.want, shown);
  }
}

// kReport as quillsplit writes it with -r 0.1: the codes of more than a tenth of the reads.
std::string partialReport() {
  // One read of 14 is 7.14% and falls below the tenth, while two reads are 14.28% and stay. What
  // is left are 2 + 5 + 3 reads of codes that route and 2 of an unexpected code, 12 of the 14.
  std::string text = kReport;
  text = replaced(text, "frequency to report: -1.000000", "frequency to report: 0.100000");
  // The heading "7 distinct codes" is left alone: it counts the codes of the run, not the lines
  // listed, so a partial report may list fewer than it names.
  for (const char* rare :
       {"        1\tACGTAC,TTGCNN\n", "        0\tCATGCA,GTGTAC\n", "        1\tGGATCC,AACCTA\n"}) {
    text = replaced(text, rare, "");
  }
  return text;
}

// A partial report cannot be checked by adding up its codes, because the rare ones are not listed.
// The checks that remain are tested here: the lost reads as an upper bound, the order of the
// codes, whether a code stands in the right list, and that a listed code has reads.
TEST(RunReport, RefusesListedCodesThatContradictTheRest) {
  std::string partial = partialReport();
  // The base text has to be read as partial. If it counted as complete, the cases would run into
  // the checks on sums instead of the ones meant here.
  ASSERT_FALSE(parsed(partial).complete);
  struct Case {
    std::string text;
    const char* message;
  };
  // The 3 lost reads are a bound and not a sum: the base lists 2 of them and is accepted, because
  // the third belongs to a rare code. Raising TTTTTT,CCCCCC to 4, or adding a second unmatched
  // code with 2 reads, makes 4 and breaks the bound. The repeated GGATCC,AACCTT is split into 2 +
  // 1 reads, so the totals still fit and just the order check can catch it.
  const Case cases[] = {
      {replaced(partial, "        2\tTTTTTT", "        4\tTTTTTT"),
       "'part.txt' line 17: 3 lost, but the index summary lists 4 reads of codes that match no "
       "row"},
      {replaced(partial, "        2\tACGTAA,TTGCAA\n        5\tACGTAC,TTGCAA\n",
                "        5\tACGTAC,TTGCAA\n        2\tACGTAA,TTGCAA\n"),
       "'part.txt' line 28: 'ACGTAA,TTGCAA' comes after 'ACGTAC,TTGCAA': each code is listed "
       "once, in byte-wise order"},
      {replaced(partial, "        3\tGGATCC", "        2\tGGATCC,AACCTT\n        1\tGGATCC"),
       "'part.txt' line 30: 'GGATCC,AACCTT' comes after 'GGATCC,AACCTT': each code is listed "
       "once, in byte-wise order"},
      {replaced(partial, "        2\tACGTAA,TTGCAA\n", "        2\tAAAAAA,AAAAAA\n"),
       "'part.txt' line 27: 'AAAAAA,AAAAAA' matches no row, yet it is not listed as unexpected"},
      {replaced(partial, "        2\tTTTTTT,CCCCCC",
                "        2\tTTTTTT,CCCCCC\n        2\tTTTTTT,GTGTAC"),
       "'part.txt' line 17: 3 lost, but the index summary lists 4 reads of codes that match no "
       "row"},
      {replaced(partial, "        2\tTTTTTT,CCCCCC", "        2\tGGATCC,AACCTA"),
       "'part.txt' line 31: 'GGATCC,AACCTA' matches a row, yet it is listed as unexpected"},
      {replaced(partial, "        3\tGGATCC", "        0\tCATGCA,GTGTAC\n        3\tGGATCC"),
       "'part.txt' line 29: 'CATGCA,GTGTAC' has no read, yet the report lists only codes above "
       "the frequency to report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunReport report;
    std::string error;
    EXPECT_FALSE(readRunReport(c.text, "part.txt", report, error));
    EXPECT_EQ(c.message, error);
  }
  // N agrees with any base: a lost code with N that is near a row is no unexpected code
  std::string withN = replaced(partial,
                               "        3\tGGATCC,AACCTT\n"
                               "Unexpected Indices (i.e. no matches within tolerated number of "
                               "mismatches):\n        2\tTTTTTT,CCCCCC\n",
                               "        2\tACGTNN,TTGCAA\n        3\tGGATCC,AACCTT\n"
                               "No unexpected indices\n");
  // ACGTNN,TTGCAA takes over the 2 reads of TTTTTT,CCCCCC, so 3 lost and 14 reads still hold. Its
  // two N are two mismatches for routing at threshold 1, so it is lost, yet it is listed among the
  // ordinary codes and the unexpected list is empty.
  EXPECT_EQ(withN, written(parsed(withN)));
}

// The frequency is tested twice: as the text of a report, and as a number through
// frequencyAllowed.
TEST(RunReport, RefusesAFrequencyThatIsNotANumberOrIsNegativeBesidesMinusOne) {
  // The text -0.000000 is refused while 0.000000 is read, since it is how a negative value too
  // small for six decimals, or a negative zero, is printed.
  for (const char* shown : {"nan", "-nan", "inf", "-inf", "-0.500000", "-0.000000"}) {
    SCOPED_TRACE(shown);
    RunReport report;
    std::string error;
    EXPECT_FALSE(readRunReport(replaced(kReport, "frequency to report: -1.000000",
                                        std::string("frequency to report: ") + shown),
                               "part.txt", report, error));
    EXPECT_EQ(std::string("'part.txt' line 11: frequency to report '") + shown +
                  "' is not read: a report is read with a frequency from 0 up, or -1; rerun "
                  "quillsplit with -r -1",
              error);
  }
  // The value 1e-7 is allowed although a report shows it as 0.000000; what such a report then
  // means is settled by its codes, as the next test shows.
  for (double allowed : {-1.0, 0.0, 1e-7, 0.001, 2.0}) EXPECT_TRUE(frequencyAllowed(allowed));
  // Negative zero compares equal to zero, so refusing it takes a look at the sign and not just a
  // comparison with 0. NaN fails all ordered comparisons, and 1e40 is a finite double beyond the
  // largest float, which is about 3.4e38.
  for (double refused : {-0.5, -0.0, -1e-7, 1e40, std::nan("")}) {
    EXPECT_FALSE(frequencyAllowed(refused)) << refused;
  }
}

// The text 0.000000 can come from a frequency of zero or from a tiny positive one, and the two
// list different codes. The reader tells them apart by whether the listed reads add up to the
// reads of the run.
TEST(RunReport, AFrequencyShownAsZeroIsCompleteOnlyWhenItsCodesAddUp) {
  // every code with reads: -r 0, or a frequency below every code's share
  std::string everyCode =
      replaced(replaced(kReport, "frequency to report: -1.000000", "frequency to report: 0.000000"),
               "        0\tCATGCA,GTGTAC\n", "");
  // The row without reads is missing from the list, as a frequency of zero asks. The 14 reads
  // still add up, and the row's code still counts towards the 7 distinct codes through the table.
  RunReport complete = parsed(everyCode);
  EXPECT_TRUE(complete.complete);
  EXPECT_TRUE(complete.allCodesKnown);
  EXPECT_EQ(everyCode, written(complete));
  // codes above a frequency too small to print: read as listing only those
  std::string someCodes =
      replaced(partialReport(), "frequency to report: 0.100000", "frequency to report: 0.000000");
  // Here 12 of the 14 reads are listed, so the same frequency text must lead to a partial report.
  RunReport partial = parsed(someCodes);
  EXPECT_FALSE(partial.complete);
  EXPECT_FALSE(partial.allCodesKnown);
  EXPECT_EQ(someCodes, written(partial));
}

// Follows a tiny frequency from a merge through the written text and back. The value is lost in
// print, so the reader has to find from the counts that a code is missing.
TEST(RunReport, AMergeWithATinyFrequencyIsReadBack) {
  // 3000001 reads: at -r 0.0000004 the code of one read is below the frequency, which prints as
  // 0.000000
  RunReport first, second;
  std::string error;
  // With no sample sheet the text after the configuration is just the reads, the index summary and
  // its codes: there is no loss line, no table and no list of unexpected codes.
  const std::string head =
      "# Configuration Parameters\n#   demultiplexing: no\n#   summarizing: yes\n"
      "#   save non-matching reads: no\n#   compressing: no\n#   extended metadata: no\n"
      "#   new-style headers: yes\n#   length first index: -1\n#   no gz suffix: no\n"
      "#   output directory: .\n#   frequency to report: -1.000000\n#   no sample sheet: yes\n"
      "#   threshold: 1\n#   reverse second: no\n#\n";
  ASSERT_TRUE(readRunReport(head + "1500001 reads\nIndex summary\n2 distinct codes\n"
                                   "  1500000\tACGTACGT\n        1\tTTTTTTTT\n",
                            "a.txt", first, error))
      << error;
  ASSERT_TRUE(readRunReport(head + "1500000 reads\nIndex summary\n1 distinct codes\n"
                                   "  1500000\tACGTACGT\n",
                            "b.txt", second, error))
      << error;
  RunReport merged;
  // The merged run holds 3000000 reads of ACGTACGT and one of TTTTTTTT. The single read is a share
  // of about 0.00000033, below the 0.0000004 asked for, so its code is dropped from the list
  // although its read stays in the total.
  ASSERT_TRUE(
      mergeRunReports({first, second}, {"a.txt", "b.txt"}, 0.0000004f, std::nullopt, merged, error))
      << error;
  std::string text = written(merged);
  EXPECT_NE(std::string::npos, text.find("frequency to report: 0.000000\n"));
  EXPECT_NE(std::string::npos, text.find("\n3000001 reads\n"));
  EXPECT_EQ(std::string::npos, text.find("TTTTTTTT"));
  RunReport back;
  ASSERT_TRUE(readRunReport(text, "merged.txt", back, error)) << error;
  // 3000000 listed reads against 3000001 in the run show that a code was left out, even though the
  // frequency reads as zero.
  EXPECT_FALSE(back.complete);
  EXPECT_EQ(text, written(back));
}

// The reader splits a line at its first TAB and takes the rest up to the line end as the code,
// byte for byte. Trimming, splitting at later TABs or checking the encoding would change codes or
// merge different ones.
TEST(RunReport, ReadsBackEveryCodeAHeaderCanGive) {
  // a read's code is whatever its header holds after the index's start: blanks, tabs, carriage
  // returns, bytes that are no UTF-8, or nothing
  std::string text =
      "# Configuration Parameters\n#   demultiplexing: no\n#   summarizing: yes\n"
      "#   save non-matching reads: no\n#   compressing: no\n#   extended metadata: no\n"
      "#   new-style headers: no\n#   length first index: -1\n#   no gz suffix: no\n"
      "#   output directory: .\n#   frequency to report: -1.000000\n#   no sample sheet: yes\n"
      "#   threshold: 1\n#   reverse second: no\n#\n"
      "15 reads\nIndex summary\n5 distinct codes\n"
      "        1\t\n"
      "        2\tAC\tGT\n"
      "        3\tAC\rGT\n"
      "        4\tAC GT \n"
      "        5\t\xff\xfe,\n";
  RunReport report = parsed(text);
  // The codes stand in byte-wise order with bytes taken as unsigned: the empty code, then AC
  // followed by TAB, carriage return and blank, then the one starting with 0xff. With signed
  // characters the last one would sort before the letters.
  ASSERT_EQ(5u, report.listed.size());
  EXPECT_EQ("", report.listed[0].code);
  EXPECT_EQ("AC\tGT", report.listed[1].code);
  // The blank at the end belongs to the code; without it this would be a different one.
  EXPECT_EQ("AC GT ", report.listed[3].code);
  EXPECT_EQ(text, written(report));
}

}  // namespace

namespace {

// A run of two dual rows at -t 1 whose lost codes are given, each with its reads.
RunReport runWithLostCodes(const std::vector<CodeCount>& lost) {
  // Fills the report by hand instead of routing reads, so the caller decides which codes count as
  // lost. Nothing here checks that a given code really misses both rows at threshold 1.
  RunReport report;
  report.config.threshold = 1;
  report.hasSheet = true;
  // Three counts per row, for the distances 0 to 2 that two parts at threshold 1 allow, with all
  // 5000 reads at distance 0.
  report.rows = {{"ACCTGATC,GTTCAGAC", "", {5000, 0, 0}}, {"TGAGCTAG,CAGTTGCA", "", {5000, 0, 0}}};
  // allCodes has to hold the routed codes as well as the lost ones, because reads and lost below
  // are totals over the same list.
  report.allCodes = {{"ACCTGATC,GTTCAGAC", 5000}, {"TGAGCTAG,CAGTTGCA", 5000}};
  report.allCodes.insert(report.allCodes.end(), lost.begin(), lost.end());
  report.allCodesKnown = true;
  report.reads = 10000;
  for (const CodeCount& code : lost) {
    // A lost read counts in both totals, so reads minus lost stays at the 10000 reads of the two
    // rows.
    report.reads += code.reads;
    report.lost += code.reads;
  }
  return report;
}

}  // namespace

// One run carries all the codes, so the causes have to keep them apart. Several codes would fit
// more than one cause and the order decides. Three mismatches in a part still make a near miss at
// threshold 1, which is 1 + 2; with four the part counts as unknown.
TEST(Explanation, GivesEachLostCodeTheFirstCauseThatFits) {
  struct Case {
    const char* code;
    int64_t reads;
    Cause cause;
    std::vector<int> rows;
  };
  // clang-format off
  const Case cases[] = {
      {"GGGGGGGG,GGGGNGGG", 1, Cause::NO_SIGNAL, {}},
      {"ACCTGATC,GGGGGGGG", 1, Cause::INDEX_NOT_READ, {0}},
      {"GGGGGGNG,CAGTTGCA", 1, Cause::INDEX_NOT_READ, {1}},
      {"ANNTGATC,GTTCAGAC", 1, Cause::N_IN_INDEX, {0}},       // two N: lost, but N could be anything
      {"ACCTGATC,GTCTGAAC", 1, Cause::ORIENTATION, {0}},      // GTTCAGAC reverse-complemented
      {"CAGTTGCA,TGAGCTAG", 1, Cause::SWAPPED, {1}},
      {"TGAGCTAG,GTTCAGAC", 1, Cause::HOP, {1, 0}},
      {"ACCTGATC,AAAAAAAA", 1, Cause::ONE_PART_UNKNOWN, {0}},
      {"ACCTGATC,GTTCAGTT", 1, Cause::NEAR_MISS, {0}},        // two mismatches in one part
      {"TGAGCTAG,CAGTTTTT", 1, Cause::NEAR_MISS, {1}},        // three: still a near miss at -t 1
      {"ACCTGATC,GTTCTTTT", 1, Cause::ONE_PART_UNKNOWN, {0}},    // four off: that part is unknown
      {"ACCTGA,GTTCAG", 1, Cause::LENGTH, {}},
      {"CATGTCAG,GACTTGAC", 50, Cause::UNKNOWN_FREQUENT, {}},
      {"CATGTCAG,GACTTGAA", 1, Cause::UNKNOWN_FREQUENT, {}},  // counted with the code above
      {"CTTAGCAA,AGGTACTC", 1, Cause::OTHER, {}},             // unknown, and rare
  };
  // clang-format on
  std::vector<CodeCount> lost;
  for (const Case& c : cases) lost.push_back({c.code, c.reads});
  // The lost codes hold 64 reads, so the run has 10064 and a share of 0.001 is about 10 reads.
  // CATGTCAG,GACTTGAC lies well above that with its 50, and the single read of CTTAGCAA,AGGTACTC
  // well below.
  Explanation e = explainRun(runWithLostCodes(lost), 0.001f);
  int64_t explained = 0;
  for (const CauseTotal& total : e.causes) explained += total.reads;
  // The causes must split the lost reads without gap or overlap: a read counted twice or left out
  // would show in this sum.
  EXPECT_EQ(e.lost, explained);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const LostCode* found = nullptr;
    Cause foundCause = Cause::OTHER;
    for (const CauseTotal& total : e.causes) {
      for (const LostCode& code : total.codes) {
        if (code.code == c.code) {
          found = &code;
          foundCause = total.cause;
        }
      }
    }
    // The test on one read picks out the neighbour CATGTCAG,GACTTGAA and not the code with 50
    // reads, which has the same cause. The neighbour is counted under the frequent code, so it
    // must not turn up as a code of its own.
    if (c.cause == Cause::UNKNOWN_FREQUENT && c.reads == 1) {
      EXPECT_EQ(nullptr, found);  // inside its frequent neighbour's count
      continue;
    }
    ASSERT_NE(nullptr, found);
    // Compared by key, so that a failure prints the names of the two causes.
    EXPECT_EQ(causeKey(c.cause), std::string(causeKey(foundCause)));
    // The order of the rows carries meaning for a hop: TGAGCTAG,GTTCAGAC takes its first index
    // from row 1 and its second from row 0, hence {1, 0}.
    EXPECT_EQ(c.rows, found->rows);
  }
  // The list of causes is indexed by the enum's value, so it must hold an entry for this cause at
  // that place whether or not it has reads.
  const CauseTotal& frequent = e.causes[static_cast<size_t>(Cause::UNKNOWN_FREQUENT)];
  ASSERT_EQ(1u, frequent.codes.size());
  // 50 reads of the code itself and 1 of its neighbour, two codes in one entry.
  EXPECT_EQ(51, frequent.codes[0].reads);
  EXPECT_EQ(2, frequent.codes[0].members);
}

namespace {

// The run of a sheet's rows at threshold t whose reads carry codes, routed and tallied as
// quillsplit does; written with frequency (every code listed when it is not positive).
RunReport runOf(const std::vector<std::string>& rows, Threshold t,
                const std::vector<CodeCount>& codes, float frequency = -1.0f) {
  // Takes rows and codes to the report they would give: the rows first, then one pass that routes
  // and tallies the codes, then the summary. The steps build on each other, since the width of the
  // table needs the rows and the routing needs their indexes.
  RunReport report;
  report.config.threshold = t;
  report.config.report_threshold = frequency;
  report.hasSheet = true;
  for (const std::string& row : rows) report.rows.push_back({row, "", {}});
  std::vector<Index> indexes = rowIndexes(report);
  for (RowTally& row : report.rows) {
    // One counter for each distance from 0 up to the largest a match can have. The limit depends
    // on the rows and the threshold, so the counters can be sized once all rows are in place.
    row.byDistance.assign(static_cast<size_t>(distanceLimit(report.rows, t) + 1), 0);
  }
  RowSearch search(indexes);
  // The map adds up a code given twice and hands the codes back in byte-wise order, the order in
  // which a report lists them.
  std::map<std::string, int64_t> tally;
  // A row without reads still gets an entry, as a complete report lists it with a count of 0.
  for (const std::string& row : rows) tally[row] = 0;
  for (const CodeCount& code : codes) {
    tally[code.code] += code.reads;
    report.reads += code.reads;
    Index index = codeIndex(code.code);
    // The first row in sheet order that matches takes the read, even if a later row is closer; a
    // negative result means that no row matches.
    int row = search.firstMatch(index, t);
    if (row < 0) {
      report.lost += code.reads;
    } else {
      // The distance picks the counter. It cannot run past the end, because the code has matched
      // within the threshold and the counters reach up to the limit.
      size_t d = static_cast<size_t>(indexes[static_cast<size_t>(row)].hammingDistance(index));
      report.rows[static_cast<size_t>(row)].byDistance[d] += code.reads;
    }
  }
  report.minDistance = closestRows(indexes).distance;
  std::vector<CodeCount> all;
  for (const auto& entry : tally) all.push_back({entry.first, entry.second});
  summarizeCodes(report, all);
  // Written as a negation so that zero and negative frequencies both mean a complete list, and
  // just a positive one makes the report partial.
  report.complete = !(frequency > 0.0f);
  report.allCodesKnown = report.complete;
  // For a partial report allCodes stays empty, although all is at hand here: the explanation must
  // see no more than such a report could tell it.
  if (report.allCodesKnown) report.allCodes = all;
  return report;
}

std::string reverseComplement(const std::string& part) { return Index::reverseComplement(part); }

}  // namespace

// The hopped codes of one pair of rows, read with errors within -t or without, are one pair;
// the pairs add up to the hopped reads, most reads first
TEST(Hopping, PairsAddUpTheCodesOfTheirRows) {
  // Three of the codes join the first index of row 1 with the second of row 0. Two of them carry
  // one mismatch, TGAGCTAA and GTTCAGAA, and still belong to the pair, which makes 2 + 3 + 1 = 6
  // reads. ACCTGATC,CAGTTGCA is the opposite pair with 4. The 9 reads of AAAAAAAA,CCCCCCCC are
  // lost for another reason and must not show up.
  RunReport report = runWithLostCodes({{"ACCTGATC,CAGTTGCA", 4},
                                       {"TGAGCTAA,GTTCAGAC", 2},
                                       {"TGAGCTAG,GTTCAGAC", 3},
                                       {"TGAGCTAG,GTTCAGAA", 1},
                                       {"AAAAAAAA,CCCCCCCC", 9}});
  Explanation e = explainRun(report, 0.001f);
  ASSERT_EQ(2u, e.hopPairs.size());
  // i1Row is the row the first index comes from and i2Row the row of the second, so this pair and
  // the next are different hops between the same two rows.
  EXPECT_EQ(1, e.hopPairs[0].i1Row);
  EXPECT_EQ(0, e.hopPairs[0].i2Row);
  EXPECT_EQ(6, e.hopPairs[0].reads);
  EXPECT_EQ(0, e.hopPairs[1].i1Row);
  EXPECT_EQ(1, e.hopPairs[1].i2Row);
  EXPECT_EQ(4, e.hopPairs[1].reads);
  // 6 + 4; the other 9 lost reads are left out.
  EXPECT_EQ(10, e.hopReads);
}

// Every text of the table stands in a cell of its own, and no lane takes the run's name
TEST(Hopping, TsvRefusesTextsACellCannotHold) {
  RunReport report = runWithLostCodes({{"TGAGCTAG,GTTCAGAC", 3}});
  report.rows[0].name = "Kidney A";
  report.rows[1].name = "Kidney B";
  struct Case {
    const char* lane;
    const char* firstName;
    bool runRows;
    const char* error;  // "" when the table can be written
  };
  // The name "all" clashes just when the table also gets rows for the whole run, so the same lane
  // passes without them and is refused with them. A TAB or a line end is refused in both a lane
  // and a sample name, as it would split a cell or a row of the table.
  const Case cases[] = {
      {"L001", "Kidney A", true, ""},
      {"all", "Kidney A", false, ""},  // one report's rows are all of it
      {"all", "Kidney A", true,
       "the lane name 'all' is the hopping table's name of the run's rows: give the lane another "
       "name"},
      {"L\t1", "Kidney A", true,
       "the lane name 'L\t1' holds a TAB or a line end: the hopping table cannot name it"},
      {"L001", "Kidney\r\nA", false,
       "the sample 'Kidney\r\nA' holds a TAB or a line end: the hopping table cannot name it"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the TAB, carriage return and line feed that some cases hold, so the
    // trace stays on one line.
    SCOPED_TRACE(testing::PrintToString(std::string(c.lane) + " " + c.firstName));
    report.rows[0].name = c.firstName;
    // Built again for each case, after the name has been changed, so that the explanation and the
    // report it is passed with agree.
    Explanation e = explainRun(report, 0.001f);
    std::string error;
    // The expected result follows from the message: an empty one means the table can be written,
    // and then the call must leave error empty too.
    EXPECT_EQ(c.error[0] == '\0', hoppingFitsTsv({{c.lane, &report, &e}}, c.runRows, error));
    EXPECT_EQ(c.error, error);
  }
}

// Reads may have more cycles than the sheet has bases. The causes then have to compare what the
// router compares, the first bases of each part up to the row's length, or a longer read would
// never seem to fit a row.
TEST(Explanation, CausesTestTheMatchTheRouterMakesOnLongerReads) {
  const std::vector<std::string> rows = {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"};
  // GTCGAGTG is half G already, so a few misread bases bring it close to a part of nothing but G.
  // GTGGAGGG is two mismatches from it and a near miss, while GGGGGGGG is four away and counts as
  // not read.
  const std::vector<std::string> gRich = {"ACCTGATC,GTCGAGTG", "TGAGCTAG,CAGTTGCA"};
  struct Case {
    // A pointer, so that the cases share the two row lists, which outlive them in this test.
    const std::vector<std::string>* rows;
    std::string code;
    Cause cause;
    std::vector<int> involved;
  };
  // clang-format off
  const Case cases[] = {
      // 10-cycle index reads: rows match their first 8 bases, -R too
      {&rows, "ACCTGATCAT," + reverseComplement("GTTCAGAC") + "GC", Cause::ORIENTATION, {0}},
      {&rows, "TGAGCTAGAT," + reverseComplement("CAGTTGCA") + "GC", Cause::ORIENTATION, {1}},
      {&rows, "CTTAGCAAGG,AGGTACTCTT", Cause::OTHER, {}},       // longer, and unknown
      {&rows, "ACCTGA,GTTCAG", Cause::LENGTH, {}},
      {&rows, "ACCTGATCAT,GTTCAG", Cause::LENGTH, {}},          // the second part too short
      {&rows, "ACCTGATCATGG", Cause::LENGTH, {}},               // no second part at all
      // a G-rich second index read with two more G, or two N, is still near its row
      {&gRich, "ACCTGATC,GTGGAGGG", Cause::NEAR_MISS, {0}},
      {&gRich, "ACCTGATC,GGCGAGGG", Cause::NEAR_MISS, {0}},
      {&gRich, "ACCTGATC,GTCGNGNG", Cause::N_IN_INDEX, {0}},
      {&gRich, "ACCTGATC,GGGGGGGG", Cause::INDEX_NOT_READ, {0}},  // four off: not read
      {&gRich, "GGGGGGGG,GGGGGGGG", Cause::NO_SIGNAL, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // With gRich the 500 reads match no row either, because GTTCAGAC is four mismatches from
    // GTCGAGTG. They fall under a cause other than the one checked, so the 10 reads expected below
    // still belong to the case's code alone.
    RunReport report = runOf(*c.rows, 1, {{"ACCTGATC,GTTCAGAC", 500}, {c.code, 10}});
    // With half of all reads as the limit, 10 of 510 are far from frequent. An unknown code
    // therefore ends up under OTHER and is not reported as a missing sample.
    Explanation e = explainRun(report, 0.5f);
    const CauseTotal& total = e.causes[static_cast<size_t>(c.cause)];
    ASSERT_EQ(1u, total.codes.size()) << causeKey(c.cause);
    EXPECT_EQ(c.code, total.codes[0].code);
    EXPECT_EQ(c.involved, total.codes[0].rows);
    EXPECT_EQ(10, total.reads);
  }
}

// The swapped cases show why the parts cannot share one number. Once the second row is swapped in
// the sheet it reads CAGTTGCA,TGAGCTAG. CAGTTGCT is then one off in the first index, which 1,0
// allows, while TGAGCTAA is one off in the second, which it does not allow.
TEST(Explanation, CausesCompareEachPartWithItsOwnNumber) {
  // at -t 1,0: one mismatch allowed in the first index, none in the second
  const std::vector<std::string> rows = {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"};
  struct Case {
    std::string code;
    Cause cause;
    std::vector<int> involved;
    // For a near miss this is the threshold with both numbers raised by the same step: one
    // mismatch in the second index gives 2,1 and two give 3,2. The other causes leave it at 0.
    std::string within;  // of a near miss
  };
  // clang-format off
  const Case cases[] = {
      // one off in the second index: a near miss of one mismatch per part beyond -t 1,0
      {"ACCTGATC,GTTCAGAA", Cause::NEAR_MISS, {0}, "2,1"},
      // swapped back, the read's first part is the row's second and must match it exactly: the
      // row fixed in the sheet takes the first of these, not the second
      {"CAGTTGCT,TGAGCTAG", Cause::SWAPPED, {1}, "0"},
      {"CAGTTGCA,TGAGCTAA", Cause::OTHER, {}, "0"},
      // a hop pairs a first part within 1 with a second part within 0
      {"TGAGCTAA,GTTCAGAC", Cause::HOP, {1, 0}, "0"},
      {"TGAGCTAG,GTTCAGAA", Cause::OTHER, {}, "0"},
      // the second part within 0 + 2 of a row's is no unknown part
      {"ACCTGATC,GTTCAGTT", Cause::NEAR_MISS, {0}, "3,2"},
      {"ACCTGATC,GTTCTTTT", Cause::ONE_PART_UNKNOWN, {0}, "0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RunReport report =
        runOf(rows, Threshold::ofParts(1, 0),
              {{"ACCTGATC,GTTCAGAC", 500}, {"TGAGCTAG,CAGTTGCA", 500}, {c.code, 10}});
    // Makes sure that the two rows took their 1000 reads and the case's code is the one thing
    // lost; otherwise the causes below would say nothing about that code.
    ASSERT_EQ(10, report.lost);
    Explanation e = explainRun(report, 0.5f);
    const CauseTotal& total = e.causes[static_cast<size_t>(c.cause)];
    ASSERT_EQ(1u, total.codes.size()) << causeKey(c.cause);
    EXPECT_EQ(c.code, total.codes[0].code);
    EXPECT_EQ(c.involved, total.codes[0].rows);
    EXPECT_EQ(c.within, total.codes[0].within.text());
  }
}

// The advice of the run about cause, which must be there once.
const Advice* adviceAbout(const Explanation& e, Cause cause) {
  // Returns a pointer into e.advice, which is good for as long as e lives. With no advice for the
  // cause the test fails and the result is null, so callers check before they use it. With two the
  // test fails as well and the later one is returned.
  const Advice* found = nullptr;
  for (const Advice& a : e.advice) {
    if (a.cause != cause) continue;
    EXPECT_EQ(nullptr, found) << "twice: " << a.text;
    found = &a;
  }
  EXPECT_NE(nullptr, found) << causeKey(cause);
  return found;
}

// Differing lengths are a matter of the run and go into the notes once, while the advice names the
// row as it would have to be typed into the sheet. That can differ from the code read in two ways:
// cut to the sheet's length, and with the second index turned back under -R.
TEST(Explanation, SpeaksOfLengthsOnceAndGivesMissingRowsInTheSheetsTerms) {
  const std::vector<std::string> rows = {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"};
  const std::vector<std::string> mixed = {"ACCTGATC,GTTCAGAC", "TGAGCTAGCA,CAGTTGCATT"};
  struct Case {
    const std::vector<std::string>* rows;
    bool reverseSecond;
    std::string routed;  // the read code of the first row's reads
    std::string missing;
    std::vector<std::string> notes;
    std::string change;
  };
  // Shared by the cases whose sheet row is the plain code cut to 8 + 8 bases; the -R case spells
  // out its own text.
  const std::string missingRow = "add a row for CTTAGCAA,AGGTACTC";
  // clang-format off
  const Case cases[] = {
      {&rows, false, "ACCTGATC,GTTCAGAC", "CTTAGCAA,AGGTACTC", {},
       missingRow + " at the end of the sheet if it is one of this run's samples"},
      {&rows, false, "ACCTGATCAT,GTTCAGACGC", "CTTAGCAAGG,AGGTACTCTT",
       {"index reads 10 + 10 cycles, sheet 8 + 8: the first 8 of each are compared"},
       missingRow + " (the code read: CTTAGCAAGG,AGGTACTCTT) at the end of the sheet if it is "
       "one of this run's samples"},
      // -R: the sheet holds the second index the other way round
      {&rows, true, "ACCTGATCAT," + reverseComplement("GTTCAGAC") + "GC", "CTTAGCAAGG,AGGTACTCTT",
       {"index reads 10 + 10 cycles, sheet 8 + 8: the first 8 of each are compared"},
       "add a row for CTTAGCAA," + reverseComplement("AGGTACTC") +
       " (the code read: CTTAGCAAGG,AGGTACTCTT) at the end of the sheet if it is one of this "
       "run's samples"},
      {&mixed, false, "ACCTGATCAT,GTTCAGACGC", "CTTAGCAAGG,AGGTACTCTT",
       {"rows of the sheet differ in length: 1 row of 8 + 8, 1 row of 10 + 10; each row is "
        "compared over its own length"},
       "add a row for CTTAGCAA,AGGTACTC (the code read: CTTAGCAAGG,AGGTACTCTT) at the end of the "
       "sheet if it is one of this run's samples"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routed + " " + std::to_string(c.reverseSecond));
    // A copy, because the -R case rewrites the rows and the lists are shared between the cases.
    std::vector<std::string> sheetRows = *c.rows;
    if (c.reverseSecond) {
      // the report's rows are the codes as routed, each second index turned
      for (std::string& row : sheetRows) {
        size_t comma = row.find(',');
        row = row.substr(0, comma + 1) + reverseComplement(row.substr(comma + 1));
      }
    }
    RunReport report = runOf(sheetRows, 1, {{c.routed, 500}, {c.missing, 100}});
    // Set after runOf, which does not look at it: the rows were turned above, so the routing is
    // right already. The flag tells explainRun that the sheet holds the second index the other way
    // round. It then suggests GAGTACCT for the read AGGTACTC.
    report.config.reverse_second = c.reverseSecond;
    // The missing code has 100 of 600 reads, well above the limit of 0.01, so it counts as
    // frequent.
    Explanation e = explainRun(report, 0.01f);
    EXPECT_EQ(c.notes, e.notes);
    const Advice* advice = adviceAbout(e, Cause::UNKNOWN_FREQUENT);
    ASSERT_NE(nullptr, advice);
    EXPECT_EQ(c.change, advice->change);
    EXPECT_EQ(0, advice->lostAfter) << "the row as the sheet holds it routes the missing reads";
  }
}

// A change is tried on the run's own codes before it is advised. It has to lower the lost reads
// and leave the routed ones where they are; otherwise the change reads "none" and the text tells
// what would have gone wrong.
TEST(Explanation, AdvisesARerunOnlyWhenItLosesFewerAndMovesNoRoutedRead) {
  const std::vector<std::string> four = {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA",
                                         "CTTAGCAA,AGGTACTC", "GATCCTTG,ACTTGCAG"};
  // The code of row r as a machine would read it if the sheet held its second index the other way
  // round. The row list is captured by reference and has to outlive the calls.
  auto turnedCode = [&four](size_t r) {
    size_t comma = four[r].find(',');
    return four[r].substr(0, comma) + "," + reverseComplement(four[r].substr(comma + 1));
  };
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    Threshold threshold;
    std::vector<CodeCount> codes;
    float frequency;
    Cause cause;
    std::string change;
    // Reads lost once the change is made, and routed reads that would then go elsewhere. Both are
    // -1 when the report lists just the frequent codes and the change could not be tried.
    int64_t lostAfter, moved;
    // A stretch of the advice text and not the whole of it, so a case spells out just the
    // sentences it is about.
    std::string says;
  };
  // Two rows can claim the same read at a threshold when they differ by at most twice that number
  // in every part. ACACACAC and ACACATGT differ in 3 bases, within 4 at -t 2. ACACATGC is 2 from
  // the first and 1 from the second, so at -t 2 the earlier row would take its 100 reads. Without
  // that code the same change is advised, with a warning. At -t 1,0 the missing sample takes 40 +
  // 3 reads, and the 2 with a mismatch in the second index stay lost.
  const Case cases[] = {
      {"two rows of four written the other way: fix them, not the run",
       four,
       1,
       {{turnedCode(0), 100}, {turnedCode(1), 100}, {four[2], 1000}, {four[3], 1000}},
       -1.0f,
       Cause::ORIENTATION,
       "reverse-complement the second index of these rows in the sheet",
       0,
       0,
       "200 lost reads route once the second index of these rows is reverse-complemented: "
       "ACCTGATC,GTTCAGAC; TGAGCTAG,CAGTTGCA; with these rows fixed: 0 lost instead of 200; no "
       "routed read moves; with -R: 2000 lost instead of 200; 2000 reads that route now would go "
       "to another row or to none"},
      {"every row written the other way: -R",
       four,
       1,
       {{turnedCode(0), 100},
        {turnedCode(1), 100},
        {turnedCode(2), 90},
        {turnedCode(3), 80},
        {"GGGGGGGG,GGGGGGGG", 3}},
       -1.0f,
       Cause::ORIENTATION,
       "rerun with -R",
       3,
       0,
       "370 lost reads route to 4 of the 4 rows once the second index is reverse-complemented; "
       "with -R: 3 lost instead of 373; no routed read moves"},
      {"a row that gets reads now is not turned",
       four,
       1,
       {{turnedCode(0), 100}, {four[0], 50}, {four[2], 1000}, {four[3], 1000}},
       -1.0f,
       Cause::ORIENTATION,
       "none: reverse-complementing these rows would lose the reads they get now",
       50,
       50,
       "100 lost reads route once the second index is reverse-complemented, but 50 reads these "
       "rows get now would then go to another row or to none: ACCTGATC,GTTCAGAC"},
      {"-t 2 would give b's reads to a",
       {"ACACACAC", "ACACATGT"},
       1,
       {{"ACACACAC", 300}, {"ACACATGT", 400}, {"ACACATGC", 100}, {"TTACACAC", 50}},
       -1.0f,
       Cause::NEAR_MISS,
       "none: -t 2 would let rows claim each other's reads",
       0,
       100,
       "50 lost reads are 2 mismatches per part from a row and would route at -t 2; with -t 2: 0 "
       "lost instead of 50; 100 reads that route now would go to another row or to none: 100 "
       "from ACACATGT to ACACACAC; ACACACAC and ACACATGT are within 4 of each other in every "
       "part and can both claim a read at -t 2"},
      {"-t 2 where no code lies between the rows",
       {"ACACACAC", "ACACATGT"},
       1,
       {{"ACACACAC", 300}, {"ACACATGT", 400}, {"TTACACAC", 50}},
       -1.0f,
       Cause::NEAR_MISS,
       "rerun with -t 2",
       0,
       0,
       "with -t 2: 0 lost instead of 50; no routed read moves; ACACACAC and ACACATGT are within "
       "4 of each other in every part and can both claim a read at -t 2, though none of this "
       "run's does"},
      {"-t 2 for rows far apart in one part",
       {"ACCTGATC,GTTCAGAC", "ACCTGATC,CAGTTGCA"},
       1,
       {{"ACCTGATC,GTTCAGAC", 300}, {"ACCTGATC,CAGTTGCA", 300}, {"ACCTGATC,GTTCAGTT", 20}},
       -1.0f,
       Cause::NEAR_MISS,
       "rerun with -t 2",
       0,
       0,
       "with -t 2: 0 lost instead of 20; no routed read moves; no two rows are within 4 of each "
       "other in every part, so none can claim another's reads"},
      {"-t 1 for reads one off in the second index at -t 1,0",
       {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"},
       Threshold::ofParts(1, 0),
       {{"ACCTGATC,GTTCAGAC", 300}, {"TGAGCTAG,CAGTTGCA", 300}, {"ACCTGATC,GTTCAGAA", 20}},
       -1.0f,
       Cause::NEAR_MISS,
       "rerun with -t 1",
       0,
       0,
       "20 lost reads are within 1 mismatch in the first index and 1 in the second of a row and "
       "would route at -t 1; with -t 1: 0 lost instead of 20; no routed read moves; no two rows "
       "are within 2 of each other in the first index and 2 in the second, so none can claim "
       "another's reads"},
      {"-t 2,1 when the near misses need both parts raised",
       {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"},
       Threshold::ofParts(1, 0),
       {{"ACCTGATC,GTTCAGAC", 300},
        {"TGAGCTAG,CAGTTGCA", 300},
        {"ACCTGATC,GTTCAGAA", 20},
        {"ACCTGAAA,GTTCAGAC", 5}},
       -1.0f,
       Cause::NEAR_MISS,
       "rerun with -t 2,1",
       0,
       0,
       "25 lost reads are within 2 mismatches in the first index and 1 in the second of a row "
       "and would route at -t 2,1; with -t 2,1: 0 lost instead of 25; no routed read moves; no "
       "two rows are within 4 of each other in the first index and 2 in the second, so none can "
       "claim another's reads"},
      {"-t 2,0 would give b's reads to a",
       {"ACACACAC,TTTTCCCC", "ACACATGT,TTTTCCCC"},
       Threshold::ofParts(1, 0),
       {{"ACACACAC,TTTTCCCC", 300},
        {"ACACATGT,TTTTCCCC", 400},
        {"ACACATGC,TTTTCCCC", 100},
        {"TTACACAC,TTTTCCCC", 50}},
       -1.0f,
       Cause::NEAR_MISS,
       "none: -t 2,0 would let rows claim each other's reads",
       0,
       100,
       "50 lost reads are within 2 mismatches in the first index and 0 in the second of a row "
       "and would route at -t 2,0; with -t 2,0: 0 lost instead of 50; 100 reads that route now "
       "would go to another row or to none: 100 from ACACATGT,TTTTCCCC to ACACACAC,TTTTCCCC; "
       "ACACACAC,TTTTCCCC and ACACATGT,TTTTCCCC are within 4 of each other in the first index "
       "and 0 in the second and can both claim a read at -t 2,0"},
      {"a missing sample at -t 1,0 takes the codes within -t 1,0 of it",
       {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"},
       Threshold::ofParts(1, 0),
       {{"ACCTGATC,GTTCAGAC", 300},
        {"TGAGCTAG,CAGTTGCA", 300},
        {"CATGTCAG,GACTTGAC", 40},
        {"CATGTCAA,GACTTGAC", 3},
        {"CATGTCAG,GACTTGAA", 2}},
       -1.0f,
       Cause::UNKNOWN_FREQUENT,
       "add a row for CATGTCAG,GACTTGAC at the end of the sheet if it is one of this run's "
       "samples",
       2,
       0,
       "43 reads (6.66% of all) carry CATGTCAG,GACTTGAC or a code within -t of it, which matches "
       "no row: perhaps a sample missing from the sheet; with a row for it at the end of the "
       "sheet: 2 lost instead of 45; no routed read moves"},
      {"a missing sample goes at the end of the sheet",
       {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"},
       1,
       {{"ACCTGATC,GTTCAGAC", 300},
        {"TGAGCTAG,CAGTTGCA", 300},
        {"CATGTCAG,GACTTGAC", 40},
        {"CATGTCAG,GACTTGAA", 2}},
       -1.0f,
       Cause::UNKNOWN_FREQUENT,
       "add a row for CATGTCAG,GACTTGAC at the end of the sheet if it is one of this run's "
       "samples",
       0,
       0,
       "with a row for it at the end of the sheet: 0 lost instead of 42; no routed read moves"},
      {"swapped rows that get no read now",
       {"ACCTGATC,GTTCAGAC", "TGAGCTAG,CAGTTGCA"},
       1,
       {{"ACCTGATC,GTTCAGAC", 300}, {"CAGTTGCA,TGAGCTAG", 30}},
       -1.0f,
       Cause::SWAPPED,
       "swap the two indexes of these rows in the sheet",
       0,
       0,
       "30 lost reads route with their two index parts swapped, for TGAGCTAG,CAGTTGCA; with "
       "these rows fixed: 0 lost instead of 30; no routed read moves"},
      {"a report of frequent codes only cannot be re-routed in full",
       four,
       1,
       {{turnedCode(0), 100}, {turnedCode(1), 100}, {four[2], 1000}, {four[3], 1000}},
       0.001f,
       Cause::ORIENTATION,
       "rerun quillsplit with -r -1 to check this change",
       -1,
       -1,
       "the report, written with -r 0.001000, lists only frequent codes, so the change cannot be "
       "tried on every read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A positive frequency leaves allCodes out of the report, which is how the last case gets
    // advice that cannot be checked by routing again.
    RunReport report = runOf(c.rows, c.threshold, c.codes, c.frequency);
    Explanation e = explainRun(report, 0.01f);
    const Advice* advice = adviceAbout(e, c.cause);
    // adviceAbout has recorded the failure already. Going on to the next case, instead of stopping
    // as an ASSERT would, lets the rest of the table still run.
    if (advice == nullptr) continue;
    EXPECT_EQ(c.change, advice->change);
    // The full advice is printed on a failure, as a search that finds nothing would otherwise show
    // no more than npos.
    EXPECT_NE(std::string::npos, advice->text.find(c.says)) << advice->text;
    EXPECT_EQ(c.lostAfter, advice->lostAfter);
    EXPECT_EQ(c.moved, advice->moved);
  }
}

// The bytes ef bf bd are U+FFFD in UTF-8. A broken sequence is replaced byte by byte: e2 82, cut
// before its third byte, gives two replacements and not one. Valid text of two, three and four
// bytes per character passes unchanged.
TEST(Views, TextBecomesValidUtf8WithEachBadByteAsReplacement) {
  struct Case {
    // The literal with ff is split before the b because a hex escape takes in all hex digits that
    // follow, and b is one.
    const char* in;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"liver", "liver"},
      {"f\xc3\xb6tus \xe2\x82\xac \xf0\x9f\xa7\xaa", "f\xc3\xb6tus \xe2\x82\xac \xf0\x9f\xa7\xaa"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},                      // never a lead byte
      {"\xc3", "\xef\xbf\xbd"},                               // cut after its lead byte
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                 // each byte replaced
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                 // a longer form of '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},     // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // beyond U+10FFFF
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(c.want, validUtf8(c.in));
  }
}

// Both kinds of quotes are escaped as well as the angle brackets and the ampersand, so the text
// can stand in an attribute too. TAB and line feed are controls but stay as they are.
TEST(Views, HtmlTextEscapesMarkupAndReplacesWhatAParserRefuses) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The C1 control U+0085 and the noncharacter U+FDD0 are well-formed UTF-8, so checking the
  // encoding alone would let them through; they are replaced as whole characters, with one
  // replacement for two or three bytes.
  const Case cases[] = {
      {"<img src=x onerror=\"alert('x')\">",
       "&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;"},
      {"R&D", "R&amp;D"},
      {"a\x01"
       "b\x7f"
       "c",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c"},  // controls
      {"a\xc2\x85"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // a C1 control
      {"a\xef\xb7\x90"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // a noncharacter
      {"tab\tand\nline", "tab\tand\nline"},
      {"\xff", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(c.want, htmlEscaped(c.in));
  }
}

// The limit counts characters, not bytes. Longer text keeps one character fewer than the limit and
// gets three dots, so the result can be longer than the limit: 31 letters cut at 30 give 29
// letters and the dots.
TEST(Views, CutTextKeepsWholeCharacters) {
  struct Case {
    std::string in;
    size_t most;
    std::string want;
  };
  const std::string e = "\xc3\xa9";  // two bytes, one character
  // 28 letters and two é are 30 characters in 32 bytes and stay whole. A third é makes 31, so 29
  // characters are kept, the last of them an é with both its bytes. At a limit of 1 nothing but
  // the dots remains.
  const Case cases[] = {
      {std::string(30, 'a'), 30, std::string(30, 'a')},
      {std::string(31, 'a'), 30, std::string(29, 'a') + "..."},
      // 28 ASCII then multi-byte characters: a cut at 29 bytes would split the second one
      {std::string(28, 'a') + e + e, 30, std::string(28, 'a') + e + e},
      {std::string(28, 'a') + e + e + e, 30, std::string(28, 'a') + e + "..."},
      {"\xe6\x9d\xb1\xe4\xba\xac", 1, "..."},
      {std::string(31, 'a') + "\xff", 30, std::string(29, 'a') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(c.want, cutText(c.in, c.most));
    // Checks the expected text itself: together with the line above it shows that the cut leaves
    // no half character behind.
    EXPECT_EQ(c.want, validUtf8(c.want));
  }
}
