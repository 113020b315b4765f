#include "runFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "baseCalls.h"

namespace {

const int kMaxLane = 99;

// One CBCL file of a lane and cycle: its header and where each tile's member starts. A member
// may run a byte past its declared compressed size, so a member's start is known for sure only
// once the member before it was read to its end.
struct Surface {
  std::string path;
  CbclHeader header;
  std::vector<uint64_t> starts;  // 0 until known
};

struct Lane {
  int number = 0;
  std::string folder;  // .../BaseCalls/L00<lane>
  std::vector<unsigned> tiles;
  bool cbcl = false;
  std::vector<std::string> surfaceNames;     // L00<lane>_<surface>.cbcl, by surface
  std::vector<std::vector<Surface>> cycles;  // per cycle, read when the lane's first tile opens
};

// Prints "failed to read '<path>' (lane <lane>): <cause>".
__attribute__((format(printf, 3, 4))) void laneFailure(const std::string& path, int lane,
                                                       const char* format, ...) {
  char cause[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(cause, sizeof cause, format, args);
  va_end(args);
  fprintf(stderr, "failed to read '%s' (lane %d): %s\n", path.c_str(), lane, cause);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The names in folder; false with errno set when it cannot be listed.
bool namesIn(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  int listError = errno;
  closedir(dir);
  errno = listError;
  return listError == 0;
}

// The number that text is between prefix and suffix, or false: digits only, at most max.
bool numberBetween(const std::string& text, const std::string& prefix, const std::string& suffix,
                   unsigned long max, unsigned long& number) {
  if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.size() > 10) return false;
  number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number <= max;
}

std::string laneFolderName(int lane) {
  char name[16];
  snprintf(name, sizeof name, "L%03d", lane);
  return name;
}

std::string tileStem(int lane, unsigned tile) {
  return "s_" + std::to_string(lane) + "_" + std::to_string(tile);
}

void appendNumber(std::string& text, long long value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr);
}

// One chunk of a tile's clusters, made whole before it is handed out: its flags, positions and
// every cycle's bases and qualities, cluster by cluster.
struct Chunk {
  int status = 1;  // 1: clusters; 0: the run has ended; -1: a file failed (said)
  int lane = 0;
  unsigned tile = 0;
  uint32_t first = 0;  // the number of its first cluster in the tile
  size_t n = 0;
  size_t at = 0;  // clusters handed out
  std::vector<uint8_t> passed;
  std::vector<int32_t> xs;
  std::vector<int32_t> ys;
  std::vector<char> bases;  // n rows of every cycle's base
  std::vector<char> qualities;
};

// Runs work(from, to) on `parts` ranges of [0, count), each but the last on a thread of its own
// (on the caller's when no thread can be started); false when any returned false, or after
// "out of memory" when one ran out of it: an exception must not leave a thread.
template <class Work>
bool inParts(size_t count, size_t parts, Work&& work) {
  parts = std::max<size_t>(1, std::min(parts, count));
  std::vector<char> ok(parts, 1);
  std::atomic<bool> outOfMemory{false};
  auto part = [&](size_t p) {
    try {
      ok[p] = work(count * p / parts, count * (p + 1) / parts);
    } catch (const std::bad_alloc&) {
      ok[p] = 0;
      outOfMemory = true;
    }
  };
  std::vector<std::thread> threads;
  for (size_t p = 0; p + 1 < parts; p++) {
    try {
      threads.emplace_back(part, p);
    } catch (const std::exception&) {
      part(p);  // the thread limit, or memory for one more
    }
  }
  part(parts - 1);
  for (std::thread& thread : threads) thread.join();
  if (outOfMemory) fprintf(stderr, "out of memory\n");
  return std::all_of(ok.begin(), ok.end(), [](char good) { return good != 0; });
}

}  // namespace

