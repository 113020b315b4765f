#include "outputSet.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "fileName.h"

static const char* const kSegmentNames[OutputSet::kSegments] = {"R1", "R2", "I1", "I2"};
static const char kReadField[] = "{read}";

std::string OutputSet::nameFor(const std::string& name, Segment segment, bool marked) {
  const char* segmentName = kSegmentNames[segment];
  std::string named = name;
  bool hasField = false;
  for (size_t at = named.find(kReadField); at != std::string::npos;
       at = named.find(kReadField, at + strlen(segmentName))) {
    named.replace(at, strlen(kReadField), segmentName);
    hasField = true;
  }
  if (hasField || !marked) return named;
  size_t ending = named.size();
  for (const char* fastqEnding : {".fastq.gz", ".fq.gz", ".fastq", ".fq"}) {
    size_t length = strlen(fastqEnding);
    if (named.size() >= length && named.compare(named.size() - length, length, fastqEnding) == 0) {
      ending = named.size() - length;
      break;
    }
  }
  return named.insert(ending, std::string("_") + segmentName);
}

bool OutputSet::prepare(SampleSheet* sheet, const Options& options) {
  inputDescriptors = options.inputDescriptors;
  std::vector<Segment> segments;
  if (options.firstRead) segments.push_back(READ1);
  if (options.paired) segments.push_back(READ2);
  for (int i = 0; i < options.indexOutputs; i++) segments.push_back(Segment(INDEX1 + i));
  std::vector<FileName> names;   // of targets, in the same order
  std::vector<Segment> written;  // the segment each target receives, in the same order
  // A target for one segment of a sheet's or -b's name; rows (from firstShared on) that name one
  // file share its target.
  auto create = [&](const std::string& name, Segment segment, size_t firstShared) {
    bool marked = segment != READ1 || options.paired;
    targets.emplace_back(new Target(nameFor(name, segment, marked), options.outputDir,
                                    options.compress, options.noGzSuffix));
    names.push_back(identify(targets.back()->getPath()));
    written.push_back(segment);
    for (size_t t = firstShared; t + 1 < targets.size(); t++) {
      if (written[t] == segment && names[t] == names.back()) {  // an earlier row's file
        targets[t]->alsoNamed(targets.back()->getPath());
        targets.pop_back();
        names.pop_back();
        written.pop_back();
        return targets[t].get();
      }
    }
    return targets.back().get();
  };
  if (options.unmatchedName) {
    for (Segment segment : segments) {
      unmatchedFiles.segment[segment] = create(*options.unmatchedName, segment, targets.size());
    }
  }
  size_t firstRowTarget = targets.size();
  if (options.demux) {
    rowFiles.resize(static_cast<size_t>(sheet->rows()));
    for (int r = 0; r < sheet->rows(); r++) {
      for (Segment segment : segments) {
        rowFiles[static_cast<size_t>(r)].segment[segment] =
            create(sheet->getFN(r), segment, firstRowTarget);
      }
    }
  }
  for (size_t t = 0; t < firstRowTarget; t++) {
    for (size_t row = firstRowTarget; row < targets.size(); row++) {
      if (names[row] == names[t]) {
        fprintf(stderr, "Unmatched reads output '%s' is also a sample output file.  Quitting.\n",
                targets[t]->getPath().c_str());
        return false;
      }
    }
  }
  for (size_t t = 0; t < targets.size(); t++) {
    for (size_t other = t + 1; other < targets.size(); other++) {
      if (names[other] == names[t] && written[other] != written[t]) {
        fprintf(stderr, "Output file '%s' would receive both %s and %s records.  Quitting.\n",
                targets[t]->getPath().c_str(), kSegmentNames[written[t]],
                kSegmentNames[written[other]]);
        return false;
      }
    }
  }
  if (options.unmatchedName) unmatchedTarget = &unmatchedFiles;

  std::vector<FileName> inputs;
  for (const std::string& input : options.inputs) {
    FileName name = identify(input);
    if (name.kind == FileName::REGULAR) inputs.push_back(name);
  }
  for (size_t t = 0; t < targets.size(); t++) {
    if (isAmong(names[t], inputs)) {
      fprintf(stderr, "Output file '%s' is also an input file.  Quitting.\n",
              targets[t]->getPath().c_str());
      return false;
    }
  }
  // the report file and the metrics table: neither an input, an output nor each other
  std::vector<FileName> tables;
  for (const auto& [table, what] :
       {std::pair(&options.summaryFile, "Summary"), std::pair(&options.metricsFile, "Metrics")}) {
    if (!*table) continue;
    const char* path = (*table)->c_str();
    FileName name = identify(**table);
    if (isAmong(name, inputs)) {
      fprintf(stderr, "Output file '%s' is also an input file.  Quitting.\n", path);
      return false;
    }
    if (isAmong(name, names)) {
      fprintf(stderr, "%s file '%s' is also an output file.  Quitting.\n", what, path);
      return false;
    }
    if (isAmong(name, tables)) {
      fprintf(stderr, "%s file '%s' is also the summary file.  Quitting.\n", what, path);
      return false;
    }
    tables.push_back(name);
  }
  chooseNames(names, inputs, tables, options);
  // the buffers share one bound however many outputs there are; a gzip member holds the text of
  // one buffer, so the bytes of a file depend on the number of outputs, never on the threads or
  // on how many files may be open
  size_t gather = Target::gatherFor(targets.size(), options.compress, options.bgzf);
  if (options.compress && options.threads > 1) {
    try {
      pool.reset(new CompressionPool(options.threads, options.gzipLevel, gather, options.bgzf));
    } catch (const std::system_error& error) {
      fprintf(stderr, "failed to start %d compressing threads: %s\n", options.threads,
              error.what());
      return false;
    }
  }
  for (auto& target : targets) {
    target->compressWith(options.gzipLevel, pool.get(), options.bgzf);
    target->gatherText(gather);
  }
  return true;
}

