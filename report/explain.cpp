#include "explain.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// clang-format off
const char* const kCauseKeys[kCauseCount] = {
    "no_signal", "index_not_read", "n_in_index", "orientation", "swapped", "hop",
    "one_part_unknown", "near_miss", "length", "unknown_frequent", "other"};
const char* const kCauseTitles[kCauseCount] = {
    "no signal", "index not read", "N in the index", "second index in the other orientation",
    "parts swapped", "index hop", "one part unknown", "near miss", "length differs",
    "unknown frequent code", "other"};
// clang-format on

// Empty clusters read as G on two-colour instruments, or as N.
bool noSignal(const std::string& part) {
  if (part.empty()) return false;
  size_t dark = static_cast<size_t>(
      std::count_if(part.begin(), part.end(), [](char c) { return c == 'G' || c == 'N'; }));
  return 4 * dark >= 3 * part.size();
}

// n as a share of m, as the report prints shares: truncated to two decimals.
std::string percentText(int64_t n, int64_t m) {
  char text[32];
  snprintf(text, sizeof text, "%.2f%%", perc(n, m));
  return text;
}

// The rows' index parts, each on its own, for matching one part of a code at a time.
class RowParts {
 public:
  RowParts(const RunReport& report, int32_t stringency) : tolerance(stringency) {
    for (size_t r = 0; r < report.rows.size(); r++) {
      const std::string& code = report.rows[r].code;
      size_t comma = code.find(',');
      first.add(code.substr(0, comma), static_cast<int>(r));
      if (comma != std::string::npos) second.add(code.substr(comma + 1), static_cast<int>(r));
    }
  }
  // The first row whose first part matches part within the threshold plus slack, other than
  // skip; -1 when none does.
  int matchFirst(const std::string& part, int skip = -1, int32_t slack = 0) const {
    return match(first, part, skip, slack);
  }
  // The same for the second part, dual rows only.
  int matchSecond(const std::string& part, int skip = -1, int32_t slack = 0) const {
    return match(second, part, skip, slack);
  }

 private:
  // One part of the rows that have it, and the row each comes from.
  struct Parts {
    void add(const std::string& part, int row) {
      if (part.empty()) return;
      search.add(Index(part));
      rows.push_back(row);
    }
    RowSearch search;
    std::vector<int> rows;
  };
  int match(const Parts& parts, const std::string& part, int skip, int32_t slack) const {
    Index candidate(part);
    int found = parts.search.firstMatch(candidate, tolerance + slack);
    if (found >= 0 && parts.rows[static_cast<size_t>(found)] == skip) {
      found = parts.search.firstMatch(candidate, tolerance + slack, static_cast<size_t>(found) + 1);
    }
    return found < 0 ? -1 : parts.rows[static_cast<size_t>(found)];
  }
  Parts first;
  Parts second;
  int32_t tolerance;
};

struct Classified {
  Cause cause;
  LostCode code;
};

