// generateRunFolder writes a seeded sequencer run folder from records it makes: RunInfo.xml, and
// per lane and tile the filter file, the positions and the calls of every cycle (BCL files, plain
// or gzip, or CBCL files that hold a surface's tiles each), and beside it the records themselves,
// one line a cluster in the order a reader meets them, for a round trip through a reader:
//
//   <lane> <tile> <cluster> <1 passed | 0 failed> <x> <y> <bases> <qualities>
//
// (TAB-separated; x and y the coordinates of record names, bases and qualities every cycle's, as
// the calls read: a no-call N at quality 2, a quality below 2 raised to 2, and with
// --leave-out-failed a cluster that failed the filter all N).
//
// The same arguments always give the same bytes, with any compiler: the numbers come from
// std::mt19937_64 through this file's own distributions, and gzip data from zlib at level 1.
//
//   generateRunFolder --out run --records records.tsv [--seed 1] [--reads 25T8B8B25T]
//       [--lanes 2] [--surfaces 2] [--tiles 2] [--clusters 60] [--format bcl|bcl.gz|cbcl]
//       [--positions locs|clocs|s.locs] [--short-members] [--leave-out-failed] [--tile-set]
//       [--samples 96 --sheet sheet.txt]
//
// Index bases are random unless --samples gives a number of samples: each cluster then reads the
// index of one of them (drawn once, each a sample's own), a base in a hundred read as another, as
// a run of a pooled library does; --sheet writes their sheet for quillsplit, a row a sample
// ("<I1> [<I2>] s<n>_{read}.fq.gz").
//
// --tiles is per surface (tiles <surface>1<nn>); with per-tile positions each tile of a lane has
// a few clusters more than the one before. --short-members declares about half of the CBCL
// members one byte shorter than they are, as real files do; --tile-set lists the tiles in
// RunInfo.xml, last first, which is then the order they are read in.

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char kBases[] = "ACGT";
// the share of a sample's index bases read as a random base
const double kIndexErrorShare = 0.01;
const uint32_t kCbclBins[4] = {0, 12, 23, 37};
const int kClocsBinsPerRow = 82;
const double kPassShare = 0.85;
const double kNoCallShare = 0.02;
const double kLowQualityShare = 0.01;  // a called base below quality 2, read as 2

[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("generateRunFolder: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

// Draws from one seeded std::mt19937_64 through distributions of our own, so that every standard
// library gives the same numbers.
class Random {
 public:
  explicit Random(uint64_t seed) : engine(seed) {}

  // uniform in [0, n), n > 0, without the bias of a plain modulo
  uint64_t below(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
      uint64_t r = engine();
      if (r >= threshold) return r % n;
    }
  }
  // uniform in [0, 1), from the top 53 bits
  double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
  bool chance(double share) { return uniform() < share; }

 private:
  std::mt19937_64 engine;
};

struct Options {
  std::string out;
  std::string records;
  uint64_t seed = 1;
  std::string reads = "25T8B8B25T";
  int lanes = 1;
  int surfaces = 1;
  int tiles = 2;
  uint32_t clusters = 60;
  std::string format = "bcl";
  std::string positions = "locs";
  bool shortMembers = false;
  bool leaveOutFailed = false;
  bool tileSet = false;
  uint32_t samples = 0;  // 0: random index bases
  std::string sheet;
};

struct Read {
  int cycles;
  bool index;
};

// One cluster: its flag, position and every cycle's call as the file codes it (a BCL byte, or a
// CBCL nibble) with the base and quality a reader gives it.
struct Cluster {
  bool passed = false;
  int32_t nameX = 0;
  int32_t nameY = 0;
  float x = 0;  // .locs: pixels
  float y = 0;
  uint32_t bin = 0;  // .clocs: the bin and the offsets in tenths of a pixel
  uint8_t dx = 0;
  uint8_t dy = 0;
  std::string codes;
  std::string bases;
  std::string qualities;
};

std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++) out[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string f32(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return le32(bits);
}

std::string gzipOf(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    die("failed to start zlib");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) die("failed to compress, zlib status %d", status);
  return out;
}

void makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    die("failed to make '%s': %s", path.c_str(), strerror(errno));
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) die("failed to open '%s': %s", path.c_str(), strerror(errno));
  bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (fclose(out) != 0 || !ok) die("failed to write '%s': %s", path.c_str(), strerror(errno));
}

