// The sequencer vendor's CSV sample sheet: byte-order mark, line ends, quotes, sections, lanes and
// cells with any byte. Whatever the text, parsing ends with a sheet whose rows keep every rule a
// sheet is checked for, or with a message that names the sheet; its adapter settings read as
// adapters of 3 to 255 upper-case bases and a stringency from 0 to 1, or are refused with a
// reason.
//
// Input: the whole file.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adapters.h"
#include "csvSheet.h"
#include "fuzzSupport.h"

namespace {

// An empty part passes, which lets the empty index2 of a single-index row through; a caller that
// needs at least one base tests for that itself. N passes too, so the adapter check further down
// rules it out separately.
bool onlyBases(const std::string& part) {
  for (char c : part) {
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T' && c != 'N') return false;
  }
  return true;
}

// The cast is needed because isalnum is undefined for a negative char, and the sheet may hold
// bytes above 127. An empty id passes, so the caller tests for that first.
bool sampleIdText(const std::string& id) {
  for (char c : id) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = "SampleSheet.csv";
  CsvSheet sheet;
  std::string error;
  bool parsed = CsvSheet::parse(text, name, sheet, error);
  // Runs before the refusal returns, so it also sees texts that parse turns down; its answer is
  // held against parse only when parse succeeds.
  bool looksLikeCsv = CsvSheet::looksLikeCsv(text);
  if (!parsed) {
    require(!error.empty() && error.find(name) != std::string::npos,
            "a sheet that is refused is named in a message");
    return 0;
  }
  require(looksLikeCsv, "a sheet that parses opens a section, as looksLikeCsv says");
  require(!sheet.rows.empty(), "a sheet that parses has a sample");
  std::string section;
  for (char c : sheet.section) section += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  require(section == "data" || section == "bclconvert_data",
          "the sample table is [Data] or [BCLConvert_Data], in any case");

  std::map<std::string, int> positions;           // Sample_ID -> its n
  std::set<std::pair<int, std::string>> samples;  // (lane, Sample_ID)
  std::set<std::pair<int, std::string>> codes;    // (lane, index,index2)
  std::map<int, bool> dualLanes;                  // lane -> its rows are dual
  int lastLine = 0;
  for (const CsvSampleRow& row : sheet.rows) {
    require(sheet.hasLaneColumn ? row.lane >= 1 && row.lane <= 8 : row.lane == 0,
            "a row's lane is 1 to 8 with a Lane column, 0 without");
    require(!row.sampleId.empty() && sampleIdText(row.sampleId),
            "a Sample_ID is letters, digits, '-' and '_'");
    require(!row.index.empty() && onlyBases(row.index) && onlyBases(row.index2),
            "indexes are upper-case A, C, G, T and N, the first never empty");
    require(row.line > lastLine, "rows come in the order of their lines");
    lastLine = row.line;
    require(samples.insert({row.lane, row.sampleId}).second, "a Sample_ID stands once in a lane");
    // The comma keeps the pair unambiguous, as onlyBases has shown that neither index holds one:
    // ACG with T gives "ACG,T", while AC with GT gives "AC,GT".
    require(codes.insert({row.lane, row.index + "," + row.index2}).second,
            "an index belongs to one sample of a lane");
    bool dual = !row.index2.empty();
    // emplace leaves an existing entry alone and returns it, so each later row of a lane is
    // compared with the lane's first row.
    require(dualLanes.emplace(row.lane, dual).first->second == dual,
            "a lane's rows are all dual or all single");
    // The size is taken before the insertion, so a new Sample_ID gets the next number and a known
    // one keeps its own, in another lane too: the ids a, b, a give 1, 2, 1.
    auto known = positions.emplace(row.sampleId, static_cast<int>(positions.size()) + 1);
    require(row.samplePosition == known.first->second,
            "S<n> counts Sample_IDs in the order they first appear");
  }
  for (const char* key : {"adapterread1", "adapter", "adapterread2"}) {
    auto setting = sheet.settings.find(key);
    if (setting == sheet.settings.end()) continue;
    std::vector<std::string> adapters;
    std::string why;
    if (!AdapterSettings::parseList(setting->second.value, "of the sheet", adapters, why)) {
      require(!why.empty(), "adapters that are refused are refused with a reason");
      continue;
    }
    require(!adapters.empty(), "a list of adapters that reads holds one");
    for (const std::string& adapter : adapters) {
      require(adapter.size() >= AdapterSettings::kMinLength &&
                  adapter.size() <= AdapterSettings::kMaxLength && onlyBases(adapter) &&
                  adapter.find('N') == std::string::npos,
              "an adapter is 3 to 255 upper-case bases A, C, G and T");
    }
  }
  auto stringency = sheet.settings.find("adapterstringency");
  // Starts outside the accepted range, so a reading that reports success without setting a value
  // fails the check.
  int64_t millionths = -1;
  if (stringency != sheet.settings.end() &&
      AdapterSettings::readStringency(stringency->second.value, millionths)) {
    require(millionths >= 0 && millionths <= AdapterSettings::kStringencyScale,
            "a stringency is 0 to 1");
  }
  for (int lane = 1; lane <= 8; lane++) {
    size_t expected = 0;
    // Each comparison adds 0 or 1. A row of lane 0 counts for all eight lanes, so three rows
    // without a Lane column make every lane expect 3.
    for (const CsvSampleRow& row : sheet.rows) expected += row.lane == 0 || row.lane == lane;
    require(sheet.rowsForLane(lane).size() == expected,
            "a lane's rows are those of the lane and those of every lane");
  }
  return 0;
}
