// Whole runs through quillsplit and quillsplit-report: merged reports of a run's parts against
// one run over all of them, and planted causes of lost reads against their explanation.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explain.h"
#include "reportReading.h"
#include "runReport.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs a shell command in dir; its exit status.
int run(const std::string& dir, const std::string& command) {
  int status = std::system(("cd '" + dir + "' && " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/reportRunXXXXXX";
    path = mkdtemp(pattern);
  }
  ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

const std::string kQuillsplit = QUILLSPLIT_PATH;
const std::string kReportTool = QUILLSPLIT_REPORT_PATH;

int hamming(const std::string& a, const std::string& b) {
  int d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) d += a[i] != b[i];
  return d + static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

std::string reverseComplement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

class Random {
 public:
  explicit Random(unsigned seed) : rng(seed) {}
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  bool coin(double p) { return std::bernoulli_distribution(p)(rng); }
  std::string bases(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "ACGT"[pick(0, 3)];
    return s;
  }
  // part with n positions changed to another base
  std::string mismatched(std::string part, int n) {
    std::set<size_t> changed;
    while (static_cast<int>(changed.size()) < n) {
      size_t at = static_cast<size_t>(pick(0, static_cast<int>(part.size()) - 1));
      if (!changed.insert(at).second) continue;
      char other;
      do other = "ACGT"[pick(0, 3)];
      while (other == part[at]);
      part[at] = other;
    }
    return part;
  }
  std::mt19937 rng;
};

// ---------------------------------------------------------------------------------------------
// Merge: the parts' reports merged give, byte for byte, the report of one run over all parts.

struct Sheet {
  std::vector<std::pair<std::string, std::string>> rows;  // first, second (empty: single)
  bool names = false;
  std::string text;
};

Sheet randomSheet(Random& random) {
  Sheet sheet;
  int kind = random.pick(0, 2);  // single, dual, mixed
  int count = random.pick(1, 12);
  // one length for every first part and one for every second part: the header reader cuts dual
  // codes at the sheet's first length, which a code of another first length would change for
  // the headers after it, and then a part's codes would depend on where the part starts
  int firstLength = random.pick(5, 8), secondLength = random.pick(5, 8);
  sheet.names = random.coin(0.5);
  std::set<std::string> codes;
  while (static_cast<int>(sheet.rows.size()) < count) {
    bool dual = kind == 1 || (kind == 2 && random.coin(0.5));
    std::string first = random.bases(firstLength);
    std::string second = dual ? random.bases(secondLength) : "";
    if (!codes.insert(first + "," + second).second) continue;
    sheet.rows.emplace_back(first, second);
  }
  for (size_t r = 0; r < sheet.rows.size(); r++) {
    sheet.text += sheet.rows[r].first + (sheet.rows[r].second.empty() ? "" : " ") +
                  sheet.rows[r].second + " s" + std::to_string(r) + ".fq" +
                  (sheet.names ? "\tsample " + std::to_string(r) : "") + "\n";
  }
  return sheet;
}

// One read's header code: a row's, with mismatches or N, or unknown, or with a second part of
// another length (codes without a second part have any length).
std::string randomCode(Random& random, const Sheet& sheet, bool dualCodes) {
  const auto& row =
      sheet.rows[static_cast<size_t>(random.pick(0, static_cast<int>(sheet.rows.size()) - 1))];
  std::string first = row.first, second = row.second.empty() ? random.bases(6) : row.second;
  int roll = random.pick(0, 9);
  if (roll == 0) {
    first = random.bases(dualCodes ? static_cast<int>(first.size()) : random.pick(4, 9));
    second = random.bases(random.pick(4, 9));
  } else if (roll <= 3) {
    first = random.mismatched(first, random.pick(1, 3));
  } else if (roll == 4) {
    second = random.mismatched(second, random.pick(1, 3));
  } else if (roll == 5) {
    first[static_cast<size_t>(random.pick(0, static_cast<int>(first.size()) - 1))] = 'N';
  }
  return dualCodes ? first + "+" + second : first;
}

// The header line of read number with code ("FIRST+SECOND" or "FIRST"), new style or old.
std::string header(int number, const std::string& code, bool newStyle) {
  std::string name = "@r" + std::to_string(number);
  if (newStyle) return name + " 1:N:0:" + code;
  std::string parts = code;
  size_t plus = parts.find('+');
  if (plus != std::string::npos) parts[plus] = '#';
  return name + "#" + parts + "/1";
}

// Four quality bytes of read number, from '!' to 'J', spread without drawing from the run's
// random numbers.
std::string qualities(int number) {
  std::string line;
  for (int i = 0; i < 4; i++) line += static_cast<char>('!' + (number * 7 + i * 13) % 42);
  return line;
}

// The parts' metrics tables (quillsplit -m) add up to the whole run's, with every frequency.
TEST(Merge, PartsMergedGiveTheReportOfOneRunOverAllParts) {
  const char* frequencies[] = {"-1", "0", "0.001", "0.02", "0.2"};
  for (unsigned seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    Scratch dir;
    Sheet sheet = randomSheet(random);
    writeText(dir.path + "/sheet.txt", sheet.text);
    // new-style codes are split at '+' only when the sheet's last row is dual
    bool dualCodes = !sheet.rows.back().second.empty();
    bool newStyle = random.coin(0.7);
    int threshold = random.pick(0, 2);
    std::string options = std::string(newStyle ? "-i " : "") + "-t " + std::to_string(threshold) +
                          (sheet.names ? " -e" : "") + (dualCodes && random.coin(0.3) ? " -R" : "");
    int parts = random.pick(1, 4);
    std::string partFiles, partReports, partMetrics;
    int readNumber = 0;
    for (int p = 0; p < parts; p++) {
      std::string fastq;
      int reads = random.pick(1, 300);
      for (int i = 0; i < reads; i++) {
        fastq += header(readNumber, randomCode(random, sheet, dualCodes), newStyle) +
                 "\nACGT\n+\n" + qualities(readNumber) + "\n";
        readNumber++;
      }
      std::string name = "part" + std::to_string(p);
      writeText(dir.path + "/" + name + ".fq", fastq);
      // -r 0 leaves out the sheet's codes without reads, -r -1 lists them too
      ASSERT_EQ(
          0, run(dir.path, kQuillsplit + " " + options + (random.coin(0.5) ? " -r -1" : " -r 0") +
                               " -s " + name + ".txt -m " + name + ".tsv sheet.txt " + name +
                               ".fq 2>/dev/null"));
      partFiles += " " + name + ".fq";
      partReports += " " + name + ".txt";
      partMetrics += " -M " + name + ".tsv";
    }
    for (const char* frequency : frequencies) {
      SCOPED_TRACE(std::string("-r ") + frequency + ", " + std::to_string(parts) +
                   " parts, options " + options);
      ASSERT_EQ(0, run(dir.path, kQuillsplit + " " + options + " -r " + frequency +
                                     " -s whole.txt -m whole.tsv sheet.txt" + partFiles +
                                     " 2>/dev/null"));
      ASSERT_EQ(0, run(dir.path, kReportTool + " -r " + frequency +
                                     " --merged merged.txt --merged-metrics merged.tsv" +
                                     partMetrics + partReports + " >/dev/null"));
      EXPECT_EQ(readText(dir.path + "/whole.txt"), readText(dir.path + "/merged.txt"));
      std::string wholeMetrics = readText(dir.path + "/whole.tsv");
      ASSERT_EQ(0u, wholeMetrics.find("row\tindex\tsample\tfile\treads\t")) << wholeMetrics;
      EXPECT_EQ(wholeMetrics, readText(dir.path + "/merged.tsv"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Explanation: a run with every cause planted, each with a known number of reads.

const Cause kMatched = static_cast<Cause>(-1);  // reads that a row takes

struct Planted {
  std::string code;  // as the header writes it, "FIRST+SECOND"
  int reads;
  Cause cause;
};

const int kLength = 12;  // bases of each index part: room for 36 parts 5 apart

class PlantedRun {
 public:
  explicit PlantedRun(unsigned seed) : random(seed) {
    // twelve dual rows whose parts, and their reverse complements, are far from each other and
    // from poly-G (at most half G, and half C for the complements), so that each planted code
    // fits its own cause and no other
    while (rows.size() < 12) {
      std::string first = random.bases(kLength), second = random.bases(kLength);
      if (farFromAll(first, 5) && farFromAll(second, 5) &&
          farFromAll(reverseComplement(second), 5) && farFromAll(reverseComplement(first), 0) &&
          hamming(second, reverseComplement(second)) >= 5 && hamming(first, second) >= 5 &&
          hamming(first, reverseComplement(second)) >= 5) {
        rows.emplace_back(first, second);
        used.insert(used.end(), {first, second, reverseComplement(second)});
      }
    }
    for (size_t r = 0; r < 11; r++) {
      add(rows[r].first + "+" + rows[r].second, 90, kMatched);
      add(random.mismatched(rows[r].first, 1) + "+" + rows[r].second, 10, kMatched);
    }
    add(rows[11].first + "+" + rows[11].second, 3, kMatched);  // a starved row
    add(std::string(kLength, 'G') + "+" + std::string(kLength, 'G'), 40, Cause::NO_SIGNAL);
    add(std::string(kLength, 'G') + "+GGNG" + std::string(kLength - 4, 'G'), 7, Cause::NO_SIGNAL);
    add(rows[2].first + "+" + std::string(kLength, 'G'), 25, Cause::INDEX_NOT_READ);
    std::string withN = rows[3].first;
    withN[1] = withN[5] = 'N';
    add(withN + "+" + rows[3].second, 15, Cause::N_IN_INDEX);
    for (size_t r = 0; r < 8; r++) {
      // more reads the other way than the row gets: the run's second index is turned
      add(rows[r].first + "+" + reverseComplement(rows[r].second), 120, Cause::ORIENTATION);
    }
    add(rows[4].second + "+" + rows[4].first, 12, Cause::SWAPPED);
    add(rows[5].first + "+" + rows[6].second, 20, Cause::HOP);
    add(rows[6].first + "+" + rows[7].second, 10, Cause::HOP);
    add(rows[8].first + "+" + unknownPart(), 18, Cause::ONE_PART_UNKNOWN);
    add(random.mismatched(rows[9].first, 2) + "+" + rows[9].second, 14, Cause::NEAR_MISS);
    add(rows[10].first + "+" + random.mismatched(rows[10].second, 3), 6, Cause::NEAR_MISS);
    add(rows[11].first.substr(0, kLength - 2) + "+" + rows[11].second.substr(0, kLength - 2), 9,
        Cause::LENGTH);
    missing = unknownPart() + "+" + unknownPart();
    add(missing, 50, Cause::UNKNOWN_FREQUENT);
    for (int i = 0; i < 5; i++) {
      // near-duplicates of the missing sample's code, one read each
      add(random.mismatched(missing.substr(0, kLength), 1) + missing.substr(kLength), 1,
          Cause::UNKNOWN_FREQUENT);
    }
    for (int i = 0; i < 20; i++) {
      std::string first = unknownPart(), second = unknownPart();
      if (hamming(first, missing.substr(0, kLength)) <= 2) continue;
      add(first + "+" + second, 1, Cause::OTHER);
    }
  }

  std::string sheetText() const {
    std::string text;
    for (size_t r = 0; r < rows.size(); r++) {
      text += rows[r].first + " " + rows[r].second + " sample" + std::to_string(r) +
              ".fq\tsample " + std::to_string(r) + "\n";
    }
    return text;
  }
  std::string fastq() {
    std::vector<std::string> records;
    for (const Planted& p : planted) {
      for (int i = 0; i < p.reads; i++) {
        records.push_back(" 1:N:0:" + p.code + "\nACGT\n+\nFFFF\n");
      }
    }
    std::shuffle(records.begin(), records.end(), random.rng);
    std::string text;
    for (size_t i = 0; i < records.size(); i++) text += "@r" + std::to_string(i) + records[i];
    return text;
  }
  int64_t readsOf(Cause cause) const {
    int64_t n = 0;
    for (const Planted& p : planted) n += p.cause == cause ? p.reads : 0;
    return n;
  }
  int64_t matched() const { return readsOf(kMatched); }

  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<Planted> planted;
  std::string missing;

 private:
  bool farFromAll(const std::string& part, int distance) const {
    if (std::count(part.begin(), part.end(), 'G') > kLength / 2) return false;
    for (const std::string& other : used) {
      if (hamming(part, other) < distance) return false;
    }
    return true;
  }
  // A part no row has, nor anything near one
  std::string unknownPart() {
    while (true) {
      std::string part = random.bases(kLength);
      if (farFromAll(part, 4) && farFromAll(reverseComplement(part), 4)) return part;
    }
  }
  void add(const std::string& code, int reads, Cause cause) {
    for (const Planted& p : planted) {
      if (p.code == code) return;  // a random near-duplicate that came out twice
    }
    planted.push_back({code, reads, cause});
  }
  Random random;
  std::vector<std::string> used;
};

TEST(Explanation, FindsEveryPlantedCauseWithItsExactCountAndAdvice) {
  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    PlantedRun plan(seed);
    Scratch dir;
    writeText(dir.path + "/sheet.txt", plan.sheetText());
    writeText(dir.path + "/reads.fq", plan.fastq());
    ASSERT_EQ(
        0, run(dir.path, kQuillsplit + " -i -e -r -1 -s run.txt sheet.txt reads.fq 2>/dev/null"));
    RunReport report;
    std::string error;
    ASSERT_TRUE(readRunReport(readText(dir.path + "/run.txt"), "run.txt", report, error)) << error;
    Explanation e = explainRun(report, 0.001f);

    EXPECT_EQ(plan.matched(), e.matched);
    int64_t causesTotal = 0;
    for (const CauseTotal& c : e.causes) {
      SCOPED_TRACE(causeKey(c.cause));
      EXPECT_EQ(plan.readsOf(c.cause), c.reads);
      causesTotal += c.reads;
    }
    EXPECT_EQ(e.lost, causesTotal);
    const CauseTotal& orientation = e.causes[static_cast<size_t>(Cause::ORIENTATION)];
    std::set<int> orientationRows;
    for (const LostCode& code : orientation.codes) orientationRows.insert(code.rows.at(0));
    EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}), orientationRows);
    const CauseTotal& hop = e.causes[static_cast<size_t>(Cause::HOP)];
    ASSERT_EQ(2u, hop.codes.size());
    EXPECT_EQ((std::vector<int>{5, 6}), hop.codes[0].rows);
    EXPECT_EQ((std::vector<int>{6, 7}), hop.codes[1].rows);
    const CauseTotal& unknown = e.causes[static_cast<size_t>(Cause::UNKNOWN_FREQUENT)];
    ASSERT_EQ(1u, unknown.codes.size());
    EXPECT_EQ(std::string(plan.missing).replace(kLength, 1, ","), unknown.codes[0].code);
    EXPECT_EQ(14, e.nearMissNext);

    // the advice a user reads names each change
    ASSERT_EQ(0, run(dir.path, kReportTool + " run.txt > explained.txt"));
    std::string text = readText(dir.path + "/explained.txt");
    std::string missingCode = unknown.codes[0].code;
    char hopRate[32];
    int64_t hopped = plan.readsOf(Cause::HOP), unknownReads = plan.readsOf(Cause::UNKNOWN_FREQUENT);
    snprintf(hopRate, sizeof hopRate, "%.2f%%", perc(hopped, plan.matched()));
    const std::string wanted[] = {
        // the rows read the other way get reads as written too: neither -R nor a fix of those
        // rows may take them away
        "  change: none: reverse-complementing these rows would lose the reads they get now\n",
        "index hopping: " + std::to_string(hopped) +
            " reads pair one row's first index with another row's second index, " +
            std::string(hopRate) + " of the " + std::to_string(plan.matched()) +
            " matched reads, above the 2% usually seen",
        "- 14 lost reads are 2 mismatches per part from a row and would route at -t 2; with -t 2: ",
        "; no routed read moves; no two rows are within 4 of each other in every part",
        "  change: rerun with -t 2\n",
        std::to_string(unknownReads) + " reads (" +
            [&] {
              char share[32];
              snprintf(share, sizeof share, "%.2f%%", perc(unknownReads, e.reads));
              return std::string(share);
            }() +
            " of all) carry " + missingCode + " or a code within -t of it, which matches no row",
        "  change: add a row for " + missingCode + " at the end of the sheet",
        "1 row has under a quarter of an even share",
        "sample 11 (" + plan.rows[11].first + "," + plan.rows[11].second + ")",
        "  change: none: swapping these rows would lose the reads they get now\n",
    };
    for (const std::string& want : wanted) {
      EXPECT_NE(std::string::npos, text.find(want)) << want << "\nin:\n" << text;
    }

    // the run split in two and merged is explained as the whole run is
    std::string reads = readText(dir.path + "/reads.fq");
    size_t half = reads.find("\n@r", reads.size() / 2) + 1;
    writeText(dir.path + "/a.fq", reads.substr(0, half));
    writeText(dir.path + "/b.fq", reads.substr(half));
    for (const char* part : {"a", "b"}) {
      ASSERT_EQ(0, run(dir.path, kQuillsplit + " -i -e -r -1 -s " + part + ".txt sheet.txt " +
                                     part + ".fq 2>/dev/null"));
    }
    ASSERT_EQ(0, run(dir.path, kReportTool + " a.txt b.txt > merged.txt"));
    std::string merged = readText(dir.path + "/merged.txt");
    EXPECT_EQ(text.substr(text.find('\n')), merged.substr(merged.find('\n')));
  }
}

// ---------------------------------------------------------------------------------------------
// Advice followed: the change made as advised loses fewer reads and moves no routed read; a
// change the advice refuses does what the advice says it would.

// Where each read of a run went: its output file by read name (lost reads are in none).
struct Demultiplexed {
  RunReport report;
  std::map<std::string, std::string> fileOf;
};

Demultiplexed demultiplex(const std::string& dir, const std::string& options,
                          const std::string& sheet, const std::string& out) {
  Demultiplexed result;
  int status =
      run(dir, "mkdir -p " + out + " && " + kQuillsplit + " -i -d -r -1 " + options + " -o " + out +
                   " -s " + out + ".txt " + sheet + " reads.fq 2>/dev/null");
  EXPECT_EQ(0, status) << options << " " << sheet;
  std::string error;
  EXPECT_TRUE(readRunReport(readText(dir + "/" + out + ".txt"), out + ".txt", result.report, error))
      << error;
  for (const auto& file : std::filesystem::directory_iterator(dir + "/" + out)) {
    std::istringstream records(readText(file.path().string()));
    std::string line;
    for (int n = 0; std::getline(records, line); n++) {
      if (n % 4 == 0)
        result.fileOf[line.substr(1, line.find(' ') - 1)] = file.path().filename().string();
    }
  }
  return result;
}

struct Row {
  std::string first, second, file;
};

std::string sheetOf(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) {
    text += row.first + (row.second.empty() ? "" : " " + row.second) + " " + row.file + "\n";
  }
  return text;
}

std::string readsOf(const std::vector<std::pair<std::string, int>>& codes) {
  std::string text;
  int number = 0;
  for (const auto& code : codes) {
    for (int i = 0; i < code.second; i++) {
      text += "@r" + std::to_string(number++) + " 1:N:0:" + code.first + "\nACGT\n+\nFFFF\n";
    }
  }
  return text;
}

TEST(Advice, FollowedLosesFewerReadsAndMovesNoneRefusedDoesWhatItSays) {
  const std::vector<Row> four = {{"ACCTGATC", "GTTCAGAC", "kidney_a.fq"},
                                 {"TGAGCTAG", "CAGTTGCA", "kidney_b.fq"},
                                 {"CTTAGCAA", "AGGTACTC", "lung_a.fq"},
                                 {"GATCCTTG", "ACTTGCAG", "lung_b.fq"}};
  auto read = [](const Row& row, const std::string& tail) {
    return row.first + tail + "+" + row.second + tail;
  };
  auto turnedRead = [](const Row& row, const std::string& tail) {
    return row.first + tail + "+" + reverseComplement(row.second) + tail;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::pair<std::string, int>> codes;
    std::string options;
    Cause cause;
    std::string change;       // the advice's change
    std::string rerun;        // the options of the change tried
    std::set<size_t> turned;  // rows whose second index the change tried reverse-complements
    std::string with;         // how the advice names the change tried
  };
  const std::vector<Row> singles = {{"ACACACAC", "", "a.fq"}, {"ACACATGT", "", "b.fq"}};
  const Case cases[] = {
      {"two rows of four read the other way: those rows fixed",
       four,
       {{turnedRead(four[0], ""), 100},
        {turnedRead(four[1], ""), 100},
        {read(four[2], ""), 1000},
        {read(four[3], ""), 1000}},
       "-t 1",
       Cause::ORIENTATION,
       "reverse-complement the second index of these rows in the sheet",
       "-t 1",
       {0, 1},
       "with these rows fixed"},
      {"two rows of four read the other way: -R refused",
       four,
       {{turnedRead(four[0], ""), 100},
        {turnedRead(four[1], ""), 100},
        {read(four[2], ""), 1000},
        {read(four[3], ""), 1000}},
       "-t 1",
       Cause::ORIENTATION,
       "reverse-complement the second index of these rows in the sheet",
       "-t 1 -R",
       {},
       "with -R"},
      {"10-cycle index reads of 8-base rows, the second read the other way: -R",
       {four[0], four[1], four[2]},
       {{turnedRead(four[0], "AT"), 200},
        {turnedRead(four[1], "GC"), 200},
        {turnedRead(four[2], "TA"), 200}},
       "-t 1",
       Cause::ORIENTATION,
       "rerun with -R",
       "-t 1 -R",
       {},
       "with -R"},
      {"a code between two rows: -t 2 refused",
       singles,
       {{"ACACACAC", 300}, {"ACACATGT", 400}, {"ACACATGC", 100}, {"TTACACAC", 50}},
       "-t 1",
       Cause::NEAR_MISS,
       "none: -t 2 would let rows claim each other's reads",
       "-t 2",
       {},
       "with -t 2"},
      {"no code between the rows: -t 2",
       singles,
       {{"ACACACAC", 300}, {"ACACATGT", 400}, {"ACACATGG", 10}, {"TTACACAC", 50}},
       "-t 1",
       Cause::NEAR_MISS,
       "rerun with -t 2",
       "-t 2",
       {},
       "with -t 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    writeText(dir.path + "/sheet.txt", sheetOf(c.rows));
    writeText(dir.path + "/reads.fq", readsOf(c.codes));
    std::vector<Row> fixedRows = c.rows;
    for (size_t r : c.turned) fixedRows[r].second = reverseComplement(fixedRows[r].second);
    writeText(dir.path + "/fixed.txt", sheetOf(fixedRows));
    Demultiplexed before = demultiplex(dir.path, c.options, "sheet.txt", "before");
    Demultiplexed after = demultiplex(dir.path, c.rerun, "fixed.txt", "after");
    int64_t moved = 0;
    for (const auto& routed : before.fileOf) {
      auto now = after.fileOf.find(routed.first);
      if (now == after.fileOf.end() || now->second != routed.second) moved++;
    }

    Explanation e = explainRun(before.report, 0.001f);
    const Advice* advice = nullptr;
    for (const Advice& a : e.advice) {
      if (a.cause == c.cause) advice = &a;
    }
    ASSERT_NE(nullptr, advice);
    EXPECT_EQ(c.change, advice->change);
    std::string figures = c.with + ": " + std::to_string(after.report.lost) + " lost instead of " +
                          std::to_string(before.report.lost) + "; " +
                          (moved == 0 ? std::string("no routed read moves")
                                      : std::to_string(moved) +
                                            " reads that route now would go to another row or "
                                            "to none");
    EXPECT_NE(std::string::npos, advice->text.find(figures)) << figures << "\nin: " << advice->text;
    bool tried = c.change == "rerun " + c.with || c.with == "with these rows fixed" ||
                 c.change.rfind("none: ", 0) == 0;
    if (tried) {
      EXPECT_EQ(after.report.lost, advice->lostAfter);
      EXPECT_EQ(moved, advice->moved);
    }
    bool advised = c.change.rfind("none: ", 0) != 0 && tried;
    if (advised) {
      EXPECT_LT(after.report.lost, before.report.lost);
      EXPECT_EQ(0, moved);
    } else {
      EXPECT_GT(moved, 0);
    }
  }
}

TEST(Advice, ClosestRowMovesTheReadsItCountsAndLosesOnlyTheAmbiguous) {
  const std::vector<Row> rows = {{"CTGGCTCT", "TGTATGCT", "a.fq"},
                                 {"CTCGCCCT", "TGTATGTT", "b.fq"}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> codes;
    int64_t taken;      // by the first row while the second was closer
    int64_t ambiguous;  // as close to both rows
  };
  const Case cases[] = {
      {"one read one mismatch per part from the first row, one from the second",
       {{"CTCGCTCT+TGTATGTT", 1}},
       1,
       0},
      {"exact reads stay, closer reads move, reads as close to both are lost",
       {{"CTGGCTCT+TGTATGCT", 100},
        {"CTCGCCCT+TGTATGTT", 100},
        {"CTCGCTCT+TGTATGTT", 5},
        {"CTCGCTCT+TGTATGAT", 3}},
       5,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    writeText(dir.path + "/sheet.txt", sheetOf(rows));
    writeText(dir.path + "/reads.fq", readsOf(c.codes));
    Demultiplexed before = demultiplex(dir.path, "-t 1", "sheet.txt", "before");
    Demultiplexed after = demultiplex(dir.path, "-t 1 -D 1", "sheet.txt", "after");
    int64_t moved = 0, toSecond = 0;
    for (const auto& routed : before.fileOf) {
      auto now = after.fileOf.find(routed.first);
      if (now == after.fileOf.end() || now->second != routed.second) moved++;
      // the only move to a row is from the first row to the closer second
      if (now != after.fileOf.end() && now->second != routed.second) {
        EXPECT_EQ("a.fq", routed.second);
        EXPECT_EQ("b.fq", now->second);
        toSecond++;
      }
    }
    EXPECT_EQ(c.taken, toSecond);
    EXPECT_EQ(c.ambiguous, after.report.lost - before.report.lost);

    Explanation e = explainRun(before.report, 0.001f);
    EXPECT_EQ(c.taken, e.takenByEarlier);
    ASSERT_EQ(1u, e.clashes.size());
    EXPECT_EQ(c.taken, e.clashes[0].takenReads);
    EXPECT_EQ("CTCGCTCT,TGTATGTT", e.clashes[0].takenCodes.at(0).code);
    ASSERT_FALSE(e.advice.empty());
    const Advice& advice = e.advice.front();
    EXPECT_EQ("rerun with -D 1", advice.change);
    EXPECT_EQ(after.report.lost, advice.lostAfter);
    EXPECT_EQ(moved, advice.moved);
    std::string effect = "with -D 1: " + std::to_string(c.taken) +
                         " reads move to their closest row and " + std::to_string(c.ambiguous) +
                         " reads that route now become ambiguous and are lost";
    EXPECT_NE(std::string::npos, advice.text.find(effect)) << advice.text;

    // the run made with -D 1: its lost reads are ambiguous, listed first, and nothing is advised
    Explanation rerun = explainRun(after.report, 0.001f);
    EXPECT_EQ(Cause::AMBIGUOUS, rerun.causes.front().cause);
    EXPECT_EQ(c.ambiguous, rerun.causes.front().reads);
    EXPECT_EQ(0, rerun.takenByEarlier);
    for (const Advice& a : rerun.advice) EXPECT_NE("rerun with -D 1", a.change);
  }
}

// Reading back what quillsplit writes, and what the tool refuses to read or to be given.

TEST(ReportTool, ReadsBackEveryCodeQuillsplitWrites) {
  Scratch dir;
  writeText(dir.path + "/sheet.txt",
            "ACGTACGT TTGGCCAA a.fq\tLiver\nCATGCATG GTACGTAC b.fq\tBlood\n");
  // codes with a blank, a tab, a carriage return and a byte that is no UTF-8: the header's index
  // runs to its end
  const std::pair<const char*, int> codes[] = {{"ACGTACGT+TTGGCCAA", 10},
                                               {"ACGTACGT+TTGGCCAA extra", 5},
                                               {"CATGCATG+GTACGTAC\tx", 3},
                                               {"GGGG\xffGGG+AAAAAAAA", 2},
                                               {"ACGTACGT+TTGGCCAA\rz", 2}};
  std::string first, second;
  int number = 0;
  for (const auto& code : codes) {
    for (int i = 0; i < code.second; i++, number++) {
      (number % 2 == 0 ? first : second) +=
          "@r" + std::to_string(number) + " 1:N:0:" + code.first + "\nACGT\n+\nFFFF\n";
    }
  }
  writeText(dir.path + "/a.fq", first);
  writeText(dir.path + "/b.fq", second);
  for (const char* frequency : {"-1", "0.001"}) {
    SCOPED_TRACE(std::string("-r ") + frequency);
    std::string r = std::string(" -r ") + frequency;
    ASSERT_EQ(0, run(dir.path,
                     kQuillsplit + " -i -e" + r + " -s whole.txt sheet.txt a.fq b.fq 2>/dev/null"));
    std::string whole = readText(dir.path + "/whole.txt");
    ASSERT_NE(std::string::npos, whole.find("\tACGTACGT,TTGGCCAA extra\n")) << whole;
    // the report read, and, when it lists every code, written again as it was
    ASSERT_EQ(0,
              run(dir.path, kReportTool + " --json run.json --html run.html whole.txt >/dev/null"));
    if (std::string(frequency) == "-1") {
      ASSERT_EQ(0, run(dir.path, kReportTool + r + " --merged again.txt whole.txt >/dev/null"));
      EXPECT_EQ(whole, readText(dir.path + "/again.txt"));
    }
    // the parts merged give the run's report
    for (const char* part : {"a", "b"}) {
      ASSERT_EQ(0, run(dir.path, kQuillsplit + " -i -e -r -1 -s " + part + ".txt sheet.txt " +
                                     part + ".fq 2>/dev/null"));
    }
    ASSERT_EQ(0, run(dir.path, kReportTool + r + " --merged merged.txt a.txt b.txt >/dev/null"));
    EXPECT_EQ(whole, readText(dir.path + "/merged.txt"));
  }
}

TEST(ReportTool, TakesAFrequencyFromZeroUpOrMinusOne) {
  Scratch dir;
  writeText(dir.path + "/sheet.txt", "ACGTACGT a.fq\n");
  writeText(dir.path + "/reads.fq", "@r1 1:N:0:ACGTACGT\nACGT\n+\nFFFF\n");
  ASSERT_EQ(0, run(dir.path, kQuillsplit + " -i -r -1 -s run.txt sheet.txt reads.fq 2>/dev/null"));
  struct Case {
    const char* frequency;
    int status;
  };
  // nan and inf are no JSON number; 1e40 is inf as a float
  const Case cases[] = {{"-1", 0},    {"0", 0},      {"0.0000004", 0}, {"2", 0},    {"nan", 255},
                        {"inf", 255}, {"1e40", 255}, {"-0.5", 255},    {"-0", 255}, {"-1e-9", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    EXPECT_EQ(c.status, run(dir.path, kReportTool + " -r " + c.frequency +
                                          " --json run.json run.txt >out.txt 2>err.txt"));
    if (c.status == 0) continue;
    EXPECT_EQ(
        std::string("quillsplit-report: '") + c.frequency +
            "' is not a frequency: give a share from 0 up, or -1 for every code\n",
        readText(dir.path + "/err.txt").substr(0, readText(dir.path + "/err.txt").find("usage:")));
    EXPECT_EQ("", readText(dir.path + "/out.txt"));
  }
}

// The run view of lanes with quillsplit's metrics tables: each sample's row of the run's table
// counts what its output files in every lane hold, read apart here.

// Reads, bases, bases of quality 30 or more and the quality sum of a FASTQ file.
std::vector<int64_t> countOf(const std::string& path) {
  std::vector<int64_t> counts(4, 0);
  std::istringstream lines(readText(path));
  std::string line;
  for (int at = 0; std::getline(lines, line); at++) {
    if (at % 4 != 3) continue;
    counts[0]++;
    for (char c : line) {
      counts[1]++;
      counts[2] += c - 33 >= 30;
      counts[3] += c - 33;
    }
  }
  return counts;
}

TEST(RunView, SumsEachSampleOverTheOutputsOfItsLanes) {
  Scratch dir;
  // Liver in both lanes, under other codes; Blood and Kidney in one each
  const std::vector<std::vector<std::pair<std::string, std::string>>> lanes = {
      {{"ACGTACGT", "Liver"}, {"CATGCATG", "Blood"}},
      {{"GGTTAACC", "Liver"}, {"TTGGCCAA", "Kidney"}}};
  Random random(7);
  std::string laneReports;
  for (size_t l = 0; l < lanes.size(); l++) {
    std::string lane = "L" + std::to_string(l + 1), sheet, reads;
    for (const auto& row : lanes[l])
      sheet += row.first + " " + row.second + ".fq\t" + row.second + "\n";
    for (int i = 0; i < 200; i++) {
      std::string code = lanes[l][static_cast<size_t>(random.pick(0, 1))].first;
      if (random.coin(0.2)) code = random.mismatched(code, random.pick(1, 3));
      int length = random.pick(1, 12);
      std::string quality;
      for (int b = 0; b < length; b++) quality += static_cast<char>(random.pick('!', 'J'));
      reads += "@r" + std::to_string(i) + " 1:N:0:" + code + "\n" + random.bases(length) + "\n+\n" +
               quality + "\n";
    }
    writeText(dir.path + "/" + lane + ".sheet", sheet);
    writeText(dir.path + "/" + lane + ".fq", reads);
    ASSERT_EQ(0, run(dir.path, "mkdir " + lane + " && " + kQuillsplit + " -i -e -d -o " + lane +
                                   " -r -1 -s " + lane + ".txt -m " + lane + ".tsv " + lane +
                                   ".sheet " + lane + ".fq 2>/dev/null"));
    laneReports += " -M " + lane + ".tsv";
  }
  ASSERT_EQ(0, run(dir.path, kReportTool + " --lanes --merged-metrics run.tsv" + laneReports +
                                 " L001=L1.txt L002=L2.txt >/dev/null"));
  std::map<std::string, std::vector<std::string>> rowOf;  // sample: its fields
  std::istringstream table(readText(dir.path + "/run.tsv"));
  std::string line;
  while (std::getline(table, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    if (fields.size() > 9) rowOf[fields[1]] = fields;
  }
  const std::pair<const char*, const char*> samples[] = {
      {"Liver", "L001,L002"}, {"Blood", "L001"}, {"Kidney", "L002"}};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.first);
    std::vector<int64_t> want(4, 0);
    for (const char* lane : {"L1", "L2"}) {
      std::vector<int64_t> counts = countOf(dir.path + "/" + lane + "/" + sample.first + ".fq");
      for (size_t c = 0; c < want.size(); c++) want[c] += counts[c];
    }
    ASSERT_EQ(1u, rowOf.count(sample.first));
    const std::vector<std::string>& row = rowOf[sample.first];
    EXPECT_EQ(sample.second, row[3]);
    EXPECT_GT(want[0], 0);
    // reads, then R1's bases, Q30 bases and quality sum
    EXPECT_EQ(std::to_string(want[0]), row[4]);
    for (size_t c = 1; c < want.size(); c++) EXPECT_EQ(std::to_string(want[c]), row[6 + c]);
  }
}

// ---------------------------------------------------------------------------------------------
// Hopping: the table of a run split into parts is, exactly, the parts' tables added up, whether
// the parts are merged into one report or explained as lanes; and it counts what was planted.

// The TSV's rows by their columns after the lane, each with its reads, for the lane given ("":
// every lane's rows added up).
std::map<std::string, int64_t> hoppingRows(const std::string& tsv, const std::string& lane = "") {
  std::map<std::string, int64_t> rows;
  std::istringstream lines(tsv);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ("lane\ti1_code\ti1_sample\ti2_code\ti2_sample\treads", line);
  while (std::getline(lines, line)) {
    size_t first = line.find('\t'), last = line.rfind('\t');
    if (!lane.empty() && line.substr(0, first) != lane) continue;
    rows[line.substr(first + 1, last - first - 1)] += std::stoll(line.substr(last + 1));
  }
  return rows;
}

// The TSV's lines of one lane, in their order, without the lane.
std::string hoppingLines(const std::string& tsv, const std::string& lane) {
  std::string lines;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, lane.size() + 1, lane + "\t") == 0)
      lines += line.substr(lane.size()) + "\n";
  }
  return lines;
}

TEST(Hopping, TheTableOfPartsIsExactlyTheirTablesAddedUp) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    Scratch dir;
    // dual rows whose parts are far from each other's, swapped or turned: a planted hop is a hop
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> used;
    auto far = [&](const std::string& part) {
      for (const std::string& other : used) {
        if (hamming(part, other) < 4) return false;
      }
      return std::count(part.begin(), part.end(), 'G') < 4;
    };
    int count = random.pick(3, 8);
    while (static_cast<int>(rows.size()) < count) {
      std::string first = random.bases(8), second = random.bases(8);
      if (!far(first) || !far(second) || !far(reverseComplement(second)) ||
          hamming(second, reverseComplement(second)) < 4) {
        continue;
      }
      rows.emplace_back(first, second);
      used.insert(used.end(), {first, second, reverseComplement(second)});
    }
    std::string sheet;
    for (size_t r = 0; r < rows.size(); r++) {
      sheet += rows[r].first + " " + rows[r].second + " s" + std::to_string(r) + ".fq\tsample <" +
               std::to_string(r) + ">\n";
    }
    writeText(dir.path + "/sheet.txt", sheet);
    // every row's reads, hops of random pairs (some read with an error in the first index) and
    // codes of no row
    std::vector<std::string> codes;
    std::map<std::pair<std::string, std::string>, int64_t> planted;  // (i1 row, i2 row) codes
    auto rowCode = [&](size_t r) { return rows[r].first + "," + rows[r].second; };
    for (size_t r = 0; r < rows.size(); r++) {
      for (int i = random.pick(20, 60); i > 0; i--)
        codes.push_back(rows[r].first + "+" + rows[r].second);
    }
    for (int hops = random.pick(10, 80); hops > 0; hops--) {
      size_t a = static_cast<size_t>(random.pick(0, count - 1));
      size_t b = static_cast<size_t>(random.pick(0, count - 2));
      if (b >= a) b++;
      std::string first = random.coin(0.3) ? random.mismatched(rows[a].first, 1) : rows[a].first;
      codes.push_back(first + "+" + rows[b].second);
      planted[{rowCode(a), rowCode(b)}]++;
    }
    for (int i = random.pick(0, 10); i > 0; i--) codes.push_back("AAAAAAAA+CCCCCCCC");
    std::shuffle(codes.begin(), codes.end(), random.rng);
    int parts = random.pick(2, 4);
    std::vector<std::string> partFastq(static_cast<size_t>(parts));
    std::string whole;
    for (size_t i = 0; i < codes.size(); i++) {
      std::string record = "@r" + std::to_string(i) + " 1:N:0:" + codes[i] + "\nACGT\n+\nFFFF\n";
      whole += record;
      partFastq[static_cast<size_t>(random.pick(0, parts - 1))] += record;
    }
    writeText(dir.path + "/whole.fq", whole);
    std::string partReports, laneArgs;
    for (int p = 0; p < parts; p++) {
      std::string name = "p" + std::to_string(p);
      writeText(dir.path + "/" + name + ".fq", partFastq[static_cast<size_t>(p)]);
      ASSERT_EQ(0, run(dir.path, kQuillsplit + " -i -e -r -1 -s " + name + ".txt sheet.txt " +
                                     name + ".fq 2>/dev/null"));
      ASSERT_EQ(0, run(dir.path, kReportTool + " --label " + name + " --hopping " + name + ".tsv " +
                                     name + ".txt >/dev/null"));
      partReports += " " + name + ".txt";
      laneArgs += " " + name + "=" + name + ".txt";
    }
    ASSERT_EQ(
        0, run(dir.path, kQuillsplit + " -i -e -r -1 -s whole.txt sheet.txt whole.fq 2>/dev/null"));
    ASSERT_EQ(0, run(dir.path, kReportTool + " --hopping whole.tsv whole.txt >/dev/null"));
    ASSERT_EQ(0,
              run(dir.path, kReportTool + " --hopping merged.tsv" + partReports + " >/dev/null"));
    ASSERT_EQ(
        0, run(dir.path, kReportTool + " --lanes --hopping lanes.tsv" + laneArgs + " >/dev/null"));

    std::string merged = readText(dir.path + "/merged.tsv");
    EXPECT_EQ(readText(dir.path + "/whole.tsv"), merged);
    std::map<std::string, int64_t> added;
    std::string lanes = readText(dir.path + "/lanes.tsv");
    for (int p = 0; p < parts; p++) {
      std::string name = "p" + std::to_string(p);
      std::string part = readText(dir.path + "/" + name + ".tsv");
      // each lane of the run view is the part's own table, in its order
      EXPECT_EQ(hoppingLines(part, name), hoppingLines(lanes, name));
      for (const auto& row : hoppingRows(part)) added[row.first] += row.second;
    }
    EXPECT_EQ(added, hoppingRows(merged));
    // the run's rows are the merged report's, in the same order
    EXPECT_EQ(hoppingLines(merged, "all"), hoppingLines(lanes, "all"));
    std::map<std::string, int64_t> want;
    for (const auto& pair : planted) {
      auto sampleOf = [&](const std::string& code) {
        for (size_t r = 0; r < rows.size(); r++) {
          if (rowCode(r) == code) return "sample <" + std::to_string(r) + ">";
        }
        return std::string();
      };
      want[pair.first.first + "\t" + sampleOf(pair.first.first) + "\t" + pair.first.second + "\t" +
           sampleOf(pair.first.second)] = pair.second;
    }
    EXPECT_EQ(want, hoppingRows(merged));
  }
}

}  // namespace
