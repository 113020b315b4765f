#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fastqReader.h"
#include "records.h"

/// The files one data file is read with: its reads, the second reads of its pairs (R2; empty:
/// none) and its index-read files (none: the headers carry the index; I1; or I1 and I2), each file
/// holding record k of the same read cluster as record k of the others.
struct DataFile {
  std::string reads;
  std::string mate;
  std::vector<std::string> indexReads;
};

/// The records of one data file after another, each with the Index that routes it: the one its
/// header carries or, when the data file comes with index-read files, the one its index reads
/// give, read as a new-style header carrying them would be. The routing pass does not know which.
/// The mate and the index records come along, their names checked against the record's.
class RecordSource {
 public:
  using Lines = RecordLines;
  using Record = ::Record;

  /// With more than one thread, every file is decompressed ahead on a thread of its own, and a
  /// BGZF file's blocks on threads of their own.
  explicit RecordSource(int threads = 1);
  ~RecordSource();
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  /// Opens a data file with its mate and index-read files; false after a printed message when
  /// one cannot be opened.
  bool open(const DataFile& files);
  /// Gives the next record: 1 when there is one, 0 when the data file and the files read with it
  /// have ended together, -1 after a printed message (damaged input, or files out of step).
  int next(Record& record);
  /// Closes every open file; nothing happens when none is open.
  void close();
  /// Cuts every record's reads by the run's read structures (nullptr: none): when they hold B
  /// segments, those bases give the Index, read as a new-style header holding them would be.
  void cutWith(RecordCutter* recordCutter) { cutter = recordCutter; }
  /// The data file and its mate file open, for messages.
  const std::string& readsPath() const { return dataPath; }
  const std::string& matePath() const { return mate.path; }
  /// The records handed out of the data file, from 1.
  int64_t records() const { return recordNumber; }

 private:
  struct StepFile {
    std::string path;
    std::unique_ptr<FastqReader> reader;
  };
  Index* indexFromReads(std::string_view name, Record& record);
  bool readStep(StepFile& file, std::string_view name, Lines& lines);
  bool stepFilesEnded();
  bool outOfStep(const StepFile& file, int64_t record) const;
  bool cutRecord(std::string_view name, Record& record);

  int threads;
  InputGroup group;  // the files of the data file being read
  FastqReader data;
  std::string dataPath;
  StepFile mate;                     // its reader reused for every data file
  bool hasMate = false;              // the data file being read has a mate file
  std::vector<StepFile> indexReads;  // I1, then I2; readers reused for every data file
  size_t indexFileCount = 0;         // of the data file being read
  int64_t recordNumber = 0;          // records handed out of the data file, from 1
  std::string madeHeader;            // a new-style header carrying the record's index reads
  RecordCutter* cutter = nullptr;    // the read structures' view of each record
};
