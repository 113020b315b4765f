#include "explain.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// clang-format off
const char* const kCauseKeys[kCauseCount] = {
    "no_signal", "index_not_read", "n_in_index", "orientation", "swapped", "hop",
    "one_part_unknown", "near_miss", "length", "unknown_frequent", "other", "ambiguous"};
const char* const kCauseTitles[kCauseCount] = {
    "no signal", "index not read", "N in the index", "second index in the other orientation",
    "parts swapped", "index hop", "one part unknown", "near miss", "length differs",
    "unknown frequent code", "other", "ambiguous"};
// clang-format on

// Empty clusters read as G on two-colour instruments, or as N.
bool noSignal(const std::string& part) {
  if (part.empty()) return false;
  size_t dark = static_cast<size_t>(
      std::count_if(part.begin(), part.end(), [](char c) { return c == 'G' || c == 'N'; }));
  return 4 * dark >= 3 * part.size();
}

// The rows' index parts, each on its own, for matching one part of a code at a time: a first part
// within the threshold's first number, a second within its second.
class RowParts {
 public:
  RowParts(const RunReport& report, Threshold stringency)
      : firstTolerance(stringency.first), secondTolerance(stringency.second) {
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
    return match(first, part, skip, firstTolerance + slack);
  }
  // The same for the second part, dual rows only.
  int matchSecond(const std::string& part, int skip = -1, int32_t slack = 0) const {
    return match(second, part, skip, secondTolerance + slack);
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
  int match(const Parts& parts, const std::string& part, int skip, int32_t tolerance) const {
    Index candidate(part);
    int found = parts.search.firstMatch(candidate, tolerance);
    if (found >= 0 && parts.rows[static_cast<size_t>(found)] == skip) {
      found = parts.search.firstMatch(candidate, tolerance, static_cast<size_t>(found) + 1);
    }
    return found < 0 ? -1 : parts.rows[static_cast<size_t>(found)];
  }
  Parts first;
  Parts second;
  int32_t firstTolerance;
  int32_t secondTolerance;
};

struct Classified {
  Cause cause;
  LostCode code;
};

// The row's index as -R makes it: the second part reverse-complemented.
Index turned(const Index& row) {
  return row.isDual() ? Index(row.firstPart(), Index::reverseComplement(row.secondPart())) : row;
}

// The row's index with its two parts swapped.
Index swapped(const Index& row) {
  return row.isDual() ? Index(row.secondPart(), row.firstPart()) : row;
}

// The first cause, in order, that fits a lost code; unknown frequent codes are found later,
// among the codes that fit none of these. turnedSearch holds the rows as -R turns them.
Classified classify(const CodeCount& entry, const std::vector<Index>& rows, const RowSearch& search,
                    const RowSearch& turnedSearch, const RowParts& parts, const RunReport& report) {
  Threshold t = report.config.threshold;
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

  // a code within -t+2 of a row in every part was read, only with errors: a G-rich row's part
  // with two more G, or two N, still looks dark
  int nearRow = -1;
  for (int32_t step = 1; step <= 2 && nearRow < 0; step++) {
    nearRow = search.firstMatch(code, t.raised(step));
    if (nearRow >= 0) lost.within = t.raised(step);
  }
  bool nearMiss = nearRow >= 0;
  // rows match a read's prefix, so only a part shorter than the row's keeps a code from it
  bool lengthFits = false;
  for (const Index& row : rows) {
    lengthFits = lengthFits || (first.size() >= row.firstPart().size() &&
                                second.size() >= row.secondPart().size());
  }
  if (!nearMiss && noSignal(first) && (!dual || noSignal(second))) {
    return found(Cause::NO_SIGNAL, {});
  }
  if (dual && !nearMiss) {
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
    // exactly the match -R makes: the read's parts against the rows' turned second parts
    int row = turnedSearch.firstMatch(code, t);
    if (row >= 0) return found(Cause::ORIENTATION, {row});
    // the parts swapped back, each compared with the number of the part it is read as
    row = search.firstMatch(Index(second, first), t.swapped());
    if (row >= 0) return found(Cause::SWAPPED, {row});
    // a hop pairs two rows' parts, each within -t; a code one mismatch per part beyond -t from a
    // single row is more likely that row's read with one error more than two rows' parts
    bool oneRowsRead = nearMiss && lost.within == t.raised(1);
    int hopFirst = oneRowsRead ? -1 : parts.matchFirst(first);
    if (hopFirst >= 0) {
      int hopSecond = parts.matchSecond(second, hopFirst);
      if (hopSecond >= 0) return found(Cause::HOP, {hopFirst, hopSecond});
      // the second part may match only a row whose own first part does not, but another's does
      hopSecond = parts.matchSecond(second);
      hopFirst = hopSecond >= 0 ? parts.matchFirst(first, hopSecond) : -1;
      if (hopFirst >= 0) return found(Cause::HOP, {hopFirst, hopSecond});
    }
    // the other part is unknown when it is not even a near miss of any row's part, and not
    // merely too short to be compared
    int a = lengthFits ? parts.matchFirst(first) : -1;
    int b = lengthFits ? parts.matchSecond(second) : -1;
    if (a >= 0 && b < 0 && parts.matchSecond(second, -1, 2) < 0) {
      return found(Cause::ONE_PART_UNKNOWN, {a});
    }
    if (b >= 0 && a < 0 && parts.matchFirst(first, -1, 2) < 0) {
      return found(Cause::ONE_PART_UNKNOWN, {b});
    }
  }
  if (nearMiss) return found(Cause::NEAR_MISS, {nearRow});
  lost.within = 0;
  if (!lengthFits) return found(Cause::LENGTH, {});
  return found(Cause::OTHER, {});
}

// The codes a report lists, each with the row it routes to now, for trying a change on them.
struct Routing {
  std::vector<const CodeCount*> codes;
  std::vector<Index> indexes;  // each code's index
  std::vector<int> now;        // each code's row, -1 when lost
  std::vector<Index> rows;
  Threshold threshold = 0;
  int32_t margin = -1;         // the run's -D
  std::vector<int> fileOfRow;  // the rows' files, when known
  int64_t lost = 0;            // the run's, codes not listed included
};

// What a rerun with other rows or another threshold would do with the listed codes.
struct Rerouted {
  int64_t lost = 0;   // lost reads after the change
  int64_t moved = 0;  // reads that route now and would go to another row or to none
  std::map<std::pair<int, int>, int64_t> moves;  // (row now, row after or -1): reads
  bool helps(const Routing& routing) const { return moved == 0 && lost < routing.lost; }
  // Counts the reads of a code that routes to now today and to after with the change.
  void note(int now, int after, int64_t reads) {
    if (now < 0) {
      lost -= reads;
      return;
    }
    moved += reads;
    moves[{now, after}] += reads;
    if (after < 0) lost += reads;
  }
};

// The codes routed with rowsAfter at thresholdAfter and marginAfter (-D, or -1), as quillsplit
// would. With the first matching row, rows that did not change keep their codes unless a changed
// row before them matches, so only the changed rows are searched for them.
Rerouted rerouteWith(const Routing& routing, const std::vector<Index>& rowsAfter,
                     Threshold thresholdAfter, int32_t marginAfter) {
  Rerouted out;
  out.lost = routing.lost;
  // a closest-row rule looks at every matching row: each code is routed afresh
  if (marginAfter >= 0) {
    RowSearch all(rowsAfter);
    std::vector<int> files = routing.fileOfRow;
    // a row added at the end writes a file of its own
    for (size_t r = files.size(); !files.empty() && r < rowsAfter.size(); r++) {
      files.push_back(*std::max_element(files.begin(), files.end()) + 1);
    }
    for (size_t i = 0; i < routing.codes.size(); i++) {
      int now = routing.now[i];
      int after = all.claim(routing.indexes[i], thresholdAfter, marginAfter, files).row;
      if (after != now) out.note(now, after, routing.codes[i]->reads);
    }
    return out;
  }
  std::vector<size_t> changed;
  std::vector<bool> isChanged(rowsAfter.size(), false);
  for (size_t r = 0; r < rowsAfter.size(); r++) {
    if (thresholdAfter != routing.threshold || r >= routing.rows.size() ||
        rowsAfter[r].repr() != routing.rows[r].repr()) {
      changed.push_back(r);
      isChanged[r] = true;
    }
  }
  RowSearch all(rowsAfter);
  RowSearch some;
  for (size_t r : changed) some.add(rowsAfter[r]);
  for (size_t i = 0; i < routing.codes.size(); i++) {
    const Index& code = routing.indexes[i];
    int now = routing.now[i];
    int after;
    if (now >= 0 && isChanged[static_cast<size_t>(now)]) {
      after = all.firstMatch(code, thresholdAfter);
    } else {
      int k = some.firstMatch(code, thresholdAfter);
      int first = k < 0 ? -1 : static_cast<int>(changed[static_cast<size_t>(k)]);
      after = first >= 0 && (now < 0 || first < now) ? first : now;
    }
    if (after != now) out.note(now, after, routing.codes[i]->reads);
  }
  return out;
}

// The codes routed by the run's own rule with rowsAfter at thresholdAfter.
Rerouted reroute(const Routing& routing, const std::vector<Index>& rowsAfter,
                 Threshold thresholdAfter) {
  return rerouteWith(routing, rowsAfter, thresholdAfter, routing.margin);
}

// The rows, with change made to those in fixed.
std::vector<Index> withRows(const Routing& routing, const std::set<int>& fixed,
                            Index (*change)(const Index&)) {
  std::vector<Index> rows = routing.rows;
  for (int r : fixed) rows[static_cast<size_t>(r)] = change(rows[static_cast<size_t>(r)]);
  return rows;
}

// The rows of candidates whose change, all made together, routes more reads and moves none;
// refused holds the others.
struct RowFix {
  std::set<int> rows;
  Rerouted result;
  std::set<int> refused;
  Rerouted refusedResult;  // the refused rows changed on their own
};

RowFix fixRows(const Routing& routing, const std::set<int>& candidates,
               Index (*change)(const Index&)) {
  RowFix fix;
  fix.result = reroute(routing, withRows(routing, candidates, change), routing.threshold);
  if (fix.result.helps(routing)) {
    fix.rows = candidates;
    return fix;
  }
  // one row at a time, in row order: a row joins when the rows with it still move no read and
  // lose fewer than without it
  fix.result = Rerouted{routing.lost, 0, {}};
  for (int row : candidates) {
    std::set<int> trial = fix.rows;
    trial.insert(row);
    Rerouted tried = reroute(routing, withRows(routing, trial, change), routing.threshold);
    if (tried.moved == 0 && tried.lost < fix.result.lost) {
      fix.rows = trial;
      fix.result = tried;
    } else {
      fix.refused.insert(row);
    }
  }
  if (!fix.refused.empty()) {
    fix.refusedResult = reroute(routing, withRows(routing, fix.refused, change), routing.threshold);
  }
  return fix;
}

// The first pair of rows that can both claim a read at threshold (-1, -1 when none).
std::pair<int, int> clashingRows(const std::vector<Index>& rows, Threshold threshold) {
  std::vector<ClashingPair> pairs = clashingPairs(rows, threshold);
  if (pairs.empty()) return {-1, -1};
  return {pairs.front().first, pairs.front().second};
}

Advice& addAdvice(Explanation& e, std::string text, std::string change,
                  std::optional<Cause> cause) {
  e.advice.push_back({std::move(text), std::move(change), cause});
  return e.advice.back();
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

// How far near misses are from their row at t: "are 2 mismatches per part from a row", or in the
// terms of a run given a number per part "are within 2 mismatches in the first index and 1 in the
// second of a row"
std::string mismatchesText(Threshold t, bool perPart) {
  if (!perPart) return "are " + count(t.first) + " mismatches per part from a row";
  return "are within " + count(t.first) + (t.first == 1 ? " mismatch" : " mismatches") +
         " in the first index and " + count(t.second) + " in the second of a row";
}

// How far apart two rows that can both claim a read at t are: "4 of each other in every part",
// or per part "4 of each other in the first index and 2 in the second"
std::string reachText(Threshold t, bool perPart) {
  if (!perPart) return count(2 * t.first) + " of each other in every part";
  return count(2 * t.first) + " of each other in the first index and " + count(2 * t.second) +
         " in the second";
}

// The threshold that routes the near misses one mismatch per part beyond t. A run given one
// number raises it; a run given a number per part raises only the parts those near misses need,
// each by one, and a change that leaves both parts at one number is that number (-t 1 for 1,0
// whose near misses are one off in the second index alone).
Threshold nextThreshold(const Explanation& e, const std::vector<Index>& rows, Threshold t) {
  if (!t.twoNumbers) return t.raised(1);
  bool first = false;
  bool second = false;
  for (const LostCode& code : e.causes[static_cast<size_t>(Cause::NEAR_MISS)].codes) {
    if (code.within != t.raised(1)) continue;
    Index read = codeIndex(code.code);
    const Index& row = rows[static_cast<size_t>(code.rows.at(0))];
    // the row is within t.raised(1) of the read, so the read's parts are at least as long
    first = first || Index(row.firstPart()).hammingDistance(Index(read.firstPart())) > t.first;
    second =
        second || (row.isDual() &&
                   Index(row.secondPart()).hammingDistance(Index(read.secondPart())) > t.second);
  }
  Threshold next = Threshold::ofParts(t.first + (first ? 1 : 0), t.second + (second ? 1 : 0));
  return next.first == next.second ? Threshold(next.first) : next;
}

// The lost reads of cause's codes whose first row is in rows.
int64_t readsOfRows(const CauseTotal& cause, const std::set<int>& rows) {
  int64_t reads = 0;
  for (const LostCode& code : cause.codes) {
    if (rows.count(code.rows.at(0)) > 0) reads += code.reads;
  }
  return reads;
}

// "with -R: 40 lost instead of 240; no routed read moves"
std::string figures(const std::string& with, const Rerouted& after, const Routing& routing) {
  return with + ": " + count(after.lost) + " lost instead of " + count(routing.lost) + "; " +
         (after.moved == 0 ? std::string("no routed read moves")
                           : count(after.moved) +
                                 " reads that route now would go to another "
                                 "row or to none");
}

// The largest moves, as "100 from b (...) to a (...)".
std::string movesText(const RunReport& report, const Explanation& e, const Rerouted& after) {
  std::vector<std::pair<std::pair<int, int>, int64_t>> moves(after.moves.begin(),
                                                             after.moves.end());
  std::stable_sort(moves.begin(), moves.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (size_t i = 0; i < moves.size() && i < 3; i++) {
    const auto& move = moves[i];
    text +=
        (i == 0 ? "" : "; ") + count(move.second) + " from " +
        rowLabel(report, e, move.first.first) + " to " +
        (move.first.second < 0 ? std::string("no row") : rowLabel(report, e, move.first.second));
  }
  if (moves.size() > 3) text += " and " + count(moves.size() - 3) + " more moves";
  return text;
}

// Gives the advice of a change that reruns quillsplit, once it has been tried on every code:
// the change when it loses fewer reads and moves none, else refusal, the reason and the moves.
void adviseRerun(const RunReport& report, Explanation& e, const Routing& routing, Cause cause,
                 const std::string& what, const std::string& with, const Rerouted& after,
                 const std::string& change, const std::string& refusal) {
  if (!e.complete) {
    char shown[32];
    snprintf(shown, sizeof shown, "%f", static_cast<double>(report.config.report_threshold));
    addAdvice(e,
              what + "; the report, written with -r " + shown +
                  ", lists only frequent codes, so the change cannot be tried on every read",
              "rerun quillsplit with -r -1 to check this change", cause);
    return;
  }
  Advice& advice = addAdvice(e, what + "; " + figures(with, after, routing),
                             after.helps(routing) ? change : refusal, cause);
  if (after.moved > 0) advice.text += ": " + movesText(report, e, after);
  advice.lostAfter = after.lost;
  advice.moved = after.moved;
}

// The lengths of a code's parts ({first, 0} for a single code).
std::pair<size_t, size_t> partLengths(const std::string& code) {
  size_t comma = code.find(',');
  if (comma == std::string::npos) return {code.size(), 0};
  return {comma, code.size() - comma - 1};
}

std::string lengthsText(std::pair<size_t, size_t> lengths) {
  return lengths.second == 0 ? count(lengths.first)
                             : count(lengths.first) + " + " + count(lengths.second);
}

// The lengths with the largest count, the shortest on a tie, and that count; {0, 0} and 0 when no
// count is above 0.
template <typename Count>
std::pair<std::pair<size_t, size_t>, Count> mostCommon(
    const std::map<std::pair<size_t, size_t>, Count>& counts) {
  std::pair<std::pair<size_t, size_t>, Count> most{{0, 0}, 0};
  for (const auto& lengths : counts) {
    if (lengths.second > most.second) most = lengths;
  }
  return most;
}

// The lengths most rows have, the sheet's index lengths.
std::pair<size_t, size_t> sheetLengths(const RunReport& report) {
  std::map<std::pair<size_t, size_t>, size_t> rows;
  for (const RowTally& row : report.rows) rows[partLengths(row.code)]++;
  return mostCommon(rows).first;
}

// A read's code as the sheet would hold it: each part cut to the sheet's length, the second
// written the other way round when the run turned the sheet's second indexes (-R).
std::string sheetCode(const RunReport& report, const std::string& code) {
  std::pair<size_t, size_t> lengths = sheetLengths(report);
  size_t comma = code.find(',');
  std::string first = code.substr(0, std::min(comma, lengths.first));
  if (comma == std::string::npos || lengths.second == 0) return first;
  std::string second = code.substr(comma + 1, lengths.second);
  if (report.config.reverse_second) second = Index::reverseComplement(second);
  return first + "," + second;
}

// What the verdict says once about lengths: index reads longer than the sheet's indexes (only
// their first bases are compared) and rows of different lengths.
void writeLengthNotes(const RunReport& report, const std::vector<CodeCount>& codes,
                      Explanation& e) {
  std::map<std::pair<size_t, size_t>, int64_t> readLengths;
  for (const CodeCount& code : codes) readLengths[partLengths(code.code)] += code.reads;
  auto [read, most] = mostCommon(readLengths);
  std::map<std::pair<size_t, size_t>, size_t> rowLengths;
  for (const RowTally& row : report.rows) rowLengths[partLengths(row.code)]++;
  std::pair<size_t, size_t> sheet = sheetLengths(report);
  bool dual = sheet.second > 0;
  if (rowLengths.size() == 1 && most > 0 &&
      (read.first > sheet.first || (dual && read.second > sheet.second)) &&
      read.first >= sheet.first && read.second >= sheet.second) {
    std::string compared =
        !dual || sheet.first == sheet.second
            ? "the first " + count(sheet.first) + (dual ? " of each" : "")
            : "the first " + count(sheet.first) + " and " + count(sheet.second) + " of each";
    e.notes.push_back(std::string(dual ? "index reads " : "index read ") + lengthsText(read) +
                      " cycles, sheet " + lengthsText(sheet) + ": " + compared +
                      (dual || sheet.first != 1 ? " are" : " is") + " compared");
  }
  if (rowLengths.size() > 1) {
    std::string text = "rows of the sheet differ in length:";
    size_t shown = 0;
    for (const auto& lengths : rowLengths) {
      text += (shown++ == 0 ? " " : ", ") + count(lengths.second) +
              (lengths.second == 1 ? " row of " : " rows of ") + lengthsText(lengths.first);
    }
    e.notes.push_back(text + "; each row is compared over its own length");
  }
}

// Advises -D 1 when the first matching row took reads while a later row was closer: tried on
// every code, it sends those reads to their closest row and loses the reads as close to two rows'
// files, and moves nothing else.
void adviseClosestRow(const RunReport& report, Explanation& e, const Routing& routing) {
  if (e.takenByEarlier == 0) return;
  Rerouted after = rerouteWith(routing, routing.rows, routing.threshold, 1);
  int64_t ambiguous = after.lost - routing.lost;
  int64_t closer = after.moved - ambiguous;
  // the code that lost the most reads to its first matching row, the first of equals
  const RowClash* largest = nullptr;
  for (const RowClash& clash : e.clashes) {
    if (!clash.takenCodes.empty() &&
        (largest == nullptr ||
         clash.takenCodes.front().reads > largest->takenCodes.front().reads)) {
      largest = &clash;
    }
  }
  std::string atLeast = e.complete ? "" : "at least ";
  std::string text =
      atLeast + count(e.takenByEarlier) +
      " reads went to the first matching row while a later row was closer, such as " +
      count(largest->takenCodes.front().reads) + " of " + largest->takenCodes.front().code +
      " to " + rowLabel(report, e, largest->pair.first) + " instead of " +
      rowLabel(report, e, largest->pair.second) + "; with -D 1: " + atLeast + count(closer) +
      " reads move to their closest row and " + atLeast + count(ambiguous) +
      " reads that route now become ambiguous and are lost (" + count(after.lost) +
      " lost instead of " + count(routing.lost) +
      "); no other read moves. This is the one advice that may lose reads that route now: here " +
      count(ambiguous) + ", since a read as close to two samples may belong to either";
  if (!e.complete) {
    char shown[32];
    snprintf(shown, sizeof shown, "%f", static_cast<double>(report.config.report_threshold));
    text += std::string("; the report, written with -r ") + shown +
            ", lists only frequent codes, so these counts are lower bounds";
  }
  Advice& advice = addAdvice(e, text, "rerun with -D 1", std::nullopt);
  advice.lostAfter = after.lost;
  advice.moved = after.moved;
}

void writeAdvice(const RunReport& report, Explanation& e, const Routing& routing, bool indexFiles) {
  const Threshold t = report.config.threshold;
  adviseClosestRow(report, e, routing);
  std::set<int> advisedRows;  // the rows that advice names
  auto cause = [&e](Cause c) -> const CauseTotal& { return e.causes[static_cast<size_t>(c)]; };
  const CauseTotal& orientation = cause(Cause::ORIENTATION);
  if (orientation.reads > 0) {
    // the whole run read the other way takes -R; some rows written the other way take a fix
    // of those rows in the sheet, as long as no row loses the reads it gets now
    std::vector<Index> allTurned;
    for (const Index& row : routing.rows) allTurned.push_back(turned(row));
    Rerouted whole = reroute(routing, allTurned, t);
    std::string option = report.config.reverse_second ? "without -R" : "with -R";
    std::set<int> rows = rowsOf(orientation);
    // rows the advice names, or that its change gives their reads
    if (e.complete && whole.helps(routing)) advisedRows.insert(rows.begin(), rows.end());
    if (!e.complete || whole.helps(routing)) {
      adviseRerun(report, e, routing, Cause::ORIENTATION,
                  count(orientation.reads) + " lost reads route to " + count(rows.size()) +
                      " of the " + count(report.rows.size()) +
                      " rows once the second index is reverse-complemented",
                  option, whole, "rerun " + option, "");
    } else {
      RowFix fix = fixRows(routing, rows, turned);
      advisedRows.insert(fix.rows.begin(), fix.rows.end());
      advisedRows.insert(fix.refused.begin(), fix.refused.end());
      std::string notWhole = "; " + figures(option, whole, routing);
      if (!fix.rows.empty()) {
        Advice& advice = addAdvice(
            e,
            count(readsOfRows(orientation, fix.rows)) +
                " lost reads route once the second index of these rows is "
                "reverse-complemented: " +
                rowList(report, e, fix.rows) + "; " +
                figures("with these rows fixed", fix.result, routing) + notWhole,
            "reverse-complement the second index of these rows in the sheet", Cause::ORIENTATION);
        advice.lostAfter = fix.result.lost;
        advice.moved = fix.result.moved;
        notWhole.clear();
      }
      if (!fix.refused.empty()) {
        Advice& advice =
            addAdvice(e,
                      count(readsOfRows(orientation, fix.refused)) +
                          " lost reads route once the second index is reverse-complemented, but " +
                          count(fix.refusedResult.moved) +
                          " reads these rows get now would then go "
                          "to another row or to none: " +
                          rowList(report, e, fix.refused) + notWhole,
                      "none: reverse-complementing these rows would lose the reads they get now",
                      Cause::ORIENTATION);
        advice.lostAfter = fix.refusedResult.lost;
        advice.moved = fix.refusedResult.moved;
      }
    }
  }
  if (e.hopRate > 0.02) {
    addAdvice(e,
              "index hopping: " + count(e.hopReads) +
                  " reads pair one row's first index with "
                  "another row's second index, " +
                  percentText(e.hopReads, e.matched) + " of the " + count(e.matched) +
                  " matched reads, above the 2% usually seen",
              "none: hopped reads cannot be given to a sample; unique dual indexes keep them out",
              Cause::HOP);
  }
  if (e.nearMissNext > 0) {
    Threshold raised = nextThreshold(e, routing.rows, t);
    std::string next = "-t " + raised.text();
    std::string what = count(e.nearMissNext) + " lost reads " +
                       mismatchesText(raised, t.twoNumbers) + " and would route at " + next;
    std::pair<int, int> clash = clashingRows(routing.rows, raised);
    Rerouted after = reroute(routing, routing.rows, raised);
    std::string clashText = clash.first < 0
                                ? "; no two rows are within " + reachText(raised, t.twoNumbers) +
                                      ", so none can claim another's reads"
                                : "; " + rowLabel(report, e, clash.first) + " and " +
                                      rowLabel(report, e, clash.second) + " are within " +
                                      reachText(raised, t.twoNumbers) +
                                      " and can both claim a read at " + next;
    if (after.moved == 0 && clash.first >= 0) clashText += ", though none of this run's does";
    adviseRerun(report, e, routing, Cause::NEAR_MISS, what, "with " + next, after,
                "rerun with " + next, "none: " + next + " would let rows claim each other's reads");
    if (e.complete) e.advice.back().text += clashText;
  }
  const CauseTotal& unknown = cause(Cause::UNKNOWN_FREQUENT);
  for (size_t i = 0; i < unknown.codes.size() && i < 3; i++) {
    const LostCode& code = unknown.codes[i];
    // the row as the lab enters it, in the sheet's lengths, and routed as quillsplit would
    std::string row = sheetCode(report, code.code);
    std::vector<Index> rows = routing.rows;
    Index added = codeIndex(row);
    rows.push_back(report.config.reverse_second ? turned(added) : added);
    std::string asRead = row == code.code ? "" : " (the code read: " + code.code + ")";
    adviseRerun(report, e, routing, Cause::UNKNOWN_FREQUENT,
                count(code.reads) + " reads (" + percentText(code.reads, e.reads) +
                    " of all) carry " + code.code +
                    (code.members > 1 ? " or a code within -t of it" : "") +
                    ", which matches no row: perhaps a sample missing from the sheet",
                "with a row for it at the end of the sheet", reroute(routing, rows, t),
                "add a row for " + row + asRead +
                    " at the end of the sheet if it is one of this run's samples",
                "none");
  }
  const CauseTotal& swappedReads = cause(Cause::SWAPPED);
  // With index files, every read's parts swapped at once is the two files given the other way
  // round: their order fixes it, and the sheet stays as it is. Whether it is every read is tried
  // on the run's codes, all rows swapped, as for -R.
  std::vector<Index> allSwapped;
  for (const Index& row : routing.rows) allSwapped.push_back(swapped(row));
  Rerouted filesTurned =
      swappedReads.reads > 0 && indexFiles ? reroute(routing, allSwapped, t) : Rerouted{};
  if (swappedReads.reads > 0 && indexFiles && (!e.complete || filesTurned.helps(routing))) {
    std::set<int> rows = rowsOf(swappedReads);
    advisedRows.insert(rows.begin(), rows.end());
    adviseRerun(report, e, routing, Cause::SWAPPED,
                count(swappedReads.reads) +
                    " lost reads route with their two index parts swapped, for " +
                    rowList(report, e, rows) +
                    ": the run read its indexes from index files (-I), given the other way round",
                "with the index files the other way round", filesTurned,
                "rerun with the index files the other way round: -I I1,I2, the file of the "
                "first index first",
                "");
  } else if (swappedReads.reads > 0) {
    std::set<int> rows = rowsOf(swappedReads);
    advisedRows.insert(rows.begin(), rows.end());
    if (!e.complete) {
      adviseRerun(report, e, routing, Cause::SWAPPED,
                  count(swappedReads.reads) +
                      " lost reads route with their two index parts swapped, for " +
                      rowList(report, e, rows),
                  "", Rerouted{}, "", "");
    } else {
      RowFix fix = fixRows(routing, rows, swapped);
      if (!fix.rows.empty()) {
        adviseRerun(report, e, routing, Cause::SWAPPED,
                    count(readsOfRows(swappedReads, fix.rows)) +
                        " lost reads route with their two index parts swapped, for " +
                        rowList(report, e, fix.rows),
                    "with these rows fixed", fix.result,
                    "swap the two indexes of these rows in the sheet", "");
      }
      if (!fix.refused.empty()) {
        Advice& advice = addAdvice(
            e,
            count(readsOfRows(swappedReads, fix.refused)) +
                " lost reads route with their two index parts swapped, but " +
                count(fix.refusedResult.moved) +
                " reads these rows get now would then go to another row or to none: " +
                rowList(report, e, fix.refused),
            "none: swapping these rows would lose the reads they get now", Cause::SWAPPED);
        advice.lostAfter = fix.refusedResult.lost;
        advice.moved = fix.refusedResult.moved;
      }
    }
  }
  const CauseTotal& length = cause(Cause::LENGTH);
  if (length.reads > 0) {
    addAdvice(e,
              count(length.reads) +
                  " lost reads carry an index part shorter than every row's, such as " +
                  length.codes.front().code,
              "check the index lengths in the sheet and -l", Cause::LENGTH);
  }
  const CauseTotal& ambiguous = cause(Cause::AMBIGUOUS);
  if (ambiguous.reads > 0) {
    const LostCode& code = ambiguous.codes.front();
    addAdvice(e,
              count(ambiguous.reads) +
                  " lost reads are ambiguous: a row of another file is "
                  "fewer than " +
                  count(report.config.margin) + " mismatches further from them than their " +
                  "closest row, such as " + code.code + " between " +
                  rowLabel(report, e, code.rows.at(0)) + " and " +
                  rowLabel(report, e, code.rows.at(1)),
              "none: a read as close to two samples may belong to either", Cause::AMBIGUOUS);
  }
  const CauseTotal& noSignalReads = cause(Cause::NO_SIGNAL);
  if (noSignalReads.reads > 0) {
    addAdvice(e,
              count(noSignalReads.reads) + " lost reads (" +
                  percentText(noSignalReads.reads, e.lost) +
                  " of lost) have no signal in their index: empty clusters, mostly G or N",
              "none: no sample can claim them", Cause::NO_SIGNAL);
  }
  const CauseTotal& notRead = cause(Cause::INDEX_NOT_READ);
  if (notRead.reads > 0) {
    addAdvice(e,
              count(notRead.reads) +
                  " lost reads have one index part without signal while the "
                  "other matches a row: that index read failed for them",
              "none: one part alone does not say which row", Cause::INDEX_NOT_READ);
  }
  const CauseTotal& withN = cause(Cause::N_IN_INDEX);
  if (withN.reads > 0) {
    addAdvice(e,
              count(withN.reads) +
                  " lost reads have an N in the index and would match a row if N "
                  "agreed with any base",
              "none: N counts as a mismatch", Cause::N_IN_INDEX);
  }
  // a row that advice above already names gets no second piece of advice
  std::set<int> starved;
  for (const RowBalance& b : e.balance) {
    if (b.starved && advisedRows.count(b.row) == 0) starved.insert(b.row);
  }
  if (!starved.empty()) {
    addAdvice(
        e,
        (starved.size() == 1 ? std::string("1 row has") : count(starved.size()) + " rows have") +
            " under a quarter of an even share (" + count(e.evenShare) +
            " reads): " + rowList(report, e, starved, 8),
        unknown.reads > 0 ? "check these rows' indexes against the unknown frequent codes"
                          : "check these rows' indexes in the sheet",
        std::nullopt);
  }
  if (!e.complete && e.unlisted > 0) {
    char shown[32];
    snprintf(shown, sizeof shown, "%f", static_cast<double>(report.config.report_threshold));
    addAdvice(e,
              count(e.unlisted) +
                  " lost reads carry codes the report does not list (written "
                  "with -r " +
                  shown + ")",
              "rerun quillsplit with -r -1 to explain every lost read", Cause::OTHER);
  }
}

// Counts code's reads in the clash of its first matching row, row, with a later row that is
// closer, when there is one (a run routed to the first matching row).
void noteTaken(const RowSearch& search, const Index& code, const CodeCount& entry, int row,
               const RunReport& report, Explanation& e) {
  if (report.config.margin >= 0) return;
  RowSearch::Claim closest = search.claim(code, report.config.threshold, 0, report.fileOfRow);
  if (closest.closest == row) return;
  // the pairs are in row order; both rows match the code, so they are a pair
  auto at =
      std::lower_bound(e.clashes.begin(), e.clashes.end(), std::make_pair(row, closest.closest),
                       [](const RowClash& clash, const std::pair<int, int>& rows) {
                         return std::make_pair(clash.pair.first, clash.pair.second) < rows;
                       });
  if (at == e.clashes.end() || at->pair.first != row || at->pair.second != closest.closest) return;
  at->takenReads += entry.reads;
  at->takenCodes.push_back(entry);
  e.takenByEarlier += entry.reads;
}

// The pairs of rows the hopped codes join, each with the reads of its codes, most reads first,
// then by the rows' codes: the codes of one pair differ only by the errors within -t.
std::vector<HoppedPair> hopPairsOf(const RunReport& report, const CauseTotal& hops) {
  std::map<std::pair<int, int>, int64_t> readsOf;
  for (const LostCode& code : hops.codes) readsOf[{code.rows.at(0), code.rows.at(1)}] += code.reads;
  std::vector<HoppedPair> pairs;
  for (const auto& pair : readsOf)
    pairs.push_back({pair.first.first, pair.first.second, pair.second});
  auto codeOf = [&](int row) -> const std::string& {
    return report.rows[static_cast<size_t>(row)].code;
  };
  std::stable_sort(pairs.begin(), pairs.end(), [&](const HoppedPair& a, const HoppedPair& b) {
    if (a.reads != b.reads) return a.reads > b.reads;
    if (codeOf(a.i1Row) != codeOf(b.i1Row)) return codeOf(a.i1Row) < codeOf(b.i1Row);
    return codeOf(a.i2Row) < codeOf(b.i2Row);
  });
  return pairs;
}

// Ambiguous reads are a cause of runs made with -D alone, where it is tried, and listed, first.
void orderCauses(Explanation& e) {
  auto ambiguous = e.causes.begin() + static_cast<long>(Cause::AMBIGUOUS);
  if (e.margin < 0) {
    e.causes.erase(ambiguous);
  } else {
    std::rotate(e.causes.begin(), ambiguous, ambiguous + 1);
  }
}

}  // namespace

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
                       const std::vector<std::string>& rowFiles, bool indexFiles) {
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
  if (!report.hasSheet) {
    orderCauses(e);
    return e;
  }

  const Threshold t = report.config.threshold;
  std::vector<Index> rows = rowIndexes(report);
  RowSearch search(rows);
  std::vector<Index> turnedRows;
  for (const Index& row : rows) turnedRows.push_back(turned(row));
  RowSearch turnedSearch(turnedRows);
  RowParts parts(report, t);
  e.closest = closestRows(rows);
  e.margin = report.config.margin;
  for (ClashingPair& pair : clashingPairs(rows, t)) e.clashes.push_back({std::move(pair), 0, {}});
  int32_t t2 = distanceLimit(report.rows, t);
  e.clashWarning = report.minDistance - t2 <= 0;
  e.nextThresholdClashes = clashingRows(rows, t.raised(1)).first >= 0;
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
  Routing routing;
  routing.rows = rows;
  routing.threshold = t;
  routing.margin = report.config.margin;
  routing.fileOfRow = report.fileOfRow;
  routing.lost = report.lost;
  for (const CodeCount& entry : candidates) {
    if (entry.reads == 0) continue;
    Index code = codeIndex(entry.code);
    RowSearch::Claim route = routeOf(report, search, code);
    int row = route.row;
    routing.codes.push_back(&entry);
    routing.indexes.push_back(code);
    routing.now.push_back(row);
    if (row >= 0) {
      noteTaken(search, code, entry, row, report, e);
      continue;
    }
    known += entry.reads;
    size_t comma = entry.code.find(',');
    if (parts.matchFirst(entry.code.substr(0, comma)) >= 0) firstPartKnown += entry.reads;
    if (comma != std::string::npos && parts.matchSecond(entry.code.substr(comma + 1)) >= 0) {
      secondPartKnown += entry.reads;
    }
    // a code the router itself found between two rows' files is lost by -D, whatever else fits
    Classified c = route.closest >= 0
                       ? Classified{Cause::AMBIGUOUS,
                                    LostCode{entry.code, entry.reads, {route.closest, route.rival}}}
                       : classify(entry, rows, search, turnedSearch, parts, report);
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
  e.partMatchReads.push_back(firstPartKnown);
  if (dualSheet) e.partMatchReads.push_back(secondPartKnown);
  e.listedLost = known;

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
  e.hopPairs = hopPairsOf(report, e.causes[static_cast<size_t>(Cause::HOP)]);
  for (const LostCode& code : e.causes[static_cast<size_t>(Cause::NEAR_MISS)].codes) {
    if (code.within == t.raised(1)) e.nearMissNext += code.reads;
  }
  for (RowClash& clash : e.clashes) {
    std::stable_sort(clash.takenCodes.begin(), clash.takenCodes.end(),
                     [](const CodeCount& a, const CodeCount& b) { return a.reads > b.reads; });
  }
  writeLengthNotes(report, candidates, e);
  writeAdvice(report, e, routing, indexFiles);
  orderCauses(e);
  return e;
}
