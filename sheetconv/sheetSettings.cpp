// What quillsplit-sheet makes of each of the vendor sheet's settings and sample-table columns: it
// applies it, names it as not applied, or refuses the sheet.

#include "sheetSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// clang-format off
// The settings mapped onto quillsplit's options (-a, -A, -k, -t, -x) or the workflow's
// (keep_index_reads, merge_lanes), by their names in lower case
const char* const kApplied[] = {
    "adapter", "adapterread1", "adapterread2", "adapterbehavior", "adapterstringency",
    "minimumtrimmedreadlength", "maskshortreads", "barcodemismatchesindex1",
    "barcodemismatchesindex2", "overridecycles", "trimumi", "createfastqforindexreads",
    "nolanesplitting"};
// Columns of the sample table that describe a sample or its index kit and decide nothing, and
// the names of the columns read, whose second column of one name the sheet's reader passes over
const char* const kDescriptive[] = {
    "sample_plate", "sample_well", "i7_index_id", "i5_index_id", "index_plate",
    "index_plate_well", "lane", "sample_id", "sample_name", "index", "index2", "sample_project",
    "description", "overridecycles"};
// clang-format on

bool listed(const char* const* names, size_t count, const std::string& key) {
  return std::find_if(names, names + count, [&](const char* name) { return key == name; }) !=
         names + count;
}

bool applied(const std::string& key, const std::string& value) {
  // the workflow writes gzip files, as the default format asks
  if (key == "fastqcompressionformat") return lower(value) == "gzip";
  return listed(kApplied, sizeof kApplied / sizeof kApplied[0], key);
}

// A setting of the index decides which sample a read goes to: one that is not applied would
// send reads elsewhere than the sheet means.
bool ofTheIndex(const std::string& key) {
  return key.find("index") != std::string::npos || key.find("barcode") != std::string::npos;
}

}  // namespace

bool readSwitches(const char* path, const std::map<std::string, CsvSetting>& settings,
                  SheetSwitches& switches) {
  struct Switch {
    const char* key;
    int* value;
  };
  const Switch all[] = {{"createfastqforindexreads", &switches.keepIndexReads},
                        {"nolanesplitting", &switches.mergeLanes},
                        {"trimumi", &switches.trimUmi}};
  for (const Switch& s : all) {
    auto found = settings.find(s.key);
    // an empty value gives none, as a missing line does
    if (found == settings.end() || found->second.value.empty()) continue;
    std::string value = lower(found->second.value);
    if (value == "0" || value == "false") {
      *s.value = 0;
    } else if (value == "1" || value == "true") {
      *s.value = 1;
    } else {
      fprintf(stderr, "sample sheet '%s', line %d: %s '%s' is none of 0, 1, true and false\n", path,
              found->second.line, found->second.name.c_str(), found->second.value.c_str());
      return false;
    }
  }
  return true;
}

bool unappliedSettings(const char* path, const CsvSheet& sheet,
                       std::vector<UnappliedSetting>& unapplied) {
  unapplied.clear();
  std::vector<UnappliedSetting> candidates;
  for (const auto& setting : sheet.settings) {
    const CsvSetting& s = setting.second;
    if (!s.value.empty() && !applied(setting.first, s.value))
      candidates.push_back({s.line, s.name});
  }
  // a column may hold a setting per row: those the settings section maps are not mapped per row
  for (const CsvColumn& column : sheet.otherColumns) {
    if (column.filled &&
        !listed(kDescriptive, sizeof kDescriptive / sizeof kDescriptive[0], lower(column.name))) {
      candidates.push_back({sheet.columnsLine, column.name});
    }
  }
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const UnappliedSetting& a, const UnappliedSetting& b) { return a.line < b.line; });
  std::set<std::string> named;  // by name in lower case: a setting is named once per sheet
  for (const UnappliedSetting& candidate : candidates) {
    std::string key = lower(candidate.name);
    if (!named.insert(key).second) continue;
    if (ofTheIndex(key)) {
      fprintf(stderr,
              "sample sheet '%s', line %d: setting '%s' is not applied, and a setting of the "
              "index may send reads to other samples: remove it to convert the sheet without "
              "it\n",
              path, candidate.line, candidate.name.c_str());
      return false;
    }
    unapplied.push_back(candidate);
  }
  return true;
}