struct RunFolder::State {
  std::string root;
  RunInfo info;
  std::vector<int> laneNumbers;
  std::vector<Lane> lanes;
  std::string sharedPositions;  // Data/Intensities/s.locs when the run has it
  size_t chunk = kChunkClusters;
  int cycleCount = 0;
  size_t threads = 1;  // more than one: chunks made ahead on a thread, with threads - 2 helpers

  // the walk, on the thread that makes chunks
  bool failed = false;
  size_t laneAt = 0;
  size_t tileAt = 0;
  bool tileOpen = false;
  // the open tile
  FilterFile filter;
  PositionFile positions;
  std::vector<std::unique_ptr<CycleFile>> cycles;
  std::vector<Surface*> surfaces;  // CBCL: the file of each cycle that holds the tile
  std::vector<size_t> entries;     // CBCL: the tile's entry in it
  std::vector<uint8_t> leftOut;    // per cycle: only clusters that passed have calls
  std::vector<const CallTable*> tables;
  uint32_t clusters = 0;
  uint32_t done = 0;
  size_t stride = 0;           // clusters a chunk holds: codes of cycle c begin at c * stride
  std::vector<uint8_t> codes;  // of the chunk being made: codes of cycle c begin at c * stride

  // the chunks: with threads, one handed out while the thread makes the other
  Chunk chunks[2];
  Chunk* front = nullptr;  // being handed out
  bool ended = false;      // the last chunk (end or failure) was handed out
  std::thread maker;
  std::mutex lock;
  std::condition_variable changed;
  Chunk* made = nullptr;  // made, waiting to be handed out
  Chunk* free = nullptr;  // handed back, waiting to be made
  bool stopping = false;

  ~State();
  bool planLane(int number, Lane& lane);
  bool checkTilesHaveFilters(const Lane& lane);
  bool loadSurfaces(Lane& lane, unsigned tile, int fromCycle, int toCycle);
  bool learnStart(Surface& surface, size_t entry, int lane);
  bool openTile();
  bool readChunk(Chunk& into);
  bool finishTile();
  void make(Chunk& into);
  void makeAhead();
  Chunk* nextChunk();
};

RunFolder::State::~State() {
  if (maker.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    changed.notify_all();
    maker.join();
  }
}

RunFolder::RunFolder() : state(new State) {}

RunFolder::~RunFolder() = default;

const RunInfo& RunFolder::info() const { return state->info; }

const std::vector<int>& RunFolder::lanes() const { return state->laneNumbers; }

bool RunFolder::State::planLane(int number, Lane& lane) {
  lane.number = number;
  lane.folder = root + "/Data/Intensities/BaseCalls/" + laneFolderName(number);
  std::vector<std::string> names;
  if (!namesIn(lane.folder, names)) {
    laneFailure(lane.folder, number, "%s", strerror(errno));
    return false;
  }
  const std::string stem = "s_" + std::to_string(number) + "_";
  if (!info.tiles.empty()) {
    lane.tiles = info.tilesOfLane(number);
    if (lane.tiles.empty()) {
      laneFailure(root + "/RunInfo.xml", number, "its tiles include none of the lane");
      return false;
    }
  } else {
    unsigned long tile;
    for (const std::string& name : names) {
      if (numberBetween(name, stem, ".filter", UINT32_MAX, tile)) {
        lane.tiles.push_back(static_cast<unsigned>(tile));
      }
    }
    if (lane.tiles.empty()) {
      laneFailure(lane.folder, number, "no filter file %s<tile>.filter", stem.c_str());
      return false;
    }
    std::sort(lane.tiles.begin(), lane.tiles.end());
  }
  const std::string firstCycle = lane.folder + "/C1.1";
  if (!namesIn(firstCycle, names)) {
    laneFailure(firstCycle, number, "%s", strerror(errno));
    return false;
  }
  std::vector<std::pair<unsigned long, std::string>> surfaceFiles;
  const std::string surfacePrefix = laneFolderName(number) + "_";
  for (const std::string& name : names) {
    unsigned long surface;
    if (numberBetween(name, surfacePrefix, ".cbcl", 1000, surface)) {
      surfaceFiles.emplace_back(surface, name);
    }
  }
  std::sort(surfaceFiles.begin(), surfaceFiles.end());
  lane.cbcl = !surfaceFiles.empty();
  for (const auto& surface : surfaceFiles) lane.surfaceNames.push_back(surface.second);
  lane.cycles.resize(lane.cbcl ? static_cast<size_t>(cycleCount) : 0);
  if (!info.tiles.empty()) return true;  // the tiles were chosen; others may stand beside them
  return checkTilesHaveFilters(lane);
}

