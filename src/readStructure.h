#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters.h"

class Target;
struct QualityCounts;

/// One segment of a read structure: a number of bases (kRest: the rest of the read) of one kind,
/// 'B' sample-index bases, 'M' UMI bases, 'T' bases written to the output, 'S' bases skipped.
struct ReadSegment {
  static constexpr size_t kRest = SIZE_MAX;
  size_t length;
  char kind;
};

/// How the bases of one read divide into segments ("8B+T": 8 index bases, then the read). Bases
/// after the last segment of a structure without '+' are skipped.
class ReadStructure {
 public:
  /// Reads a structure such as "8B+T"; false with the reason in error when text is none.
  static bool parse(std::string_view text, ReadStructure& structure, std::string& error);
  /// The structure as it was written.
  const std::string& text() const { return spelled; }
  /// The bases a read needs at least: the segments' lengths without the '+' one.
  size_t fixedLength() const { return fixed; }
  /// True when some segment is of kind.
  bool has(char kind) const;
  /// The number of segments of kind.
  int count(char kind) const;
  const std::vector<ReadSegment>& segments() const { return parts; }

 private:
  std::string spelled;
  std::vector<ReadSegment> parts;
  size_t fixed = 0;
};

/// The read structures of a run, one per read it has, given in the order R1, R2, I1, I2.
class ReadStructures {
 public:
  enum Read { R1, R2, I1, I2, kReads };

  /// Reads "S1[,S2...]" for a run of R1, its mate R2 when paired, and indexReads index reads
  /// (0, 1 or 2); false with the reason in error when a structure does not parse, their count
  /// does not fit those reads or they hold more than two index (B) segments.
  static bool parse(const std::string& list, bool paired, size_t indexReads,
                    ReadStructures& structures, std::string& error);
  /// True when structures were given.
  bool given() const { return count > 0; }
  /// The structure of read, or nullptr when the run does not have that read.
  const ReadStructure* of(int read) const {
    return present[read] ? &structures[static_cast<size_t>(read)] : nullptr;
  }
  /// True when the B segments give the index (else the headers or index reads do).
  bool givesIndex() const { return indexParts > 0; }
  /// True when some segment is a UMI's.
  bool givesUmi() const { return umiParts > 0; }
  /// True when the run writes an output of read's own: R1 or R2 with a T segment (index reads are
  /// written whole).
  bool writes(int read) const;
  /// True when read's template bases are one T segment from its first base on, as without
  /// structures: a pair's reads then overlap as their molecule's insert does.
  bool templateFromStart(int read) const;
  /// Appends the B bases of read's bases (count of them, enough for its fixed segments) to text,
  /// each segment a part joined to the parts before it (parts: their count, raised) by '+'.
  void appendIndexBases(int read, const char* bases, size_t baseCount, std::string& text,
                        int& parts) const;

 private:
  ReadStructure structures[kReads];
  bool present[kReads] = {};
  size_t count = 0;
  int indexParts = 0;
  int umiParts = 0;
};

/// Cuts the reads of one record by the run's structures: its index and UMI bases collected, its
/// written bases found. Its buffers are reused for every record: nothing is allocated once they
/// have grown to a record's size.
class RecordCutter {
 public:
  explicit RecordCutter(const ReadStructures& structures);

  /// True when the B segments give the index.
  bool givesIndex() const { return structures.givesIndex(); }
  /// The structures it cuts by.
  const ReadStructures& readStructures() const { return structures; }
  /// Forgets the last record's reads; called before the first take of each record.
  void start();
  /// Takes read's record (its four lines, text[length - 1] is the last '\n', the header's own
  /// line headerLength bytes long), record number `record` of path: false after a printed
  /// message when its bases are fewer than its structure's fixed segments or its qualities are
  /// not as many as its bases.
  bool take(int read, const char* text, size_t length, size_t headerLength, const char* path,
            int64_t record);
  /// The index text of the record's B segments as a new-style header holding it would carry
  /// ("1:N:0:" then the first and the second part, joined by '+').
  const std::string& indexHeader() const { return header; }
  /// The record's M bases, segment by segment, joined by '+'; empty without M segments.
  std::string_view umi() const { return umiText; }
  /// Writes read's record as taken to dest: its header (trimmed to trimmed bytes) with the UMI as
  /// one more ':' field at the end of the name (before an old-style '#' index and a final "/1" or
  /// "/2"), of an R1 or R2 record its T bases and their qualities only (with cut, as its cut
  /// says: cut's view is templateOf's), of an index read all of them, a bare '+' line, and every
  /// line ended as the sequence line was read (CR LF or LF); false after the target said why.
  bool write(Target& dest, int read, size_t trimmed, const CutRead* cut = nullptr) const;
  /// Read's T bases as taken, in order, with their qualities: in the record's own text when one
  /// segment holds them, else gathered into buffers reused for every record; none without the read.
  TemplateView templateOf(int read);
  /// Adds the qualities of read's bases of kind ('T': the bases written, 'B': the index bases),
  /// as taken, to counts; nothing when the record has no such read.
  void countQualities(int read, char kind, QualityCounts& counts) const;

 private:
  struct Taken {
    const char* text = nullptr;
    const char* bases = nullptr;
    size_t baseCount = 0;  // without the line end
    bool crlf = false;     // the sequence line ends in CR LF
    const char* qualities = nullptr;
  };
  const ReadStructures& structures;
  Taken taken[ReadStructures::kReads];
  std::string header;
  std::string umiText;
  std::string gathered[2][2];  // R1's and R2's T bases and qualities, of several T segments
  int indexPartsTaken = 0;
  int umiPartsTaken = 0;
};

/// The read structures of the vendor sheet's OverrideCycles ("Y151;I8U9;I8;Y151": the reads in
/// the order R1, I1, I2, R2; Y template, I index, U UMI, N skipped cycles), as -x takes them, in
/// the order R1, R2, I1, I2 (an empty text for a read the sheet does not have); with umiInReads
/// (the sheet's TrimUMI 0) the U cycles of R1 and R2 are template bases, one segment with the
/// template cycles beside them ("U8Y143" is "151T"). False with the reason in error when the text
/// is none.
bool structuresOfOverrideCycles(const std::string& cycles, std::string (&structures)[4],
                                std::string& error, bool umiInReads = false);
