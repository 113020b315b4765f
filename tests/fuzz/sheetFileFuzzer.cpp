// A whole sample-sheet file: line endings, comments, blank rows, sample names and the rows.
// SampleSheet::load takes a file name, so the bytes are handed over as an in-memory file.
//
// Input: byte 0 bit 0 says the sheet has sample names (-e), bit 1 reverse-complements second
// indexes (-R), bit 2 gives the first length (-l, from byte 1: 0..15); the rest is the file.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "fuzzSupport.h"
#include "index.h"
#include "sampleSheet.h"

namespace {

class Discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Positions below reference's length where candidate differs, an 'N' in candidate agreeing with
// anything when allowN is set; candidate is at least as long.
int32_t mismatches(const std::string& reference, const std::string& candidate, bool allowN) {
  int32_t count = 0;
  for (size_t i = 0; i < reference.size(); i++) {
    count += candidate[i] != reference[i] && !(allowN && candidate[i] == 'N');
  }
  return count;
}

// Whether candidate is within stringency of reference in each part, counted position by
// position.
bool matchesSlowly(const Index& reference, const Index& candidate, int32_t stringency,
                   bool allowN) {
  const std::string& first = reference.firstPart();
  const std::string& second = reference.secondPart();
  const std::string& otherFirst = candidate.firstPart();
  const std::string& otherSecond = candidate.secondPart();
  if (otherFirst.size() < first.size() || otherSecond.size() < second.size()) return false;
  return mismatches(first, otherFirst, allowN) <= stringency &&
         (second.empty() || mismatches(second, otherSecond, allowN) <= stringency);
}

// Differing positions over the common length of each part, summed.
int32_t distanceSlowly(const Index& a, const Index& b) {
  int32_t distance = 0;
  for (auto part : {&Index::firstPart, &Index::secondPart}) {
    const std::string& x = (a.*part)();
    const std::string& y = (b.*part)();
    for (size_t i = 0; i < std::min(x.size(), y.size()); i++) distance += x[i] != y[i];
  }
  return distance;
}

bool hasWhiteSpace(const std::string& text) {
  for (char c : text) {
    if (isspace(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile sheetFile("sampleSheet");
  if (size < 2) return 0;
  QuietStderr quiet;
  Index::clearStaticData();
  bool hasSamples = (data[0] & 1) != 0;
  bool reverse = (data[0] & 2) != 0;
  Index::setParams(false, (data[0] & 4) != 0 ? data[1] % 16 : -1);
  sheetFile.assign(data + 2, size - 2);

  SampleSheet* sheet = SampleSheet::load(sheetFile.path(), hasSamples, reverse);
  if (sheet == nullptr) return 0;
  require(sheet->rows() >= 1, "a loaded sheet has a row");
  require(IndexState::counts().size() == static_cast<size_t>(sheet->rows()),
          "each row's code is tallied once");
  for (int r = 0; r < sheet->rows(); r++) {
    Index* index = sheet->getIndex(r);
    require(index != nullptr, "every row has an index");
    require(!sheet->getFN(r).empty() && !hasWhiteSpace(sheet->getFN(r)),
            "an output file name is one word");
    require(!hasWhiteSpace(index->repr()), "an index code is free of white space");
    int matched = sheet->check(*index, 0);
    require(matched >= 0 && matched <= r, "a row's own index finds that row or an earlier one");
    for (int s = 0; s < sheet->rows(); s++) {
      const Index& other = *sheet->getIndex(s);
      require(s == r || &other != index, "no two rows share an index object");
      require(index->hammingDistance(other) == distanceSlowly(*index, other),
              "the distance counts the differing positions of both parts");
      for (int32_t stringency = -1; stringency <= 3; stringency++) {
        for (bool allowN : {false, true}) {
          require(index->isMatch(other, stringency, allowN) ==
                      matchesSlowly(*index, other, stringency, allowN),
                  "a match allows stringency mismatches in each part");
        }
      }
    }
  }
  int distance = sheet->minHammingDistance();
  require(distance >= 0 && distance <= sheet->getIndex(0)->length(),
          "the smallest distance lies between 0 and the first row's length");
  Discard discard;
  std::ostream listing(&discard);
  sheet->dump(listing);
  delete sheet;
  return 0;
}