// Tiles found by their filter files: a tile with calls in the first cycle but no filter file is
// a missing file, not a tile to pass over.
bool RunFolder::State::checkTilesHaveFilters(const Lane& lane) {
  std::set<unsigned> known(lane.tiles.begin(), lane.tiles.end());
  const std::string firstCycle = lane.folder + "/C1.1";
  std::vector<std::pair<unsigned, std::string>> holders;  // tile, the file with its calls
  if (lane.cbcl) {
    for (const std::string& name : lane.surfaceNames) {
      CbclHeader header;
      TileFile file{firstCycle + "/" + name, lane.number, lane.tiles.front()};
      if (!CbclHeader::load(file, header)) return false;
      for (const CbclTile& tile : header.tiles) holders.emplace_back(tile.tile, file.path);
    }
  } else {
    std::vector<std::string> names;
    if (!namesIn(firstCycle, names)) {
      laneFailure(firstCycle, lane.number, "%s", strerror(errno));
      return false;
    }
    const std::string stem = "s_" + std::to_string(lane.number) + "_";
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      unsigned long tile;
      if (numberBetween(name, stem, ".bcl", UINT32_MAX, tile) ||
          numberBetween(name, stem, ".bcl.gz", UINT32_MAX, tile)) {
        holders.emplace_back(static_cast<unsigned>(tile), firstCycle + "/" + name);
      }
    }
  }
  for (const auto& holder : holders) {
    if (known.count(holder.first) == 0) {
      TileFile missing{lane.folder + "/" + tileStem(lane.number, holder.first) + ".filter",
                       lane.number, holder.first};
      tileFailure(missing, "missing, while '%s' holds calls of the tile", holder.second.c_str());
      return false;
    }
  }
  return true;
}

bool RunFolder::open(const std::string& path, const std::vector<int>& lanes, size_t chunkClusters,
                     int threads) {
  state.reset(new State);
  State& s = *state;
  s.root = path;
  s.threads = static_cast<size_t>(std::max(threads, 1));
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  s.chunk = std::max<size_t>(chunkClusters, 1);
  if (!RunInfo::load(s.root + "/RunInfo.xml", s.info)) return false;
  s.cycleCount = s.info.totalCycles();
  const std::string baseCalls = s.root + "/Data/Intensities/BaseCalls";
  if (!lanes.empty()) {
    s.laneNumbers = lanes;
  } else if (s.info.laneCount > 0) {
    for (int lane = 1; lane <= s.info.laneCount; lane++) s.laneNumbers.push_back(lane);
  } else {
    std::vector<std::string> names;
    if (!namesIn(baseCalls, names)) {
      fprintf(stderr, "failed to read '%s': %s\n", baseCalls.c_str(), strerror(errno));
      return false;
    }
    for (const std::string& name : names) {
      unsigned long lane;
      if (numberBetween(name, "L", "", kMaxLane, lane) && name.size() == 4 && lane > 0 &&
          isDirectory(baseCalls + "/" + name)) {
        s.laneNumbers.push_back(static_cast<int>(lane));
      }
    }
    std::sort(s.laneNumbers.begin(), s.laneNumbers.end());
    if (s.laneNumbers.empty()) {
      fprintf(stderr, "failed to read '%s': no lane folder L001 to L%03d\n", baseCalls.c_str(),
              kMaxLane);
      return false;
    }
  }
  std::set<int> seen;
  for (int lane : s.laneNumbers) {
    if (lane < 1 || lane > kMaxLane) {
      fprintf(stderr, "failed to read '%s': lane %d is not from 1 to %d\n", s.root.c_str(), lane,
              kMaxLane);
      return false;
    }
    if (!seen.insert(lane).second) {
      fprintf(stderr, "failed to read '%s': lane %d is asked for twice\n", s.root.c_str(), lane);
      return false;
    }
    s.lanes.emplace_back();
    if (!s.planLane(lane, s.lanes.back())) return false;
  }
  const std::string sharedPositions = s.root + "/Data/Intensities/s.locs";
  if (exists(sharedPositions)) s.sharedPositions = sharedPositions;
  s.cycles.resize(static_cast<size_t>(s.cycleCount));
  for (auto& cycle : s.cycles) cycle.reset(new CycleFile);
  s.surfaces.assign(s.cycles.size(), nullptr);
  s.entries.assign(s.cycles.size(), 0);
  s.leftOut.assign(s.cycles.size(), 0);
  s.tables.assign(s.cycles.size(), nullptr);
  return true;
}

