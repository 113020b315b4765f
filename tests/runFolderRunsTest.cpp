// quillsplit run on sequencer run folders: the real ones kept beside the project, checked record
// by record against the test's own decoding of their files, and folders the generator writes,
// checked against quillsplit's run on the same records as FASTQ files.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runFolderSupport.h"

namespace {

// What a command printed on its standard error and its status.
struct Ran {
  // Stays -1 when the command did not exit by itself, for example when a signal ended it, so it
  // equals no real exit status.
  int status = -1;
  std::string messages;
};

// Runs quillsplit with args (shell words) in folder, or instead the whole command given.
Ran quillsplit(const std::string& folder, const std::string& args,
               const std::string& command = "") {
  std::string errors = folder + "/stderr.txt";
  // The cd makes relative names in args resolve in folder. Standard error is truncated by each
  // run, so messages hold this run's alone, while standard output gathers over runs. The
  // redirections bind to one command only: a chain with && has to come wrapped in bash -c, as the
  // open-file test does.
  std::string line =
      "cd '" + folder + "' && " +
      (command.empty() ? "'" + std::string(QUILLSPLIT_PATH) + "' " + args : command) + " 2>'" +
      errors + "' >>'" + folder + "/stdout.txt'";
  int status = system(line.c_str());
  Ran ran;
  // An exit status keeps its low eight bits, so a program ending with -1 is seen here as 255 and
  // one ending with -2 as 254.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text = fileBytes(errors);
  // the progress and "opening" lines say nothing of the result
  std::istringstream lines(text);
  std::string message;
  while (std::getline(lines, message)) {
    // rfind with position 0 matches at the start of the line only. Each kept line gets its newline
    // back, even a last one that had none, so expected messages end in \n.
    if (message.rfind("opening ", 0) != 0) ran.messages += message + "\n";
  }
  return ran;
}

// The run a folder's RunInfo.xml describes, read with a pattern apart from the library's reader:
// the name's fields and each read's cycles, index or not.
struct RunDescription {
  std::string instrument;
  std::string number;
  std::string flowcell;
  std::vector<std::pair<int, bool>> reads;  // cycles, index
};

RunDescription describe(const std::string& folder) {
  std::string text = fileBytes(folder + "/RunInfo.xml");
  RunDescription run;
  std::smatch match;
  // An element that is not found leaves its field empty, which then shows as a difference in the
  // names built from it.
  if (std::regex_search(text, match, std::regex("<Instrument>([^<]*)</Instrument>"))) {
    run.instrument = match[1];
  }
  if (std::regex_search(text, match, std::regex("<Flowcell>([^<]*)</Flowcell>"))) {
    run.flowcell = match[1];
  }
  if (std::regex_search(text, match, std::regex("<Run [^>]*Number=\"([0-9]+)\""))) {
    run.number = match[1];
  }
  // The pattern needs NumCycles before IsIndexedRead within the element; a Read written the other
  // way round would be passed over.
  std::regex read("<Read [^>]*NumCycles=\"([0-9]+)\"[^>]*IsIndexedRead=\"([YN])\"");
  // Matches come in the order of the text, and reads must keep that order: expectedReads and
  // farRow add up the cycles to find where each read starts.
  for (auto at = std::sregex_iterator(text.begin(), text.end(), read); at != std::sregex_iterator();
       ++at) {
    run.reads.emplace_back(std::stoi((*at)[1]), (*at)[2] == "Y");
  }
  return run;
}

// The FASTQ text of each read (R1, R2, I1, I2 in that order; empty for a read the run has not)
// that the clusters give, named as the instrument's converter names them; a cluster that failed
// the filter only when keepFailed. The name's index field holds the first fieldCycles bases of each
// index read (0: all of them), as read structures give it.
std::vector<std::string> expectedReads(const RunDescription& run,
                                       const std::vector<ClusterRecord>& clusters, bool keepFailed,
                                       size_t fieldCycles = 0) {
  // The slots are fixed: 0 and 1 for the template reads, 2 and 3 for the index reads, in the order
  // of kSegmentNames. A run without a second template or index leaves its slot empty.
  std::vector<std::string> texts(4);
  for (const ClusterRecord& cluster : clusters) {
    if (!cluster.passed && !keepFailed) continue;
    // For 25T8B8B25T the templates become (0, 25) and (41, 25), the indexes (25, 8) and (33, 8):
    // offsets into the cluster's bases, which run over all cycles without a break.
    std::vector<std::pair<size_t, size_t>> templates, indexes;  // first cycle, cycles
    size_t cycle = 0;
    for (const auto& read : run.reads) {
      (read.second ? indexes : templates).emplace_back(cycle, read.first);
      cycle += static_cast<size_t>(read.first);
    }
    std::string field;
    for (const auto& index : indexes) {
      if (!field.empty()) field += '+';
      // With fieldCycles 6 an index read of 8 cycles gives its first 6 bases to the name, while
      // the I1 and I2 records below still hold all 8.
      field += cluster.bases.substr(index.first, fieldCycles > 0 ? fieldCycles : index.second);
    }
    std::string name = "@" + run.instrument + ":" + run.number + ":" + run.flowcell + ":" +
                       std::to_string(cluster.lane) + ":" + std::to_string(cluster.tile) + ":" +
                       std::to_string(cluster.x) + ":" + std::to_string(cluster.y);
    // Appends one FASTQ record to a slot. The name and index field are the same for every read of
    // the cluster; only the number after the space, the bases and the qualities change.
    auto add = [&](size_t slot, int readNumber, std::pair<size_t, size_t> read) {
      texts[slot] += name + " " + std::to_string(readNumber) +
                     (cluster.passed ? ":N:0:" : ":Y:0:") + field + "\n" +
                     cluster.bases.substr(read.first, read.second) + "\n+\n" +
                     cluster.qualities.substr(read.first, read.second) + "\n";
    };
    // Templates and indexes are numbered apart, each from 1, so I1 carries 1 as R1 does. The slots
    // have room for two of each kind; a third template would land in I1's slot.
    for (size_t t = 0; t < templates.size(); t++) add(t, static_cast<int>(t) + 1, templates[t]);
    for (size_t i = 0; i < indexes.size(); i++) add(2 + i, static_cast<int>(i) + 1, indexes[i]);
  }
  return texts;
}

// A sheet row that no cluster's index reads hold exactly (runs use -t 0): every read goes to the
// unmatched file.
std::string farRow(const RunDescription& run, const std::vector<ClusterRecord>& clusters) {
  // Tries up to 16 rows, each alternating two bases: A with C gives ACACACAC for an index of 8
  // cycles. Rows with equal letters, such as AAAAAAAA, are tried as well.
  for (char base : std::string("ACGT")) {
    for (char other : std::string("ACGT")) {
      std::string row;
      size_t cycle = 0;
      for (const auto& read : run.reads) {
        if (read.second) {
          // One column per index read, parted by a space. The clusters' codes are joined in the
          // same way below, so a plain string comparison decides.
          std::string part;
          for (int i = 0; i < read.first; i++) part += i % 2 == 0 ? base : other;
          row += (row.empty() ? "" : " ") + part;
        }
        cycle += static_cast<size_t>(read.first);
      }
      bool heldBySome = false;
      for (const ClusterRecord& cluster : clusters) {
        std::string codes;
        cycle = 0;
        for (const auto& read : run.reads) {
          if (read.second) {
            codes += (codes.empty() ? "" : " ") +
                     cluster.bases.substr(cycle, static_cast<size_t>(read.first));
          }
          cycle += static_cast<size_t>(read.first);
        }
        // One cluster that holds the row is enough to reject it, and failed clusters count too,
        // since a run with -F sorts them as well.
        heldBySome |= codes == row;
      }
      if (!heldBySome) return row + " none.fq\n";
    }
  }
  // Marks the test as failed but does not stop it: the caller goes on with an empty sheet.
  ADD_FAILURE() << "every row is some cluster's";
  return "";
}

// Indexed by the slots of expectedReads, and part of the output file names, so the order has to
// match there.
const char* const kSegmentNames[] = {"R1", "R2", "I1", "I2"};

// Where two texts of many lines first differ, as "line N: <want> | <got>"; empty when equal.
std::string firstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string lineA, lineB;
  for (int line = 1;; line++) {
    // Both lines are read before either result is looked at, so the two streams stay at the same
    // line number.
    bool moreA = static_cast<bool>(std::getline(a, lineA));
    bool moreB = static_cast<bool>(std::getline(b, lineB));
    // getline hides whether the last line ended in a newline: "a\n" and "a" give the same lines,
    // so only comparing the whole texts tells them apart.
    if (!moreA && !moreB) return want == got ? "" : "the line ends differ";
    if (!moreA || !moreB || lineA != lineB) {
      return "line " + std::to_string(line) + ": " + (moreA ? lineA : "<end>") + " | " +
             (moreB ? lineB : "<end>");
    }
  }
}

}  // namespace

