#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordSource.h"
#include "records.h"
#include "runFolderSource.h"

/// One data argument of a run: a FASTQ data file with the files read with it, or a sequencer's
/// run folder (its path in files.reads).
struct RunInput {
  DataFile files;
  bool runFolder = false;
};

/// The records of every input of a run, one input after another: a FASTQ data file's from a
/// RecordSource, a run folder's from a RunFolderSource, each opened when the one before it has
/// ended ("opening <path>..." on standard error).
class RunInputs : public RecordStream {
 public:
  /// With more than one thread, FASTQ files are decompressed ahead on threads of their own. A run
  /// folder is read for lanes (empty: every lane), and keepFailed keeps the reads that failed
  /// the instrument's filter.
  RunInputs(const std::vector<RunInput>& runInputs, int threads, const std::vector<int>& lanes,
            bool keepFailed);
  int next(Record& record) override;
  void cutWith(RecordCutter* cutter) override;
  const char* pathOf(int read) const override;
  int64_t recordNumber() const override;
  /// The clusters of every tile of the run folders read so far, in order.
  const std::vector<TileClusters>& tiles() const { return folder.tiles(); }

 private:
  std::vector<RunInput> inputs;
  std::vector<int> lanes;
  bool keepFailed;
  int threads;
  size_t at = 0;        // the input being read, or the next to open
  bool isOpen = false;  // inputs[at] is open
  RecordSource fastq;
  RunFolderSource folder;
};
