// Random sample sheets and random runs through the whole program: every record read must come
// out exactly once, byte for byte, in input order within each file, in the file of the first row
// that matches it (with -D, of the closest row, or among the lost ones when another file's row is
// too close; with -t N,M, N mismatches allowed in the first part and M in the second), and the
// report must agree with the files. Every run is made again with
// another number of threads, which must give the same bytes. Data files come plain, as gzip and
// as BGZF.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runMetrics.h"
#include "testSupport.h"

namespace {

// How a data file is written: as text, as one gzip member (by zlib), or as BGZF (by bgzip)
enum Packing { PLAIN, GZIP, BGZF };

struct Row {
  std::string first, second, fileName;
};

struct RunPlan {
  bool newStyle = false;
  int threshold = 1;
  std::optional<int> secondThreshold;  // -t N,M's M; none: -t N, for every part
  int margin = -1;                     // -D; -1: the first matching row
  std::vector<Row> rows;
  std::vector<std::string> dataFiles;  // contents, plain text
  std::vector<Packing> packing;
  std::map<std::string, std::string> records;      // header line as written -> whole record
  std::vector<std::string> order;                  // header lines in input order
  std::map<std::string, std::string> destination;  // header line -> the file it belongs in
};

// The index parts a header yields, worked out here on their own from the header rules: new-style
// codes are split only when the last row is dual, by the rows' longest parts when the length fits,
// else at the '+' (whose position then becomes the first part's length).
class HeaderModel {
 public:
  explicit HeaderModel(const RunPlan& run) : newStyle(run.newStyle) {
    splits = !run.rows.back().second.empty();
    for (const Row& row : run.rows) {
      if (row.second.empty()) continue;
      firstLength = std::max(firstLength, static_cast<int>(row.first.size()));
      secondLength = std::max(secondLength, static_cast<int>(row.second.size()));
    }
  }
  std::pair<std::string, std::string> parts(const std::string& first, const std::string& second,
                                            const std::string& codeText) {
    if (!newStyle) return {first, second};
    if (!splits) return {codeText, ""};
    size_t cut = static_cast<size_t>(firstLength);
    if (codeText.size() == cut + static_cast<size_t>(secondLength)) {
      return {codeText.substr(0, cut), codeText.substr(cut)};
    }
    size_t plus = codeText.find('+');  // every header has one when codes are split
    firstLength = static_cast<int>(plus);
    return {codeText.substr(0, plus), codeText.substr(plus + 1)};
  }

 private:
  bool newStyle;
  bool splits = false;
  int firstLength = -1;
  int secondLength = 0;
};

// Whether a row takes a read: the row's first part differs from the read's in at most
// `threshold` positions, and its second (if any) in at most `second` (the threshold when none is
// given); the read's parts may be longer, never shorter.
bool rowTakes(const Row& row, const std::pair<std::string, std::string>& read, int threshold,
              std::optional<int> second = std::nullopt) {
  auto partAgrees = [](const std::string& want, const std::string& got, int allowed) {
    if (got.size() < want.size()) return false;
    int mismatches = 0;
    for (size_t i = 0; i < want.size(); i++) mismatches += want[i] != got[i];
    return mismatches <= allowed;
  };
  return partAgrees(row.first, read.first, threshold) &&
         (row.second.empty() || partAgrees(row.second, read.second, second.value_or(threshold)));
}

// Mismatches between a row and a read it takes, over the row's parts.
int distanceOf(const Row& row, const std::pair<std::string, std::string>& read) {
  int mismatches = 0;
  for (size_t i = 0; i < row.first.size(); i++) mismatches += row.first[i] != read.first[i];
  for (size_t i = 0; i < row.second.size(); i++) mismatches += row.second[i] != read.second[i];
  return mismatches;
}

// The file a read goes to, the rule worked out here on its own over every row: the first row that
// takes it; with a margin, the closest row that takes it (the first of equals), unless a row of
// another file that takes it is fewer than margin mismatches further away.
std::string destinationOf(const RunPlan& run, const std::pair<std::string, std::string>& read) {
  const Row* closest = nullptr;
  int closestDistance = 0;
  for (const Row& row : run.rows) {
    if (!rowTakes(row, read, run.threshold, run.secondThreshold)) continue;
    if (run.margin < 0) return row.fileName;
    if (closest == nullptr || distanceOf(row, read) < closestDistance) {
      closest = &row;
      closestDistance = distanceOf(row, read);
    }
  }
  if (closest == nullptr) return "lost.fq";
  for (const Row& row : run.rows) {
    if (rowTakes(row, read, run.threshold, run.secondThreshold) &&
        row.fileName != closest->fileName && distanceOf(row, read) - closestDistance < run.margin) {
      return "lost.fq";
    }
  }
  return closest->fileName;
}

// The seeded choices every run maker draws from.
class Dice {
 protected:
  explicit Dice(unsigned seed) : rng(seed) {}
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  bool coin(double p) { return std::bernoulli_distribution(p)(rng); }
  std::string pickOf(const std::vector<std::string>& choices) {
    return choices[static_cast<size_t>(pick(0, static_cast<int>(choices.size()) - 1))];
  }
  std::string bases(int n, const std::string& alphabet = "ACGT") {
    std::string s;
    for (int i = 0; i < n; i++) {
      s += alphabet[static_cast<size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
    }
    return s;
  }
  // part with pick(fewest, most) of its bases changed, when that is more than none
  std::string changed(std::string part, int fewest, int most) {
    for (int changes = pick(fewest, most); changes > 0; changes--) {
      part[static_cast<size_t>(pick(0, static_cast<int>(part.size()) - 1))] = "ACGTN"[pick(0, 4)];
    }
    return part;
  }

 private:
  std::mt19937 rng;
};

class RunMaker : private Dice {
 public:
  explicit RunMaker(unsigned seed, int margin = -1)
      : Dice(seed), closestMargin(margin), secondRandom(seed) {}

