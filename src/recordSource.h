#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fastqReader.h"

class Index;

/// The records of one data file after another, each with the Index that routes it: the one its
/// header carries or, when the data file comes with index-read files, the one its index reads
/// give, read as a new-style header carrying them would be. The routing pass does not know which.
class RecordSource {
 public:
  /// One record of the data file, in the reader's buffer: valid until the next call.
  struct Record {
    char* text;           // the four lines, each with its '\n'
    size_t length;        // of all four lines
    size_t headerLength;  // of the header as read, its '\n' included
    size_t trimmed;       // of the header without its trailing white space (a NUL stands there)
    Index* index;         // its code's Index, already counted in the code tally
  };

  /// With more than one thread, every file is decompressed ahead on a thread of its own, and a
  /// BGZF file's blocks on threads of their own.
  explicit RecordSource(int threads = 1);
  ~RecordSource();
  RecordSource(const RecordSource&) = delete;
  RecordSource& operator=(const RecordSource&) = delete;

  /// Opens a data file and its index-read files (none: the headers carry the index; I1; or I1
  /// and I2); false after a printed message when one cannot be opened.
  bool open(const char* dataFile, const std::vector<std::string>& indexFiles);
  /// Gives the next record: 1 when there is one, 0 when the data file and its index files have
  /// ended together, -1 after a printed message (damaged input, or index reads out of step).
  int next(Record& record);
  /// Closes every open file; nothing happens when none is open.
  void close();

 private:
  struct IndexReads {
    std::string path;
    std::unique_ptr<FastqReader> reader;
  };
  Index* indexFromReads(const char* header, size_t length);
  bool indexFilesEnded();
  bool outOfStep(const IndexReads& file, int64_t record) const;

  int threads;
  FastqReader data;
  std::string dataPath;
  std::vector<IndexReads> indexReads;  // I1, then I2; readers reused for every data file
  size_t indexFileCount = 0;           // of the data file being read
  int64_t recordNumber = 0;            // records handed out of the data file, from 1
  std::string madeHeader;              // a new-style header carrying the record's index reads
};
