// quillsplit: sorts the reads of FASTQ files by the index in their headers into one file per
// sample, and summarizes what went where.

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

#include "adapters.h"
#include "fileName.h"
#include "index.h"
#include "outputSet.h"
#include "readStructure.h"
#include "recordSource.h"
#include "reportWriting.h"
#include "runMetrics.h"
#include "runReport.h"
#include "sampleSheet.h"
#include "staging.h"
#include "target.h"
#include "util.h"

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
  // per data file, in their order: its index-read files (I1, and I2 after a comma); none given:
  // the headers carry the indexes
  std::vector<std::vector<std::string>> index_files;
  // per data file, in their order: its second read file (R2); none given: single reads
  std::vector<std::string> mate_files;
  bool index_outputs;
  int32_t threads;
  int32_t gzip_level;
  bool bgzf;
  // -x: how each read's bases divide into index, UMI, written and skipped ones
  ReadStructures read_structures;
  // -a, -A, -k: the adapters cut from the 3' end of each read, and how
  AdapterSettings adapters;
};

static const char* const version = "3.1.1";
static const char* const opts = "Aa:Bb:cD:dehI:ij:k:l:m:no:p:Rr:Ss:t:vwx:z:";
static const char* const usage =
    "usage: quillsplit [-A] [-a A1[,A2]] [-B] [-b Filename] [-c] [-D N] [-d] [-e] [-h] [-I "
    "I1[,I2]] [-i] [-j N] [-k S,MIN,SHORT] [-l N] [-m FN] [-n] [-o outputDir] [-p R2] [-R] [-r nn] "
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
    "  -h: display help text",
    "  -I I1[,I2]: take the indexes from index-read files I1 (and I2), one -I per data file",
    "  -i: assume new-style Illumina fastq headers",
    "  -j N: use N threads (default 1; 0: one per available core); outputs are the same for any N",
    "  -k S,MIN,SHORT: with -a, adapter stringency S (default 0.9); a cut read is filled with N up to MIN bases (default 35), and one left with fewer than SHORT template bases is all N (default 22)",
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

static const int kFailure = 255;
static const int kNoRecords = 254;
// The distance tally has N + M + 1 columns per row (2 * N + 1 with one number): the bound keeps it
// small and the sum in range; real index parts are a few dozen positions at most.
static const int32_t kMaxThreshold = 1000;
// -D's margin, within the reach of the largest threshold's distances
static const int32_t kMaxMargin = 1000;
// libdeflate's levels
static const int32_t kMinGzipLevel = 1;
static const int32_t kMaxGzipLevel = 12;

// The caller started the program with standard output closed: a report there cannot be written.
static bool stdoutClosed = false;

// The distance tally: per sheet row, the reads routed to it with d mismatches
using Tally = std::vector<RowTally>;

