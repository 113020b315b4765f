// quillsplit-report: reads the reports of quillsplit runs, merges the reports of one run's
// parts into the report of the whole run, explains why reads were lost, and writes the numbers
// for MultiQC, for scripts (JSON) and for people (one HTML page).

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explain.h"
#include "hopping.h"
#include "laneSettings.h"
#include "reportMerging.h"
#include "reportReading.h"
#include "reportWriting.h"
#include "runMetrics.h"
#include "runReport.h"
#include "runView.h"
#include "sampleSheet.h"
#include "views.h"

#ifndef QUILLSORT_VERSION
#error "QUILLSORT_VERSION comes from the project's version in CMake"
#endif

namespace {

// Reads the command line, loads and cross-checks the inputs and hands the results to the writers
// of the views. main takes the reports as parts of one run, merges them, and joins the sheet, the
// metrics tables and the settings to that run. With --lanes, writeLanes takes over and keeps the
// lanes' reports apart in one RunView. The helpers that load inputs print their own message and
// return false or nullptr, so a caller just returns kFailure. Inputs are read and checked before
// the first writeFile; a failed writeFile does not stop the later ones, and ok carries it to the
// exit status.
const int kDone = 0;
const int kFailure = 255;

const char* const kUsage =
    "usage: quillsplit-report [--merged FILE] [--merged-metrics FILE] [-r nn] [--sheet FILE] "
    "[--metrics FILE]... [--settings FILE]... [--json FILE] [--hopping FILE] [--multiqc DIR] "
    "[--html FILE] "
    "[--title TEXT] [--run NAME] [--label TEXT] [--lanes] [--index-files] [--output-dir DIR] [-h] "
    "[-v] "
    "REPORT...";
// clang-format off
const char* const kOptions[] = {
    "  -m, --merged FILE: write the report of the whole run, merged from REPORTs of its parts ('-': standard output, instead of the explanation)",
    "      --merged-metrics FILE: write the metrics table of the whole run: the --metrics of its parts added up, or with --lanes each sample's sums across lanes and each lane's lost reads",
    "  -r, --frequency nn: report codes with frequency above 'nn' in the merged report, and call a lost code frequent above it (default 0.001)",
    "  -s, --sheet FILE: the run's sample sheet, to name each row's output file",
    "  -M, --metrics FILE: the metrics table (quillsplit -m) of a REPORT, given once per REPORT in their order: every view shows each sample's yield and qualities",
    "      --settings FILE: a lane's settings (quillsplit-sheet -j), once per REPORT with --lanes or once for the run: every view shows each sample's project, the run view groups samples by project",
    "  -j, --json FILE: write the run and the explanation as JSON",
    "      --hopping FILE: write the index-hopping table as TSV: every pair of rows whose indexes hopped reads carry, with its reads (with --lanes each lane's, then the run's as lane 'all')",
    "  -q, --multiqc DIR: write MultiQC custom-content files into DIR (created if missing)",
    "  -w, --html FILE: write the run's page, one self-contained HTML file",
    "      --title TEXT: the run (and lane) the views are about, for the page's heading and the JSON (\"run 214, lane 2\")",
    "      --run NAME: the run's name, for the JSON and first in each MultiQC row's name (\"214 L002 PA-001\"), so that the rows of several runs stay apart in one MultiQC report",
    "      --label TEXT: name each MultiQC row after this part of the run (\"L002\"), so that the rows of several lanes stay apart in one MultiQC report, and the lane of the --hopping table's rows (default: all)",
    "      --lanes: the REPORTs (NAME=FILE, or FILE for 'lane N') are the lanes of one run with different samples: write the run view, each lane's verdict and the causes across lanes",
    "      --index-files: the REPORTs' runs read their indexes from index files (quillsplit -I), which a report does not say: lost reads whose two parts are swapped in every read are advised the files' order (-I I1,I2), not a change of the sheet",
    "  -o, --output-dir DIR: output directory to state in the merged report (default: the first REPORT's)",
    "  -h, --help: display help text",
    "  -v, --version: report version of software and exit",
    nullptr};
// clang-format on

struct Options {
  // An unset optional means the output was not asked for; "-" stands for standard output in the
  // options that go through writeFile as a path.
  std::optional<std::string> merged;
  float frequency = 0.001f;
  bool frequencyGiven = false;
  std::optional<std::string> mergedMetrics;
  std::optional<std::string> sheet;
  // Empty or as long as reports, which readOptions checks; the tables are matched to the reports
  // by position.
  std::vector<std::string> metrics;
  // Empty, or one path per report with --lanes and a single one without.
  std::vector<std::string> settings;
  std::optional<std::string> json;
  std::optional<std::string> hopping;
  std::optional<std::string> multiqc;
  std::optional<std::string> html;
  std::string title;
  // Empty when not given; main then calls the rows of the hopping table "all".
  std::string label;
  std::string run;
  bool lanes = false;
  bool indexFiles = false;
  std::optional<std::string> outputDir;
  // As given on the command line: paths, or with --lanes also NAME=FILE, which writeLanes takes
  // apart.
  std::vector<std::string> reports;
};

void printHelp(FILE* dest) {
  fprintf(dest, "%s\n", kUsage);
  fprintf(dest, "version: %s\n", QUILLSORT_VERSION);
  fprintf(dest, "options:\n");
  // The nullptr at the end of kOptions stops the loop, so a new option's line has to go before it.
  for (int i = 0; kOptions[i] != nullptr; i++) fprintf(dest, "%s\n", kOptions[i]);
  fprintf(dest,
          "Explains the lost reads of the run on standard output. Exit status: 0 done, 255 bad "
          "input or command line (nothing written) or an output that cannot be written.\n");
}

// Does not return, so callers may pass the c_str() of a temporary string and need no code after
// the call.
[[noreturn]] void failWithUsage(const char* why) {
  fprintf(stderr, "quillsplit-report: %s\n%s\n", why, kUsage);
  exit(kFailure);
}

Options readOptions(int argc, char** argv) {
  // The last column is what the switch below receives. Options without a short form have a capital
  // letter there that is missing from the short option string, so -N, for example, is still an
  // unknown option while --merged-metrics works.
  static const option longOptions[] = {{"merged", required_argument, nullptr, 'm'},
                                       {"frequency", required_argument, nullptr, 'r'},
                                       {"merged-metrics", required_argument, nullptr, 'N'},
                                       {"sheet", required_argument, nullptr, 's'},
                                       {"metrics", required_argument, nullptr, 'M'},
                                       {"settings", required_argument, nullptr, 'S'},
                                       {"json", required_argument, nullptr, 'j'},
                                       {"hopping", required_argument, nullptr, 'H'},
                                       {"multiqc", required_argument, nullptr, 'q'},
                                       {"html", required_argument, nullptr, 'w'},
                                       {"title", required_argument, nullptr, 'T'},
                                       {"label", required_argument, nullptr, 'L'},
                                       {"run", required_argument, nullptr, 'U'},
                                       {"lanes", no_argument, nullptr, 'A'},
                                       {"index-files", no_argument, nullptr, 'I'},
                                       {"output-dir", required_argument, nullptr, 'o'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'v'},
                                       {nullptr, 0, nullptr, 0}};
  Options o;
  int c;
  // Silences getopt's own messages. Together with the ':' that starts the option string, which
  // makes a missing value come back as ':' instead of '?', this leaves the wording to
  // failWithUsage.
  opterr = 0;
  while ((c = getopt_long(argc, argv, ":m:r:s:M:j:q:w:o:hv", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'm':
        o.merged = optarg;
        break;
      case 'r': {
        char* end = nullptr;
        double value = strtod(optarg, &end);
        // strtod stops at the first character it cannot use, so "0.1x" leaves end on the x. The
        // empty text needs its own test: there end already stands on the terminating zero.
        if (*optarg == '\0' || *end != '\0') {
          failWithUsage(("'" + std::string(optarg) + "' is not a frequency").c_str());
        }
        o.frequency = static_cast<float>(value);
        // the frequency goes into JSON and into the merged report, which is read back
        if (!frequencyAllowed(value)) {
          failWithUsage(("'" + std::string(optarg) +
                         "' is not a frequency: give a share from 0 up, or -1 for every code")
                            .c_str());
        }
        o.frequencyGiven = true;
        break;
      }
      case 'N':
        o.mergedMetrics = optarg;
        break;
      case 's':
        o.sheet = optarg;
        break;
      case 'M':
        o.metrics.emplace_back(optarg);
        break;
      case 'S':
        o.settings.emplace_back(optarg);
        break;
      case 'j':
        o.json = optarg;
        break;
      case 'H':
        o.hopping = optarg;
        break;
      case 'q':
        o.multiqc = optarg;
        break;
      case 'w':
        o.html = optarg;
        break;
      case 'T':
        o.title = optarg;
        break;
      case 'L':
        o.label = optarg;
        break;
      case 'U':
        o.run = optarg;
        break;
      case 'A':
        o.lanes = true;
        break;
      case 'I':
        o.indexFiles = true;
        break;
      case 'o':
        o.outputDir = optarg;
        break;
      case 'h':
        printHelp(stdout);
        // Leaves at once, so -h and -v work without any REPORT; only the options before them have
        // been checked.
        exit(kDone);
      case 'v':
        printf("quillsplit-report: version %s\n", QUILLSORT_VERSION);
        exit(kDone);
      case ':':
        failWithUsage(("option '" + std::string(argv[optind - 1]) + "' needs a value").c_str());
      default:
        failWithUsage(("unknown option '" + std::string(argv[optind - 1]) + "'").c_str());
    }
  }
  // After the loop optind is the index of the first argument that is not an option.
  for (int i = optind; i < argc; i++) o.reports.emplace_back(argv[i]);
  if (o.reports.empty()) failWithUsage("no report given");
  // --merged-metrics is still allowed with --lanes, where it writes sums per sample and not one
  // merged table.
  if (o.lanes && (o.merged || o.sheet || o.outputDir)) {
    failWithUsage(
        "--lanes keeps each lane's report apart: it takes no --merged, --sheet or "
        "--output-dir");
  }
  // The equal counts let readMetricsTables use one index for the tables, the reports and their
  // names.
  if (!o.metrics.empty() && o.metrics.size() != o.reports.size()) {
    failWithUsage("give --metrics once per REPORT, in their order, or not at all");
  }
  // Both modes rely on this: with --metrics given, samples is set, and writing the merged metrics
  // reads it without another test.
  if (o.mergedMetrics && o.metrics.empty()) {
    failWithUsage("--merged-metrics adds up the tables of --metrics: give them");
  }
  // Without --lanes the reports are parts of one run, so one settings file covers them all,
  // however many there are.
  size_t settingsWanted = o.lanes ? o.reports.size() : 1;
  if (!o.settings.empty() && o.settings.size() != settingsWanted) {
    failWithUsage(o.lanes ? "give --settings once per lane, in their order, or not at all"
                          : "give --settings once for the run, or not at all");
  }
  return o;
}

// The whole file; false after a message when it cannot be read.
bool readFile(const std::string& path, std::string& text) {
  // Opening a directory for reading can succeed and fail only at the first read, so it is refused
  // here with a plainer message. When stat itself fails, fopen below reports the reason.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fprintf(stderr, "failed to read '%s': it is a directory\n", path.c_str());
    return false;
  }
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) {
    fprintf(stderr, "failed to open '%s', errno=%d\n", path.c_str(), errno);
    return false;
  }
  // Chunks are appended to text and nothing is cleared first, so the caller passes an empty
  // string.
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  // fread returns 0 at the end and on an error alike; ferror tells them apart.
  bool ok = ferror(in) == 0;
  if (!ok) fprintf(stderr, "failed to read '%s', errno=%d\n", path.c_str(), errno);
  fclose(in);
  return ok;
}

