/*
 * Keeps the read, mismatch and quality counts of a run by sample row, and turns them into a
 * TAB-separated table and back. emptyMetrics lays out the rows, countQualities and takeIndexCounts
 * supply counts, and writeMetrics prints what readMetrics can parse. Tables can then be summed,
 * held against a report, or grouped by sample over lanes. Rows are matched by position in much of
 * this: the sheet's rows come first, then one closing row, "lost" or "all", while the row of
 * filtered reads is held apart in leftOut. Whole counts are what is stored and added; sharesOf
 * divides them at the end.
 */
#include "runMetrics.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "util.h"

// The row of a run folder's reads that failed its filter and were left out
static const char kLeftOutRow[] = "filtered";

// The reads a report's run folders left out: those of its tiles that failed the filter, unless
// the run wrote them.
static int64_t leftOutOf(const RunReport& report) {
  // Tiles of 1000 and 500 clusters, of which 900 and 450 passed, give 100 + 50 = 150.
  int64_t leftOut = 0;
  if (report.failedKept) return 0;
  for (const TileCount& tile : report.tiles) leftOut += tile.clusters - tile.passed;
  return leftOut;
}

namespace {

// The table's columns, in order; the header line names them so.
const char* const kColumns[] = {"row",
                                "index",
                                "sample",
                                "file",
                                "reads",
                                "perfect_index_reads",
                                "one_mismatch_index_reads",
                                "r1_bases",
                                "r1_q30_bases",
                                "r1_quality_sum",
                                "r2_bases",
                                "r2_q30_bases",
                                "r2_quality_sum",
                                "index_bases",
                                "index_quality_sum"};
const size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
// Positions in kColumns, so the two must change together. A read takes three cells and the index
// two, as it has no Q30 cell: R1 is 7, R2 is 10, INDEX_BASES is 13, and the columns number 15.
enum Column {
  ROW,
  INDEX,
  SAMPLE,
  FILE_NAME,
  READS,
  PERFECT,
  ONE_MISMATCH,
  R1,
  R2 = R1 + 3,
  INDEX_BASES = R2 + 3
};

// A quality byte's value: Phred+33, bytes outside '!'..'~' held to its ends.
struct QualityTable {
  uint8_t value[256];
  QualityTable() {
    // '!' (33) gives 0, '?' (63) gives 30 and '~' (126) gives 93.
    for (int c = 0; c < 256; c++)
      value[c] = static_cast<uint8_t>(c < 33 ? 0 : c > 126 ? 93 : c - 33);
  }
};
const QualityTable kQuality;

// Counts beyond any run's bases are refused, so that sums of tables cannot overflow.
const int64_t kMostCount = INT64_MAX / 1024;

// The first byte must be a digit because strtoll itself would skip blanks and take a sign. The
// number must also fill the whole cell: "12" is taken, while "", "-3", " 5" and "7x" are refused.
// value is set only on success.
bool parseCount(const std::string& text, int64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise refuse a good count.
  errno = 0;
  long long parsed = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed > kMostCount) return false;
  value = parsed;
  return true;
}

// The header line: first, then the columns of the counts, TAB-separated.
std::string headerLine(const std::string& first = "row\tindex\tsample\tfile") {
  std::string header = first;
  for (size_t c = READS; c < kColumnCount; c++) header += std::string("\t") + kColumns[c];
  return header;
}

// The TAB is written for an absent count too, so that the cells after it keep their columns.
void writeCount(int64_t value, bool present, FILE* dest) {
  if (present)
    fprintf(dest, "\t%" PRId64, value);
  else
    fputc('\t', dest);
}

// A row's counts, each after a TAB, and its line end; a column the table does not have is left
// empty.
void writeCounts(const RowMetrics& row, const RunMetrics& table, FILE* dest) {
  // The row begins with a TAB, so callers end their own leading cells without one.
  fprintf(dest, "\t%" PRId64, row.reads);
  // The mismatch cells are filled for sheet rows alone. readMetrics demands the same of them, so
  // the two must agree.
  writeCount(row.perfect, row.isSheetRow(), dest);
  writeCount(row.oneMismatch, row.isSheetRow(), dest);
  for (int r = 0; r < 2; r++) {
    bool present = r == 0 || table.paired;
    writeCount(row.read[r].bases, present, dest);
    writeCount(row.read[r].q30Bases, present, dest);
    writeCount(row.read[r].qualitySum, present, dest);
  }
  writeCount(row.index.bases, table.indexQualities, dest);
  writeCount(row.index.qualitySum, table.indexQualities, dest);
  fputc('\n', dest);
}

