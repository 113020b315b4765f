// Any text as a run report: it is refused with a message naming the file, or accepted; an
// accepted report is written back unchanged, every lost read lands in exactly one cause, the
// views are written, and a report that lists every code merges with itself into twice the run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "explain.h"
#include "runReport.h"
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
  RunSource source{{"fuzz.txt"}, "fuzz"};
  check(!written([&](FILE* f) { writeJson(report, e, source, f); }).empty(), "JSON written");
  check(!written([&](FILE* f) { writeHtml(report, e, source, f); }).empty(), "HTML written");
  multiqcFiles(report, e);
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