// The sheet as the run read it; nullptr after a message.
std::unique_ptr<SampleSheet> loadSheet(const std::string& path, const RunConfig& config) {
  // Takes ownership of the loaded sheet. The two settings come from the report's configuration, so
  // that the sheet's codes are read the way the run read them and can be compared with the
  // report's.
  std::unique_ptr<SampleSheet> sheet(
      SampleSheet::load(path.c_str(), config.extended_metadata, config.reverse_second));
  if (sheet == nullptr) fprintf(stderr, "failed to load the sample sheet '%s'\n", path.c_str());
  return sheet;
}

// Each row's output file from the sheet; false after a message when the sheet is not the run's.
bool readSheetFiles(const std::string& path, SampleSheet* sheet, const RunReport& report,
                    std::vector<std::string>& files) {
  // The counts are compared first, so that the loop below can use a sheet row's number as an index
  // into report.rows.
  if (static_cast<size_t>(sheet->rows()) != report.rows.size()) {
    fprintf(stderr, "sample sheet '%s' has %d rows, the report %zu: not the run's sheet\n",
            path.c_str(), sheet->rows(), report.rows.size());
    return false;
  }
  // Rows must agree in order as well as in content, because files is filled by position: files[r]
  // belongs to report.rows[r]. Messages count rows from 1.
  for (int r = 0; r < sheet->rows(); r++) {
    std::string code = sheet->getIndex(r)->repr();
    if (code != report.rows[static_cast<size_t>(r)].code) {
      fprintf(stderr, "sample sheet '%s' row %d is %s, the report's %s: not the run's sheet\n",
              path.c_str(), r + 1, code.c_str(), report.rows[static_cast<size_t>(r)].code.c_str());
      return false;
    }
    files.push_back(sheet->getFN(r));
  }
  return true;
}

