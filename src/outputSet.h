#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compressionPool.h"
#include "sampleSheet.h"
#include "target.h"

/// Every output file of a run: a target per file that the sample sheet's rows name (rows naming one
/// file, however it is spelled, share it) and the unmatched-reads target. All of them are checked
/// before the first file is created or emptied.
class OutputSet {
 public:
  struct Options {
    std::string outputDir;
    bool compress = false;
    bool noGzSuffix = false;
    bool demux = false;                        // a target per row
    std::optional<std::string> unmatchedName;  // -b
    std::optional<std::string> summaryFile;    // -s, unless the report goes to standard output
    std::vector<std::string> inputs;           // the sample sheet, data and index files
    int gzipLevel = 6;                         // -z
    int threads = 1;                           // more than one: compressed by a pool's workers
  };

  /// Builds the targets (ending the process with status 255 when a directory is unusable), checks
  /// that no two outputs collide and none is an input, and starts the workers that compress;
  /// false after one printed message.
  bool prepare(SampleSheet* sheet, const Options& options);
  /// Creates or empties every file; false after a printed message.
  bool open();
  /// The target of sheet row `row` (only when demultiplexing).
  Target* forRow(int row) const { return rowTargets[static_cast<size_t>(row)]; }
  /// The unmatched-reads target, or nullptr.
  Target* unmatched() const { return unmatchedTarget; }
  /// Writes out, syncs and closes every open file; false when any failed (each said once).
  bool close();

 private:
  std::unique_ptr<CompressionPool> pool;         // outlives the targets that hand it members
  std::vector<std::unique_ptr<Target>> targets;  // unmatched first, then rows' by first appearance
  std::vector<Target*> rowTargets;
  Target* unmatchedTarget = nullptr;
};
