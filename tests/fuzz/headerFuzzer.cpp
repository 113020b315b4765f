// Index extraction from one FASTQ header line, old style ("#index/1", "#first#second/1") and new
// style (the text after the last ':'), with or without a dual sheet behind it.
//
// Input: byte 0 chooses the mode (bit 0 new style, bit 1 dual sheet, bit 2 first length given
// with -l), byte 1 the first length (-1..30), byte 2 the second length a dual sheet left (0..31);
// the rest is the header line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzSupport.h"
#include "index.h"

namespace {

struct HeaderState {
  int32_t lenFirst;
  int32_t lenSecond;
  bool dual;

  static HeaderState save() {
    return {IndexState::lenFirstParam, IndexState::lenSecondParam, IndexState::isDualFlag};
  }
  void restore() const {
    IndexState::lenFirstParam = lenFirst;
    IndexState::lenSecondParam = lenSecond;
    IndexState::isDualFlag = dual;
  }
};

// The code the tally must hold for a read's index: its parts, joined by ',' when the header had
// a second part (even an empty one).
std::string tallyKey(const Index& index, bool hadSecond) {
  const std::string& first = index.firstPart();
  return hadSecond ? first + "," + index.secondPart() : first;
}

int64_t tallyOf(const std::string& key) {
  std::map<std::string, int64_t> tally = IndexState::counts();
  auto found = tally.find(key);
  return found == tally.end() ? -1 : found->second;
}

// Checks an accepted old-style header: the first part runs from the first '#' to the next '/' or
// '#'; a second '#' there starts the second part, which runs to the next '/'.
void checkOldStyle(const std::string& header, const Index& index) {
  std::string rest = header.substr(header.find('#') + 1);
  size_t firstEnd = rest.find_first_of("/#");
  std::string first = rest.substr(0, firstEnd);
  require(index.firstPart() == first, "old style: first part ends at '/' or '#'");
  bool hadSecond = firstEnd != std::string::npos && rest[firstEnd] == '#';
  std::string second =
      hadSecond ? rest.substr(firstEnd + 1, rest.find('/', firstEnd + 1) - (firstEnd + 1)) : "";
  require(index.secondPart() == second, "old style: second part ends at '/'");
  require(!hadSecond || IndexState::isDualFlag, "old style: a second part marks the run dual");
  require(tallyOf(tallyKey(index, hadSecond)) == 1, "old style: the code is tallied once");
}

// Checks an accepted new-style header against the text after its last ':'.
void checkNewStyle(const std::string& text, const Index& index, const HeaderState& before) {
  const std::string& first = index.firstPart();
  const std::string& second = index.secondPart();
  if (!before.dual) {
    require(first == text && second.empty(), "new style single: the whole text is the index");
    require(tallyOf(first) == 1, "new style single: the code is tallied once");
    return;
  }
  bool joined = first + second == text;
  bool atPlus = first.find('+') == std::string::npos && first + "+" + second == text;
  require(joined || atPlus, "new style dual: the parts put together give the header text");
  if (IndexState::firstWasSet) {
    require(first.size() == std::min(text.size(), static_cast<size_t>(before.lenFirst)),
            "new style dual: a given first length cuts the text there");
  }
  if (!joined) {
    require(IndexState::lenFirstParam == static_cast<int32_t>(first.size()),
            "new style dual: a '+' cut becomes the first length");
  }
  require(tallyOf(tallyKey(index, true)) == 1, "new style dual: the code is tallied once");
}

// True when the header must be rejected in the current mode.
bool mustReject(const std::string& header, const HeaderState& state) {
  if (!IndexState::isIllumina) return header.find('#') == std::string::npos;
  size_t colon = header.rfind(':');
  if (colon == std::string::npos) return true;
  if (!state.dual || IndexState::firstWasSet) return false;
  std::string text = header.substr(colon + 1);
  bool lengthsFit =
      state.lenFirst >= 0 && state.lenSecond >= 0 &&
      text.size() == static_cast<size_t>(state.lenFirst) + static_cast<size_t>(state.lenSecond);
  return !lengthsFit && text.find('+') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  QuietStderr quiet;
  Index::clearStaticData();
  bool newStyle = (data[0] & 1) != 0;
  bool dualSheet = (data[0] & 2) != 0;
  bool lengthGiven = (data[0] & 4) != 0;
  int32_t lenFirst = data[1] % 32 - 1;
  Index::setParams(newStyle, lengthGiven ? lenFirst : -1);
  if (dualSheet) {
    // what loading a dual sheet leaves behind: the longest first and second index of its rows
    IndexState::isDualFlag = true;
    if (!lengthGiven) IndexState::lenFirstParam = lenFirst;
    IndexState::lenSecondParam = data[2] % 32;
  }
  // a header line ends at its first NUL, as the reader hands it over
  std::string header(reinterpret_cast<const char*>(data) + 3, size - 3);
  header.resize(strlen(header.c_str()));
  HeaderState before = HeaderState::save();

  Index* index = Index::indexFromFastqHeader(header.c_str(), true);
  bool reject = mustReject(header, before);
  if (index == nullptr) {
    require(reject, "a header is rejected only without its marker or a way to cut it");
    require(IndexState::counts().empty(), "a rejected header leaves no code behind");
    return 0;
  }
  require(!reject, "a header without its marker or a way to cut it is rejected");
  if (newStyle) {
    checkNewStyle(header.substr(header.rfind(':') + 1), *index, before);
  } else {
    checkOldStyle(header, *index);
  }
  require(index->hammingDistance(*index) == 0, "an index is at distance 0 from itself");
  require(index->isMatch(*index, 0, false), "an index matches itself exactly");
  require(index->length() ==
              static_cast<int32_t>(index->firstPart().size() + index->secondPart().size()),
          "the length is that of both parts");
  require(IndexState::counts().size() == 1, "one header makes one code");

  // The same header in the same state is the same code: counted again, or refused as a duplicate
  HeaderState after = HeaderState::save();
  before.restore();
  require(Index::indexFromFastqHeader(header.c_str(), true) == index,
          "a repeated code returns the object it made first");
  require(IndexState::counts().begin()->second == 2, "a repeated code is counted again");
  before.restore();
  require(Index::indexFromFastqHeader(header.c_str(), false) == nullptr,
          "a repeated code is refused when duplicates are not allowed");
  require(IndexState::counts().begin()->second == 2, "a refused duplicate is not counted");
  require(HeaderState::save().lenFirst == after.lenFirst, "the same header cuts the same way");
  return 0;
}
