#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codeTable.h"

/// The mismatches a read's index may have in each part and still match a row's: one number for
/// every part (-t N), or one for the first part and one for the second (-t N,M). A negative
/// number lets nothing match.
struct Threshold {
  int32_t first = 1;        // mismatches allowed in the first (or only) part
  int32_t second = 1;       // in the second part
  bool twoNumbers = false;  // given, and written, as N,M

  Threshold() = default;
  /// One number for every part: what -t N has always meant.
  Threshold(int32_t everyPart) : first(everyPart), second(everyPart) {}  // NOLINT: implicit
  /// N in the first part and M in the second, written as two numbers even when they agree.
  static Threshold ofParts(int32_t n, int32_t m);
  /// Reads "N" or "N,M" (each an optional '-' and decimal digits, at most seven of them); false
  /// for any other text.
  static bool parse(const std::string& text, Threshold& threshold);
  /// "N", or "N,M" when given as two numbers.
  std::string text() const;
  /// Each part's number raised by step, written as this one is.
  Threshold raised(int32_t step) const;
  /// The first part's number in the second part and the other way round.
  Threshold swapped() const;
  /// The most mismatches a matching read can have over all parts: the first part's number, and
  /// with a second part the second's too.
  int32_t reach(bool dual) const { return first + (dual ? second : 0); }
  /// The same rule: the same number in each part, however written.
  bool operator==(const Threshold& other) const {
    return first == other.first && second == other.second;
  }
  bool operator!=(const Threshold& other) const { return !(*this == other); }
};

/// One index (barcode), single or dual, and the process-wide cache, code tally and header-style
/// parameters shared by every index of a run.
class Index {
 public:
  /// A single index.
  explicit Index(std::string s);
  /// A dual index; with an empty s2 the object is a single index.
  Index(std::string s1, std::string s2);

  /// Gives the index the sample name from the sample sheet.
  void setSample(const std::string& sample);
  /// The sample name; empty when none was set.
  std::string getName() const;
  /// True when other (the candidate) differs from this index in at most stringency.first
  /// positions in the first part and stringency.second in the second; an "N" in other agrees with
  /// anything only when allowN is set.
  bool isMatch(const Index& other, Threshold stringency, bool allowN) const;
  /// Differing positions over the common length of each part, summed over both parts.
  int32_t hammingDistance(const Index& other) const;
  /// Length of both parts together.
  int32_t length() const { return tag1len + tag2len; }
  /// True when the index has a second part.
  bool isDual() const { return tag2len > 0; }
  /// The code: tag1, or tag1 "," tag2 for a dual index.
  std::string repr() const;
  /// The first (or only) part.
  const std::string& firstPart() const { return tag1; }
  /// The second part; empty for a single index.
  const std::string& secondPart() const { return tag2; }
  /// Creation number, dense from 0 across all indexes of the process; lets callers keep a table
  /// per index.
  int32_t id() const { return serial; }

  /// The read's index for a trimmed FASTQ header line; nullptr after a logged error, or when the
  /// code is already cached and duplicateAllowed is false.
  static Index* indexFromFastqHeader(const char* buffer, bool duplicateAllowed);
  /// The same for a header of known length (buffer[length] is its end; the text holds no NUL).
  static Index* indexFromFastqHeader(const char* buffer, size_t length, bool duplicateAllowed);
  /// The same for a header read as new-style whatever the header-style parameter says, as for
  /// the header made from a record's index reads; nullptr after a logged error.
  static Index* indexFromNewStyleHeader(const char* buffer, size_t length);
  /// False when the sheet is dual and a new-style header's index text (length bytes at text)
  /// cannot be cut into its two parts: no '+', no first length (-l), and not as long as the
  /// sheet's two parts together.
  static bool cutsIntoParts(const char* text, size_t length);
  /// The index of one sample-sheet row (changed in place); nullptr after a logged error.
  static Index* indexFromSampleSheet(char* buffer, bool duplicateAllowed, bool reverse_second);
  /// Writes the index summary of the code tally to dest; ss is the sheet's rows or nullptr.
  static void summarizeIndices(const std::vector<Index*>* ss, Threshold stringency, float threshold,
                               FILE* dest);
  /// The tally of i's code; a code not yet tallied is entered with 0.
  static int64_t getCount(const Index* i);
  /// Empties the cache and the tally and restores the header-style parameters of program start.
  static void clearStaticData();
  /// Empties the cache and the tally; objects handed out stay valid.
  static void clearCache();
  /// Sets every tally to 0, keeping every code.
  static void zeroCounts();
  /// Header style (new-style when illumina) and the first-index length (-1: not given).
  static void setParams(bool illumina, int32_t lenFirst);
  /// part reverse-complemented as -R does to a sheet's second index (only A, C, G, T change).
  static std::string reverseComplement(std::string part);

 protected:
  bool isUnexpected(const std::vector<Index*>& ss, Threshold stringency) const;
  static int split(char* str, char** dest, int max);
  static void revcomp(char* str);
  static char comp(char c);

  std::string tag1;
  std::string tag2;
  int32_t tag1len;
  int32_t tag2len;
  std::string sampleName;
  int32_t serial;

  static CodeTable codes;  // the index cache and the code tally in one
  static bool isIllumina;
  static int32_t lenFirstParam;
  static int32_t lenSecondParam;
  static bool firstWasSet;
  static bool isDualFlag;

 private:
  static Index* fromHeader(const char* buffer, size_t length, bool newStyle, bool duplicateAllowed);
  static Index* lookupOrCreate(std::string_view first, std::string_view second, bool hasSecond,
                               bool duplicateAllowed);

  // Every index ever created, kept alive until exit even when the tables are emptied
  static std::vector<std::unique_ptr<Index>> created;
  static int32_t nextSerial;
};
