#include "sampleSheet.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "lineType.h"
#include "util.h"

// Parts of up to 16 positions are compared sixteen at a time, one compare and a mask per part and
// row; rows with longer parts, which the compare cannot turn away, are checked by isMatch. On
// 200,000 generated reads (bench/generate.py, about 9,600 distinct codes) the search costs 12.6 M
// instructions against 66 M for isMatch row by row with 96 rows, and 66 M against 363 M with 384
// rows: the whole run takes 19% and 48% fewer instructions (callgrind).
struct SampleSheet::PackedRows {
  static constexpr int32_t kPacked = 16;
  // the stringency of a scan not spelled out for one value
  static constexpr int32_t kAnyStringency = -1;
  struct Part {
    alignas(16) uint8_t bytes[kPacked];  // the part's positions, then zeros
  };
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

  /// Appends a row's index; it must outlive the rows.
  void add(const Index* row);
  /// Position of the first row whose index matches read within stringency as isMatch does without
  /// wildcards; -1 when none does.
  int firstMatch(const Index& read, int32_t stringency) const;

  static Part pack(const std::string& part);
  /// firstMatch for a stringency known as kStringency when it is 0 or 1; -1 when none matches.
  template <int32_t kStringency>
  int scan(const Index& read, int32_t stringency) const;

  std::vector<Row> rows;
};

SampleSheet::PackedRows::Part SampleSheet::PackedRows::pack(const std::string& part) {
  Part packed{};
  memcpy(packed.bytes, part.data(), std::min(part.size(), static_cast<size_t>(kPacked)));
  return packed;
}

void SampleSheet::PackedRows::add(const Index* row) {
  Row packed{};
  packed.index = row;
  packed.firstLength = static_cast<int32_t>(row->firstPart().size());
  packed.secondLength = static_cast<int32_t>(row->secondPart().size());
  packed.packed = packed.firstLength <= kPacked && packed.secondLength <= kPacked;
  packed.first = pack(row->firstPart());
  packed.second = pack(row->secondPart());
  if (packed.packed) {
    packed.firstPositions = (1u << packed.firstLength) - 1;
    packed.secondPositions = (1u << packed.secondLength) - 1;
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
int SampleSheet::PackedRows::scan(const Index& read, int32_t stringency) const {
  Part first = pack(read.firstPart());
  Part second = pack(read.secondPart());
  auto firstLength = static_cast<int32_t>(read.firstPart().size());
  auto secondLength = static_cast<int32_t>(read.secondPart().size());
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
    if (firstLength < row.firstLength || secondLength < row.secondLength) continue;
    return static_cast<int>(r);
  }
  return -1;
}

int SampleSheet::PackedRows::firstMatch(const Index& read, int32_t stringency) const {
  switch (stringency) {
    case 0:
      return scan<0>(read, stringency);
    case 1:
      return scan<1>(read, stringency);
    default:
      // not even an exact match is within a negative stringency
      return stringency < 0 ? -1 : scan<kAnyStringency>(read, stringency);
  }
}

SampleSheet::SampleSheet() : packedRows(new PackedRows) {}

SampleSheet::~SampleSheet() = default;

void SampleSheet::add(const std::string& fn, Index* ind) {
  indices.push_back(ind);
  packedRows->add(ind);
  sampleFN.push_back(fn);
}

bool SampleSheet::isDual() { return indices[0]->isDual(); }

void SampleSheet::dump(std::ostream& destination) {
  destination << "Sample Sheet: " << rows() << " rows:" << std::endl;
  for (size_t r = 0; r < indices.size(); r++) {
    destination << indices[r]->repr() << "\t" << sampleFN[r] << std::endl;
  }
}

const std::string& SampleSheet::getFN(int position) {
  return sampleFN[static_cast<size_t>(position)];
}

Index* SampleSheet::getIndex(int position) { return indices[static_cast<size_t>(position)]; }

int SampleSheet::check(const Index& read, int stringency) const {
  return packedRows->firstMatch(read, stringency);
}

int SampleSheet::minHammingDistance() const {
  int smallest = indices[0]->length();
  for (size_t r = 0; r < indices.size(); r++) {
    for (size_t s = r + 1; s < indices.size(); s++) {
      smallest = std::min(smallest, indices[r]->hammingDistance(*indices[s]));
    }
  }
  return smallest;
}

char* SampleSheet::stripWhiteSpace(char* str) {
  trimWhiteFromTail(str);
  char* start = str;
  while (isspace(static_cast<unsigned char>(*start))) start++;
  if (start != str) memmove(str, start, strlen(start) + 1);
  return str;
}

std::string SampleSheet::getName(char* buffer, std::string& sample, bool hasSample) {
  if (hasSample) {
    char* tab = strrchr(buffer, '\t');
    if (tab != nullptr) {
      sample = tab + 1;
      *tab = '\0';
    } else {
      sample.clear();
    }
  }
  const char* end = buffer + strlen(buffer);
  while (end > buffer && isspace(static_cast<unsigned char>(end[-1]))) end--;
  const char* start = end;
  while (start > buffer && !isspace(static_cast<unsigned char>(start[-1]))) start--;
  return std::string(start, end);
}

static const char* const kLoadMethod = "load";

SampleSheet* SampleSheet::load(const char* inFN, bool hasSamples, bool reverse_second) {
  TextType type = TextTypeChecker::sget(inFN, 10000);
  if (type != UNIX && type != DOS && type != MAC) {
    log(std::cerr, kLoadMethod, "cannot determine line termination type");
    return nullptr;
  }
  char terminator = type == MAC ? '\r' : '\n';
  std::ifstream in(inFN, std::ios::in | std::ios::binary);
  if (!in) {
    log(std::cerr, kLoadMethod, "failed to open sample sheet");
    return nullptr;
  }
  std::unique_ptr<SampleSheet> sheet;
  char row[2048];
  int dataRows = 0;
  std::string sample;
  for (;;) {
    in.getline(row, sizeof row, terminator);
    bool lastRow = in.eof();
    // a last row without terminator is still a row; only an empty tail ends the file
    if (lastRow && in.gcount() == 0) break;
    if (in.fail() && !lastRow) {
      log(std::cerr, kLoadMethod, "Unknown error loading sample sheet");
      return nullptr;
    }
    size_t stored = static_cast<size_t>(in.gcount()) - (lastRow ? 0 : 1);
    if (strlen(row) != stored) {
      // a NUL would silently cut the row short
      log(std::cerr, kLoadMethod, "NUL byte in sample sheet row");
      log(std::cerr, kLoadMethod, dataRows + 1, "error in sample sheet");
      return nullptr;
    }
    stripWhiteSpace(row);
    if (row[0] != '\0' && row[0] != '#') {
      dataRows++;
      std::string fileName = getName(row, sample, hasSamples);
      Index* index = Index::indexFromSampleSheet(row, false, reverse_second);
      if (index == nullptr) {
        log(std::cerr, kLoadMethod, dataRows, "error in sample sheet");
        return nullptr;
      }
      if (hasSamples) index->setSample(sample);
      if (!sheet) sheet.reset(new SampleSheet());
      sheet->add(fileName, index);
    }
    if (lastRow) break;
  }
  return sheet.release();
}
