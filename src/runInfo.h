#pragma once

#include <string>
#include <vector>

/// One read of a run, as RunInfo.xml lists it: its cycles follow those of the reads before it.
struct RunRead {
  int number = 0;      // the Number attribute: the read's place in sequencing order, from 1
  int cycles = 0;      // NumCycles
  bool index = false;  // IsIndexedRead="Y"
  int firstCycle = 0;  // the run's cycle (from 1) that reads its first base
  std::string name;    // R1 and R2 for the reads, I1 and I2 for the index reads, in order
};

/// A tile RunInfo.xml names ("<lane>_<tile>").
struct RunTile {
  int lane = 0;
  unsigned tile = 0;
};

/// A sequencing run as its folder's RunInfo.xml describes it: the reads and their cycles, the
/// flow cell, instrument and run number that record names carry, and, when the file gives them,
/// the number of lanes and the tiles.
class RunInfo {
 public:
  /// Reads the description from text (name is only for messages); false with a message naming
  /// the line when the text is not well-formed XML or lacks or misstates what a run needs.
  static bool parse(const std::string& text, const std::string& name, RunInfo& info,
                    std::string& error);
  /// Reads the file path; false after a printed message when it cannot be read or is bad.
  static bool load(const std::string& path, RunInfo& info);

  /// The cycles of every read together.
  int totalCycles() const;
  /// The tiles the file names in lane, in its order; empty when it names none there.
  std::vector<unsigned> tilesOfLane(int lane) const;

  std::string runId;       // the Run element's Id
  unsigned runNumber = 0;  // the Run element's Number
  std::string flowcell;
  std::string instrument;
  std::vector<RunRead> reads;  // in sequencing order
  int laneCount = 0;           // FlowcellLayout's LaneCount; 0 when not given
  std::vector<RunTile> tiles;  // FlowcellLayout's TileSet, in the file's order; often absent
};