// Adds the counts of from to into.
void addCounts(RowMetrics& into, const RowMetrics& from) {
  into.reads += from.reads;
  into.perfect += from.perfect;
  into.oneMismatch += from.oneMismatch;
  into.read[0].add(from.read[0]);
  into.read[1].add(from.read[1]);
  into.index.add(from.index);
}

// Counts are 0 or more, so -1 cannot be mistaken for a real share; it marks that there was nothing
// to divide by.
double quotient(int64_t n, int64_t m) {
  return m == 0 ? -1 : static_cast<double>(n) / static_cast<double>(m);
}

// The counts of the cells from column first on, one per value; false when a cell is not a count
// while present says they are filled, or not empty while it says they are not.
bool readCells(const std::vector<std::string>& fields, size_t first,
               std::initializer_list<int64_t*> values, bool present) {
  // The fields are not checked against their number here: the caller must have done so. When a
  // cell is refused, the values before it have already been set.
  size_t column = first;
  for (int64_t* value : values) {
    const std::string& cell = fields[column++];
    if (present ? !parseCount(cell, *value) : !cell.empty()) return false;
  }
  return true;
}

// One read's (or the index's) cells: bases, then Q30 bases unless withQ30 is false, then the
// quality sum; false as readCells is, or when the counts cannot be a read's.
bool readQualityCells(const std::vector<std::string>& fields, size_t first, bool withQ30,
                      bool present, QualityCounts& counts) {
  bool read = withQ30 ? readCells(fields, first,
                                  {&counts.bases, &counts.q30Bases, &counts.qualitySum}, present)
                      : readCells(fields, first, {&counts.bases, &counts.qualitySum}, present);
  // No quality is above 93, so 10 bases can sum to 930 at most. The product stays within 64 bits
  // because parseCount refuses bases above INT64_MAX / 1024.
  return read && counts.q30Bases <= counts.bases && counts.qualitySum <= 93 * counts.bases;
}

}  // namespace

void QualityCounts::add(const QualityCounts& other) {
  bases += other.bases;
  q30Bases += other.q30Bases;
  qualitySum += other.qualitySum;
}

bool QualityCounts::operator==(const QualityCounts& other) const {
  return bases == other.bases && q30Bases == other.q30Bases && qualitySum == other.qualitySum;
}

// Adds to counts instead of setting them, so one object can gather many reads. Where SSE2 is
// there, strings of 16 bytes or more are counted by it alone and shorter ones by the plain loop,
// so both ways must give the same result. The qualities "!?I" are 0, 30 and 40: 3 bases, 2 of them
// Q30, and a sum of 70.
void countQualities(const char* qualities, size_t count, QualityCounts& counts) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(qualities);
  uint64_t sum = 0;
  uint64_t high = 0;
  size_t counted = 0;  // bytes counted before the last loop
