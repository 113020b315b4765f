#include "index.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "util.h"

std::map<std::string, Index*> Index::indices;
std::map<std::string, int64_t> Index::counts;
bool Index::isIllumina = false;
int32_t Index::lenFirstParam = 0;
int32_t Index::lenSecondParam = 0;
bool Index::firstWasSet = false;
bool Index::isDualFlag = false;
Index::SlotTable Index::codeTable;
size_t Index::codesInTable = 0;
std::deque<std::string> Index::newCodes;
std::vector<std::unique_ptr<Index>> Index::created;
int32_t Index::nextSerial = 0;

Index::Index(std::string s) : Index(std::move(s), std::string()) {}

Index::Index(std::string s1, std::string s2)
    : tag1(std::move(s1)),
      tag2(std::move(s2)),
      tag1len(static_cast<int32_t>(tag1.size())),
      tag2len(static_cast<int32_t>(tag2.size())),
      serial(nextSerial++) {}

void Index::setSample(const std::string& sample) { sampleName = sample; }

std::string Index::getName() const { return sampleName; }

// Positions below length at which candidate agrees with reference.
static int32_t agreements(const char* reference, const char* candidate, int32_t length,
                          bool allowN) {
  int32_t agree = 0;
  for (int32_t i = 0; i < length; i++) {
    if (candidate[i] == reference[i] || (allowN && candidate[i] == 'N')) agree++;
  }
  return agree;
}

// Bytes that differ between the two words.
static inline int32_t differingBytes(uint64_t a, uint64_t b) {
  uint64_t x = a ^ b;
  x |= x >> 4;
  x |= x >> 2;
  x |= x >> 1;
  // one bit per differing byte, summed into the top byte
  return static_cast<int32_t>(((x & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56);
}

// Whether candidate agrees with reference in at least length - stringency positions, an "N" in
// the candidate agreeing with anything when allowN is set.
static bool withinStringencyAllowingN(const char* reference, const char* candidate, int32_t length,
                                      int32_t stringency) {
  int32_t mismatches = 0;
  for (int32_t i = 0; i < length; i++) {
    if (candidate[i] != reference[i] && candidate[i] != 'N' && ++mismatches > stringency) {
      return false;
    }
  }
  return mismatches <= stringency;
}

// The same without wildcards, eight positions at a time and stopping at the first mismatch too
// many: the row scan runs for every new code, and most rows are far from most codes.
static inline bool withinStringency(const char* reference, const char* candidate, int32_t length,
                                    int32_t stringency) {
  int32_t mismatches = 0;
  int32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t a, b;
    memcpy(&a, reference + i, 8);
    memcpy(&b, candidate + i, 8);
    mismatches += differingBytes(a, b);
    if (mismatches > stringency) return false;
  }
  for (; i < length; i++) mismatches += candidate[i] != reference[i];
  return mismatches <= stringency;
}

bool Index::isMatch(const Index& other, int32_t stringency, bool allowN) const {
  if (other.tag1len < tag1len || other.tag2len < tag2len) return false;
  if (allowN) {
    return withinStringencyAllowingN(tag1.data(), other.tag1.data(), tag1len, stringency) &&
           (tag2len == 0 ||
            withinStringencyAllowingN(tag2.data(), other.tag2.data(), tag2len, stringency));
  }
  return withinStringency(tag1.data(), other.tag1.data(), tag1len, stringency) &&
         (tag2len == 0 || withinStringency(tag2.data(), other.tag2.data(), tag2len, stringency));
}

RowMatcher::Part RowMatcher::pack(const std::string& tag, int32_t length) {
  Part part{};
  memcpy(part.bytes, tag.data(), static_cast<size_t>(std::min(length, kPacked)));
  return part;
}

void RowMatcher::add(const Index* row) {
  Row packed{};
  packed.index = row;
  packed.packed = row->tag1len <= kPacked && row->tag2len <= kPacked;
  packed.firstLength = row->tag1len;
  packed.secondLength = row->tag2len;
  packed.first = pack(row->tag1, row->tag1len);
  packed.second = pack(row->tag2, row->tag2len);
  if (packed.packed) {
    packed.firstPositions = (1u << row->tag1len) - 1;
    packed.secondPositions = (1u << row->tag2len) - 1;
  }
  rows.push_back(packed);
}

// A bit for each of the sixteen positions at which the two parts differ; bits above those may be
// set too, so callers keep only the positions they compare.
static inline uint32_t differingPositions(const uint8_t* row, const uint8_t* read) {
#if defined(__SSE2__)
  __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(row));
  __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(read));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