  RunPlan make() {
    RunPlan run;
    run.margin = closestMargin;
    run.newStyle = coin(0.5);
    run.threshold = pick(0, 2);
    int kind = pick(0, 2);  // single, dual, mixed
    int rowCount = pick(1, 8);
    std::set<std::string> codes;
    while (static_cast<int>(run.rows.size()) < rowCount) {
      bool dual = kind == 1 || (kind == 2 && coin(0.5));
      Row row{bases(pick(4, 8)), dual ? bases(pick(4, 8)) : "", ""};
      std::string code = row.first + (dual ? "," + row.second : "");
      if (!codes.insert(code).second) continue;  // the sheet refuses duplicates
      // now and then two rows share one output file
      int fileNumber = run.rows.empty() || !coin(0.2)
                           ? static_cast<int>(run.rows.size())
                           : pick(0, static_cast<int>(run.rows.size()) - 1);
      row.fileName = "s" + std::to_string(fileNumber) + ".fq";
      run.rows.push_back(row);
    }
    // half the sheets with a dual row take a number of their own for the second part, drawn apart
    // so that every other choice of a seed stays as it was
    bool anyDual = std::any_of(run.rows.begin(), run.rows.end(),
                               [](const Row& row) { return !row.second.empty(); });
    if (anyDual && secondRandom() % 2 == 0) run.secondThreshold = secondRandom() % 3;
    // new-style codes are split only when the last row is dual; then every header has a '+'
    bool splitCodes = run.newStyle && !run.rows.back().second.empty();
    HeaderModel model(run);
    int fileCount = pick(1, 3);
    int readNumber = 0;
    for (int f = 0; f < fileCount; f++) {
      std::string text;
      std::string end = coin(0.2) ? "\r\n" : "\n";
      int reads = coin(0.1) ? 0 : pick(1, 120);
      for (int i = 0; i < reads; i++) {
        std::string name = "read" + std::to_string(readNumber++);
        std::string first, second;
        std::string headerIndex = indexText(run, splitCodes, first, second);
        std::string header = "@" + name + (run.newStyle ? " 1:N:0:" + headerIndex : headerIndex);
        auto read = model.parts(first, second, headerIndex);
        // the header loses its trailing white space but keeps the line end of its record
        run.destination[header + end] = destinationOf(run, read);
        std::string trailing = coin(0.1) ? " \t" : "";
        int length = pick(1, 60);
        std::string rest =
            bases(length) + end + "+" + end + std::string(static_cast<size_t>(length), 'F') + end;
        text += header + trailing + end + rest;
        run.records[header + end] = header + end + rest;
        run.order.push_back(header + end);
      }
      run.dataFiles.push_back(text);
      run.packing.push_back(static_cast<Packing>(pick(PLAIN, BGZF)));
    }
    return run;
  }

 private:
  int closestMargin;
  std::mt19937 secondRandom;
  // A row's code as it is, with mismatches, with an N, or unknown.
  std::string mutate(std::string part) {
    int roll = pick(0, 9);
    if (roll < 6 || part.empty()) return part;
    size_t at = static_cast<size_t>(pick(0, static_cast<int>(part.size()) - 1));
    part[at] = roll < 8 ? "ACGT"[pick(0, 3)] : 'N';
    return part;
  }
  // The index text of a header, and the parts it was made of.
  std::string indexText(const RunPlan& run, bool splitCodes, std::string& first,
                        std::string& second) {
    const Row& row = run.rows[static_cast<size_t>(pick(0, static_cast<int>(run.rows.size()) - 1))];
    bool unknown = coin(0.15);
    first = unknown ? bases(pick(2, 9)) : mutate(row.first);
    second = unknown ? bases(pick(0, 9)) : mutate(row.second);
    if (run.newStyle) {
      if (splitCodes && second.empty()) second = bases(pick(1, 8));
      return second.empty() ? first : first + "+" + second;
    }
    return "#" + first + (second.empty() ? "" : "#" + second) + (coin(0.7) ? "/1" : "");
  }
};

bool isGzip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {0, 0};
  in.read(magic, 2);
  return magic[0] == '\x1f' && magic[1] == '\x8b';
}

// Splits output text into records of four lines, each line with its own ending.
std::vector<std::string> recordsOf(const std::string& text) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = at;
    for (int line = 0; line < 4 && at < text.size(); line++) {
      size_t newline = text.find('\n', at);
      at = newline == std::string::npos ? text.size() : newline + 1;
    }
    records.push_back(text.substr(start, at - start));
  }
  return records;
}

void writeFile(const std::string& path, const std::string& text, Packing packing = PLAIN) {
  if (packing == GZIP) {
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
    gzclose(out);
  } else {
    std::ofstream(path, std::ios::binary) << text;
  }
  if (packing == BGZF) {
    std::string command = "bgzip -f '" + path + "' && mv '" + path + ".gz' '" + path + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  }
}

// The thread count of the checked runs: QUILLSPLIT_TEST_THREADS, else 1.
int testThreads() {
  const char* threads = std::getenv("QUILLSPLIT_TEST_THREADS");
  return threads != nullptr ? std::atoi(threads) : 1;
}

// Runs command with -j threads, its report into dir/report and messages into dir/stderr; the
// exit status.
int runWithThreads(const std::string& command, int threads, const std::string& dir) {
  mkdir((dir + "/out").c_str(), 0755);
  return std::system(
      (command + " -j " + std::to_string(threads) + " >" + dir + "/report 2>" + dir + "/stderr")
          .c_str());
}

// Runs the plan's files through the program and checks every output and the report against
// the plan; returns the command, without its thread count.
std::string checkRun(const RunPlan& run, bool compress, const std::string& dir) {
  std::string sheet;
  for (const Row& row : run.rows) sheet += row.first + " " + row.second + " " + row.fileName + "\n";
  writeFile(dir + "/sheet.txt", sheet);
  std::string command =
      std::string(QUILLSPLIT_PATH) + " -d -s - -b lost.fq -t " + std::to_string(run.threshold) +
      (run.secondThreshold ? "," + std::to_string(*run.secondThreshold) : "") +
      (run.newStyle ? " -i" : "") + (run.margin >= 0 ? " -D " + std::to_string(run.margin) : "") +
      (compress ? " -c" : "") + " -o " + dir + "/out " + dir + "/sheet.txt";
  for (size_t f = 0; f < run.dataFiles.size(); f++) {
    std::string path =
        dir + "/data" + std::to_string(f) + (run.packing[f] != PLAIN ? ".fq.gz" : ".fq");
    writeFile(path, run.dataFiles[f], run.packing[f]);
    command += " " + path;
  }
  int status = runWithThreads(command, testThreads(), dir);
  EXPECT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(run.order.empty() ? 254 : 0, WEXITSTATUS(status)) << command << "\n"
                                                              << readThroughZlib(dir + "/stderr");
  if (run.order.empty() || testing::Test::HasFailure()) return command;

  std::string suffix = compress ? ".gz" : "";
  std::map<std::string, size_t> recordsPerFile;
  std::set<std::string> seen;
  std::set<std::string> files;
  for (const Row& row : run.rows) files.insert(row.fileName);
  files.insert("lost.fq");
  for (const std::string& name : files) {
    std::string path = dir + "/out/" + name + suffix;
    EXPECT_EQ(compress, isGzip(path)) << path;
    size_t previous = 0;
    bool first = true;
    for (const std::string& record : recordsOf(readThroughZlib(path))) {
      std::string header = record.substr(0, record.find('\n') + 1);
      auto expected = run.records.find(header);
      if (expected == run.records.end()) {
        ADD_FAILURE() << "unknown record in " << name << ": " << record;
        return command;
      }
      EXPECT_EQ(expected->second, record) << "record changed on its way to " << name;
      EXPECT_TRUE(seen.insert(header).second) << "record written twice: " << header;
      EXPECT_EQ(run.destination.at(header), name) << "routed to the wrong file: " << header;
      size_t position = static_cast<size_t>(std::find(run.order.begin(), run.order.end(), header) -
                                            run.order.begin());
      EXPECT_TRUE(first || position > previous) << "out of input order in " << name;
      previous = position;
      first = false;
      recordsPerFile[name]++;
    }
  }
  EXPECT_EQ(run.order.size(), seen.size()) << "records lost on the way";

  // the report: reads, lost reads and each row's total against the files
  std::istringstream report(readThroughZlib(dir + "/report"));
  std::string line;
  std::map<std::string, size_t> reportedPerFile;
  size_t row = 0;
  bool inTable = false;
  while (std::getline(report, line)) {
    if (line.find(" reads") != std::string::npos && line.find('#') == std::string::npos) {
      EXPECT_EQ(std::to_string(run.order.size()) + " reads", line);
    } else if (line.find("% lost") != std::string::npos) {
      EXPECT_EQ(std::to_string(recordsPerFile["lost.fq"]), line.substr(0, line.find(' ')));
    } else if (line.rfind("Index\tTotal", 0) == 0) {
      inTable = true;
    } else if (line == "Index summary") {
      inTable = false;
    } else if (inTable && row < run.rows.size()) {
      std::istringstream fields(line);
      std::string code, total;
      std::getline(fields, code, '\t');
      std::getline(fields, total, '\t');
      reportedPerFile[run.rows[row++].fileName] += std::stoul(total);
    }
  }
  EXPECT_EQ(run.rows.size(), row) << "table rows";
  for (const Row& r : run.rows) {
    EXPECT_EQ(recordsPerFile[r.fileName], reportedPerFile[r.fileName]) << r.fileName;
  }
  return command;
}

