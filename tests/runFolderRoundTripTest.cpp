// Run folders written by generateRunFolder from its records, read back by RunFolder: every
// cluster as the generator made it, in every layout the generator writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runFolder.h"
#include "runFolderSupport.h"

TEST(RunFolderRoundTrip, ReadsBackEveryClusterTheGeneratorWrote) {
  struct Case {
    const char* args;
    // In the cases with several tiles and no s.locs, each further tile of a lane holds three
    // clusters more than the one before it: 60 + 63 = 123 in the first. One s.locs serves every
    // tile, so there the counts are equal: 3 * 33.
    size_t clusters;
    // Sizes from one cluster up to the library's own kChunkClusters move the chunk borders through
    // a tile; 41 in the s.locs case is exactly one tile's count.
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {"--format bcl --positions locs --reads 25T8B8B25T --tiles 2 --clusters 60",
       123,
       {1, 7, RunFolder::kChunkClusters}},
      {"--format bcl.gz --positions clocs --reads 10T6B --lanes 2 --surfaces 2 --tiles 2 "
       "--clusters 37",
       2 * (37 + 40 + 43 + 46),
       {1, 6, RunFolder::kChunkClusters}},
      {"--format cbcl --positions s.locs --reads 151T8B8B151T --lanes 2 --surfaces 2 --tiles 3 "
       "--clusters 41 --short-members",
       2 * 6 * 41,
       {1, 4, 41, RunFolder::kChunkClusters}},
      // a surface's three tiles in one file, read last first, the failed clusters left out
      {"--format cbcl --positions s.locs --reads 20T8B --tiles 3 --clusters 33 --short-members "
       "--leave-out-failed --tile-set",
       3 * 33,
       {1, 5, RunFolder::kChunkClusters}},
      {"--format cbcl --positions clocs --reads 12T4B12T --surfaces 2 --tiles 2 --clusters 25 "
       "--leave-out-failed",
       25 + 28 + 31 + 34,
       {2, 3, RunFolder::kChunkClusters}},
      {"--format bcl --positions locs --reads 4T --tiles 2 --clusters 0 --tile-set",
       3,
       {1, RunFolder::kChunkClusters}},
      // tiles of more clusters than a chunk holds
      {"--format cbcl --positions locs --reads 3T2B2T --tiles 2 --clusters 70001",
       70001 + 70004,
       {4099, RunFolder::kChunkClusters}},
      {"--format bcl.gz --positions clocs --reads 2T1B --tiles 1 --clusters 66000",
       66000,
       {RunFolder::kChunkClusters}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchFolder scratch;
    ASSERT_TRUE(generate(scratch.path(), std::string(c.args) + " --seed 11"));
    std::vector<ClusterRecord> expected = recordsIn(scratch.path() + "/records.tsv");
    // Checked before any reading: an empty or short records file would otherwise let the
    // comparison below pass on too little.
    ASSERT_EQ(c.clusters, expected.size());
    for (size_t chunk : c.chunks) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + ", threads " + std::to_string(threads));
        FolderRead read = readFolder(scratch.path() + "/run", chunk, {}, threads);
        EXPECT_EQ("", read.messages);
        EXPECT_EQ(0, read.last);
        // Has to stop the test on a mismatch, since the loop indexes both vectors by the same i.
        ASSERT_EQ(expected.size(), read.clusters.size());
        for (size_t i = 0; i < expected.size(); i++) {
          // Order counts as much as content, and the first difference ends the test, so a shifted
          // read of 140005 clusters prints one failure.
          ASSERT_EQ(expected[i], read.clusters[i]) << "cluster " << i;
        }
      }
    }
  }
}

TEST(RunFolderRoundTrip, TheSameArgumentsWriteTheSameBytes) {
  const std::string args =
      "--format cbcl --positions clocs --reads 8T4B --surfaces 2 --tiles 2 --clusters 50 "
      "--short-members";
  ScratchFolder first;
  ScratchFolder second;
  ScratchFolder other;
  ASSERT_TRUE(generate(first.path(), args + " --seed 3"));
  ASSERT_TRUE(generate(second.path(), args + " --seed 3"));
  ASSERT_TRUE(generate(other.path(), args + " --seed 4"));
  int files = 0;
  int differ = 0;
  for (const auto& entry : fs::recursive_directory_iterator(first.path())) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), first.path());
    SCOPED_TRACE(relative);
    files++;
    // fileBytes gives an empty string for a file that is not there, so a file missing from second
    // shows as a difference unless first's is empty too.
    EXPECT_EQ(fileBytes(entry.path()), fileBytes(second.path() + "/" + relative));
    differ += fileBytes(entry.path()) != fileBytes(other.path() + "/" + relative);
  }
  // RunInfo.xml, the records, 4 filter and 4 position files, 2 CBCL files for each of 12 cycles
  EXPECT_EQ(2 + 8 + 24, files);
  // Without this a generator that ignored --seed would pass. The floor is below the 34 files
  // because some may hold the same bytes under both seeds.
  EXPECT_GE(differ, 20);
}

TEST(RunFolderRoundTrip, GeneratedNamesCarryTheRunsDescription) {
  ScratchFolder scratch;
  ASSERT_TRUE(generate(scratch.path(), "--reads 5T3B3B5T --tiles 1 --clusters 4 --seed 2"));
  std::vector<ClusterRecord> expected = recordsIn(scratch.path() + "/records.tsv");
  ASSERT_EQ(4u, expected.size());
  RunFolder run;
  ASSERT_TRUE(run.open(scratch.path() + "/run", {}));
  Cluster cluster;
  ASSERT_EQ(1, run.next(cluster));
  std::string name;
  run.appendName(cluster, 2, name);
  const ClusterRecord& first = expected[0];
  // With 5T3B3B5T the index reads are bases 5 to 7 and 8 to 10, after the five cycles of R1, and
  // the name joins them with +. The letter after the read number says whether the cluster was
  // filtered out, so one that passed gives N.
  EXPECT_EQ("@GEN001:42:HGENFLOW:1:1101:" + std::to_string(first.x) + ":" +
                std::to_string(first.y) + " 2:" + (first.passed ? "N" : "Y") +
                ":0:" + first.bases.substr(5, 3) + "+" + first.bases.substr(8, 3),
            name);
}