#ifdef __SSE2__
  // The tail step loads the sixteen bytes that end at count, which for a shorter string would
  // begin before its start.
  if (count >= 16) {
    // sixteen bytes at a time, each held to '!'..'~': their sum (33 too many each, taken off at the
    // end), and those of '?' (30) or more counted a byte per lane for up to 255 rounds
    const __m128i lowest = _mm_set1_epi8('!');
    const __m128i highest = _mm_set1_epi8('~');
    const __m128i q30 = _mm_set1_epi8('!' + 30);
    const __m128i zero = _mm_setzero_si128();
    // The comparisons must be unsigned. As signed bytes, those from 0x80 up would be negative and
    // be held to '!', where the table gives them 93.
    auto held = [&](size_t at) {
      __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      return _mm_min_epu8(_mm_max_epu8(text, lowest), highest);
    };
    // 0xFF in each lane of a value of '?' or more; none in a lane of 0
    auto isHigh = [&](__m128i values) { return _mm_cmpeq_epi8(_mm_max_epu8(values, q30), values); };
    __m128i sums = zero;
    __m128i highs = zero;
    // The multiple of 16 at or below count: 150 bytes give 144, leaving 6 for the tail.
    size_t whole = count & ~size_t{15};
    size_t i = 0;
    while (i < whole) {
      // A lane gains at most 1 a round, so it can reach 255 here and would wrap to 0 in a further
      // round. Its counts move to the wide sums in highs before that.
      size_t stop = std::min(whole, i + 255 * 16);
      __m128i highLanes = zero;
      for (; i < stop; i += 16) {
        __m128i values = held(i);
        // Taken against zero, _mm_sad_epu8 adds up the eight bytes of each half into a 64-bit
        // lane.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(values, zero));
        // 0xFF is -1 as a byte, so subtracting it adds 1 to the lane.
        highLanes = _mm_sub_epi8(highLanes, isHigh(values));
      }
      highs = _mm_add_epi64(highs, _mm_sad_epu8(highLanes, zero));
    }
    if (whole < count) {
      // the last sixteen bytes, those counted already set to 0
      static const uint8_t kLastLanes[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      // The load slides over the table so that the last count - whole lanes are 0xFF. For 20 bytes
      // it starts at entry 4 and gives twelve zeros and four 0xFF: of bytes 4 to 19, just 16 to 19
      // are kept.
      __m128i lanes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastLanes + (count - whole)));
      // The mask must come after the clamp, which would otherwise raise the zeroed lanes to '!'
      // and add 33 for each.
      __m128i values = _mm_and_si128(held(count - 16), lanes);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(values, zero));
      // These lanes go into the sum directly, so each 0xFF is first cut down to 1.
      highs =
          _mm_add_epi64(highs, _mm_sad_epu8(_mm_and_si128(isHigh(values), _mm_set1_epi8(1)), zero));
    }
    // Brings the totals of the two halves together in the lower lane, the one read out below.
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    highs = _mm_add_epi64(highs, _mm_unpackhi_epi64(highs, highs));
    // Every byte is in the sum once, 33 too high. Sixteen 'I' bytes sum to 16 * 73 = 1168; less
    // 528 that is 640, or 16 * 40.
    sum = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) - uint64_t{'!'} * count;
    high = static_cast<uint64_t>(_mm_cvtsi128_si64(highs));
    // Leaves the plain loop nothing to do.
    counted = count;
  }
#endif
  for (size_t i = counted; i < count; i++) {
    unsigned value = kQuality.value[bytes[i]];
    sum += value;
    high += value >= 30;
  }
  counts.bases += static_cast<int64_t>(count);
  counts.q30Bases += static_cast<int64_t>(high);
  counts.qualitySum += static_cast<int64_t>(sum);
}

bool RowMetrics::operator==(const RowMetrics& other) const {
  return row == other.row && code == other.code && name == other.name && file == other.file &&
         reads == other.reads && perfect == other.perfect && oneMismatch == other.oneMismatch &&
         read[0] == other.read[0] && read[1] == other.read[1] && index == other.index;
}

bool RunMetrics::operator==(const RunMetrics& other) const {
  return paired == other.paired && indexQualities == other.indexQualities && rows == other.rows &&
         leftOut == other.leftOut;
}

// Lays out the rows with their names and no counts added. Two sheet rows become "1", "2" and
// "lost"; with no rows and no sheet there is the single row "all".
RunMetrics emptyMetrics(const std::vector<RowTally>& rows, bool hasSheet, bool paired,
                        bool indexQualities, bool leftOutRow) {
  RunMetrics metrics;
  metrics.paired = paired;
  metrics.indexQualities = indexQualities;
  for (size_t r = 0; r < rows.size(); r++) {
    RowMetrics row;
    row.row = std::to_string(r + 1);
    row.code = rows[r].code;
    row.name = rows[r].name;
    metrics.rows.push_back(row);
  }
  metrics.rows.emplace_back();
  metrics.rows.back().row = hasSheet ? "lost" : "all";
  // The row of filtered reads stays out of rows, so that rows.back() is the closing row for the
  // code that fills or checks it.
  if (leftOutRow) {
    metrics.leftOut.emplace();
    metrics.leftOut->row = kLeftOutRow;
  }
  return metrics;
}

