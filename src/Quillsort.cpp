// quillsplit: sorts the reads of FASTQ files (by the index in their headers or index reads) or of a
// sequencer's run folder into one file per sample, and summarizes what went where.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandLine.h"
#include "fileName.h"
#include "index.h"
#include "outputSet.h"
#include "readStructure.h"
#include "reportWriting.h"
#include "routingPass.h"
#include "runInputs.h"
#include "runMetrics.h"
#include "runReport.h"
#include "sampleSheet.h"
#include "staging.h"
#include "target.h"
#include "util.h"

static const int kFailure = 255;
static const int kNoRecords = 254;
// The caller started the program with standard output closed: a report there cannot be written.
static bool stdoutClosed = false;

// The files the metrics table names: each of the first rows' (none when the run writes no row's
// file), then the unmatched reads', each its first segment's path as the run writes it (R1, else
// the first it writes), "" for none.
static std::vector<std::string> metricsFiles(const OutputSet& outputs, int rows) {
  auto firstPath = [](const OutputSet::Files* files) {
    if (files != nullptr) {
      for (const Target* target : files->segment) {
        if (target != nullptr) return target->getPath();
      }
    }
    return std::string();
  };
  std::vector<std::string> files;
  for (int r = 0; r < rows; r++) files.push_back(firstPath(outputs.forRow(r)));
  files.push_back(firstPath(outputs.unmatched()));
  return files;
}

// False after a printed message when a second read file is also the sheet, a data file, an
// index-read file or another data file's second read file: its records would be read twice.
static bool matesStandApart(const std::vector<RunInput>& inputs,
                            const std::vector<std::string>& otherInputs) {
  std::vector<FileName> seen;
  for (const std::string& path : otherInputs) seen.push_back(identify(path));
  for (const RunInput& runInput : inputs) {
    const DataFile& input = runInput.files;
    if (input.mate.empty()) continue;
    FileName mate = identify(input.mate);
    if (mate.kind == FileName::REGULAR && isAmong(mate, seen)) {
      fprintf(stderr, "Second read file '%s' is also given as another input file.  Quitting.\n",
              input.mate.c_str());
      return false;
    }
    seen.push_back(mate);
  }
  return true;
}

// The cores this process may run on (at least one).
static int availableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// The configuration block's view of the run parameters.
static RunConfig configOf(const params& pars) {
  RunConfig config;
  config.demux = pars.demux;
  config.summarize = pars.summarize;
  config.non_matching_fn = pars.non_matching_fn;
  config.compress = pars.compress;
  config.extended_metadata = pars.extended_metadata;
  config.new_style_headers = pars.new_style_headers;
  config.len_first_index = pars.len_first_index;
  config.no_gz_suffix = pars.no_gz_suffix;
  config.output_dir = pars.output_dir;
  config.report_threshold = pars.report_threshold;
  config.no_sample_sheet = pars.no_sample_sheet;
  config.threshold = pars.threshold;
  config.margin = pars.margin;
  config.reverse_second = pars.reverse_second;
  return config;
}

// An empty distance tally: a row per sheet row with its code and name, and a column per distance
// a routed read can have.
static Tally emptyTally(SampleSheet* sheet, Threshold threshold) {
  Tally rows(static_cast<size_t>(sheet->rows()));
  for (int r = 0; r < sheet->rows(); r++) {
    rows[static_cast<size_t>(r)].code = sheet->getIndex(r)->repr();
    rows[static_cast<size_t>(r)].name = sheet->getIndex(r)->getName();
  }
  int32_t t2 = distanceLimit(rows, threshold);
  for (RowTally& row : rows) row.byDistance.assign(t2 >= 0 ? static_cast<size_t>(t2) + 1 : 0, 0);
  return rows;
}

// Where the report or the metrics table goes: standard output (the report's '-'), a device or a
// pipe as it is, or a temporary file beside the file it replaces, which takes its name with the
// outputs.
struct TableFile {
  std::string path;
  FILE* fd = nullptr;
  bool toStdout = false;
  StagedName names;
  size_t stagedSlot = 0;
  bool staged() const { return !names.temporary.empty(); }
};