std::vector<Read> readsOf(const std::string& structure) {
  std::vector<Read> reads;
  size_t at = 0;
  while (at < structure.size()) {
    char* end = nullptr;
    long cycles = strtol(structure.c_str() + at, &end, 10);
    size_t kindAt = static_cast<size_t>(end - structure.c_str());
    if (cycles <= 0 || cycles > 1000 || kindAt >= structure.size() ||
        (structure[kindAt] != 'T' && structure[kindAt] != 'B')) {
      die("--reads takes reads such as 151T8B8B151T, not '%s'", structure.c_str());
    }
    reads.push_back({static_cast<int>(cycles), structure[kindAt] == 'B'});
    at = kindAt + 1;
  }
  if (reads.empty()) die("--reads names no read");
  return reads;
}

// The name coordinate of a position in pixels: round(10 * v + 1000), halves away from zero.
int32_t nameCoordinate(float pixels) {
  return static_cast<int32_t>(std::lround(10.0 * static_cast<double>(pixels) + 1000.0));
}

// A call: its code in the file and the base and quality character a reader gives it; the base a
// sample's index has there (0 to 3), or a random one (-1).
void addCall(Random& rng, bool cbcl, Cluster& cluster, int sampleBase = -1) {
  if (rng.chance(kNoCallShare)) {
    cluster.codes += '\0';
    cluster.bases += 'N';
    cluster.qualities += '#';
    return;
  }
  uint32_t base = sampleBase >= 0 && !rng.chance(kIndexErrorShare)
                      ? static_cast<uint32_t>(sampleBase)
                      : static_cast<uint32_t>(rng.below(4));
  uint32_t quality;
  uint32_t code;
  if (cbcl) {
    // bin 0 (quality 0) for a few C, G and T; A in bin 0 would be a no-call
    uint32_t bin =
        base != 0 && rng.chance(kLowQualityShare) ? 0 : 1 + static_cast<uint32_t>(rng.below(3));
    quality = kCbclBins[bin];
    code = bin << 2 | base;
  } else {
    // 0 or 1 for a few (1 for A, whose 0 would be a no-call), else 2 to 41
    quality = rng.chance(kLowQualityShare) ? (base == 0 ? 1 : static_cast<uint32_t>(rng.below(2)))
                                           : 2 + static_cast<uint32_t>(rng.below(40));
    code = quality << 2 | base;
  }
  cluster.codes += static_cast<char>(code);
  cluster.bases += kBases[base];
  cluster.qualities += static_cast<char>(std::max<uint32_t>(quality, 2) + 33);
}

class Generator {
 public:
  explicit Generator(const Options& given)
      : options(given), rng(given.seed), reads(readsOf(given.reads)) {
    for (const Read& read : reads) cycles += read.cycles;
    cbcl = options.format == "cbcl";
    if (options.format != "bcl" && options.format != "bcl.gz" && !cbcl) {
      die("--format is bcl, bcl.gz or cbcl, not '%s'", options.format.c_str());
    }
    if (options.positions != "locs" && options.positions != "clocs" &&
        options.positions != "s.locs") {
      die("--positions is locs, clocs or s.locs, not '%s'", options.positions.c_str());
    }
    if (options.lanes < 1 || options.lanes > 8) die("--lanes is 1 to 8");
    if (options.surfaces < 1 || options.surfaces > 2) die("--surfaces is 1 or 2");
    if (options.tiles < 1 || options.tiles > 99) die("--tiles is 1 to 99");
    if (options.leaveOutFailed && !cbcl) die("--leave-out-failed is for CBCL files");
    for (int surface = 1; surface <= options.surfaces; surface++) {
      for (int tile = 1; tile <= options.tiles; tile++) {
        tiles.push_back(static_cast<unsigned>(surface * 1000 + 100 + tile));
      }
    }
    if (options.tileSet) std::reverse(tiles.begin(), tiles.end());
    if (!options.sheet.empty() && options.samples == 0) die("--sheet needs --samples");
    // each sample's index bases, cycle by cycle of the index reads (a sample's own: drawn again
    // when another sample has them)
    std::string indexes;
    for (uint32_t sample = 0; sample < options.samples; sample++) {
      std::string code;
      do {
        code.clear();
        for (const Read& read : reads) {
          for (int c = 0; read.index && c < read.cycles; c++) code += kBases[rng.below(4)];
        }
      } while (std::find(sampleCodes.begin(), sampleCodes.end(), code) != sampleCodes.end());
      if (code.empty()) die("--samples needs index reads");
      sampleCodes.push_back(code);
    }
  }