// Reads the CBCL headers of cycles fromCycle to toCycle (from 1) of a lane, when tile opens.
bool RunFolder::State::loadSurfaces(Lane& lane, unsigned tile, int fromCycle, int toCycle) {
  for (int cycle = fromCycle; cycle <= toCycle; cycle++) {
    std::vector<Surface>& files = lane.cycles[static_cast<size_t>(cycle - 1)];
    if (!files.empty()) continue;
    files.resize(lane.surfaceNames.size());
    for (size_t s = 0; s < files.size(); s++) {
      Surface& surface = files[s];
      surface.path = lane.folder + "/C" + std::to_string(cycle) + ".1/" + lane.surfaceNames[s];
      if (!CbclHeader::load(TileFile{surface.path, lane.number, tile}, surface.header)) {
        files.clear();
        return false;
      }
      surface.starts.assign(surface.header.tiles.size(), 0);
      if (!surface.starts.empty()) surface.starts[0] = surface.header.headerSize;
    }
  }
  return true;
}

// Finds where the member of entry starts by reading the members before it to their ends.
bool RunFolder::State::learnStart(Surface& surface, size_t entry, int lane) {
  size_t known = entry;
  while (surface.starts[known] == 0) known--;
  for (size_t j = known; j < entry; j++) {
    const CbclTile& tile = surface.header.tiles[j];
    TileFile file{surface.path, lane, tile.tile};
    FileStream stream;
    if (!stream.open(surface.path)) {
      tileFailure(file, "%s", strerror(errno));
      return false;
    }
    stream.start(surface.starts[j], true, false);
    uint64_t inflated = 0;
    uint8_t scratch[16384];
    std::string why;
    for (;;) {
      long got = stream.read(scratch, sizeof scratch, why);
      if (got < 0) {
        tileFailure(file, "%s", why.c_str());
        return false;
      }
      if (got == 0) break;
      inflated += static_cast<uint64_t>(got);
    }
    if (inflated != tile.uncompressedSize) {
      tileFailure(file, "the tile's block inflates to %llu bytes, not the %u declared",
                  static_cast<unsigned long long>(inflated), tile.uncompressedSize);
      return false;
    }
    surface.starts[j + 1] = std::max(stream.position(), surface.starts[j] + tile.compressedSize);
  }
  return true;
}