// byDistance is indexed by the number of mismatches and may be shorter than two entries. {90, 8,
// 2} gives perfect 90 and oneMismatch 8, and the 2 goes in neither column. The counts are set, not
// added, so a second call does not double them.
void takeIndexCounts(RunMetrics& metrics, const std::vector<RowTally>& rows) {
  for (size_t r = 0; r < rows.size() && r < metrics.rows.size(); r++) {
    const std::vector<int64_t>& byDistance = rows[r].byDistance;
    metrics.rows[r].perfect = byDistance.empty() ? 0 : byDistance[0];
    metrics.rows[r].oneMismatch = byDistance.size() > 1 ? byDistance[1] : 0;
  }
}

// readMetrics compares the header exactly and depends on this order of rows, so a change here
// needs one there.
void writeMetrics(const RunMetrics& metrics, FILE* dest) {
  fprintf(dest, "%s\n", headerLine().c_str());
  auto writeRow = [&](const RowMetrics& row) {
    fprintf(dest, "%s\t%s\t%s\t%s", row.row.c_str(), row.code.c_str(), row.name.c_str(),
            row.file.c_str());
    writeCounts(row, metrics, dest);
  };
  for (const RowMetrics& row : metrics.rows) writeRow(row);
  if (metrics.leftOut) writeRow(*metrics.leftOut);
}

// Checks the format while going through the lines: sheet rows numbered from 1 without a gap, one
// closing row, then at most one row of filtered reads. After a false return metrics may hold the
// rows read so far and is not to be used.
bool readMetrics(const std::string& text, const std::string& fileName, RunMetrics& metrics,
                 std::string& error) {
  metrics = RunMetrics();
  size_t start = 0;
  int lineNumber = 0;
  bool lastRow = false;
  // a table of an earlier version has no file column: its cells stand one column to the left
  size_t shift = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A row cut off inside its last number could still parse, with digits missing. Asking for the
    // line end catches that.
    if (end == std::string::npos) {
      error = "'" + fileName + "' is not a metrics table: its last line does not end";
      return false;
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    lineNumber++;
    auto fail = [&](const std::string& why) {
      error = "'" + fileName + "' is not a metrics table: line " + std::to_string(lineNumber) +
              " " + why;
      return false;
    };
    if (lineNumber == 1) {
      if (line == headerLine("row\tindex\tsample")) {
        shift = 1;
      } else if (line != headerLine()) {
        return fail("is not its header line");
      }
      continue;
    }
    if (metrics.leftOut) return fail("follows the row of the reads that failed the filter");
    // The name is compared together with its TAB, so a longer word that begins the same way does
    // not pass.
    if (lastRow && line.compare(0, strlen(kLeftOutRow) + 1, std::string(kLeftOutRow) + "\t") != 0) {
      return fail("follows the row of lost reads");
    }
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() != kColumnCount - shift) {
      return fail("has " + std::to_string(fields.size()) + " fields, not " +
                  std::to_string(kColumnCount - shift));
    }
    // Puts in an empty file cell, so that the Column positions hold for both layouts from here on.
    if (shift != 0) fields.insert(fields.begin() + FILE_NAME, std::string());
    RowMetrics row;
    row.row = fields[ROW];
    row.code = fields[INDEX];
    row.name = fields[SAMPLE];
    row.file = fields[FILE_NAME];
    // The number this row must carry if it is a sheet row. It is compared as text, so "03" does
    // not pass for 3, and a repeated or missing row is refused.
    size_t rowNumber = metrics.rows.size() + 1;
    if (lastRow) {
      if (!row.code.empty() || !row.name.empty() || !row.file.empty()) {
        return fail("names a row for the reads that failed the filter");
      }
    } else if (row.row == "lost" || row.row == "all") {
      if (!row.code.empty() || !row.name.empty()) return fail("names a row for its lost reads");
      // "all" closes a table made without a sheet, so no row may stand before it.
      if (row.row == "all" && rowNumber != 1) return fail("counts every read after sheet rows");
      lastRow = true;
    } else if (row.row != std::to_string(rowNumber) || row.code.empty()) {
      return fail("is not row " + std::to_string(rowNumber) + " with its index");
    }
    // The header is the same whether or not read 2 and index qualities were counted, so the first
    // row's cells decide it. Later rows must fill or leave empty the same columns.
    if (rowNumber == 1) {
      metrics.paired = !fields[R2].empty();
      metrics.indexQualities = !fields[INDEX_BASES].empty();
    }
    bool sheetRow = row.isSheetRow();
    // The order matters: row.reads has to be parsed before the mismatch counts are compared with
    // it. Their sum may be lower than the reads, as more distant matches are in neither, and the
    // limit in parseCount keeps it from overflowing.
    bool counted = parseCount(fields[READS], row.reads) &&
                   readCells(fields, PERFECT, {&row.perfect, &row.oneMismatch}, sheetRow) &&
                   row.perfect + row.oneMismatch <= row.reads &&
                   readQualityCells(fields, R1, true, true, row.read[0]) &&
                   readQualityCells(fields, R2, true, metrics.paired, row.read[1]) &&
                   readQualityCells(fields, INDEX_BASES, false, metrics.indexQualities, row.index);
    if (!counted) return fail("holds a count that is missing, not a whole number or too large");
    if (lastRow && row.row == kLeftOutRow) {
      metrics.leftOut = row;
      // Any line after this one is refused at the top of the loop, because leftOut is now set.
      continue;
    }
    metrics.rows.push_back(row);
  }
  if (lineNumber == 0) {
    error = "'" + fileName + "' is not a metrics table: it is empty";
    return false;
  }
  // Each line may be whole and the table still cut short between two of them; the absent closing
  // row shows it.
  if (!lastRow) {
    error = "'" + fileName + "' is not a metrics table: it ends before its row of lost reads";
    return false;
  }
  return true;
}

