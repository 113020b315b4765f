// quillsplit's command line: its options, their help text and their checks, and the run's inputs
// made of its data arguments.

#include "commandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const kVersion = "3.1.1";
static const char* const opts = "Aa:Bb:cD:deFhI:ij:k:L:l:m:no:p:Rr:Ss:t:vwx:z:";
static const char* const usage =
    "usage: quillsplit [-A] [-a A1[,A2]] [-B] [-b Filename] [-c] [-D N] [-d] [-e] [-F] [-h] [-I "
    "I1[,I2]] [-i] [-j N] [-k S,MIN,SHORT] [-L N[,M...]] [-l N] [-m FN] [-n] [-o outputDir] [-p "
    "R2] [-R] [-r nn] "
    "[-S] [-s fn] [-t N[,M]] [-v] [-w] "
    "[-x S1[,S2...]] [-z N] [sampleSheet.txt] data.fq";
// clang-format off
static const char* const options[] = {
    "  -A: with -a, mask adapter bases with N instead of trimming them",
    "  -a A1[,A2]: trim adapters from the 3' end of R1 (A1) and R2 (A2); several adapters joined by '+'",
    "  -B: with -c, write BGZF (blocked gzip, indexable with samtools fqidx)",
    "  -b Filename: save non-matching barcodes to file 'Filename'",
    "  -c: compress output files via gzip, append .gz suffix if not present in filenames (default uncompressed)",
    "  -D N: send each read to its closest row, when every other matching row is N more mismatches away (default: the first matching row)",
    "  -d: demultiplex the file(s)",
    "  -e: sample sheet includes 'e'xplanations, i.e. sample names",
    "  -F: with a run folder, also write the reads that failed the instrument's filter (flagged Y)",
    "  -h: display help text",
    "  -I I1[,I2]: take the indexes from index-read files I1 (and I2), one -I per data file",
    "  -i: assume new-style Illumina fastq headers",
    "  -j N: use N threads (default 1; 0: one per available core); outputs are the same for any N",
    "  -k S,MIN,SHORT: with -a, adapter stringency S (default 0.9); a cut read is filled with N up to MIN bases (default 35), and one left with fewer than SHORT template bases is all N (default 22)",
    "  -L N[,M...]: with a run folder, read only lanes N, M, ... (default: every lane)",
    "  -l N: length of 1st index in fastq, if longer than in sample sheet",
    "  -m FN: write per-sample metrics (reads, bases, Q30, mean quality, index quality) to FN as a table",
    "  -n: do not append a .gz suffix to compressed output",
    "  -o Dir: write output files to directory 'Dir'",
    "  -p R2: second read file of each data file, routed with it (one -p per data file)",
    "  -R: reverse complement second index in sample sheet, if dual indexes present (for 4000, NextSeq)",
    "  -r <nn>: report reads with frequency at least 'nn' (default 0.001)",
    "  -S: summarise without sample sheet (required if sample sheet not present)",
    "  -s FN: write summary to FN ('-' indicates stdout) (will overwrite existing file)",
    "  -t N[,M]: allow up to N mismatches per index (default 1), or N in the first index and M in the second",
    "  -v: report version of software and exit",
    "  -w: with -I, also write each output's index reads (I1, I2) beside it",
    "  -x S1[,S2...]: read structures of R1, R2, I1, I2 in that order (8B+T: 8 index bases, then the read)",
    "  -z N: gzip level of compressed output, 1 (fastest) to 12 (smallest) (default 6)",
    nullptr};
// clang-format on

// The distance tally has N + M + 1 columns per row (2 * N + 1 with one number): the bound keeps it
// small and the sum in range; real index parts are a few dozen positions at most.
static const int32_t kMaxThreshold = 1000;
// -D's margin, within the reach of the largest threshold's distances
static const int32_t kMaxMargin = 1000;
// libdeflate's levels
static const int32_t kMinGzipLevel = 1;
static const int32_t kMaxGzipLevel = 12;
// a run folder's lanes are L001 to L099
static const int32_t kMaxLane = 99;

static bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static void doHelp() {
  fprintf(stderr, "%s\n", usage);
  fprintf(stderr, "version: %s\n", kVersion);
  fprintf(stderr, "options:\n");
  for (int i = 0; options[i] != nullptr; i++) fprintf(stderr, "%s\n", options[i]);
}