static void doHelp() {
  fprintf(stderr, "%s\n", usage);
  fprintf(stderr, "version: %s\n", version);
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

static int readOptions(int argc, char** argv, params& pars) {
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
  pars.read_structures = ReadStructures();
  pars.adapters = AdapterSettings();

  // read as whole numbers after the other checks
  const char* threadsText = nullptr;
  const char* levelText = nullptr;
  const char* structuresText = nullptr;  // read once the reads are known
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
        fprintf(stderr, "Quillsort: version %s\n", version);
        exit(0);
      case 'w':
        pars.index_outputs = true;
        break;
      case 'x':
        structuresText = optarg;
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
  int dataFiles = argc - optind - (pars.no_sample_sheet ? 0 : 1);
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
  if (pars.index_outputs && pars.index_files.empty()) {
    fprintf(stderr, "Index-read outputs (-w) need index-read files (-I).\n");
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
  if (!readAdapterOptions(adaptersText, trimmingText, !pars.mate_files.empty(), pars.adapters)) {
    failWithHelp();
  }
  if (structuresText != nullptr) {
    for (const std::vector<std::string>& files : pars.index_files) {
      if (files.size() != pars.index_files.front().size()) {
        fprintf(stderr,
                "Read structures (-x) hold for every data file: give the same index reads (-I) "
                "for each.\n");
        failWithHelp();
      }
    }
    std::string why;
    size_t indexReads = pars.index_files.empty() ? 0 : pars.index_files.front().size();
    if (!ReadStructures::parse(structuresText, !pars.mate_files.empty(), indexReads,
                               pars.read_structures, why)) {
      fprintf(stderr, "%s\n", why.c_str());
      failWithHelp();
    }
  }
  return optind;
}

// Adds a read routed to row pos, d mismatches away from the row's index, to the distance tally.
static void tallyDistance(Tally& expected, int pos, int32_t d) {
  std::vector<int64_t>& row = expected[static_cast<size_t>(pos)].byDistance;
  if (d >= 0 && static_cast<size_t>(d) < row.size()) row[static_cast<size_t>(d)]++;
}

// The row a read's index belongs to, and its distance from that row, depend only on its code,
// and each code has one Index: the rows are searched once per distinct code, not once per read,
// so the closest-row rule (-D) costs what the first match costs.
class RouteMemo {
 public:
  struct Route {
    int row;       // -1: no row matches, or the read is ambiguous
    int distance;  // from the row's index
  };
  RouteMemo(SampleSheet* rowSource, Threshold tolerance, int closestMargin)
      : sheet(rowSource), stringency(tolerance), margin(closestMargin) {}
  const Route& route(const Index& read) {
    size_t id = static_cast<size_t>(read.id());
    if (id >= routes.size()) routes.resize(std::max(id + 1, routes.size() * 2), Route{kUnknown, 0});
    Route& known = routes[id];
    if (known.row == kUnknown) {
      RowSearch::Claim claim = sheet->claim(read, stringency, margin);
      known.row = claim.row;
      known.distance = claim.row < 0 ? 0 : claim.distance;
    }
    return known;
  }

 private:
  static constexpr int kUnknown = -2;
  SampleSheet* sheet;
  Threshold stringency;
  int margin;
  std::vector<Route> routes;
};

// How the pass routes a read: the sheet (nullptr: summarizing only) and the mismatches allowed,
// and what it does with it.
struct Routing {
  SampleSheet* sheet;
  Threshold stringency;
  int margin;      // -D, or -1
  bool demux;      // each read to its row's files
  bool summarize;  // the report will say what the loss line would
  int threads;     // more than one: every input decompressed on threads of its own
  const ReadStructures& structures;  // -x: cut every read by them, when given
  const AdapterSettings& adapters;   // -a: cut the adapters from every read, when given
};

// Adds the qualities of a record's bases to counts: over its sequence line (its line end, and with
// trimSpace any white space after its bases, left out), the quality bytes at the same places; a
// quality line shorter than its bases counts the missing ones at quality 0.
static void countRecordQualities(const RecordSource::Lines& lines, bool trimSpace,
                                 QualityCounts& counts) {
  const char* sequence = lines.text + lines.headerLength;
  const char* end = lines.text + lines.length - 1;  // the last line's '\n'
  // the three lines hold three '\n': with a bare "+" line and as many qualities as bases, they
  // stand at half of what is left after the "\n+\n" and the last one; else they are looked for
  size_t rest = lines.length - lines.headerLength;
  size_t half = rest >= 4 ? (rest - 4) / 2 : 0;
  const char* sequenceEnd = sequence + half;
  const char* qualities = sequenceEnd + 3;
  if (rest < 4 || rest % 2 != 0 || memcmp(sequenceEnd, "\n+\n", 3) != 0) {
    sequenceEnd =
        static_cast<const char*>(memchr(sequence, '\n', static_cast<size_t>(end - sequence)));
    qualities = static_cast<const char*>(
                    memchr(sequenceEnd + 1, '\n', static_cast<size_t>(end - sequenceEnd))) +
                1;
  }
  size_t bases = static_cast<size_t>(sequenceEnd - sequence);
  if (trimSpace) {
    while (bases > 0 && isspace(static_cast<unsigned char>(sequence[bases - 1]))) bases--;
  } else if (bases > 0 && sequence[bases - 1] == '\r') {
    bases--;
  }
  size_t qualityBytes = static_cast<size_t>(end - qualities);
  if (qualityBytes > 0 && qualities[qualityBytes - 1] == '\r') qualityBytes--;
  size_t counted = std::min(bases, qualityBytes);
  countQualities(qualities, counted, counts);
  counts.bases += static_cast<int64_t>(bases - counted);
}

// The metrics table (-m) as the pass fills it: each record adds to the row it routes to (the last
// row: the lost reads, or every read of a run without a sheet) its read, the qualities of the
// bases the run writes of R1 (and R2), and those of the index bases when they come with
// qualities: the B segments of the read structures, or else the index reads.
// The files the metrics table names: each of the first rows' (none when the run writes no row's
// file), then the unmatched reads', each its first segment's path as the run writes it (R1, else
// the first it writes), "" for none.
std::vector<std::string> metricsFiles(const OutputSet& outputs, int rows) {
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

class MetricsCounter {
 public:
  MetricsCounter(RunMetrics& metrics, const RecordCutter* recordCutter)
      : table(metrics), cutter(recordCutter) {}
  size_t lostRow() const { return table.rows.size() - 1; }
  // cuts: the adapter rule's of R1 and R2, nullptr without adapters
  void count(size_t row, const RecordSource::Record& record, const CutRead* cuts) {
    RowMetrics& into = table.rows[row];
    into.reads++;
    for (int read = 0; read < (table.paired ? 2 : 1); read++) {
      if (cuts != nullptr && cuts[read].cut.cut) {
        countCut(cuts[read].view.qualities, cuts[read].cut, into.read[read]);
      } else if (cutter != nullptr) {
        cutter->countQualities(read, 'T', into.read[read]);
      } else {
        countRecordQualities(read == 0 ? record.read : record.mate, false, into.read[read]);
      }
    }
    if (!table.indexQualities) return;
    if (cutter != nullptr && cutter->givesIndex()) {
      for (int read = 0; read < ReadStructures::kReads; read++) {
        cutter->countQualities(read, 'B', into.index);
      }
      return;
    }
    // the index reads' bases as the index is taken from them
    for (const RecordSource::Lines& lines : record.indexReads) {
      if (lines.text != nullptr) countRecordQualities(lines, true, into.index);
    }
  }

 private:
  RunMetrics& table;
  const RecordCutter* cutter;
};

// What the pass writes and counts: the output files, the distance tally, the lost reads and,
// with -m, the metrics table (nullptr without).
struct PassOutputs {
  const OutputSet& files;
  Tally& expected;
  int64_t lost;
  RunMetrics* metrics;
};

// Writes one record to dest: the header trimmed, ended as its sequence line is (CR LF or LF), the
// other three lines as they are, but for the line end of a CR LF file's last line. Nothing happens
// without a target or a record; false after the target said why.
static bool writeRecord(Target* dest, const RecordSource::Lines& lines) {
  if (dest == nullptr || lines.text == nullptr) return true;
  if (lines.trimmed + 1 == lines.headerLength) {
    lines.text[lines.trimmed] = '\n';  // where the trimming left its NUL
    return dest->write(lines.text, lines.length);
  }
  const char* sequence = lines.text + lines.headerLength;
  size_t rest = lines.length - lines.headerLength;
  // every line of a record ends in '\n'
  const char* sequenceEnd = static_cast<const char*>(memchr(sequence, '\n', rest));
  bool crlf = sequenceEnd > sequence && sequenceEnd[-1] == '\r';
  // the line end the reader added to a file's last line is a bare '\n'
  bool lastBare = crlf && lines.text[lines.length - 2] != '\r';
  return dest->write(lines.text, lines.trimmed) &&
         dest->write(crlf ? "\r\n" : "\n", crlf ? 2 : 1) &&
         (lastBare ? dest->write(sequence, rest - 1) && dest->write("\r\n", 2)
                   : dest->write(sequence, rest));
}

// Writes a record read whole whose bases the adapter rule cut to dest: its header trimmed, its
// bases and qualities as the cut says, its '+' line as read, every line ended as its sequence
// line is (CR LF or LF); false after the target said why.
static bool writeCutRecord(Target& dest, const RecordSource::Lines& lines, const CutRead& read) {
  const char* afterBases = read.view.bases + read.view.length;
  bool crlf = afterBases[0] == '\r';
  const char* lineEnd = crlf ? "\r\n" : "\n";
  size_t lineEndLength = crlf ? 2 : 1;
  const char* plus = afterBases + lineEndLength;
  size_t plusLength = static_cast<size_t>(read.view.qualities - plus) - 1;
  if (plusLength > 0 && plus[plusLength - 1] == '\r') plusLength--;
  return dest.write(lines.text, lines.trimmed) && dest.write(lineEnd, lineEndLength) &&
         writeCut(dest, read.view.bases, read.cut, false) && dest.write(lineEnd, lineEndLength) &&
         dest.write(plus, plusLength) && dest.write(lineEnd, lineEndLength) &&
         writeCut(dest, read.view.qualities, read.cut, true) && dest.write(lineEnd, lineEndLength);
}

// Writes each record of a read cluster to its segment's target in dest, cut by its read
// structure when the run has them and R1 and R2 by their adapter cuts (nullptr: none); false
// after the target said why.
static bool writeRecords(const OutputSet::Files& dest, const RecordSource::Record& record,
                         const RecordCutter* cutter, const CutRead* cuts) {
  const RecordSource::Lines* reads[OutputSet::kSegments] = {
      &record.read, &record.mate, &record.indexReads[0], &record.indexReads[1]};
  for (int segment = 0; segment < OutputSet::kSegments; segment++) {
    Target* target = dest.segment[segment];
    const RecordSource::Lines& lines = *reads[segment];
    if (target == nullptr || lines.text == nullptr) continue;
    const CutRead* cut =
        cuts != nullptr && segment < 2 && cuts[segment].cut.cut ? &cuts[segment] : nullptr;
    bool written = cutter != nullptr ? cutter->write(*target, segment, lines.trimmed, cut)
                   : cut != nullptr  ? writeCutRecord(*target, lines, *cut)
                                     : writeRecord(target, lines);
    if (!written) return false;
  }
  return true;
}

// The template bases of a record read whole: its sequence line's bases and the quality line's,
// their line ends left out. False after a printed message naming the record (number `record` of
// path) when the two are not as many.
static bool wholeTemplate(const RecordSource::Lines& lines, const char* path, int64_t record,
                          TemplateView& view) {
  const char* sequence = lines.text + lines.headerLength;
  const char* end = lines.text + lines.length - 1;  // the last line's '\n'
  // with a bare "+" line and as many qualities as bases, the sequence line ends at half of what
  // follows the header; else the line ends are looked for
  size_t rest = lines.length - lines.headerLength;
  const char* sequenceEnd = sequence + (rest >= 4 ? (rest - 4) / 2 : 0);
  const char* qualities = sequenceEnd + 3;
  if (rest < 4 || rest % 2 != 0 || memcmp(sequenceEnd, "\n+\n", 3) != 0) {
    sequenceEnd =
        static_cast<const char*>(memchr(sequence, '\n', static_cast<size_t>(end - sequence)));
    qualities = static_cast<const char*>(
                    memchr(sequenceEnd + 1, '\n', static_cast<size_t>(end - sequenceEnd))) +
                1;
  }
  size_t bases = static_cast<size_t>(sequenceEnd - sequence);
  if (bases > 0 && sequence[bases - 1] == '\r') bases--;
  size_t qualityCount = static_cast<size_t>(end - qualities);
  if (qualityCount > 0 && qualities[qualityCount - 1] == '\r') qualityCount--;
  if (qualityCount != bases) {
    fprintf(stderr, "record %" PRId64 " of '%s' has %zu bases but %zu qualities\n", record, path,
            bases, qualityCount);
    return false;
  }
  view = TemplateView{sequence, qualities, bases};
  return true;
}

// Routes every record of the inputs, with its mate and index reads, to its files; the number of
// records (pairs), or -1 after a printed message.
static int64_t splitFile(const std::vector<DataFile>& inputs, const Routing& routing,
                         PassOutputs& outputs) {
  int64_t count = 0;
  int64_t bad = 0;
  RecordSource source(routing.threads);
  RouteMemo memo(routing.sheet, routing.stringency, routing.margin);
  RecordCutter cutter(routing.structures);
  const RecordCutter* cut = routing.structures.given() ? &cutter : nullptr;
  if (cut != nullptr) source.cutWith(&cutter);
  std::optional<AdapterTrimmer> trimmer;
  if (routing.adapters.given()) {
    // index or UMI bases before a read's template lie on its adapter's side of the insert: the
    // pair's overlap then says nothing of where either template ends
    const ReadStructures& structures = routing.structures;
    trimmer.emplace(routing.adapters, structures.templateFromStart(ReadStructures::R1) &&
                                          structures.templateFromStart(ReadStructures::R2));
  }
  CutRead cuts[2];
  const OutputSet::Files* unmatched = outputs.files.unmatched();
  std::optional<MetricsCounter> metrics;
  if (outputs.metrics != nullptr) metrics.emplace(*outputs.metrics, cut);
  for (const DataFile& input : inputs) {
    fprintf(stderr, "opening %s...\n", input.reads.c_str());
    if (!source.open(input)) return -1;
    RecordSource::Record record;
    int got;
    int64_t fileRecord = 0;
    while ((got = source.next(record)) > 0) {
      fileRecord++;
      if (trimmer) {
        bool paired = record.mate.text != nullptr;
        if (cut != nullptr) {
          cuts[0].view = cutter.templateOf(ReadStructures::R1);
          if (paired) cuts[1].view = cutter.templateOf(ReadStructures::R2);
        } else if (!wholeTemplate(record.read, input.reads.c_str(), fileRecord, cuts[0].view) ||
                   (paired &&
                    !wholeTemplate(record.mate, input.mate.c_str(), fileRecord, cuts[1].view))) {
          return -1;
        }
        trimmer->cutRecord(cuts[0], paired ? &cuts[1] : nullptr);
      }
      const OutputSet::Files* dest = nullptr;
      int row = -1;  // none: lost, or a run without a sheet
      if (routing.sheet != nullptr) {
        const RouteMemo::Route& route = memo.route(*record.index);
        row = route.row;
        if (route.row < 0) {
          dest = unmatched;
          bad++;
        } else {
          tallyDistance(outputs.expected, route.row, route.distance);
          if (routing.demux) dest = outputs.files.forRow(route.row);
        }
      }
      const CutRead* cutReads = trimmer ? cuts : nullptr;
      if (metrics) {
        metrics->count(row < 0 ? metrics->lostRow() : static_cast<size_t>(row), record, cutReads);
      }
      // the target said why a write failed
      if (dest != nullptr && !writeRecords(*dest, record, cut, cutReads)) return -1;
      count++;
      if (count % 100000 == 0) fprintf(stderr, "%11" PRId64 "\r", count);
    }
    if (got < 0) return -1;  // the source said why
    source.close();
  }
  outputs.lost += bad;
  if (routing.demux && !routing.summarize) {
    fprintf(stderr, "lost %" PRId64 "/%" PRId64 " reads (%.1f%%)\n", bad, count, perc(bad, count));
  }
  return count;
}

// The files of each data file: its reads, its mate and its index-read files.
static std::vector<DataFile> inputsOf(const params& pars, char** dataFiles, int count) {
  std::vector<DataFile> inputs(static_cast<size_t>(count));
  for (size_t f = 0; f < inputs.size(); f++) {
    inputs[f].reads = dataFiles[f];
    if (!pars.mate_files.empty()) inputs[f].mate = pars.mate_files[f];
    if (!pars.index_files.empty()) inputs[f].indexReads = pars.index_files[f];
  }
  return inputs;
}

// False after a printed message when a second read file is also the sheet, a data file, an
// index-read file or another data file's second read file: its records would be read twice.
static bool matesStandApart(const std::vector<DataFile>& inputs,
                            const std::vector<std::string>& otherInputs) {
  std::vector<FileName> seen;
  for (const std::string& path : otherInputs) seen.push_back(identify(path));
  for (const DataFile& input : inputs) {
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
                          const params& pars) {
  RunReport report;
  report.config = configOf(pars);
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
  std::vector<DataFile> inputs = inputsOf(pars, argv + ind, argc - ind);
  for (const DataFile& input : inputs) {
    outputOptions.inputs.push_back(input.reads);
    outputOptions.inputs.insert(outputOptions.inputs.end(), input.indexReads.begin(),
                                input.indexReads.end());
  }
  if (!matesStandApart(inputs, outputOptions.inputs)) return kFailure;
  for (const DataFile& input : inputs) {
    if (!input.mate.empty()) outputOptions.inputs.push_back(input.mate);
    if (pars.index_outputs) {
      outputOptions.indexOutputs =
          std::max(outputOptions.indexOutputs, static_cast<int>(input.indexReads.size()));
    }
  }
  // a read whose structure has no T segment writes no output of its own
  const ReadStructures& structures = pars.read_structures;
  outputOptions.paired =
      !pars.mate_files.empty() && (!structures.given() || structures.writes(ReadStructures::R2));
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
  Routing routing{sheet,          pars.threshold, pars.margin, pars.demux,
                  pars.summarize, threads,        structures,  pars.adapters};
  std::optional<RunMetrics> metrics;
  if (pars.metrics_file) {
    bool indexQualities =
        !pars.index_files.empty() || (structures.given() && structures.givesIndex());
    metrics = emptyMetrics(expected, sheet != nullptr, outputOptions.paired, indexQualities);
    for (size_t r = 0; r + 1 < rowFiles.size() && r + 1 < metrics->rows.size(); r++) {
      metrics->rows[r].file = rowFiles[r];
    }
    metrics->rows.back().file = rowFiles.back();
  }
  PassOutputs passOutputs{outputs, expected, 0, metrics ? &*metrics : nullptr};
  int64_t total = splitFile(inputs, routing, passOutputs);
  // Every output is complete before the report starts: a reader of the report that stops early
  // (`| head`) may cut the report, never a sample's file; and a report is written only beside
  // outputs that are whole. Until they all are, every earlier file stays as it was.
  bool closed = outputs.close();
  if (total < 0 || !closed) return kFailure;
  if (total == 0) {
    fprintf(stderr, "%s: empty file\n", argv[ind]);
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
  TableFile report;
  TableFile table;
  auto summarize = [&]() {
    return summarizeFile(report, total, expected, passOutputs.lost, pars.threshold, sheet,
                         static_cast<double>(pars.report_threshold), pars);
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
