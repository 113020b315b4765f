#include "runReport.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

int64_t RowTally::total() const {
  int64_t sum = 0;
  for (int64_t n : byDistance) sum += n;
  return sum;
}

// Wide enough for any count times 10000; unsigned, so that no overflow check needs a runtime
// helper the C library lacks.
__extension__ typedef unsigned __int128 WideCount;

static WideCount magnitude(int64_t n) {
  return n < 0 ? WideCount(0) - static_cast<WideCount>(n) : static_cast<WideCount>(n);
}

double perc(int64_t n, int64_t m) {
  if (m == 0) return 0.0;
  // in integers: 57 of 100 is 5700 hundredths, where a quotient of doubles gives 5699.99...
  WideCount hundredths = magnitude(n) * 10000 / magnitude(m);
  double value = static_cast<double>(hundredths) / 100.0;
  return (n < 0) != (m < 0) && hundredths != 0 ? -value : value;
}

std::string percentText(int64_t n, int64_t m) {
  char text[32];
  snprintf(text, sizeof text, "%.2f%%", perc(n, m));
  return text;
}

bool frequencyAllowed(double frequency) {
  auto narrowed = static_cast<float>(frequency);
  return std::isfinite(narrowed) && (!std::signbit(frequency) || narrowed == -1.0f);
}

int32_t distanceLimit(const std::vector<RowTally>& rows, int32_t threshold) {
  for (const RowTally& row : rows) {
    if (row.code.find(',') != std::string::npos) return 2 * threshold;
  }
  return threshold;
}

Index codeIndex(const std::string& code) {
  size_t comma = code.find(',');
  if (comma == std::string::npos) return Index(code);
  return Index(code.substr(0, comma), code.substr(comma + 1));
}

std::vector<Index> rowIndexes(const RunReport& report) {
  std::vector<Index> indexes;
  indexes.reserve(report.rows.size());
  for (const RowTally& row : report.rows) indexes.push_back(codeIndex(row.code));
  return indexes;
}

ClosestRows closestRows(const std::vector<Index>& rows) {
  ClosestRows closest;
  if (rows.empty()) return closest;
  int32_t best = 0;
  for (size_t r = 0; r < rows.size(); r++) {
    for (size_t s = r + 1; s < rows.size(); s++) {
      int32_t d = rows[r].hammingDistance(rows[s]);
      if (closest.first < 0 || d < best) {
        best = d;
        closest.first = static_cast<int>(r);
        closest.second = static_cast<int>(s);
      }
    }
  }
  closest.distance = rows[0].length();
  if (closest.first >= 0 && best <= closest.distance) {
    closest.distance = best;
  } else {
    closest.first = closest.second = -1;  // no pair is as close as the sheet's own minimum
  }
  return closest;
}

RowSearch::Claim routeOf(const RunReport& report, const RowSearch& rows, const Index& code) {
  return rows.claim(code, report.config.threshold, report.config.margin, report.fileOfRow);
}

static const char* yesNo(bool value) { return value ? "yes" : "no"; }

void writeConfiguration(const RunConfig& config, FILE* dest) {
  fprintf(dest, "# Configuration Parameters\n");
  fprintf(dest, "#   demultiplexing: %s\n", yesNo(config.demux));
  fprintf(dest, "#   summarizing: %s\n", yesNo(config.summarize));
  fprintf(dest, "#   save non-matching reads: %s\n",
          config.non_matching_fn ? config.non_matching_fn->c_str() : "no");
  fprintf(dest, "#   compressing: %s\n", yesNo(config.compress));
  fprintf(dest, "#   extended metadata: %s\n", yesNo(config.extended_metadata));
  fprintf(dest, "#   new-style headers: %s\n", yesNo(config.new_style_headers));
  fprintf(dest, "#   length first index: %d\n", config.len_first_index);
  fprintf(dest, "#   no gz suffix: %s\n", yesNo(config.no_gz_suffix));
  fprintf(dest, "#   output directory: %s\n", config.output_dir.c_str());
  fprintf(dest, "#   frequency to report: %f\n", static_cast<double>(config.report_threshold));
  fprintf(dest, "#   no sample sheet: %s\n", yesNo(config.no_sample_sheet));
  fprintf(dest, "#   threshold: %d\n", config.threshold);
  if (config.margin >= 0) fprintf(dest, "#   closest row margin: %d\n", config.margin);
  fprintf(dest, "#   reverse second: %s\n", yesNo(config.reverse_second));
  fprintf(dest, "#\n");
}

