// The index-hopping table: every pair of rows that hopped reads join, per lane and summed over a
// run's lanes, and its TSV.

#include "hopping.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <tuple>

namespace {

// The row is a position in this lane's own sheet and is not range-checked, so the lane's report
// and explanation must come from the same run. The reference points into the report and lasts only
// as long as it does.
const RowTally& rowOf(const HoppingLane& lane, int row) {
  return lane.report->rows[static_cast<size_t>(row)];
}

// Cells are written without quoting, so a TAB would shift the columns after it and a CR or LF
// would break the row.
bool fitsCell(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

std::vector<HoppedPairAcrossLanes> hoppingAcrossLanes(const std::vector<HoppingLane>& lanes) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  // Holds positions in pairs, not pointers, because push_back may move the elements.
  std::map<Key, size_t> at;
  std::vector<HoppedPairAcrossLanes> pairs;
  for (size_t l = 0; l < lanes.size(); l++) {
    for (const HoppedPair& pair : lanes[l].explanation->hopPairs) {
      const RowTally& i1 = rowOf(lanes[l], pair.i1Row);
      const RowTally& i2 = rowOf(lanes[l], pair.i2Row);
      // The next free position is stored only for a new key; a key already there keeps its old
      // one. A pair with 5 reads in lane 0 and 7 in lane 1 ends as one entry: reads 12, byLane {5,
      // 7}.
      auto found = at.emplace(Key{i1.code, i1.name, i2.code, i2.name}, pairs.size());
      if (found.second) {
        pairs.push_back({i1.code, i1.name, i2.code, i2.name, 0, {}});
        // A lane without this pair keeps its 0, so byLane has one entry for each lane.
        pairs.back().byLane.assign(lanes.size(), 0);
      }
      HoppedPairAcrossLanes& sum = pairs[found.first->second];
      sum.reads += pair.reads;
      sum.byLane[l] += pair.reads;
    }
  }
  // The map made the four texts unique among the pairs, so no two compare equal and the order is
  // the same each time, though std::sort is not stable.
  std::sort(pairs.begin(), pairs.end(),
            [](const HoppedPairAcrossLanes& a, const HoppedPairAcrossLanes& b) {
              if (a.reads != b.reads) return a.reads > b.reads;
              return std::tie(a.i1Code, a.i2Code, a.i1Sample, a.i2Sample) <
                     std::tie(b.i1Code, b.i2Code, b.i1Sample, b.i2Sample);
            });
  return pairs;
}

bool hoppingFitsTsv(const std::vector<HoppingLane>& lanes, bool runRows, std::string& error) {
  for (const HoppingLane& lane : lanes) {
    // "all" is refused only when the run's rows are written too, since those use it as their lane.
    if (!fitsCell(lane.name) || (runRows && lane.name == "all")) {
      error = "the lane name '" + lane.name +
              (runRows && lane.name == "all"
                   ? "' is the hopping table's name of the run's rows: give the lane another name"
                   : "' holds a TAB or a line end: the hopping table cannot name it");
      return false;
    }
    for (const HoppedPair& pair : lane.explanation->hopPairs) {
      for (int row : {pair.i1Row, pair.i2Row}) {
        const RowTally& tally = rowOf(lane, row);
        if (!fitsCell(tally.name) || !fitsCell(tally.code)) {
          error = "the sample '" + tally.name +
                  "' holds a TAB or a line end: the hopping table cannot name it";
          return false;
        }
      }
    }
  }
  return true;
}

// Texts go out as they stand, so call hoppingFitsTsv first, with runRows true when run is given.
void writeHoppingTsv(const std::vector<HoppingLane>& lanes,
                     const std::vector<HoppedPairAcrossLanes>* run, FILE* dest) {
  fprintf(dest, "lane\ti1_code\ti1_sample\ti2_code\ti2_sample\treads\n");
  for (const HoppingLane& lane : lanes) {
    for (const HoppedPair& pair : lane.explanation->hopPairs) {
      const RowTally& i1 = rowOf(lane, pair.i1Row);
      const RowTally& i2 = rowOf(lane, pair.i2Row);
      fprintf(dest, "%s\t%s\t%s\t%s\t%s\t%" PRId64 "\n", lane.name.c_str(), i1.code.c_str(),
              i1.name.c_str(), i2.code.c_str(), i2.name.c_str(), pair.reads);
    }
  }
  if (run == nullptr) return;
  for (const HoppedPairAcrossLanes& pair : *run) {
    fprintf(dest, "all\t%s\t%s\t%s\t%s\t%" PRId64 "\n", pair.i1Code.c_str(), pair.i1Sample.c_str(),
            pair.i2Code.c_str(), pair.i2Sample.c_str(), pair.reads);
  }
}
