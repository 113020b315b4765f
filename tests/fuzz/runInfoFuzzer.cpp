// RunInfo.xml: any text, well-formed XML or not. Whatever it holds, parsing ends with a run whose
// reads, names and tiles keep every rule a run folder is read by, or with a message that names
// the file.
//
// Input: the whole file.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "fuzzSupport.h"
#include "runInfo.h"

namespace {

bool nameField(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~' || c == ':') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = "RunInfo.xml";
  RunInfo info;
  std::string error;
  if (!RunInfo::parse(text, name, info, error)) {
    require(error.rfind("run info '" + name + "'", 0) == 0, "a refused text is named first");
    return 0;
  }
  require(nameField(info.instrument) && nameField(info.flowcell),
          "instrument and flow cell are fields of a record name");
  require(!info.reads.empty(), "a run has a read");
  int cycle = 1;
  int templates = 0;
  int indexes = 0;
  for (size_t r = 0; r < info.reads.size(); r++) {
    const RunRead& read = info.reads[r];
    require(read.number == static_cast<int>(r) + 1, "reads are numbered 1 to n in order");
    require(read.cycles > 0 && read.firstCycle == cycle, "a read's cycles follow those before");
    int& count = read.index ? indexes : templates;
    count++;
    require(read.name == (read.index ? "I" : "R") + std::to_string(count),
            "reads are R1 and R2, index reads I1 and I2, in order");
    cycle += read.cycles;
  }
  require(templates >= 1 && templates <= 2 && indexes <= 2,
          "one or two reads and at most two index reads");
  require(info.totalCycles() == cycle - 1, "the run's cycles are its reads'");
  require(info.laneCount >= 0 && info.laneCount <= 99, "a lane count is 0 (none) to 99");
  std::set<std::pair<int, unsigned>> tiles;
  for (const RunTile& tile : info.tiles) {
    require(tile.lane >= 1 && (info.laneCount == 0 || tile.lane <= info.laneCount),
            "a tile's lane is one of the run's");
    require(tiles.insert({tile.lane, tile.tile}).second, "a tile is named once");
  }
  return 0;
}