// Adds the counts of part to the rows at the same positions in sum, which must already hold a
// table of the same shape. All rows are compared before the first is added, so a refused part
// leaves sum as it was. The file names are not compared, and sum keeps its own.
bool addMetrics(RunMetrics& sum, const RunMetrics& part, const std::string& partName,
                std::string& error) {
  bool sameRows = part.paired == sum.paired && part.indexQualities == sum.indexQualities &&
                  part.rows.size() == sum.rows.size();
  // Testing sameRows first keeps the loop from indexing past the end when the sizes differ.
  for (size_t r = 0; sameRows && r < part.rows.size(); r++) {
    sameRows = part.rows[r].row == sum.rows[r].row && part.rows[r].code == sum.rows[r].code &&
               part.rows[r].name == sum.rows[r].name;
  }
  if (!sameRows) {
    error = "the metrics table '" + partName + "' has other rows or columns than the first";
    return false;
  }
  for (size_t r = 0; r < part.rows.size(); r++) addCounts(sum.rows[r], part.rows[r]);
  // a part of FASTQ inputs alone, or one that kept the failed reads, has no such row
  if (part.leftOut && !sum.leftOut) {
    // Copying the whole row brings its name along as well as its counts.
    sum.leftOut = *part.leftOut;
  } else if (part.leftOut) {
    addCounts(*sum.leftOut, *part.leftOut);
  }
  return true;
}

