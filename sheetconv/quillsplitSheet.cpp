// quillsplit-sheet: turns a sample sheet into quillsplit's own sheet for one lane and read file,
// naming each sample's output as downstream pipelines expect. Reads the vendor's CSV sheet
// ([Data] or [BCLConvert_Data]) or quillsplit's own whitespace sheet; with a run folder (-f),
// checks the lane and its read structures against the folder and describes it for the workflow.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "adapters.h"
#include "csvSheet.h"
#include "readStructure.h"
#include "rowSearch.h"
#include "runFolder.h"
#include "sampleSheet.h"
#include "sheetSettings.h"
#include "views.h"

static const char* const version = QUILLSORT_VERSION;

static const char* const usage =
    "usage: quillsplit-sheet [-d] [-e] [-f runFolder] [-h] [-j FN] [-l] [-L lane] [-r read] "
    "[-t N[,M]] [-v] [-x S1[,S2...]] sampleSheet";

static const char* const options[] = {
    "  -d: with -f, print the run folder as JSON instead of the sheet: its run Id, its reads with "
    "their cycles and its lanes that the sheet has samples for (the others named on standard "
    "error); a lane of the sheet that the folder lacks is refused",
    "  -e: a whitespace sample sheet includes 'e'xplanations, i.e. sample names",
    "  -f DIR: the lane's reads come from the run folder DIR: the lane must be one of its lanes, "
    "and the read structures (-x, else the sheet's OverrideCycles) must fit its reads",
    "  -h, --help: display help text",
    "  -j FN: write the lane's settings (quillsplit's -t, read structures for quillsplit -x, "
    "adapters for -a, -k and -A, whether to keep the index reads and join the lanes, the "
    "samples' projects, the run's name) as JSON to FN",
    "  -l: list the lane's rows as <Sample_ID>_S<n>, a TAB and the index, instead of the sheet",
    "  -L N: lane to convert, 1 to 8 (default 1)",
    "  -r N: read file to name the outputs for, 1 to 9, or {read}, which quillsplit -p and -w "
    "make R1, R2, I1 and I2 (default 1)",
    "  -t N[,M]: the lane's threshold, quillsplit's -t, 0 to 1000 each (default: the sheet's "
    "BarcodeMismatchesIndex1 and BarcodeMismatchesIndex2, else 1): written to the settings, and "
    "the row pairs that can both claim one read at it named on standard error",
    "  -v, --version: report version of software and exit",
    "  -x S1[,S2...]: with -f, quillsplit's read structures of the folder's reads R1, R2, I1, I2 "
    "in that order, written to the settings in place of the sheet's OverrideCycles",
    nullptr};