bool RunFolder::State::openTile() {
  Lane& lane = lanes[laneAt];
  const unsigned tile = lane.tiles[tileAt];
  const std::string stem = tileStem(lane.number, tile);
  if (!filter.open(TileFile{lane.folder + "/" + stem + ".filter", lane.number, tile})) return false;
  clusters = filter.clusters();
  done = 0;

  const std::string positionsFolder =
      root + "/Data/Intensities/" + laneFolderName(lane.number) + "/";
  TileFile positionsFile{positionsFolder + stem + ".locs", lane.number, tile};
  PositionFile::Kind kind = PositionFile::LOCS;
  if (!sharedPositions.empty()) {
    positionsFile.path = sharedPositions;
  } else if (!exists(positionsFile.path)) {
    positionsFile.path = positionsFolder + stem + ".clocs";
    kind = PositionFile::CLOCS;
    if (!exists(positionsFile.path)) {
      tileFailure(positionsFile, "no positions: neither it, '%s%s.locs' nor '%s' exists",
                  positionsFolder.c_str(), stem.c_str(),
                  (root + "/Data/Intensities/s.locs").c_str());
      return false;
    }
  }
  if (!positions.open(positionsFile, kind)) return false;
  if (positions.clusters() != clusters) {
    tileFailure(positionsFile, "positions of %u clusters where the filter file has %u",
                positions.clusters(), clusters);
    return false;
  }

  uint32_t passing = clusters;
  if (lane.cbcl) {
    if (!loadSurfaces(lane, tile, 1, cycleCount)) return false;
    bool anyLeftOut = false;
    for (const std::vector<Surface>& files : lane.cycles) {
      for (const Surface& surface : files) anyLeftOut |= surface.header.nonPassingExcluded;
    }
    if (anyLeftOut && !filter.countPassed(passing)) return false;
  }
  for (int cycle = 1; cycle <= cycleCount; cycle++) {
    size_t c = static_cast<size_t>(cycle - 1);
    CycleFile& file = *cycles[c];
    const std::string cycleFolder = lane.folder + "/C" + std::to_string(cycle) + ".1";
    if (!lane.cbcl) {
      TileFile bcl{cycleFolder + "/" + stem + ".bcl", lane.number, tile};
      bool gzip = false;
      if (!exists(bcl.path) && exists(bcl.path + ".gz")) {
        bcl.path += ".gz";
        gzip = true;
      }
      if (!file.openBcl(bcl, gzip)) return false;
      if (file.clusters() != clusters) {
        tileFailure(bcl, "calls of %u clusters where the filter file has %u", file.clusters(),
                    clusters);
        return false;
      }
      leftOut[c] = 0;
    } else {
      Surface* holder = nullptr;
      size_t entry = 0;
      for (Surface& surface : lane.cycles[c]) {
        for (size_t e = 0; e < surface.header.tiles.size() && holder == nullptr; e++) {
          if (surface.header.tiles[e].tile == tile) {
            holder = &surface;
            entry = e;
          }
        }
      }
      if (holder == nullptr) {
        tileFailure(TileFile{cycleFolder, lane.number, tile}, "no %s_<surface>.cbcl holds the tile",
                    laneFolderName(lane.number).c_str());
        return false;
      }
      if (holder->starts[entry] == 0 && !learnStart(*holder, entry, lane.number)) return false;
      const CbclTile& entryOf = holder->header.tiles[entry];
      bool excluded = holder->header.nonPassingExcluded;
      TileFile cbcl{holder->path, lane.number, tile};
      // with the failed clusters left out, the entry may count the clusters it holds calls of
      if (entryOf.clusters != clusters && !(excluded && entryOf.clusters == passing)) {
        tileFailure(cbcl, "calls of %u clusters where the filter file has %u", entryOf.clusters,
                    clusters);
        return false;
      }
      if (!file.openCbcl(cbcl, holder->header, entry, holder->starts[entry],
                         excluded ? passing : clusters)) {
        return false;
      }
      surfaces[c] = holder;
      entries[c] = entry;
      leftOut[c] = excluded;
    }
    tables[c] = &file.table();
  }
  stride = std::min<size_t>(chunk, std::max<uint32_t>(clusters, 1));
  if (codes.size() < stride * cycles.size()) codes.resize(stride * cycles.size());
  return true;
}

