// A whole sample-sheet file: line endings, comments, blank rows, sample names and the rows.
// SampleSheet::load takes a file name, so the bytes are handed over as an in-memory file.
//
// Input: byte 0 bit 0 says the sheet has sample names (-e), bit 1 reverse-complements second
// indexes (-R), bit 2 gives the first length (-l, from byte 1: 0..15); the rest is the file.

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
  require(IndexState::counts.size() == static_cast<size_t>(sheet->rows()),
          "each row's code is tallied once");
  for (int r = 0; r < sheet->rows(); r++) {
    Index* index = sheet->getIndex(r);
    require(index != nullptr, "every row has an index");
    require(!sheet->getFN(r).empty() && !hasWhiteSpace(sheet->getFN(r)),
            "an output file name is one word");
    require(!hasWhiteSpace(index->repr()), "an index code is free of white space");
    int matched = sheet->check(*index, 0);
    require(matched >= 0 && matched <= r, "a row's own index finds that row or an earlier one");
    for (int s = 0; s < r; s++) {
      require(sheet->getIndex(s) != index, "no two rows share an index object");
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