#else
  uint32_t differ = 0;
  for (uint32_t at = 0; at < 16; at++) differ |= static_cast<uint32_t>(row[at] != read[at]) << at;
  return differ;
#endif
}

// Whether more than stringency bits of positions are set: clearing the lowest set bit
// stringency times leaves some only then. The usual stringencies, 0 and 1, are spelled out
// (kStringency), so the scan of a row costs a handful of instructions.
template <int32_t kStringency>
static inline bool moreThan(uint32_t positions, int32_t stringency) {
  if (kStringency == 0) return positions != 0;
  if (kStringency == 1) return (positions & (positions - 1)) != 0;
  for (int32_t k = 0; k < stringency && positions != 0; k++) positions &= positions - 1;
  return positions != 0;
}

template <int32_t kStringency>
int RowMatcher::scan(const Index& read, int32_t stringency) const {
  Part first = pack(read.tag1, read.tag1len);
  Part second = pack(read.tag2, read.tag2len);
  for (size_t r = 0; r < rows.size(); r++) {
    const Row& row = rows[r];
    // the sixteen-position compares first: they turn most rows away, and pass every row that
    // isMatch checks, or whose parts are longer than the read's, to the checks below
    if (moreThan<kStringency>(differingPositions(row.first.bytes, first.bytes) & row.firstPositions,
                              stringency) ||
        moreThan<kStringency>(
            differingPositions(row.second.bytes, second.bytes) & row.secondPositions, stringency)) {
      continue;
    }
    if (!row.packed) {
      if (row.index->isMatch(read, stringency, false)) return static_cast<int>(r);
      continue;
    }
    if (read.tag1len < row.firstLength || read.tag2len < row.secondLength) continue;
    return static_cast<int>(r);
  }
  return -1;
}

int RowMatcher::firstMatch(const Index& read, int32_t stringency) const {
  switch (stringency) {
    case 0:
      return scan<0>(read, stringency);
    case 1:
      return scan<1>(read, stringency);
    default:
      // not even an exact match is within a negative stringency
      return stringency < 0 ? -1 : scan<-1>(read, stringency);
  }
}

int32_t Index::hammingDistance(const Index& other) const {
  int32_t minlen1 = std::min(tag1len, other.tag1len);
  int32_t minlen2 = std::min(tag2len, other.tag2len);
  return (minlen1 - agreements(tag1.data(), other.tag1.data(), minlen1, false)) +
         (minlen2 - agreements(tag2.data(), other.tag2.data(), minlen2, false));
}

std::string Index::repr() const { return tag2len == 0 ? tag1 : tag1 + "," + tag2; }

void Index::setParams(bool illumina, int32_t lenFirst) {
  isIllumina = illumina;
  lenFirstParam = lenFirst;
  firstWasSet = lenFirst >= 0;
}

void Index::clearCache() {
  SlotTable().swap(codeTable);
  codesInTable = 0;
  newCodes.clear();
  indices.clear();
  counts.clear();
}

void Index::clearStaticData() {
  clearCache();
  isIllumina = false;
  lenFirstParam = 0;
  lenSecondParam = 0;
  firstWasSet = false;
  isDualFlag = false;
}

void Index::zeroCounts() {
  updateTables();
  for (auto& entry : counts) entry.second = 0;
  for (CodeSlot& slot : codeTable) slot.count = 0;
}

int64_t Index::getCount(const Index* i) {
  updateTables();
  return counts[i->repr()];
}