// Opens path for the report (what: "summary") or the metrics table ("metrics"), staged under
// names; with dashIsStdout (the report's), '-' is standard output. False after a printed message.
static bool openTable(const std::string& path, const StagedName& names, const char* what,
                      bool dashIsStdout, TableFile& file) {
  file.path = path;
  file.toStdout = dashIsStdout && path == "-";
  if (file.toStdout) {
    if (stdoutClosed) {
      fprintf(stderr, "failed to write '%s', errno=%d\n", path.c_str(), EBADF);
      return false;
    }
    file.fd = stdout;
    return true;
  }
  file.names = names;
  int stream = streamDescriptor(path);
  if (file.staged() || stream >= 0) {
    bool temporaryFailed = false;
    // a stream of this process is written where it stands: a file behind it is not emptied,
    // and whatever follows on it comes after the table
    int fd = file.staged() ? Staging::create(file.names, file.stagedSlot, temporaryFailed)
             : stream == 1 && stdoutClosed ? (errno = EBADF, -1)
                                           : fcntl(stream, F_DUPFD_CLOEXEC, 3);
    file.fd = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file.fd == nullptr && fd >= 0) close(fd);
  } else {
    file.fd = fopen(path.c_str(), "w");
  }
  if (file.fd == nullptr) {
    fprintf(stderr, "failed to open %s file '%s', errno=%d\n", what, path.c_str(), errno);
    return false;
  }
  return true;
}