// The bytes of every file under folder, by name.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// Runs command, whose run left its outputs in dir, again with another thread count into a fresh
// output folder: the same status, report and files, byte for byte (compressed files before they
// are decompressed).
void checkSameWithThreads(const std::string& command, int firstStatus, int threads,
                          const std::string& dir) {
  std::map<std::string, std::string> first = filesUnder(dir + "/out");
  std::string firstReport = readThroughZlib(dir + "/report");
  std::filesystem::remove_all(dir + "/out");
  int status = runWithThreads(command, threads, dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(firstStatus, WEXITSTATUS(status));
  EXPECT_EQ(firstReport, readThroughZlib(dir + "/report"));
  std::map<std::string, std::string> again = filesUnder(dir + "/out");
  EXPECT_EQ(first.size(), again.size());
  for (const auto& file : first) {
    EXPECT_TRUE(again[file.first] == file.second) << file.first << " differs";
  }
}

// A random run written twice: once with each read's index in its new-style header, once with
// headers that carry none and the index reads in I1 (and I2) files beside each data file.
struct TwinRun {
  std::string sheet;
  std::string options;  // shared by both runs
  bool indexRunNewStyle = false;
  std::vector<std::string> withHeaders, headerless;  // data files' text
  std::vector<std::vector<std::string>> indexFiles;  // per data file: I1's text, I2's text
  std::vector<Packing> packing;
};

class TwinMaker : private Dice {
 public:
  explicit TwinMaker(unsigned seed) : Dice(seed) {}

  TwinRun make() {
    TwinRun run;
    bool dual = coin(0.5);
    bool reverse = dual && coin(0.5);
    int rowCount = pick(1, 8);
    std::set<std::string> codes;
    while (static_cast<int>(rows.size()) < rowCount) {
      Row row{bases(pick(4, 8)), dual ? bases(pick(4, 8)) : "", ""};
      if (!codes.insert(row.first + "," + row.second).second) continue;
      row.fileName = "s" + std::to_string(rows.size()) + ".fq";
      rows.push_back(row);
      run.sheet += row.first + " " + row.second + " " + row.fileName + "\n";
    }
    run.options = "-t " + std::to_string(pick(0, 2)) + (reverse ? " -R" : "");
    run.indexRunNewStyle = coin(0.5);
    // a single sheet may still come with I2 files: the code is then I1 "+" I2, as in a header
    bool secondFile = dual || coin(0.2);
    int fileCount = pick(1, 3);
    int readNumber = 0;
    for (int f = 0; f < fileCount; f++) {
      std::string withHeaders, headerless, first, second;
      int reads = coin(0.1) ? 0 : pick(1, 80);
      for (int i = 0; i < reads; i++) {
        std::string name = "read" + std::to_string(readNumber++);
        const Row& row = rows[static_cast<size_t>(pick(0, static_cast<int>(rows.size()) - 1))];
        bool unknown = coin(0.1);
        std::string i1 = unknown ? bases(pick(4, 9)) : changed(row.first, -3, 3) + longer();
        std::string i2 =
            !secondFile ? ""
            : unknown || !dual
                ? bases(pick(4, 9))
                : changed(reverse ? Index::reverseComplement(row.second) : row.second, -3, 3) +
                      longer();
        std::string rest = body();
        withHeaders += "@" + name + " 1:N:0:" + i1 + (secondFile ? "+" + i2 : "") + "\n" + rest;
        headerless += "@" + name + pickOf({"", "/1", " 1:N:0:", "/1 extra"}) + "\n" + rest;
        first += indexRecord(name, i1);
        if (secondFile) second += indexRecord(name, i2);
      }
      run.withHeaders.push_back(withHeaders);
      run.headerless.push_back(headerless);
      run.indexFiles.push_back(secondFile ? std::vector<std::string>{first, second}
                                          : std::vector<std::string>{first});
      run.packing.push_back(static_cast<Packing>(pick(PLAIN, BGZF)));
    }
    return run;
  }

 private:
  // index reads longer than the sheet's now and then
  std::string longer() { return coin(0.3) ? bases(pick(1, 4)) : ""; }
  std::string body() {
    int length = pick(1, 40);
    return bases(length) + "\n+\n" + std::string(static_cast<size_t>(length), 'F') + "\n";
  }
  std::string indexRecord(const std::string& name, const std::string& sequence) {
    return "@" + name + pickOf({"", "/2", " 2:N:0:"}) + "\n" + sequence + "\n+\n" +
           std::string(sequence.size(), 'F') + "\n";
  }

  std::vector<Row> rows;
};

struct Outcome {
  int status = -1;
  std::string report, messages;
  std::map<std::string, std::vector<std::string>>
      samples;  // file -> its records, names for headers
};

// Runs quillsplit in dir on the data files (with their index files when given); the records of
// each output carry their names in place of their headers.
Outcome runIn(const std::string& dir, const TwinRun& run, const std::vector<std::string>& data,
              bool withIndexFiles) {
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/out").c_str(), 0755);
  writeFile(dir + "/sheet.txt", run.sheet);
  std::string command = "cd " + dir + " && " + QUILLSPLIT_PATH + " -d -s - -b lost.fq -o out " +
                        run.options + (!withIndexFiles || run.indexRunNewStyle ? " -i" : "") +
                        " sheet.txt";
  std::string indexOptions;
  for (size_t f = 0; f < data.size(); f++) {
    std::string suffix = run.packing[f] != PLAIN ? ".fq.gz" : ".fq";
    std::string stem = "data" + std::to_string(f);
    writeFile(dir + "/" + stem + suffix, data[f], run.packing[f]);
    command += " " + stem + suffix;
    for (size_t i = 0; withIndexFiles && i < run.indexFiles[f].size(); i++) {
      std::string indexFile = stem + "_I" + std::to_string(i + 1) + suffix;
      writeFile(dir + "/" + indexFile, run.indexFiles[f][i], run.packing[f]);
      indexOptions += (i == 0 ? " -I " : ",") + indexFile;
    }
  }
  int status = std::system((command + indexOptions + " >report 2>messages").c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.report = readThroughZlib(dir + "/report");
  outcome.messages = readThroughZlib(dir + "/messages");
  std::set<std::string> files{"lost.fq"};
  std::istringstream sheetRows(run.sheet);
  std::string line;
  while (std::getline(sheetRows, line)) files.insert(line.substr(line.rfind(' ') + 1));
  for (const std::string& file : files) {
    for (std::string record : recordsOf(readThroughZlib(dir + "/out/" + file))) {
      size_t headerEnd = record.find('\n');
      size_t nameEnd = std::min(record.find_first_of(" /"), headerEnd);
      outcome.samples[file].push_back(record.substr(1, nameEnd - 1) + record.substr(headerEnd));
    }
  }
  return outcome;
}

}  // namespace

TEST(Conservation, IndexFilesRouteAsHeadersCarryingThem) {
  char pattern[] = "/tmp/indexFilesXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  for (unsigned seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TwinRun run = TwinMaker(seed).make();
    Outcome headers = runIn(dir + "/headers", run, run.withHeaders, false);
    Outcome indexFiles = runIn(dir + "/indexFiles", run, run.headerless, true);
    ASSERT_EQ(headers.status, indexFiles.status) << indexFiles.messages;
    ASSERT_TRUE(headers.status == 0 || headers.status == 254) << headers.messages;
    EXPECT_EQ(headers.messages, indexFiles.messages);
    std::string report = indexFiles.report;
    if (!run.indexRunNewStyle) {
      // the one line that says which header style was asked for
      std::string said = "#   new-style headers: no\n";
      size_t at = report.find(said);
      ASSERT_EQ(headers.status == 0, at != std::string::npos);
      if (at != std::string::npos) report.replace(at, said.size(), "#   new-style headers: yes\n");
    }
    EXPECT_EQ(headers.report, report);
    EXPECT_EQ(headers.samples, indexFiles.samples);
    std::system(("rm -rf " + dir + "/*").c_str());
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST(Conservation, EveryRecordComesOutExactlyOnce) {
  char pattern[] = "/tmp/conservationXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  for (unsigned seed = 1; seed <= 150; seed++) {
    RunPlan run = RunMaker(seed).make();
    for (bool compress : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (compress ? " -c" : " plain"));
      std::system(("rm -rf " + dir + "/*").c_str());
      std::string command = checkRun(run, compress, dir);
      if (HasFailure()) return;
      // each seed another count; 0 is one thread per core
      const int otherThreads[] = {2, 3, 0};
      checkSameWithThreads(command, run.order.empty() ? 254 : 0, otherThreads[seed % 3], dir);
      if (HasFailure()) return;
    }
  }
  std::system(("rm -rf " + dir).c_str());
}