  void run() {
    makeFolder(options.out);
    makeFolder(options.out + "/Data");
    makeFolder(options.out + "/Data/Intensities");
    makeFolder(options.out + "/Data/Intensities/BaseCalls");
    writeRunInfo();
    std::string records;
    std::vector<Cluster> shared;
    if (options.positions == "s.locs") {
      shared = positionsOf(options.clusters, false);
      std::string locs = le32(1) + f32(1.0f) + le32(options.clusters);
      for (const Cluster& cluster : shared) locs += f32(cluster.x) + f32(cluster.y);
      writeFile(options.out + "/Data/Intensities/s.locs", locs);
    }
    for (int lane = 1; lane <= options.lanes; lane++) {
      char laneName[16];
      snprintf(laneName, sizeof laneName, "L%03d", lane);
      const std::string laneFolder = options.out + "/Data/Intensities/BaseCalls/" + laneName;
      makeFolder(laneFolder);
      makeFolder(options.out + "/Data/Intensities/" + laneName);
      for (int cycle = 1; cycle <= cycles; cycle++) {
        makeFolder(laneFolder + "/C" + std::to_string(cycle) + ".1");
      }
      std::vector<std::vector<Cluster>> tileClusters;
      for (size_t t = 0; t < tiles.size(); t++) {
        std::vector<Cluster> clusters =
            shared.empty() ? positionsOf(options.clusters + static_cast<uint32_t>(t) * 3,
                                         options.positions == "clocs")
                           : shared;
        for (Cluster& cluster : clusters) {
          cluster.passed = rng.chance(kPassShare);
          if (sampleCodes.empty()) {
            for (int cycle = 0; cycle < cycles; cycle++) addCall(rng, cbcl, cluster);
            continue;
          }
          const std::string& code = sampleCodes[rng.below(sampleCodes.size())];
          size_t indexBase = 0;
          for (const Read& read : reads) {
            for (int c = 0; c < read.cycles; c++) {
              int sampleBase =
                  read.index ? static_cast<int>(strchr(kBases, code[indexBase++]) - kBases) : -1;
              addCall(rng, cbcl, cluster, sampleBase);
            }
          }
        }
        writeTile(lane, laneName, tiles[t], clusters);
        for (const Cluster& cluster : clusters) {
          records += std::to_string(lane) + "\t" + std::to_string(tiles[t]) + "\t" +
                     std::to_string(&cluster - clusters.data()) + "\t" +
                     (cluster.passed ? "1" : "0") + "\t" + std::to_string(cluster.nameX) + "\t" +
                     std::to_string(cluster.nameY) + "\t";
          bool noCalls = options.leaveOutFailed && !cluster.passed;
          records += noCalls ? std::string(cluster.bases.size(), 'N') : cluster.bases;
          records += '\t';
          records += noCalls ? std::string(cluster.qualities.size(), '#') : cluster.qualities;
          records += '\n';
        }
        tileClusters.push_back(std::move(clusters));
      }
      if (cbcl) writeCbcl(laneFolder, lane, tileClusters);
    }
    writeFile(options.records, records);
    if (!options.sheet.empty()) {
      std::string sheet;
      for (size_t sample = 0; sample < sampleCodes.size(); sample++) {
        const std::string& code = sampleCodes[sample];
        size_t at = 0;
        for (const Read& read : reads) {
          if (!read.index) continue;
          sheet += (at == 0 ? "" : " ") + code.substr(at, static_cast<size_t>(read.cycles));
          at += static_cast<size_t>(read.cycles);
        }
        sheet += " s" + std::to_string(sample + 1) + "_{read}.fq.gz\n";
      }
      writeFile(options.sheet, sheet);
    }
  }

 private:
  void writeRunInfo() {
    std::string text =
        "<?xml version=\"1.0\"?>\n<RunInfo Version=\"2\">\n"
        "  <Run Id=\"240102_GEN001_0042_HGENFLOW\" Number=\"42\">\n"
        "    <Flowcell>HGENFLOW</Flowcell>\n    <Instrument>GEN001</Instrument>\n"
        "    <Date>240102</Date>\n    <Reads>\n";
    for (size_t r = 0; r < reads.size(); r++) {
      text += "      <Read Number=\"" + std::to_string(r + 1) + "\" NumCycles=\"" +
              std::to_string(reads[r].cycles) + "\" IsIndexedRead=\"" +
              (reads[r].index ? "Y" : "N") + "\" />\n";
    }
    text += "    </Reads>\n    <FlowcellLayout LaneCount=\"" + std::to_string(options.lanes) +
            "\" SurfaceCount=\"" + std::to_string(options.surfaces) +
            "\" SwathCount=\"1\" TileCount=\"" + std::to_string(options.tiles) + "\"";
    if (!options.tileSet) {
      text += " />\n";
    } else {
      text += ">\n      <TileSet TileNamingConvention=\"FourDigit\">\n        <Tiles>\n";
      for (int lane = 1; lane <= options.lanes; lane++) {
        for (unsigned tile : tiles) {
          text +=
              "          <Tile>" + std::to_string(lane) + "_" + std::to_string(tile) + "</Tile>\n";
        }
      }
      text += "        </Tiles>\n      </TileSet>\n    </FlowcellLayout>\n";
    }
    text += "  </Run>\n</RunInfo>\n";
    writeFile(options.out + "/RunInfo.xml", text);
  }

