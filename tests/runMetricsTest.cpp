/*
 * Checks the count tables of a run: counting qualities, writing a table and reading it back,
 * adding parts, matching a table to its report, computing shares and summing samples across lanes.
 * Fixtures start from emptyMetrics, which takes the rows and flags for the columns;
 * takeIndexCounts then fills in the index counts, and reads and qualities are set by hand. With a
 * sheet, the lost reads are the last of metrics.rows, while reads left out by the filter stand
 * apart in leftOut. Writers get an in-memory FILE, so their output is compared as text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runMetrics.h"

namespace {

// What write(FILE*) writes.
template <typename Write>
std::string writtenBy(Write write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  write(memory);
  // The stream sets buffer and size when it is flushed or closed, so closing has to come before
  // they are read.
  fclose(memory);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string textOf(const RunMetrics& metrics) {
  return writtenBy([&](FILE* dest) { writeMetrics(metrics, dest); });
}

// Two rows of a paired run whose index came from index reads, and its lost reads.
RunMetrics pairedRun() {
  std::vector<RowTally> rows(2);
  rows[0] = {"ACGT", "s1", {5, 2}};
  rows[1] = {"TTGG,CCAA", "", {1, 0}};
  // Two rows become three: emptyMetrics appends one for the lost reads, which is why
  // metrics.rows[2] can be set below.
  RunMetrics metrics = emptyMetrics(rows, true, true, true);
  takeIndexCounts(metrics, rows);
  metrics.rows[0].reads = 7;
  metrics.rows[0].read[0] = {1050, 1000, 38000};
  metrics.rows[0].read[1] = {1050, 900, 35000};
  // The middle number, the Q30 bases, stays 0 because the table has no index column for it:
  // another value would be gone after writing and reading back.
  metrics.rows[0].index = {56, 0, 2000};
  metrics.rows[1].reads = 1;
  metrics.rows[2].reads = 3;
  metrics.rows[0].file = "out/s1_R1.fq.gz";
  metrics.rows[1].file = "out/TTGG_R1.fq.gz";
  metrics.rows[2].file = "out/lost_R1.fq.gz";
  return metrics;
}

RunReport reportOf(const RunMetrics& metrics) {
  RunReport report;
  report.hasSheet = true;
  report.rows = {{"ACGT", "s1", {5, 2}}, {"TTGG,CCAA", "", {1, 0}}};
  report.lost = metrics.rows.back().reads;
  // The 7 and 1 reads of the two rows plus the 3 lost ones.
  report.reads = 11;
  return report;
}

}  // namespace

TEST(RunMetrics, CountsQualitiesAsPhredPlus33HeldToItsEnds) {
  struct Case {
    std::string qualities;
    QualityCounts want;
  };
  // A quality is the byte minus 33, and 30 or more counts as Q30. "I5?#" gives 40, 20, 30 and 2:
  // four bases, two of them Q30, sum 92. Bytes outside the range still count as bases, with
  // quality 0 below '!' and 93 above '~'.
  const Case cases[] = {
      {"", {0, 0, 0}},
      {"!", {1, 0, 0}},
      {"?", {1, 1, 30}},  // 30 is the first Q30 value
      {">", {1, 0, 29}},
      {"~", {1, 1, 93}},
      {"I5?#", {4, 2, 40 + 20 + 30 + 2}},
      {std::string("\x01\x7f\xff", 3), {3, 2, 0 + 93 + 93}},  // outside '!'..'~'
  };
  for (const Case& c : cases) {
    QualityCounts counts;
    countQualities(c.qualities.data(), c.qualities.size(), counts);
    EXPECT_EQ(c.want, counts) << c.qualities;
  }
}

TEST(RunMetrics, CountsLongQualityLinesAsByteByByte) {
  // lines long enough to be counted sixteen bytes at a time, every byte value among them: each
  // length from none to a few past a whole number of sixteen, and lines of thousands of bytes
  // around the 4080 that a lane's byte counts over; counts added to earlier ones
  std::vector<size_t> lengths;
  for (size_t length = 0; length < 100; length++) lengths.push_back(length);
  // A byte holds up to 255 and 16 * 255 = 4080, so the first three lengths stop just before, at
  // and just after that limit; 9000 passes it twice.
  for (size_t length : {4079, 4080, 4081, 4095, 4096, 4111, 9000}) lengths.push_back(length);
  std::mt19937 rng(5);
  for (size_t length : lengths) {
    std::string qualities(length, '\0');
    // Starts above zero, as counts does below, to show that countQualities adds to what is there
    // instead of overwriting it.
    QualityCounts want{3, 2, 70};
    for (char& c : qualities) {
      // mostly high qualities, so that a lane's count of them would overflow
      int byte = rng() % 4 != 0 ? 'F' : static_cast<int>(rng() % 256);
      c = static_cast<char>(byte);
      // Works on an int from 0 to 255, not on the char: where char is signed, byte 255 would turn
      // negative and count as 0 instead of 93. The frequent 'F' is 70 - 33 = 37, a Q30 base.
      int value = byte < '!' ? 0 : byte > '~' ? 93 : byte - '!';
      want.bases++;
      want.q30Bases += value >= 30;
      want.qualitySum += value;
    }
    QualityCounts counts{3, 2, 70};
    countQualities(qualities.data(), qualities.size(), counts);
    EXPECT_EQ(want, counts) << length << " bytes";
  }
}

TEST(RunMetrics, ReadsBackWhatItWrites) {
  RunMetrics metrics = pairedRun();
  std::string text = textOf(metrics);
  // Cells that do not apply are empty, while a count of nothing is 0: the lost row has no index
  // read counts, but its quality columns hold zeros. An empty sample keeps its tab, so the columns
  // stay aligned.
  EXPECT_EQ(
      "row\tindex\tsample\tfile\treads\tperfect_index_reads\tone_mismatch_index_reads\t"
      "r1_bases\tr1_q30_bases\tr1_quality_sum\tr2_bases\tr2_q30_bases\tr2_quality_sum\t"
      "index_bases\tindex_quality_sum\n"
      "1\tACGT\ts1\tout/s1_R1.fq.gz\t7\t5\t2\t1050\t1000\t38000\t1050\t900\t35000\t56\t2000\n"
      "2\tTTGG,CCAA\t\tout/TTGG_R1.fq.gz\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
      "lost\t\t\tout/lost_R1.fq.gz\t3\t\t\t0\t0\t0\t0\t0\t0\t0\t0\n",
      text);
  RunMetrics read;
  std::string error;
  ASSERT_TRUE(readMetrics(text, "m.tsv", read, error)) << error;
  EXPECT_EQ(metrics, read);

  // a table of an earlier version, without the file column: the same counts, no files
  std::string old =
      "row\tindex\tsample\treads\tperfect_index_reads\tone_mismatch_index_reads\tr1_bases\t"
      "r1_q30_bases\tr1_quality_sum\tr2_bases\tr2_q30_bases\tr2_quality_sum\tindex_bases\t"
      "index_quality_sum\n"
      "1\tACGT\ts1\t7\t5\t2\t1050\t1000\t38000\t1050\t900\t35000\t56\t2000\n"
      "2\tTTGG,CCAA\t\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
      "lost\t\t\t3\t\t\t0\t0\t0\t0\t0\t0\t0\t0\n";
  // The header line decides the number of columns, 14 here and 15 above. read still holds the
  // previous table, so the comparison below also shows that its file names are gone.
  ASSERT_TRUE(readMetrics(old, "m.tsv", read, error)) << error;
  RunMetrics withoutFiles = metrics;
  for (RowMetrics& row : withoutFiles.rows) row.file.clear();
  EXPECT_EQ(withoutFiles, read);
  // and one row of it with a file cell too many
  std::string longRow = old;
  longRow.replace(longRow.find("\n2\t") + 1, 0,
                  "2\tTTGG,CCAA\t\tx.fq\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
  EXPECT_FALSE(readMetrics(longRow, "m.tsv", read, error));
  EXPECT_EQ("'m.tsv' is not a metrics table: line 3 has 15 fields, not 14", error);

  // a single run without a sheet, from headers: the R2 and index columns stay empty
  RunMetrics all = emptyMetrics({}, false, false, false);
  all.rows[0].reads = 4;
  all.rows[0].read[0] = {600, 500, 20000};
  std::string allText = textOf(all);
  EXPECT_NE(std::string::npos, allText.find("\nall\t\t\t\t4\t\t\t600\t500\t20000\t\t\t\t\t\n"));
  ASSERT_TRUE(readMetrics(allText, "m.tsv", read, error)) << error;
  EXPECT_EQ(all, read);
}

TEST(RunMetrics, RefusesTextThatIsNoTable) {
  std::string good = textOf(pairedRun());
  size_t row2 = good.find("\n2\t") + 1;
  size_t lost = good.find("lost");
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {good.substr(row2), "line 1 is not its header line"},
      {good.substr(0, good.size() - 1), "its last line does not end"},
      {good.substr(0, lost), "it ends before its row of lost reads"},
      {good + good.substr(lost), "line 5 follows the row of lost reads"},
      {good.substr(0, row2) + "3\tTTGG\t\t\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
       "line 3 is not row 2 with its index"},
      {good.substr(0, row2) + "2\tTTGG\t\t\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\n",
       "line 3 has 14 fields, not 15"},
      {good.substr(0, row2) + "2\tTTGG\t\t\t-1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
       "line 3 holds a count"},
      {good.substr(0, row2) + "2\tTTGG\t\t\t1\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\n",
       "line 3 holds a count"},  // more perfect and one-mismatch reads than reads
      {good.substr(0, row2) + "2\tTTGG\t\t\t1\t1\t0\t10\t11\t0\t0\t0\t0\t0\t0\n",
       "line 3 holds a count"},  // more Q30 bases than bases
      {good.substr(0, row2) + "2\tTTGG\t\t\t1\t1\t0\t0\t0\t0\t\t\t\t0\t0\n",
       "line 3 holds a count"},  // R2 cells empty in a paired table
      {good.substr(0, lost) + "lost\tACGT\t\t\t3\t\t\t0\t0\t0\t0\t0\t0\t0\t0\n",
       "line 4 names a row for its lost reads"},
  };
  for (const Case& c : cases) {
    RunMetrics read;
    std::string error;
    EXPECT_FALSE(readMetrics(c.text, "m.tsv", read, error)) << c.text;
    EXPECT_NE(std::string::npos, error.find("'m.tsv' is not a metrics table: " + c.why)) << error;
  }
}

TEST(RunMetrics, AddsPartsOfOneRunAndRefusesOthers) {
  RunMetrics sum = pairedRun();
  std::string error;
  ASSERT_TRUE(addMetrics(sum, pairedRun(), "b.tsv", error)) << error;
  EXPECT_EQ(14, sum.rows[0].reads);
  EXPECT_EQ(10, sum.rows[0].perfect);
  EXPECT_EQ((QualityCounts{2100, 1800, 70000}), sum.rows[0].read[1]);
  EXPECT_EQ((QualityCounts{112, 0, 4000}), sum.rows[0].index);
  EXPECT_EQ(6, sum.rows[2].reads);

  RunMetrics other = pairedRun();
  other.rows[1].name = "s2";
  RunMetrics unpaired = pairedRun();
  // The R2 counts stay as they were; the flag by itself makes the columns differ.
  unpaired.paired = false;
  for (const RunMetrics& part : {other, unpaired}) {
    EXPECT_FALSE(addMetrics(sum, part, "c.tsv", error));
    EXPECT_EQ("the metrics table 'c.tsv' has other rows or columns than the first", error);
  }
}

TEST(RunMetrics, BelongsOnlyToTheReportOfItsRun) {
  RunMetrics metrics = pairedRun();
  std::string error;
  EXPECT_TRUE(metricsFitReport(metrics, reportOf(metrics), "m.tsv", "r.txt", error)) << error;

  const std::string prefix = "the metrics table 'm.tsv' does not belong to the report 'r.txt': ";
  struct Case {
    void (*change)(RunReport&);
    std::string why;
  };
  // With {6, 1} the row still adds up to 7 reads, but has 6 perfect ones against 5 in the table,
  // so the split is compared too; {4, 2} changes the sum to 6. Without a sheet the report counts
  // as having 0 rows, though its list is still filled.
  const Case cases[] = {
      {[](RunReport& r) { r.rows.pop_back(); }, "it has 3 rows where the report has 1"},
      {[](RunReport& r) { r.rows[1].name = "s2"; }, "row 2 is 'TTGG,CCAA' '' where"},
      {[](RunReport& r) {
         r.rows[0].byDistance = {6, 1};
       },
       "row 1 counts 7 reads where"},
      {[](RunReport& r) {
         r.rows[0].byDistance = {4, 2};
       },
       "row 1 counts 7 reads where"},
      {[](RunReport& r) { r.lost = 2; }, "it counts 3 lost reads where the report counts 2"},
      {[](RunReport& r) { r.hasSheet = false; }, "it has 3 rows where the report has 0"},
  };
  for (const Case& c : cases) {
    RunReport report = reportOf(metrics);
    c.change(report);
    EXPECT_FALSE(metricsFitReport(metrics, report, "m.tsv", "r.txt", error));
    EXPECT_EQ(0u, error.find(prefix + c.why)) << error;
  }
}

TEST(RunMetrics, SharesAreQuotientsOfTheIntegers) {
  RunMetrics metrics = pairedRun();
  MetricShares shares = sharesOf(metrics.rows[0], metrics);
  EXPECT_EQ(2100, yieldOf(metrics.rows[0]));
  EXPECT_DOUBLE_EQ(1000.0 / 1050, shares.q30[0]);
  EXPECT_DOUBLE_EQ(900.0 / 1050, shares.q30[1]);
  // Taken over both reads together, (38000 + 35000) / (1050 + 1050), with the index qualities kept
  // out of it.
  EXPECT_DOUBLE_EQ(73000.0 / 2100, shares.meanQuality);
  EXPECT_DOUBLE_EQ(2000.0 / 56, shares.meanIndexQuality);
  EXPECT_DOUBLE_EQ(5.0 / 7, shares.perfect);
  EXPECT_DOUBLE_EQ(2.0 / 7, shares.oneMismatch);

  // nothing to divide by: no bases, a table without R2 or index qualities, the lost reads
  MetricShares empty = sharesOf(metrics.rows[1], metrics);
  EXPECT_EQ(-1, empty.q30[0]);
  EXPECT_EQ(-1, empty.meanQuality);
  EXPECT_DOUBLE_EQ(1, empty.perfect);
  // The row keeps its R2 and index counts, so the -1 values for them come from these flags.
  metrics.paired = false;
  metrics.indexQualities = false;
  MetricShares single = sharesOf(metrics.rows[0], metrics);
  EXPECT_EQ(-1, single.q30[1]);
  EXPECT_EQ(-1, single.meanIndexQuality);
  MetricShares lost = sharesOf(metrics.rows[2], metrics);
  EXPECT_EQ(-1, lost.perfect);
  EXPECT_EQ(-1, lost.oneMismatch);
}

namespace {

// A lane of a paired run: its rows (code, name, reads) and lost reads, every read 100 + 100
// bases, of which r1Q30 per read at Q30, and an index of 8 bases of quality 35.
RunMetrics laneOf(const std::vector<std::pair<std::string, std::string>>& rows,
                  const std::vector<int64_t>& reads, int64_t lost, int64_t r1Q30) {
  std::vector<RowTally> tallies;
  for (size_t r = 0; r < rows.size(); r++) {
    // One read of the row has a mismatch and the rest are perfect, so reads[r] must be at least 1,
    // and reads needs an entry for each of the rows.
    tallies.push_back({rows[r].first, rows[r].second, {reads[r] - 1, 1}});
  }
  RunMetrics metrics = emptyMetrics(tallies, true, true, true);
  takeIndexCounts(metrics, tallies);
  for (size_t r = 0; r < metrics.rows.size(); r++) {
    RowMetrics& row = metrics.rows[r];
    row.reads = r < reads.size() ? reads[r] : lost;
    // Ten reads with r1Q30 of 90 give 1000 bases, 900 of them Q30, and a quality sum of 30000.
    row.read[0] = {100 * row.reads, r1Q30 * row.reads, 3000 * row.reads};
    row.read[1] = {100 * row.reads, 50 * row.reads, 2500 * row.reads};
    row.index = {8 * row.reads, 0, 280 * row.reads};
  }
  return metrics;
}

}  // namespace

TEST(RunMetrics, SumsEachSampleAcrossLanesAndKeepsEachLanesLostReads) {
  // liver has one row in the first lane and two in the second, so rows within a lane are summed as
  // well: 10 + 1 + 2 = 13 reads, and 10 * 90 + 3 * 80 = 1140 Q30 bases of R1.
  std::vector<RunMetrics> lanes = {
      laneOf({{"ACGT", "liver"}, {"TTGG", "blood"}}, {10, 20}, 3, 90),
      laneOf({{"CCAA", "blood"}, {"GGTT", ""}, {"ACGT", "liver"}, {"AACC", "liver"}}, {5, 7, 1, 2},
             4, 80)};
  // One map from sample to project per lane, in the order of the lanes. GGTT is in neither, so its
  // project comes out empty.
  std::vector<std::map<std::string, std::string>> projects = {{{"liver", "P1"}, {"blood", "P2"}},
                                                              {{"liver", "P1"}, {"blood", "P2"}}};
  RunSampleMetrics run;
  std::string error;
  ASSERT_TRUE(sumSamples(lanes, {"L001", "L002"}, projects, run, error)) << error;
  // Samples stand in the order they are first met: liver, blood, then GGTT.
  ASSERT_EQ(3u, run.samples.size());
  EXPECT_EQ("liver", run.samples[0].name);
  // Positions in the list of lanes, not labels, so writeSampleMetrics needs the labels passed
  // again to print L001,L002.
  EXPECT_EQ((std::vector<size_t>{0, 1}), run.samples[0].lanes);
  EXPECT_EQ("GGTT", run.samples[2].name);  // a row without a name is its code
  EXPECT_EQ("", run.samples[2].project);
  ASSERT_EQ(2u, run.laneRows.size());
  EXPECT_EQ(4, run.laneRows[1].reads);

  std::string text = writtenBy([&](FILE* dest) {
    writeSampleMetrics(run, {"L001", "L002"}, dest);
  });
  EXPECT_EQ(
      "row\tsample\tproject\tlanes\treads\tperfect_index_reads\tone_mismatch_index_reads\t"
      "r1_bases\tr1_q30_bases\tr1_quality_sum\tr2_bases\tr2_q30_bases\tr2_quality_sum\t"
      "index_bases\tindex_quality_sum\n"
      "1\tliver\tP1\tL001,L002\t13\t10\t3\t1300\t1140\t39000\t1300\t650\t32500\t104\t3640\n"
      "2\tblood\tP2\tL001,L002\t25\t23\t2\t2500\t2200\t75000\t2500\t1250\t62500\t200\t7000\n"
      "3\tGGTT\t\tL002\t7\t6\t1\t700\t560\t21000\t700\t350\t17500\t56\t1960\n"
      "lost\t\t\tL001\t3\t\t\t300\t270\t9000\t300\t150\t7500\t24\t840\n"
      "lost\t\t\tL002\t4\t\t\t400\t320\t12000\t400\t200\t10000\t32\t1120\n",
      text);
}

TEST(RunMetrics, RefusesASampleOfTwoProjectsOrLanesOfOtherColumns) {
  RunMetrics first = laneOf({{"ACGT", "liver"}}, {10}, 3, 90);
  RunMetrics second = laneOf({{"TTGG", "liver"}}, {5}, 1, 90);
  struct Case {
    std::vector<std::map<std::string, std::string>> projects;
    std::string why;
  };
  // A sample missing from one lane's map counts as having no project there, which conflicts with
  // having one in the other lane.
  const Case cases[] = {
      {{{{"liver", "P1"}}, {{"liver", "P2"}}},
       "sample 'liver' is in project 'P1' in L001 and in project 'P2' in L002"},
      {{{}, {{"liver", "P2"}}}, "sample 'liver' is in no project in L001 and in project 'P2'"},
  };
  RunSampleMetrics run;
  std::string error;
  for (const Case& c : cases) {
    EXPECT_FALSE(sumSamples({first, second}, {"L001", "L002"}, c.projects, run, error));
    EXPECT_EQ(0u, error.find(c.why)) << error;
  }
  second.paired = false;
  // With no projects given the lanes cannot disagree about liver, which leaves the changed paired
  // flag as the reason to refuse.
  EXPECT_FALSE(sumSamples({first, second}, {"L001", "L002"}, {}, run, error));
  EXPECT_EQ("the metrics table of L002 has other columns than that of L001: not lanes of one run",
            error);
}

TEST(RunMetrics, TheReadsARunFolderLeftOutHaveARowOfTheirOwn) {
  std::vector<RowTally> rows = {{"ACGT", "s1", {5, 2}}};
  // The flags ask for a sheet, no R2, index qualities and a row for the reads left out. That row
  // lives in leftOut, not in rows, so rows[1] is still the lost reads.
  RunMetrics metrics = emptyMetrics(rows, true, false, true, true);
  takeIndexCounts(metrics, rows);
  metrics.rows[0].reads = 7;
  metrics.rows[1].reads = 3;
  metrics.leftOut->reads = 2;
  metrics.leftOut->read[0] = {300, 100, 5000};
  std::string text = textOf(metrics);
  EXPECT_NE(std::string::npos, text.find("\nlost\t\t\t\t3\t\t\t0\t0\t0\t\t\t\t0\t0\n"
                                         "filtered\t\t\t\t2\t\t\t300\t100\t5000\t\t\t\t0\t0\n"))
      << text;
  RunMetrics read;
  std::string error;
  ASSERT_TRUE(readMetrics(text, "m.tsv", read, error)) << error;
  EXPECT_EQ(metrics, read);
  // it closes the table, and names no row
  EXPECT_FALSE(
      readMetrics(text + "lost\t\t\t\t3\t\t\t0\t0\t0\t\t\t\t0\t0\n", "m.tsv", read, error));
  EXPECT_EQ(
      "'m.tsv' is not a metrics table: line 5 follows the row of the reads that failed the "
      "filter",
      error);
  std::string named = text;
  // The 10 characters are the label and its two tabs. Putting ACGT between the tabs keeps the
  // number of fields, so the name is the one fault in the row.
  named.replace(named.find("filtered\t\t"), 10, "filtered\tACGT\t");
  EXPECT_FALSE(readMetrics(named, "m.tsv", read, error));
  EXPECT_EQ(
      "'m.tsv' is not a metrics table: line 4 names a row for the reads that failed the "
      "filter",
      error);

  // parts add it up; the report's tiles count it
  RunMetrics sum = metrics;
  ASSERT_TRUE(addMetrics(sum, metrics, "b.tsv", error)) << error;
  EXPECT_EQ(4, sum.leftOut->reads);
  RunReport report;
  report.hasSheet = true;
  report.rows = rows;
  report.lost = 3;
  report.reads = 10;
  // A tile here is its lane, number, reads and passed reads: (8 - 7) + (5 - 4) = 2 failed, the
  // same as leftOut counts. Raising the second tile's passed reads to 5 leaves 1.
  report.tiles = {{1, 1101, 8, 7}, {1, 1102, 5, 4}};
  EXPECT_TRUE(metricsFitReport(metrics, report, "m.tsv", "r.txt", error)) << error;
  report.tiles[1].passed = 5;
  EXPECT_FALSE(metricsFitReport(metrics, report, "m.tsv", "r.txt", error));
  EXPECT_EQ(
      "the metrics table 'm.tsv' does not belong to the report 'r.txt': it counts 2 reads "
      "that failed the filter and were left out, where the report's tiles have 1",
      error);
  // a run that wrote them (-F) has no such row
  report.failedKept = true;
  EXPECT_FALSE(metricsFitReport(metrics, report, "m.tsv", "r.txt", error));

  // the run's table keeps each lane's row after the lost reads
  RunSampleMetrics run;
  RunMetrics other = metrics;
  other.leftOut.reset();
  // L002 has no row of reads left out and is still accepted as a lane of the same run, so that row
  // is not among the columns that must agree.
  ASSERT_TRUE(sumSamples({metrics, other, metrics}, {"L001", "L002", "L003"}, {}, run, error))
      << error;
  std::string runText = writtenBy([&](FILE* dest) {
    writeSampleMetrics(run, {"L001", "L002", "L003"}, dest);
  });
  // The lost rows of the lanes come first, then the filtered ones, with none for L002.
  EXPECT_NE(std::string::npos,
            runText.find("lost\t\t\tL003\t3\t\t\t0\t0\t0\t\t\t\t0\t0\n"
                         "filtered\t\t\tL001\t2\t\t\t300\t100\t5000\t\t\t\t0\t0\n"
                         "filtered\t\t\tL003\t2\t\t\t300\t100\t5000\t\t\t\t0\t0\n"))
      << runText;
}