// Opens path for writing ("-": standard output), lets write fill it and closes it; false after a
// message when it cannot be written.
template <typename Write>
bool writeFile(const std::string& path, Write write) {
  // Standard output is flushed but not closed, because several outputs may go there in one run and
  // the explanation usually follows them.
  bool toStdout = path == "-";
  FILE* out = toStdout ? stdout : fopen(path.c_str(), "w");
  if (out == nullptr) {
    fprintf(stderr, "failed to open '%s' for writing, errno=%d\n", path.c_str(), errno);
    return false;
  }
  write(out);
  // Output is buffered, so a full disk may show only when the rest is flushed; that is why the
  // result of closing or flushing decides.
  bool ok = toStdout ? fflush(out) == 0 && ferror(out) == 0 : fclose(out) == 0;
  if (!ok) fprintf(stderr, "failed to write '%s', errno=%d\n", path.c_str(), errno);
  return ok;
}

// False after a message when two REPORTs are one file, however spelled: merged, its reads
// would count twice.
bool eachFileOnce(const std::vector<std::string>& paths) {
  // Device and inode together identify a file, so "a.txt", "./a.txt" and a link to it count as the
  // same. path points into the caller's vector, which outlives this list.
  struct Seen {
    dev_t device;
    ino_t inode;
    const std::string* path;
  };
  std::vector<Seen> seen;
  for (const std::string& path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;  // reading it says why
    for (const Seen& earlier : seen) {
      if (earlier.device == st.st_dev && earlier.inode == st.st_ino) {
        fprintf(stderr, "'%s' is '%s' again: a report given twice would count its reads twice\n",
                path.c_str(), earlier.path->c_str());
        return false;
      }
    }
    seen.push_back({st.st_dev, st.st_ino, &path});
  }
  return true;
}