bool RunFolder::State::readChunk(Chunk& into) {
  size_t n = std::min<size_t>(stride, clusters - done);
  if (into.passed.size() < n) {
    into.passed.resize(n);
    into.xs.resize(n);
    into.ys.resize(n);
  }
  size_t width = cycles.size();
  if (into.bases.size() < n * width) {
    into.bases.resize(n * width);
    into.qualities.resize(n * width);
  }
  const uint8_t* passed = into.passed.data();
  if (!filter.read(n, into.passed.data())) return false;
  if (!positions.read(n, into.xs.data(), into.ys.data())) return false;
  size_t held = 0;
  for (size_t i = 0; i < n; i++) held += passed[i];
  // each cycle's file apart: cycles on the helpers' threads
  size_t parts = threads > 2 ? threads - 1 : 1;
  bool read = inParts(width, parts, [&](size_t from, size_t to) {
    for (size_t c = from; c < to; c++) {
      uint8_t* cycleCodes = codes.data() + c * stride;
      if (!leftOut[c]) {
        if (!cycles[c]->read(n, cycleCodes)) return false;
        continue;
      }
      if (!cycles[c]->read(held, cycleCodes)) return false;
      // spread the calls over the clusters that passed, from the back; the others are no-calls.
      // Before cluster i, fromCall is the count of clusters up to i that passed, so the call read
      // at fromCall - 1 (or, for a cluster that failed, the byte at fromCall <= i) is never one
      // written already; without a branch, since the flags follow no pattern
      size_t fromCall = held;
      for (size_t i = n; i-- > 0;) {
        size_t at = fromCall - passed[i];
        uint8_t call = cycleCodes[at];
        cycleCodes[i] = passed[i] != 0 ? call : 0;
        fromCall = at;
      }
    }
    return true;
  });
  if (!read) return false;
  // every cluster's row of bases and qualities, clusters apart on the helpers' threads: a row is
  // written whole, from a code of each cycle's that lies beside the last cluster's
  inParts(n, parts, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      char* base = into.bases.data() + i * width;
      char* quality = into.qualities.data() + i * width;
      const uint8_t* code = codes.data() + i;
      for (size_t c = 0; c < width; c++, code += stride) {
        const CallTable& table = *tables[c];
        base[c] = table.base[*code];
        quality[c] = table.quality[*code];
      }
    }
    return true;
  });
  into.lane = lanes[laneAt].number;
  into.tile = lanes[laneAt].tiles[tileAt];
  into.first = done;
  into.n = n;
  into.at = 0;
  done += static_cast<uint32_t>(n);
  return true;
}

bool RunFolder::State::finishTile() {
  for (size_t c = 0; c < cycles.size(); c++) {
    if (!cycles[c]->finish()) return false;
    Surface* surface = surfaces[c];
    if (lanes[laneAt].cbcl && surface != nullptr) {
      size_t entry = entries[c];
      if (entry + 1 < surface->starts.size() && surface->starts[entry + 1] == 0) {
        surface->starts[entry + 1] = std::max(
            cycles[c]->end(), surface->starts[entry] + surface->header.tiles[entry].compressedSize);
      }
    }
    cycles[c]->close();
    surfaces[c] = nullptr;
  }
  return true;
}

// Makes the next chunk of the run into `into`: clusters, or the end, or a failure (said), after
// which every chunk is one.
void RunFolder::State::make(Chunk& into) {
  into.n = 0;
  into.at = 0;
  if (failed) {
    into.status = -1;
    return;
  }
  for (;;) {
    bool ok = true;
    if (tileOpen && done < clusters) {
      ok = readChunk(into);
      if (ok) {
        into.status = 1;
        return;
      }
    } else if (tileOpen) {
      ok = finishTile();
      tileOpen = false;
      tileAt++;
    } else if (laneAt >= lanes.size()) {
      into.status = 0;
      return;
    } else if (tileAt >= lanes[laneAt].tiles.size()) {
      lanes[laneAt].cycles.clear();  // the lane's CBCL headers are done with
      laneAt++;
      tileAt = 0;
    } else {
      ok = openTile();
      tileOpen = ok;
    }
    if (!ok) {
      failed = true;
      into.status = -1;
      return;
    }
  }
}

