#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"
#include "runFolder.h"

/// The clusters of one tile of a run folder, and how many of them passed the instrument's filter.
struct TileClusters {
  int lane = 0;
  unsigned tile = 0;
  int64_t clusters = 0;
  int64_t passed = 0;
};

/// The reads a run folder's description gives: whether it has second reads (R2) and how many
/// index reads (0 to 2).
struct FolderReads {
  bool paired = false;
  int indexReads = 0;
  int cycles = 0;  // of every read together
};

/// The records of a sequencer's run folder, cluster by cluster, as FASTQ records named as the
/// instrument's own converter names them ("@<instrument>:<run>:<flow cell>:<lane>:<tile>:<x>:<y>
/// <read>:<Y|N>:0:<index>"), each with the Index its index reads give (or their B bases, with
/// read structures). The reads that are not index reads are R1 and R2, the index reads I1 and I2.
/// A cluster that failed the filter is handed out marked as left out, unless the run keeps
/// such reads. Its buffers are reused for every record.
class RunFolderSource {
 public:
  /// The reads of the run folder at path, from its RunInfo.xml; false after a printed message.
  static bool readsOf(const std::string& path, FolderReads& reads);
  /// The files a run of those reads holds open at once while it reads a tile.
  static long descriptorsOf(const FolderReads& reads);
  /// Appends the paths of the run folder's files that a run reads to files: its RunInfo.xml and
  /// every file under Data/Intensities, so that no output is one of them.
  static void appendFiles(const std::string& path, std::vector<std::string>& files);

  /// Opens the run folder at path for lanes (empty: every lane), keeping the reads that failed
  /// the filter when keepFailed, its calls read ahead on threads when threads is more than one;
  /// false after a printed message.
  bool open(const std::string& path, const std::vector<int>& lanes, bool keepFailed,
            int threads = 1);
  /// Gives the next record: 1 when there is one, 0 when the run has ended, -1 after a printed
  /// message naming the file, lane and tile at fault.
  int next(Record& record);
  /// Cuts every record's reads by the run's read structures (nullptr: none).
  void cutWith(RecordCutter* recordCutter) { cutter = recordCutter; }
  /// The run folder open, for messages.
  const std::string& path() const { return folderPath; }
  /// The clusters handed out, from 1.
  int64_t recordNumber() const { return clusterNumber; }
  /// The clusters of every tile read so far (by every run folder this source opened), in order.
  const std::vector<TileClusters>& tiles() const { return tileCounts; }

 private:
  bool makeRecord(const Cluster& cluster, Record& record);

  RunFolder folder;
  std::string folderPath;
  bool keepFailed = false;
  int64_t clusterNumber = 0;
  std::vector<TileClusters> tileCounts;
  RecordCutter* cutter = nullptr;
  // R1, R2, I1, I2: the run's read of each (-1: none), and the record text made of it
  int readOf[4] = {-1, -1, -1, -1};
  std::string text[4];
  std::string clusterName;  // up to the blank, shared by the reads of a cluster
  std::string indexField;   // the header's index: the index reads, or the B bases
  std::string madeHeader;   // a new-style header carrying the index reads
};