static inline uint64_t load64(const char* at) {
  uint64_t word;
  memcpy(&word, at, 8);
  return word;
}

static inline uint64_t load32(const char* at) {
  uint32_t word;
  memcpy(&word, at, 4);
  return word;
}

// Byte `at` of a word as load64 and load32 read it from memory.
static inline uint64_t placed(unsigned char byte, size_t at) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<uint64_t>(byte) << (8 * at);
#else
  return static_cast<uint64_t>(byte) << (8 * (7 - at));
#endif
}

// Whether a[0, length) equals b[0, length). Inline word compares: index parts are a few bytes
// long, too short for a library call to pay off. A short tail is read as overlapping loads.
static inline bool sameText(const char* a, const char* b, size_t length) {
  if (length >= 8) {
    uint64_t differ = 0;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) differ |= load64(a + at) ^ load64(b + at);
    if (at < length) differ |= load64(a + length - 8) ^ load64(b + length - 8);
    return differ == 0;
  }
  if (length >= 4) {
    return ((load32(a) ^ load32(b)) | (load32(a + length - 4) ^ load32(b + length - 4))) == 0;
  }
  for (size_t at = 0; at < length; at++) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

namespace {
// A code kept in one piece, as in the table's keys and the sheet's rows.
struct JoinedCode {
  const char* text;
  size_t length;
  uint64_t word(size_t at) const { return load64(text + at); }
  uint64_t halfWord(size_t at) const { return load32(text + at); }
  unsigned char byte(size_t at) const { return static_cast<unsigned char>(text[at]); }
  bool equals(const char* key) const { return sameText(key, text, length); }
};

// A code as it stands in a header: the first part, then, when there is a second, ',' and the
// second part. Read where it stands: copying the parts together first would make every read
// wait for the copy's stores before the hash could load them.
struct SplitCode {
  const char* first;
  size_t firstLength;
  const char* second;  // nullptr: a single index
  size_t secondLength;
  size_t length;
  SplitCode(const char* a, size_t aLength, const char* b, size_t bLength)
      : first(a),
        firstLength(aLength),
        second(b),
        secondLength(bLength),
        length(aLength + (b != nullptr ? 1 + bLength : 0)) {}
  unsigned char byte(size_t at) const {
    if (at < firstLength) return static_cast<unsigned char>(first[at]);
    if (at == firstLength) return ',';
    return static_cast<unsigned char>(second[at - firstLength - 1]);
  }
  uint64_t word(size_t at) const {
    if (at + 8 <= firstLength) return load64(first + at);
    if (second != nullptr && at > firstLength) return load64(second + (at - firstLength - 1));
    uint64_t value = 0;
    for (size_t i = 0; i < 8; i++) value |= placed(byte(at + i), i);
    return value;
  }
  uint64_t halfWord(size_t at) const {
    if (at + 4 <= firstLength) return load32(first + at);
    uint64_t value = 0;
    for (size_t i = 0; i < 4; i++)
      value |= placed(byte(at + i), i + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
    return value;
  }
  bool equals(const char* key) const {
    return sameText(key, first, firstLength) &&
           (second == nullptr ||
            (key[firstLength] == ',' && sameText(key + firstLength + 1, second, secondLength)));
  }
};
}  // namespace

static inline uint64_t mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 29);
}

// A quick hash of a code, eight bytes at a time; never 0, which marks an empty slot. A short
// tail is read as overlapping loads, never copied. Both kinds of code give the same hash for the
// same text.
template <typename Code>
static uint64_t quickHash(const Code& code) {
  size_t length = code.length;
  uint64_t hash = length * 0x9E3779B97F4A7C15ull;
  if (length >= 8) {
    size_t at = 0;
    for (; at + 8 <= length; at += 8) hash = mix(hash, code.word(at));
    if (at < length) hash = mix(hash, code.word(length - 8));
  } else if (length >= 4) {
    hash = mix(hash, code.halfWord(0) | code.halfWord(length - 4) << 32);
  } else {
    uint64_t word = 0;
    for (size_t at = 0; at < length; at++) word = word << 8 | code.byte(at);
    hash = mix(hash, word);
  }
  return hash != 0 ? hash : 1;
}