void writeReportHead(const RunReport& report, FILE* dest) {
  writeConfiguration(report.config, dest);
  fprintf(dest, "%" PRId64 " reads\n", report.reads);
  if (!report.hasSheet) return;
  int32_t threshold = report.config.threshold;
  fprintf(dest, "%" PRId64 " %.2f%% lost\n", report.lost, perc(report.lost, report.reads));
  fprintf(dest, "%d = threshold for match\n", threshold);
  fprintf(dest, "%d = minimum distance between barcodes\n", report.minDistance);
  int32_t t2 = distanceLimit(report.rows, threshold);
  if (report.minDistance - t2 <= 0)
    fprintf(dest, "WARNING: threshold allows for barcode clashes!\n");
  fprintf(dest, "Expected:\nIndex\tTotal\tBalance");
  for (int32_t d = 0; d <= t2; d++) fprintf(dest, "\t\t%d", d);
  fprintf(dest, "\n");
  int64_t evenShare =
      report.rows.empty() ? 0 : report.reads / static_cast<int64_t>(report.rows.size());
  for (const RowTally& row : report.rows) {
    int64_t rowTotal = row.total();
    fprintf(dest, "%s\t%" PRId64, row.code.c_str(), rowTotal);
    // fewer reads than rows leave no even share to compare with
    if (evenShare == 0) {
      fprintf(dest, "\tn/a");
    } else {
      fprintf(dest, "\t%.2f%%", perc(rowTotal, evenShare));
    }
    for (int64_t n : row.byDistance) {
      fprintf(dest, "\t%" PRId64 "\t%.2f%%", n, perc(n, report.reads));
    }
    if (!row.name.empty()) fprintf(dest, "\t%s", row.name.c_str());
    fprintf(dest, "\n");
  }
}

void writeRunReport(const RunReport& report, FILE* dest) {
  writeReportHead(report, dest);
  fprintf(dest, "Index summary\n");
  fprintf(dest, "%" PRIu64 " distinct codes\n", report.distinctCodes);
  for (const CodeCount& entry : report.listed) {
    fprintf(dest, "%9" PRId64 "\t%s\n", entry.reads, entry.code.c_str());
  }
  if (!report.hasSheet) return;
  if (report.unexpected.empty()) {
    fprintf(dest, "No unexpected indices\n");
    return;
  }
  fprintf(dest, "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n");
  for (const CodeCount& entry : report.unexpected) {
    fprintf(dest, "%9" PRId64 "\t%s\n", entry.reads, entry.code.c_str());
  }
}

std::vector<CodeCount> codeTally(const RunReport& report) {
  std::map<std::string, int64_t> tally;
  for (const RowTally& row : report.rows) tally[row.code] = 0;
  for (const CodeCount& entry : report.listed) tally[entry.code] += entry.reads;
  for (const CodeCount& entry : report.unexpected) tally[entry.code] += entry.reads;
  std::vector<CodeCount> codes;
  codes.reserve(tally.size());
  for (const auto& entry : tally) codes.push_back({entry.first, entry.second});
  return codes;
}