[[noreturn]] static void failWithHelp() {
  doHelp();
  exit(-1);
}

// Reads text that is an optional sign and decimal digits, nothing else, into value (a number
// beyond an int's range becomes its nearest end); false for any other text.
static bool wholeNumber(const char* text, int32_t& value) {
  const char* digits = text + (text[0] == '-' || text[0] == '+' ? 1 : 0);
  if (digits[0] == '\0' || strspn(digits, "0123456789") != strlen(digits)) return false;
  long long number = strtoll(text, nullptr, 10);  // saturates on overflow
  value = static_cast<int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
  return true;
}

// Reads -t's text, N or N,M, into threshold; false after a printed message that names the number
// that is no whole number or too large, as given.
static bool readThreshold(const char* text, Threshold& threshold) {
  std::string given = text;
  size_t comma = given.find(',');
  bool two = comma != std::string::npos;
  const std::string numbers[2] = {given.substr(0, comma), two ? given.substr(comma + 1) : ""};
  const char* const ofPart[2] = {" of the first index", " of the second index"};
  int32_t values[2] = {0, 0};
  for (int p = 0; p < (two ? 2 : 1); p++) {
    const char* of = two ? ofPart[p] : "";
    if (!wholeNumber(numbers[p].c_str(), values[p])) {
      fprintf(stderr, "Threshold '%s'%s is not a whole number: use -t N or -t N,M.\n",
              numbers[p].c_str(), of);
      return false;
    }
    if (values[p] > kMaxThreshold) {
      fprintf(stderr, "Threshold %s%s is too large: at most %d mismatches per index part.\n",
              numbers[p].c_str(), of, kMaxThreshold);
      return false;
    }
    // every negative number matches nothing; the bound keeps the sum of two within an int
    values[p] = std::max(values[p], -kMaxThreshold);
  }
  threshold = two ? Threshold::ofParts(values[0], values[1]) : Threshold(values[0]);
  return true;
}

