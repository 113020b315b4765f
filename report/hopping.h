#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "explain.h"
#include "runReport.h"

/// A pair of rows that hopped reads join, across the lanes of a run: the rows by their codes and
/// samples, as each lane's sheet has them.
struct HoppedPairAcrossLanes {
  std::string i1Code;  // the code of the row whose first index the reads carry
  std::string i1Sample;
  std::string i2Code;  // the code of the row whose second index they carry
  std::string i2Sample;
  int64_t reads = 0;
  std::vector<int64_t> byLane;  // in lane order
};

/// One lane of a run as the hopping table reads it.
struct HoppingLane {
  std::string name;
  const RunReport* report;
  const Explanation* explanation;
};

/// The run's hopping table: each lane's pairs added up by their rows' codes and samples, most
/// reads first, then by the codes and the samples.
std::vector<HoppedPairAcrossLanes> hoppingAcrossLanes(const std::vector<HoppingLane>& lanes);

/// True when every text the TSV of lanes would hold fits a cell (no TAB, CR or LF) and, with the
/// run's rows, no lane is named "all", their lane; false with the reason in error.
bool hoppingFitsTsv(const std::vector<HoppingLane>& lanes, bool runRows, std::string& error);
/// Writes the hopping table as TSV: a header line ("lane", "i1_code", "i1_sample", "i2_code",
/// "i2_sample", "reads"), each lane's pairs in the explanation's order, then the run's pairs
/// when given (run: the lanes' summed), as lane "all".
void writeHoppingTsv(const std::vector<HoppingLane>& lanes,
                     const std::vector<HoppedPairAcrossLanes>* run, FILE* dest);