// Closes a table's file once written (flushes standard output); false after a printed message
// when it cannot be written.
static bool closeTable(TableFile& file) {
  FILE* fd = file.fd;
  file.fd = nullptr;
  if (file.toStdout) {
    bool ok = fflush(fd) == 0 && ferror(fd) == 0;
    if (!ok) fprintf(stderr, "failed to write '%s', errno=%d\n", file.path.c_str(), errno);
    return ok;
  }
  // a staged table is on disk before it takes its name, as the outputs are
  bool ok = fflush(fd) == 0 && ferror(fd) == 0;
  if (ok && file.staged() && fsync(fileno(fd)) != 0) ok = false;
  int error = errno;
  if (fclose(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) fprintf(stderr, "failed to write '%s', errno=%d\n", file.path.c_str(), error);
  return ok;
}

// Gives a table written under its temporary name its final name; true for one written directly.
static bool takeTableName(const TableFile& file) {
  return !file.staged() || Staging::takeName(file.names, file.stagedSlot);
}

// Writes the report and closes its file; false after a printed message when it cannot be written.
static bool summarizeFile(TableFile& file, int64_t total, const Tally& expected, int64_t lost,
                          Threshold threshold, SampleSheet* ss, double frequency,
                          const params& pars, const std::vector<TileCount>& tiles) {
  RunReport report;
  report.config = configOf(pars);
  report.tiles = tiles;
  report.failedKept = pars.keep_failed;
  report.reads = total;
  if (ss != nullptr) {
    report.hasSheet = true;
    report.lost = lost;
    report.minDistance = ss->minHammingDistance();
    report.rows = expected;
  }
  writeReportHead(report, file.fd);
  Index::summarizeIndices(ss != nullptr ? ss->getIndices() : nullptr, threshold,
                          static_cast<float>(frequency), file.fd);
  writeClusters(report, file.fd);
  return closeTable(file);
}

// True when the file's first line opens the vendor's CSV sheet ("[Header]", perhaps after a
// byte-order mark and with the commas of empty cells): a sheet for the converter, not for us.
static bool isCsvSheet(const char* fileName) {
  FILE* file = fopen(fileName, "r");
  if (file == nullptr) return false;  // the sheet's loading says why
  char start[16] = {};
  size_t got = fread(start, 1, sizeof start - 1, file);
  fclose(file);
  std::string_view text(start, got);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text.substr(0, 8) == "[Header]";
}

static int run(int argc, char** argv) {
  params pars;
  int ind = readOptions(argc, argv, pars);
  Index::setParams(pars.new_style_headers, pars.len_first_index);

  // The sheet and its indexes live until the process ends
  SampleSheet* sheet = nullptr;
  OutputSet::Options outputOptions;
  if (!pars.no_sample_sheet) {
    const char* sheetFN = argv[ind++];
    if (isCsvSheet(sheetFN)) {
      fprintf(stderr, "'%s' is a CSV sample sheet: convert it with quillsplit-sheet\n", sheetFN);
      return kFailure;
    }
    sheet = SampleSheet::load(sheetFN, pars.extended_metadata, pars.reverse_second);
    if (sheet == nullptr) {
      fprintf(stderr, "ERROR: missing, empty or incorrect sample sheet file '%s'.  Exiting.\n",
              sheetFN);
      return kFailure;
    }
    // a single index is compared with the first number alone: a second one would say nothing
    if (pars.threshold.twoNumbers && !sheet->anyDual()) {
      fprintf(stderr,
              "Threshold %s names a second index, but sample sheet '%s' has a single index in "
              "every row: use -t %d.\n",
              pars.threshold.text().c_str(), sheetFN, pars.threshold.first);
      delete sheet;
      return kFailure;
    }
    outputOptions.inputs.push_back(sheetFN);
  }
  std::unique_ptr<SampleSheet> sheetOwner(sheet);
  if (ind >= argc) {
    fprintf(stderr, "no data file given\n");
    return kNoRecords;
  }

  Tally expected;
  if (sheet != nullptr) expected = emptyTally(sheet, pars.threshold);

  outputOptions.outputDir = pars.output_dir;
  outputOptions.compress = pars.compress;
  outputOptions.noGzSuffix = pars.no_gz_suffix;
  outputOptions.demux = pars.demux;
  outputOptions.unmatchedName = pars.non_matching_fn;
  int threads = pars.threads > 0 ? pars.threads : availableCores();
  outputOptions.threads = threads;
  outputOptions.gzipLevel = pars.gzip_level;
  outputOptions.bgzf = pars.bgzf;
  if (pars.summarize && pars.summary_file != "-") outputOptions.summaryFile = pars.summary_file;
  outputOptions.metricsFile = pars.metrics_file;
  std::vector<RunInput> inputs;
  if (!planInputs(pars, argv + ind, argc - ind, inputs)) return kFailure;
  bool anyFolder = false;
  bool paired = !pars.mate_files.empty();
  bool indexReads = !pars.index_files.empty();
  for (const RunInput& input : inputs) {
    if (input.runFolder) {
      // a tile's cycle files are open together while it is read
      FolderReads reads;
      if (!RunFolderSource::readsOf(input.files.reads, reads)) return kFailure;
      anyFolder = true;
      paired = reads.paired;
      indexReads = reads.indexReads > 0;
      outputOptions.inputDescriptors =
          std::max(outputOptions.inputDescriptors, RunFolderSource::descriptorsOf(reads));
      if (pars.index_outputs) outputOptions.indexOutputs = reads.indexReads;
      RunFolderSource::appendFiles(input.files.reads, outputOptions.inputs);
      continue;
    }
    outputOptions.inputs.push_back(input.files.reads);
    outputOptions.inputs.insert(outputOptions.inputs.end(), input.files.indexReads.begin(),
                                input.files.indexReads.end());
  }
  if (!matesStandApart(inputs, outputOptions.inputs)) return kFailure;
  for (const RunInput& runInput : inputs) {
    const DataFile& input = runInput.files;
    if (!input.mate.empty()) outputOptions.inputs.push_back(input.mate);
    if (pars.index_outputs && !runInput.runFolder) {
      outputOptions.indexOutputs =
          std::max(outputOptions.indexOutputs, static_cast<int>(input.indexReads.size()));
    }
  }
  // a read whose structure has no T segment writes no output of its own
  const ReadStructures& structures = pars.read_structures;
  outputOptions.paired = paired && (!structures.given() || structures.writes(ReadStructures::R2));
  outputOptions.firstRead = !structures.given() || structures.writes(ReadStructures::R1);
  OutputSet outputs;
  if (!outputs.prepare(sheet, outputOptions)) return kFailure;
  // the metrics table names each row's file in a cell of its own, before any file is created
  std::vector<std::string> rowFiles;
  if (pars.metrics_file) {
    rowFiles = metricsFiles(outputs, sheet != nullptr && pars.demux ? sheet->rows() : 0);
    for (const std::string& file : rowFiles) {
      if (file.find_first_of("\t\n\r") != std::string::npos) {
        fprintf(stderr,
                "the metrics table '%s' cannot name the output '%s': it holds a TAB or a "
                "line end\n",
                pars.metrics_file->c_str(), file.c_str());
        return kFailure;
      }
    }
  }

  if (!outputs.open()) {
    outputs.close();
    return kFailure;
  }
  Index::zeroCounts();
  Routing routing{sheet,          pars.threshold, pars.margin,  pars.demux,
                  pars.summarize, structures,     pars.adapters};
  // the reads a run folder's filter failed are left out and counted in a row of their own
  bool leftOutRow = anyFolder && !pars.keep_failed;
  std::optional<RunMetrics> metrics;
  if (pars.metrics_file) {
    bool indexQualities = indexReads || (structures.given() && structures.givesIndex());
    metrics =
        emptyMetrics(expected, sheet != nullptr, outputOptions.paired, indexQualities, leftOutRow);
    for (size_t r = 0; r + 1 < rowFiles.size() && r + 1 < metrics->rows.size(); r++) {
      metrics->rows[r].file = rowFiles[r];
    }
    metrics->rows.back().file = rowFiles.back();
  }
  PassOutputs passOutputs{outputs, expected, 0, 0, metrics ? &*metrics : nullptr};
  RunInputs records(inputs, threads, pars.lanes, pars.keep_failed);
  int64_t total = routeRecords(records, routing, passOutputs);
  // Every output is complete before the report starts: a reader of the report that stops early
  // (`| head`) may cut the report, never a sample's file; and a report is written only beside
  // outputs that are whole. Until they all are, every earlier file stays as it was.
  bool closed = outputs.close();
  if (total < 0 || !closed) return kFailure;
  if (total == 0 && passOutputs.leftOut > 0) {
    fprintf(stderr,
            "no read passed the instrument's filter: %" PRId64
            " clusters left out (-F writes them)\n",
            passOutputs.leftOut);
  } else if (total == 0) {
    fprintf(stderr, "%s: empty file\n", argv[ind]);
  }
  if (total == 0) {
    // the outputs are replaced by empty ones, and a report file or a metrics table left by an
    // earlier run goes with the outputs it described: a run without records writes neither
    if (!Staging::beginRenames()) return kFailure;
    bool named = outputs.takeNames();
    for (const StagedName* names : {&outputs.summaryStaging(), &outputs.metricsStaging()}) {
      if (named && !names->temporary.empty() && unlink(names->final.c_str()) != 0 &&
          errno != ENOENT) {
        fprintf(stderr, "failed to remove '%s', errno=%d\n", names->final.c_str(), errno);
        named = false;
      }
    }
    named = named && Staging::syncFolders();
    Staging::endRenames();
    return named ? kNoRecords : kFailure;
  }
  // the tiles in lane and tile order, whatever order -L gave the lanes in
  std::vector<TileCount> tiles;
  for (const TileClusters& tile : records.tiles()) {
    tiles.push_back(TileCount{tile.lane, tile.tile, tile.clusters, tile.passed});
  }
  std::stable_sort(tiles.begin(), tiles.end(), [](const TileCount& a, const TileCount& b) {
    return std::make_pair(a.lane, a.tile) < std::make_pair(b.lane, b.tile);
  });
  // two run folders of one run's tiles (or of two runs) count a lane's tile once, added up
  for (size_t t = 1; t < tiles.size();) {
    if (tiles[t].lane == tiles[t - 1].lane && tiles[t].tile == tiles[t - 1].tile) {
      tiles[t - 1].clusters += tiles[t].clusters;
      tiles[t - 1].passed += tiles[t].passed;
      tiles.erase(tiles.begin() + static_cast<long>(t));
    } else {
      t++;
    }
  }
  TableFile report;
  TableFile table;
  auto summarize = [&]() {
    return summarizeFile(report, total, expected, passOutputs.lost, pars.threshold, sheet,
                         static_cast<double>(pars.report_threshold), pars, tiles);
  };
  if (pars.summarize &&
      !openTable(pars.summary_file, outputs.summaryStaging(), "summary", true, report)) {
    return kFailure;
  }
  if (metrics &&
      !openTable(*pars.metrics_file, outputs.metricsStaging(), "metrics", false, table)) {
    return kFailure;
  }
  // a report file of its own, then the table, is whole before anything takes its name
  if (report.staged() && !summarize()) return kFailure;
  if (metrics) {
    takeIndexCounts(*metrics, expected);
    writeMetrics(*metrics, table.fd);
    if (!closeTable(table)) return kFailure;
  }
  if (!Staging::beginRenames()) return kFailure;  // a signal is ending the run
  bool named = outputs.takeNames() && takeTableName(report) && takeTableName(table) &&
               Staging::syncFolders();
  Staging::endRenames();
  if (!named) return kFailure;
  if (pars.summarize && !report.staged() && !summarize()) return kFailure;
  return 0;
}

// Opens each of the standard descriptors that the caller left closed on /dev/null, so that no
// output file takes its number and receives text meant for the terminal; true when standard
// output was among them.
static bool guardStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) outputClosed = true;
    // the lowest free number is fd itself, since the ones below it are open by now
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return outputClosed;
}

int main(int argc, char** argv) {
  stdoutClosed = guardStandardDescriptors();
  Staging::catchSignals();
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    // the code table, the tallies and the buffers grow with the input
    fprintf(stderr, "out of memory\n");
    status = kFailure;
  }
  // a failed run leaves every earlier file as it was
  if (status == kFailure) Staging::discardAll();
  return status;
}
