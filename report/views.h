#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "explain.h"
#include "runMetrics.h"
#include "runReport.h"

/// What a view shows besides the model: where the numbers came from.
struct RunSource {
  std::vector<std::string> reports;  // the report files read, as the views show them
  std::string version;
  std::string title;  // the run (and lane) the views are about; "" when not given
  std::string label;  // the part of the run that names each MultiQC row; "" when not given
  std::string run;    // the run's name, first in each MultiQC row's name; "" when not given
};

/// What each MultiQC row's name starts with: the run's name and the part of the run, each
/// followed by a blank, as MultiQC cells; "" when neither is given.
std::string multiqcRowPrefix(const RunSource& source);

/// What the views show of the samples beside the report, when the run's metrics table (yield and
/// qualities) or its settings (projects) were given.
struct SampleView {
  bool qualities = false;             // from the run's table: the yield and qualities are known
  RunMetrics table;                   // else the report's reads and index counts alone
  std::vector<std::string> projects;  // each sheet row's project ("": none); empty: no settings
};

/// The heads of a table of samples' metrics after the columns that name the sample: reads, then
/// with qualities the yield, %Q30 per read, the mean quality and the mean index quality, then the
/// perfect and one-mismatch index shares.
std::vector<std::string> metricsHeads(const RunMetrics& columns, bool qualities);
/// A row's cells under metricsHeads: counts as integers, shares from them ("n/a" with nothing to
/// divide by, "-" for an index share of the lost reads).
std::vector<std::string> metricsCells(const RowMetrics& row, const RunMetrics& columns,
                                      bool qualities);
/// Writes a table for a terminal, two blanks in, its first row the heads: the first textColumns
/// columns flush left, the others right, each as wide as its widest cell.
void writeTextTable(const std::vector<std::vector<std::string>>& rows, size_t textColumns,
                    FILE* dest);
/// A row's metrics as JSON members (no braces): the counts as integers and the shares computed
/// from them beside them, null where the run has no such counts.
std::string metricsJson(const RowMetrics& row, const RunMetrics& columns, bool qualities);
/// The MultiQC general-statistics columns of the metrics (pconfig lines and heads), and a row's
/// cells under them, each after a TAB.
std::string multiqcMetricsConfig(const RunMetrics& columns);
std::string multiqcMetricsHeads(const RunMetrics& columns);
std::string multiqcMetricsCells(const RowMetrics& row, const RunMetrics& columns);

/// The page's table of hopped pairs: its opening up to the body, the heads of the two rows of a
/// pair (code and sample each) and the reads, then after's; and a pair's row up to its reads,
/// left open for the cells under after.
void writeHoppedPairsHead(const char* caption, const std::vector<std::string>& after, FILE* out);
void writeHoppedPairCells(const std::string& i1Code, const std::string& i1Sample,
                          const std::string& i2Code, const std::string& i2Sample, int64_t reads,
                          FILE* out);
/// The page's heads of the yield and the %Q30 per read, and a row's cells under them.
void writeQualityHeads(const RunMetrics& columns, FILE* out);
void writeQualityCells(const RowMetrics& row, const RunMetrics& columns, FILE* out);

/// text as valid UTF-8: every byte that does not belong to a valid character becomes U+FFFD.
std::string validUtf8(const std::string& text);
/// text for HTML: valid UTF-8, controls and noncharacters as U+FFFD, and & < > " ' as references.
std::string htmlEscaped(const std::string& text);
/// text for a cell (or a sample name) of a MultiQC custom-content table: HTML-escaped, without
/// tabs or line breaks, no leading '#'.
std::string multiqcCell(const std::string& text);
/// text as a JSON string, quoted: valid UTF-8, controls escaped.
std::string jsonString(const std::string& text);
/// The CSS of the pages.
const char* pageStyle();
/// text cut at a character boundary: longer than most characters, its first most - 1 and "...".
std::string cutText(const std::string& text, size_t most);

/// Why a report listing only frequent codes cannot be explained in full, and how to get one
/// that can.
std::string incompleteText(const RunReport& report, const Explanation& e);
/// A line per lane of the run folders a report read: "lane 1: 600 clusters in 2 tiles, 517
/// passed the filter (86.16%)"; none for FASTQ inputs alone.
std::vector<std::string> clusterLines(const RunReport& report);
/// What the run did with the reads that failed the filter, for the lines above.
std::string failedFilterText(const RunReport& report);
/// "N reads went to the first matching row while a later row was closer" ("at least N" when the
/// report lists only frequent codes).
std::string takenText(const Explanation& e);
/// A pair of rows that can both claim a read, as people read it: "a and b, 2 + 1 apart; the first
/// took 3 reads while the second was closer: CODE 3".
std::string clashText(const RunReport& report, const Explanation& e, const RowClash& clash);
/// The explanation's hopped pairs as a JSON array, each pair an object on a line of its own after
/// indent, the closing bracket two blanks left of them: "i1_row" and "i2_row" (from 1), their
/// "i1_code", "i1_sample", "i2_code" and "i2_sample", and "reads".
std::string hopPairsJson(const RunReport& report, const Explanation& e, const std::string& indent);
/// Writes the explanation for a terminal or a log.
void writeExplanationText(const RunReport& report, const Explanation& e, const RunSource& source,
                          FILE* dest, const SampleView* samples = nullptr);
/// Writes the run model and the explanation as one JSON object.
void writeJson(const RunReport& report, const Explanation& e, const RunSource& source, FILE* dest,
               const SampleView* samples = nullptr);
/// The MultiQC custom-content files for the run: file name and text of each.
std::vector<std::pair<std::string, std::string>> multiqcFiles(const RunReport& report,
                                                              const Explanation& e,
                                                              const RunSource& source,
                                                              const SampleView* samples = nullptr);
/// Writes the run's self-contained HTML page.
void writeHtml(const RunReport& report, const Explanation& e, const RunSource& source, FILE* dest,
               const SampleView* samples = nullptr);