  // count clusters at random positions: float pixels, or bins of 25 pixels, in bin order
  std::vector<Cluster> positionsOf(uint32_t count, bool binned) {
    std::vector<Cluster> clusters(count);
    if (!binned) {
      for (Cluster& cluster : clusters) {
        cluster.x = static_cast<float>(rng.below(2048 * 64)) / 64.0f;
        cluster.y = static_cast<float>(rng.below(10000 * 64)) / 64.0f;
        cluster.nameX = nameCoordinate(cluster.x);
        cluster.nameY = nameCoordinate(cluster.y);
      }
      return clusters;
    }
    const uint32_t bins = static_cast<uint32_t>(kClocsBinsPerRow) * 40;
    std::vector<uint32_t> chosen;
    for (uint32_t i = 0; i < count; i++) {
      chosen.push_back(static_cast<uint32_t>(rng.below(bins)));
    }
    std::sort(chosen.begin(), chosen.end());
    for (uint32_t i = 0; i < count; i++) {
      Cluster& cluster = clusters[i];
      cluster.bin = chosen[i];
      cluster.dx = static_cast<uint8_t>(rng.below(251));
      cluster.dy = static_cast<uint8_t>(rng.below(251));
      cluster.nameX =
          static_cast<int32_t>(250 * (cluster.bin % kClocsBinsPerRow) + cluster.dx + 1000);
      cluster.nameY =
          static_cast<int32_t>(250 * (cluster.bin / kClocsBinsPerRow) + cluster.dy + 1000);
    }
    return clusters;
  }

  void writeTile(int lane, const std::string& laneName, unsigned tile,
                 const std::vector<Cluster>& clusters) {
    const std::string stem = "s_" + std::to_string(lane) + "_" + std::to_string(tile);
    const std::string laneFolder = options.out + "/Data/Intensities/BaseCalls/" + laneName;
    const uint32_t count = static_cast<uint32_t>(clusters.size());
    std::string filter = le32(0) + le32(3) + le32(count);
    for (const Cluster& cluster : clusters) filter += static_cast<char>(cluster.passed ? 1 : 0);
    writeFile(laneFolder + "/" + stem + ".filter", filter);

    const std::string positionsStem = options.out + "/Data/Intensities/" + laneName + "/" + stem;
    if (options.positions == "locs") {
      std::string locs = le32(1) + f32(1.0f) + le32(count);
      for (const Cluster& cluster : clusters) locs += f32(cluster.x) + f32(cluster.y);
      writeFile(positionsStem + ".locs", locs);
    } else if (options.positions == "clocs") {
      uint32_t bins = clusters.empty() ? 0 : clusters.back().bin + 1;
      std::string clocs = std::string(1, '\1') + le32(bins);
      size_t at = 0;
      for (uint32_t bin = 0; bin < bins; bin++) {
        size_t first = at;
        while (at < clusters.size() && clusters[at].bin == bin) at++;
        if (at - first > 255) die("more than 255 clusters in one bin");
        clocs += static_cast<char>(at - first);
        for (size_t i = first; i < at; i++) {
          clocs += static_cast<char>(clusters[i].dx);
          clocs += static_cast<char>(clusters[i].dy);
        }
      }
      writeFile(positionsStem + ".clocs", clocs);
    }
    if (cbcl) return;
    for (int cycle = 0; cycle < cycles; cycle++) {
      std::string bcl = le32(count);
      for (const Cluster& cluster : clusters) bcl += cluster.codes[static_cast<size_t>(cycle)];
      std::string path = laneFolder + "/C" + std::to_string(cycle + 1) + ".1/" + stem + ".bcl";
      if (options.format == "bcl.gz") {
        writeFile(path + ".gz", gzipOf(bcl));
      } else {
        writeFile(path, bcl);
      }
    }
  }

