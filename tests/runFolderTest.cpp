/*
 * Checks RunFolder against sequencing run folders: every decoded cluster has to equal what a
 * separate decoder, FolderDecoder, takes from the same files, and some records are compared with
 * literal values. Most tests go through readFolder, which opens a folder with a chunk size, lanes
 * and thread count and returns whether it opened, the last result, what was printed and the
 * clusters. A last result of 0 means a clean end and -1 a failure. Tests that alter files do so in
 * a ScratchFolder copy, patching bytes at offsets taken from the file formats, so the folders they
 * share stay unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runFolder.h"
#include "runFolderSupport.h"

namespace {

// A folder added here also needs an entry in the count map of EveryClusterHoldsWhatItsFilesHold,
// whose at() throws for an unknown name.
const char* const kFolders[] = {"125T125T", "151T8B8B151T_cbcl", "25T8B25T", "25T8B8B25T",
                                "25T8B8B25T_hiseqx"};

// The fixed "L00" gives the three-digit lane name for lanes 1 to 9 only.
std::string laneFolder(const std::string& root, int lane) {
  return root + "/Data/Intensities/BaseCalls/L00" + std::to_string(lane);
}

// Overwrites four bytes at byte offset at, which has to lie inside the file, and leaves every
// other field alone. A test that changes one field therefore has to patch those that depend on it,
// unless the mismatch is what it wants.
void patchUint32(const std::string& path, size_t at, uint32_t value) {
  std::string bytes = fileBytes(path);
  putUint32(bytes, at, value);
  writeBytes(path, bytes);
}

// The offset is not checked, so at must be smaller than the file's size.
void patchByte(const std::string& path, size_t at, int value) {
  std::string bytes = fileBytes(path);
  bytes[at] = static_cast<char>(value);
  writeBytes(path, bytes);
}

// Keeps the first size bytes; a size beyond the end leaves the contents as they are, since substr
// stops at the end.
void cutTo(const std::string& path, size_t size) {
  writeBytes(path, fileBytes(path).substr(0, size));
}

// The CBCL file at path with its only tile's calls replaced by data (a new gzip member, its
// declared compressed size set to match and its uncompressed size left as it was).
void replaceMember(const std::string& path, const std::string& data) {
  std::string bytes = fileBytes(path);
  std::string member = gzipOf(data);
  // The uint32 at offset 2 is the header's length and so also the place where the first member
  // starts. All that follows the header is dropped, which is why the file may hold one tile only.
  std::string header = bytes.substr(0, uint32Of(bytes, 2));
  // A tile's entry is four uint32 values: tile number at +0, cluster count at +4, uncompressed
  // size at +8 and compressed size at +12. Leaving +8 alone lets callers make a block that
  // inflates to a size other than the declared one.
  putUint32(header, cbclTilesAt(bytes) + 12, static_cast<uint32_t>(member.size()));
  writeBytes(path, header + member);
}

// The inflated calls of the only tile of a CBCL file.
std::string onlyMember(const std::string& path) {
  std::string bytes = fileBytes(path);
  size_t end;
  return memberAt(bytes, uint32Of(bytes, 2), end);
}

}  // namespace

TEST(RunFolder, EveryClusterHoldsWhatItsFilesHold) {
  SKIP_WITHOUT_RUN_FOLDERS();
  // Literal counts, so that the decoder and the reader can't agree by both stopping early or both
  // finding nothing.
  const std::map<std::string, size_t> clusters = {{"125T125T", 4000},
                                                  {"151T8B8B151T_cbcl", 56},
                                                  {"25T8B25T", 180},
                                                  {"25T8B8B25T", 120},
                                                  {"25T8B8B25T_hiseqx", 120}};
  for (const char* folder : kFolders) {
    FolderDecoder decoder(realFolder(folder));
    std::vector<ClusterRecord> expected = decoder.clusters();
    ASSERT_EQ(clusters.at(folder), expected.size()) << folder;
    // a chunk of one cluster, chunks that end inside a tile and its CBCL bytes, and the default
    // and chunks made ahead on a thread, with helpers for their cycles
    for (size_t chunk : {size_t{1}, size_t{7}, RunFolder::kChunkClusters}) {
      for (int threads : {1, 2, 4}) {
        // a chunk of one cluster on helpers' threads starts threads per cluster: slow, and no
        // other case
        if (chunk == 1 && threads == 4) continue;
        SCOPED_TRACE(std::string(folder) + ", chunks of " + std::to_string(chunk) + ", threads " +
                     std::to_string(threads));
        // The empty lane list asks for all lanes of the folder.
        FolderRead read = readFolder(realFolder(folder), chunk, {}, threads);
        EXPECT_TRUE(read.opened);
        EXPECT_EQ(0, read.last);
        EXPECT_EQ("", read.messages);
        // Has to stop the test on a mismatch, because the loop below indexes read.clusters by the
        // expected size.
        ASSERT_EQ(expected.size(), read.clusters.size());
        for (size_t i = 0; i < expected.size(); i++) {
          // ASSERT rather than EXPECT ends at the first differing cluster; one misread file could
          // otherwise report thousands.
          ASSERT_EQ(expected[i], read.clusters[i]) << "cluster " << i;
        }
      }
    }
  }
}

// Known records, worked out by hand from the files' bytes: the cluster's R1 (and R2) names and
// the first bases and qualities of R1.
TEST(RunFolder, FirstRecordsAreThoseOfTheFilesBytes) {
  SKIP_WITHOUT_RUN_FOLDERS();
  struct Case {
    const char* folder;
    // Zero-based over the whole folder, across tiles and lanes. Lane 1 of 125T125T has 2000
    // clusters, so 2000 is the first of lane 2; in 25T8B8B25T, with 60 per tile, 61 is the second
    // cluster of lane 2's tile.
    size_t cluster;
    const char* r1Name;
    const char* r2Name;
    // Null for cases that check the names only; qualities is null along with it.
    const char* bases;
    const char* qualities;
  };
  const Case cases[] = {
      {"125T125T", 0, "@machine1:1:abcdeACXX:1:1101:1249:2080 1:Y:0:",
       "@machine1:1:abcdeACXX:1:1101:1249:2080 2:Y:0:", "GTTAAGCTCCTGCTGATGGG",
       "<33<01?11>;11111E1=0"},
      {"125T125T", 2000, "@machine1:1:abcdeACXX:2:1101:1311:2036 1:Y:0:",
       "@machine1:1:abcdeACXX:2:1101:1311:2036 2:Y:0:", nullptr, nullptr},
      {"151T8B8B151T_cbcl", 0, "@machine1:1:abcdeACXX:1:1101:1000:1000 1:N:0:GCCNAGTA+CCTGGTAC",
       "@machine1:1:abcdeACXX:1:1101:1000:1000 2:N:0:GCCNAGTA+CCTGGTAC", "TGATGGTTTCGGGNTTTAGA",
       "888-8F##88-F8###F8FF"},
      {"25T8B25T", 0, "@machine1:1:abcdeACXX:1:1101:1140:2120 1:N:0:CAACTCTC",
       "@machine1:1:abcdeACXX:1:1101:1140:2120 2:N:0:CAACTCTC", "NCCCCAACATTCTAATTATGCCTCA",
       "#1:BDFFDHFFDFIJJJIIJIIIII"},
      {"25T8B8B25T", 0, "@machine1:1:abcdeACXX:1:1101:15479:1337 1:Y:0:CAATAGTC+CGACTCTC",
       "@machine1:1:abcdeACXX:1:1101:15479:1337 2:Y:0:CAATAGTC+CGACTCTC",
       "CTCTCTTTTTTTTCTTTTTTATTCT", "1111113311110013311001222"},
      {"25T8B8B25T", 61, "@machine1:1:abcdeACXX:2:1201:15029:1349 1:Y:0:CTGTAATC+CTATTAGC",
       "@machine1:1:abcdeACXX:2:1201:15029:1349 2:Y:0:CTGTAATC+CTATTAGC", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " cluster " + std::to_string(c.cluster));
    RunFolder run;
    // An ASSERT inside the lambda leaves only the lambda, not the test. When open fails with a
    // message, the comparison of messages below is what stops the test.
    std::string messages = stderrOf([&] { ASSERT_TRUE(run.open(realFolder(c.folder), {})); });
    ASSERT_EQ("", messages);
    Cluster cluster;
    // Reaching index n takes n + 1 calls of next, each of which refills the same Cluster; only the
    // last one is compared.
    for (size_t i = 0; i <= c.cluster; i++) ASSERT_EQ(1, run.next(cluster));
    std::string name;
    run.appendName(cluster, 1, name);
    EXPECT_EQ(c.r1Name, name);
    // appendName adds to the string it is given, so the R1 name has to be cleared before the R2
    // name is built.
    name.clear();
    run.appendName(cluster, 2, name);
    EXPECT_EQ(c.r2Name, name);
    if (c.bases != nullptr) {
      // Compares just the start of R1, as long as the expected text: 20 bases of a 125-base read,
      // for example.
      EXPECT_EQ(c.bases, std::string(cluster.bases, strlen(c.bases)));
      EXPECT_EQ(c.qualities, std::string(cluster.qualities, strlen(c.qualities)));
    }
  }
}

TEST(RunFolder, TilesCountTheSameClustersInFilterPositionsAndCycles) {
  SKIP_WITHOUT_RUN_FOLDERS();
  // lane:tile -> clusters, of which passed the filter
  const std::map<std::string, std::map<std::string, std::pair<int, int>>> tiles = {
      {"125T125T", {{"1:1101", {2000, 1863}}, {"2:1101", {2000, 1808}}}},
      {"151T8B8B151T_cbcl", {{"1:1101", {28, 25}}, {"1:1102", {28, 25}}}},
      {"25T8B25T", {{"1:1101", {60, 50}}, {"1:1201", {60, 50}}, {"1:2101", {60, 48}}}},
      {"25T8B8B25T", {{"1:1101", {60, 0}}, {"2:1201", {60, 0}}}},
      {"25T8B8B25T_hiseqx", {{"1:1101", {60, 0}}, {"1:1102", {60, 0}}}},
  };
  for (const auto& folder : tiles) {
    SCOPED_TRACE(folder.first);
    FolderRead read = readFolder(realFolder(folder.first), RunFolder::kChunkClusters);
    ASSERT_EQ(0, read.last);
    std::map<std::string, std::pair<int, int>> counted;
    for (const ClusterRecord& cluster : read.clusters) {
      // A tile met for the first time starts at {0, 0}, since operator[] value-initialises the
      // pair.
      auto& count = counted[std::to_string(cluster.lane) + ":" + std::to_string(cluster.tile)];
      // Cluster numbers start again at 0 in each tile and rise by one in reading order, so the
      // count before the increment is the number expected. A cluster skipped, repeated or given to
      // the wrong tile breaks the sequence.
      EXPECT_EQ(static_cast<uint32_t>(count.first), cluster.number);
      count.first++;
      count.second += cluster.passed;
    }
    EXPECT_EQ(folder.second, counted);
  }
}

TEST(RunFolder, PositionsArePlausible) {
  SKIP_WITHOUT_RUN_FOLDERS();
  for (const char* folder : kFolders) {
    SCOPED_TRACE(folder);
    FolderRead read = readFolder(realFolder(folder), RunFolder::kChunkClusters);
    ASSERT_EQ(0, read.last);
    std::map<unsigned, std::set<std::pair<int, int>>> distinct;
    std::map<unsigned, int> highestY;
    // Decided once per folder from lane 1's tile 1101. The order check below holds only for .clocs
    // files, whose clusters are grouped by bin.
    bool binned = fs::exists(realFolder(folder) + "/Data/Intensities/L001/s_1_1101.clocs");
    for (const ClusterRecord& cluster : read.clusters) {
      // within an image of a few thousand pixels, never left of or above its corner
      EXPECT_GE(cluster.x, 1000) << cluster;
      EXPECT_GE(cluster.y, 1000) << cluster;
      // Coordinates are tenths of a pixel with 1000 added, so a cluster 36.5 pixels from the left
      // has x = 1365. The upper limits thus stand for 30000 pixels across and 100000 down.
      EXPECT_LT(cluster.x, 1000 + 10 * 30000) << cluster;
      EXPECT_LT(cluster.y, 1000 + 10 * 100000) << cluster;
      // Joins tile and lane in one number, for example 110102 for tile 1101 of lane 2; lanes below
      // 100 can't collide.
      unsigned key = cluster.tile * 100u + static_cast<unsigned>(cluster.lane);
      distinct[key].insert({cluster.x, cluster.y});
      if (binned) {
        // .clocs clusters come bin by bin, row after row of bins 25 pixels high, each at most
        // 25.5 pixels below its bin's top
        auto highest = highestY.emplace(key, cluster.y).first;
        // 255 is 25.5 pixels in tenths. With a highest y of 1500 so far, the next cluster may lie
        // at 1245 but no higher up. The first cluster of a tile is compared with its own y, as
        // emplace has just stored it, and passes.
        EXPECT_GE(cluster.y, highest->second - 255) << cluster;
        highest->second = std::max(highest->second, cluster.y);
      }
    }
    // Catches a reader that repeats a position for many clusters. The smallest tiles have 28
    // clusters, so a few may still share a place.
    for (const auto& tile : distinct) EXPECT_GE(tile.second.size(), 20u) << tile.first;
  }
}

TEST(RunFolder, BclAndItsGzipGiveTheSameCalls) {
  SKIP_WITHOUT_RUN_FOLDERS();
  // the two folders hold one tile's BCL files, plain in one and gzip in the other
  FolderRead plain = readFolder(realFolder("25T8B8B25T"), 16, {1});
  // Lane 1 of the plain folder holds tile 1101 alone, 60 clusters. The gzip folder has tile 1102
  // after it, so only its first 60 clusters are compared.
  FolderRead gzip = readFolder(realFolder("25T8B8B25T_hiseqx"), 16);
  ASSERT_EQ(0, plain.last);
  ASSERT_EQ(0, gzip.last);
  ASSERT_EQ(60u, plain.clusters.size());
  EXPECT_EQ(plain.clusters,
            std::vector<ClusterRecord>(gzip.clusters.begin(), gzip.clusters.begin() + 60));

  // and every BCL file of a folder gzipped by zlib
  ScratchFolder scratch;
  std::string copy = scratch.copyOf("25T8B25T");
  int gzipped = 0;
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    std::string path = entry.path();
    // The loop adds files to the directories it is walking, and the iterator may or may not come
    // upon them. New ones end in .gz and are passed over here, so nothing is compressed twice. The
    // size check comes first because size() - 4 would wrap around for a shorter path.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".bcl") != 0) continue;
    writeBytes(path + ".gz", gzipOf(fileBytes(path)));
    // With the plain file gone, the calls can come only from the gzip copy.
    fs::remove(path);
    gzipped++;
  }
  // Three tiles, each with one file for each of the 25 + 8 + 25 = 58 cycles.
  EXPECT_EQ(3 * 58, gzipped);
  FolderRead original = readFolder(realFolder("25T8B25T"), 9);
  FolderRead compressed = readFolder(copy, 9);
  EXPECT_EQ(0, compressed.last);
  EXPECT_EQ("", compressed.messages);
  EXPECT_EQ(original.clusters, compressed.clusters);
}

TEST(RunFolder, ReadsCbclMembersThatRunPastTheirDeclaredSize) {
  SKIP_WITHOUT_RUN_FOLDERS();
  FolderDecoder decoder(realFolder("151T8B8B151T_cbcl"));
  std::vector<ClusterRecord> expected = decoder.clusters();
  // 151 + 8 + 8 + 151 = 318 cycles with one file for each of two surfaces.
  EXPECT_EQ(636, decoder.cbclFiles);
  // one byte past the declared size in 270 files, never more or less
  EXPECT_EQ((std::map<long, int>{{1, 270}}), decoder.memberOverruns);
  FolderRead read = readFolder(realFolder("151T8B8B151T_cbcl"), 5);
  EXPECT_EQ(0, read.last);
  EXPECT_EQ(expected, read.clusters);
}

// Tiles of one surface in one CBCL file, each member where the one before really ends: read in
// the file's order, or the second first (RunInfo.xml lists the tiles so), which must find the
// first member's end on its own.
TEST(RunFolder, FindsEachTileOfASharedCbclFile) {
  SKIP_WITHOUT_RUN_FOLDERS();
  const std::string folder = "151T8B8B151T_cbcl";
  FolderRead original = readFolder(realFolder(folder), 64);
  ASSERT_EQ(56u, original.clusters.size());
  // Each tile has 28 clusters: tile 1101 comes first, then tile 1102.
  const std::vector<ClusterRecord> first(original.clusters.begin(), original.clusters.begin() + 28);
  const std::vector<ClusterRecord> second(original.clusters.begin() + 28, original.clusters.end());
  struct Case {
    const char* tileSet;
    std::vector<ClusterRecord> expected;
  };
  std::vector<ClusterRecord> fileOrder = first;
  fileOrder.insert(fileOrder.end(), second.begin(), second.end());
  std::vector<ClusterRecord> reversed = second;
  reversed.insert(reversed.end(), first.begin(), first.end());
  const Case cases[] = {
      {"", fileOrder},
      {"<TileSet><Tiles><Tile>1_1102</Tile><Tile>1_1101</Tile></Tiles></TileSet>", reversed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tileSet);
    ScratchFolder scratch;
    std::string copy = scratch.copyOf(folder);
    int longer = 0;
    // Merges the two surface files of each cycle into L001_1.cbcl, with two tile entries and two
    // members back to back.
    for (int cycle = 1; cycle <= 318; cycle++) {
      std::string cycleFolder = laneFolder(copy, 1) + "/C" + std::to_string(cycle) + ".1/";
      std::string one = fileBytes(cycleFolder + "L001_1.cbcl");
      std::string two = fileBytes(cycleFolder + "L001_2.cbcl");
      size_t tilesAt = cbclTilesAt(one);
      // The tile count is the four bytes just before the first entry, and one flag byte follows
      // the last entry. What precedes the count comes from the first file and now serves both
      // tiles, so the calls stay right only if the two files agree there.
      std::string header = one.substr(0, tilesAt - 4) + uint32Bytes(2) + one.substr(tilesAt, 16) +
                           two.substr(tilesAt, 16) + '\0';
      // The header has grown by one 16-byte entry, so its stored length must follow, or the first
      // member would be looked for 16 bytes too early. It can be set only once the header is
      // complete.
      putUint32(header, 2, static_cast<uint32_t>(header.size()));
      // Takes everything up to the end of the file, including a byte past the declared size. The
      // second member therefore starts where the first really ends, and adding up declared sizes
      // would miss it.
      std::string firstMember = one.substr(uint32Of(one, 2));
      longer += firstMember.size() != cbclEntries(one)[0].compressed;
      writeBytes(cycleFolder + "L001_1.cbcl", header + firstMember + two.substr(uint32Of(two, 2)));
      // Leaves the merged file as the only place where tile 1102 can be found.
      fs::remove(cycleFolder + "L001_2.cbcl");
    }
    EXPECT_GT(longer, 100);  // the first member runs past its size in many cycles
    std::string info = fileBytes(copy + "/RunInfo.xml");
    const std::string layout =
        "<FlowcellLayout LaneCount=\"1\" SurfaceCount=\"2\" SwathCount=\"1\" TileCount=\"1\" />";
    // Guards the replacement below: if the text were not found, the reversed case would run with
    // the tile order unchanged.
    ASSERT_NE(std::string::npos, info.find(layout));
    // Cuts the closing " />" off the element, so that it can enclose the tile list and get an end
    // tag.
    info = replaceAll(info, layout,
                      layout.substr(0, layout.size() - 3) + ">" + c.tileSet + "</FlowcellLayout>");
    writeBytes(copy + "/RunInfo.xml", info);
    // Chunks of 3 end inside the 28-cluster tiles; one of 100 has room for both tiles at once.
    for (size_t chunk : {size_t{3}, size_t{100}}) {
      FolderRead read = readFolder(copy, chunk);
      EXPECT_EQ(0, read.last);
      EXPECT_EQ("", read.messages);
      EXPECT_EQ(c.expected, read.clusters);
    }
  }
}

// CBCL files may hold the calls of the clusters that passed the filter only: the filter file
// says whose they are, and the others read as no-calls. The tile's entry counts either every
// cluster or those it holds calls of.
TEST(RunFolder, ClustersLeftOutOfCbclFilesReadAsNoCalls) {
  SKIP_WITHOUT_RUN_FOLDERS();
  const std::string folder = "151T8B8B151T_cbcl";
  FolderRead original = readFolder(realFolder(folder), 64);
  ASSERT_EQ(56u, original.clusters.size());
  std::vector<ClusterRecord> expected = original.clusters;
  // Passed clusters keep their bases and qualities. The others keep name, position and read
  // lengths but become all N with quality '#'.
  for (ClusterRecord& cluster : expected) {
    if (cluster.passed) continue;
    cluster.bases.assign(cluster.bases.size(), 'N');
    cluster.qualities.assign(cluster.qualities.size(), '#');
  }
  for (bool entryCountsHeld : {false, true}) {
    SCOPED_TRACE(entryCountsHeld ? "the entry counts the clusters held" : "it counts them all");
    ScratchFolder scratch;
    std::string copy = scratch.copyOf(folder);
    for (unsigned tile : {1101u, 1102u}) {
      std::string filter =
          fileBytes(laneFolder(copy, 1) + "/s_1_" + std::to_string(tile) + ".filter");
      for (int cycle = 1; cycle <= 318; cycle++) {
        std::string path = laneFolder(copy, 1) + "/C" + std::to_string(cycle) + ".1/L001_" +
                           (tile == 1101 ? "1" : "2") + ".cbcl";
        std::string calls = onlyMember(path);
        std::string held;
        uint32_t count = 0;
        for (uint32_t i = 0; i < 28; i++) {
          // Flags start after the filter file's 12-byte header, one byte per cluster, and the
          // lowest bit tells whether the cluster passed.
          if ((filter[12 + i] & 1) == 0) continue;
          // Each byte holds two calls, the even cluster's in the low four bits. From a byte 0xB4,
          // cluster 0 takes 4 and cluster 1 takes 11.
          int nibble = static_cast<uint8_t>(calls[i / 2]) >> (i % 2 ? 4 : 0) & 15;
          // Packs by the number of calls kept, not by cluster number, so calls move up into the
          // gaps. If cluster 1 failed, cluster 2 goes from the low half of byte 1 to the high half
          // of byte 0.
          if (count % 2 == 0) {
            held += static_cast<char>(nibble);
          } else {
            held.back() = static_cast<char>(held.back() | nibble << 4);
          }
          count++;
        }
        // Each tile has 25 passed clusters of 28. Their calls take 13 bytes instead of 14, and the
        // high half of the last byte stays zero.
        ASSERT_EQ(25u, count);
        std::string bytes = fileBytes(path);
        std::string member = gzipOf(held);
        std::string header = bytes.substr(0, uint32Of(bytes, 2));
        size_t entry = cbclTilesAt(bytes);
        // The one difference between the two rounds: the entry's count becomes 25 or stays 28.
        // Both sizes are rewritten either way, because the block did change.
        if (entryCountsHeld) putUint32(header, entry + 4, count);
        putUint32(header, entry + 8, static_cast<uint32_t>(held.size()));
        putUint32(header, entry + 12, static_cast<uint32_t>(member.size()));
        // The header's last byte is the flag saying that clusters which failed the filter are left
        // out. Without it the 13-byte block would contradict a count of 28.
        header.back() = 1;
        writeBytes(path, header + member);
      }
    }
    // A chunk's first cluster need not be the first call of a byte, and the calls held before it
    // depend on the filter. Chunks of 5 start at odd clusters too, chunks of 1 at each cluster,
    // and 64 has room for the whole folder.
    for (size_t chunk : {size_t{1}, size_t{4}, size_t{5}, size_t{64}}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      FolderRead read = readFolder(copy, chunk);
      EXPECT_EQ(0, read.last);
      EXPECT_EQ("", read.messages);
      EXPECT_EQ(expected, read.clusters);
    }
  }
}

TEST(RunFolder, ReadsTheLanesAskedForInTheirOrder) {
  SKIP_WITHOUT_RUN_FOLDERS();
  struct Case {
    std::vector<int> lanes;
    std::vector<int> seen;  // lanes of the records, each once in order
  };
  // An empty list means every lane; otherwise the order of the list decides, not the lane numbers.
  const Case cases[] = {{{}, {1, 2}}, {{2}, {2}}, {{2, 1}, {2, 1}}, {{1}, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lanes));
    FolderRead read = readFolder(realFolder("125T125T"), 512, c.lanes);
    EXPECT_EQ(0, read.last);
    std::vector<int> seen;
    for (const ClusterRecord& cluster : read.clusters) {
      // Adds a lane only when it changes, so lanes that alternate or come back later would show up
      // as extra entries.
      if (seen.empty() || seen.back() != cluster.lane) seen.push_back(cluster.lane);
    }
    EXPECT_EQ(c.seen, seen);
    EXPECT_EQ(2000 * c.seen.size(), read.clusters.size());
  }
}

TEST(RunFolder, DamagedOrMissingFilesEndWithAMessageNamingFileLaneAndTile) {
  SKIP_WITHOUT_RUN_FOLDERS();
  using Damage = std::function<void(const std::string&)>;
  // One kind of damage and the exact text it must print. Offsets follow from the formats. A BCL
  // file is a 4-byte count and a byte per cluster, so cutting it to 34 leaves 30 calls. A filter
  // file has a 12-byte header with its version at 4, so 71 bytes leave 59 flags. A .locs file has
  // its count at 8 and 8 bytes per cluster after byte 12, so 60 clusters take 480.
  struct Case {
    const char* name;
    const char* folder;
    // Gets the root of the scratch copy and changes it before the folder is opened.
    Damage damage;
    std::vector<int> lanes;
    bool opens;           // the damage is found when the tiles are read, not at open
    const char* message;  // {R} is the folder; {L} its lane folder L001
  };
  const std::string bcl = "/C5.1/s_1_1201.bcl";
  // clang-format off
  const Case cases[] = {
    {"missing cycle file", "25T8B25T",
     [&](const std::string& r) { fs::remove(laneFolder(r, 1) + bcl); }, {}, true,
     "failed to read '{L}/C5.1/s_1_1201.bcl' (lane 1, tile 1201): No such file or directory\n"},
    {"BCL cut short", "25T8B25T",
     [](const std::string& r) { cutTo(laneFolder(r, 1) + "/C9.1/s_1_1101.bcl", 34); }, {}, true,
     "failed to read '{L}/C9.1/s_1_1101.bcl' (lane 1, tile 1101): the BCL file holds 30 bytes of "
     "calls for its 60 clusters\n"},
    {"BCL longer than its count", "25T8B25T",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C58.1/s_1_2101.bcl";
       // The count still says 60, so the extra byte makes 61 calls.
       writeBytes(path, fileBytes(path) + "A");
     }, {}, true,
     "failed to read '{L}/C58.1/s_1_2101.bcl' (lane 1, tile 2101): the BCL file holds 61 bytes of "
     "calls for its 60 clusters\n"},
    {"BCL count differs from the filter's", "25T8B25T",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C2.1/s_1_1101.bcl";
       // 4 + 59 bytes, with the count patched to match: the file agrees with itself, and only the
       // comparison with the filter file can find the fault.
       cutTo(path, 63);
       patchUint32(path, 0, 59);
     }, {}, true,
     "failed to read '{L}/C2.1/s_1_1101.bcl' (lane 1, tile 1101): calls of 59 clusters where the "
     "filter file has 60\n"},
    {"filter file of an unknown version", "25T8B25T",
     [](const std::string& r) { patchUint32(laneFolder(r, 1) + "/s_1_1101.filter", 4, 4); }, {},
     true, "failed to read '{L}/s_1_1101.filter' (lane 1, tile 1101): unknown filter file "
     "version 4\n"},
    {"filter file cut short", "25T8B25T",
     [](const std::string& r) { cutTo(laneFolder(r, 1) + "/s_1_1201.filter", 71); }, {}, true,
     "failed to read '{L}/s_1_1201.filter' (lane 1, tile 1201): the filter file holds 59 bytes of "
     "flags for 60 clusters\n"},
    {"filter file missing beside calls", "25T8B25T",
     [](const std::string& r) { fs::remove(laneFolder(r, 1) + "/s_1_2101.filter"); }, {}, false,
     "failed to read '{L}/s_1_2101.filter' (lane 1, tile 2101): missing, while "
     "'{L}/C1.1/s_1_2101.bcl' holds calls of the tile\n"},
    {"clocs of an unknown version", "25T8B25T",
     [](const std::string& r) { patchByte(r + "/Data/Intensities/L001/s_1_1201.clocs", 0, 2); },
     {}, true, "failed to read '{R}/Data/Intensities/L001/s_1_1201.clocs' (lane 1, tile 1201): "
     "unknown positions file version 2\n"},
    {"clocs count differs from the filter's", "25T8B25T",
     [](const std::string& r) {
       std::string path = r + "/Data/Intensities/L001/s_1_1101.clocs";
       std::string bytes = fileBytes(path);
       // Bins start after the 5-byte header, each a count byte followed by two bytes per cluster.
       // Empty bins are a lone zero, so the loop stops at the first bin that holds a cluster.
       size_t at = 5;
       while (bytes[at] == 0) at++;
       bytes[at]--;
       // Takes out the two bytes of the cluster just uncounted. Left in place, they would be read
       // as the next bin's count, and the failure would be a different one.
       bytes.erase(at + 1, 2);
       writeBytes(path, bytes);
     }, {}, true,
     "failed to read '{R}/Data/Intensities/L001/s_1_1101.clocs' (lane 1, tile 1101): positions "
     "of 59 clusters where the filter file has 60\n"},
    {"positions missing", "25T8B25T",
     [](const std::string& r) { fs::remove(r + "/Data/Intensities/L001/s_1_2101.clocs"); }, {},
     true, "failed to read '{R}/Data/Intensities/L001/s_1_2101.clocs' (lane 1, tile 2101): no "
     "positions: neither it, '{R}/Data/Intensities/L001/s_1_2101.locs' nor "
     "'{R}/Data/Intensities/s.locs' exists\n"},
    {"locs count differs from its size", "25T8B8B25T",
     [](const std::string& r) { patchUint32(r + "/Data/Intensities/L002/s_2_1201.locs", 8, 61); },
     {}, true, "failed to read '{R}/Data/Intensities/L002/s_2_1201.locs' (lane 2, tile 1201): the "
     "positions file holds 480 bytes of positions for 61 clusters\n"},
    {"a position that is no number", "25T8B8B25T",
     [](const std::string& r) {
       std::string path = r + "/Data/Intensities/L001/s_1_1101.locs";
       std::string bytes = fileBytes(path);
       // Offset 36 is the x of cluster 3, counted from 0. Its y is untouched, which is why the
       // message still shows 36.4993.
       bytes.replace(12 + 8 * 3, 4, floatBytes(NAN));
       writeBytes(path, bytes);
     }, {}, true,
     "failed to read '{R}/Data/Intensities/L001/s_1_1101.locs' (lane 1, tile 1101): cluster 3 "
     "lies at (nan, 36.4993), a position no record name can hold\n"},
    {"s.locs count differs from the filter's", "25T8B8B25T_hiseqx",
     [](const std::string& r) {
       std::string path = r + "/Data/Intensities/s.locs";
       // Cuts the positions and the count to 59 together, so the file is sound by itself and
       // disagrees only with the filter file.
       cutTo(path, 12 + 8 * 59);
       patchUint32(path, 8, 59);
     }, {}, true,
     "failed to read '{R}/Data/Intensities/s.locs' (lane 1, tile 1101): positions of 59 clusters "
     "where the filter file has 60\n"},
    {"gzip BCL without its trailer", "25T8B8B25T_hiseqx",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C3.1/s_1_1102.bcl.gz";
       // A gzip trailer is 8 bytes, so 2 remain. The compressed calls are all there, and the
       // reader must still refuse the file.
       cutTo(path, fileBytes(path).size() - 6);
     }, {}, true,
     "failed to read '{L}/C3.1/s_1_1102.bcl.gz' (lane 1, tile 1102): the compressed data ends "
     "early\n"},
    {"gzip BCL longer than its count", "25T8B8B25T_hiseqx",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C3.1/s_1_1101.bcl.gz";
       // Compresses the longer contents anew, so the gzip data is valid and only the 62 calls
       // against a count of 60 are wrong.
       writeBytes(path, gzipOf(readThroughZlib(path) + "AB"));
     }, {}, true,
     "failed to read '{L}/C3.1/s_1_1101.bcl.gz' (lane 1, tile 1101): the BCL file holds 62 bytes "
     "of calls for its 60 clusters\n"},
    {"missing CBCL file", "151T8B8B151T_cbcl",
     [](const std::string& r) { fs::remove(laneFolder(r, 1) + "/C7.1/L001_2.cbcl"); }, {}, true,
     "failed to read '{L}/C7.1/L001_2.cbcl' (lane 1, tile 1101): No such file or directory\n"},
    {"CBCL of an unknown version", "151T8B8B151T_cbcl",
     [](const std::string& r) { patchByte(laneFolder(r, 1) + "/C3.1/L001_1.cbcl", 0, 2); }, {},
     true, "failed to read '{L}/C3.1/L001_1.cbcl' (lane 1, tile 1101): unknown CBCL version 2\n"},
    {"CBCL of four bits of quality", "151T8B8B151T_cbcl",
     [](const std::string& r) { patchByte(laneFolder(r, 1) + "/C300.1/L001_2.cbcl", 7, 4); }, {},
     true, "failed to read '{L}/C300.1/L001_2.cbcl' (lane 1, tile 1101): 2 bits per base call and "
     "4 per quality; only 2 and 2 are read\n"},
    {"CBCL of three bits of base call", "151T8B8B151T_cbcl",
     [](const std::string& r) { patchByte(laneFolder(r, 1) + "/C1.1/L001_1.cbcl", 6, 3); }, {},
     false, "failed to read '{L}/C1.1/L001_1.cbcl' (lane 1, tile 1101): 3 bits per base call and "
     "2 per quality; only 2 and 2 are read\n"},
    {"CBCL block that inflates short", "151T8B8B151T_cbcl",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C10.1/L001_1.cbcl";
       // The 28 calls of the tile take 14 bytes; 13 are kept while the entry goes on declaring 14.
       replaceMember(path, onlyMember(path).substr(0, 13));
     }, {}, true,
     "failed to read '{L}/C10.1/L001_1.cbcl' (lane 1, tile 1101): the tile's block inflates to 13 "
     "bytes, not the 14 declared\n"},
    {"CBCL block that inflates long", "151T8B8B151T_cbcl",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C200.1/L001_2.cbcl";
       replaceMember(path, onlyMember(path) + "\x11");
     }, {}, true,
     "failed to read '{L}/C200.1/L001_2.cbcl' (lane 1, tile 1102): the tile's block inflates to "
     "15 bytes, not the 14 declared\n"},
    {"CBCL block of damaged data", "151T8B8B151T_cbcl",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C12.1/L001_1.cbcl";
       std::string bytes = fileBytes(path);
       // Flips one bit and keeps the file's length. The byte has to lie in the gzip member, past
       // the header, for this message to be the right one.
       bytes[80] = static_cast<char>(bytes[80] ^ 0x40);
       writeBytes(path, bytes);
     }, {}, true,
     "failed to read '{L}/C12.1/L001_1.cbcl' (lane 1, tile 1101): the compressed data fails its "
     "check\n"},
    {"CBCL entry's count differs from the filter's", "151T8B8B151T_cbcl",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C20.1/L001_2.cbcl";
       // Offset +4 of the entry is the cluster count.
       patchUint32(path, cbclTilesAt(fileBytes(path)) + 4, 27);
     }, {}, true,
     "failed to read '{L}/C20.1/L001_2.cbcl' (lane 1, tile 1102): calls of 27 clusters where the "
     "filter file has 28\n"},
    {"CBCL entry's size unlike its calls'", "151T8B8B151T_cbcl",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C20.1/L001_1.cbcl";
       // Offset +8 is the uncompressed size. Two calls fit in a byte, so 28 clusters need 14, and
       // the declared 15 is refused.
       patchUint32(path, cbclTilesAt(fileBytes(path)) + 8, 15);
     }, {}, true,
     "failed to read '{L}/C20.1/L001_1.cbcl' (lane 1, tile 1101): the tile's block holds 15 bytes "
     "where its 28 calls take 14\n"},
    {"no CBCL file of a cycle holds the tile", "151T8B8B151T_cbcl",
     [](const std::string& r) {
       std::string path = laneFolder(r, 1) + "/C4.1/L001_2.cbcl";
       // Renumbers the entry, so no file of cycle 4 lists tile 1102. With no single file to blame,
       // the message names the cycle's folder.
       patchUint32(path, cbclTilesAt(fileBytes(path)), 1103);
     }, {}, true,
     "failed to read '{L}/C4.1' (lane 1, tile 1102): no L001_<surface>.cbcl holds the tile\n"},
    {"missing run description", "25T8B25T",
     [](const std::string& r) { fs::remove(r + "/RunInfo.xml"); }, {}, false,
     "failed to open run info '{R}/RunInfo.xml', errno=2\n"},
    {"a lane without its folder", "25T8B25T", [](const std::string&) {}, {3}, false,
     "failed to read '{R}/Data/Intensities/BaseCalls/L003' (lane 3): No such file or "
     "directory\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    std::string copy = scratch.copyOf(c.folder);
    c.damage(copy);
    FolderRead read = readFolder(copy, 7, c.lanes);
    EXPECT_EQ(c.opens, read.opened);
    // When open itself fails there is no result of next to check.
    if (c.opens) {
      EXPECT_EQ(-1, read.last);
    }
    // {L} is lane 1's folder in every case; paths in other lanes are written out from {R}.
    std::string expected = replaceAll(c.message, "{L}", laneFolder(copy, 1));
    // Compares the whole output, so a second message or a missing line end fails as well.
    EXPECT_EQ(replaceAll(expected, "{R}", copy), read.messages);
  }
}

TEST(RunFolder, StaysFailedAfterAFailure) {
  SKIP_WITHOUT_RUN_FOLDERS();
  ScratchFolder scratch;
  std::string copy = scratch.copyOf("25T8B25T");
  // Leaves 30 of 60 calls in the second tile, so the first one can be read in full before the
  // failure.
  cutTo(laneFolder(copy, 1) + "/C9.1/s_1_1201.bcl", 34);
  RunFolder run;
  // Both failing calls of next run inside the capture; otherwise a message repeated by the second
  // would go unnoticed.
  std::string messages = stderrOf([&] {
    ASSERT_TRUE(run.open(copy, {}));
    Cluster cluster;
    int got;
    int clusters = 0;
    while ((got = run.next(cluster)) == 1) clusters++;
    EXPECT_EQ(-1, got);
    EXPECT_EQ(60, clusters);  // the first tile, whole
    // A further call must give -1 again, not 0 for a clean end or clusters of the third tile,
    // which is undamaged.
    EXPECT_EQ(-1, run.next(cluster));
  });
  // one message, said once
  EXPECT_EQ(1, std::count(messages.begin(), messages.end(), '\n')) << messages;
}
