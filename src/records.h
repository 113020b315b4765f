#pragma once

#include <cstddef>
#include <cstdint>

class Index;
class RecordCutter;

/// One read of a read cluster as four FASTQ lines, in its source's buffer: valid until the
/// source's next record.
struct RecordLines {
  char* text = nullptr;     // the four lines, each with its '\n'; nullptr: no such read
  size_t length = 0;        // of all four lines
  size_t headerLength = 0;  // of the header as read, its '\n' included
  size_t trimmed = 0;       // of the header without its trailing white space
};

/// The reads of one read cluster, as a source hands them to the routing pass.
struct Record {
  RecordLines read;
  RecordLines mate;           // text is nullptr without second reads
  RecordLines indexReads[2];  // I1, I2: text is nullptr where there is no such read
  /// The read's code's Index, already counted in the code tally; nullptr for a record left out.
  Index* index = nullptr;
  /// The instrument's filter failed the cluster and the run leaves such reads out: the pass
  /// counts it and writes it nowhere.
  bool leftOut = false;
};

/// The records of a run, input after input, whatever they are read from: the routing pass takes
/// them without knowing whether a FASTQ file or a sequencer's run folder gave them.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
  /// Gives the next record: 1 when there is one, 0 when every input has ended, -1 after a
  /// printed message.
  virtual int next(Record& record) = 0;
  /// Cuts every record's reads by the run's read structures (nullptr: none): when they hold B
  /// segments, those bases give the Index.
  virtual void cutWith(RecordCutter* cutter) = 0;
  /// The file the last record's read (0: R1, 1: R2) came from, for messages.
  virtual const char* pathOf(int read) const = 0;
  /// The last record's number in its input, from 1.
  virtual int64_t recordNumber() const = 0;
};
