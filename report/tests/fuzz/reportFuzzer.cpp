// Any text as a run report: it is refused with a message naming the file, or accepted; an
// accepted report is written back unchanged, every lost read lands in exactly one cause, none
// is counted below zero, the views are written in UTF-8 with finite JSON numbers, and a report that
// lists every code merges with itself into twice the run.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "explain.h"
#include "reportMerging.h"
#include "reportReading.h"
#include "reportWriting.h"
#include "runReport.h"
#include "runView.h"
#include "views.h"

namespace {

template <typename Write>
std::string written(Write write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) abort();
  write(f);
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// True when text is UTF-8 as the views write it: what validUtf8 leaves unchanged.
bool isUtf8(const std::string& text) { return validUtf8(text) == text; }

// True when every word of json outside its strings is true, false, null or a number made of
// digits, '.', 'e' and signs: no nan, no inf.
bool onlyJsonWords(const std::string& json) {
  std::string word;
  bool inString = false;
  for (size_t i = 0; i <= json.size(); i++) {
    char c = i < json.size() ? json[i] : ' ';
    if (inString) {
      if (c == '\\') i++;
      if (c == '"') inString = false;
      continue;
    }
    if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-') {
      word += c;
      continue;
    }
    bool number = !word.empty() && word.find_first_not_of("0123456789.eE+-") == std::string::npos;
    if (!word.empty() && !number && word != "true" && word != "false" && word != "null") {
      return false;
    }
    word.clear();
    inString = c == '"';
  }
  return true;
}

void check(bool property, const char* what) {
  if (property) return;
  fprintf(stderr, "broken: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  RunReport report;
  std::string error;
  if (!readRunReport(text, "fuzz.txt", report, error)) {
    check(error.compare(0, 16, "'fuzz.txt' line ") == 0, "a refusal names the file and line");
    return 0;
  }
  check(written([&](FILE* f) { writeRunReport(report, f); }) == text,
        "an accepted report is written back unchanged");
  Explanation e = explainRun(report, 0.001f);
  int64_t explained = 0;
  for (const CauseTotal& c : e.causes) explained += c.reads;
  check(explained == e.lost, "every lost read is in exactly one cause");
  check(e.unlisted >= 0, "the listed codes lose no more reads than the report lost");
  // a title, a label and a run's name that are no UTF-8 and hold a tab, as a hand-typed one may
  RunSource source{{"fuzz.txt"}, "fuzz", "run \xff<1>", "L\t\xc3", "R\t\xe2\x80&"};
  std::string json = written([&](FILE* f) { writeJson(report, e, source, f); });
  check(isUtf8(json), "JSON is UTF-8");
  check(onlyJsonWords(json), "JSON numbers are finite");
  check(isUtf8(written([&](FILE* f) { writeHtml(report, e, source, f); })), "HTML is UTF-8");
  for (const auto& file : multiqcFiles(report, e, source))
    check(isUtf8(file.second), "MultiQC is UTF-8");
  // the report as both lanes of a run view
  RunView lanes = makeRunView({{"L\xff"
                                "1",
                                report, e},
                               {"<L2>", report, e}});
  check(lanes.reads == 2 * report.reads && lanes.lost == 2 * report.lost, "a run adds its lanes");
  written([&](FILE* f) { writeRunViewText(lanes, source, f); });  // raw text, for the sanitizers
  std::string lanesJson = written([&](FILE* f) { writeRunViewJson(lanes, source, f); });
  check(isUtf8(lanesJson) && onlyJsonWords(lanesJson), "the run view's JSON is UTF-8 and finite");
  check(isUtf8(written([&](FILE* f) { writeRunViewHtml(lanes, source, f); })),
        "the run view's page is UTF-8");
  for (const auto& file : runViewMultiqcFiles(lanes, source)) {
    check(isUtf8(file.second), "the run view's MultiQC is UTF-8");
  }
  if (report.complete) {
    RunReport merged;
    check(mergeRunReports({report, report}, {"a", "b"}, report.config.report_threshold,
                          std::nullopt, merged, error),
          "a report that lists every code merges with itself");
    check(merged.reads == 2 * report.reads && merged.lost == 2 * report.lost,
          "a merge adds the reads up");
  }
  return 0;
}
