/*
 * Gives the run folder tests two ways to the same ClusterRecord list. readFolder goes through
 * RunFolder, while FolderDecoder decodes whole files by itself, and recordsIn reads the list that
 * generate has the generator write beside its folder. Tests compare these lists field by field, so
 * lanes, tiles and clusters must come in the same order from each. Scratch folders are the place
 * for whatever is generated, copied or damaged, and go away with their object. Small helpers read
 * and write little-endian numbers in byte strings.
 */
#pragma once

// What the tests of run folders share: where the real folders are, scratch copies of them, the
// records RunFolder hands out, and the test's own decoding of a folder's files, made whole-file
// and through zlib, apart from the library's chunked reading through ISA-L.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runFolder.h"
#include "testSupport.h"

namespace fs = std::filesystem;

// The real run folders kept beside the project (QUILLSORT_RUN_FOLDERS names another place).
inline std::string runFoldersRoot() {
  // The environment variable wins over the compiled-in macro of the same name.
  const char* given = getenv("QUILLSORT_RUN_FOLDERS");
  return given != nullptr ? given : QUILLSORT_RUN_FOLDERS;
}

inline std::string realFolder(const std::string& name) { return runFoldersRoot() + "/" + name; }

// Skips the test when the real folders are absent: they are kept beside the project, never in it.
#define SKIP_WITHOUT_RUN_FOLDERS()                                                            \
  do {                                                                                        \
    if (!fs::is_directory(runFoldersRoot())) {                                                \
      GTEST_SKIP() << "the real run folders are not here: no folder " << runFoldersRoot()     \
                   << " (kept beside the project, never in it; set QUILLSORT_RUN_FOLDERS to " \
                      "their folder)";                                                        \
    }                                                                                         \
  } while (0)

// The search goes on behind the text just put in, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every place and the loop would not end.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file that cannot be opened gives an empty string, not an error, so callers that need the file
// have to check for that.
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian, whatever the machine's own order: the bytes 10 02 00 00 (hex) give 0x210, or 528.
// The caller must make sure that four bytes are there from `at` on.
inline uint32_t uint32Of(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // The cast to uint8_t matters: a plain char may be signed, and a byte of 0x80 or more would then
  // set all the higher bits.
  for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Overwrites four bytes in place, the lowest first; the string must already reach at + 4.
inline void putUint32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

inline std::string uint32Bytes(uint32_t value) {
  std::string bytes(4, '\0');
  putUint32(bytes, 0, value);
  return bytes;
}

// Copies the float's bits without converting the value: 1.0 is 0x3f800000 and becomes the bytes 00
// 00 80 3f.
inline std::string floatBytes(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return uint32Bytes(bits);
}

// A scratch folder, removed with everything in it at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = testing::TempDir() + "runFolderXXXXXX";
    // mkdtemp writes the chosen name over the X's of pattern. On failure folder stays empty, which
    // the destructor tests.
    if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
  }
  ~ScratchFolder() {
    // The error_code form of remove_all does not throw for a file it cannot remove, as a
    // destructor must not.
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return folder; }

  // A writable copy of a real run folder, at path()/name.
  std::string copyOf(const std::string& realName) {
    std::string copy = folder + "/" + realName;
    fs::copy(realFolder(realName), copy, fs::copy_options::recursive);
    // Permissions are added, not replaced, so subfolders keep the execute bit needed to enter
    // them.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy)) {
      fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::owner_read,
                      fs::perm_options::add);
    }
    // The iterator visits what is inside the copy but not the copy itself.
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy;
  }

 private:
  std::string folder;
};

