#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runReport.h"

/// Smallest distance between two rows and the first pair at that distance (row 0's length and
/// -1, -1 for a single row).
struct ClosestRows {
  int32_t distance = 0;
  int first = -1;
  int second = -1;
};
ClosestRows closestRows(const std::vector<Index>& rows);

/// Why a code's reads were lost, in the order the causes are tried.
enum class Cause {
  NO_SIGNAL,
  INDEX_NOT_READ,
  N_IN_INDEX,
  ORIENTATION,
  SWAPPED,
  HOP,
  ONE_PART_UNKNOWN,
  NEAR_MISS,
  LENGTH,
  UNKNOWN_FREQUENT,
  OTHER,
  // a run made with -D: tried before every other cause, and listed first
  AMBIGUOUS
};
constexpr int kCauseCount = 12;

/// The stable key of a cause in JSON and MultiQC ("no_signal", ...).
const char* causeKey(Cause cause);
/// The cause as a person reads it ("no signal", ...).
const char* causeTitle(Cause cause);

/// One lost code (or, for an unknown frequent code, the code and its near-duplicates).
struct LostCode {
  std::string code;
  int64_t reads = 0;
  std::vector<int> rows;  // rows involved, by position in the sheet
  Threshold within = 0;   // near miss: the mismatches per part that would route it
  int64_t members = 1;    // distinct codes counted in it
};

/// The lost reads of one cause, with its codes, most reads first.
struct CauseTotal {
  Cause cause = Cause::OTHER;
  int64_t reads = 0;
  double shareOfLost = 0;  // fractions
  double shareOfAll = 0;
  std::vector<LostCode> codes;
};

/// Something the user can do, with the command-line change it implies ("" when none).
struct Advice {
  std::string text;
  std::string change;
  std::optional<Cause> cause;  // the cause of lost reads it is about, if any
  /// For a change that reruns quillsplit (-R, -t, rows fixed or added): the lost reads once
  /// every code is routed with the change, and the reads that route now and would then go to
  /// another row or to none; -1 when the change was not re-routed.
  int64_t lostAfter = -1;
  int64_t moved = -1;
};

/// Two rows that can both claim a read, and the reads the first of them took, as the first
/// matching row, while the second was closer.
struct RowClash {
  ClashingPair pair;
  int64_t takenReads = 0;
  std::vector<CodeCount> takenCodes;  // the codes of those reads, most reads first
};

/// A row's reads against an even share of the run.
struct RowBalance {
  int row = 0;
  int64_t reads = 0;
  double shareOfAll = 0;  // fraction
  double balance = 0;     // fraction of the even share; -1 with fewer reads than rows
  bool starved = false;   // below a quarter of the even share
  bool dominant = false;  // above three times the even share
};

/// A pair of rows that hopped reads join: each read carries the first index of one row (i1Row)
/// and the second index of another (i2Row), each within -t.
struct HoppedPair {
  int i1Row = -1;  // by position in the sheet
  int i2Row = -1;
  int64_t reads = 0;
};

/// Why the lost reads of a run were lost, computed once for every view.
struct Explanation {
  int64_t reads = 0;
  int64_t lost = 0;
  double lostShare = 0;
  int64_t matched = 0;
  float frequency = 0.001f;        // share above which a code is frequent
  bool complete = true;            // false: the report listed only frequent codes
  int64_t unlisted = 0;            // lost reads of codes the report did not list (counted as other)
  std::vector<CauseTotal> causes;  // every cause, in the order tried
  int64_t hopReads = 0;
  double hopRate = 0;  // hopped reads over matched reads
  /// Every pair of rows that hopped reads join, with its reads (adding up to hopReads), most reads
  /// first, then by the rows' codes.
  std::vector<HoppedPair> hopPairs;
  int64_t nearMissNext = 0;  // near misses that would route at threshold + 1
  bool nextThresholdClashes = false;
  std::vector<double> partMatchShare;   // per index part: lost reads whose part matches a row's
  std::vector<int64_t> partMatchReads;  // the same as counts, of the lost reads of listed codes
  int64_t listedLost = 0;
  ClosestRows closest;
  bool clashWarning = false;
  int64_t evenShare = 0;
  std::vector<RowBalance> balance;
  int32_t margin = -1;            // the run's -D, or -1: routed to the first matching row
  std::vector<RowClash> clashes;  // every pair of rows that can both claim a read at -t
  /// Reads the first matching row took while a later row was closer (a run without -D); a
  /// lower bound when the report lists only frequent codes.
  int64_t takenByEarlier = 0;
  std::vector<std::string> rowFiles;  // each row's output file when the sheet was given
  /// What the verdict says once, before the causes: index reads longer than the sheet's
  /// indexes, rows of different lengths.
  std::vector<std::string> notes;
  std::vector<Advice> advice;
};

/// The explanation of a report's lost reads; frequency makes an unknown code frequent, rowFiles
/// are the rows' output files from the sheet (empty when not known), and indexFiles says that the
/// run read its indexes from index files (quillsplit -I), which its report does not say: parts
/// swapped in every read are then those files given the other way round.
Explanation explainRun(const RunReport& report, float frequency,
                       const std::vector<std::string>& rowFiles = {}, bool indexFiles = false);
/// A row as people read it: its name, its file and its code where known.
std::string rowLabel(const RunReport& report, const Explanation& explanation, int row);
