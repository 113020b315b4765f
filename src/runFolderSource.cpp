#include "runFolderSource.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "index.h"
#include "readStructure.h"

// What comes before the index in the new-style header that routes a cluster
static const char kMadeHeaderStart[] = "1:N:0:";

bool RunFolderSource::readsOf(const std::string& path, FolderReads& reads) {
  RunInfo info;
  std::string root = path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // a folder given as data is a run folder only when it describes a run
  if (access((root + "/RunInfo.xml").c_str(), F_OK) != 0 && errno == ENOENT) {
    fprintf(stderr, "'%s' is a folder, not a data file, and no run folder: it has no RunInfo.xml\n",
            path.c_str());
    return false;
  }
  if (!RunInfo::load(root + "/RunInfo.xml", info)) return false;
  reads = FolderReads{};
  reads.cycles = info.totalCycles();
  for (const RunRead& read : info.reads) {
    if (read.index) {
      reads.indexReads++;
    } else if (read.name == "R2") {
      reads.paired = true;
    }
  }
  return true;
}

long RunFolderSource::descriptorsOf(const FolderReads& reads) {
  // a file per cycle, the filter and the positions, and a CBCL file read to find where a
  // tile's block starts
  return reads.cycles + 3;
}

void RunFolderSource::appendFiles(const std::string& path, std::vector<std::string>& files) {
  files.push_back(path + "/RunInfo.xml");
  std::error_code error;
  // a folder that cannot be listed holds nothing an output could name without failing itself
  auto entry = std::filesystem::recursive_directory_iterator(path + "/Data/Intensities", error);
  for (; !error && entry != std::filesystem::recursive_directory_iterator();
       entry.increment(error)) {
    if (entry->is_regular_file(error)) files.push_back(entry->path().string());
  }
}

bool RunFolderSource::open(const std::string& path, const std::vector<int>& lanes,
                           bool keepFailedReads, int threads) {
  folderPath = path;
  keepFailed = keepFailedReads;
  clusterNumber = 0;
  if (!folder.open(path, lanes, RunFolder::kChunkClusters, threads)) return false;
  const std::vector<RunRead>& reads = folder.info().reads;
  for (int& read : readOf) read = -1;
  for (size_t r = 0; r < reads.size(); r++) {
    const std::string& name = reads[r].name;
    int segment = name == "R1"   ? ReadStructures::R1
                  : name == "R2" ? ReadStructures::R2
                  : name == "I1" ? ReadStructures::I1
                                 : ReadStructures::I2;
    readOf[segment] = static_cast<int>(r);
  }
  if (cutter == nullptr) return true;
  // every cluster has as many bases in a read as the read has cycles: a structure that needs
  // more fails every record alike, so it is said once, here
  const char* const names[] = {"R1", "R2", "I1", "I2"};
  for (int segment = 0; segment < ReadStructures::kReads; segment++) {
    const ReadStructure* structure = cutter->readStructures().of(segment);
    if (readOf[segment] < 0 || structure == nullptr) continue;
    int cycles = reads[static_cast<size_t>(readOf[segment])].cycles;
    if (static_cast<size_t>(cycles) < structure->fixedLength()) {
      fprintf(stderr,
              "read structure '%s' of %s needs %zu bases, but run folder '%s' reads %d cycles "
              "in %s\n",
              structure->text().c_str(), names[segment], structure->fixedLength(), path.c_str(),
              cycles, names[segment]);
      return false;
    }
  }
  return true;
}

int RunFolderSource::next(Record& record) {
  Cluster cluster;
  int got = folder.next(cluster);
  if (got <= 0) return got;
  clusterNumber++;
  if (tileCounts.empty() || tileCounts.back().lane != cluster.lane ||
      tileCounts.back().tile != cluster.tile || cluster.number == 0) {
    tileCounts.push_back(TileClusters{cluster.lane, cluster.tile, 0, 0});
  }
  TileClusters& tile = tileCounts.back();
  tile.clusters++;
  if (cluster.passedFilter) tile.passed++;
  record.leftOut = !cluster.passedFilter && !keepFailed;
  return makeRecord(cluster, record) ? 1 : -1;
}

bool RunFolderSource::makeRecord(const Cluster& cluster, Record& record) {
  const std::vector<RunRead>& reads = folder.info().reads;
  auto readBases = [&](int segment) {
    return cluster.bases + reads[static_cast<size_t>(readOf[segment])].firstCycle - 1;
  };
  auto readLength = [&](int segment) {
    return static_cast<size_t>(reads[static_cast<size_t>(readOf[segment])].cycles);
  };
  // the index field: the B bases with read structures that have them, else the index reads
  indexField.clear();
  int parts = 0;
  bool fromStructures = cutter != nullptr && cutter->givesIndex();
  for (int segment = fromStructures ? 0 : ReadStructures::I1; segment < ReadStructures::kReads;
       segment++) {
    if (readOf[segment] < 0) continue;
    if (fromStructures) {
      cutter->readStructures().appendIndexBases(segment, readBases(segment), readLength(segment),
                                                indexField, parts);
    } else {
      if (parts++ > 0) indexField += '+';
      indexField.append(readBases(segment), readLength(segment));
    }
  }
  clusterName.clear();
  folder.appendClusterName(cluster, clusterName);
  RecordLines lines[ReadStructures::kReads];
  for (int segment = 0; segment < ReadStructures::kReads; segment++) {
    if (readOf[segment] < 0) continue;
    std::string& made = text[segment];
    made.assign(clusterName);
    // an index read is numbered as the read it goes with: I1 with R1, I2 with R2
    made += segment == ReadStructures::R2 || segment == ReadStructures::I2 ? " 2" : " 1";
    made += cluster.passedFilter ? ":N:0:" : ":Y:0:";
    made += indexField;
    made += '\n';
    size_t headerLength = made.size();
    size_t length = readLength(segment);
    made.append(readBases(segment), length);
    made += "\n+\n";
    made.append(cluster.qualities + (readBases(segment) - cluster.bases), length);
    made += '\n';
    lines[segment] = RecordLines{&made[0], made.size(), headerLength, headerLength - 1};
  }
  record.read = lines[ReadStructures::R1];
  record.mate = lines[ReadStructures::R2];
  record.indexReads[0] = lines[ReadStructures::I1];
  record.indexReads[1] = lines[ReadStructures::I2];
  record.index = nullptr;
  if (cutter != nullptr) {
    cutter->start();
    for (int segment = 0; segment < ReadStructures::kReads; segment++) {
      const RecordLines& read = lines[segment];
      if (read.text != nullptr && !cutter->take(segment, read.text, read.length, read.headerLength,
                                                folderPath.c_str(), clusterNumber)) {
        return false;
      }
    }
  }
  if (record.leftOut) return true;  // no code of its own is counted
  if (parts == 1 && !Index::cutsIntoParts(indexField.data(), indexField.size())) {
    fprintf(stderr, "the sample sheet is dual, but run folder '%s' gives a single index per read\n",
            folderPath.c_str());
    return false;
  }
  madeHeader.assign(kMadeHeaderStart);
  madeHeader += indexField;
  record.index = Index::indexFromNewStyleHeader(madeHeader.data(), madeHeader.size());
  return record.index != nullptr;
}
