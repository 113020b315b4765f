/*
 * Does the arithmetic and bookkeeping behind a run report: exact percentages, the parsing of code
 * text into indexes, and the summary of which codes were frequent. Codes travel as text, a comma
 * separating the two parts of a dual one, and become Index objects only for matching. codeTally
 * folds a report's rows and code lists into one sorted tally, and summarizeCodes splits such a
 * tally back into listed and unexpected codes.
 */
#include "runReport.h"

#include <cmath>
#include <cstdio>
#include <map>

int64_t RowTally::total() const {
  int64_t sum = 0;
  for (int64_t n : byDistance) sum += n;
  return sum;
}

// Wide enough for any count times 10000; unsigned, so that no overflow check needs a runtime
// helper the C library lacks.
__extension__ typedef unsigned __int128 WideCount;

// Negates after widening, in unsigned arithmetic, so even the smallest int64_t, which has no
// positive counterpart, gets its right magnitude.
static WideCount magnitude(int64_t n) {
  return n < 0 ? WideCount(0) - static_cast<WideCount>(n) : static_cast<WideCount>(n);
}

double perc(int64_t n, int64_t m) {
  if (m == 0) return 0.0;
  // in integers: 57 of 100 is 5700 hundredths, where a quotient of doubles gives 5699.99...
  WideCount hundredths = magnitude(n) * 10000 / magnitude(m);
  double value = static_cast<double>(hundredths) / 100.0;
  // The sign returns after the truncation, so -1 of 3 gives -33.33; a share that truncates to
  // nothing, such as -1 of 100000, stays 0 and never prints as -0.00.
  return (n < 0) != (m < 0) && hundredths != 0 ? -value : value;
}

std::string percentText(int64_t n, int64_t m) {
  char text[32];
  snprintf(text, sizeof text, "%.2f%%", perc(n, m));
  return text;
}

// Tests the value as the float that RunConfig stores: 1e39 is finite as a double but not once
// narrowed.
bool frequencyAllowed(double frequency) {
  auto narrowed = static_cast<float>(frequency);
  return std::isfinite(narrowed) && (!std::signbit(frequency) || narrowed == -1.0f);
}

int32_t distanceLimit(const std::vector<RowTally>& rows, Threshold threshold) {
  for (const RowTally& row : rows) {
    if (row.code.find(',') != std::string::npos) return threshold.reach(true);
  }
  return threshold.reach(false);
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

RowSearch::Claim routeOf(const RunReport& report, const RowSearch& rows, const Index& code) {
  return rows.claim(code, report.config.threshold, report.config.margin, report.fileOfRow);
}

std::vector<CodeCount> codeTally(const RunReport& report) {
  std::map<std::string, int64_t> tally;
  // Seeds each sheet code with 0 so that one without reads still appears; rows sharing a code
  // collapse into one entry.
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
    // The share must exceed the threshold, not equal it: at 0.5, a code with 5 of 10 reads is
    // dropped. A threshold of -1 admits even codes with 0 reads, while 0 drops those.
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