// The first cause, in order, that fits a lost code; unknown frequent codes are found later,
// among the codes that fit none of these.
Classified classify(const CodeCount& entry, const std::vector<Index>& rows, const RowSearch& search,
                    const RowParts& parts, const RunReport& report) {
  int32_t t = report.config.threshold;
  size_t comma = entry.code.find(',');
  std::string first = entry.code.substr(0, comma);
  std::string second = comma == std::string::npos ? std::string() : entry.code.substr(comma + 1);
  bool dual = !second.empty();
  Index code = codeIndex(entry.code);
  LostCode lost{entry.code, entry.reads, {}, 0, 1};
  auto found = [&lost](Cause cause, std::vector<int> involved) {
    lost.rows = std::move(involved);
    return Classified{cause, lost};
  };

  if (noSignal(first) && (!dual || noSignal(second))) return found(Cause::NO_SIGNAL, {});
  if (dual) {
    int row = noSignal(first) ? parts.matchSecond(second) : -1;
    if (row < 0 && noSignal(second)) row = parts.matchFirst(first);
    if (row >= 0) return found(Cause::INDEX_NOT_READ, {row});
  }
  if (entry.code.find('N') != std::string::npos) {
    for (size_t r = 0; r < rows.size(); r++) {
      if (rows[r].isMatch(code, t, true)) return found(Cause::N_IN_INDEX, {static_cast<int>(r)});
    }
  }
  if (dual) {
    int row = search.firstMatch(Index(first, Index::reverseComplement(second)), t);
    if (row >= 0) return found(Cause::ORIENTATION, {row});
    row = search.firstMatch(Index(second, first), t);
    if (row >= 0) return found(Cause::SWAPPED, {row});
    int hopFirst = parts.matchFirst(first);
    if (hopFirst >= 0) {
      int hopSecond = parts.matchSecond(second, hopFirst);
      if (hopSecond >= 0) return found(Cause::HOP, {hopFirst, hopSecond});
      // the second part may match only a row whose own first part does not, but another's does
      hopSecond = parts.matchSecond(second);
      hopFirst = hopSecond >= 0 ? parts.matchFirst(first, hopSecond) : -1;
      if (hopFirst >= 0) return found(Cause::HOP, {hopFirst, hopSecond});
    }
    // the other part is unknown when it is not even a near miss of any row's part
    int a = parts.matchFirst(first);
    int b = parts.matchSecond(second);
    if (a >= 0 && b < 0 && parts.matchSecond(second, -1, 2) < 0) {
      return found(Cause::ONE_PART_UNKNOWN, {a});
    }
    if (b >= 0 && a < 0 && parts.matchFirst(first, -1, 2) < 0) {
      return found(Cause::ONE_PART_UNKNOWN, {b});
    }
  }
  for (int32_t s = t + 1; s <= t + 2; s++) {
    int row = search.firstMatch(code, s);
    if (row >= 0) {
      lost.distance = s;
      return found(Cause::NEAR_MISS, {row});
    }
  }
  bool lengthFits = false;
  for (const RowTally& row : report.rows) {
    size_t rowComma = row.code.find(',');
    size_t rowFirst = std::min(rowComma, row.code.size());
    bool rowDual = rowComma != std::string::npos;
    lengthFits = lengthFits || (first.size() == rowFirst &&
                                (!rowDual || second.size() == row.code.size() - rowComma - 1));
  }
  if (!lengthFits) return found(Cause::LENGTH, {});
  return found(Cause::OTHER, {});
}

void addAdvice(Explanation& e, std::string text, std::string change) {
  e.advice.push_back({std::move(text), std::move(change)});
}

std::string rowList(const RunReport& report, const Explanation& e, const std::set<int>& rows,
                    size_t most = 4) {
  std::string text;
  size_t shown = 0;
  for (int r : rows) {
    if (shown == most) {
      text += " and " + std::to_string(rows.size() - most) + " more";
      break;
    }
    text += (shown++ == 0 ? "" : "; ") + rowLabel(report, e, r);
  }
  return text;
}

std::set<int> rowsOf(const CauseTotal& cause) {
  std::set<int> rows;
  for (const LostCode& code : cause.codes) rows.insert(code.rows.begin(), code.rows.end());
  return rows;
}

template <typename Number>
std::string count(Number n) {
  return std::to_string(n);
}