void summarizeCodes(RunReport& report, const std::vector<CodeCount>& tally) {
  report.distinctCodes = tally.size();
  report.listed.clear();
  report.unexpected.clear();
  int64_t total = 0;
  for (const CodeCount& entry : tally) total += entry.reads;
  if (total == 0) return;
  std::vector<Index> rows = rowIndexes(report);
  double threshold = static_cast<double>(report.config.report_threshold);
  for (const CodeCount& entry : tally) {
    double frac = static_cast<double>(entry.reads) / static_cast<double>(total);
    if (!(frac > threshold)) continue;
    bool unexpected = false;
    if (report.hasSheet) {
      Index code = codeIndex(entry.code);
      unexpected = true;
      for (const Index& row : rows) {
        if (row.isMatch(code, report.config.threshold, true)) {
          unexpected = false;
          break;
        }
      }
    }
    (unexpected ? report.unexpected : report.listed).push_back(entry);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The lines of a report, each without its line end, read front to back.
class LineCursor {
 public:
  LineCursor(const std::string& text, const std::string& fileName) : name(fileName) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(text.substr(start));
        lastEnded = false;
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  bool atEnd() const { return at >= lines.size(); }
  const std::string& peek() const { return lines[at]; }
  int lineNumber() const { return static_cast<int>(at) + 1; }
  // The next line; false with the cut-short message when there is none.
  bool next(std::string& line, const char* expected, std::string& error) {
    if (atEnd()) {
      error = failNext("report cut short, expected " + std::string(expected));
      return false;
    }
    line = lines[at++];
    if (at == lines.size() && !lastEnded) {
      error = fail("report cut short, the line has no line end");
      return false;
    }
    return true;
  }
  // A message naming the file and the line last read.
  std::string fail(const std::string& what) const {
    return failAt(std::max(static_cast<int>(at), 1), what);
  }
  // A message naming the file and the line that should come next.
  std::string failNext(const std::string& what) const {
    return failAt(static_cast<int>(at) + 1, what);
  }
  std::string failAt(int number, const std::string& what) const {
    return "'" + name + "' line " + std::to_string(number) + ": " + what;
  }
  int lastRead() const { return static_cast<int>(at); }
  int count() const { return static_cast<int>(lines.size()); }
  const std::string& lineAt(int number) const { return lines[static_cast<size_t>(number - 1)]; }

 private:
  std::vector<std::string> lines;
  std::string name;
  size_t at = 0;
  bool lastEnded = true;
};

bool parseInt64(const std::string& text, int64_t& value) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

bool parseInt32(const std::string& text, int32_t& value) {
  int64_t wide;
  if (!parseInt64(text, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  value = static_cast<int32_t>(wide);
  return true;
}

// Counts beyond any run's reads are refused, so that sums of counts and shares cannot overflow.
const int64_t kMostReads = 1000000000000;
// Thresholds and distances as far as quillsplit takes them, with room to double them.
const int64_t kMostDistance = 1000000;
// quillsplit's largest -D
const int32_t kMostMargin = 1000;

// The report's lines that say how many reads were read and lost: a run made with -D has one more
// line of configuration before them.
int readsLine(const RunReport& report) { return report.config.margin >= 0 ? 17 : 16; }
int lostLine(const RunReport& report) { return readsLine(report) + 1; }

bool parseCount(const std::string& text, int64_t& value) {
  return parseInt64(text, value) && value >= 0 && value <= kMostReads && text[0] != '+';
}

// "text" ends with suffix; rest is what comes before it.
bool endsWith(const std::string& text, const std::string& suffix, std::string& rest) {
  if (text.size() < suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  rest = text.substr(0, text.size() - suffix.size());
  return true;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// A row's code in the table: a sheet's tokens hold no white space, so the code is the first
// field, never empty.
bool isRowCode(const std::string& code) { return !code.empty(); }

struct ConfigLine {
  const char* label;
  enum Kind { YES_NO, TEXT_OR_NO, INT, TEXT, FLOAT } kind;
};

// clang-format off
const ConfigLine kConfigLines[] = {
    {"demultiplexing", ConfigLine::YES_NO},     {"summarizing", ConfigLine::YES_NO},
    {"save non-matching reads", ConfigLine::TEXT_OR_NO},
    {"compressing", ConfigLine::YES_NO},        {"extended metadata", ConfigLine::YES_NO},
    {"new-style headers", ConfigLine::YES_NO},  {"length first index", ConfigLine::INT},
    {"no gz suffix", ConfigLine::YES_NO},       {"output directory", ConfigLine::TEXT},
    {"frequency to report", ConfigLine::FLOAT}, {"no sample sheet", ConfigLine::YES_NO},
    {"threshold", ConfigLine::INT},             {"reverse second", ConfigLine::YES_NO},
};
// clang-format on

bool readConfiguration(LineCursor& in, RunConfig& config, std::string& error) {
  std::string line;
  if (!in.next(line, "'# Configuration Parameters'", error)) return false;
  if (line != "# Configuration Parameters") {
    error = in.fail("not a quillsplit report: expected '# Configuration Parameters'");
    return false;
  }
  bool* flags[] = {&config.demux,
                   &config.summarize,
                   nullptr,
                   &config.compress,
                   &config.extended_metadata,
                   &config.new_style_headers,
                   nullptr,
                   &config.no_gz_suffix,
                   nullptr,
                   nullptr,
                   &config.no_sample_sheet,
                   nullptr,
                   &config.reverse_second};
  size_t position = 0;
  for (const ConfigLine& item : kConfigLines) {
    std::string prefix = std::string("#   ") + item.label + ": ";
    if (!in.next(line, ("'" + prefix + "...'").c_str(), error)) return false;
    if (line.compare(0, prefix.size(), prefix) != 0) {
      error = in.fail("expected '" + prefix + "...'");
      return false;
    }
    std::string value = line.substr(prefix.size());
    bool ok = true;
    switch (item.kind) {
      case ConfigLine::YES_NO:
        ok = value == "yes" || value == "no";
        if (ok) *flags[position] = value == "yes";
        break;
      case ConfigLine::TEXT_OR_NO:
        if (value == "no") {
          config.non_matching_fn.reset();
        } else {
          config.non_matching_fn = value;
        }
        break;
      case ConfigLine::INT:
        ok = parseInt32(value, position == 6 ? config.len_first_index : config.threshold) &&
             (position == 6 ||
              (config.threshold >= -kMostDistance && config.threshold <= kMostDistance));
        break;
      case ConfigLine::TEXT:
        config.output_dir = value;
        break;
      case ConfigLine::FLOAT: {
        char* end = nullptr;
        double parsed = strtod(value.c_str(), &end);
        ok = !value.empty() && *end == '\0';
        if (ok && !frequencyAllowed(parsed)) {
          // nan and inf are no JSON number; a negative frequency other than -1 may or may not
          // have listed the codes without reads
          error = in.fail("frequency to report '" + value +
                          "' is not read: a report is read with a frequency from 0 up, or -1; "
                          "rerun quillsplit with -r -1");
          return false;
        }
        config.report_threshold = static_cast<float>(parsed);
        break;
      }
    }
    if (!ok) {
      error = in.fail("'" + value + "' is not a valid " + item.label);
      return false;
    }
    position++;
    // only a run made with -D says its margin, right after the threshold
    const std::string marginPrefix = "#   closest row margin: ";
    if (std::string(item.label) == "threshold" && !in.atEnd() &&
        in.peek().compare(0, marginPrefix.size(), marginPrefix) == 0) {
      in.next(line, "", error);
      value = line.substr(marginPrefix.size());
      if (!parseInt32(value, config.margin) || config.margin < 0 || config.margin > kMostMargin) {
        error = in.fail("'" + value + "' is not a valid closest row margin");
        return false;
      }
    }
  }
  if (!in.next(line, "'#'", error)) return false;
  if (line != "#") {
    error = in.fail("expected '#' after the configuration");
    return false;
  }
  return true;
}

bool expectLine(LineCursor& in, const std::string& want, std::string& error) {
  std::string line;
  if (!in.next(line, ("'" + want + "'").c_str(), error)) return false;
  if (line != want) {
    error = in.fail("expected '" + want + "'");
    return false;
  }
  return true;
}

// "<number><suffix>"
bool readNumberLine(LineCursor& in, const std::string& suffix, int64_t& value, bool count,
                    std::string& error) {
  std::string line, number;
  if (!in.next(line, ("'N" + suffix + "'").c_str(), error)) return false;
  bool ok = endsWith(line, suffix, number) &&
            (count ? parseCount(number, value) : parseInt64(number, value));
  if (!ok) error = in.fail("expected '<number>" + suffix + "'");
  return ok;
}

bool readSheetSection(LineCursor& in, RunReport& report, std::string& error) {
  std::string line, rest;
  if (!in.next(line, "the loss line", error)) return false;
  size_t space = line.find(' ');
  if (space == std::string::npos || !parseCount(line.substr(0, space), report.lost) ||
      !endsWith(line, "% lost", rest)) {
    error = in.fail("expected '<number> <share>% lost'");
    return false;
  }
  int64_t number;
  if (!readNumberLine(in, " = threshold for match", number, false, error)) return false;
  if (number != report.config.threshold) {
    error = in.fail("threshold differs from the configuration's " +
                    std::to_string(report.config.threshold));
    return false;
  }
  if (!readNumberLine(in, " = minimum distance between barcodes", number, false, error)) {
    return false;
  }
  if (number < -kMostDistance || number > kMostDistance) {
    error = in.fail("expected '<number> = minimum distance between barcodes'");
    return false;
  }
  report.minDistance = static_cast<int32_t>(number);
  if (!in.atEnd() && in.peek() == "WARNING: threshold allows for barcode clashes!") {
    in.next(line, "", error);
  }
  if (!expectLine(in, "Expected:", error)) return false;
  if (!in.next(line, "the table head", error)) return false;
  std::vector<std::string> head = splitTabs(line);
  bool headOk = head.size() >= 3 && head[0] == "Index" && head[1] == "Total" &&
                head[2] == "Balance" && (head.size() - 3) % 2 == 0;
  for (size_t f = 3; headOk && f < head.size(); f += 2) {
    headOk = head[f].empty() && head[f + 1] == std::to_string((f - 3) / 2);
  }
  if (!headOk) {
    error = in.fail("expected the table head 'Index<TAB>Total<TAB>Balance...'");
    return false;
  }
  size_t columns = (head.size() - 3) / 2;
  report.firstRowLine = in.lastRead() + 1;
  while (true) {
    if (!in.next(line, "a table row or 'Index summary'", error)) return false;
    if (line == "Index summary") break;
    std::vector<std::string> fields = splitTabs(line);
    RowTally row;
    bool ok = fields.size() >= 3 + 2 * columns && isRowCode(fields[0]);
    int64_t total = 0;
    ok = ok && parseCount(fields[1], total);
    for (size_t d = 0; ok && d < columns; d++) {
      int64_t n = 0;
      ok = parseCount(fields[3 + 2 * d], n);
      row.byDistance.push_back(n);
    }
    if (!ok) {
      error = in.fail(
          "expected a table row: code, total, balance, then a count and a share for "
          "each of " +
          std::to_string(columns) + " distances");
      return false;
    }
    row.code = fields[0];
    for (size_t f = 3 + 2 * columns; f < fields.size(); f++) {
      row.name += (f > 3 + 2 * columns ? "\t" : "") + fields[f];
    }
    if (row.total() != total) {
      error = in.fail("row '" + row.code + "' holds " + std::to_string(total) +
                      " reads but its distance columns add up to " + std::to_string(row.total()));
      return false;
    }
    report.rows.push_back(row);
  }
  if (report.rows.empty()) {
    error = in.fail("the table has no row");
    return false;
  }
  int32_t t2 = distanceLimit(report.rows, report.config.threshold);
  if (static_cast<size_t>(std::max(t2 + 1, 0)) != columns) {
    error = in.failAt(report.firstRowLine - 1, "the table has " + std::to_string(columns) +
                                                   " distance columns, threshold " +
                                                   std::to_string(report.config.threshold) +
                                                   " gives " + std::to_string(std::max(t2 + 1, 0)));
    return false;
  }
  return true;
}

// "<count><TAB><code>": the code is all that follows the first tab, whatever it holds (a read's
// header can give blanks, tabs, carriage returns, any byte but a line end, or nothing at all).
bool readCodeLine(const std::string& line, CodeCount& entry) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  size_t digits = line.find_first_not_of(' ');
  if (digits >= tab) return false;
  entry.code = line.substr(tab + 1);
  return parseCount(line.substr(digits, tab - digits), entry.reads);
}

// Where each listed code stands in the report, in the order of listed, then unexpected.
struct CodeLines {
  std::vector<int> listed;
  std::vector<int> unexpected;
};

bool readIndexSummary(LineCursor& in, RunReport& report, CodeLines& lines, std::string& error) {
  std::string line, number;
  int64_t distinct = 0;
  if (!readNumberLine(in, " distinct codes", distinct, true, error)) return false;
  report.distinctCodes = static_cast<uint64_t>(distinct);
  std::vector<CodeCount>* into = &report.listed;
  bool ended = !report.hasSheet;
  while (!in.atEnd()) {
    if (!in.next(line, "", error)) return false;
    if (report.hasSheet && into == &report.listed && line == "No unexpected indices") {
      ended = true;
      if (!in.atEnd()) {
        in.next(line, "", error);
        error = in.fail("text after the end of the report");
        return false;
      }
      break;
    }
    if (report.hasSheet && into == &report.listed &&
        line == "Unexpected Indices (i.e. no matches within tolerated number of mismatches):") {
      into = &report.unexpected;
      ended = true;
      continue;
    }
    CodeCount entry;
    if (!readCodeLine(line, entry)) {
      error = in.fail("expected '<count><TAB><code>'");
      return false;
    }
    into->push_back(entry);
    (into == &report.listed ? lines.listed : lines.unexpected).push_back(in.lastRead());
  }
  if (!ended || (into == &report.unexpected && report.unexpected.empty())) {
    error = in.failNext("report cut short, expected the unexpected indices");
    return false;
  }
  return true;
}

// What the codes of lost reads did: a -D run also loses codes that match rows.
const char* unrouted(const RunReport& report) {
  return report.config.margin >= 0 ? "route to no row" : "match no row";
}

// A -D run treats rows naming one file as one: without the sheet's file names, a report whose
// rows share files may seem not to add up.
std::string sheetHint(const RunReport& report) {
  return report.config.margin >= 0 && report.fileOfRow.empty()
             ? "; if rows of the sheet name one file, give the run's sheet (--sheet)"
             : "";
}

// True when some row matches code with N agreeing with any base: the match that keeps a code
// out of the unexpected ones. routedRow is the row the pass gives it, -1 for none.
bool matchesSomeRow(const std::vector<Index>& rows, const Index& code, int routedRow,
                    int32_t threshold) {
  if (routedRow >= 0) return true;
  if (code.firstPart().find('N') == std::string::npos &&
      code.secondPart().find('N') == std::string::npos) {
    return false;  // without N the match is the pass's own, which found no row
  }
  for (const Index& row : rows) {
    if (row.isMatch(code, threshold, true)) return true;
  }
  return false;
}

// Whether the listed codes agree with each other and with the rest of the report: each code once,
// in byte-wise order, in the section its match decides, none without reads when only frequent
// codes are listed, and no more lost reads among them than the report lost. False with a message
// naming the line they contradict.
bool checkListedCodes(const LineCursor& in, const RunReport& report, const CodeLines& lines,
                      std::string& error) {
  std::vector<Index> rows = rowIndexes(report);
  RowSearch search(rows);
  int64_t listedLost = 0;
  const std::pair<const std::vector<CodeCount>*, const std::vector<int>*> sections[] = {
      {&report.listed, &lines.listed}, {&report.unexpected, &lines.unexpected}};
  for (const auto& section : sections) {
    const std::vector<CodeCount>& codes = *section.first;
    for (size_t i = 0; i < codes.size(); i++) {
      int line = (*section.second)[i];
      const CodeCount& entry = codes[i];
      if (i > 0 && !(codes[i - 1].code < entry.code)) {
        error = in.failAt(line, "'" + entry.code + "' comes after '" + codes[i - 1].code +
                                    "': each code is listed once, in byte-wise order");
        return false;
      }
      if (!report.complete && entry.reads == 0 && report.config.report_threshold >= 0) {
        error = in.failAt(line, "'" + entry.code +
                                    "' has no read, yet the report lists only codes above the "
                                    "frequency to report");
        return false;
      }
      if (!report.hasSheet) continue;
      Index code = codeIndex(entry.code);
      if (routeOf(report, search, code).row < 0) listedLost += entry.reads;
      bool unexpected = !matchesSomeRow(
          rows, code, search.firstMatch(code, report.config.threshold), report.config.threshold);
      if (unexpected && section.first == &report.listed) {
        error = in.failAt(
            line, "'" + entry.code + "' matches no row, yet it is not listed as unexpected");
        return false;
      }
      if (!unexpected && section.first == &report.unexpected) {
        error =
            in.failAt(line, "'" + entry.code + "' matches a row, yet it is listed as unexpected");
        return false;
      }
    }
  }
  if (listedLost > report.lost) {
    error = in.failAt(lostLine(report), std::to_string(report.lost) +
                                            " lost, but the index summary lists " +
                                            std::to_string(listedLost) + " reads of codes that " +
                                            unrouted(report) + sheetHint(report));
    return false;
  }
  return true;
}

std::string renderReport(const RunReport& report) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) return std::string();
  writeRunReport(report, f);
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Whether the numbers of a report add up; false with a message naming the line that they
// contradict.
bool checkNumbers(const LineCursor& in, const std::string& text, const RunReport& report,
                  const CodeLines& lines, std::string& error) {
  if (report.hasSheet) {
    int64_t routed = 0;
    for (const RowTally& row : report.rows) routed += row.total();
    if (routed + report.lost != report.reads) {
      error =
          in.failAt(lostLine(report), std::to_string(routed) + " reads in rows and " +
                                          std::to_string(report.lost) + " lost do not add up to " +
                                          std::to_string(report.reads) + " reads");
      return false;
    }
  }
  int64_t listedReads = 0;
  for (const CodeCount& entry : report.listed) listedReads += entry.reads;
  for (const CodeCount& entry : report.unexpected) listedReads += entry.reads;
  bool complete = report.complete;
  if (complete ? listedReads != report.reads : listedReads > report.reads) {
    error = in.failAt(readsLine(report), "the index summary's codes hold " +
                                             std::to_string(listedReads) + " reads, not the " +
                                             std::to_string(report.reads) + " reads read");
    return false;
  }
  if (!checkListedCodes(in, report, lines, error)) return false;
  RunReport expected = report;
  if (complete) {
    std::vector<CodeCount> tally = codeTally(report);
    if (tally.size() != report.distinctCodes) {
      error =
          in.failAt(readsLine(report), std::to_string(report.distinctCodes) +
                                           " distinct codes, but the index summary and the table "
                                           "name " +
                                           std::to_string(tally.size()));
      return false;
    }
    if (report.hasSheet) {
      // the codes, routed as the pass routes them, must give the table and the loss
      std::vector<Index> rows = rowIndexes(report);
      RowSearch search(rows);
      std::vector<std::vector<int64_t>> table(
          rows.size(), std::vector<int64_t>(report.rows[0].byDistance.size()));
      int64_t lost = 0;
      for (const CodeCount& entry : tally) {
        Index code = codeIndex(entry.code);
        RowSearch::Claim route = routeOf(report, search, code);
        int row = route.row;
        if (row < 0) {
          lost += entry.reads;
          continue;
        }
        size_t d = static_cast<size_t>(route.distance);
        if (d < table[static_cast<size_t>(row)].size())
          table[static_cast<size_t>(row)][d] += entry.reads;
      }
      for (size_t r = 0; r < rows.size(); r++) {
        if (table[r] != report.rows[r].byDistance) {
          error =
              in.failAt(lostLine(report), "row '" + report.rows[r].code +
                                              "' does not hold the reads of the codes that route " +
                                              "to it" + sheetHint(report));
          return false;
        }
      }
      if (lost != report.lost) {
        error = in.failAt(lostLine(report), std::to_string(report.lost) + " lost, but " +
                                                std::to_string(lost) + " reads carry codes that " +
                                                unrouted(report) + sheetHint(report));
        return false;
      }
    }
    summarizeCodes(expected, tally);
  }
  std::string rendered = renderReport(expected);
  if (rendered == text) return true;
  // name the first line that the numbers contradict
  LineCursor want(rendered, "");
  int number = 1;
  std::string wantLine;
  std::string ignored;
  while (number <= in.count() && !want.atEnd()) {
    want.next(wantLine, "", ignored);
    if (wantLine != in.lineAt(number)) break;
    number++;
  }
  error = in.failAt(number, "the numbers do not add up: expected '" + wantLine + "'");
  return false;
}

}  // namespace

bool readReportConfiguration(const std::string& text, RunConfig& config) {
  LineCursor in(text, "");
  std::string ignored;
  return readConfiguration(in, config, ignored);
}

bool readRunReport(const std::string& text, const std::string& fileName, RunReport& report,
                   std::string& error, const std::vector<int>& fileOfRow) {
  report = RunReport();
  LineCursor in(text, fileName);
  if (!readConfiguration(in, report.config, error)) return false;
  if (!readNumberLine(in, " reads", report.reads, true, error)) return false;
  if (report.reads == 0) {
    error = in.fail("a report of no reads");
    return false;
  }
  report.hasSheet = !report.config.no_sample_sheet;
  if (report.hasSheet) {
    if (!readSheetSection(in, report, error)) return false;
    // a sheet of other rows is refused by its reader
    if (fileOfRow.size() == report.rows.size()) report.fileOfRow = fileOfRow;
  } else if (!expectLine(in, "Index summary", error)) {
    return false;
  }
  CodeLines lines;
  if (!readIndexSummary(in, report, lines, error)) return false;
  // -1 lists every code; a frequency that prints as 0 lists every code with reads, or, when its
  // codes do not add up, the codes above a frequency too small to print
  double frequency = static_cast<double>(report.config.report_threshold);
  int64_t listedReads = 0;
  for (const CodeCount& entry : report.listed) listedReads += entry.reads;
  for (const CodeCount& entry : report.unexpected) listedReads += entry.reads;
  report.complete = frequency < 0 || (frequency == 0 && listedReads == report.reads);
  if (!checkNumbers(in, text, report, lines, error)) return false;
  if (report.complete) {
    report.allCodes = codeTally(report);
    report.allCodesKnown = true;
  }
  return true;
}

bool mergeRunReports(const std::vector<RunReport>& parts, const std::vector<std::string>& names,
                     float frequency, const std::optional<std::string>& outputDir,
                     RunReport& merged, std::string& error) {
  for (size_t p = 0; p < parts.size(); p++) {
    if (!parts[p].complete) {
      char shown[64];
      snprintf(shown, sizeof shown, "%f", static_cast<double>(parts[p].config.report_threshold));
      error = "'" + names[p] + "' line 11: written with -r " + shown +
              ", it lists only frequent codes and cannot be merged exactly; rerun quillsplit "
              "with -r -1";
      return false;
    }
  }
  merged = parts[0];
  merged.config.report_threshold = frequency;
  if (outputDir) merged.config.output_dir = *outputDir;
  std::map<std::string, int64_t> tally;
  for (const CodeCount& entry : parts[0].allCodes) tally[entry.code] += entry.reads;
  for (size_t p = 1; p < parts.size(); p++) {
    const RunReport& part = parts[p];
    // every line of the configuration but the frequency and the output directory must agree
    RunConfig a = parts[0].config, b = part.config;
    a.report_threshold = b.report_threshold;
    a.output_dir = b.output_dir;
    const char* labels[] = {"demultiplexing",      "summarizing",       "save non-matching reads",
                            "compressing",         "extended metadata", "new-style headers",
                            "length first index",  "no gz suffix",      "output directory",
                            "frequency to report", "no sample sheet",   "threshold",
                            "reverse second"};
    bool same[] = {a.demux == b.demux,
                   a.summarize == b.summarize,
                   a.non_matching_fn == b.non_matching_fn,
                   a.compress == b.compress,
                   a.extended_metadata == b.extended_metadata,
                   a.new_style_headers == b.new_style_headers,
                   a.len_first_index == b.len_first_index,
                   a.no_gz_suffix == b.no_gz_suffix,
                   true,
                   true,
                   a.no_sample_sheet == b.no_sample_sheet,
                   a.threshold == b.threshold,
                   a.reverse_second == b.reverse_second};
    for (size_t i = 0; i < sizeof same / sizeof same[0]; i++) {
      // the reverse second line comes after the margin's, in a run made with -D
      size_t line = i + 2 + (i + 1 == sizeof same / sizeof same[0] && b.margin >= 0 ? 1 : 0);
      if (!same[i]) {
        error = "'" + names[p] + "' line " + std::to_string(line) + ": " + labels[i] +
                " differs from '" + names[0] + "': not a part of the same run";
        return false;
      }
      // the parts of one run were routed by one rule
      if (i + 2 == sizeof same / sizeof same[0] && a.margin != b.margin) {
        error = "'" + names[p] + "' line 15: closest row margin (-D) differs from '" + names[0] +
                "': not a part of the same run";
        return false;
      }
    }
    bool rowsSame =
        part.rows.size() == merged.rows.size() && part.minDistance == merged.minDistance;
    size_t r = 0;
    for (; rowsSame && r < part.rows.size(); r++) {
      rowsSame = part.rows[r].code == merged.rows[r].code &&
                 part.rows[r].name == merged.rows[r].name &&
                 part.rows[r].byDistance.size() == merged.rows[r].byDistance.size();
    }
    if (!rowsSame) {
      int row = static_cast<int>(r == 0 ? 0 : r - 1);
      error = "'" + names[p] + "' line " + std::to_string(part.firstRowLine + row) +
              ": the sample sheet's rows " + "differ from '" + names[0] +
              "': not a part of the same run";
      return false;
    }
    merged.reads += part.reads;
    merged.lost += part.lost;
    for (size_t row = 0; row < part.rows.size(); row++) {
      for (size_t d = 0; d < part.rows[row].byDistance.size(); d++) {
        merged.rows[row].byDistance[d] += part.rows[row].byDistance[d];
      }
    }
    for (const CodeCount& entry : part.allCodes) tally[entry.code] += entry.reads;
  }
  std::vector<CodeCount> codes;
  codes.reserve(tally.size());
  for (const auto& entry : tally) codes.push_back({entry.first, entry.second});
  summarizeCodes(merged, codes);
  merged.allCodes = std::move(codes);
  merged.allCodesKnown = true;
  merged.complete = !(frequency > 0);
  return true;
}
