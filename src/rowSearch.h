#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index.h"

/// The first-match search of a run's rows: the first row, in row order, whose index matches a code
/// within a threshold (per index part) as Index::isMatch decides without wildcards. quillsplit runs
/// it for every new code of a run, and the report tool for every code a report lists, against every
/// row.
class RowSearch {
 public:
  RowSearch() = default;
  /// A search of the rows of these indexes, in their order.
  explicit RowSearch(const std::vector<Index>& indexesOfRows);

  /// Appends a row (a copy of its index).
  void add(const Index& row);
  /// Position of the first row at or after from whose index matches read within stringency; -1
  /// when none does.
  int firstMatch(const Index& read, Threshold stringency, size_t from = 0) const;
  /// Number of rows.
  size_t size() const { return rows.size(); }

  /// Where a read goes, and the rows it was decided between.
  struct Claim {
    int row = -1;          // the row the read goes to; -1: none matches, or ambiguous
    int32_t distance = 0;  // from row's index (with ambiguous reads, from the closest row's)
    int closest = -1;      // the matching row with the smallest distance, the first of equals
    int rival = -1;        // ambiguous: the first matching row of another file within the margin
  };
  /// The routing rule of a run. A negative margin: the first matching row. A margin of 0 or more:
  /// the closest matching row (the first of equals) when every matching row of another file is
  /// margin or more mismatches further away, else none (ambiguous). fileOfRow numbers each row's
  /// output file (rows naming one file share a number); empty: each row a file of its own.
  Claim claim(const Index& read, Threshold stringency, int32_t margin,
              const std::vector<int>& fileOfRow) const;
  /// Mismatches between row r's index and read over the row's length, as hammingDistance counts
  /// them for a read that matches the row.
  int32_t distance(size_t r, const Index& read) const;

 private:
  static constexpr int32_t kPacked = 16;
  // the stringency of a scan not spelled out for one value
  static constexpr int32_t kAnyStringency = -1;
  struct Part {
    alignas(16) uint8_t bytes[kPacked];  // the part's positions, then zeros
  };
  struct Row {
    Part first;
    Part second;
    // a bit for each position within the part's length; none for a row that isMatch checks
    uint32_t firstPositions;
    uint32_t secondPositions;
    int32_t firstLength;
    int32_t secondLength;
    size_t index;  // the position in indexes of a row that isMatch checks
    bool packed;
  };

  static Part pack(const std::string& part);
  /// firstMatch for a stringency whose parts are known as kFirst and kSecond when they are 0 or
  /// 1; -1 when none matches.
  template <int32_t kFirst, int32_t kSecond>
  int scan(const Index& read, Threshold stringency, size_t from) const;

  std::vector<Row> rows;
  std::vector<Index> indexes;  // rows[r]'s index, for the rows that isMatch checks
};

/// Two rows that can both claim one read at a threshold: in every index part both rows have, they
/// differ in at most twice that part's number of the threshold positions (over the parts' common
/// length).
struct ClashingPair {
  int first = -1;  // row positions, first < second
  int second = -1;
  std::vector<int32_t> partDistances;  // per part both rows have: the first, then the second
};
/// Every pair of rows that can both claim one read at threshold, in row order.
std::vector<ClashingPair> clashingPairs(const std::vector<Index>& rows, Threshold threshold);