void writeAdvice(const RunReport& report, Explanation& e) {
  const int32_t t = report.config.threshold;
  auto cause = [&e](Cause c) -> const CauseTotal& { return e.causes[static_cast<size_t>(c)]; };
  const CauseTotal& orientation = cause(Cause::ORIENTATION);
  if (orientation.reads > 0) {
    // a row whose reads come mostly the other way has its second index written the other way;
    // when many rows do, the whole run does, and -R turns every row's second index
    std::map<int, int64_t> turned;
    for (const LostCode& code : orientation.codes) turned[code.rows.at(0)] += code.reads;
    std::set<int> flipped, mixed;
    int64_t flippedReads = 0, mixedReads = 0;
    for (const auto& row : turned) {
      bool most = row.second > report.rows[static_cast<size_t>(row.first)].total();
      (most ? flipped : mixed).insert(row.first);
      (most ? flippedReads : mixedReads) += row.second;
    }
    if (flipped.size() >= std::max<size_t>(2, (report.rows.size() + 1) / 2)) {
      addAdvice(e,
                count(flippedReads) + " lost reads route to " + count(flipped.size()) + " of the " +
                    count(report.rows.size()) +
                    " rows once the second index is reverse-complemented, more than those rows "
                    "get now",
                report.config.reverse_second ? "rerun without -R" : "rerun with -R");
    } else if (!flipped.empty()) {
      addAdvice(e,
                count(flippedReads) +
                    " lost reads route once the second index is reverse-complemented, more than "
                    "their rows get now: " +
                    rowList(report, e, flipped),
                "reverse-complement the second index of these rows in the sheet");
    }
    if (!mixed.empty()) {
      addAdvice(e,
                count(mixedReads) +
                    " lost reads route once the second index is reverse-complemented, fewer than "
                    "their rows get now: " +
                    rowList(report, e, mixed),
                std::string("none: ") + (report.config.reverse_second ? "without -R" : "-R") +
                    " would lose the reads these rows get now");
    }
  }
  if (e.hopRate > 0.02) {
    addAdvice(e,
              "index hopping: " + count(e.hopReads) +
                  " reads pair one row's first index with "
                  "another row's second index, " +
                  percentText(e.hopReads, e.matched) + " of the " + count(e.matched) +
                  " matched reads, above the 2% usually seen",
              "none: hopped reads cannot be given to a sample; unique dual indexes keep them out");
  }
  if (e.nearMissNext > 0) {
    std::string text = count(e.nearMissNext) + " lost reads are " + count(t + 1) +
                       " mismatches per part from a row and would route at -t " + count(t + 1);
    if (e.nextThresholdClashes) {
      addAdvice(e,
                text + ", but the sheet's minimum distance of " + count(report.minDistance) +
                    " would then allow barcode clashes",
                "none: -t " + count(t + 1) + " would let rows claim each other's reads");
    } else {
      addAdvice(e,
                text + "; the sheet's minimum distance of " + count(report.minDistance) +
                    " allows it without clashes",
                "rerun with -t " + count(t + 1));
    }
  }
  const CauseTotal& unknown = cause(Cause::UNKNOWN_FREQUENT);
  for (size_t i = 0; i < unknown.codes.size() && i < 3; i++) {
    const LostCode& code = unknown.codes[i];
    addAdvice(e,
              count(code.reads) + " reads (" + percentText(code.reads, e.reads) +
                  " of all) carry " + code.code +
                  (code.members > 1 ? " or a code within -t of it" : "") +
                  ", which matches no row: a sample missing from the sheet?",
              "add a row for " + code.code + " to the sheet if it is one of this run's samples");
  }
  const CauseTotal& swapped = cause(Cause::SWAPPED);
  if (swapped.reads > 0) {
    addAdvice(e,
              count(swapped.reads) + " lost reads route with their two index parts swapped, for " +
                  rowList(report, e, rowsOf(swapped)),
              "swap the two indexes of these rows in the sheet");
  }
  const CauseTotal& length = cause(Cause::LENGTH);
  if (length.reads > 0) {
    addAdvice(e,
              count(length.reads) +
                  " lost reads carry index parts of another length than every "
                  "row's, such as " +
                  length.codes.front().code,
              "check the index lengths in the sheet and -l");
  }
  const CauseTotal& noSignalReads = cause(Cause::NO_SIGNAL);
  if (noSignalReads.reads > 0) {
    addAdvice(e,
              count(noSignalReads.reads) + " lost reads (" +
                  percentText(noSignalReads.reads, e.lost) +
                  " of lost) have no signal in their index: empty clusters, mostly G or N",
              "none: no sample can claim them");
  }
  const CauseTotal& notRead = cause(Cause::INDEX_NOT_READ);
  if (notRead.reads > 0) {
    addAdvice(e,
              count(notRead.reads) +
                  " lost reads have one index part without signal while the "
                  "other matches a row: that index read failed for them",
              "none: one part alone does not say which row");
  }
  const CauseTotal& withN = cause(Cause::N_IN_INDEX);
  if (withN.reads > 0) {
    addAdvice(e,
              count(withN.reads) +
                  " lost reads have an N in the index and would match a row if N "
                  "agreed with any base",
              "none: N counts as a mismatch; a higher -t takes some of them");
  }
  std::set<int> starved;
  for (const RowBalance& b : e.balance) {
    if (b.starved) starved.insert(b.row);
  }
  if (!starved.empty()) {
    addAdvice(
        e,
        (starved.size() == 1 ? std::string("1 row has") : count(starved.size()) + " rows have") +
            " under a quarter of an even share (" + count(e.evenShare) +
            " reads): " + rowList(report, e, starved, 8),
        unknown.reads > 0 ? "check these rows' indexes against the unknown frequent codes"
                          : "check these rows' indexes in the sheet");
  }
  if (!e.complete) {
    char shown[32];
    snprintf(shown, sizeof shown, "%f", static_cast<double>(report.config.report_threshold));
    addAdvice(e,
              count(e.unlisted) +
                  " lost reads carry codes the report does not list (written "
                  "with -r " +
                  shown + ")",
              "rerun quillsplit with -r -1 to explain every lost read");
  }
}

}  // namespace

