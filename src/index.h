#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  /// True when other (the candidate) differs from this index in at most stringency positions in
  /// each part; an "N" in other agrees with anything only when allowN is set.
  bool isMatch(const Index& other, int32_t stringency, bool allowN) const;
  /// Differing positions over the common length of each part, summed over both parts.
  int32_t hammingDistance(const Index& other) const;
  /// Length of both parts together.
  int32_t length() const { return tag1len + tag2len; }
  /// True when the index has a second part.
  bool isDual() const { return tag2len > 0; }
  /// The code: tag1, or tag1 "," tag2 for a dual index.
  std::string repr() const;
  /// Creation number, dense from 0 across all indexes of the process; lets callers keep a table
  /// per index.
  int32_t id() const { return serial; }

  /// The read's index for a trimmed FASTQ header line; nullptr after a logged error, or when the
  /// code is already cached and duplicateAllowed is false.
  static Index* indexFromFastqHeader(const char* buffer, bool duplicateAllowed);
  /// The same for a header of known length (buffer[length] is its end; the text holds no NUL).
  static Index* indexFromFastqHeader(const char* buffer, size_t length, bool duplicateAllowed);
  /// The index of one sample-sheet row (changed in place); nullptr after a logged error.
  static Index* indexFromSampleSheet(char* buffer, bool duplicateAllowed, bool reverse_second);
  /// Writes the index summary of the code tally to dest; ss is the sheet's rows or nullptr.
  static void summarizeIndices(const std::vector<Index*>* ss, int32_t stringency, float threshold,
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

 protected:
  friend class RowMatcher;
  /// Brings the ordered tables up to date: codes met since they were last read, and every tally.
  static void updateTables();
  bool isUnexpected(const std::vector<Index*>& ss, int32_t stringency) const;
  static int split(char* str, char** dest, int max);
  static void revcomp(char* str);
  static char comp(char c);

  std::string tag1;
  std::string tag2;
  int32_t tag1len;
  int32_t tag2len;
  std::string sampleName;
  int32_t serial;

  static std::map<std::string, Index*> indices;
  static std::map<std::string, int64_t> counts;
  static bool isIllumina;
  static int32_t lenFirstParam;
  static int32_t lenSecondParam;
  static bool firstWasSet;
  static bool isDualFlag;

 private:
  static Index* lookupOrCreate(const char* first, size_t firstLength, const char* second,
                               size_t secondLength, bool hasSecond, bool duplicateAllowed);

  // The fast path to the ordered tables: a read costs one probe of a flat table whose slot holds
  // the code, its object and its live tally in one cache line, so that the few hundred codes that
  // most reads carry stay in the processor's cache while the reads stream past.
  struct CodeSlot {
    static constexpr size_t kInline = 28;
    uint64_t hash;  // 0: empty slot
    uint32_t length;
    char code[kInline];  // the code, or, when longer, a pointer to it (in newCodes or indices)
    Index* index;
    int64_t count;     // the tally, copied to counts when somebody reads that
    int64_t* tallied;  // the code's entry in counts; nullptr until the code is entered there
    const char* key() const;
  };
  // Slots in memory straight from the system: zero-filled (every slot empty) without a pass over
  // them, and backed by huge pages where offered, since the probes for rare codes land anywhere.
  class SlotTable {
   public:
    SlotTable() = default;
    explicit SlotTable(size_t slotCount);  // throws std::bad_alloc when no memory can be had
    ~SlotTable();
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
    void swap(SlotTable& other) {
      std::swap(slots, other.slots);
      std::swap(count, other.count);
    }
    CodeSlot* begin() const { return slots; }
    CodeSlot* end() const { return slots + count; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    CodeSlot& operator[](size_t at) const { return slots[at]; }

   private:
    CodeSlot* slots = nullptr;
    size_t count = 0;
  };
  template <typename Code>
  static CodeSlot* findSlot(const Code& code, uint64_t hash);
  static void growCodeTable();
  static SlotTable codeTable;
  static size_t codesInTable;
  // Codes not yet entered in the ordered tables. Entering each new code at once would cost a walk
  // down two large trees per code, a cache miss at every step; the tables are brought up to date,
  // in one sorted sweep, only when somebody reads them. A deque, so that long codes stay put.
  static std::deque<std::string> newCodes;
  // Every index ever created, kept alive until exit even when the tables are emptied
  static std::vector<std::unique_ptr<Index>> created;
  static int32_t nextSerial;
};

/// The indexes of a sample sheet's rows, packed for finding the first row that matches a read:
/// this runs for every new code of a run, against every row.
class RowMatcher {
 public:
  /// Appends a row's index; it must outlive the matcher.
  void add(const Index* row);
  /// Position of the first row, in the order added, whose index matches read within stringency
  /// as isMatch does without wildcards; -1 when none does.
  int firstMatch(const Index& read, int32_t stringency) const;

 private:
  // Parts of up to 16 positions are compared sixteen at a time; longer ones by isMatch
  static constexpr int32_t kPacked = 16;
  struct Part {
    alignas(16) uint8_t bytes[kPacked];  // the part's positions, then zeros
  };
  static Part pack(const std::string& tag, int32_t length);
  /// firstMatch for a stringency known as kStringency when it is 0 or 1; -1 when none matches.
  template <int32_t kStringency>
  int scan(const Index& read, int32_t stringency) const;
  struct Row {
    Part first;
    Part second;
    // a bit for each position within the part's length; none for a row that isMatch checks
    uint32_t firstPositions;
    uint32_t secondPositions;
    int32_t firstLength;
    int32_t secondLength;
    const Index* index;
    bool packed;
  };
  std::vector<Row> rows;
};