namespace {

struct Row {
  std::string index;
  std::string index2;
  std::string stem;  // <Sample_ID>_S<n>
  std::string description;
  std::string overrideCycles;  // the vendor sheet's, empty when it has none
  std::string project;         // the vendor sheet's Sample_Project, empty when it has none
  int line = 0;                // of the vendor sheet
};

[[noreturn]] void helpAndExit(int status) {
  fprintf(stderr, "%s\n", usage);
  fprintf(stderr, "version: %s\n", version);
  fprintf(stderr, "options:\n");
  for (int i = 0; options[i] != nullptr; i++) fprintf(stderr, "%s\n", options[i]);
  exit(status);
}

// A digit from low to high, or -1
int digitIn(const char* text, int low, int high) {
  if (text[0] < '0' || text[0] > '9' || text[1] != '\0') return -1;
  int value = text[0] - '0';
  return value >= low && value <= high ? value : -1;
}

bool readText(const char* path, std::string& text) {
  FILE* in = fopen(path, "rb");
  if (in == nullptr) {
    fprintf(stderr, "failed to open sample sheet '%s', errno=%d\n", path, errno);
    return false;
  }
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
  int readError = ferror(in) ? errno : 0;
  fclose(in);
  if (readError != 0) {
    fprintf(stderr, "failed to read sample sheet '%s', errno=%d\n", path, readError);
    return false;
  }
  return true;
}

// The lane's rows of a vendor sheet, and the sheet read into sheet.
bool rowsOfCsv(const char* path, const std::string& text, int lane, std::vector<Row>& rows,
               CsvSheet& sheet) {
  std::string error;
  if (!CsvSheet::parse(text, path, sheet, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  for (const CsvSampleRow& r : sheet.rowsForLane(lane)) {
    rows.push_back({r.index, r.index2, r.sampleId + "_S" + std::to_string(r.samplePosition),
                    r.sampleId, r.overrideCycles, r.project, r.line});
  }
  return true;
}

// The sample of an own sheet's row is its output file, named without folder and suffixes
std::string sampleOfFile(const std::string& file) {
  std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  for (const char* suffix : {".gz", ".fastq", ".fq"}) {
    std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      name.resize(name.size() - s.size());
    }
  }
  return name;
}

bool rowsOfOwnSheet(const char* path, bool hasSamples, std::vector<Row>& rows) {
  SampleSheet* sheet = SampleSheet::load(path, hasSamples, false);
  if (sheet == nullptr) {
    fprintf(stderr, "failed to load sample sheet '%s'\n", path);
    return false;
  }
  // Rows naming one file, however spelled ("a.fq", "./a.fq"), are one sample, as quillsplit
  // writes them to one file; two files that reduce to one name would be one sample's files.
  std::map<std::string, int> positions;             // output file -> its sample's n
  std::map<std::string, std::string> fileOfSample;  // sample -> the first row's file
  bool ok = true;
  for (int r = 0; r < sheet->rows() && ok; r++) {
    const std::string& file = sheet->getFN(r);
    std::string sameFile = std::filesystem::path(file).lexically_normal().string();
    int n = positions.emplace(sameFile, static_cast<int>(positions.size()) + 1).first->second;
    std::string code = sheet->getIndex(r)->repr();
    size_t comma = code.find(',');
    Row row;
    row.index = code.substr(0, comma);
    row.index2 = comma == std::string::npos ? "" : code.substr(comma + 1);
    std::string sample = sampleOfFile(file);
    auto owner = fileOfSample.emplace(sample, file).first;
    if (std::filesystem::path(owner->second).lexically_normal().string() != sameFile) {
      fprintf(stderr,
              "sample sheet '%s': the files '%s' and '%s' both give sample '%s'; rename one\n",
              path, owner->second.c_str(), file.c_str(), sample.c_str());
      ok = false;
    }
    row.stem = sample + "_S" + std::to_string(n);
    row.description =
        sheet->getIndex(r)->getName().empty() ? sample : sheet->getIndex(r)->getName();
    rows.push_back(row);
  }
  delete sheet;
  return ok;
}

// The lane's read structures for quillsplit -x (R1, R2, I1, I2; empty where the sheet says
// none) from its rows' OverrideCycles, which must agree: one run of quillsplit reads the lane with
// one structure per read; with umiInReads (TrimUMI 0) the UMI cycles of R1 and R2 stay in them.
// False after a printed message.
bool laneStructures(const char* path, int lane, const std::vector<Row>& rows, bool umiInReads,
                    std::string (&structures)[4]) {
  for (std::string& structure : structures) structure.clear();
  const Row& first = rows.front();
  for (const Row& row : rows) {
    if (row.overrideCycles != first.overrideCycles) {
      fprintf(stderr,
              "sample sheet '%s': lane %d: the rows on lines %d and %d differ in OverrideCycles "
              "('%s' and '%s'); a lane is read with one read structure\n",
              path, lane, first.line, row.line, first.overrideCycles.c_str(),
              row.overrideCycles.c_str());
      return false;
    }
  }
  if (first.overrideCycles.empty()) return true;
  std::string error;
  if (!structuresOfOverrideCycles(first.overrideCycles, structures, error, umiInReads)) {
    fprintf(stderr, "sample sheet '%s', line %d: %s\n", path, first.line, error.c_str());
    return false;
  }
  return true;
}

// The lane's samples that name a project, as the members of a JSON object ("SAMPLE": "PROJECT",
// the sample by its name in our sheet); empty when none does. A lane holds a sample once, so no
// member is given twice.
std::string projectMembers(const std::vector<Row>& rows) {
  std::string members;
  for (const Row& row : rows) {
    if (row.project.empty()) continue;
    if (!members.empty()) members += ", ";
    members += jsonString(row.description) + ": " + jsonString(row.project);
  }
  return members;
}

// The vendor sheet's adapter settings as quillsplit takes them, the members of a JSON object:
// "R1" and "R2" (-a: AdapterRead1, or Adapter of older sheets, and AdapterRead2, each a list
// joined by '+'), "settings" (-k S,MIN,SHORT: AdapterStringency, MinimumTrimmedReadLength and
// MaskShortReads, their defaults where the sheet gives none) and "behavior" (AdapterBehavior,
// "trim" or "mask": -A); empty when the sheet names no adapter. False after a printed message
// when a setting is none.
bool adapterMembers(const char* path, const std::map<std::string, CsvSetting>& settings,
                    std::string& members) {
  members.clear();
  auto given = [&](const char* key) -> const CsvSetting* {
    auto found = settings.find(key);
    return found == settings.end() || found->second.value.empty() ? nullptr : &found->second;
  };
  auto fail = [&](const CsvSetting& setting, const std::string& why) {
    fprintf(stderr, "sample sheet '%s', line %d: %s\n", path, setting.line, why.c_str());
    return false;
  };
  const CsvSetting* first = given("adapterread1");
  const CsvSetting* older = given("adapter");
  if (first != nullptr && older != nullptr) {
    fprintf(stderr,
            "sample sheet '%s': lines %d and %d both give R1's adapters (Adapter and "
            "AdapterRead1): keep one\n",
            path, std::min(first->line, older->line), std::max(first->line, older->line));
    return false;
  }
  const CsvSetting* lists[2] = {first != nullptr ? first : older, given("adapterread2")};
  const char* const names[2] = {first != nullptr ? "AdapterRead1" : "Adapter", "AdapterRead2"};
  std::string joined[2];
  for (int read = 0; read < 2; read++) {
    if (lists[read] == nullptr) continue;
    std::vector<std::string> adapters;
    std::string error;
    std::string what = std::string("of ") + names[read];
    if (!AdapterSettings::parseList(lists[read]->value, what.c_str(), adapters, error)) {
      return fail(*lists[read], error);
    }
    for (const std::string& adapter : adapters) {
      joined[read] += (joined[read].empty() ? "" : "+") + adapter;
    }
  }
  // validated even without adapters: a sheet's error is said where it stands
  AdapterSettings defaults;
  std::string stringency = "0.9";
  int64_t lengths[2] = {defaults.minimumTrimmedLength, defaults.shortReadLength};
  int64_t millionths;
  if (const CsvSetting* setting = given("adapterstringency")) {
    if (!AdapterSettings::readStringency(setting->value, millionths)) {
      return fail(*setting, "AdapterStringency '" + setting->value +
                                "' is not a decimal from 0 to 1 with at most six places");
    }
    stringency = setting->value;
  }
  const char* const lengthKeys[2] = {"minimumtrimmedreadlength", "maskshortreads"};
  const char* const lengthNames[2] = {"MinimumTrimmedReadLength", "MaskShortReads"};
  for (int l = 0; l < 2; l++) {
    const CsvSetting* setting = given(lengthKeys[l]);
    if (setting != nullptr && !AdapterSettings::readLength(setting->value, lengths[l])) {
      return fail(*setting, std::string(lengthNames[l]) + " '" + setting->value +
                                "' is not a whole number from 0 to " +
                                std::to_string(AdapterSettings::kMaxReadLength));
    }
  }
  std::string behavior = "trim";
  if (const CsvSetting* setting = given("adapterbehavior")) {
    std::string value;
    for (char c : setting->value)
      value += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (value != "trim" && value != "mask") {
      return fail(*setting, "AdapterBehavior '" + setting->value + "' is neither trim nor mask");
    }
    behavior = value;
  }
  if (joined[0].empty() && joined[1].empty()) return true;
  // adapters hold A, C, G and T, the settings digits, '.' and ',': nothing to escape
  for (int read = 0; read < 2; read++) {
    if (!joined[read].empty())
      members += "\"R" + std::to_string(read + 1) + "\": \"" + joined[read] + "\", ";
  }
  members += "\"settings\": \"" + stringency + "," + std::to_string(lengths[0]) + "," +
             std::to_string(lengths[1]) + "\", \"behavior\": \"" + behavior + "\"";
  return true;
}

// Writes the lane's settings as JSON to path, adapters the members of its "adapters" object
// (none: empty), and the sheet's switches for the workflow where it gives them; false after a
// printed message.
bool writeSettings(const char* path, int lane, Threshold threshold,
                   const std::string (&structures)[4], const std::string& adapters,
                   const SheetSwitches& switches, const std::vector<Row>& rows,
                   const std::string& runName) {
  static const char* const readNames[4] = {"R1", "R2", "I1", "I2"};
  FILE* out = fopen(path, "w");
  if (out == nullptr) {
    fprintf(stderr, "failed to open '%s', errno=%d\n", path, errno);
    return false;
  }
  // the threshold and the structures hold only digits, '+', ',' and the letters B, M, S and T:
  // nothing to escape
  fprintf(out, "{\"lane\": %d, \"threshold\": \"%s\", \"read_structures\": {", lane,
          threshold.text().c_str());
  const char* separator = "";
  for (int read = 0; read < 4; read++) {
    if (structures[read].empty()) continue;
    fprintf(out, "%s\"%s\": \"%s\"", separator, readNames[read], structures[read].c_str());
    separator = ", ";
  }
  fprintf(out, "}");
  if (!adapters.empty()) fprintf(out, ", \"adapters\": {%s}", adapters.c_str());
  if (switches.keepIndexReads >= 0) {
    fprintf(out, ", \"keep_index_reads\": %s", switches.keepIndexReads == 1 ? "true" : "false");
  }
  if (switches.mergeLanes >= 0) {
    fprintf(out, ", \"merge_lanes\": %s", switches.mergeLanes == 1 ? "true" : "false");
  }
  std::string projects = projectMembers(rows);
  if (!projects.empty()) fprintf(out, ", \"projects\": {%s}", projects.c_str());
  if (!runName.empty()) fprintf(out, ", \"run_name\": %s", jsonString(runName).c_str());
  fprintf(out, "}\n");
  if (ferror(out) || fclose(out) != 0) {
    fprintf(stderr, "failed to write '%s', errno=%d\n", path, errno);
    return false;
  }
  return true;
}

// Says on standard error each pair of the lane's rows that can both claim one read at threshold:
// whichever quillsplit gives such a read to, it may be the other sample's.
void sayClashes(const std::vector<Row>& rows, Threshold threshold) {
  std::vector<Index> indexes;
  for (const Row& row : rows) indexes.emplace_back(row.index, row.index2);
  for (const ClashingPair& pair : clashingPairs(indexes, threshold)) {
    const Row& a = rows[static_cast<size_t>(pair.first)];
    const Row& b = rows[static_cast<size_t>(pair.second)];
    std::string parts = "index 1 differs in " + std::to_string(pair.partDistances[0]) +
                        (pair.partDistances[0] == 1 ? " position" : " positions");
    if (pair.partDistances.size() > 1) {
      parts += ", index 2 in " + std::to_string(pair.partDistances[1]);
    }
    fprintf(stderr, "rows %s (%s) and %s (%s) can both claim one read at -t %s: %s\n",
            a.stem.c_str(), indexes[static_cast<size_t>(pair.first)].repr().c_str(), b.stem.c_str(),
            indexes[static_cast<size_t>(pair.second)].repr().c_str(), threshold.text().c_str(),
            parts.c_str());
  }
}

// Reads -t's text, N or N,M with each 0 to 1000, into threshold; false after a printed message that
// names the number that is not one, as given.
bool readThreshold(const char* text, Threshold& threshold) {
  std::string given = text;
  size_t comma = given.find(',');
  bool two = comma != std::string::npos;
  const std::string numbers[2] = {given.substr(0, comma), two ? given.substr(comma + 1) : ""};
  const char* const ofPart[2] = {" of the first index", " of the second index"};
  int32_t values[2] = {0, 0};
  for (int p = 0; p < (two ? 2 : 1); p++) {
    const std::string& number = numbers[p];
    bool digits = !number.empty() && number.size() <= 4 &&
                  number.find_first_not_of("0123456789") == std::string::npos;
    values[p] = digits ? std::stoi(number) : -1;
    if (values[p] < 0 || values[p] > 1000) {
      fprintf(stderr, "threshold '%s'%s is not a number from 0 to 1000\n", number.c_str(),
              two ? ofPart[p] : "");
      return false;
    }
  }
  threshold = two ? Threshold::ofParts(values[0], values[1]) : Threshold(values[0]);
  return true;
}

// The lane's threshold: the one given (-t), else the sheet's mismatches per index (1 where it
// gives none); a single-index lane has its first number alone, and one number in both parts is
// written as that number, as quillsplit's -t N means it. False after a printed message when a
// second number is given for a lane without a second index, which quillsplit would refuse.
bool laneThreshold(const char* path, int lane, const std::vector<Row>& rows, const char* given,
                   const int (&mismatches)[2], Threshold& threshold) {
  bool dual = false;
  for (const Row& row : rows) dual = dual || !row.index2.empty();
  if (given != nullptr) {
    readThreshold(given, threshold);  // read once already
    if (threshold.twoNumbers && !dual) {
      fprintf(stderr,
              "sample sheet '%s': lane %d has a single index in every row, but threshold %s "
              "names a second index: use -t %d\n",
              path, lane, threshold.text().c_str(), threshold.first);
      return false;
    }
  } else {
    int first = mismatches[0] >= 0 ? mismatches[0] : 1;
    int second = mismatches[1] >= 0 ? mismatches[1] : 1;
    threshold = dual ? Threshold::ofParts(first, second) : Threshold(first);
  }
  if (threshold.twoNumbers && threshold.first == threshold.second) {
    threshold = Threshold(threshold.first);
  }
  return true;
}

// The run folder a lane's reads come from (-f), as quillsplit reads it: its description and lanes
struct FolderRun {
  std::string path;
  RunInfo info;
  std::vector<int> lanes;  // RunInfo.xml's LaneCount, else the lane folders there are
};

// quillsplit -x's reads, in its order
const char* const kReadNames[ReadStructures::kReads] = {"R1", "R2", "I1", "I2"};

// Opens the run folder at path as quillsplit plans its reading (every lane, none of its calls
// read); false after a printed message.
bool openFolder(const char* path, FolderRun& run) {
  RunFolder folder;
  if (!folder.open(path, {})) return false;
  run.path = path;
  run.info = folder.info();
  run.lanes = folder.lanes();
  return true;
}

// The cycles of the folder's read named kReadNames[read]; 0 when the folder does not read it.
int cyclesOf(const FolderRun& run, int read) {
  for (const RunRead& r : run.info.reads) {
    if (r.name == kReadNames[read]) return r.cycles;
  }
  return 0;
}

std::string laneList(const std::vector<int>& lanes) {
  std::string list;
  for (int lane : lanes) list += (list.empty() ? "" : ", ") + std::to_string(lane);
  return list;
}

// The lane's read structures when its reads come from the run folder: -x's (given), one per read
// of the folder, each needing no more bases than its read has cycles, or else the sheet's
// OverrideCycles (structures, from its first row), which must read exactly the folder's reads in
// their cycles; none fits any folder with index reads (quillsplit reads each read whole). A
// folder without index reads needs B bases in its structures. False after a printed message.
bool structuresFitFolder(const FolderRun& run, const char* given, const char* sheetPath,
                         const Row& first, std::string (&structures)[4]) {
  bool paired = cyclesOf(run, ReadStructures::R2) > 0;
  size_t indexReads = 0;
  for (int read = ReadStructures::I1; read <= ReadStructures::I2; read++) {
    if (cyclesOf(run, read) > 0) indexReads++;
  }
  ReadStructures parsed;
  std::string error;
  if (given != nullptr) {
    if (!ReadStructures::parse(given, paired, indexReads, parsed, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    for (int read = 0; read < ReadStructures::kReads; read++) {
      const ReadStructure* structure = parsed.of(read);
      structures[read] = structure == nullptr ? "" : structure->text();
      if (structure != nullptr &&
          structure->fixedLength() > static_cast<size_t>(cyclesOf(run, read))) {
        // quillsplit's own words, which it would say only once its job has started
        fprintf(stderr,
                "read structure '%s' of %s needs %zu bases, but run folder '%s' reads %d cycles "
                "in %s\n",
                structure->text().c_str(), kReadNames[read], structure->fixedLength(),
                run.path.c_str(), cyclesOf(run, read), kReadNames[read]);
        return false;
      }
    }
  } else if (!first.overrideCycles.empty()) {
    auto fail = [&](const std::string& why) {
      fprintf(stderr, "sample sheet '%s', line %d: OverrideCycles '%s' %s\n", sheetPath, first.line,
              first.overrideCycles.c_str(), why.c_str());
      return false;
    };
    std::string list;
    for (int read = 0; read < ReadStructures::kReads; read++) {
      int cycles = cyclesOf(run, read);
      const std::string name = kReadNames[read];
      if (cycles == 0) {
        if (!structures[read].empty()) {
          return fail("has " + name + ", which run folder '" + run.path + "' does not read");
        }
        continue;
      }
      if (structures[read].empty()) {
        return fail("says nothing of " + name + ", which run folder '" + run.path + "' reads");
      }
      ReadStructure structure;
      ReadStructure::parse(structures[read], structure, error);  // made from the sheet: parses
      if (structure.fixedLength() != static_cast<size_t>(cycles)) {
        return fail("reads " + std::to_string(structure.fixedLength()) + " cycles in " + name +
                    ", but run folder '" + run.path + "' reads " + std::to_string(cycles));
      }
      list += (list.empty() ? "" : ",") + structures[read];
    }
    if (!ReadStructures::parse(list, paired, indexReads, parsed, error)) {
      return fail(error);
    }
  }
  if (indexReads == 0 && !parsed.givesIndex()) {
    fprintf(stderr,
            "run folder '%s' has no index reads, and no read structure gives index (B) bases: "
            "its reads cannot be sorted by a sample sheet\n",
            run.path.c_str());
    return false;
  }
  return true;
}

// Prints the run folder for the workflow as JSON: its run Id, its reads with their cycles in
// sequencing order and the lanes it has that the sheet has samples for (a sheet without lanes,
// as our own, has them in every lane), each other lane named on standard error. False after a
// printed message when the sheet has samples in a lane the folder lacks, or in none of its lanes.
bool describeFolder(const FolderRun& run, const char* path, const std::string& text) {
  std::vector<int> lanes = run.lanes;
  if (CsvSheet::looksLikeCsv(text)) {
    CsvSheet sheet;
    std::string error;
    if (!CsvSheet::parse(text, path, sheet, error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    for (const CsvSampleRow& row : sheet.rows) {
      if (row.lane > 0 &&
          std::find(run.lanes.begin(), run.lanes.end(), row.lane) == run.lanes.end()) {
        fprintf(stderr,
                "sample sheet '%s', line %d: a sample of lane %d, which run folder '%s' does not "
                "have (its lanes: %s)\n",
                path, row.line, row.lane, run.path.c_str(), laneList(run.lanes).c_str());
        return false;
      }
    }
    lanes.clear();
    for (int lane : run.lanes) {
      if (!sheet.rowsForLane(lane).empty()) {
        lanes.push_back(lane);
      } else {
        fprintf(stderr, "run folder '%s': lane %d has no sample in sample sheet '%s': left out\n",
                run.path.c_str(), lane, path);
      }
    }
  }
  if (lanes.empty()) {
    fprintf(stderr, "sample sheet '%s' has no sample in any lane of run folder '%s' (%s)\n", path,
            run.path.c_str(), laneList(run.lanes).c_str());
    return false;
  }
  printf("{\"run_id\": %s, \"reads\": {", jsonString(run.info.runId).c_str());
  const char* separator = "";
  for (const RunRead& read : run.info.reads) {
    printf("%s\"%s\": %d", separator, read.name.c_str(), read.cycles);
    separator = ", ";
  }
  printf("}, \"lanes\": [%s]}\n", laneList(lanes).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool hasSamples = false;
  bool listRows = false;
  int lane = 1;
  std::string read = "1";  // 1 to 9, or {read} for names that serve every read file of a run
  const char* settingsFile = nullptr;
  const char* thresholdText = nullptr;   // none: the sheet's
  const char* folderPath = nullptr;      // -f: none, a run of FASTQ files
  const char* structuresText = nullptr;  // -x: none, the sheet's
  bool describe = false;
  int option;
  static const struct option longOptions[] = {{"help", no_argument, nullptr, 'h'},
                                              {"version", no_argument, nullptr, 'v'},
                                              {nullptr, 0, nullptr, 0}};
  while ((option = getopt_long(argc, argv, "def:hj:lL:r:t:vx:", longOptions, nullptr)) != -1) {
    switch (option) {
      case 'd':
        describe = true;
        break;
      case 'e':
        hasSamples = true;
        break;
      case 'f':
        folderPath = optarg;
        break;
      case 'h':
        helpAndExit(0);
      case 'j':
        settingsFile = optarg;
        break;
      case 'l':
        listRows = true;
        break;
      case 'L':
        lane = digitIn(optarg, 1, 8);
        if (lane < 0) {
          fprintf(stderr, "lane '%s' is not a number from 1 to 8\n", optarg);
          helpAndExit(255);
        }
        break;
      case 'r':
        read = optarg;
        if (read != "{read}" && digitIn(optarg, 1, 9) < 0) {
          fprintf(stderr, "read '%s' is not a number from 1 to 9\n", optarg);
          helpAndExit(255);
        }
        break;
      case 't': {
        // quillsplit's own range of -t, for each number
        Threshold ignored;
        if (!readThreshold(optarg, ignored)) helpAndExit(255);
        thresholdText = optarg;
        break;
      }
      case 'v':
        // "<program>: version X", as quillsplit-report says it and quillsplit ("Quillsort: ...")
        printf("quillsplit-sheet: version %s\n", version);
        return 0;
      case 'x':
        structuresText = optarg;
        break;
      default:
        helpAndExit(255);
    }
  }
  if (argc - optind != 1) helpAndExit(255);
  const char* path = argv[optind];
  if (folderPath == nullptr && (describe || structuresText != nullptr)) {
    fprintf(stderr, "%s needs the run folder (-f) whose reads it is about\n",
            describe ? "-d" : "-x");
    helpAndExit(255);
  }

  std::string text;
  if (!readText(path, text)) return 255;
  FolderRun run;
  if (folderPath != nullptr && !openFolder(folderPath, run)) return 255;
  if (describe) {
    // -x's structures are the same in every lane: checked once here, before any lane's job
    std::string structures[4];
    if (structuresText != nullptr &&
        !structuresFitFolder(run, structuresText, path, Row(), structures)) {
      return 255;
    }
    if (!describeFolder(run, path, text)) return 255;
    if (fflush(stdout) != 0 || ferror(stdout)) {
      fprintf(stderr, "failed to write the run folder's description, errno=%d\n", errno);
      return 255;
    }
    return 0;
  }
  if (folderPath != nullptr &&
      std::find(run.lanes.begin(), run.lanes.end(), lane) == run.lanes.end()) {
    fprintf(stderr, "run folder '%s' has no lane %d (its lanes: %s)\n", folderPath, lane,
            laneList(run.lanes).c_str());
    return 255;
  }
  std::vector<Row> rows;
  CsvSheet csv;  // an own sheet has no settings, mismatches nor name of the run
  bool loaded = CsvSheet::looksLikeCsv(text) ? rowsOfCsv(path, text, lane, rows, csv)
                                             : rowsOfOwnSheet(path, hasSamples, rows);
  if (!loaded) return 255;
  std::vector<UnappliedSetting> unapplied;
  if (!unappliedSettings(path, csv, unapplied)) return 255;
  if (rows.empty()) {
    fprintf(stderr, "sample sheet '%s' has no sample for lane %d\n", path, lane);
    return 255;
  }
  SheetSwitches switches;
  if (!readSwitches(path, csv.settings, switches)) return 255;
  std::string structures[4];
  if (!laneStructures(path, lane, rows, switches.trimUmi == 0, structures)) return 255;
  if (folderPath != nullptr &&
      !structuresFitFolder(run, structuresText, path, rows.front(), structures)) {
    return 255;
  }
  Threshold threshold;
  if (!laneThreshold(path, lane, rows, thresholdText, csv.barcodeMismatches, threshold)) {
    return 255;
  }
  std::string adapters;
  if (!adapterMembers(path, csv.settings, adapters)) return 255;
  if (settingsFile != nullptr && !writeSettings(settingsFile, lane, threshold, structures, adapters,
                                                switches, rows, csv.runName)) {
    return 255;
  }

  for (const UnappliedSetting& setting : unapplied) {
    fprintf(stderr, "sample sheet '%s', line %d: setting '%s' is not applied\n", path, setting.line,
            setting.name.c_str());
  }
  sayClashes(rows, threshold);
  if (listRows) {
    for (const Row& row : rows) {
      printf("%s\t%s%s%s\n", row.stem.c_str(), row.index.c_str(), row.index2.empty() ? "" : ",",
             row.index2.c_str());
    }
  } else {
    printf("# lane %d, read %s of '%s'\n", lane, read.c_str(), path);
    std::string readName = read == "{read}" ? read : "R" + read;
    for (const Row& row : rows) {
      // blanks before the file name: the TAB marks the description
      printf("%s%s%s %s\t%s\n", row.index.c_str(), row.index2.empty() ? "" : " ",
             row.index2.c_str(), laneFileName(row.stem, lane, readName).c_str(),
             row.description.c_str());
    }
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "failed to write the sample sheet, errno=%d\n", errno);
    return 255;
  }
  return 0;
}