// Every name the run will create, rename or remove is checked against every input, output and
// table of the run by identity before anything is written: a temporary name that is one of them
// takes another, and the index of a replaced file that is one of them stays.
void OutputSet::chooseNames(const std::vector<FileName>& outputNames,
                            const std::vector<FileName>& inputs,
                            const std::vector<FileName>& tables, const Options& options) {
  if (options.summaryFile) summaryNames = Staging::namesFor(*options.summaryFile);
  if (options.metricsFile) metricsNames = Staging::namesFor(*options.metricsFile);
  FileNames taken;
  for (const auto* some : {&inputs, &outputNames, &tables}) {
    for (const FileName& name : *some) taken.add(name);
  }
  std::vector<StagedName*> staged;
  for (auto& target : targets) {
    staged.push_back(&target->stagedNames());
    for (StagedName& other : target->otherNames()) {
      taken.add(identify(other.final));
      staged.push_back(&other);
    }
  }
  staged.push_back(&summaryNames);
  staged.push_back(&metricsNames);
  Staging::chooseTemporaries(staged, taken);
  for (auto& target : targets) {
    std::vector<std::string> indexes;
    std::vector<std::string> spellings = {target->stagedNames().final};
    if (target->getPath() != spellings[0]) spellings.push_back(target->getPath());
    for (const StagedName& other : target->otherNames()) spellings.push_back(other.final);
    for (const std::string& spelling : spellings) {
      for (const char* ending : {".fai", ".gzi"}) {
        std::string index = spelling + ending;
        if (!taken.holds(identify(index))) indexes.push_back(index);
      }
    }
    target->removeWhenNamed(std::move(indexes));
  }
}

namespace {
// Descriptors the run needs beside its outputs: a data file, its mate and index files, the
// read-ahead's signals, the summary file, and some to spare.
const long kReservedFiles = 16;

// Descriptors open now (the standard ones, and any the caller left open).
long openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  long count = 0;
  while (readdir(dir) != nullptr) count++;
  closedir(dir);
  return count - 3;  // ".", ".." and the listing's own
}
}  // namespace

bool OutputSet::open() {
  // the soft limit on open files may be raised up to the hard one, which is often far higher
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  long limit = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > LONG_MAX / 2
                   ? LONG_MAX / 2
                   : static_cast<long>(files.rlim_cur);
  // only regular files can take turns: a device or a pipe keeps its descriptor all run long
  long fixed = 0;
  for (auto& target : targets) fixed += target->mayPark() ? 0 : 1;
  long places = limit - openDescriptors() - kReservedFiles - fixed - inputDescriptors;
  if (places < 1) {
    fprintf(stderr,
            "too few files may be open: the run needs %ld at least, but the limit (ulimit -n) is "
            "%ld\n",
            limit - places + 1, limit);
    return false;
  }
  if (static_cast<size_t>(places) < targets.size() - static_cast<size_t>(fixed)) {
    // the outputs take turns: the least recently written is closed and reopened when needed
    openFiles.reset(new OpenFiles(static_cast<size_t>(places)));
    for (auto& target : targets) {
      if (target->mayPark()) target->shareFiles(openFiles.get());
    }
  }
  for (auto& target : targets) {
    if (!target->open()) {
      int error = errno;
      if (target->refusedTemporary()) {
        // the folder of the file replaced (a link followed) is the one that refused
        const std::string& temporary = target->stagedNames().temporary;
        std::string folder = folderOf(temporary);
        fprintf(stderr,
                "failed to open '%s' for writing: the folder '%s' refused its temporary file "
                "'%s', errno=%d\n",
                target->getPath().c_str(), folder.empty() ? "." : folder.c_str(), temporary.c_str(),
                error);
      } else {
        fprintf(stderr, "failed to open '%s' for writing, errno=%d\n", target->getPath().c_str(),
                error);
      }
      return false;
    }
  }
  return true;
}

bool OutputSet::close() {
  bool ok = true;
  // every file starts its way to disk before the first is synced and closed
  for (auto& target : targets) ok = target->finish() && ok;
  for (auto& target : targets) ok = target->close() && ok;
  return ok;
}

bool OutputSet::takeNames() {
  for (auto& target : targets) {
    if (!target->takeName()) return false;
  }
  return true;
}