// The folder, created if missing; false after a message when it cannot be.
bool makeFolder(const std::string& path) {
  struct stat st;
  // mkdir makes the last folder of the path only; its parents must exist.
  if (stat(path.c_str(), &st) != 0 && mkdir(path.c_str(), 0777) != 0) {
    fprintf(stderr, "failed to create the folder '%s', errno=%d\n", path.c_str(), errno);
    return false;
  }
  // Asked again because the first stat also succeeds for a plain file of that name.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "failed to write into '%s': not a folder\n", path.c_str());
    return false;
  }
  return true;
}

// A path as the views show it: a relative one as given, an absolute one relative to the current
// folder when it lies under it, else its file name. Pages and JSON travel to other machines
// and people, where the machine's own folders mean nothing and may say too much.
std::string shownPath(const std::string& path) {
  // The empty path is caught here too, before path[0] is looked at.
  if (path.empty() || path[0] != '/') return path;
  // With a null buffer getcwd allocates the result itself, so it is freed here; free accepts the
  // nullptr of a failure, which leaves folder empty and leads to the bare file name.
  char* here = getcwd(nullptr, 0);
  std::string folder = here == nullptr ? std::string() : std::string(here);
  free(here);
  // The added "/" keeps a folder from matching a longer name: in /data/run, the path
  // /data/run/a/r.txt becomes a/r.txt, while /data/run2/r.txt goes on to its file name, r.txt. The
  // root is left out because each absolute path lies under it.
  if (!folder.empty() && folder != "/" && path.compare(0, folder.size() + 1, folder + "/") == 0) {
    return path.substr(folder.size() + 1);
  }
  // The path starts with '/', so a slash is always found.
  size_t slash = path.find_last_of('/');
  return path.substr(slash + 1);
}

