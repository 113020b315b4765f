#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compressionPool.h"
#include "fileName.h"
#include "sampleSheet.h"
#include "target.h"

/// Every output file of a run: a target per file that the sample sheet's rows name (rows naming one
/// file, however it is spelled, share it) and the unmatched-reads target, each once per segment the
/// run writes (the read; its mate; its index reads). All of them are checked before the first file
/// is created or emptied.
class OutputSet {
 public:
  struct Options {
    std::string outputDir;
    bool compress = false;
    bool noGzSuffix = false;
    bool demux = false;                        // a target per row
    std::optional<std::string> unmatchedName;  // -b
    std::optional<std::string> summaryFile;    // -s, unless the report goes to standard output
    std::optional<std::string> metricsFile;    // -m
    std::vector<std::string> inputs;           // the sample sheet, data and index files
    int gzipLevel = 6;                         // -z
    int threads = 1;                           // more than one: compressed by a pool's workers
    bool firstRead = true;                     // an R1 output (a read cut to none: without)
    bool paired = false;                       // an R2 output beside each R1 output
    int indexOutputs = 0;                      // I1 (and I2) outputs beside each R1 output
    bool bgzf = false;                         // -B: compressed outputs are BGZF
    long inputDescriptors = 0;                 // the files an input holds open at once
  };
  /// The records of one read cluster that a run writes.
  enum Segment { READ1, READ2, INDEX1, INDEX2, kSegments };
  /// The files one row (or the unmatched reads) writes to: a target per segment, nullptr for a
  /// segment the run does not write.
  struct Files {
    Target* segment[kSegments] = {};
  };

  /// The file name of a segment's output for a row's name: every "{read}" replaced by R1, R2, I1
  /// or I2; a name without it, when marked, gets "_R1" (and so on) before its FASTQ ending (".fq",
  /// ".fastq", with or without ".gz") or at its end when it has none.
  static std::string nameFor(const std::string& name, Segment segment, bool marked);

  /// Builds the targets (ending the process with status 255 when a directory is unusable), checks
  /// that no two outputs collide and none is an input, and starts the workers that compress;
  /// false after one printed message.
  bool prepare(SampleSheet* sheet, const Options& options);
  /// Creates every file under its temporary name (Target::open); false after a printed message,
  /// and before any file is touched when the open-file limit leaves no place for an output. With
  /// fewer places than outputs, the regular files take turns (OpenFiles).
  bool open();
  /// The files of sheet row `row` (only when demultiplexing).
  const Files* forRow(int row) const { return &rowFiles[static_cast<size_t>(row)]; }
  /// The unmatched reads' files, or nullptr.
  const Files* unmatched() const { return unmatchedTarget; }
  /// Writes out, syncs and closes every open file; false when any failed (each said once).
  bool close();
  /// Gives every closed output the name of the file it replaces; false after a printed message.
  bool takeNames();
  /// Where the report file (options.summaryFile) and the metrics table are written until the run
  /// is whole, their temporary names chosen with the outputs' (empty when not given).
  const StagedName& summaryStaging() const { return summaryNames; }
  const StagedName& metricsStaging() const { return metricsNames; }

 private:
  void chooseNames(const std::vector<FileName>& outputNames, const std::vector<FileName>& inputs,
                   const std::vector<FileName>& tables, const Options& options);

  StagedName summaryNames;
  StagedName metricsNames;
  long inputDescriptors = 0;                     // kept for the places of open()
  std::unique_ptr<CompressionPool> pool;         // outlives the targets that hand it members
  std::unique_ptr<OpenFiles> openFiles;          // when the outputs must take turns, as pool
  std::vector<std::unique_ptr<Target>> targets;  // unmatched first, then rows' by first appearance
  std::vector<Files> rowFiles;
  Files unmatchedFiles;
  const Files* unmatchedTarget = nullptr;
};
