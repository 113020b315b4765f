#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runReport.h"

/// The bases of one read of a row's reads (or of their index) and their qualities, Phred+33: a
/// byte below '!' counts as quality 0, a byte above '~' as 93.
struct QualityCounts {
  int64_t bases = 0;
  int64_t q30Bases = 0;  // bases of quality 30 or more
  int64_t qualitySum = 0;
  void add(const QualityCounts& other);
  bool operator==(const QualityCounts& other) const;
};

/// Counts count quality bytes into counts.
void countQualities(const char* qualities, size_t count, QualityCounts& counts);

/// One row of a metrics table: a sample-sheet row, the lost reads, or every read of a run
/// without a sheet.
struct RowMetrics {
  std::string row;   // the sheet row's number from 1, "lost", or "all"
  std::string code;  // the row's code as the report writes it; empty for lost and all
  std::string name;  // the row's sample name; empty for lost and all, or when the sheet gave none
  // the row's output file as the run wrote it (its first read's, under the output directory);
  // for lost and all the unmatched reads' file (-b); empty when the run wrote none
  std::string file;
  int64_t reads = 0;        // reads, or pairs with a mate file
  int64_t perfect = 0;      // reads whose index matched at distance 0
  int64_t oneMismatch = 0;  // and at distance 1; both 0 for lost and all
  QualityCounts read[2];    // R1, R2: the bases the run writes of each
  QualityCounts index;      // the index bases, when they come with qualities
  bool isSheetRow() const { return !code.empty(); }
  bool operator==(const RowMetrics& other) const;
};

/// A run's metrics table: what quillsplit -m writes and quillsplit-report reads.
struct RunMetrics {
  bool paired = false;           // the R2 columns are filled
  bool indexQualities = false;   // the index-base columns are filled
  std::vector<RowMetrics> rows;  // the sheet's rows in order, then "lost"; or "all" alone
  /// A run folder's reads that failed its filter and were left out ("filtered"), written after
  /// the rows; none for a run that keeps them or reads no run folder.
  std::optional<RowMetrics> leftOut;
  bool operator==(const RunMetrics& other) const;
};

/// The table of a run of rows (a report's rows; none: a run without a sheet), every count 0,
/// with a row of the reads left out when leftOutRow.
RunMetrics emptyMetrics(const std::vector<RowTally>& rows, bool hasSheet, bool paired,
                        bool indexQualities, bool leftOutRow = false);
/// Sets each sheet row's perfect and one-mismatch reads from its distance tally.
void takeIndexCounts(RunMetrics& metrics, const std::vector<RowTally>& rows);
/// Writes the table, a header line and a TAB-separated line per row (row, index, sample, file and
/// the counts); a column a run does not have is left empty.
void writeMetrics(const RunMetrics& metrics, FILE* dest);
/// Reads a table's text, or one of the tables without the file column that earlier versions
/// wrote (every file empty); false with a message naming fileName and the line when it is
/// neither.
bool readMetrics(const std::string& text, const std::string& fileName, RunMetrics& metrics,
                 std::string& error);
/// Adds part, a table of another part of the same run (the same rows and columns), to sum, whose
/// files stay the first part's; false with a message naming partName when it is not such a table.
bool addMetrics(RunMetrics& sum, const RunMetrics& part, const std::string& partName,
                std::string& error);
/// True when metrics is the table of report's run (its rows, codes, names and read counts); false
/// with a message naming both files when it is not.
bool metricsFitReport(const RunMetrics& metrics, const RunReport& report,
                      const std::string& metricsName, const std::string& reportName,
                      std::string& error);

/// The table a report alone gives: its rows' reads and index counts and its lost reads (every
/// read, without a sheet), with no bases.
RunMetrics countsOfReport(const RunReport& report);
/// The bases written of a row's reads, R1 and R2 together: its yield.
int64_t yieldOf(const RowMetrics& row);
/// A row's shares, each the quotient of its integers: fractions from 0 to 1 and mean qualities;
/// -1 where the quotient has nothing to divide by (no bases of that read, no index qualities, or
/// for the index shares a row that is no sheet row or has no reads).
struct MetricShares {
  double q30[2] = {-1, -1};  // R1, R2: bases of quality 30 or more over bases
  double meanQuality = -1;   // R1 and R2 together: the quality sum over the bases
  double meanIndexQuality = -1;
  double perfect = -1;  // perfect index reads over reads
  double oneMismatch = -1;
};
MetricShares sharesOf(const RowMetrics& row, const RunMetrics& table);
/// The sample a row is: its name, or its code when the sheet gave it none.
std::string sampleOf(const RowMetrics& row);

/// One sample of a run of lanes: the sheet rows of its name in every lane added up.
struct SampleMetrics {
  std::string name;           // as sampleOf gives it
  std::string project;        // "" when none
  std::vector<size_t> lanes;  // the lanes that hold it, in lane order
  RowMetrics counts;          // its row empty, its code that of its first row
};
/// The metrics of a run of lanes with different samples: the sums per sample, and each lane's
/// own row of lost reads (or of every read, for a lane without a sheet), which no other lane's
/// reads join.
struct RunSampleMetrics {
  RunMetrics columns;                  // the lanes' columns, no rows
  std::vector<SampleMetrics> samples;  // in order of first appearance, lane by lane
  std::vector<RowMetrics> laneRows;    // in lane order
  /// The rows of the reads a lane's run folder left out (failed its filter), with their lanes
  std::vector<std::pair<size_t, RowMetrics>> leftOutRows;
};
/// The per-sample sums of lanes' tables; projects[l] gives lane l's samples their projects (a
/// sample it does not name has none; an empty list for every lane: no projects). False with a
/// message naming the lanes when their tables have other columns or a sample is in two projects.
bool sumSamples(const std::vector<RunMetrics>& lanes, const std::vector<std::string>& laneNames,
                const std::vector<std::map<std::string, std::string>>& projects,
                RunSampleMetrics& run, std::string& error);
/// Writes the run's table: a header line, a row per sample (its number, name, project, lanes
/// joined by ',' and counts), each lane's row of lost reads, then each lane's row of the reads
/// its run folder left out ("filtered"), TAB-separated as a lane's table.
void writeSampleMetrics(const RunSampleMetrics& run, const std::vector<std::string>& laneNames,
                        FILE* dest);