// Each report's metrics table from paths (none when paths is empty), checked against the report
// of reportNames read into reports; false after a message.
bool readMetricsTables(const std::vector<std::string>& paths, const std::vector<RunReport>& reports,
                       const std::vector<std::string>& reportNames,
                       std::vector<RunMetrics>& tables) {
  for (size_t i = 0; i < paths.size(); i++) {
    std::string text, error;
    // Added before reading, so that the table is filled in place; after a false return tables ends
    // with an incomplete one and must not be used.
    tables.emplace_back();
    if (!readFile(paths[i], text)) return false;
    // The fit is checked only once the table has been read; whichever step fails has put its
    // message into error.
    if (!readMetrics(text, paths[i], tables.back(), error) ||
        !metricsFitReport(tables.back(), reports[i], paths[i], reportNames[i], error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
  }
  return true;
}

// The lane's settings from path, each sample it names one of the report's; false after a message.
bool readSettings(const std::string& path, const RunReport& report, const std::string& reportName,
                  LaneSettings& settings) {
  std::string text, error;
  if (!readFile(path, text)) return false;
  // The order matters: after a failed reading the settings may be half filled, and comparing them
  // with the report would mean nothing.
  if (!readLaneSettings(text, path, settings, error) ||
      !settingsFitReport(settings, report, path, reportName, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

// The run view of lanes with different samples, each REPORT NAME=FILE or FILE.
int writeLanes(const Options& o) {
  std::vector<std::string> names, files;
  for (size_t i = 0; i < o.reports.size(); i++) {
    const std::string& arg = o.reports[i];
    // The first '=' divides name and file: L1=a=b.txt is the file a=b.txt named L1. A file whose
    // own path holds a '=' therefore has to be given with a name.
    size_t equals = arg.find('=');
    // Numbered by position from 1, so an unnamed third REPORT is "lane 3" even after named ones.
    names.push_back(equals == std::string::npos ? "lane " + std::to_string(i + 1)
                                                : arg.substr(0, equals));
    files.push_back(equals == std::string::npos ? arg : arg.substr(equals + 1));
  }
  // Compares the file parts, so one report under two lane names is refused too.
  if (!eachFileOnce(files)) return kFailure;
  std::vector<LaneView> lanes;
  for (size_t i = 0; i < files.size(); i++) {
    std::string text, error;
    if (!readFile(files[i], text)) return kFailure;
    LaneView lane;
    lane.name = names[i];
    if (!readRunReport(text, files[i], lane.report, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return kFailure;
    }
    // No row files are passed, as --sheet is not allowed with --lanes.
    lane.explanation = explainRun(lane.report, o.frequency, {}, o.indexFiles);
    lanes.push_back(std::move(lane));
  }
  // Copies, because the metrics and settings checks need the plain reports by position, and lanes
  // is moved into the run view further down.
  std::vector<RunReport> reports;
  for (const LaneView& lane : lanes) reports.push_back(lane.report);
  std::vector<RunMetrics> tables;
  if (!readMetricsTables(o.metrics, reports, files, tables)) return kFailure;
  // One map per lane in the order of the reports, or none at all without --settings.
  std::vector<std::map<std::string, std::string>> projects;
  for (size_t i = 0; i < o.settings.size(); i++) {
    LaneSettings settings;
    if (!readSettings(o.settings[i], reports[i], files[i], settings)) return kFailure;
    projects.push_back(settings.projects);
  }
  std::optional<RunSamples> samples;
  // Without --metrics and --settings samples stays unset, and the run view is written without it.
  if (!tables.empty() || !projects.empty()) {
    samples.emplace();
    // Has to be set before tables is filled from the reports below; afterwards tables is no longer
    // empty and the counts would pass for measured qualities.
    samples->qualities = !tables.empty();
    samples->projects = !projects.empty();
    // With settings alone, the reports' own counts stand in for the tables, so that sumSamples
    // still gets one table per lane.
    if (tables.empty()) {
      for (const RunReport& report : reports) tables.push_back(countsOfReport(report));
    }
    std::string error;
    if (!sumSamples(tables, names, projects, samples->metrics, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return kFailure;
    }
  }
  // Checked before the first output is opened, so that a bad lane name leaves no other file
  // written.
  if (o.mergedMetrics) {
    for (const std::string& name : names) {
      if (name.find_first_of("\t\n\r,") != std::string::npos) {
        fprintf(stderr,
                "the lane name '%s' holds a TAB, a line end or a ',': the run's metrics "
                "table cannot name it\n",
                name.c_str());
        return kFailure;
      }
    }
  }
  // lanes is empty of use from here on; names, files and reports are separate copies and stay
  // valid.
  RunView run = makeRunView(std::move(lanes));
  run.samples = std::move(samples);
  std::vector<HoppingLane> hoppingTable = hoppingLanes(run);
  std::string tableError;
  // The table is always built, but a name it cannot hold is an error only when --hopping asks for
  // the file.
  if (o.hopping && !hoppingFitsTsv(hoppingTable, true, tableError)) {
    fprintf(stderr, "%s\n", tableError.c_str());
    return kFailure;
  }
  // The report names are added by shownPath, so the views do not carry the absolute paths of this
  // machine.
  RunSource source{{}, QUILLSORT_VERSION, o.title, o.label, o.run};
  for (const std::string& path : files) source.reports.push_back(shownPath(path));
  bool ok = true;
  if (o.mergedMetrics) {
    ok = writeFile(*o.mergedMetrics,
                   [&](FILE* f) { writeSampleMetrics(run.samples->metrics, names, f); });
  }
  // writeFile stands before && ok on purpose: the other way round, one failed output would keep
  // the next ones from being written.
  if (o.json) ok = writeFile(*o.json, [&](FILE* f) { writeRunViewJson(run, source, f); }) && ok;
  if (o.hopping) {
    ok = writeFile(*o.hopping, [&](FILE* f) { writeHoppingTsv(hoppingTable, &run.hopPairs, f); }) &&
         ok;
  }
  if (o.multiqc) {
    if (!makeFolder(*o.multiqc)) return kFailure;
    // Each entry is a file name and its finished content, written into the folder just made.
    for (const auto& file : runViewMultiqcFiles(run, source)) {
      ok = writeFile(*o.multiqc + "/" + file.first,
                     [&](FILE* f) { fputs(file.second.c_str(), f); }) &&
           ok;
    }
  }
  if (o.html) ok = writeFile(*o.html, [&](FILE* f) { writeRunViewHtml(run, source, f); }) && ok;
  ok = writeFile("-", [&](FILE* f) { writeRunViewText(run, source, f); }) && ok;
  return ok ? kDone : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = readOptions(argc, argv);
  // From here to the end main deals with the parts of one run; the lanes have their own path.
  if (o.lanes) return writeLanes(o);

  if (!eachFileOnce(o.reports)) return kFailure;
  // The texts are kept because the first one is needed twice: for its configuration, which decides
  // how the sheet is loaded, and then for its rows, whose reading may need the sheet.
  std::vector<std::string> texts(o.reports.size());
  for (size_t i = 0; i < o.reports.size(); i++) {
    if (!readFile(o.reports[i], texts[i])) return kFailure;
  }
  // a run made with -D routed by the rows' files: rows naming one file never clash
  std::vector<int> fileOfRow;
  std::unique_ptr<SampleSheet> sheet;
  RunConfig config;
  // a report whose configuration cannot be read is refused below, with the reason
  if (o.sheet && readReportConfiguration(texts[0], config)) {
    sheet = loadSheet(*o.sheet, config);
    if (sheet == nullptr) return kFailure;
    // Stays empty for a negative margin or without a sheet, and readRunReport then gets no file
    // numbers.
    if (config.margin >= 0) fileOfRow = sheet->fileNumbers();
  }
  std::vector<RunReport> parts;
  for (size_t i = 0; i < o.reports.size(); i++) {
    const std::string& path = o.reports[i];
    std::string error;
    parts.emplace_back();
    if (!readRunReport(texts[i], path, parts.back(), error, fileOfRow)) {
      fprintf(stderr, "%s\n", error.c_str());
      return kFailure;
    }
  }
  // A single report without --merged is used as it stands. With --merged even one report goes
  // through mergeRunReports, which receives the frequency and the output folder.
  RunReport run = parts[0];
  if (parts.size() > 1 || o.merged) {
    std::string error;
    if (!mergeRunReports(parts, o.reports, o.frequency, o.outputDir, run, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return kFailure;
    }
  }
  std::vector<std::string> rowFiles;
  // Compared with the merged run, so rowFiles follows the order of its rows; without a sheet it
  // stays empty.
  if (sheet && !readSheetFiles(*o.sheet, sheet.get(), run, rowFiles)) return kFailure;
  std::vector<RunMetrics> tables;
  // Checked against the parts and not the merged run, since each table belongs to one REPORT.
  if (!readMetricsTables(o.metrics, parts, o.reports, tables)) return kFailure;
  std::optional<SampleView> samples;
  if (!tables.empty() || !o.settings.empty()) {
    samples.emplace();
    samples->qualities = !tables.empty();
    // The first table is the start of the sum and the loop adds the others from index 1. With
    // settings alone, the table holds the counts of the merged run, already summed.
    samples->table = tables.empty() ? countsOfReport(run) : tables[0];
    for (size_t i = 1; i < tables.size(); i++) {
      std::string error;
      if (!addMetrics(samples->table, tables[i], o.metrics[i], error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return kFailure;
      }
    }
  }
  if (!o.settings.empty()) {
    LaneSettings settings;
    // Used in messages only: a project for an unknown sample is reported against "merged from" and
    // the first REPORT.
    std::string runName = o.reports.size() == 1 ? o.reports[0] : "merged from " + o.reports[0];
    if (!readSettings(o.settings[0], run, runName, settings)) return kFailure;
    for (const RowMetrics& row : samples->table.rows) {
      // projects gets one entry per sheet row, in the table's order and "" for a sample without a
      // project. Other rows are skipped, so its index counts sheet rows: two sheet rows and one
      // other row give two entries.
      if (!row.isSheetRow()) continue;
      auto found = settings.projects.find(sampleOf(row));
      samples->projects.push_back(found == settings.projects.end() ? "" : found->second);
    }
  }
  Explanation explanation = explainRun(run, o.frequency, rowFiles, o.indexFiles);
  // the rows of one report (or of merged parts) are the part of the run --label names, else all
  // of it
  std::vector<HoppingLane> hoppingTable = {{o.label.empty() ? "all" : o.label, &run, &explanation}};
  std::string tableError;
  if (o.hopping && !hoppingFitsTsv(hoppingTable, false, tableError)) {
    fprintf(stderr, "%s\n", tableError.c_str());
    return kFailure;
  }
  // Done before the first output is opened, so that a folder that cannot be made leaves nothing
  // written.
  if (o.multiqc && !makeFolder(*o.multiqc)) return kFailure;

  bool ok = true;
  // Must come before the paths in run.config are shortened below: the merged report keeps the
  // run's real output folder, the views show the short one.
  if (o.merged) ok = writeFile(*o.merged, [&](FILE* f) { writeRunReport(run, f); }) && ok;
  if (o.mergedMetrics) {
    ok = writeFile(*o.mergedMetrics, [&](FILE* f) { writeMetrics(samples->table, f); }) && ok;
  }
  // A null pointer tells the writers that there is no sample table; otherwise it points into
  // samples, which lives to the end of main.
  const SampleView* shown = samples ? &*samples : nullptr;
  RunSource source{{}, QUILLSORT_VERSION, o.title, o.label, o.run};
  for (const std::string& path : o.reports) source.reports.push_back(shownPath(path));
  // Changes run itself, so what is written after this point, JSON and pages included, shows the
  // short paths.
  run.config.output_dir = shownPath(run.config.output_dir);
  if (run.config.non_matching_fn)
    run.config.non_matching_fn = shownPath(*run.config.non_matching_fn);
  if (o.json) {
    ok = writeFile(*o.json, [&](FILE* f) { writeJson(run, explanation, source, f, shown); }) && ok;
  }
  if (o.hopping) {
    ok = writeFile(*o.hopping, [&](FILE* f) { writeHoppingTsv(hoppingTable, nullptr, f); }) && ok;
  }
  if (o.multiqc) {
    for (const auto& file : multiqcFiles(run, explanation, source, shown)) {
      ok = writeFile(*o.multiqc + "/" + file.first,
                     [&](FILE* f) { fputs(file.second.c_str(), f); }) &&
           ok;
    }
  }
  if (o.html) {
    ok = writeFile(*o.html, [&](FILE* f) { writeHtml(run, explanation, source, f, shown); }) && ok;
  }
  // When the merged report goes to standard output the explanation is left out, because its text
  // would follow the report in the same stream and spoil it for a reader.
  if (!o.merged || *o.merged != "-") {
    ok = writeFile("-",
                   [&](FILE* f) { writeExplanationText(run, explanation, source, f, shown); }) &&
         ok;
  }
  // One failed output is enough for the failure status, even when the others were written.
  return ok ? kDone : kFailure;
}