TEST(Conservation, ClosestRowRoutesAsItsRuleDecides) {
  char pattern[] = "/tmp/closestRowXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  for (unsigned seed = 1; seed <= 120; seed++) {
    RunPlan run = RunMaker(seed, static_cast<int>(seed % 3)).make();
    SCOPED_TRACE("seed " + std::to_string(seed) + " -D " + std::to_string(run.margin));
    std::system(("rm -rf " + dir + "/*").c_str());
    std::string command = checkRun(run, false, dir);
    if (HasFailure()) return;
    checkSameWithThreads(command, run.order.empty() ? 254 : 0, 3, dir);
    if (HasFailure()) return;
  }
  std::system(("rm -rf " + dir).c_str());
}

// Whether two rows can both take one read: within twice the threshold in every part both have
// (twice the second number in the second part, when given).
bool canBothClaim(const Row& a, const Row& b, int threshold, std::optional<int> second) {
  auto within = [](const std::string& x, const std::string& y, int allowed) {
    int mismatches = 0;
    for (size_t i = 0; i < std::min(x.size(), y.size()); i++) mismatches += x[i] != y[i];
    return mismatches <= 2 * allowed;
  };
  return within(a.first, b.first, threshold) &&
         (a.second.empty() || b.second.empty() ||
          within(a.second, b.second, second.value_or(threshold)));
}