Index::SlotTable::SlotTable(size_t slotCount) {
  size_t bytes = slotCount * sizeof(CodeSlot);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  if (bytes >= (2u << 20)) madvise(memory, bytes, MADV_HUGEPAGE);  // a hint only
  slots = static_cast<CodeSlot*>(memory);
  count = slotCount;
}

Index::SlotTable::~SlotTable() {
  if (slots != nullptr) munmap(slots, count * sizeof(CodeSlot));
}

const char* Index::CodeSlot::key() const {
  if (length <= kInline) return code;
  const char* longCode;
  memcpy(&longCode, code, sizeof longCode);
  return longCode;
}

template <typename Code>
Index::CodeSlot* Index::findSlot(const Code& code, uint64_t hash) {
  size_t mask = codeTable.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    CodeSlot& slot = codeTable[at];
    if (slot.hash == 0) return &slot;
    if (slot.hash == hash && slot.length == code.length && code.equals(slot.key())) return &slot;
  }
}

// Doubles the table (at most half full, so probes stay short), moving every code to its new slot.
void Index::growCodeTable() {
  static_assert(sizeof(CodeSlot) == 64, "a code slot fills one cache line");
  SlotTable old(std::max<size_t>(1024, codeTable.size() * 2));
  old.swap(codeTable);
  for (const CodeSlot& slot : old) {
    if (slot.hash != 0) *findSlot(JoinedCode{slot.key(), slot.length}, slot.hash) = slot;
  }
}

Index* Index::lookupOrCreate(const char* first, size_t firstLength, const char* second,
                             size_t secondLength, bool hasSecond, bool duplicateAllowed) {
  SplitCode code(first, firstLength, hasSecond ? second : nullptr, secondLength);
  uint64_t hash = quickHash(code);
  CodeSlot* slot = nullptr;
  if (!codeTable.empty()) {
    slot = findSlot(code, hash);
    if (slot->hash != 0) {
      if (!duplicateAllowed) return nullptr;
      slot->count++;
      return slot->index;
    }
  }
  if ((codesInTable + 1) * 2 > codeTable.size()) {
    growCodeTable();
    slot = findSlot(code, hash);
  }
  created.emplace_back(
      new Index(std::string(first, firstLength), std::string(second, secondLength)));
  std::string& joined = newCodes.emplace_back(first, firstLength);
  if (hasSecond) {
    joined.push_back(',');
    joined.append(second, secondLength);
  }
  slot->hash = hash;
  slot->length = static_cast<uint32_t>(joined.size());
  if (joined.size() <= CodeSlot::kInline) {
    memcpy(slot->code, joined.data(), joined.size());
  } else {
    const char* longCode = joined.data();
    memcpy(slot->code, &longCode, sizeof longCode);
  }
  slot->index = created.back().get();
  slot->count = 1;
  slot->tallied = nullptr;
  codesInTable++;
  return slot->index;
}

void Index::updateTables() {
  if (!newCodes.empty()) {
    std::vector<const std::string*> sorted;
    sorted.reserve(newCodes.size());
    for (const std::string& code : newCodes) sorted.push_back(&code);
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    // in ascending order each code goes in just before the one after its predecessor
    auto indexAt = indices.begin();
    auto countAt = counts.begin();
    for (const std::string* code : sorted) {
      JoinedCode joined{code->data(), code->size()};
      CodeSlot* slot = findSlot(joined, quickHash(joined));
      indexAt = indices.insert_or_assign(indexAt, *code, slot->index);
      // a code asked for by getCount before any read carried it is there already, with 0
      countAt = counts.insert_or_assign(countAt, *code, 0);
      slot->tallied = &countAt->second;
      if (code->size() > CodeSlot::kInline) {
        const char* longCode = indexAt->first.data();  // map keys stay put until cleared
        memcpy(slot->code, &longCode, sizeof longCode);
      }
      ++indexAt;
      ++countAt;
    }
    newCodes.clear();
  }
  for (const CodeSlot& slot : codeTable) {
    if (slot.hash != 0) *slot.tallied = slot.count;
  }
}

