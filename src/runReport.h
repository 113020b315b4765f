#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index.h"
#include "rowSearch.h"

/// The configuration block of a run report: the run's options as quillsplit prints them.
struct RunConfig {
  bool demux = false;
  bool summarize = true;
  std::optional<std::string> non_matching_fn;
  bool compress = false;
  bool extended_metadata = false;
  bool new_style_headers = false;
  int32_t len_first_index = -1;
  bool no_gz_suffix = false;
  std::string output_dir = ".";
  float report_threshold = 0.001f;
  bool no_sample_sheet = false;
  Threshold threshold = 1;  // "threshold: N", or "N,M" for a run given two numbers
  int32_t margin = -1;      // -D: the closest row's margin; -1: the first matching row
  bool reverse_second = false;
};

/// One sample-sheet row of a report: its code, sample name and reads per mismatch distance.
struct RowTally {
  std::string code;
  std::string name;                 // empty when the sheet gave none
  std::vector<int64_t> byDistance;  // t2 + 1 entries
  int64_t total() const;
};

/// A code of the index summary with the reads that carried it.
struct CodeCount {
  std::string code;
  int64_t reads = 0;
};

/// The clusters of one tile of a sequencer's run folder, and how many passed its filter.
struct TileCount {
  int lane = 0;
  unsigned tile = 0;
  int64_t clusters = 0;
  int64_t passed = 0;
  bool operator==(const TileCount& other) const {
    return lane == other.lane && tile == other.tile && clusters == other.clusters &&
           passed == other.passed;
  }
};

/// Everything a run report says, in the order it says it.
struct RunReport {
  RunConfig config;
  int64_t reads = 0;
  bool hasSheet = false;
  int64_t lost = 0;
  int32_t minDistance = 0;
  std::vector<RowTally> rows;
  int firstRowLine = 0;  // where the table's rows start in the report read
  uint64_t distinctCodes = 0;
  std::vector<CodeCount> listed;      // frequent codes that match a row (every one without a sheet)
  std::vector<CodeCount> unexpected;  // frequent codes that match no row, N agreeing with any base
  /// Every code with its reads, sheet codes without reads included, in byte-wise order; known
  /// (allCodesKnown) for a report that listed every code and for a merge of such reports.
  std::vector<CodeCount> allCodes;
  bool allCodesKnown = false;
  /// True when the index summary lists every code with reads: written with -r -1, or with a
  /// frequency that prints as 0 when its codes add up to the reads.
  bool complete = false;
  /// Each row's output file as a number, rows naming one file sharing one, when the sheet was
  /// given to the reader; empty: each row a file of its own.
  std::vector<int> fileOfRow;
  /// The tiles of the run folders read, in lane and tile order; empty for FASTQ inputs alone.
  std::vector<TileCount> tiles;
  /// The reads that failed the filter were written (-F); else they were left out, uncounted in
  /// the reads.
  bool failedKept = false;
};

/// The share n is of m, in percent, truncated toward zero to two decimals from the exact
/// quotient n x 10000 / m; 0 when m is 0.
double perc(int64_t n, int64_t m);
/// perc(n, m) as the views print a share: two decimals and a '%' ("14.25%").
std::string percentText(int64_t n, int64_t m);
/// True when a frequency to report can be read and written back: finite as a float, and from 0
/// up or -1 (every code); false for nan, inf and any other negative value, -0 included.
bool frequencyAllowed(double frequency);
/// The largest distance a routed read can have: the threshold's first number, plus its second when
/// any row is dual.
int32_t distanceLimit(const std::vector<RowTally>& rows, Threshold threshold);
/// The index of a code as a report writes it ("ACGT" or "ACGT,TTGG").
Index codeIndex(const std::string& code);
/// The rows' indexes, in row order.
std::vector<Index> rowIndexes(const RunReport& report);

/// Where the run's rule (the first matching row, or the closest with -D) sends code, searched in
/// rows, the search of the report's rows.
RowSearch::Claim routeOf(const RunReport& report, const RowSearch& rows, const Index& code);

/// Every code of a complete report with its reads, sheet codes without reads included, in
/// byte-wise order.
std::vector<CodeCount> codeTally(const RunReport& report);
/// Fills the report's distinct-code count and its listed and unexpected codes from the tally of
/// every code, for report_threshold, as quillsplit's index summary does.
void summarizeCodes(RunReport& report, const std::vector<CodeCount>& tally);
