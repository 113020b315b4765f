#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runInfo.h"

/// One cluster of a run folder, as RunFolder::next hands it out: valid until the next call.
struct Cluster {
  int lane = 0;
  unsigned tile = 0;
  uint32_t number = 0;  // its place in the tile, from 0
  bool passedFilter = false;
  int32_t x = 0;  // the coordinates of its record names, round(10 * x + 1000) of its position
  int32_t y = 0;
  /// Every cycle's base (A, C, G, T or N) and quality (Phred + 33) in the run's cycle order: a
  /// read's begin at its firstCycle - 1. A cluster that failed the filter in a CBCL file that
  /// leaves such clusters out has only N at quality 2.
  const char* bases = nullptr;
  const char* qualities = nullptr;
};

/// The base calls of a sequencer's run folder, cluster by cluster: RunInfo.xml for the reads,
/// then lane after lane (Data/Intensities/BaseCalls/L00<lane>/) and tile after tile (those
/// RunInfo.xml names, or else those with a filter file, in number order), each tile's filter
/// flags, positions (Data/Intensities/s.locs, or the tile's .locs or .clocs in
/// Data/Intensities/L00<lane>/) and calls of every cycle (a BCL file, plain or gzip, per tile and
/// cycle, or CBCL files that hold a cycle of several tiles each). A tile's files are read side by
/// side a chunk of clusters at a time, so that memory holds the calls of one chunk of every cycle
/// whatever a tile's size.
class RunFolder {
 public:
  /// Clusters read at a time from each file of a tile. Turning a chunk's codes into rows of bases
  /// and qualities runs from cache more often in a smaller chunk: 16 384 clusters read a tile
  /// faster than 65 536 (bench/runFolder), and fewer reads of each file cost less than that.
  static constexpr size_t kChunkClusters = 16384;

  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  /// Opens the run folder at path and plans its reading: its description, the lanes (those
  /// given, or else the LaneCount of RunInfo.xml or the lane folders there are) and their tiles
  /// and formats. Reads no calls yet. False after a printed message.
  /// With more than one thread, chunks are made ahead on a thread of their own while the one
  /// before is handed out, and with more than two each chunk's cycle files are read and its
  /// clusters' calls turned into bases on threads - 1 threads; the clusters do not depend on it.
  bool open(const std::string& path, const std::vector<int>& lanes,
            size_t chunkClusters = kChunkClusters, int threads = 1);
  /// The run's description.
  const RunInfo& info() const;
  /// The lanes read, in order.
  const std::vector<int>& lanes() const;
  /// Points cluster at the next cluster of the run. Returns 1, or 0 when every tile of every lane
  /// was read, or -1 after a printed message naming the file, lane and tile at fault (a file
  /// missing or damaged, counts that differ between a tile's files); it then stays -1.
  int next(Cluster& cluster);
  /// Appends the name line of a cluster's record of read (1 for R1, 2 for R2) to name:
  /// "@<instrument>:<run>:<flow cell>:<lane>:<tile>:<x>:<y> <read>:<Y|N>:0:<I1>[+<I2>]", Y for
  /// a cluster that failed the filter.
  void appendName(const Cluster& cluster, int read, std::string& name) const;
  /// Appends the part of that line the reads of a cluster share, up to the blank:
  /// "@<instrument>:<run>:<flow cell>:<lane>:<tile>:<x>:<y>".
  void appendClusterName(const Cluster& cluster, std::string& name) const;

 private:
  struct State;
  std::unique_ptr<State> state;
};
