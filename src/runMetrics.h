#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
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
  std::string row;    // the sheet row's number from 1, "lost", or "all"
  std::string code;   // the row's code as the report writes it; empty for lost and all
  std::string name;   // the row's sample name; empty for lost and all, or when the sheet gave none
  int64_t reads = 0;  // reads, or pairs with a mate file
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
  bool operator==(const RunMetrics& other) const;
};

/// The table of a run of rows (a report's rows; none: a run without a sheet), every count 0.
RunMetrics emptyMetrics(const std::vector<RowTally>& rows, bool hasSheet, bool paired,
                        bool indexQualities);
/// Sets each sheet row's perfect and one-mismatch reads from its distance tally.
void takeIndexCounts(RunMetrics& metrics, const std::vector<RowTally>& rows);
/// Writes the table, a header line and a TAB-separated line per row; a column a run does not have
/// is left empty.
void writeMetrics(const RunMetrics& metrics, FILE* dest);
/// Reads a table's text; false with a message naming fileName and the line when it is not one.
bool readMetrics(const std::string& text, const std::string& fileName, RunMetrics& metrics,
                 std::string& error);
/// Adds part, a table of another part of the same run (the same rows and columns), to sum; false
/// with a message naming partName when it is not such a table.
bool addMetrics(RunMetrics& sum, const RunMetrics& part, const std::string& partName,
                std::string& error);
/// True when metrics is the table of report's run (its rows, codes, names and read counts); false
/// with a message naming both files when it is not.
bool metricsFitReport(const RunMetrics& metrics, const RunReport& report,
                      const std::string& metricsName, const std::string& reportName,
                      std::string& error);