TEST(RunFolderRuns, EveryRecordIsWhatTheFolderHolds) {
  SKIP_WITHOUT_RUN_FOLDERS();
  for (const char* name : {"151T8B8B151T_cbcl", "25T8B25T", "25T8B8B25T", "25T8B8B25T_hiseqx"}) {
    std::string folder = realFolder(name);
    RunDescription run = describe(folder);
    // The expected side comes from describe and FolderDecoder, without RunFolder, so a mistake in
    // the library's reading cannot hide by being on both sides. It is decoded once and serves all
    // four runs on the folder.
    std::vector<ClusterRecord> clusters = FolderDecoder(folder).clusters();
    for (bool keepFailed : {false, true}) {
      std::vector<std::string> want = expectedReads(run, clusters, keepFailed);
      for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string(name) + (keepFailed ? " -F" : "") + " -j " + threads);
        ScratchFolder scratch;
        // No row matches, so each read lands in the files of -b, in the order of the folder:
        // all.fq becomes all_R1.fq, all_R2.fq and so on.
        writeBytes(scratch.path() + "/sheet.txt", farRow(run, clusters));
        Ran ran =
            quillsplit(scratch.path(), std::string("-d -t 0 -w -b all.fq -j ") + threads +
                                           (keepFailed ? " -F" : "") + " sheet.txt " + folder);
        int passed = 0;
        for (const ClusterRecord& cluster : clusters) passed += cluster.passed;
        if (!keepFailed && passed == 0) {
          // every cluster of these folders failed the filter
          EXPECT_EQ(254, ran.status);
          EXPECT_EQ("lost 0/0 reads (0.0%)\nno read passed the instrument's filter: " +
                        std::to_string(clusters.size()) + " clusters left out (-F writes them)\n",
                    ran.messages);
          // There are no records to compare in this case; the checks below expect a status of 0.
          continue;
        }
        ASSERT_EQ(0, ran.status) << ran.messages;
        for (size_t segment = 0; segment < 4; segment++) {
          std::string path = scratch.path() + "/all_" + kSegmentNames[segment] + ".fq";
          // A read the run does not have must leave no file at all, not an empty one: 25T8B25T has
          // a single index read, so all_I2.fq must be missing.
          if (want[segment].empty()) {
            EXPECT_FALSE(fs::exists(path)) << path;
          } else {
            // Comparing through firstDifference keeps a failure to one line; comparing the texts
            // directly would print both files.
            EXPECT_EQ("", firstDifference(want[segment], fileBytes(path)))
                << kSegmentNames[segment];
          }
        }
      }
    }
  }
}

