// One sample-sheet row: "first file", "first second file"; anything else is refused.
//
// Input: byte 0 bit 0 reverse-complements the second index (-R), bit 1 gives the first length
// (-l, from byte 1: -1..14); without it byte 1 holds the longest first (-1..14) and second (0..15)
// index of earlier rows. The rest is the row.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "index.h"

namespace {

// The row's words, cut at white space as the C locale knows it.
std::vector<std::string> words(const std::string& row) {
  std::vector<std::string> found;
  std::string word;
  for (char c : row) {
    if (isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) found.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) found.push_back(word);
  return found;
}

std::string reverseComplement(const std::string& bases) {
  std::string result(bases.rbegin(), bases.rend());
  for (char& c : result) {
    switch (c) {
      case 'A':
        c = 'T';
        break;
      case 'C':
        c = 'G';
        break;
      case 'G':
        c = 'C';
        break;
      case 'T':
        c = 'A';
        break;
      default:
        break;
    }
  }
  return result;
}

// A fresh writable copy each time: the parser cuts the row in place.
Index* parse(const std::string& row, bool duplicateAllowed, bool reverse) {
  std::vector<char> copy(row.begin(), row.end());
  copy.push_back('\0');
  return Index::indexFromSampleSheet(copy.data(), duplicateAllowed, reverse);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QuietStderr quiet;
  Index::clearStaticData();
  bool reverse = (data[0] & 1) != 0;
  bool lengthGiven = (data[0] & 2) != 0;
  Index::setParams(false, lengthGiven ? data[1] % 16 - 1 : -1);
  if (!lengthGiven) {
    IndexState::lenFirstParam = data[1] % 16 - 1;
    IndexState::lenSecondParam = data[1] / 16;
  }
  int32_t lenFirstBefore = IndexState::lenFirstParam;
  int32_t lenSecondBefore = IndexState::lenSecondParam;
  std::string row(reinterpret_cast<const char*>(data) + 2, size - 2);
  row.resize(strlen(row.c_str()));  // the row ends at its first NUL

  std::vector<std::string> tokens = words(row);
  bool dual = tokens.size() == 3;
  bool accept =
      (tokens.size() == 2 || dual) &&
      !(dual && IndexState::firstWasSet && tokens[0].size() > static_cast<size_t>(lenFirstBefore));
  Index* index = parse(row, false, reverse);
  if (index == nullptr) {
    require(!accept, "a row of two or three words is accepted");
    require(IndexState::counts().empty(), "a refused row leaves no code behind");
    return 0;
  }
  require(accept, "only a row of two or three words is accepted");

  std::string second = dual ? (reverse ? reverseComplement(tokens[1]) : tokens[1]) : "";
  require(index->firstPart() == tokens[0], "the first word is the first index");
  require(index->secondPart() == second, "the middle word is the second index");
  require(index->isDual() == dual, "three words make a dual index");
  require(IndexState::isDualFlag == dual, "the row says whether the sheet is dual");
  std::string code = dual ? tokens[0] + "," + second : tokens[0];
  require(index->repr() == code, "the code joins both indexes with ','");
  require(IndexState::counts().size() == 1 && IndexState::counts().begin()->first == code &&
              IndexState::counts().begin()->second == 1,
          "the row's code is tallied once");
  if (dual && !IndexState::firstWasSet) {
    require(IndexState::lenFirstParam ==
                std::max(lenFirstBefore, static_cast<int32_t>(tokens[0].size())),
            "the longest first index of the sheet is kept");
  } else {
    require(IndexState::lenFirstParam == lenFirstBefore, "a single row keeps the first length");
  }
  int32_t wantSecond =
      dual ? std::max(lenSecondBefore, static_cast<int32_t>(second.size())) : lenSecondBefore;
  require(IndexState::lenSecondParam == wantSecond, "the longest second index is kept");

  require(parse(row, false, reverse) == nullptr, "a second row with the same code is refused");
  require(parse(row, true, reverse) == index, "an allowed duplicate returns the first object");
  return 0;
}
