// Whole runs of the program on fuzzed FASTQ data, plain or gzip, against a fixed sheet of three
// rows (two share an output file), demultiplexing with unmatched reads kept and a summary written.
// The data and the sheet are in-memory files; the outputs go to one scratch folder, made once
// and overwritten by every run. A run that succeeds must put out every line it read.
//
// Input: byte 0 chooses options (bit 0 -i, bit 1 dual sheet, bit 2 -e with sample names, bit 3 -c,
// bit 4 -R, bit 5 -l, bit 6 -I); byte 1 the numbers (bits 0-1 -t 0..3, bits 2-3 -l 8..11); the rest
// is the data file. With -I, a line "#I1" in the data ends it and the rest is its I1 file; without
// that line, the data file is its own I1 file.

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "index.h"

int quillsplitMain(int argc, char** argv);

namespace {

const int kNoRecords = 254;

// clang-format off
const char* const kSingleSheet =
    "# single indexes; the third sample shares the first one's file\n"
    "ACGTACGT a.fq\n"
    "TTGGCCAA b.fq\n"
    "GATTACAG a.fq\n";
const char* const kSingleSheetWithNames =
    "# single indexes with sample names\n"
    "ACGTACGT a.fq\tLiver, day 2\n"
    "TTGGCCAA b.fq\tLiver, day 9\n"
    "GATTACAG a.fq\tBlood\n";
const char* const kDualSheet =
    "# dual indexes; the third sample shares the first one's file\n"
    "ACGTACGT TTGGCCAA a.fq\n"
    "GATTACAG CCAATTGG b.fq\n"
    "TGCATGCA AACCGGTT a.fq\n";
const char* const kDualSheetWithNames =
    "# dual indexes with sample names\n"
    "ACGTACGT TTGGCCAA a.fq\tLiver, day 2\n"
    "GATTACAG CCAATTGG b.fq\tLiver, day 9\n"
    "TGCATGCA AACCGGTT a.fq\tBlood\n";
// clang-format on

const char* const kOutputs[] = {"a.fq", "b.fq", "lost.fq"};

// Lines in a file as zlib reads it (plain or gzip), a last line without '\n' included; -1 when
// the file cannot be opened or read to its end.
long linesOf(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return -1;
  long lines = 0;
  char last = '\n';
  std::vector<char> chunk(1 << 16);
  int got;
  while ((got = gzread(in, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
    for (int i = 0; i < got; i++) lines += chunk[static_cast<size_t>(i)] == '\n';
    last = chunk[static_cast<size_t>(got) - 1];
  }
  bool ok = got == 0;
  gzclose(in);
  if (last != '\n') lines++;
  return ok ? lines : -1;
}

// What every run shares: the in-memory data and sheet files and the scratch output folder.
class RunSetup {
 public:
  RunSetup() : reads("reads.fq"), firstIndexReads("I1.fq") {
    // in the order of option bits 1 (dual) and 2 (sample names)
    const char* sheetTexts[] = {kSingleSheet, kDualSheet, kSingleSheetWithNames,
                                kDualSheetWithNames};
    for (const char* text : sheetTexts) {
      sheets.emplace_back(new MemoryFile("sampleSheet.txt"));
      sheets.back()->assign(std::string(text));
    }
    // tmpfs when there is one: every run creates, fills and syncs three files
    const char* base = getenv("TMPDIR");
    struct stat st;
    if (base == nullptr)
      base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/quillsortRunFuzzer.XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "a scratch output folder can be made");
    outputDir = pattern;
    atexit(removeOutputs);
  }

  MemoryFile reads;
  MemoryFile firstIndexReads;
  std::vector<std::unique_ptr<MemoryFile>> sheets;  // single, dual, single named, dual named
  std::string outputDir;

 private:
  static void removeOutputs();
};

// Never destroyed, so that the exit handler still finds the folder
RunSetup& setup() {
  static RunSetup* shared = new RunSetup;
  return *shared;
}

void RunSetup::removeOutputs() {
  const std::string& dir = setup().outputDir;
  for (const char* name : kOutputs) {
    unlink((dir + "/" + name).c_str());
    unlink((dir + "/" + name + ".gz").c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RunSetup& run = setup();
  uint8_t options = data[0];
  bool compress = (options & 8) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  bool indexFiles = (options & 64) != 0;
  size_t split = indexFiles ? text.find("\n#I1\n") : std::string::npos;
  run.reads.assign(split == std::string::npos ? text : text.substr(0, split + 1));
  if (indexFiles) {
    run.firstIndexReads.assign(split == std::string::npos ? text : text.substr(split + 5));
  }
  const MemoryFile& sheet = *run.sheets[static_cast<size_t>((options >> 1) & 3)];

  std::vector<std::string> args = {"quillsplit", "-d",          "-s", "/dev/null",
                                   "-o",         run.outputDir, "-b", "lost.fq"};
  if ((options & 1) != 0) args.push_back("-i");
  if ((options & 4) != 0) args.push_back("-e");
  if (compress) args.push_back("-c");
  if ((options & 16) != 0) args.push_back("-R");
  if ((options & 32) != 0) {
    args.push_back("-l");
    args.push_back(std::to_string(8 + ((data[1] >> 2) & 3)));
  }
  args.push_back("-t");
  args.push_back(std::to_string(data[1] & 3));
  if (indexFiles) {
    args.push_back("-I");
    args.push_back(run.firstIndexReads.path());
  }
  args.push_back(sheet.path());
  args.push_back(run.reads.path());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int status;
  {
    QuietStderr quiet;
    Index::clearStaticData();
    optind = 0;  // glibc: start getopt afresh, as at program start
    status = quillsplitMain(static_cast<int>(args.size()), argv.data());
  }

  if (status != 0 && status != kNoRecords) return 0;
  long written = 0;
  for (const char* name : kOutputs) {
    long lines = linesOf(run.outputDir + "/" + name + (compress ? ".gz" : ""));
    require(lines >= 0, "every output file of a finished run can be read back");
    require(lines % 4 == 0, "every output file holds whole records of four lines");
    written += lines;
  }
  if (status == kNoRecords) {
    require(written == 0, "a run without records writes no lines");
  } else {
    require(written == linesOf(run.reads.path()), "a finished run writes every line it read");
  }
  return 0;
}