// Builds the rows the report calls for with emptyMetrics and takeIndexCounts, then reports the
// first difference. The quality counts are not compared, and the column flags are taken from the
// table itself, so neither can cause a refusal.
bool metricsFitReport(const RunMetrics& metrics, const RunReport& report,
                      const std::string& metricsName, const std::string& reportName,
                      std::string& error) {
  auto fail = [&](const std::string& why) {
    error = "the metrics table '" + metricsName + "' does not belong to the report '" + reportName +
            "': " + why;
    return false;
  };
  size_t sheetRows = report.hasSheet ? report.rows.size() : 0;
  // The one more is the closing row. As the size is tested first, back() is not reached on an
  // empty table, and the loop below stays within both lists.
  if (metrics.rows.size() != sheetRows + 1 ||
      metrics.rows.back().row != (report.hasSheet ? "lost" : "all")) {
    return fail("it has " + std::to_string(metrics.rows.size()) + " rows where the report has " +
                std::to_string(sheetRows) +
                (report.hasSheet ? " and its lost reads" : " and no sheet"));
  }
  RunMetrics expected = emptyMetrics(report.hasSheet ? report.rows : std::vector<RowTally>(),
                                     report.hasSheet, metrics.paired, metrics.indexQualities);
  takeIndexCounts(expected, report.rows);
  for (size_t r = 0; r < sheetRows; r++) {
    const RowMetrics& row = metrics.rows[r];
    const RowMetrics& want = expected.rows[r];
    if (row.code != want.code || row.name != want.name) {
      return fail("row " + row.row + " is '" + row.code + "' '" + row.name +
                  "' where the report's is '" + want.code + "' '" + want.name + "'");
    }
    if (row.reads != report.rows[r].total() || row.perfect != want.perfect ||
        row.oneMismatch != want.oneMismatch) {
      return fail("row " + row.row + " counts " + std::to_string(row.reads) +
                  " reads where the report counts " + std::to_string(report.rows[r].total()) +
                  ", or other index mismatches");
    }
  }
  // With a sheet the closing row answers for the lost reads, without one for all the reads of the
  // report.
  int64_t lastReads = report.hasSheet ? report.lost : report.reads;
  if (metrics.rows.back().reads != lastReads) {
    const char* what = report.hasSheet ? " lost reads" : " reads";
    return fail("it counts " + std::to_string(metrics.rows.back().reads) + what +
                " where the report counts " + std::to_string(lastReads));
  }
  int64_t leftOut = leftOutOf(report);
  // An absent row counts as 0, so a table without it fits a report that left nothing out, as does
  // a table whose row holds 0.
  if ((metrics.leftOut ? metrics.leftOut->reads : 0) != leftOut) {
    return fail("it counts " + std::to_string(metrics.leftOut ? metrics.leftOut->reads : 0) +
                " reads that failed the filter and were left out, where the report's tiles have " +
                std::to_string(leftOut));
  }
  return true;
}

// Makes a table from the report alone, for when there are no quality counts: the flags for read 2
// and index qualities are false, and just the read and mismatch counts are filled in.
RunMetrics countsOfReport(const RunReport& report) {
  std::vector<RowTally> rows = report.hasSheet ? report.rows : std::vector<RowTally>();
  RunMetrics metrics = emptyMetrics(rows, report.hasSheet, false, false);
  takeIndexCounts(metrics, rows);
  for (size_t r = 0; r < rows.size(); r++) metrics.rows[r].reads = rows[r].total();
  metrics.rows.back().reads = report.hasSheet ? report.lost : report.reads;
  // The row is there whenever the report has tiles and failed reads were not kept, even if its
  // count is 0.
  if (!report.tiles.empty() && !report.failedKept) {
    metrics.leftOut.emplace();
    metrics.leftOut->row = kLeftOutRow;
    metrics.leftOut->reads = leftOutOf(report);
  }
  return metrics;
}

// Index bases are not part of the yield.
int64_t yieldOf(const RowMetrics& row) { return row.read[0].bases + row.read[1].bases; }

// Shares are fractions, not percentages: 90 Q30 bases of 100 give 0.9. A share with nothing to
// divide by is -1.
MetricShares sharesOf(const RowMetrics& row, const RunMetrics& table) {
  MetricShares shares;
  for (int r = 0; r < 2; r++) shares.q30[r] = quotient(row.read[r].q30Bases, row.read[r].bases);
  if (!table.paired) shares.q30[1] = -1;
  // Weighted by bases, not the mean of the two reads' means. 100 bases summing to 3600 and 50
  // summing to 1500 give 5100 / 150 = 34, where the means 36 and 30 would give 33.
  shares.meanQuality = quotient(row.read[0].qualitySum + row.read[1].qualitySum, yieldOf(row));
  if (table.indexQualities)
    shares.meanIndexQuality = quotient(row.index.qualitySum, row.index.bases);
  if (row.isSheetRow()) {
    shares.perfect = quotient(row.perfect, row.reads);
    shares.oneMismatch = quotient(row.oneMismatch, row.reads);
  }
  return shares;
}

// sumSamples groups by this name, so rows with different index codes but the same sample name are
// merged.
std::string sampleOf(const RowMetrics& row) { return row.name.empty() ? row.code : row.name; }

