#include "rowSearch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

// Parts of up to 16 positions are compared sixteen at a time, one compare and a mask per part and
// row; rows with longer parts, which the compare cannot turn away, are checked by isMatch. On
// 200,000 generated reads (bench/generate.cpp, about 9,600 distinct codes) the search costs 12.6 M
// instructions against 66 M for isMatch row by row with 96 rows, and 66 M against 363 M with 384
// rows: the whole run takes 19% and 48% fewer instructions (callgrind).
RowSearch::Part RowSearch::pack(const std::string& part) {
  Part packed{};
  memcpy(packed.bytes, part.data(), std::min(part.size(), static_cast<size_t>(kPacked)));
  return packed;
}

RowSearch::RowSearch(const std::vector<Index>& indexesOfRows) {
  for (const Index& row : indexesOfRows) add(row);
}

void RowSearch::add(const Index& row) {
  Row packed{};
  packed.firstLength = static_cast<int32_t>(row.firstPart().size());
  packed.secondLength = static_cast<int32_t>(row.secondPart().size());
  packed.packed = packed.firstLength <= kPacked && packed.secondLength <= kPacked;
  packed.first = pack(row.firstPart());
  packed.second = pack(row.secondPart());
  if (packed.packed) {
    packed.firstPositions = (1u << packed.firstLength) - 1;
    packed.secondPositions = (1u << packed.secondLength) - 1;
  } else {
    packed.index = indexes.size();
    indexes.push_back(row);
  }
  rows.push_back(packed);
}

// A bit for each of the sixteen positions at which the two parts differ; bits above those may be
// set too, so callers keep only the positions they compare.
static inline uint32_t differingPositions(const uint8_t* row, const uint8_t* read) {
#if defined(__SSE2__)
  __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
  __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(read));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
#else
  uint32_t differ = 0;
  for (uint32_t at = 0; at < 16; at++) differ |= static_cast<uint32_t>(row[at] != read[at]) << at;
  return differ;
#endif
}

// Whether more than stringency bits of positions are set: clearing the lowest set bit
// stringency times leaves some only then. The usual stringencies, 0 and 1, are spelled out
// (kStringency, a part's number of the threshold), so the scan of a row costs a handful of
// instructions.
template <int32_t kStringency>
static inline bool moreThan(uint32_t positions, int32_t stringency) {
  if (kStringency == 0) return positions != 0;
  if (kStringency == 1) return (positions & (positions - 1)) != 0;
  for (int32_t k = 0; k < stringency && positions != 0; k++) positions &= positions - 1;
  return positions != 0;
}

template <int32_t kFirst, int32_t kSecond>
int RowSearch::scan(const Index& read, Threshold stringency, size_t from) const {
  Part first = pack(read.firstPart());
  Part second = pack(read.secondPart());
  auto firstLength = static_cast<int32_t>(read.firstPart().size());
  auto secondLength = static_cast<int32_t>(read.secondPart().size());
  for (size_t r = from; r < rows.size(); r++) {
    const Row& row = rows[r];
    // the sixteen-position compares first: they turn most rows away, and pass every row that
    // isMatch checks, or whose parts are longer than the read's, to the checks below
    if (moreThan<kFirst>(differingPositions(row.first.bytes, first.bytes) & row.firstPositions,
                         stringency.first) ||
        moreThan<kSecond>(differingPositions(row.second.bytes, second.bytes) & row.secondPositions,
                          stringency.second)) {
      continue;
    }
    if (!row.packed) {
      if (indexes[row.index].isMatch(read, stringency, false)) return static_cast<int>(r);
      continue;
    }
    if (firstLength < row.firstLength || secondLength < row.secondLength) continue;
    return static_cast<int>(r);
  }
  return -1;
}