TEST(RunFolderRuns, TheReportCountsEveryTilesClusters) {
  SKIP_WITHOUT_RUN_FOLDERS();
  // a run without index reads is summarized, not sorted
  ScratchFolder scratch;
  std::string folder = realFolder("125T125T");
  Ran ran = quillsplit(scratch.path(), "-S -s report.txt " + folder);
  ASSERT_EQ(0, ran.status) << ran.messages;
  std::string report = fileBytes(scratch.path() + "/report.txt");
  std::vector<ClusterRecord> clusters = FolderDecoder(folder).clusters();
  // Keyed by lane, then tile, so walking the map gives the rows in the order the report is
  // expected to list them.
  std::map<std::pair<int, unsigned>, std::pair<int, int>> tiles;
  int passed = 0;
  for (const ClusterRecord& cluster : clusters) {
    // A tile seen for the first time starts at 0 clusters and 0 passed.
    auto& counts = tiles[{cluster.lane, cluster.tile}];
    counts.first++;
    counts.second += cluster.passed;
    passed += cluster.passed;
  }
  std::string section =
      "Run folder clusters (failed-filter reads left out):\n"
      "lane\ttile\tclusters\tpassed filter\n";
  for (const auto& tile : tiles) {
    section += std::to_string(tile.first.first) + "\t" + std::to_string(tile.first.second) + "\t" +
               std::to_string(tile.second.first) + "\t" + std::to_string(tile.second.second) + "\n";
  }
  // Without this a short report would make the subtraction below wrap round and substr throw.
  ASSERT_GE(report.size(), section.size());
  // The section has to be the very end of the report, with no text after the last tile's row.
  EXPECT_EQ(section, report.substr(report.size() - section.size()));
  // The newline before the number keeps a total of 20 from being found inside "120 reads".
  EXPECT_NE(std::string::npos, report.find("\n" + std::to_string(passed) + " reads\n"));
  // Some clusters must have failed, or the two columns and the total could not show that failed
  // ones were left out.
  EXPECT_LT(passed, static_cast<int>(clusters.size()));

  // the same run with a sheet is refused before anything is written
  writeBytes(scratch.path() + "/sheet.txt", "ACGT none.fq\n");
  ran = quillsplit(scratch.path(), "-d sheet.txt " + folder);
  EXPECT_EQ(255, ran.status);
  EXPECT_EQ("run folder '" + folder +
                "' has no index reads: its reads cannot be sorted by a sample sheet (summarize it "
                "with -S)\n",
            ran.messages);
  EXPECT_FALSE(fs::exists(scratch.path() + "/none_R1.fq"));
}

