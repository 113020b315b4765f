#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "explain.h"
#include "hopping.h"
#include "runMetrics.h"
#include "runReport.h"
#include "views.h"

/// One lane of a run, with its own sheet: its report and the explanation of its lost reads.
struct LaneView {
  std::string name;  // "L001"
  RunReport report;
  Explanation explanation;
};

/// A cause of lost reads across the lanes of a run.
struct CauseAcrossLanes {
  Cause cause = Cause::OTHER;
  int64_t reads = 0;
  std::vector<int64_t> byLane;  // in lane order
};

/// The samples of a run of lanes, summed across lanes, when the lanes' metrics tables or
/// settings were given.
struct RunSamples {
  bool qualities = false;  // from the lanes' metrics tables: the yield and qualities are known
  bool projects = false;   // from the lanes' settings: the samples are grouped by project
  RunSampleMetrics metrics;
};

/// The run of lanes that carry different samples: each lane's totals and verdict, the run's
/// totals and the causes across lanes, largest first. No reads are merged: a sample of one lane
/// is not a sample of another.
struct RunView {
  std::vector<LaneView> lanes;
  int64_t reads = 0;
  int64_t lost = 0;
  std::vector<CauseAcrossLanes> causes;  // causes with lost reads, largest first
  int64_t hopReads = 0;
  std::vector<HoppedPairAcrossLanes>
      hopPairs;  // every lane's, summed by the rows' codes and samples
  std::optional<RunSamples> samples;
};

/// The lanes of the run as the hopping table reads them.
std::vector<HoppingLane> hoppingLanes(const RunView& run);

/// The run view of lanes, each explained on its own.
RunView makeRunView(std::vector<LaneView> lanes);
/// The run's samples grouped by project, the projects in the order they first appear.
std::vector<std::vector<const SampleMetrics*>> samplesByProject(const RunSampleMetrics& metrics);
/// A lane's causes with lost reads, largest first.
std::vector<const CauseTotal*> laneCauses(const Explanation& e);

/// Writes the run view for a terminal or a log.
void writeRunViewText(const RunView& run, const RunSource& source, FILE* dest);
/// Writes the run view as one JSON object.
void writeRunViewJson(const RunView& run, const RunSource& source, FILE* dest);
/// Writes the run view's self-contained HTML page.
void writeRunViewHtml(const RunView& run, const RunSource& source, FILE* dest);
/// The MultiQC custom-content files of the run view: file name and text of each.
std::vector<std::pair<std::string, std::string>> runViewMultiqcFiles(const RunView& run,
                                                                     const RunSource& source);
