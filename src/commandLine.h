#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters.h"
#include "index.h"
#include "readStructure.h"
#include "runInputs.h"

/// The run's parameters as quillsplit's command line gives them.
struct params {
  std::optional<std::string> non_matching_fn;
  bool compress;
  bool demux;
  bool extended_metadata;
  bool new_style_headers;
  int32_t len_first_index;
  bool no_gz_suffix;
  std::string output_dir;
  float report_threshold;
  bool summarize;
  bool no_sample_sheet;
  Threshold threshold;  // -t N, or N,M: per index part
  int32_t margin;       // -D: -1 for the first matching row
  std::string summary_file;
  std::optional<std::string> metrics_file;  // -m: the per-row metrics table
  bool reverse_second;
  // per FASTQ data file, in their order: its index-read files (I1, and I2 after a comma); none
  // given: the headers carry the indexes
  std::vector<std::vector<std::string>> index_files;
  // per FASTQ data file, in their order: its second read file (R2); none given: single reads
  std::vector<std::string> mate_files;
  bool index_outputs;
  int32_t threads;
  int32_t gzip_level;
  bool bgzf;
  // -x: how each read's bases divide into index, UMI, written and skipped ones (read once the
  // inputs' reads are known)
  const char* structures_text;
  ReadStructures read_structures;
  // -a, -A, -k: the adapters cut from the 3' end of each read, and how
  AdapterSettings adapters;
  bool keep_failed;        // -F: a run folder's reads that failed the filter are written too
  std::vector<int> lanes;  // -L: the lanes of a run folder read; empty: every lane
};

/// The program's version, as -v prints it.
extern const char* const kVersion;

/// Reads the options into pars; returns the index of the first argument after them (the sheet,
/// or with -S the first data argument). Ends the process with the help text on standard error
/// (status 0 for -h, 255 with a message before it for an option that is wrong) and prints the
/// version for -v.
int readOptions(int argc, char** argv, params& pars);

/// The run's inputs from its data arguments: a directory is a sequencer's run folder, anything
/// else a FASTQ data file with its -p and -I files. Checks that every input has the same reads,
/// that -F, -L and -w have what they need, and reads the read structures (-x) for those reads.
/// False after a printed message (the help text too for a wrong -x).
bool planInputs(params& pars, char** dataArguments, int count, std::vector<RunInput>& inputs);