TEST(Conservation, ClosestRowChangesNothingWhereNoTwoRowsCanClaimOneRead) {
  char pattern[] = "/tmp/closestRowSameXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  int sheetsTried = 0;
  for (unsigned seed = 1; seed <= 600 && sheetsTried < 40; seed++) {
    RunPlan run = RunMaker(seed).make();
    bool apart = !run.order.empty();
    std::set<std::string> files;
    for (size_t r = 0; r < run.rows.size() && apart; r++) {
      apart = files.insert(run.rows[r].fileName).second;
      for (size_t s = r + 1; s < run.rows.size() && apart; s++) {
        apart = !canBothClaim(run.rows[r], run.rows[s], run.threshold, run.secondThreshold);
      }
    }
    if (!apart) continue;
    sheetsTried++;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::system(("rm -rf " + dir + "/*").c_str());
    checkRun(run, false, dir);
    if (HasFailure()) return;
    std::map<std::string, std::string> firstMatch = filesUnder(dir + "/out");
    std::string report = readThroughZlib(dir + "/report");
    for (int margin : {0, 1}) {
      run.margin = margin;
      std::system(("rm -rf " + dir + "/*").c_str());
      checkRun(run, false, dir);
      std::string closestReport = readThroughZlib(dir + "/report");
      std::string line = "#   closest row margin: " + std::to_string(margin) + "\n";
      size_t at = closestReport.find(line);
      ASSERT_NE(std::string::npos, at) << closestReport;
      EXPECT_EQ(report, closestReport.erase(at, line.size()));
      EXPECT_EQ(firstMatch, filesUnder(dir + "/out"));
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(40, sheetsTried) << "too few sheets whose rows stand apart";
  std::system(("rm -rf " + dir).c_str());
}

namespace {

// A random paired run: a run of TwinMaker's with a second read file beside each data file, whose
// records name the same reads in the same order.
struct PairedRun {
  TwinRun run;
  bool indexFiles = false;         // the indexes come from I1 (and I2) files, else from the headers
  bool compress = false;           // -c
  bool readField = false;          // the sheet's names say where the read goes with "{read}"
  bool indexOutputs = false;       // -w
  std::vector<std::string> mates;  // per data file: its R2 file's text
  std::map<std::string, std::string> mateOf;        // read name -> its R2 record as written
  std::map<std::string, std::string> indexRecords;  // "I1 name" -> its index record as written
};

std::string readNameOf(const std::string& record) {
  return record.substr(1, std::min(record.find_first_of(" /\t"), record.find('\n')) - 1);
}

// The record with its header's trailing white space cut, as every output holds it (its sequence
// line ends in LF, and so does its header).
std::string asWritten(const std::string& record) {
  size_t headerEnd = record.find('\n');
  size_t trimmed = record.find_last_not_of(" \t\r", headerEnd - 1) + 1;
  return record.substr(0, trimmed) + record.substr(headerEnd);
}

class PairedMaker : private Dice {
 public:
  explicit PairedMaker(unsigned seed) : Dice(seed), twins(seed) {}

  PairedRun make() {
    PairedRun paired;
    paired.run = twins.make();
    paired.indexFiles = coin(0.5);
    paired.compress = coin(0.5);
    paired.readField = coin(0.5);
    paired.indexOutputs = paired.indexFiles && coin(0.5);
    if (paired.readField) {
      std::string sheet;
      for (size_t at = 0, end; (end = paired.run.sheet.find(".fq\n", at)) != std::string::npos;
           at = end + 4) {
        sheet += paired.run.sheet.substr(at, end - at) + "_{read}.fq\n";
      }
      paired.run.sheet = sheet;
    }
    for (size_t f = 0; f < paired.run.withHeaders.size(); f++) {
      std::string mate;
      for (const std::string& record : recordsOf(paired.run.withHeaders[f])) {
        std::string name = readNameOf(record);
        int length = pick(1, 40);
        std::string mateRecord = "@" + name +
                                 pickOf({"", "/2", " 2:N:0:" + bases(6, "ACGTN"), "/2 x"}) +
                                 pickOf({"", " ", "\t \r"}) + "\n" + bases(length, "ACGTN") +
                                 "\n+\n" + std::string(static_cast<size_t>(length), 'E') + "\n";
        mate += mateRecord;
        paired.mateOf[name] = asWritten(mateRecord);
      }
      paired.mates.push_back(mate);
      for (size_t i = 0; i < paired.run.indexFiles[f].size(); i++) {
        for (const std::string& record : recordsOf(paired.run.indexFiles[f][i])) {
          paired.indexRecords["I" + std::to_string(i + 1) + " " + readNameOf(record)] =
              asWritten(record);
        }
      }
    }
    return paired;
  }

 private:
  TwinMaker twins;
};

struct PairedOutcome {
  int status = -1;
  std::string report, messages;
  std::map<std::string, std::string> files;  // output name -> its bytes
};

// Runs quillsplit in dir on the run's data files, with their R2 files when paired.
PairedOutcome runPaired(const std::string& dir, const PairedRun& paired, bool withMates,
                        int threads) {
  const TwinRun& run = paired.run;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/out");
  writeFile(dir + "/sheet.txt", run.sheet);
  std::string command = "cd " + dir + " && " + QUILLSPLIT_PATH + " -d -s - -o out -j " +
                        std::to_string(threads) + " " + run.options +
                        (paired.compress ? " -c" : "") +
                        (paired.readField ? " -b lost_{read}.fq" : " -b lost.fq") +
                        (!paired.indexFiles || run.indexRunNewStyle ? " -i" : "");
  if (withMates && paired.indexOutputs) command += " -w";
  std::string dataFiles;
  for (size_t f = 0; f < run.withHeaders.size(); f++) {
    std::string suffix = run.packing[f] != PLAIN ? ".fq.gz" : ".fq";
    std::string stem = "data" + std::to_string(f);
    writeFile(dir + "/" + stem + suffix, paired.indexFiles ? run.headerless[f] : run.withHeaders[f],
              run.packing[f]);
    dataFiles += " " + stem + suffix;
    for (size_t i = 0; paired.indexFiles && i < run.indexFiles[f].size(); i++) {
      std::string indexFile = stem + "_I" + std::to_string(i + 1) + suffix;
      writeFile(dir + "/" + indexFile, run.indexFiles[f][i], run.packing[f]);
      command += (i == 0 ? " -I " : ",") + indexFile;
    }
    if (withMates) {
      writeFile(dir + "/" + stem + "_R2" + suffix, paired.mates[f], run.packing[f]);
      command += " -p " + stem + "_R2" + suffix;
    }
  }
  int status = std::system((command + " sheet.txt" + dataFiles + " >report 2>messages").c_str());
  PairedOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.report = readThroughZlib(dir + "/report");
  outcome.messages = readThroughZlib(dir + "/messages");
  outcome.files = filesUnder(dir + "/out");
  return outcome;
}

// The name of the file that holds segment ("R1", "R2", "I1") of what a run on the first reads
// alone writes to name.
std::string segmentFile(const std::string& name, const std::string& segment, bool readField,
                        bool compress) {
  std::string base = compress ? name.substr(0, name.size() - 3) : name;
  std::string stem = base.substr(0, base.size() - 3);  // without ".fq"
  if (!readField)
    stem += "_" + segment;
  else
    stem.replace(stem.size() - 2, 2, segment);  // "..._R1" as the lone run named it
  return stem + ".fq" + (compress ? ".gz" : "");
}

}  // namespace

TEST(Conservation, PairedRunsWriteTheFirstReadsAsTheyAloneWouldAndEachMateBeside) {
  char pattern[] = "/tmp/pairedXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  for (unsigned seed = 1; seed <= 40; seed++) {
    PairedRun paired = PairedMaker(seed).make();
    SCOPED_TRACE("seed " + std::to_string(seed) + (paired.indexFiles ? " -I" : " headers") +
                 (paired.compress ? " -c" : "") + (paired.indexOutputs ? " -w" : ""));
    PairedOutcome alone = runPaired(dir + "/alone", paired, false, 1);
    ASSERT_TRUE(alone.status == 0 || alone.status == 254) << alone.messages;
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE("-j " + std::to_string(threads));
      PairedOutcome both = runPaired(dir + "/paired", paired, true, threads);
      ASSERT_EQ(alone.status, both.status) << both.messages;
      EXPECT_EQ(alone.messages, both.messages);
      EXPECT_EQ(alone.report, both.report);
      size_t segments = 2;
      if (paired.indexOutputs) segments += paired.run.indexFiles[0].size();
      EXPECT_EQ(alone.files.size() * segments, both.files.size());
      for (const auto& file : alone.files) {
        std::string r1 = segmentFile(file.first, "R1", paired.readField, paired.compress);
        EXPECT_TRUE(both.files.count(r1) == 1 && both.files[r1] == file.second)
            << r1 << " differs from the first reads' " << file.first;
        std::string mates, indexes[2];
        for (const std::string& record :
             recordsOf(readThroughZlib(dir + "/alone/out/" + file.first))) {
          std::string name = readNameOf(record);
          mates += paired.mateOf.at(name);
          for (int i = 0; paired.indexOutputs && i < 2; i++) {
            auto index = paired.indexRecords.find("I" + std::to_string(i + 1) + " " + name);
            if (index != paired.indexRecords.end()) indexes[i] += index->second;
          }
        }
        std::string r2 = segmentFile(file.first, "R2", paired.readField, paired.compress);
        EXPECT_EQ(mates, readThroughZlib(dir + "/paired/out/" + r2)) << r2;
        for (size_t i = 0; paired.indexOutputs && i < paired.run.indexFiles[0].size(); i++) {
          std::string in = segmentFile(file.first, "I" + std::to_string(i + 1), paired.readField,
                                       paired.compress);
          EXPECT_EQ(indexes[i], readThroughZlib(dir + "/paired/out/" + in)) << in;
        }
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::filesystem::remove_all(dir);
}

namespace {

// A run whose barcodes stand at the start of the reads (8 bases of R1, and of R2 when dual), and
// the same reads with those bases moved into new-style headers and cut from the reads.
struct InlineRun {
  bool dual = false;
  Packing packing = PLAIN;
  bool compress = false;
  std::string sheet;
  std::string inlineReads[2], headerReads[2];  // R1, R2 (R2 only when dual)
};

class InlineMaker : private Dice {
 public:
  explicit InlineMaker(unsigned seed) : Dice(seed) {}
  InlineRun make() {
    InlineRun run;
    run.dual = coin(0.5);
    run.packing = coin(0.5) ? GZIP : PLAIN;
    run.compress = coin(0.5);
    std::vector<std::pair<std::string, std::string>> rows;
    std::set<std::string> codes;
    for (int r = pick(1, 6); static_cast<int>(rows.size()) < r;) {
      std::pair<std::string, std::string> row{bases(8), run.dual ? bases(8) : ""};
      if (!codes.insert(row.first + row.second).second) continue;
      run.sheet += row.first + " " + row.second + " s" + std::to_string(rows.size()) + ".fq\n";
      rows.push_back(row);
    }
    for (int i = pick(0, 9) == 0 ? 0 : pick(1, 150); i > 0; i--) {
      std::string name = "@read" + std::to_string(i) + pickOf({"", "/1"});
      const auto& row = rows[static_cast<size_t>(pick(0, static_cast<int>(rows.size()) - 1))];
      bool unknown = coin(0.1);
      std::string barcodes[2] = {
          unknown ? bases(8, "ACGTN") : changed(row.first, -4, 2),
          unknown || !run.dual ? bases(8, "ACGTN") : changed(row.second, -4, 2)};
      std::string code = barcodes[0] + (run.dual ? "+" + barcodes[1] : "");
      for (int read = 0; read < (run.dual ? 2 : 1); read++) {
        std::string body = bases(pick(1, 30));
        std::string qualities = bases(static_cast<int>(body.size()), "#+5:?FI");
        std::string mark = std::to_string(read + 1) + ":N:0:";
        // an old-style name carries the read's number in its pair
        if (read == 1 && name.compare(name.size() - 2, 2, "/1") == 0) name.back() = '2';
        run.inlineReads[read] += name + pickOf({"", " " + mark + "1", "\tcomment"}) + "\n" +
                                 barcodes[read] + body + "\n+\n" + bases(8, "#+5:?FI") + qualities +
                                 "\n";
        run.headerReads[read] +=
            name + " " + mark + code + "\n" + body + "\n+\n" + qualities + "\n";
      }
    }
    return run;
  }
};

struct InlineOutcome {
  int status = -1;
  std::string report, messages;
  std::map<std::string, std::vector<std::string>> files;  // records, names for headers
};

// Runs quillsplit in dir on reads (R1, and R2 when dual) with options, the records of each
// output with the first word of their header in place of it.
InlineOutcome runInline(const std::string& dir, const InlineRun& run, const std::string (&reads)[2],
                        const std::string& options) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/out");
  writeFile(dir + "/sheet.txt", run.sheet);
  std::string suffix = run.packing == GZIP ? ".fq.gz" : ".fq";
  writeFile(dir + "/r1" + suffix, reads[0], run.packing);
  std::string command = "cd " + dir + " && " + QUILLSPLIT_PATH + " -d -s - -b lost.fq -i -o out " +
                        options + (run.compress ? " -c" : "");
  if (run.dual) {
    writeFile(dir + "/r2" + suffix, reads[1], run.packing);
    command += " -p r2" + suffix;
  }
  command += " sheet.txt r1" + suffix + " >report 2>messages";
  int status = std::system(command.c_str());
  InlineOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.report = readThroughZlib(dir + "/report");
  outcome.messages = readThroughZlib(dir + "/messages");
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out")) {
    std::vector<std::string>& records = outcome.files[entry.path().filename().string()];
    for (const std::string& record : recordsOf(readThroughZlib(entry.path().string()))) {
      size_t headerEnd = record.find('\n');
      records.push_back(record.substr(0, std::min(record.find_first_of(" \t"), headerEnd)) +
                        record.substr(headerEnd));
    }
  }
  return outcome;
}

}  // namespace

TEST(Conservation, InlineBarcodesRouteAsNewStyleHeadersCarryingThem) {
  char pattern[] = "/tmp/inlineXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  for (unsigned seed = 1; seed <= 40; seed++) {
    InlineRun run = InlineMaker(seed).make();
    SCOPED_TRACE("seed " + std::to_string(seed) + (run.dual ? " dual" : " single") +
                 (run.packing == GZIP ? " gzip" : " plain") + (run.compress ? " -c" : ""));
    InlineOutcome headers = runInline(dir + "/headers", run, run.headerReads, "");
    ASSERT_TRUE(headers.status == 0 || headers.status == 254) << headers.messages;
    for (int threads : {1, 3}) {
      SCOPED_TRACE("-j " + std::to_string(threads));
      std::string options =
          std::string("-x ") + (run.dual ? "8B+T,8B+T" : "8B+T") + " -j " + std::to_string(threads);
      InlineOutcome cut = runInline(dir + "/inline", run, run.inlineReads, options);
      ASSERT_EQ(headers.status, cut.status) << cut.messages;
      EXPECT_EQ(headers.messages, cut.messages);
      EXPECT_EQ(headers.report, cut.report);
      EXPECT_EQ(headers.files, cut.files);
    }
    if (HasFailure()) break;
  }
  std::filesystem::remove_all(dir);
}