// Reads -L's text, N[,M...], into lanes; false after a printed message naming the lane that is no
// whole number from 1 to 99, or is given twice.
static bool readLanes(const char* text, std::vector<int>& lanes) {
  std::string given = text;
  size_t start = 0;
  for (;;) {
    size_t comma = given.find(',', start);
    std::string number = given.substr(start, comma == std::string::npos ? comma : comma - start);
    int32_t lane = 0;
    if (!wholeNumber(number.c_str(), lane) || lane < 1 || lane > kMaxLane) {
      fprintf(stderr, "Lane '%s' is not a lane: use -L N[,M...] with lanes 1 to %d.\n",
              number.c_str(), kMaxLane);
      return false;
    }
    if (std::find(lanes.begin(), lanes.end(), lane) != lanes.end()) {
      fprintf(stderr, "Lane %d is given twice: use -L N[,M...] with each lane once.\n", lane);
      return false;
    }
    lanes.push_back(lane);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Reads -a's and -k's texts (nullptr: not given) into adapters, whose mask -A has set; false
// after a printed message when one is none, or -A or -k comes without -a, or R2's adapters
// without second reads.
static bool readAdapterOptions(const char* adaptersText, const char* trimmingText, bool paired,
                               AdapterSettings& adapters) {
  std::string why;
  if (adaptersText == nullptr) {
    if (adapters.mask) fprintf(stderr, "Masking adapters (-A) needs adapters (-a).\n");
    if (trimmingText != nullptr) fprintf(stderr, "Adapter settings (-k) need adapters (-a).\n");
    return !adapters.mask && trimmingText == nullptr;
  }
  if (!AdapterSettings::parseAdapters(adaptersText, adapters, why) ||
      (trimmingText != nullptr && !AdapterSettings::parseTrimming(trimmingText, adapters, why))) {
    fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  if (!adapters.adapters[1].empty() && !paired) {
    fprintf(stderr, "Adapters of R2 (-a A1,A2) need second reads (-p).\n");
    return false;
  }
  return true;
}

int readOptions(int argc, char** argv, params& pars) {
  pars.non_matching_fn.reset();
  pars.compress = false;
  pars.demux = false;
  pars.extended_metadata = false;
  pars.new_style_headers = false;
  pars.len_first_index = -1;
  pars.no_gz_suffix = false;
  pars.output_dir = ".";
  pars.report_threshold = 0.001f;
  pars.summarize = false;
  pars.no_sample_sheet = false;
  pars.threshold = 1;
  pars.margin = -1;
  pars.summary_file = "-";
  pars.metrics_file.reset();
  pars.reverse_second = false;
  pars.index_files.clear();
  pars.mate_files.clear();
  pars.index_outputs = false;
  pars.threads = 1;
  pars.gzip_level = 6;
  pars.bgzf = false;
  pars.structures_text = nullptr;
  pars.read_structures = ReadStructures();
  pars.adapters = AdapterSettings();
  pars.keep_failed = false;
  pars.lanes.clear();

  // read as whole numbers after the other checks
  const char* threadsText = nullptr;
  const char* levelText = nullptr;
  const char* lanesText = nullptr;
  const char* marginText = nullptr;
  const char* thresholdText = nullptr;
  const char* adaptersText = nullptr;  // read with -A and -k once every option is in
  const char* trimmingText = nullptr;
  int c;
  while ((c = getopt(argc, argv, opts)) != -1) {
    switch (c) {
      case 'A':
        pars.adapters.mask = true;
        break;
      case 'a':
        adaptersText = optarg;
        break;
      case 'k':
        trimmingText = optarg;
        break;
      case 'B':
        pars.bgzf = true;
        break;
      case 'b':
        pars.non_matching_fn = optarg;
        break;
      case 'c':
        pars.compress = true;
        break;
      case 'D':
        marginText = optarg;
        break;
      case 'd':
        pars.demux = true;
        break;
      case 'e':
        pars.extended_metadata = true;
        break;
      case 'F':
        pars.keep_failed = true;
        break;
      case 'h':
        doHelp();
        exit(0);
      case 'I': {
        std::string files = optarg;
        size_t comma = files.find(',');
        if (comma == std::string::npos) {
          pars.index_files.push_back({files});
        } else {
          pars.index_files.push_back({files.substr(0, comma), files.substr(comma + 1)});
        }
        break;
      }
      case 'i':
        pars.new_style_headers = true;
        break;
      case 'j':
        threadsText = optarg;
        break;
      case 'L':
        lanesText = optarg;
        break;
      case 'l':
        pars.len_first_index = atoi(optarg);
        break;
      case 'm':
        pars.metrics_file = optarg;
        break;
      case 'n':
        pars.no_gz_suffix = true;
        break;
      case 'o':
        pars.output_dir = optarg;
        break;
      case 'p':
        pars.mate_files.push_back(optarg);
        break;
      case 'R':
        pars.reverse_second = true;
        break;
      case 'r':
        pars.report_threshold = static_cast<float>(atof(optarg));
        break;
      case 'S':
        pars.no_sample_sheet = true;
        break;
      case 's':
        pars.summarize = true;
        pars.summary_file = optarg;
        break;
      case 't':
        thresholdText = optarg;
        break;
      case 'v':
        fprintf(stderr, "Quillsort: version %s\n", kVersion);
        exit(0);
      case 'w':
        pars.index_outputs = true;
        break;
      case 'x':
        pars.structures_text = optarg;
        break;
      case 'z':
        levelText = optarg;
        break;
      default:
        failWithHelp();
    }
  }

  if (!pars.demux && !pars.summarize) {
    fprintf(stderr,
            "Either '-d' (demultiplex) or '-s' (summarize) or both must be specified, or the "
            "program will not do anything useful.\n");
    failWithHelp();
  }
  if (pars.output_dir != ".") {
    struct stat st;
    if (stat(pars.output_dir.c_str(), &st) != 0) {
      fprintf(stderr, "Output directory '%s' seems not to exist, or cannot be reached.\n\n",
              pars.output_dir.c_str());
      failWithHelp();
    }
    if (!S_ISDIR(st.st_mode)) {
      fprintf(stderr, "Output directory '%s' seems not to be a directory.\n\n",
              pars.output_dir.c_str());
      failWithHelp();
    }
  }
  if (pars.no_sample_sheet && pars.demux) {
    fprintf(stderr, "Sample sheet must be provided for demultiplexing.\n");
    failWithHelp();
  }
  if (optind == argc) failWithHelp();
  if (thresholdText != nullptr && !readThreshold(thresholdText, pars.threshold)) failWithHelp();
  if (levelText != nullptr && !wholeNumber(levelText, pars.gzip_level)) {
    fprintf(stderr, "Gzip level '%s' is not a whole number: use %d to %d.\n", levelText,
            kMinGzipLevel, kMaxGzipLevel);
    failWithHelp();
  }
  if (pars.gzip_level < kMinGzipLevel || pars.gzip_level > kMaxGzipLevel) {
    fprintf(stderr, "Gzip level %d is out of range: use %d to %d.\n", pars.gzip_level,
            kMinGzipLevel, kMaxGzipLevel);
    failWithHelp();
  }
  if (threadsText != nullptr && !wholeNumber(threadsText, pars.threads)) {
    fprintf(stderr, "Thread count '%s' is not a whole number: use 0 or more.\n", threadsText);
    failWithHelp();
  }
  if (pars.threads < 0) {
    fprintf(stderr, "Thread count %d is out of range: use 0 or more.\n", pars.threads);
    failWithHelp();
  }
  if (marginText != nullptr && !wholeNumber(marginText, pars.margin)) {
    fprintf(stderr, "Margin '%s' is not a whole number: use 0 to %d.\n", marginText, kMaxMargin);
    failWithHelp();
  }
  // named as given: a number beyond an int is out of range too, not its nearest end
  if (marginText != nullptr && (pars.margin < 0 || pars.margin > kMaxMargin)) {
    fprintf(stderr, "Margin %s is out of range: use 0 to %d.\n", marginText, kMaxMargin);
    failWithHelp();
  }
  if (lanesText != nullptr && !readLanes(lanesText, pars.lanes)) failWithHelp();
  // a run folder takes no -I or -p of its own
  int dataFiles = 0;
  for (int a = optind + (pars.no_sample_sheet ? 0 : 1); a < argc; a++) {
    if (!isDirectory(argv[a])) dataFiles++;
  }
  if (!pars.index_files.empty() && static_cast<int>(pars.index_files.size()) != dataFiles) {
    fprintf(stderr, "Give one -I per data file: %d given for %d data files.\n",
            static_cast<int>(pars.index_files.size()), dataFiles);
    failWithHelp();
  }
  if (!pars.mate_files.empty() && static_cast<int>(pars.mate_files.size()) != dataFiles) {
    fprintf(stderr, "Give one -p per data file: %d given for %d data files.\n",
            static_cast<int>(pars.mate_files.size()), dataFiles);
    failWithHelp();
  }
  if (pars.bgzf && !pars.compress) {
    fprintf(stderr, "BGZF output (-B) needs compressed output (-c).\n");
    failWithHelp();
  }
  // an I2 output must hold a record beside every record of its R1 output: a data file without I2
  // would leave it short
  for (const std::vector<std::string>& files : pars.index_files) {
    if (pars.index_outputs && files.size() != pars.index_files.front().size()) {
      fprintf(stderr,
              "Index-read outputs (-w) need the same index reads (-I) for every data file.\n");
      failWithHelp();
    }
  }
  // a run folder's second reads are known once its description is read
  bool mayBePaired =
      !pars.mate_files.empty() || dataFiles < argc - optind - (pars.no_sample_sheet ? 0 : 1);
  if (!readAdapterOptions(adaptersText, trimmingText, mayBePaired, pars.adapters)) {
    failWithHelp();
  }
  return optind;
}

// The reads of an input: whether it has second reads and how many index reads.
struct InputReads {
  bool paired = false;
  size_t indexReads = 0;
  bool operator==(const InputReads& other) const {
    return paired == other.paired && indexReads == other.indexReads;
  }
};

// "R1", "R1 and R2", "R1, R2, I1 and I2" and so on
static std::string readsText(const InputReads& reads) {
  std::vector<std::string> names = {"R1"};
  if (reads.paired) names.push_back("R2");
  for (size_t i = 0; i < reads.indexReads; i++) names.push_back("I" + std::to_string(i + 1));
  std::string text = names[0];
  for (size_t n = 1; n < names.size(); n++) {
    text += n + 1 == names.size() ? " and " : ", ";
    text += names[n];
  }
  return text;
}

static std::string inputText(const RunInput& input) {
  return (input.runFolder ? "run folder '" : "data file '") + input.files.reads + "'";
}

bool planInputs(params& pars, char** dataArguments, int count, std::vector<RunInput>& inputs) {
  inputs.clear();
  std::vector<InputReads> reads;
  size_t fastqFiles = 0;
  bool anyFolder = false;
  for (int a = 0; a < count; a++) {
    RunInput input;
    input.files.reads = dataArguments[a];
    InputReads shape;
    if (isDirectory(dataArguments[a])) {
      input.runFolder = true;
      anyFolder = true;
      FolderReads folderReads;
      if (!RunFolderSource::readsOf(input.files.reads, folderReads)) return false;
      shape = InputReads{folderReads.paired, static_cast<size_t>(folderReads.indexReads)};
    } else {
      if (!pars.mate_files.empty()) input.files.mate = pars.mate_files[fastqFiles];
      if (!pars.index_files.empty()) input.files.indexReads = pars.index_files[fastqFiles];
      fastqFiles++;
      shape = InputReads{!input.files.mate.empty(), input.files.indexReads.size()};
    }
    inputs.push_back(input);
    reads.push_back(shape);
  }
  // a FASTQ data file's index-read files may differ from the next one's; a run folder's reads
  // must be every input's, or its outputs would hold records of other reads
  for (size_t i = 1; anyFolder && i < inputs.size(); i++) {
    if (!(reads[i] == reads[0])) {
      fprintf(stderr, "%s has %s, but %s has %s: give inputs of the same reads\n",
              inputText(inputs[0]).c_str(), readsText(reads[0]).c_str(),
              inputText(inputs[i]).c_str(), readsText(reads[i]).c_str());
      return false;
    }
  }
  if (!anyFolder && pars.keep_failed) {
    fprintf(stderr, "Failed-filter reads (-F) need a run folder.\n");
    failWithHelp();
  }
  if (!anyFolder && !pars.lanes.empty()) {
    fprintf(stderr, "Lanes (-L) need a run folder.\n");
    failWithHelp();
  }
  if (pars.index_outputs && !anyFolder && pars.index_files.empty()) {
    fprintf(stderr, "Index-read outputs (-w) need index-read files (-I).\n");
    failWithHelp();
  }
  if (pars.index_outputs && anyFolder && reads[0].indexReads == 0) {
    fprintf(stderr, "Index-read outputs (-w) need index reads: %s has none.\n",
            inputText(inputs[0]).c_str());
    failWithHelp();
  }
  bool paired = !inputs.empty() && reads[0].paired;
  if (anyFolder && !pars.adapters.adapters[1].empty() && !paired) {
    fprintf(stderr, "Adapters of R2 (-a A1,A2) need second reads: %s has none.\n",
            inputText(inputs[0]).c_str());
    failWithHelp();
  }
  if (pars.structures_text != nullptr) {
    for (const std::vector<std::string>& files : pars.index_files) {
      if (files.size() != pars.index_files.front().size()) {
        fprintf(stderr,
                "Read structures (-x) hold for every data file: give the same index reads (-I) "
                "for each.\n");
        failWithHelp();
      }
    }
    std::string why;
    size_t indexReads = anyFolder                  ? reads[0].indexReads
                        : pars.index_files.empty() ? 0
                                                   : pars.index_files.front().size();
    if (!ReadStructures::parse(pars.structures_text, anyFolder ? paired : !pars.mate_files.empty(),
                               indexReads, pars.read_structures, why)) {
      fprintf(stderr, "%s\n", why.c_str());
      failWithHelp();
    }
  }
  // with neither index reads nor index bases in its read structures, a run folder's reads carry
  // no code to route by
  bool structuresIndex = pars.read_structures.given() && pars.read_structures.givesIndex();
  if (anyFolder && !pars.no_sample_sheet && reads[0].indexReads == 0 && !structuresIndex) {
    fprintf(stderr,
            "%s has no index reads: its reads cannot be sorted by a sample sheet (summarize "
            "it with -S)\n",
            inputText(inputs[0]).c_str());
    return false;
  }
  return true;
}