// Merges the sheet rows of all lanes by sample, in the order samples first appear. laneNames must
// have a name for each lane, while projects may be shorter: a lane or sample not found there
// counts as being in no project. After a false return run is only partly filled.
bool sumSamples(const std::vector<RunMetrics>& lanes, const std::vector<std::string>& laneNames,
                const std::vector<std::map<std::string, std::string>>& projects,
                RunSampleMetrics& run, std::string& error) {
  run = RunSampleMetrics();
  if (lanes.empty()) return true;
  run.columns.paired = lanes[0].paired;
  run.columns.indexQualities = lanes[0].indexQualities;
  std::map<std::string, size_t> sampleAt;
  std::vector<size_t> projectLane;  // the lane that gave each sample its project
  for (size_t l = 0; l < lanes.size(); l++) {
    const RunMetrics& lane = lanes[l];
    if (lane.paired != run.columns.paired || lane.indexQualities != run.columns.indexQualities) {
      error = "the metrics table of " + laneNames[l] + " has other columns than that of " +
              laneNames[0] + ": not lanes of one run";
      return false;
    }
    for (const RowMetrics& row : lane.rows) {
      if (!row.isSheetRow()) {
        // No lane number is kept here. writeSampleMetrics pairs laneRows[l] with laneNames[l], so
        // each lane must bring exactly one such row.
        run.laneRows.push_back(row);
        continue;
      }
      std::string name = sampleOf(row);
      std::string project;
      if (l < projects.size()) {
        auto found = projects[l].find(name);
        if (found != projects[l].end()) project = found->second;
      }
      // emplace leaves an existing entry alone. at.second says whether the sample is new, and
      // at.first->second is its index in run.samples either way, the size before push_back being
      // the new element's index.
      auto at = sampleAt.emplace(name, run.samples.size());
      if (at.second) {
        run.samples.push_back({name, project, {}, RowMetrics()});
        // The code of the first row seen stays; later rows of the sample add just their counts.
        run.samples.back().counts.code = row.code;
        projectLane.push_back(l);
      }
      SampleMetrics& sample = run.samples[at.first->second];
      if (sample.project != project) {
        auto named = [](const std::string& p) {
          return p.empty() ? std::string("in no project") : "in project '" + p + "'";
        };
        error = "sample '" + name + "' is " + named(sample.project) + " in " +
                laneNames[projectLane[at.first->second]] + " and " + named(project) + " in " +
                laneNames[l] + ": a sample belongs to one project";
        return false;
      }
      // A sample can have several rows in a lane. Lanes are gone through in order, so looking at
      // the last entry is enough to list each once: two rows in lane 0 and one in lane 1 give {0,
      // 1}.
      if (sample.lanes.empty() || sample.lanes.back() != l) sample.lanes.push_back(l);
      addCounts(sample.counts, row);
    }
    // A lane may have no such row, so its index is stored with it; position alone would not tell
    // the lane.
    if (lane.leftOut) run.leftOutRows.emplace_back(l, *lane.leftOut);
  }
  return true;
}

// Prints the samples, then the lanes' closing rows, then their filtered rows. The four leading
// columns differ from those of writeMetrics, so readMetrics refuses this table by its header.
void writeSampleMetrics(const RunSampleMetrics& run, const std::vector<std::string>& laneNames,
                        FILE* dest) {
  fprintf(dest, "%s\n", headerLine("row\tsample\tproject\tlanes").c_str());
  for (size_t s = 0; s < run.samples.size(); s++) {
    const SampleMetrics& sample = run.samples[s];
    std::string lanes;
    for (size_t l : sample.lanes) lanes += (lanes.empty() ? "" : ",") + laneNames[l];
    fprintf(dest, "%zu\t%s\t%s\t%s", s + 1, sample.name.c_str(), sample.project.c_str(),
            lanes.c_str());
    writeCounts(sample.counts, run.columns, dest);
  }
  for (size_t l = 0; l < run.laneRows.size() && l < laneNames.size(); l++) {
    // The three TABs leave the sample and project cells empty and put the lane's name under lanes.
    fprintf(dest, "%s\t\t\t%s", run.laneRows[l].row.c_str(), laneNames[l].c_str());
    writeCounts(run.laneRows[l], run.columns, dest);
  }
  for (const auto& [l, row] : run.leftOutRows) {
    if (l >= laneNames.size()) continue;
    fprintf(dest, "%s\t\t\t%s", row.row.c_str(), laneNames[l].c_str());
    writeCounts(row, run.columns, dest);
  }
}