TEST(RunFolderRuns, ReadsOnlyTheLanesAsked) {
  SKIP_WITHOUT_RUN_FOLDERS();
  std::string folder = realFolder("25T8B8B25T");
  RunDescription run = describe(folder);
  std::vector<ClusterRecord> clusters = FolderDecoder(folder).clusters();
  std::vector<ClusterRecord> lane2;
  for (const ClusterRecord& cluster : clusters) {
    if (cluster.lane == 2) lane2.push_back(cluster);
  }
  ASSERT_FALSE(lane2.empty());
  // Lane 2 has to be a real part of the folder: were it the whole of it, a run that ignored -L
  // would pass.
  ASSERT_LT(lane2.size(), clusters.size());
  ScratchFolder scratch;
  writeBytes(scratch.path() + "/sheet.txt", farRow(run, clusters));
  Ran ran =
      quillsplit(scratch.path(), "-d -t 0 -F -L 2 -b all.fq -s report.txt sheet.txt " + folder);
  ASSERT_EQ(0, ran.status) << ran.messages;
  // Slot 0 is R1. Failed clusters are expected too, to go with -F in the command.
  EXPECT_EQ(expectedReads(run, lane2, true)[0], fileBytes(scratch.path() + "/all_R1.fq"));
  std::string report = fileBytes(scratch.path() + "/report.txt");
  // Expects a single row, so lane 2 must have a single tile, and its last column must be 0: no
  // cluster of that tile passed. That is why the run needs -F to write any reads.
  EXPECT_NE(
      std::string::npos,
      report.find("Run folder clusters (failed-filter reads written):\nlane\ttile\tclusters\t"
                  "passed filter\n2\t" +
                  std::to_string(lane2[0].tile) + "\t" + std::to_string(lane2.size()) + "\t0\n"));

  struct Case {
    const char* options;
    int status;
    std::string message;
  };
  // One lane that is well formed but has no folder, one that is no number, and one given twice.
  // The first reaches the file system and names the path; the others are refused from the option
  // alone.
  const Case refused[] = {
      {"-L 3", 255,
       "failed to read '" + folder +
           "/Data/Intensities/BaseCalls/L003' (lane 3): No such file or directory\n"},
      {"-L 1,x", 255, "Lane 'x' is not a lane: use -L N[,M...] with lanes 1 to 99.\n"},
      {"-L 2,2", 255, "Lane 2 is given twice: use -L N[,M...] with each lane once.\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.options);
    ScratchFolder other;
    writeBytes(other.path() + "/sheet.txt", farRow(run, clusters));
    Ran failed = quillsplit(other.path(), std::string("-d ") + c.options + " sheet.txt " + folder);
    EXPECT_EQ(c.status, failed.status);
    // the option's own refusals come with the help text
    EXPECT_EQ(c.message, failed.messages.substr(0, c.message.size()));
    // A refused run must not leave even an empty output of the sheet's row behind.
    EXPECT_FALSE(fs::exists(other.path() + "/none_R1.fq"));
  }
}

namespace {

// The files of a run's outputs in folder: every FASTQ file, the report without the tiles' section
// that only a run folder's run has, and the metrics table without its row of the reads that
// failed the filter.
std::map<std::string, std::string> outputsOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename();
    // The size test keeps the subtraction from wrapping on short names. Only names ending in .fq
    // are taken, so the sheet and the logs stay out.
    if (name.size() > 3 && name.substr(name.size() - 3) == ".fq") {
      files[name] = fileBytes(entry.path());
    }
  }
  std::string report = fileBytes(folder + "/report.txt");
  // A report without that section is kept whole, since find then gives npos and substr runs to the
  // end.
  files["report.txt"] = report.substr(0, report.find("Run folder clusters"));
  std::string table = fileBytes(folder + "/metrics.tsv");
  size_t filtered = table.find("\nfiltered\t");
  // The + 1 keeps the newline that ends the row before. Everything from the filtered row on is
  // dropped, so that row has to stay the last of the table for this to lose nothing else.
  files["metrics.tsv"] = filtered == std::string::npos ? table : table.substr(0, filtered + 1);
  return files;
}

}  // namespace