const char* causeKey(Cause cause) { return kCauseKeys[static_cast<int>(cause)]; }
const char* causeTitle(Cause cause) { return kCauseTitles[static_cast<int>(cause)]; }

std::string rowLabel(const RunReport& report, const Explanation& explanation, int row) {
  const RowTally& r = report.rows[static_cast<size_t>(row)];
  std::string detail = r.code;
  if (static_cast<size_t>(row) < explanation.rowFiles.size()) {
    detail += ", " + explanation.rowFiles[static_cast<size_t>(row)];
  }
  return r.name.empty() ? detail : r.name + " (" + detail + ")";
}

Explanation explainRun(const RunReport& report, float frequency,
                       const std::vector<std::string>& rowFiles) {
  Explanation e;
  e.rowFiles = rowFiles;
  e.reads = report.reads;
  e.lost = report.lost;
  e.lostShare = report.reads == 0 ? 0 : static_cast<double>(e.lost) / static_cast<double>(e.reads);
  e.matched = report.reads - report.lost;
  e.frequency = frequency;
  e.complete = report.allCodesKnown;
  e.causes.resize(kCauseCount);
  for (int c = 0; c < kCauseCount; c++)
    e.causes[static_cast<size_t>(c)].cause = static_cast<Cause>(c);
  if (!report.hasSheet) return e;

  const int32_t t = report.config.threshold;
  std::vector<Index> rows = rowIndexes(report);
  RowSearch search(rows);
  RowParts parts(report, t);
  e.closest = closestRows(rows);
  int32_t t2 = distanceLimit(report.rows, t);
  e.clashWarning = report.minDistance - t2 <= 0;
  e.nextThresholdClashes = report.minDistance - distanceLimit(report.rows, t + 1) <= 0;
  e.evenShare = report.reads / static_cast<int64_t>(report.rows.size());
  for (size_t r = 0; r < report.rows.size(); r++) {
    RowBalance b;
    b.row = static_cast<int>(r);
    b.reads = report.rows[r].total();
    b.shareOfAll = static_cast<double>(b.reads) / static_cast<double>(report.reads);
    b.balance =
        e.evenShare == 0 ? -1 : static_cast<double>(b.reads) / static_cast<double>(e.evenShare);
    b.starved = e.evenShare > 0 && 4 * b.reads < e.evenShare;
    b.dominant = e.evenShare > 0 && b.reads > 3 * e.evenShare;
    e.balance.push_back(b);
  }

  // the lost codes: every code with reads that routes nowhere
  std::vector<CodeCount> candidates = e.complete ? report.allCodes : report.listed;
  if (!e.complete) {
    candidates.insert(candidates.end(), report.unexpected.begin(), report.unexpected.end());
  }
  std::vector<Classified> rest;
  int64_t known = 0;
  int64_t firstPartKnown = 0, secondPartKnown = 0;
  bool dualSheet = false;
  for (const RowTally& row : report.rows)
    dualSheet = dualSheet || row.code.find(',') != std::string::npos;
  for (const CodeCount& entry : candidates) {
    if (entry.reads == 0 || search.firstMatch(codeIndex(entry.code), t) >= 0) continue;
    known += entry.reads;
    size_t comma = entry.code.find(',');
    if (parts.matchFirst(entry.code.substr(0, comma)) >= 0) firstPartKnown += entry.reads;
    if (comma != std::string::npos && parts.matchSecond(entry.code.substr(comma + 1)) >= 0) {
      secondPartKnown += entry.reads;
    }
    Classified c = classify(entry, rows, search, parts, report);
    if (c.cause == Cause::OTHER) {
      rest.push_back(c);
    } else {
      e.causes[static_cast<size_t>(c.cause)].codes.push_back(c.code);
    }
  }
  e.unlisted = e.lost - known;
  double denominator = static_cast<double>(std::max<int64_t>(known, 1));
  e.partMatchShare.push_back(static_cast<double>(firstPartKnown) / denominator);
  if (dualSheet) e.partMatchShare.push_back(static_cast<double>(secondPartKnown) / denominator);

  // unknown frequent codes, biggest first, each taking the codes within -t of it
  std::stable_sort(rest.begin(), rest.end(), [](const Classified& a, const Classified& b) {
    return a.code.reads > b.code.reads;
  });
  std::vector<bool> taken(rest.size(), false);
  double threshold = static_cast<double>(frequency);
  for (size_t h = 0; h < rest.size(); h++) {
    if (taken[h]) continue;
    double share = static_cast<double>(rest[h].code.reads) / static_cast<double>(report.reads);
    if (!(share > threshold)) continue;
    taken[h] = true;
    LostCode head = rest[h].code;
    Index headIndex = codeIndex(head.code);
    for (size_t m = 0; m < rest.size(); m++) {
      if (taken[m] || !headIndex.isMatch(codeIndex(rest[m].code.code), t, false)) continue;
      taken[m] = true;
      head.reads += rest[m].code.reads;
      head.members++;
    }
    e.causes[static_cast<size_t>(Cause::UNKNOWN_FREQUENT)].codes.push_back(head);
  }
  for (size_t m = 0; m < rest.size(); m++) {
    if (!taken[m]) e.causes[static_cast<size_t>(Cause::OTHER)].codes.push_back(rest[m].code);
  }

  for (CauseTotal& c : e.causes) {
    std::stable_sort(c.codes.begin(), c.codes.end(), [](const LostCode& a, const LostCode& b) {
      return a.reads > b.reads || (a.reads == b.reads && a.code < b.code);
    });
    for (const LostCode& code : c.codes) c.reads += code.reads;
  }
  e.causes[static_cast<size_t>(Cause::OTHER)].reads += e.unlisted;
  for (CauseTotal& c : e.causes) {
    c.shareOfLost = e.lost == 0 ? 0 : static_cast<double>(c.reads) / static_cast<double>(e.lost);
    c.shareOfAll = static_cast<double>(c.reads) / static_cast<double>(report.reads);
  }
  e.hopReads = e.causes[static_cast<size_t>(Cause::HOP)].reads;
  e.hopRate = e.matched == 0 ? 0 : static_cast<double>(e.hopReads) / static_cast<double>(e.matched);
  for (const LostCode& code : e.causes[static_cast<size_t>(Cause::NEAR_MISS)].codes) {
    if (code.distance == t + 1) e.nearMissNext += code.reads;
  }
  writeAdvice(report, e);
  return e;
}