namespace {

// The segments of a structure, each base by base, as its text says them: the kind and the
// number of the segment every base of a read of `length` bases belongs to ('-': skipped after
// the last segment).
std::vector<std::pair<char, int>> basesOf(const std::string& structure, size_t length) {
  std::vector<std::pair<char, int>> kinds;
  int segment = 0;
  size_t at = 0;
  while (at < structure.size()) {
    size_t end = structure.find_first_of("BMST", at);
    std::string count = structure.substr(at, end - at);
    size_t n = count != "+" ? std::stoul(count) : std::max(length, kinds.size()) - kinds.size();
    for (size_t i = 0; i < n; i++) kinds.push_back({structure[end], segment});
    segment++;
    at = end + 1;
  }
  while (kinds.size() < length) kinds.push_back({'-', segment});
  return kinds;
}

}  // namespace

TEST(Conservation, UmisAndWrittenBasesAreWhatTheStructuresSay) {
  struct Case {
    const char* structures;  // R1, R2, I1, I2
    const char* options;
    const char* sheet;
  };
  const Case cases[] = {
      {"+T,8M+T", "-i", "ACGTACGT s.fq\n"},
      {"+T,+T,8B9M,8B", "-w", "ACGTACGT TTTTGGGG s.fq\n"},
      {"5M2S+T,3M+T", "-i", "ACGTACGT s.fq\n"},
      {"4M8B4M20T", "", "ACGTACGT s.fq\n"},
  };
  char pattern[] = "/tmp/umisXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  std::mt19937 rng(7);
  auto pick = [&rng](size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(rng);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structures);
    std::vector<std::string> structures;
    std::stringstream list(c.structures);
    for (std::string s; std::getline(list, s, ',');) structures.push_back(s);
    const char* const reads[] = {"R1", "R2", "I1", "I2"};
    // per read: its input text and its records as they should come out, in input order
    std::vector<std::string> texts(structures.size());
    std::vector<std::vector<std::string>> wanted(structures.size());
    for (int r = 0; r < 60; r++) {
      std::string name = "@r" + std::to_string(r);
      std::vector<std::string> sequences, qualities;
      std::string umi;
      bool firstUmi = true;
      size_t indexBases = 0;
      for (size_t read = 0; read < structures.size(); read++) {
        const std::string& s = structures[read];
        size_t fixed = 0;
        for (const auto& kind : basesOf(s, 0)) fixed += kind.first != '-';
        size_t length = fixed + pick(0, 6) * (s.find('+') != std::string::npos || pick(0, 1));
        std::string sequence, quality;
        for (size_t i = 0; i < length; i++) {
          sequence += "ACGT"[pick(0, 3)];
          quality += "#5?FI"[pick(0, 4)];
        }
        std::vector<std::pair<char, int>> kinds = basesOf(s, length);
        // the index bases are the sheet's row: the first B segment its first part
        for (size_t i = 0; i < length; i++) {
          if (kinds[i].first == 'B') sequence[i] = "ACGTACGTTTTTGGGG"[indexBases++ % 16];
        }
        sequences.push_back(sequence);
        qualities.push_back(quality);
        int lastSegment = -1;
        for (size_t i = 0; i < length; i++) {
          if (kinds[i].first != 'M') continue;
          if (kinds[i].second != lastSegment && !firstUmi) umi += '+';
          umi += sequence[i];
          lastSegment = kinds[i].second;
          firstUmi = false;
        }
      }
      for (size_t read = 0; read < structures.size(); read++) {
        std::string header = name + " " + std::to_string(read % 2 + 1) + ":N:0:ACGTACGT";
        texts[read] += header + "\n" + sequences[read] + "\n+\n" + qualities[read] + "\n";
        std::string written = sequences[read], writtenQualities = qualities[read];
        if (read < 2) {
          written.clear();
          writtenQualities.clear();
          std::vector<std::pair<char, int>> kinds =
              basesOf(structures[read], sequences[read].size());
          for (size_t i = 0; i < kinds.size(); i++) {
            if (kinds[i].first != 'T') continue;
            written += sequences[read][i];
            writtenQualities += qualities[read][i];
          }
        }
        std::string named = name + (firstUmi ? "" : ":" + umi) + header.substr(name.size());
        wanted[read].push_back(named + "\n" + written + "\n+\n" + writtenQualities + "\n");
      }
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    writeFile(dir + "/sheet.txt", c.sheet);
    std::string command = "cd " + dir + " && " + QUILLSPLIT_PATH + " -d " + c.options + " -x " +
                          c.structures + " sheet.txt R1.fq";
    for (size_t read = 0; read < structures.size(); read++) {
      writeFile(dir + "/" + reads[read] + ".fq", texts[read]);
      if (read == 1) command += " -p R2.fq";
    }
    if (structures.size() > 2) command += " -I I1.fq,I2.fq";
    ASSERT_EQ(0, std::system((command + " 2>messages").c_str()))
        << readThroughZlib(dir + "/messages");
    for (size_t read = 0; read < structures.size(); read++) {
      SCOPED_TRACE(reads[read]);
      std::string output =
          dir + "/" + (structures.size() > 1 ? std::string("s_") + reads[read] : "s") + ".fq";
      EXPECT_EQ(wanted[read], recordsOf(readThroughZlib(output)));
    }
  }
  std::filesystem::remove_all(dir);
}