TEST(RunFolderRuns, AGeneratedFolderGivesWhatItsRecordsGiveAsFastq) {
  struct Case {
    const char* generator;
    const char* structures;  // -x, or ""
    const char* sheetReads;  // the index reads' bases the sheet's rows take: "1" or "1+2"
  };
  const Case cases[] = {
      {"--format cbcl --positions s.locs --reads 20T8B8B20T --surfaces 2 --tiles 2 --clusters 400 "
       "--short-members --leave-out-failed",
       "", "1+2"},
      {"--format bcl --positions locs --reads 20T8B8B20T --tiles 2 --clusters 300", "", "1+2"},
      {"--format bcl.gz --positions clocs --reads 15T6B --tiles 2 --clusters 300", "", "1"},
      // UMIs in R1, the index reads' last bases skipped
      {"--format cbcl --positions clocs --reads 20T8B8B20T --tiles 1 --clusters 500",
       "-x 4M+T,+T,6B2S,6B2S", "1+2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generator) + " " + c.structures);
    ScratchFolder scratch;
    ASSERT_TRUE(generate(scratch.path(), std::string(c.generator) + " --seed 5"));
    std::string folder = scratch.path() + "/run";
    RunDescription run = describe(folder);
    std::vector<ClusterRecord> records = recordsIn(scratch.path() + "/records.tsv");
    // The structure 6B2S takes 6 of the 8 index cycles. Without structures 0 stands for the whole
    // index read, which is how expectedReads understands it.
    size_t rowCycles = c.structures[0] != '\0' ? 6 : 0;
    // Failed clusters are left out here because the run on the folder, without -F, leaves them out
    // too.
    std::vector<std::string> reads = expectedReads(run, records, false, rowCycles);
    // the FASTQ files of the clusters that passed, and a sheet of the codes of a few of them
    std::string fastqArgs;
    for (size_t segment = 0; segment < 4; segment++) {
      if (reads[segment].empty()) continue;
      writeBytes(scratch.path() + "/" + kSegmentNames[segment] + ".fastq", reads[segment]);
    }
    bool dual = std::string(c.sheetReads) == "1+2";
    std::string at = scratch.path() + "/";
    // Only the options differ between the two kinds of input: R1 is given last, as the data file,
    // when the command is put together. Paths are absolute because each run works in a folder of
    // its own.
    fastqArgs = (reads[1].empty() ? "" : "-p " + at + "R2.fastq ") +
                (dual ? "-I " + at + "I1.fastq," + at + "I2.fastq " : "-I " + at + "I1.fastq ");
    size_t indexCycles = dual ? 8 : 6;
    // Set only after expectedReads has used the 0: from here on rowCycles is the number of bases
    // cut out for the sheet.
    if (rowCycles == 0) rowCycles = indexCycles;
    std::string sheet;
    // Adds up the reads ahead of the first index read: 20 for 20T8B8B20T, 15 for 15T6B.
    size_t firstIndex = 0;
    for (const auto& read : run.reads) {
      if (read.second) break;
      firstIndex += static_cast<size_t>(read.first);
    }
    // Steps through every 37th record until four rows are found. row grows only when a record is
    // used, so a record passed over leaves no gap in the sample numbers.
    for (size_t r = 0, row = 0; r < records.size() && row < 4; r += 37) {
      const ClusterRecord& cluster = records[r];
      // The sheet takes its codes from clusters that passed, so that each row has at least one
      // read in both runs, and from clusters without N so that the codes are plain bases.
      if (!cluster.passed || cluster.bases.find('N') != std::string::npos) continue;
      sheet += cluster.bases.substr(firstIndex, rowCycles);
      // The second index starts a whole index read further on, even when the row takes fewer
      // bases: 20 + 8 = 28, not 26.
      if (dual) sheet += " " + cluster.bases.substr(firstIndex + indexCycles, rowCycles);
      sheet += " sample" + std::to_string(++row) + "_{read}.fq\n";
    }
    std::string options = std::string("-d -w -b lost.fq -s report.txt -m metrics.tsv -r -1 ") +
                          c.structures + " sheet.txt ";
    std::map<std::string, std::string> fromFastq, fromFolder;
    for (bool useFolder : {false, true}) {
      // Each run gets its own folder with the same sheet and relative output names, so file names
      // and reports can be compared directly.
      std::string work = scratch.path() + (useFolder ? "/fromFolder" : "/fromFastq");
      fs::create_directory(work);
      writeBytes(work + "/sheet.txt", sheet);
      Ran ran = quillsplit(
          work, options + (useFolder ? folder : fastqArgs + scratch.path() + "/R1.fastq"));
      ASSERT_EQ(0, ran.status) << ran.messages;
      (useFolder ? fromFolder : fromFastq) = outputsOf(work);
    }
    // The report and the metrics table, then four samples and the unmatched reads with one file
    // per read: 2 + 5 * 4 = 22 for a paired run with two indexes, 2 + 5 * 2 = 12 for 15T6B. It
    // also fails when fewer than four rows were found.
    EXPECT_GE(fromFastq.size(), 2u + 5u * (reads[1].empty() ? 2u : 4u));
    ASSERT_EQ(fromFastq.size(), fromFolder.size());
    for (const auto& file : fromFastq) {
      // Looked up before the next line, where operator[] would add an empty entry for a missing
      // name.
      EXPECT_EQ(1u, fromFolder.count(file.first)) << file.first;
      EXPECT_EQ("", firstDifference(file.second, fromFolder[file.first])) << file.first;
    }
  }
}

TEST(RunFolderRuns, DamagedFilesEndTheRunAndLeaveEarlierResults) {
  ScratchFolder scratch;
  ASSERT_TRUE(generate(scratch.path(),
                       "--format bcl --positions locs --reads 10T4B --tiles 2 --clusters 50 "
                       "--seed 9"));
  std::string folder = scratch.path() + "/run";
  std::vector<ClusterRecord> records = recordsIn(scratch.path() + "/records.tsv");
  // Bases 10 to 13 are the index read of 10T4B, so the sheet's row is the code of a cluster in the
  // folder.
  std::string sheet = records[0].bases.substr(10, 4) + " a.fq\n";
  std::string work = scratch.path() + "/work";
  fs::create_directory(work);
  writeBytes(work + "/sheet.txt", sheet);
  // Results of an earlier run under the very names this run would write. They have to come through
  // the failure unchanged.
  writeBytes(work + "/a.fq", "earlier\n");
  writeBytes(work + "/report.txt", "earlier report\n");
  struct Case {
    const char* what;
    const char* file;  // under Data/Intensities/BaseCalls/L001
    std::string message;
  };
  // Both cases damage tile 1102, the second of two, while the files of tile 1101 stay whole.
  const Case cases[] = {
      {"a cycle file missing", "C7.1/s_1_1102.bcl",
       "failed to read '" + folder +
           "/Data/Intensities/BaseCalls/L001/C7.1/s_1_1102.bcl' (lane 1, "
           "tile 1102)"},
      {"a filter file cut short", "s_1_1102.filter",
       "failed to read '" + folder +
           "/Data/Intensities/BaseCalls/L001/s_1_1102.filter' (lane 1, "
           "tile 1102)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = folder + "/Data/Intensities/BaseCalls/L001/" + c.file;
    std::string bytes = fileBytes(path);
    if (std::string(c.what) == "a cycle file missing") {
      fs::remove(path);
    } else {
      // Three bytes short, so the filter file no longer has one byte for each cluster its header
      // counts.
      writeBytes(path, bytes.substr(0, bytes.size() - 3));
    }
    Ran ran = quillsplit(work, "-d -s report.txt -m metrics.tsv sheet.txt " + folder);
    // Put back before anything is checked, so the next case starts from a whole folder with one
    // damage only.
    writeBytes(path, bytes);
    EXPECT_EQ(255, ran.status);
    EXPECT_EQ(c.message, ran.messages.substr(0, c.message.size())) << ran.messages;
    EXPECT_EQ("earlier\n", fileBytes(work + "/a.fq"));
    EXPECT_EQ("earlier report\n", fileBytes(work + "/report.txt"));
    // There was no metrics table before the run, so there must be none after it.
    EXPECT_FALSE(fs::exists(work + "/metrics.tsv"));
    // nothing of the run is left beside them
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(work)) files += entry.is_regular_file();
    EXPECT_EQ(3u + 2u, files);  // the sheet, a.fq, the report, and the command's own two logs
  }
}

TEST(RunFolderRuns, InputsOfOtherReadsAndOutputsInTheFolderAreRefused) {
  ScratchFolder scratch;
  ASSERT_TRUE(generate(scratch.path(),
                       "--format bcl --positions locs --reads 10T4B10T --tiles 1 --clusters 20 "
                       "--seed 9"));
  std::string folder = scratch.path() + "/run";
  // A FASTQ input with R1 only, against a run folder that has R1, R2 and I1.
  writeBytes(scratch.path() + "/single.fq", "@r1 1:N:0:ACGT\nACGTACGTAC\n+\nIIIIIIIIII\n");
  writeBytes(scratch.path() + "/sheet.txt", "ACGT a.fq\n");
  Ran ran = quillsplit(scratch.path(), "-d sheet.txt " + folder + " single.fq");
  EXPECT_EQ(255, ran.status);
  EXPECT_EQ("run folder '" + folder +
                "' has R1, R2 and I1, but data file 'single.fq' has R1: give inputs of the same "
                "reads\n",
            ran.messages);
  EXPECT_FALSE(fs::exists(scratch.path() + "/a_R1.fq"));
  ran = quillsplit(scratch.path(), "-d -F sheet.txt single.fq");
  EXPECT_EQ(255, ran.status);
  // Compares the first line only, so text printed after the refusal does not matter.
  EXPECT_EQ("Failed-filter reads (-F) need a run folder.\n",
            ran.messages.substr(0, ran.messages.find('\n') + 1));
  // a file of the run folder is never written over: the report, or an output of a single-read
  // run folder named as a cycle file
  std::string description = fileBytes(folder + "/RunInfo.xml");
  ran = quillsplit(scratch.path(), "-d -s " + folder + "/RunInfo.xml sheet.txt " + folder);
  EXPECT_EQ(255, ran.status);
  EXPECT_EQ("Output file '" + folder + "/RunInfo.xml' is also an input file.  Quitting.\n",
            ran.messages);
  EXPECT_EQ(description, fileBytes(folder + "/RunInfo.xml"));
  ScratchFolder single;
  // A run with one template read writes to the sheet's name as it stands, without _R1, so a row
  // can name a cycle file exactly. With two templates the name would be changed and miss it.
  ASSERT_TRUE(generate(
      single.path(), "--format bcl --positions locs --reads 6T4B --tiles 1 --clusters 5 --seed 1"));
  std::string cycleFile = single.path() + "/run/Data/Intensities/BaseCalls/L001/C1.1/s_1_1101.bcl";
  std::string calls = fileBytes(cycleFile);
  writeBytes(single.path() + "/sheet.txt", "ACGT s_1_1101.bcl\n");
  // The folder and the output folder are both given relative to the scratch folder, and the
  // message repeats the output's path in that form.
  ran = quillsplit(single.path(), "-d -o run/Data/Intensities/BaseCalls/L001/C1.1 sheet.txt run");
  EXPECT_EQ(255, ran.status);
  EXPECT_EQ(
      "Output file 'run/Data/Intensities/BaseCalls/L001/C1.1/s_1_1101.bcl' is also an input "
      "file.  Quitting.\n",
      ran.messages);
  // The refusal alone is not enough: the cycle file must still hold its calls, not have been
  // opened for writing first.
  EXPECT_EQ(calls, fileBytes(cycleFile));
}

TEST(RunFolderRuns, CycleFilesAndOutputsShareTheOpenFileLimit) {
  ScratchFolder scratch;
  // 56 cycle files open while a tile is read, and 4 outputs for each of 20 rows and the
  // unmatched reads: more than a limit of 100 holds at once
  ASSERT_TRUE(generate(scratch.path(),
                       "--format bcl --positions locs --reads 20T8B8B20T --tiles 2 "
                       "--clusters 400 --seed 4"));
  std::vector<ClusterRecord> records = recordsIn(scratch.path() + "/records.tsv");
  std::string sheet;
  // Every 17th record is looked at until 20 rows are found; a failed one is passed over without
  // using up a sample number.
  for (size_t r = 0, row = 0; r < records.size() && row < 20; r += 17) {
    const ClusterRecord& cluster = records[r];
    if (!cluster.passed) continue;
    // For 20T8B8B20T the two index reads start at bases 20 and 28.
    sheet += cluster.bases.substr(20, 8) + " " + cluster.bases.substr(28, 8) + " s" +
             std::to_string(++row) + ".fq\n";
  }
  // Index 0 holds the outputs of the run without a limit, index 1 those of the run under it.
  std::map<std::string, std::string> outputs[2];
  for (int limited = 0; limited < 2; limited++) {
    std::string work = scratch.path() + (limited ? "/limited" : "/free");
    fs::create_directory(work);
    writeBytes(work + "/sheet.txt", sheet);
    // The limit is set inside the bash that runs the command, so it ends there and this test
    // process keeps its own. The program's path stands in single quotes because the whole goes
    // between double quotes.
    std::string command = std::string(limited ? "ulimit -n 100 && " : "") + "'" + QUILLSPLIT_PATH +
                          "' -d -w -j 2 -b lost.fq -s report.txt -m metrics.tsv sheet.txt " +
                          scratch.path() + "/run";
    Ran ran = quillsplit(work, "", "bash -c \"" + command + "\"");
    ASSERT_EQ(0, ran.status) << ran.messages;
    outputs[limited] = outputsOf(work);
  }
  // Twenty rows and the unmatched reads with four files each, plus the report and the metrics
  // table: 86. It also fails when the records gave fewer than 20 rows.
  EXPECT_EQ(2u + 21u * 4u, outputs[0].size());
  for (const auto& file : outputs[0]) {
    EXPECT_EQ("", firstDifference(file.second, outputs[1][file.first])) << file.first;
  }
}