// One cluster as RunFolder handed it out, copied.
struct ClusterRecord {
  int lane = 0;
  unsigned tile = 0;
  // Counted from 0 within the tile.
  uint32_t number = 0;
  bool passed = false;
  // In the units of read names, not of the position files: ten times the position plus 1000,
  // rounded.
  int32_t x = 0;
  int32_t y = 0;
  std::string bases;
  std::string qualities;
  // Compares every field, so a new field has to be added here too or differences in it go unseen.
  bool operator==(const ClusterRecord& o) const {
    return lane == o.lane && tile == o.tile && number == o.number && passed == o.passed &&
           x == o.x && y == o.y && bases == o.bases && qualities == o.qualities;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ClusterRecord& r) {
  return out << "lane " << r.lane << " tile " << r.tile << " cluster " << r.number
             << (r.passed ? " passed" : " failed") << " at " << r.x << ":" << r.y << " " << r.bases
             << " " << r.qualities;
}

// Every cluster of the run folder at path, read chunkClusters at a time on threads; the last result
// of next (0 at the end) and what was written to stderr on the way.
struct FolderRead {
  bool opened = false;
  // Also 0 when the folder did not open, so 0 alone does not prove that anything was read; check
  // opened or the number of clusters too.
  int last = 0;
  std::string messages;
  std::vector<ClusterRecord> clusters;
};

inline FolderRead readFolder(const std::string& path, size_t chunkClusters,
                             const std::vector<int>& lanes = {}, int threads = 1) {
  FolderRead read;
  // The RunFolder lives inside the lambda, so messages from opening, reading and closing it are
  // all caught.
  read.messages = stderrOf([&] {
    RunFolder run;
    read.opened = run.open(path, lanes, chunkClusters, threads);
    if (!read.opened) return;
    size_t cycles = static_cast<size_t>(run.info().totalCycles());
    Cluster cluster;
    // Ends at the first result other than 1, which stays in read.last. Bases and qualities are
    // copied out with the run's cycle count as their length, so a record does not depend on what
    // the next call does with the cluster.
    while ((read.last = run.next(cluster)) == 1) {
      read.clusters.push_back({cluster.lane, cluster.tile, cluster.number, cluster.passedFilter,
                               cluster.x, cluster.y, std::string(cluster.bases, cycles),
                               std::string(cluster.qualities, cycles)});
    }
  });
  return read;
}

// zlib's inflation of the gzip member that starts at `at` in bytes; its end (the offset after
// its trailer) in end; empty with end 0 when no whole member is there.
inline std::string memberAt(const std::string& bytes, size_t at, size_t& end) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer.
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
  z.avail_in = static_cast<uInt>(bytes.size() - at);
  std::string out;
  char piece[65536];
  int status;
  // Z_OK means there is more to come. The loop ends at the end of this member, at damaged data, or
  // with Z_BUF_ERROR when the input stops short, so a cut member cannot loop for ever.
  do {
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(piece, sizeof piece - z.avail_out);
  } while (status == Z_OK);
  // What zlib left unread marks the end: 100 bytes with 30 left over give 70, where the next
  // member starts. A whole member may hold no data, so callers tell failure by end being 0, not by
  // the empty string.
  end = status == Z_STREAM_END ? bytes.size() - z.avail_in : 0;
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : std::string();
}

// The CBCL header's tile entries: {tile, clusters, uncompressed size, compressed size}.
struct CbclEntry {
  uint32_t tile, clusters, uncompressed, compressed;
};

// Offset of the first tile entry: 12 fixed bytes, 8 for each quality bin, then the 4-byte tile
// count. With four bins that is 12 + 32 + 4 = 48, and the count itself stands at 44.
inline size_t cbclTilesAt(const std::string& bytes) { return 12 + 8 * uint32Of(bytes, 8) + 4; }

inline std::vector<CbclEntry> cbclEntries(const std::string& bytes) {
  size_t at = cbclTilesAt(bytes);
  std::vector<CbclEntry> entries(uint32Of(bytes, at - 4));
  for (CbclEntry& entry : entries) {
    entry = {uint32Of(bytes, at), uint32Of(bytes, at + 4), uint32Of(bytes, at + 8),
             uint32Of(bytes, at + 12)};
    at += 16;
  }
  return entries;
}

// The test's own reading of a run folder of the layouts the real ones have: RunInfo.xml's
// cycles, lanes and tiles from the folders and filter files, then each tile's files decoded
// whole. Any file it cannot make sense of fails the test.
class FolderDecoder {
 public:
  explicit FolderDecoder(const std::string& folder) : root(folder) {}