static const char* const kHeaderMethod = "indexFromFastqHeader";

// The last c in text[0, length), or nullptr. A plain loop: the index sits at the end of a header,
// a few bytes from where the search starts, too close for a library call to pay off.
static const char* lastOf(const char* text, size_t length, char c) {
  for (size_t at = length; at > 0; at--) {
    if (text[at - 1] == c) return text + at - 1;
  }
  return nullptr;
}

// The first c in text[0, length), or nullptr; for the few bytes of an index, as lastOf.
static const char* firstOf(const char* text, size_t length, char c) {
  for (size_t at = 0; at < length; at++) {
    if (text[at] == c) return text + at;
  }
  return nullptr;
}

Index* Index::indexFromFastqHeader(const char* buffer, bool duplicateAllowed) {
  return indexFromFastqHeader(buffer, strlen(buffer), duplicateAllowed);
}

Index* Index::indexFromFastqHeader(const char* buffer, size_t length, bool duplicateAllowed) {
  const char* end = buffer + length;
  const char* first;
  size_t firstLength;
  const char* second = "";
  size_t secondLength = 0;
  bool hasSecond = false;

  if (isIllumina) {
    const char* colon = lastOf(buffer, length, ':');
    if (colon == nullptr) {
      log(std::cerr, kHeaderMethod,
          "failed to find ':' in fastq header, probable corrupt fastq file");
      return nullptr;
    }
    first = colon + 1;
    size_t textLength = static_cast<size_t>(end - first);
    firstLength = textLength;
    if (isDualFlag) {
      size_t cut;
      size_t separator = 0;
      const char* plus;
      if (firstWasSet) {
        // a text shorter than the given length is all first part, with an empty second part
        cut = std::min(textLength, static_cast<size_t>(lenFirstParam));
      } else if (lenFirstParam >= 0 && lenSecondParam >= 0 &&
                 textLength ==
                     static_cast<size_t>(lenFirstParam) + static_cast<size_t>(lenSecondParam)) {
        cut = static_cast<size_t>(lenFirstParam);
      } else if ((plus = firstOf(first, textLength, '+')) != nullptr) {
        cut = static_cast<size_t>(plus - first);
        separator = 1;
        lenFirstParam = static_cast<int32_t>(cut);
      } else {
        log(std::cerr, kHeaderMethod,
            "Sample sheet vs fastq header mismatch and length of 1st index not given via -l (and "
            "'+' separator not found)");
        return nullptr;
      }
      firstLength = cut;
      second = first + cut + separator;
      secondLength = textLength - cut - separator;
      hasSecond = true;
    }
  } else {
    const char* hash = static_cast<const char*>(memchr(buffer, '#', length));
    if (hash == nullptr) {
      log(std::cerr, kHeaderMethod,
          "failed to find '#' in fastq header, probable corrupt fastq file");
      return nullptr;
    }
    first = hash + 1;
    firstLength = 0;
    while (first + firstLength < end && first[firstLength] != '/' && first[firstLength] != '#') {
      firstLength++;
    }
    if (first + firstLength < end && first[firstLength] == '#') {
      second = first + firstLength + 1;
      const char* slash =
          static_cast<const char*>(memchr(second, '/', static_cast<size_t>(end - second)));
      secondLength = static_cast<size_t>((slash != nullptr ? slash : end) - second);
      hasSecond = true;
      isDualFlag = true;
    }
  }

  return lookupOrCreate(first, firstLength, second, secondLength, hasSecond, duplicateAllowed);
}

static const char* const kRowMethod = "indexFromSampleSheet";
static const int maxTokens = 4;