namespace {

// Where a metrics run takes its index from: the headers, index-read files (-I) or the first
// bases of R1 (-x).
enum IndexSource { HEADERS, INDEX_FILES, INLINE };

// A random run for the metrics table: its sheet, its files' text and, per read name, the
// qualities of its index bases as a brute-force count gives them.
struct MetricsRun {
  IndexSource source = HEADERS;
  bool dual = false;
  bool paired = false;
  bool compress = false;
  int threshold = 1;
  std::string sheet;
  std::vector<std::string> rowFiles;  // per sheet row, the file it names
  std::string reads[2];               // R1, R2
  std::string indexReads[2];          // I1, I2
  std::map<std::string, QualityCounts> indexOf;
};

// The quality of a byte, Phred+33 held to 0..93, worked out byte by byte.
int phred(char byte) {
  int value = static_cast<unsigned char>(byte) - 33;
  return value < 0 ? 0 : value > 93 ? 93 : value;
}

void addQualities(const std::string& qualities, QualityCounts& counts) {
  for (char byte : qualities) {
    counts.bases++;
    counts.q30Bases += phred(byte) >= 30;
    counts.qualitySum += phred(byte);
  }
}

class MetricsMaker : private Dice {
 public:
  explicit MetricsMaker(unsigned seed) : Dice(seed) {}

  MetricsRun make() {
    MetricsRun run;
    run.source = static_cast<IndexSource>(pick(HEADERS, INLINE));
    run.dual = coin(0.5);
    run.paired = coin(0.5);
    run.compress = coin(0.3);
    run.threshold = pick(0, 2);
    std::string end = coin(0.2) ? "\r\n" : "\n";
    std::vector<std::pair<std::string, std::string>> rows;
    std::set<std::string> codes;
    for (int r = pick(1, 5); static_cast<int>(rows.size()) < r;) {
      std::pair<std::string, std::string> row{bases(8), run.dual ? bases(8) : ""};
      if (!codes.insert(row.first + row.second).second) continue;
      // now and then two rows share one file
      std::string file = "s" + std::to_string(rows.empty() || coin(0.8) ? rows.size() : 0) + ".fq";
      run.sheet += row.first + " " + row.second + " " + file + "\n";
      run.rowFiles.push_back(file);
      rows.push_back(row);
    }
    for (int i = coin(0.1) ? 0 : pick(1, 120); i > 0; i--) {
      std::string name = "r" + std::to_string(i);
      const auto& row = rows[static_cast<size_t>(pick(0, static_cast<int>(rows.size()) - 1))];
      bool unknown = coin(0.15);
      std::string barcodes[2] = {unknown ? bases(8) : changed(row.first, -3, 2),
                                 unknown || !run.dual ? bases(8) : changed(row.second, -3, 2)};
      std::string barcodeQualities[2] = {qualities(8), qualities(8)};
      int parts = run.dual ? 2 : 1;
      QualityCounts& index = run.indexOf[name];
      for (int p = 0; p < parts; p++) addQualities(barcodeQualities[p], index);
      std::string code = barcodes[0] + (run.dual ? "+" + barcodes[1] : "");
      for (int read = 0; read < (run.paired ? 2 : 1); read++) {
        std::string sequence = bases(pick(1, 80));
        std::string quality = qualities(sequence.size());
        std::string mark = " " + std::to_string(read + 1) + ":N:0:";
        if (run.source == HEADERS) {
          mark += code;
        } else if (run.source == INDEX_FILES) {
          mark = "";
        } else if (read == 0) {
          for (int p = parts - 1; p >= 0; p--) {
            sequence = barcodes[p] + sequence;
            quality = barcodeQualities[p] + quality;
          }
        }
        // now and then a "+" line that names the read again
        std::string plus = coin(0.2) ? "+" + name : "+";
        run.reads[read] += "@" + name + mark + end + sequence + end + plus + end + quality + end;
      }
      for (int p = 0; run.source == INDEX_FILES && p < parts; p++) {
        run.indexReads[p] += "@" + name + "\n" + barcodes[p] + "\n+\n" + barcodeQualities[p] + "\n";
      }
    }
    return run;
  }