// The thread that makes chunks ahead: each chunk handed back is made again, until the run ends,
// fails or the folder is closed.
void RunFolder::State::makeAhead() {
  for (;;) {
    Chunk* into;
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [this] { return free != nullptr || stopping; });
      if (stopping) return;
      into = free;
      free = nullptr;
    }
    try {
      make(*into);
    } catch (const std::bad_alloc&) {
      // said here: an exception must not leave the thread
      fprintf(stderr, "out of memory\n");
      failed = true;
      into->status = -1;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      made = into;
    }
    changed.notify_all();
    if (into->status != 1) return;
  }
}

// The chunk to hand out clusters from next; with threads, the one made ahead, the chunk done with
// handed back to be made again.
Chunk* RunFolder::State::nextChunk() {
  if (threads <= 1) {
    make(chunks[0]);
    return &chunks[0];
  }
  std::unique_lock<std::mutex> hold(lock);
  if (!maker.joinable()) {
    free = &chunks[0];
    hold.unlock();
    try {
      maker = std::thread(&State::makeAhead, this);
    } catch (const std::system_error&) {
      // no thread can be started (the process's limit): the chunks are made here, one by one
      threads = 1;
      free = nullptr;
      make(chunks[0]);
      return &chunks[0];
    }
    hold.lock();
  }
  changed.wait(hold, [this] { return made != nullptr; });
  Chunk* got = made;
  made = nullptr;
  // the other chunk is made while this one is handed out
  if (got->status == 1) free = got == &chunks[0] ? &chunks[1] : &chunks[0];
  hold.unlock();
  changed.notify_all();
  return got;
}

int RunFolder::next(Cluster& cluster) {
  State& s = *state;
  for (;;) {
    if (s.front != nullptr && s.front->status == 1 && s.front->at < s.front->n) {
      Chunk& chunk = *s.front;
      size_t i = chunk.at++;
      size_t width = s.cycles.size();
      cluster.lane = chunk.lane;
      cluster.tile = chunk.tile;
      cluster.number = chunk.first + static_cast<uint32_t>(i);
      cluster.passedFilter = chunk.passed[i] != 0;
      cluster.x = chunk.xs[i];
      cluster.y = chunk.ys[i];
      cluster.bases = chunk.bases.data() + i * width;
      cluster.qualities = chunk.qualities.data() + i * width;
      return 1;
    }
    if (s.front != nullptr && s.front->status != 1) return s.front->status;
    s.front = s.nextChunk();
  }
}

void RunFolder::appendClusterName(const Cluster& cluster, std::string& name) const {
  const RunInfo& info = state->info;
  name += '@';
  name += info.instrument;
  name += ':';
  appendNumber(name, info.runNumber);
  name += ':';
  name += info.flowcell;
  name += ':';
  appendNumber(name, cluster.lane);
  name += ':';
  appendNumber(name, cluster.tile);
  name += ':';
  appendNumber(name, cluster.x);
  name += ':';
  appendNumber(name, cluster.y);
}

void RunFolder::appendName(const Cluster& cluster, int read, std::string& name) const {
  appendClusterName(cluster, name);
  name += ' ';
  appendNumber(name, read);
  name += cluster.passedFilter ? ":N:0:" : ":Y:0:";
  bool first = true;
  for (const RunRead& runRead : state->info.reads) {
    if (!runRead.index) continue;
    if (!first) name += '+';
    first = false;
    name.append(cluster.bases + runRead.firstCycle - 1, static_cast<size_t>(runRead.cycles));
  }
}