int RowSearch::firstMatch(const Index& read, Threshold stringency, size_t from) const {
  // not even an exact match is within a negative number, whichever part it is for
  if (stringency.first < 0 || stringency.second < 0) return -1;
  if (stringency.first == stringency.second) {
    switch (stringency.first) {
      case 0:
        return scan<0, 0>(read, stringency, from);
      case 1:
        return scan<1, 1>(read, stringency, from);
      default:
        return scan<kAnyStringency, kAnyStringency>(read, stringency, from);
    }
  }
  // -t 1,0 and -t 0,1, the usual numbers of their own for two parts
  if (stringency.first == 1 && stringency.second == 0) return scan<1, 0>(read, stringency, from);
  if (stringency.first == 0 && stringency.second == 1) return scan<0, 1>(read, stringency, from);
  return scan<kAnyStringency, kAnyStringency>(read, stringency, from);
}

int32_t RowSearch::distance(size_t r, const Index& read) const {
  const Row& row = rows[r];
  if (!row.packed) return indexes[row.index].hammingDistance(read);
  Part first = pack(read.firstPart());
  Part second = pack(read.secondPart());
  return __builtin_popcount(differingPositions(row.first.bytes, first.bytes) & row.firstPositions) +
         __builtin_popcount(differingPositions(row.second.bytes, second.bytes) &
                            row.secondPositions);
}

RowSearch::Claim RowSearch::claim(const Index& read, Threshold stringency, int32_t margin,
                                  const std::vector<int>& fileOfRow) const {
  Claim claim;
  int first = firstMatch(read, stringency);
  if (first < 0) return claim;
  claim.closest = first;
  claim.distance = distance(static_cast<size_t>(first), read);
  if (margin < 0) {
    claim.row = first;
    return claim;
  }
  // One scan finds every matching row and the closest; the rows are kept, without allocating,
  // for the check of those too near it: a code matches more than a few rows only on a sheet
  // whose rows clash anyway, and those are scanned again.
  auto next = [&](int r) { return firstMatch(read, stringency, static_cast<size_t>(r) + 1); };
  constexpr int kKept = 8;
  int kept[kKept];
  int32_t keptDistance[kKept];
  int matches = 0;
  for (int r = first; r >= 0; r = next(r)) {
    int32_t d = r == first ? claim.distance : distance(static_cast<size_t>(r), read);
    if (matches < kKept) {
      kept[matches] = r;
      keptDistance[matches] = d;
    }
    matches++;
    if (d < claim.distance) {
      claim.closest = r;
      claim.distance = d;
    }
  }
  auto fileOf = [&fileOfRow](int r) {
    return fileOfRow.empty() ? r : fileOfRow[static_cast<size_t>(r)];
  };
  auto tooNear = [&](int r, int32_t d) {
    return fileOf(r) != fileOf(claim.closest) && d - claim.distance < margin;
  };
  for (int k = 0; k < std::min(matches, kKept); k++) {
    if (tooNear(kept[k], keptDistance[k])) {
      claim.rival = kept[k];
      return claim;
    }
  }
  for (int r = matches > kKept ? next(kept[kKept - 1]) : -1; r >= 0; r = next(r)) {
    if (tooNear(r, distance(static_cast<size_t>(r), read))) {
      claim.rival = r;
      return claim;
    }
  }
  claim.row = claim.closest;
  return claim;
}

std::vector<ClashingPair> clashingPairs(const std::vector<Index>& rows, Threshold threshold) {
  std::vector<ClashingPair> pairs;
  // a read within a part's number of both rows in that part puts their parts within twice that
  const int64_t reach[] = {2 * static_cast<int64_t>(threshold.first),
                           2 * static_cast<int64_t>(threshold.second)};
  for (size_t r = 0; r < rows.size(); r++) {
    for (size_t s = r + 1; s < rows.size(); s++) {
      ClashingPair pair{static_cast<int>(r), static_cast<int>(s), {}};
      pair.partDistances.push_back(
          Index(rows[r].firstPart()).hammingDistance(Index(rows[s].firstPart())));
      // a single row does not look at a read's second part
      if (rows[r].isDual() && rows[s].isDual()) {
        pair.partDistances.push_back(
            Index(rows[r].secondPart()).hammingDistance(Index(rows[s].secondPart())));
      }
      bool clash = true;
      for (size_t p = 0; p < pair.partDistances.size(); p++) {
        clash = clash && pair.partDistances[p] <= reach[p];
      }
      if (clash) pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}