 private:
  // quality bytes, now and then one outside '!'..'~' (never a line end)
  std::string qualities(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; i++) {
      text +=
          coin(0.02) ? pickOf({"\x01", " ", "\x7f", "\xc8"})[0] : static_cast<char>(pick(33, 126));
    }
    return text;
  }
};

// One output file's (or metrics rows') counts: records, and the qualities of R1, R2 and the index.
struct FileCounts {
  int64_t reads = 0;
  QualityCounts read[2];
  QualityCounts index;
  bool operator==(const FileCounts& other) const {
    return reads == other.reads && read[0] == other.read[0] && read[1] == other.read[1] &&
           index == other.index;
  }
};

std::ostream& operator<<(std::ostream& out, const FileCounts& c) {
  auto put = [&out](const QualityCounts& q) {
    out << " " << q.bases << "/" << q.q30Bases << "/" << q.qualitySum;
  };
  out << c.reads;
  put(c.read[0]);
  put(c.read[1]);
  put(c.index);
  return out;
}

}  // namespace

TEST(Conservation, MetricsAreThoseOfTheOutputs) {
  char pattern[] = "/tmp/metricsXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string dir = pattern;
  const char* const sources[] = {"headers", "-I", "-x"};
  for (unsigned seed = 1; seed <= 60; seed++) {
    MetricsRun run = MetricsMaker(seed).make();
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + sources[run.source] +
                 (run.dual ? " dual" : " single") + (run.paired ? " -p" : "") +
                 (run.compress ? " -c" : ""));
    std::string firstTable;
    for (int threads : {1, 3}) {
      SCOPED_TRACE("-j " + std::to_string(threads));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir + "/out");
      writeFile(dir + "/sheet.txt", run.sheet);
      std::string command = "cd " + dir + " && " + QUILLSPLIT_PATH +
                            " -d -s report -b lost.fq -o out -m metrics.tsv -t " +
                            std::to_string(run.threshold) + " -j " + std::to_string(threads) +
                            (run.compress ? " -c" : "") + (run.source != INDEX_FILES ? " -i" : "");
      writeFile(dir + "/R1.fq", run.reads[0]);
      if (run.paired) {
        writeFile(dir + "/R2.fq", run.reads[1]);
        command += " -p R2.fq";
      }
      if (run.source == INDEX_FILES) {
        writeFile(dir + "/I1.fq", run.indexReads[0]);
        command += " -I I1.fq";
        if (run.dual) {
          writeFile(dir + "/I2.fq", run.indexReads[1]);
          command += ",I2.fq";
        }
      }
      if (run.source == INLINE) {
        command += std::string(" -x ") + (run.dual ? "8B8B+T" : "8B+T") + (run.paired ? ",+T" : "");
      }
      int status = std::system((command + " sheet.txt R1.fq 2>messages").c_str());
      ASSERT_TRUE(WIFEXITED(status));
      bool empty = run.reads[0].empty();
      ASSERT_EQ(empty ? 254 : 0, WEXITSTATUS(status)) << readThroughZlib(dir + "/messages");
      if (empty) {
        EXPECT_FALSE(std::filesystem::exists(dir + "/metrics.tsv")) << "a table of no reads";
        continue;
      }
      std::string text = readThroughZlib(dir + "/metrics.tsv");
      if (threads == 1) firstTable = text;
      EXPECT_EQ(firstTable, text) << "another table at another thread count";
      RunMetrics metrics;
      std::string error;
      ASSERT_TRUE(readMetrics(text, "metrics.tsv", metrics, error)) << error;
      ASSERT_EQ(run.rowFiles.size() + 1, metrics.rows.size());
      EXPECT_EQ(run.paired, metrics.paired);
      EXPECT_EQ(run.source != HEADERS, metrics.indexQualities);

      // the table's rows added up per file they write, against a brute-force count of the files
      std::map<std::string, FileCounts> tabled, counted;
      for (size_t r = 0; r < metrics.rows.size(); r++) {
        const RowMetrics& row = metrics.rows[r];
        FileCounts& into = tabled[r < run.rowFiles.size() ? run.rowFiles[r] : "lost.fq"];
        into.reads += row.reads;
        for (int read = 0; read < 2; read++) into.read[read].add(row.read[read]);
        into.index.add(row.index);
      }
      for (const auto& entry : std::filesystem::directory_iterator(dir + "/out")) {
        std::string name = entry.path().filename().string();
        if (run.compress) name = name.substr(0, name.size() - 3);  // ".gz"
        int read = 0;
        for (const char* mark : {"_R1", "_R2"}) {
          size_t at = name.find(mark);
          if (at == std::string::npos) continue;
          read = mark[2] - '1';
          name.erase(at, 3);
        }
        FileCounts& into = counted[name];
        for (const std::string& record : recordsOf(readThroughZlib(entry.path().string()))) {
          std::vector<std::string> lines;
          std::istringstream in(record);
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          ASSERT_EQ(4u, lines.size()) << record;
          // a record read with CR LF or LF throughout is written so, cut or not
          size_t crlfLines = 0;
          for (std::string& line : lines) {
            if (!line.empty() && line.back() == '\r') {
              line.pop_back();
              crlfLines++;
            }
          }
          EXPECT_TRUE(crlfLines == 0 || crlfLines == 4) << "line ends mixed: " << record;
          addQualities(lines[3], into.read[read]);
          if (read > 0) continue;
          into.reads++;
          std::string recordName = lines[0].substr(1, lines[0].find_first_of(" :") - 1);
          if (run.source != HEADERS) into.index.add(run.indexOf.at(recordName));
        }
      }
      for (auto& file : counted) {
        if (!tabled.count(file.first)) ADD_FAILURE() << "no row writes " << file.first;
        file.second.index.q30Bases = 0;  // the table has no column for them
      }
      for (const auto& file : tabled) EXPECT_EQ(counted[file.first], file.second) << file.first;

      // each row's perfect and one-mismatch reads are the report's distance tally
      std::istringstream report(readThroughZlib(dir + "/report"));
      size_t row = 0;
      bool inTable = false;
      for (std::string line; std::getline(report, line);) {
        if (line.rfind("Index\tTotal", 0) == 0) {
          inTable = true;
        } else if (line == "Index summary") {
          inTable = false;
        } else if (inTable && row < run.rowFiles.size()) {
          std::vector<std::string> fields;
          std::istringstream cells(line);
          for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
          const RowMetrics& metricsRow = metrics.rows[row++];
          EXPECT_EQ(std::stoll(fields[1]), metricsRow.reads) << line;
          EXPECT_EQ(std::stoll(fields[3]), metricsRow.perfect) << line;
          EXPECT_EQ(run.threshold > 0 ? std::stoll(fields[5]) : 0, metricsRow.oneMismatch) << line;
        }
      }
      EXPECT_EQ(run.rowFiles.size(), row) << "report rows";
    }
    if (HasFailure()) break;
  }
  std::filesystem::remove_all(dir);
}