  // one file per cycle and surface, its tiles' members one after another in tile order
  void writeCbcl(const std::string& laneFolder, int lane,
                 const std::vector<std::vector<Cluster>>& tileClusters) {
    std::vector<size_t> order(tiles.size());
    for (size_t t = 0; t < order.size(); t++) order[t] = t;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tiles[a] < tiles[b]; });
    for (int cycle = 0; cycle < cycles; cycle++) {
      for (int surface = 1; surface <= options.surfaces; surface++) {
        std::string entries;
        std::string members;
        uint32_t tileCount = 0;
        for (size_t t : order) {
          if (tiles[t] / 1000 != static_cast<unsigned>(surface)) continue;
          const std::vector<Cluster>& clusters = tileClusters[t];
          std::string packed;
          uint32_t held = 0;
          for (const Cluster& cluster : clusters) {
            if (options.leaveOutFailed && !cluster.passed) continue;
            uint8_t nibble = static_cast<uint8_t>(cluster.codes[static_cast<size_t>(cycle)]);
            if (held % 2 == 0) {
              packed += static_cast<char>(nibble);
            } else {
              packed.back() = static_cast<char>(static_cast<uint8_t>(packed.back()) | nibble << 4);
            }
            held++;
          }
          std::string member = gzipOf(packed);
          uint32_t declared = static_cast<uint32_t>(member.size());
          if (options.shortMembers && rng.chance(0.5)) declared--;
          entries += le32(tiles[t]) + le32(static_cast<uint32_t>(clusters.size())) +
                     le32(static_cast<uint32_t>(packed.size())) + le32(declared);
          members += member;
          tileCount++;
        }
        std::string header = std::string("\1\0", 2) + le32(0) + "\2\2" + le32(4);
        for (uint32_t bin = 0; bin < 4; bin++) header += le32(bin) + le32(kCbclBins[bin]);
        header += le32(tileCount) + entries + static_cast<char>(options.leaveOutFailed ? 1 : 0);
        std::string size = le32(static_cast<uint32_t>(header.size()));
        header.replace(2, 4, size);
        char name[32];
        snprintf(name, sizeof name, "/L%03d_%d.cbcl", lane, surface);
        writeFile(laneFolder + "/C" + std::to_string(cycle + 1) + ".1" + name, header + members);
      }
    }
  }

  Options options;
  Random rng;
  std::vector<Read> reads;
  int cycles = 0;
  bool cbcl = false;
  std::vector<unsigned> tiles;           // of every lane, in the order they are read
  std::vector<std::string> sampleCodes;  // with --samples: each sample's index bases
};

long numberOption(const char* name, const char* text, long max) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > max) {
    die("%s takes a whole number up to %ld, not '%s'", name, max, text);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int a = 1; a < argc; a++) {
    std::string option = argv[a];
    auto value = [&]() -> const char* {
      if (a + 1 >= argc) die("%s needs a value", option.c_str());
      return argv[++a];
    };
    if (option == "--out") {
      options.out = value();
    } else if (option == "--records") {
      options.records = value();
    } else if (option == "--seed") {
      options.seed = static_cast<uint64_t>(numberOption("--seed", value(), 1L << 40));
    } else if (option == "--reads") {
      options.reads = value();
    } else if (option == "--lanes") {
      options.lanes = static_cast<int>(numberOption("--lanes", value(), 8));
    } else if (option == "--surfaces") {
      options.surfaces = static_cast<int>(numberOption("--surfaces", value(), 2));
    } else if (option == "--tiles") {
      options.tiles = static_cast<int>(numberOption("--tiles", value(), 99));
    } else if (option == "--clusters") {
      options.clusters = static_cast<uint32_t>(numberOption("--clusters", value(), 10000000));
    } else if (option == "--format") {
      options.format = value();
    } else if (option == "--positions") {
      options.positions = value();
    } else if (option == "--short-members") {
      options.shortMembers = true;
    } else if (option == "--leave-out-failed") {
      options.leaveOutFailed = true;
    } else if (option == "--tile-set") {
      options.tileSet = true;
    } else if (option == "--samples") {
      options.samples = static_cast<uint32_t>(numberOption("--samples", value(), 100000));
    } else if (option == "--sheet") {
      options.sheet = value();
    } else {
      die("unknown option '%s'", option.c_str());
    }
  }
  if (options.out.empty() || options.records.empty()) {
    die("usage: generateRunFolder --out FOLDER --records FILE [options]");
  }
  Generator(options).run();
  return 0;
}