  // Gathers the cycles, lanes and tiles, then lets addTile append each tile's records. Folder
  // listings come in no fixed order, so lanes and tiles are sorted to give the order the tests
  // compare against.
  std::vector<ClusterRecord> clusters() {
    std::vector<ClusterRecord> all;
    std::string info = fileBytes(root + "/RunInfo.xml");
    int cycles = 0;
    for (size_t at = info.find("NumCycles=\""); at != std::string::npos;
         at = info.find("NumCycles=\"", at + 1)) {
      // Adds up all reads, index reads included. 11 is the length of NumCycles=" and atoi stops at
      // the closing quote.
      cycles += atoi(info.c_str() + at + 11);
    }
    std::vector<std::string> laneFolders;
    for (const auto& entry : fs::directory_iterator(root + "/Data/Intensities/BaseCalls")) {
      laneFolders.push_back(entry.path().filename());
    }
    std::sort(laneFolders.begin(), laneFolders.end());
    for (const std::string& laneName : laneFolders) {
      int lane = atoi(laneName.c_str() + 1);
      std::string laneFolder = root + "/Data/Intensities/BaseCalls/" + laneName;
      std::vector<unsigned> tiles;
      for (const auto& entry : fs::directory_iterator(laneFolder)) {
        std::string name = entry.path().filename();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".filter") == 0) {
          // For s_1_1101.filter the number starts after the last underscore, and atoi stops at the
          // dot: 1101.
          tiles.push_back(static_cast<unsigned>(atoi(name.c_str() + name.rfind('_') + 1)));
        }
      }
      std::sort(tiles.begin(), tiles.end());
      for (unsigned tile : tiles) addTile(lane, tile, cycles, laneFolder, all);
    }
    return all;
  }

  // members of CBCL files that run past their declared compressed size, and by how much
  std::map<long, int> memberOverruns;
  // Counts each file once, though callsOf opens a file again for every tile it is asked for.
  int cbclFiles = 0;

 private:
  // The filter file decides how many clusters the tile has. Its records are added first, then
  // positions and one base and quality per cycle are filled in by index, which relies on every
  // file listing the clusters in the same order.
  void addTile(int lane, unsigned tile, int cycles, const std::string& laneFolder,
               std::vector<ClusterRecord>& all) {
    std::string stem = "s_" + std::to_string(lane) + "_" + std::to_string(tile);
    std::string filter = fileBytes(laneFolder + "/" + stem + ".filter");
    // A 12-byte header, with the cluster count in its last four bytes, then one byte per cluster
    // whose lowest bit says whether it passed.
    EXPECT_EQ(0u, uint32Of(filter, 0));
    EXPECT_EQ(3u, uint32Of(filter, 4));
    uint32_t count = uint32Of(filter, 8);
    EXPECT_EQ(12 + count, filter.size()) << stem;
    size_t first = all.size();
    for (uint32_t i = 0; i < count; i++) {
      ClusterRecord record;
      record.lane = lane;
      record.tile = tile;
      record.number = i;
      record.passed = (filter[12 + i] & 1) != 0;
      all.push_back(record);
    }
    addPositions(lane, stem, count, &all[first]);
    for (int cycle = 1; cycle <= cycles; cycle++) {
      std::string calls =
          callsOf(laneFolder + "/C" + std::to_string(cycle) + ".1", lane, tile, count, stem);
      for (uint32_t i = 0; i < count; i++) {
        // callsOf gives two characters per cluster, so cluster i has its base at 2 * i and its
        // quality right after.
        all[first + i].bases += calls[2 * i];
        all[first + i].qualities += calls[2 * i + 1];
      }
    }
  }

  // Takes the shared s.locs if there is one, then the tile's .locs, then its .clocs. It fills
  // records through a pointer and returns nothing because the ASSERT macros need a void function;
  // a failed one leaves only this function.
  void addPositions(int lane, const std::string& stem, uint32_t count, ClusterRecord* records) {
    char laneName[8];
    snprintf(laneName, sizeof laneName, "L%03d", lane);
    std::string shared = root + "/Data/Intensities/s.locs";
    std::string locs = root + "/Data/Intensities/" + laneName + "/" + stem + ".locs";
    std::string clocs = root + "/Data/Intensities/" + laneName + "/" + stem + ".clocs";
    if (fs::exists(shared) || fs::exists(locs)) {
      std::string bytes = fileBytes(fs::exists(shared) ? shared : locs);
      EXPECT_EQ(1u, uint32Of(bytes, 0));
      ASSERT_EQ(count, uint32Of(bytes, 8));
      // Eight bytes per cluster, x then y. size_t keeps the product from overflowing 32 bits.
      ASSERT_EQ(12 + 8 * size_t{count}, bytes.size());
      for (uint32_t i = 0; i < count; i++) {
        float x, y;
        uint32_t bits = uint32Of(bytes, 12 + 8 * i);
        memcpy(&x, &bits, sizeof x);
        bits = uint32Of(bytes, 16 + 8 * i);
        memcpy(&y, &bits, sizeof y);
        // Rounds to the nearest whole number: a position of 12.34 gives 123.4 + 1000 + 0.5, and
        // floor makes it 1123.
        records[i].x = static_cast<int32_t>(std::floor(10.0 * x + 1000.0 + 0.5));
        records[i].y = static_cast<int32_t>(std::floor(10.0 * y + 1000.0 + 0.5));
      }
      return;
    }
    std::string bytes = fileBytes(clocs);
    ASSERT_FALSE(bytes.empty()) << clocs;
    EXPECT_EQ(1, bytes[0]);
    // One byte stands before the bin count, so the bins start at offset 5. Each bin is a count
    // byte followed by an x and a y byte per cluster.
    uint32_t bins = uint32Of(bytes, 1);
    size_t at = 5;
    uint32_t i = 0;
    for (uint32_t bin = 0; bin < bins; bin++) {
      int inBin = static_cast<uint8_t>(bytes[at++]);
      for (int k = 0; k < inBin; k++, i++) {
        // Keeps a file with too many clusters from writing past the tile's records.
        ASSERT_LT(i, count);
        // Bins are 25 units wide, 82 to a row, and the bytes are tenths within a bin. Bin 85 is
        // column 3 of row 1, so an x byte of 47 gives 75 + 4.7 = 79.7, which becomes 1797.
        float x = 25.0f * static_cast<float>(bin % 82) +
                  static_cast<float>(static_cast<uint8_t>(bytes[at++])) / 10.0f;
        float y = 25.0f * static_cast<float>(bin / 82) +
                  static_cast<float>(static_cast<uint8_t>(bytes[at++])) / 10.0f;
        records[i].x = static_cast<int32_t>(std::floor(10.0 * x + 1000.0 + 0.5));
        records[i].y = static_cast<int32_t>(std::floor(10.0 * y + 1000.0 + 0.5));
      }
    }
    EXPECT_EQ(count, i);
    // Every byte must have been used; anything left over means the bins were misread.
    EXPECT_EQ(bytes.size(), at);
  }

  // base and quality character of every cluster, one after the other
  std::string callsOf(const std::string& cycleFolder, int lane, unsigned tile, uint32_t count,
                      const std::string& stem) {
    std::string out;
    std::string bcl = cycleFolder + "/" + stem + ".bcl";
    if (fs::exists(bcl) || fs::exists(bcl + ".gz")) {
      std::string bytes = readThroughZlib(fs::exists(bcl) ? bcl : bcl + ".gz");
      EXPECT_EQ(count, uint32Of(bytes, 0));
      EXPECT_EQ(4 + size_t{count}, bytes.size());
      for (uint32_t i = 0; i < count; i++) {
        int code = static_cast<uint8_t>(bytes[4 + i]);
        // The low two bits are the base and the upper six the quality; a zero byte is no call. A
        // byte of 126 gives G with quality 31, written as '@'.
        out += code == 0 ? 'N' : "ACGT"[code & 3];
        // Qualities below 2 are raised to 2, so the lowest character written is '#', also for N.
        out += static_cast<char>(33 + (code == 0 ? 2 : std::max(code >> 2, 2)));
      }
      return out;
    }
    char laneName[8];
    snprintf(laneName, sizeof laneName, "L%03d", lane);
    for (const auto& entry : fs::directory_iterator(cycleFolder)) {
      std::string name = entry.path().filename();
      // A cycle folder may hold several CBCL files of the lane, one per surface for instance. Each
      // is opened, as only its entries tell whether the tile is in it.
      if (name.compare(0, 5, std::string(laneName) + "_") != 0) continue;
      std::string bytes = fileBytes(entry.path());
      // The same file comes round again for each tile, so the counts for it are taken on the first
      // visit only.
      bool firstVisit = seenFiles.insert(entry.path()).second;
      cbclFiles += firstVisit;
      EXPECT_EQ(1, bytes[0]);
      EXPECT_EQ(2, bytes[6]);
      EXPECT_EQ(2, bytes[7]);
      std::vector<uint32_t> quality;
      // Each bin is a pair of numbers, of which the second is the quality: it stands at 16 + 8 *
      // b, four bytes into the pair.
      for (uint32_t b = 0; b < uint32Of(bytes, 8); b++)
        quality.push_back(uint32Of(bytes, 16 + 8 * b));
      size_t at = uint32Of(bytes, 2);
      for (const CbclEntry& tileEntry : cbclEntries(bytes)) {
        size_t end;
        // Members of other tiles are inflated too, because the next one's start is taken from
        // where zlib ended. The declared compressed size is not used for this, as a member may run
        // past it.
        std::string data = memberAt(bytes, at, end);
        EXPECT_NE(0u, end) << entry.path();
        EXPECT_EQ(tileEntry.uncompressed, data.size());
        if (firstVisit && end - at != tileEntry.compressed) {
          memberOverruns[static_cast<long>(end - at) - static_cast<long>(tileEntry.compressed)]++;
        }
        at = end;
        if (tileEntry.tile != tile) continue;
        EXPECT_EQ(count, tileEntry.clusters);
        for (uint32_t i = 0; i < count; i++) {
          // Two clusters share a byte, the even one in the low half. 0xE4 gives cluster 0 the
          // value 4, base A with quality bin 1, and cluster 1 the value 14, base G with quality
          // bin 3.
          int nibble = static_cast<uint8_t>(data[i / 2]) >> (i % 2 == 0 ? 0 : 4) & 15;
          out += nibble == 0 ? 'N' : "ACGT"[nibble & 3];
          int value = nibble == 0 ? 2 : static_cast<int>(quality[static_cast<size_t>(nibble >> 2)]);
          out += static_cast<char>(33 + std::max(value, 2));
        }
      }
      EXPECT_EQ(bytes.size(), at) << entry.path();
    }
    // Catches a tile that is in none of the lane's files, and one that is in two of them.
    EXPECT_EQ(2 * size_t{count}, out.size()) << cycleFolder << " " << stem;
    return out;
  }

  std::string root;
  // Kept over all calls of callsOf, which is what makes the per-file counts true.
  std::set<std::string> seenFiles;
};

// The generator's records file: lane, tile, cluster, passed, x, y, bases, qualities.
inline std::vector<ClusterRecord> recordsIn(const std::string& path) {
  std::vector<ClusterRecord> records;
  std::istringstream lines(fileBytes(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    ClusterRecord record;
    int passed = 0;
    // passed is read as a number and only 1 counts as passed.
    fields >> record.lane >> record.tile >> record.number >> passed >> record.x >> record.y;
    record.passed = passed == 1;
    // a tile's bases and qualities are never empty
    fields >> record.bases >> record.qualities;
    EXPECT_FALSE(fields.fail()) << line;
    records.push_back(record);
  }
  return records;
}

#ifdef GENERATE_RUN_FOLDER_PATH
// Runs the generator with args into folder/run and folder/records.tsv; false when it fails.
inline bool generate(const std::string& folder, const std::string& args) {
  // args goes to the shell unquoted so that it splits into words; the folder's path is not quoted
  // either and must hold no blanks.
  std::string command = std::string(GENERATE_RUN_FOLDER_PATH) + " --out " + folder + "/run" +
                        " --records " + folder + "/records.tsv " + args;
  return system(command.c_str()) == 0;
}
#endif
