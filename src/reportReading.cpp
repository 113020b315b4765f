#include "reportReading.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "reportWriting.h"
#include "util.h"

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

// A row's code in the table: a sheet's tokens hold no white space, so the code is the first
// field, never empty.
bool isRowCode(const std::string& code) { return !code.empty(); }

struct ConfigLine {
  const char* label;
  enum Kind { YES_NO, TEXT_OR_NO, INT, TEXT, FLOAT, THRESHOLD } kind;
};

// clang-format off
const ConfigLine kConfigLines[] = {
    {"demultiplexing", ConfigLine::YES_NO},     {"summarizing", ConfigLine::YES_NO},
    {"save non-matching reads", ConfigLine::TEXT_OR_NO},
    {"compressing", ConfigLine::YES_NO},        {"extended metadata", ConfigLine::YES_NO},
    {"new-style headers", ConfigLine::YES_NO},  {"length first index", ConfigLine::INT},
    {"no gz suffix", ConfigLine::YES_NO},       {"output directory", ConfigLine::TEXT},
    {"frequency to report", ConfigLine::FLOAT}, {"no sample sheet", ConfigLine::YES_NO},
    {"threshold", ConfigLine::THRESHOLD},       {"reverse second", ConfigLine::YES_NO},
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
        ok = parseInt32(value, config.len_first_index);
        break;
      case ConfigLine::THRESHOLD:
        // one number for every index part, or one for each of two
        ok = Threshold::parse(value, config.threshold) &&
             std::max(std::abs(config.threshold.first), std::abs(config.threshold.second)) <=
                 kMostDistance;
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
  const std::string thresholdSuffix = " = threshold for match";
  if (!in.next(line, ("'N" + thresholdSuffix + "'").c_str(), error)) return false;
  Threshold stated;
  if (!endsWith(line, thresholdSuffix, rest) || !Threshold::parse(rest, stated)) {
    error = in.fail("expected '<number>" + thresholdSuffix + "'");
    return false;
  }
  if (stated.text() != report.config.threshold.text()) {
    error = in.fail("threshold differs from the configuration's " + report.config.threshold.text());
    return false;
  }
  int64_t number;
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
                                                   report.config.threshold.text() + " gives " +
                                                   std::to_string(std::max(t2 + 1, 0)));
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
                    Threshold threshold) {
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

// The line that opens the clusters of a run folder's tiles, up to what was done with the reads
// that failed the filter
static const char kClustersStart[] = "Run folder clusters (failed-filter reads ";

// Reads the clusters of a run folder's tiles that close a report, from line `from` (from 1) of
// text on; false with a message naming the line when they are not as quillsplit writes them.
static bool readClusters(const std::string& text, const std::string& fileName, int from,
                         RunReport& report, std::string& error) {
  LineCursor in(text, fileName);
  std::string line;
  for (int n = 1; n < from; n++) in.next(line, "", error);
  if (!in.next(line, "the clusters", error)) return false;
  const std::string start = kClustersStart;
  if (line == start + "left out):" || line == start + "written):") {
    report.failedKept = line == start + "written):";
  } else {
    error = in.fail("expected '" + start + "left out):' or '" + start + "written):'");
    return false;
  }
  if (!expectLine(in, "lane\ttile\tclusters\tpassed filter", error)) return false;
  int64_t counted = 0;
  while (!in.atEnd()) {
    if (!in.next(line, "", error)) return false;
    std::vector<std::string> fields = splitTabs(line);
    int64_t numbers[4];
    bool parsed = fields.size() == 4;
    for (size_t f = 0; parsed && f < 4; f++) parsed = parseCount(fields[f], numbers[f]);
    TileCount tile;
    if (!parsed || numbers[0] < 1 || numbers[0] > 99 || numbers[1] > UINT32_MAX) {
      error = in.fail("expected '<lane><TAB><tile><TAB><clusters><TAB><passed filter>'");
      return false;
    }
    tile = TileCount{static_cast<int>(numbers[0]), static_cast<unsigned>(numbers[1]), numbers[2],
                     numbers[3]};
    if (tile.passed > tile.clusters) {
      error = in.fail("more clusters passed the filter than the tile has");
      return false;
    }
    if (!report.tiles.empty() &&
        std::make_pair(report.tiles.back().lane, report.tiles.back().tile) >=
            std::make_pair(tile.lane, tile.tile)) {
      error = in.fail("the tiles are not in lane and tile order, each once");
      return false;
    }
    report.tiles.push_back(tile);
    counted += report.failedKept ? tile.clusters : tile.passed;
  }
  if (report.tiles.empty()) {
    error = in.failNext("report cut short, expected a tile");
    return false;
  }
  if (counted > report.reads) {
    error = in.fail("the tiles hold more reads than the report's " + std::to_string(report.reads));
    return false;
  }
  return true;
}

bool readRunReport(const std::string& text, const std::string& fileName, RunReport& report,
                   std::string& error, const std::vector<int>& fileOfRow) {
  report = RunReport();
  // a run folder's clusters close the report: the rest is read as any report is
  size_t clusters = text.find("\n" + std::string(kClustersStart));
  if (clusters != std::string::npos) {
    std::string body = text.substr(0, clusters + 1);
    if (!readRunReport(body, fileName, report, error, fileOfRow)) return false;
    int from = static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 1;
    return readClusters(text, fileName, from, report, error);
  }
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