int Index::split(char* str, char** dest, int max) {
  if (str == nullptr) return 0;
  int count = 0;
  char* tokenStart = nullptr;
  for (char* p = str;; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') {
      if (tokenStart != nullptr && count < max) dest[count++] = tokenStart;
      return count;
    }
    if (isspace(c)) {
      if (tokenStart != nullptr) {
        dest[count++] = tokenStart;
        tokenStart = nullptr;
        // the last allowed token keeps the rest of the row
        if (count == max) return count;
      }
      *p = '\0';
    } else if (tokenStart == nullptr) {
      tokenStart = p;
    }
  }
}

char Index::comp(char c) {
  switch (c) {
    case 'A':
      return 'T';
    case 'T':
      return 'A';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    default:
      return c;
  }
}

void Index::revcomp(char* str) {
  if (str == nullptr) return;
  size_t len = strlen(str);
  for (size_t i = 0; i < len / 2; i++) {
    char front = str[i];
    str[i] = comp(str[len - 1 - i]);
    str[len - 1 - i] = comp(front);
  }
  if (len % 2 == 1) str[len / 2] = comp(str[len / 2]);
}

Index* Index::indexFromSampleSheet(char* buffer, bool duplicateAllowed, bool reverse_second) {
  char* tokens[maxTokens];
  int fields = split(buffer, tokens, maxTokens);
  if (fields < 2 || fields > 3) {
    log(std::cerr, kRowMethod,
        "sample sheet line should have 2 or 3 tokens (or 3-4 if sample descriptions included)");
    return nullptr;
  }
  const char* second = "";
  if (fields == 2) {
    isDualFlag = false;
  } else {
    if (reverse_second) revcomp(tokens[1]);
    second = tokens[1];
    isDualFlag = true;
    int32_t len1 = static_cast<int32_t>(strlen(tokens[0]));
    if (!firstWasSet) {
      if (len1 > lenFirstParam) lenFirstParam = len1;
    } else if (len1 > lenFirstParam) {
      log(std::cerr, kRowMethod, "index in sample sheet longer than specified length of 1st index");
      return nullptr;
    }
    int32_t len2 = static_cast<int32_t>(strlen(second));
    if (len2 > lenSecondParam) lenSecondParam = len2;
  }
  Index* index = lookupOrCreate(tokens[0], strlen(tokens[0]), second, strlen(second), fields == 3,
                                duplicateAllowed);
  if (index == nullptr) log(std::cerr, kRowMethod, "duplicate index in sample sheet");
  return index;
}

bool Index::isUnexpected(const std::vector<Index*>& ss, int32_t stringency) const {
  for (const Index* row : ss) {
    if (row->isMatch(*this, stringency, true)) return false;
  }
  return true;
}

void Index::summarizeIndices(const std::vector<Index*>* ss, int32_t stringency, float threshold,
                             FILE* dest) {
  updateTables();
  fprintf(dest, "Index summary\n");
  fprintf(dest, "%lu distinct codes\n", static_cast<unsigned long>(counts.size()));
  int64_t total = 0;
  for (const auto& entry : counts) total += entry.second;
  std::vector<std::pair<const std::string*, int64_t>> unexpected;
  if (total != 0) {
    for (const auto& entry : counts) {
      double frac = static_cast<double>(entry.second) / static_cast<double>(total);
      if (!(frac > static_cast<double>(threshold))) continue;
      auto cached = indices.find(entry.first);
      if (ss != nullptr && cached != indices.end() &&
          cached->second->isUnexpected(*ss, stringency)) {
        unexpected.emplace_back(&entry.first, entry.second);
      } else {
        fprintf(dest, "%9" PRId64 "\t%s\n", entry.second, entry.first.c_str());
      }
    }
  }
  if (ss == nullptr) return;
  if (unexpected.empty()) {
    fprintf(dest, "No unexpected indices\n");
    return;
  }
  fprintf(dest, "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n");
  for (const auto& entry : unexpected) {
    fprintf(dest, "%9" PRId64 "\t%s\n", entry.second, entry.first->c_str());
  }
}
