/*
 * Turns the finished results of a demultiplexing run into three kinds of output: a plain-text
 * explanation, one JSON document, and tab-separated files for MultiQC. The text and JSON writers
 * print straight to a FILE*, while multiqcFiles returns pairs of file name and content. They take
 * the same RunReport, Explanation and RunSource, plus per-sample metrics that may be missing (a
 * null SampleView), and change none of them. JSON strings and MultiQC cells pass through validUtf8
 * first, then through the escaping their format needs. Rows are counted from 0 in memory and from
 * 1 in the JSON.
 */
#include "views.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <set>

namespace {

// These three bytes are themselves a character that characterAt accepts, so text already repaired
// with them passes through validUtf8 again unchanged.
const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 character at text[at] (shortest form, no surrogate, at most
// U+10FFFF), 0 when the byte there starts none; code is the character.
size_t characterAt(const std::string& text, size_t at, uint32_t& code) {
  // Plain char may be signed, and a byte such as 0xE2 would then compare as a negative number in
  // the range tests below.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out because two bytes led by them could hold only characters below
  // 0x80, which have a one-byte form. 0x80 to 0xBF are continuation bytes and start nothing.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shorter forms
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // The size test has to come first: it stops the look at byte(1) when the text ends inside a
  // character. Such a cut-off character counts as none.
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  // The shift leaves the lead byte's own data bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For E2 80 A8 the lead gives 2, the next byte makes it 0x80, and the last one 0x2028.
  code = lead & (0xFFu >> (length + 1));
  for (size_t i = 1; i < length; i++) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  return length;
}

// Characters an HTML parser reports as errors: controls other than white space, and
// noncharacters.
bool badInHtml(uint32_t code) {
  bool control = (code < 0x20 && code != '\t' && code != '\n' && code != '\r' && code != '\f') ||
                 (code >= 0x7F && code <= 0x9F);
  // The mask drops the plane and the lowest bit, so one test catches the last two code points of
  // each plane: U+FFFE and U+FFFF, U+1FFFE and U+1FFFF, and so on.
  bool nonCharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
  return control || nonCharacter;
}

// Joins the labels of the rows a lost code is tied to, as in "A + B"; a code without rows gives an
// empty string.
std::string rowsText(const RunReport& report, const Explanation& e, const LostCode& code) {
  std::string text;
  for (size_t i = 0; i < code.rows.size(); i++) {
    text += (i == 0 ? "" : " + ") + rowLabel(report, e, code.rows[i]);
  }
  return text;
}

// Every lost code with its cause, most reads first.
std::vector<std::pair<Cause, const LostCode*>> topLostCodes(const Explanation& e, size_t most) {
  // The pointers lead into e.causes, so the result may be used only while the explanation lives
  // and its lists stay unchanged.
  std::vector<std::pair<Cause, const LostCode*>> codes;
  for (const CauseTotal& c : e.causes) {
    for (const LostCode& code : c.codes) codes.emplace_back(c.cause, &code);
  }
  // Codes with equal reads are ordered by their text, so the same input gives the same list. If
  // the text is equal too, the stable sort keeps the order of the causes.
  std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
    return a.second->reads > b.second->reads ||
           (a.second->reads == b.second->reads && a.second->code < b.second->code);
  });
  // The cut comes after the sort across all causes; a cut per cause could drop a code that belongs
  // in the overall top.
  if (codes.size() > most) codes.resize(most);
  return codes;
}

// A MultiQC row's name: the run and the part of the run first, when given, since MultiQC merges
// the rows of every file it finds by name, and two lanes' (or runs') rows of one name would
// become one.
std::string partRow(const RunSource& source, const std::string& cell) {
  // The cell must already have gone through multiqcCell: the prefix escapes its own parts, and
  // nothing here escapes the cell.
  return multiqcRowPrefix(source) + cell;
}

// Sample names for MultiQC, which needs them unique, as its cells: the name, else the code.
std::vector<std::string> sampleNames(const RunReport& report, const RunSource& source) {
  std::vector<std::string> names;
  // Counts the escaped cells, not the raw names, because two names that differ only in a tab and a
  // blank become the same cell and would clash all the same.
  std::map<std::string, int> seen;
  for (const RowTally& row : report.rows) {
    names.push_back(multiqcCell(row.name.empty() ? row.code : row.name));
    seen[names.back()]++;
  }
  // A second pass is needed since a repeat is known only once every row has been counted. Two rows
  // named A with codes ACGT and TTTT become "A (ACGT)" and "A (TTTT)". The name is looked up
  // before it is changed, and the prefix goes on last. Entry r stays the name of report.rows[r],
  // which multiqcFiles relies on.
  for (size_t r = 0; r < names.size(); r++) {
    if (seen[names[r]] > 1) names[r] += " (" + multiqcCell(report.rows[r].code) + ")";
    names[r] = partRow(source, names[r]);
  }
  return names;
}

// Keeps six significant digits: 0.1234567 becomes 0.123457, and 1234567 becomes 1.23457e+06, which
// JSON accepts as a number.
std::string jsonNumber(double value) {
  char text[40];
  snprintf(text, sizeof text, "%.6g", value);
  return text;
}

const char* jsonBool(bool value) { return value ? "true" : "false"; }

// A share or mean the model gives as -1 when it has nothing to divide by.
std::string jsonShare(double value) { return value < 0 ? "null" : jsonNumber(value); }

// A count the table does not have as null.
std::string jsonCount(int64_t value, bool present) {
  return present ? std::to_string(value) : "null";
}

// With nothing to divide by, the share shows as "n/a" and percentText is not asked.
std::string shareText(int64_t n, int64_t m) { return m == 0 ? "n/a" : percentText(n, m); }

// A negative mean marks one that could not be worked out, the same convention jsonShare turns into
// null.
std::string meanText(double mean) {
  if (mean < 0) return "n/a";
  char text[32];
  snprintf(text, sizeof text, "%.2f", mean);
  return text;
}

// The table's project of sheet row r, or null.
std::string jsonProject(const SampleView& samples, size_t r) {
  // The list of projects may be empty or shorter than the table's rows, so the index is checked
  // before the entry is read.
  return r < samples.projects.size() && !samples.projects[r].empty()
             ? jsonString(samples.projects[r])
             : "null";
}

// "2 + 1": a clashing pair's mismatches per part.
std::string partDistancesText(const ClashingPair& pair) {
  std::string text;
  for (size_t p = 0; p < pair.partDistances.size(); p++) {
    text += (p == 0 ? "" : " + ") + std::to_string(pair.partDistances[p]);
  }
  return text;
}

}  // namespace

// These heads and the cells of metricsCells must stay in the same order and under the same
// conditions, or the columns slip. A paired run with qualities and index qualities has eight:
// reads, yield, two Q30 shares, two mean qualities and the two index match columns.
std::vector<std::string> metricsHeads(const RunMetrics& columns, bool qualities) {
  std::vector<std::string> heads = {"reads"};
  if (qualities) {
    heads.insert(heads.end(), {"yield", "%Q30 R1"});
    if (columns.paired) heads.emplace_back("%Q30 R2");
    heads.emplace_back("mean quality");
    if (columns.indexQualities) heads.emplace_back("index quality");
  }
  heads.insert(heads.end(), {"perfect index", "one mismatch"});
  return heads;
}

// The columns follow the table's flags, not the row, so each row of a table gets as many cells as
// metricsHeads gives heads. A row without index bases still fills its place, with "n/a".
std::vector<std::string> metricsCells(const RowMetrics& row, const RunMetrics& columns,
                                      bool qualities) {
  MetricShares shares = sharesOf(row, columns);
  std::vector<std::string> cells = {std::to_string(row.reads)};
  if (qualities) {
    cells.push_back(std::to_string(yieldOf(row)));
    for (int r = 0; r < (columns.paired ? 2 : 1); r++) {
      cells.push_back(shareText(row.read[r].q30Bases, row.read[r].bases));
    }
    cells.push_back(meanText(shares.meanQuality));
    if (columns.indexQualities) cells.push_back(meanText(shares.meanIndexQuality));
  }
  for (int64_t n : {row.perfect, row.oneMismatch}) {
    // A row that is not from the sample sheet, such as the lost reads, has no index to match
    // against. It gets "-", which sets it apart from the "n/a" of a sheet row with no reads.
    cells.push_back(row.isSheetRow() ? shareText(n, row.reads) : "-");
  }
  return cells;
}

// Two passes: the first finds the widest cell of each column, the second pads to it. The first
// textColumns columns are set to the left and the rest to the right, so that numbers line up at
// their last digit. Rows may differ in length.
void writeTextTable(const std::vector<std::vector<std::string>>& rows, size_t textColumns,
                    FILE* dest) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); c++) {
      if (c >= widths.size()) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (size_t c = 0; c < row.size(); c++) {
      // The width is at least the size of any cell in its column, so this unsigned subtraction
      // cannot wrap around.
      std::string pad(widths[c] - row[c].size(), ' ');
      // A text cell that ends its row gets no padding, which keeps blanks off the end of the line.
      // The blank here and the one the line starts with make an indent of two.
      line += " " + (c < textColumns ? row[c] + (c + 1 < row.size() ? pad : "") : pad + row[c]);
    }
    fprintf(dest, "%s\n", line.c_str());
  }
}

// Returns the members without braces around them: writeJson puts them into the object it has
// already begun for the row. The keys are the same for every row and run, and what does not apply
// is null, so a reader need not test for missing keys.
std::string metricsJson(const RowMetrics& row, const RunMetrics& columns, bool qualities) {
  MetricShares shares = sharesOf(row, columns);
  bool sheetRow = row.isSheetRow();
  std::string json = "\"reads\": " + std::to_string(row.reads) +
                     ", \"perfect_index_reads\": " + jsonCount(row.perfect, sheetRow) +
                     ", \"one_mismatch_index_reads\": " + jsonCount(row.oneMismatch, sheetRow) +
                     ", \"perfect_share\": " + jsonShare(shares.perfect) +
                     ", \"one_mismatch_share\": " + jsonShare(shares.oneMismatch) +
                     ", \"yield\": " + jsonCount(yieldOf(row), qualities) +
                     ", \"mean_quality\": " + (qualities ? jsonShare(shares.meanQuality) : "null");
  const char* names[] = {"r1", "r2"};
  for (int r = 0; r < 2; r++) {
    const QualityCounts& q = row.read[r];
    json += ", \"" + std::string(names[r]) + "\": ";
    // Without qualities both reads are null; in a run that is not paired only r2 is. A paired read
    // with no bases still gets its object with zero counts.
    if (!qualities || (r == 1 && !columns.paired)) {
      json += "null";
      continue;
    }
    json += "{\"bases\": " + std::to_string(q.bases) +
            ", \"q30_bases\": " + std::to_string(q.q30Bases) +
            ", \"quality_sum\": " + std::to_string(q.qualitySum) +
            ", \"q30_share\": " + jsonShare(shares.q30[r]) + "}";
  }
  json += ", \"index\": ";
  if (!qualities || !columns.indexQualities) return json + "null";
  return json + "{\"bases\": " + std::to_string(row.index.bases) +
         ", \"quality_sum\": " + std::to_string(row.index.qualitySum) +
         ", \"mean_quality\": " + jsonShare(shares.meanIndexQuality) + "}";
}

// These lines continue the pconfig list of the general table's header, so their indent must match
// the entries multiqcFiles writes before them. The keys yield, q30_r1, q30_r2 and index_quality
// must be spelled as in multiqcMetricsHeads. The doubled quote in the first description is how
// YAML writes one quote inside a quoted string.
std::string multiqcMetricsConfig(const RunMetrics& columns) {
  std::string config =
      "#     - yield:\n"
      "#         title: 'Yield'\n"
      "#         description: 'Bases written of the sample''s reads, R1 and R2'\n"
      "#         format: '{:,.0f}'\n";
  for (int r = 1; r <= (columns.paired ? 2 : 1); r++) {
    std::string read = "R" + std::to_string(r);
    config += "#     - q30_r" + std::to_string(r) + ":\n#         title: '%Q30 " + read +
              "'\n#         description: 'Share of the " + read +
              " bases of quality 30 or more'\n#         suffix: '%'\n#         max: 100\n";
  }
  if (columns.indexQualities) {
    config +=
        "#     - index_quality:\n"
        "#         title: 'Index quality'\n"
        "#         description: 'Mean quality of the index bases'\n";
  }
  return config;
}

// Starts with a tab because it is appended to the fixed heads, after "balance". The conditions are
// those of multiqcMetricsCells, which has to fill exactly these columns.
std::string multiqcMetricsHeads(const RunMetrics& columns) {
  return std::string("\tyield\tq30_r1") + (columns.paired ? "\tq30_r2" : "") +
         (columns.indexQualities ? "\tindex_quality" : "");
}

std::string multiqcMetricsCells(const RowMetrics& row, const RunMetrics& columns) {
  char number[32];
  std::string cells = "\t" + std::to_string(yieldOf(row));
  for (int r = 0; r < (columns.paired ? 2 : 1); r++) {
    snprintf(number, sizeof number, "\t%.2f", perc(row.read[r].q30Bases, row.read[r].bases));
    // A read without bases leaves its cell empty, not 0, which would look like a measured share.
    // The tab is still written so that the cells after it keep their columns.
    cells += row.read[r].bases == 0 ? "\t" : number;
  }
  if (columns.indexQualities) {
    double mean = sharesOf(row, columns).meanIndexQuality;
    snprintf(number, sizeof number, "\t%.2f", mean);
    // A negative mean stands for none, so here too the cell is left empty behind its tab.
    cells += mean < 0 ? "\t" : number;
  }
  return cells;
}

// Gives, for example, "A and B, 2 + 1 apart; the first took 7 reads while the second was closer:
// ACGT 5, ACGA 2". If the first row took no such reads, the text ends after "apart".
std::string clashText(const RunReport& report, const Explanation& e, const RowClash& clash) {
  std::string text = rowLabel(report, e, clash.pair.first) + " and " +
                     rowLabel(report, e, clash.pair.second) + ", " + partDistancesText(clash.pair) +
                     " apart";
  if (clash.takenReads == 0) return text;
  text += "; the first took " + std::to_string(clash.takenReads) +
          " reads while the second was closer:";
  for (size_t i = 0; i < clash.takenCodes.size() && i < 3; i++) {
    text += (i == 0 ? " " : ", ") + clash.takenCodes[i].code + " " +
            std::to_string(clash.takenCodes[i].reads);
  }
  // The first three codes are written out and the rest are counted: with five codes the text ends
  // in "and 2 more codes".
  if (clash.takenCodes.size() > 3) {
    text += " and " + std::to_string(clash.takenCodes.size() - 3) + " more codes";
  }
  return text;
}

std::string takenText(const Explanation& e) {
  // An incomplete explanation does not know every code, so its count is a lower bound and the text
  // says "at least".
  return std::string(e.complete ? "" : "at least ") + std::to_string(e.takenByEarlier) +
         " reads went to the first matching row while a later row was closer";
}

// MultiQC writes cells and sample names into its page
// as HTML, skips lines that start with '#', and splits lines wherever Python's splitlines does.
std::string multiqcCell(const std::string& text) {
  // Escaping comes first. Done after the loop, it would turn the "&" of the "&#35;" written below
  // into "&amp;", and the page would show the entity instead of a number sign.
  std::string cell = htmlEscaped(text);
  std::string out;
  for (size_t at = 0; at < cell.size(); at++) {
    char c = cell[at];
    // A tab would begin a new cell and a line end a new row, so each becomes one blank. These
    // bytes cannot be part of a longer UTF-8 character, so going byte by byte is enough.
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (cell.compare(at, 3, "\xE2\x80\xA8") == 0 ||
               cell.compare(at, 3, "\xE2\x80\xA9") == 0) {
      out += ' ';  // line and paragraph separators
      // Two steps here and the loop's own at++ pass the separator's three bytes.
      at += 2;
    } else if (c == '#' && at == 0) {
      // Matters only in first place, where the cell may start a line; further on a number sign is
      // plain text. The page shows the entity as the sign itself.
      out += "&#35;";
    } else {
      out += c;
    }
  }
  return out;
}

// Run "R7" and label "L1" give "R7 L1 ", with the blank that parts them from the name. An empty
// part adds neither text nor blank, so with both empty the prefix is empty.
std::string multiqcRowPrefix(const RunSource& source) {
  std::string prefix;
  for (const std::string* part : {&source.run, &source.label}) {
    if (!part->empty()) prefix += multiqcCell(*part) + " ";
  }
  return prefix;
}

// Returns the string with its quotes, ready to print as a value. Characters beyond ASCII go out as
// their UTF-8 bytes, which is why the text is made valid first.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char raw : validUtf8(text)) {
    // Without the cast, bytes from 0x80 on could be negative, fall under the c < 0x20 test and be
    // escaped as controls.
    auto c = static_cast<unsigned char>(raw);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Copies valid characters as they are and puts one replacement character for each byte that starts
// none. A text ending in the cut-off pair E2 82 therefore ends in two replacements: the lead fails
// for lack of a third byte, then 82 fails on its own.
std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;  // left as it is where no character starts
    size_t length = characterAt(text, at, code);
    if (length == 0) {
      out += kReplacement;
      // Moves on by a single byte, so a valid character right after a broken one is still found.
      at++;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string htmlEscaped(const std::string& text) {
  // The loop depends on this: in valid text characterAt finds a character at each step, so length
  // is at least 1 and the loop moves on. On raw text a bad byte would give 0 and the loop would
  // stand still.
  std::string valid = validUtf8(text);
  std::string out;
  for (size_t at = 0; at < valid.size();) {
    uint32_t code = 0;  // left as it is where no character starts
    size_t length = characterAt(valid, at, code);
    switch (code) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Such characters are valid UTF-8 and so got past validUtf8, but an HTML parser objects to
        // them. A byte of 0x01 becomes U+FFFD here.
        if (badInHtml(code)) {
          out += kReplacement;
        } else {
          out.append(valid, at, length);
        }
    }
    at += length;
  }
  return out;
}

// Counts characters, not bytes, so a name in accented letters is not cut earlier than a plain one.
// A text of up to most characters comes back whole, with bad bytes replaced.
std::string cutText(const std::string& text, size_t most) {
  std::string valid = validUtf8(text);
  size_t characters = 0, keep = 0;
  for (size_t at = 0; at < valid.size(); characters++) {
    // Remembers the byte offset at which the cut would fall, which is the start of a character, so
    // none is split. With most at 5, keep is where the fifth character starts and four stay.
    if (characters == most - 1) keep = at;
    uint32_t code = 0;  // left as it is where no character starts
    at += characterAt(valid, at, code);
  }
  // Whether to cut is known only here, after the whole text has been counted.
  if (characters <= most) return valid;
  return valid.substr(0, keep) + "...";
}

// Sums the tiles lane by lane, one line per lane. It joins only neighbours, so the tiles must come
// grouped by lane; a lane that came back later would get a second line.
std::vector<std::string> clusterLines(const RunReport& report) {
  std::vector<std::string> lines;
  for (size_t t = 0; t < report.tiles.size();) {
    int lane = report.tiles[t].lane;
    int64_t clusters = 0, passed = 0;
    size_t tiles = 0;
    // Moves the outer loop's index too, which is why that loop has no step of its own. The first
    // tile always fits its own lane, so at least one is taken each time.
    for (; t < report.tiles.size() && report.tiles[t].lane == lane; t++, tiles++) {
      clusters += report.tiles[t].clusters;
      passed += report.tiles[t].passed;
    }
    lines.push_back("lane " + std::to_string(lane) + ": " + std::to_string(clusters) +
                    " clusters in " + std::to_string(tiles) +
                    (tiles == 1 ? " tile, " : " tiles, ") + std::to_string(passed) +
                    " passed the filter (" + percentText(passed, clusters) + ")");
  }
  return lines;
}

std::string failedFilterText(const RunReport& report) {
  return report.failedKept ? "the reads that failed the filter were written, flagged Y (-F)"
                           : "the reads that failed the filter were left out";
}

std::string incompleteText(const RunReport& report, const Explanation& e) {
  char shown[32];
  // %f writes six decimals, so a threshold of 0.001 shows as 0.001000.
  snprintf(shown, sizeof shown, "%f", static_cast<double>(report.config.report_threshold));
  std::string text =
      std::string("This report was written with -r ") + shown + " and lists only frequent codes";
  // Both branches end in the middle of a sentence, which the text below finishes with " no change
  // can be tried on every read". A change to one part has to fit the others.
  if (e.unlisted > 0) {
    text += ": " + std::to_string(e.unlisted) +
            " lost reads carry codes it does not list, so they count as other, and";
  } else {
    text += ", so";
  }
  return text +
         " no change can be tried on every read. Write the report with quillsplit -r -1 to "
         "explain every lost read.";
}

// Writes the pairs as a JSON array, one object per line at the given indent. With an indent of
// four blanks the closing bracket stands at two; an indent shorter than two is dropped whole,
// since substr throws when it starts past the end. No pairs give "[]".
std::string hopPairsJson(const RunReport& report, const Explanation& e, const std::string& indent) {
  std::string json = "[";
  for (size_t i = 0; i < e.hopPairs.size(); i++) {
    const HoppedPair& pair = e.hopPairs[i];
    // The row numbers index report.rows unchecked, so each pair must name rows of this same
    // report. The output adds 1 to them.
    const RowTally& i1 = report.rows[static_cast<size_t>(pair.i1Row)];
    const RowTally& i2 = report.rows[static_cast<size_t>(pair.i2Row)];
    json += (i == 0 ? "\n" : ",\n") + indent + "{\"i1_row\": " + std::to_string(pair.i1Row + 1) +
            ", \"i1_code\": " + jsonString(i1.code) + ", \"i1_sample\": " + jsonString(i1.name) +
            ", \"i2_row\": " + std::to_string(pair.i2Row + 1) +
            ", \"i2_code\": " + jsonString(i2.code) + ", \"i2_sample\": " + jsonString(i2.name) +
            ", \"reads\": " + std::to_string(pair.reads) + "}";
  }
  // the array closes on a line of its own, two blanks left of its items
  return json +
         (e.hopPairs.empty() ? "" : "\n" + indent.substr(std::min<size_t>(2, indent.size()))) + "]";
}

// The table of samples after the explanation: each sheet row, then the lost reads.
void writeSamplesText(const SampleView& samples, FILE* dest) {
  const RunMetrics& table = samples.table;
  bool projects = !samples.projects.empty();
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"row", "sample"});
  if (projects) rows.back().emplace_back("project");
  for (const std::string& head : metricsHeads(table, samples.qualities)) {
    rows.back().push_back(head);
  }
  for (size_t r = 0; r < table.rows.size(); r++) {
    const RowMetrics& row = table.rows[r];
    // A row that is not from the sheet has no sample to name. It keeps an empty cell, so the
    // columns after it stay in place.
    rows.push_back({row.row, row.isSheetRow() ? sampleOf(row) : ""});
    // The project list may be shorter than the table, and a row beyond its end gets an empty cell.
    if (projects) rows.back().push_back(r < samples.projects.size() ? samples.projects[r] : "");
    for (const std::string& cell : metricsCells(row, table, samples.qualities)) {
      rows.back().push_back(cell);
    }
  }
  fprintf(dest, "\n%s\n", samples.qualities ? "Metrics per sample" : "Samples");
  // The left-aligned columns are the ones put before the metrics: row and sample, and project if
  // there is one.
  writeTextTable(rows, projects ? 3 : 2, dest);
}

void writeExplanationText(const RunReport& report, const Explanation& e, const RunSource& source,
                          FILE* dest, const SampleView* samples) {
  fprintf(dest, "quillsplit-report %s: %zu report%s\n", source.version.c_str(),
          source.reports.size(), source.reports.size() == 1 ? "" : "s");
  fprintf(dest, "%" PRId64 " reads, %" PRId64 " lost (%s)\n", e.reads, e.lost,
          percentText(e.lost, e.reads).c_str());
  std::vector<std::string> lanes = clusterLines(report);
  if (!lanes.empty()) {
    fprintf(dest, "Run folder clusters (%s):\n", failedFilterText(report).c_str());
    for (const std::string& line : lanes) fprintf(dest, "  %s\n", line.c_str());
  }
  // Without a sheet there are no rows to compare codes with, so causes, clashes and advice are
  // left out. The table of samples is still written if it was given.
  if (!report.hasSheet) {
    fprintf(dest, "The run had no sample sheet (-S): no read was routed, none was lost.\n");
    if (samples != nullptr) writeSamplesText(*samples, dest);
    return;
  }
  fprintf(dest, "threshold %s, minimum distance between barcodes %d\n",
          report.config.threshold.text().c_str(), report.minDistance);
  // A negative first row means that no closest pair is known. It must be ruled out before rowLabel
  // is given the numbers.
  if (e.clashWarning && e.closest.first >= 0) {
    fprintf(dest,
            "WARNING: threshold allows for barcode clashes! Closest rows, %d apart: %s and %s\n",
            e.closest.distance, rowLabel(report, e, e.closest.first).c_str(),
            rowLabel(report, e, e.closest.second).c_str());
  }
  if (e.takenByEarlier > 0) fprintf(dest, "WARNING: %s\n", takenText(e).c_str());
  for (const std::string& note : e.notes) fprintf(dest, "Note: %s\n", note.c_str());
  if (!e.complete) fprintf(dest, "%s\n", incompleteText(report, e).c_str());
  if (!e.clashes.empty()) {
    fprintf(dest, "\nRow pairs that can both claim a read at -t %s: %zu\n",
            report.config.threshold.text().c_str(), e.clashes.size());
    // Ten pairs are written out and the rest counted: for 12 pairs the list ends in "and 2 more
    // pairs".
    for (size_t i = 0; i < e.clashes.size() && i < 10; i++) {
      fprintf(dest, "  %s\n", clashText(report, e, e.clashes[i]).c_str());
    }
    if (e.clashes.size() > 10) fprintf(dest, "  and %zu more pairs\n", e.clashes.size() - 10);
  }
  if (e.lost == 0) {
    fprintf(dest, "\nNo read was lost.\n");
  } else {
    fprintf(dest, "\nLost reads by cause\n");
    fprintf(dest, "  %-40s %12s %8s %8s\n", "cause", "reads", "of lost", "of all");
    for (const CauseTotal& c : e.causes) {
      if (c.reads == 0) continue;
      fprintf(dest, "  %-40s %12" PRId64 " %8s %8s\n", causeTitle(c.cause), c.reads,
              percentText(c.reads, e.lost).c_str(), percentText(c.reads, e.reads).c_str());
    }
    fprintf(dest, "  %-40s %12" PRId64 " %8s %8s\n", "all lost reads", e.lost,
            percentText(e.lost, e.lost).c_str(), percentText(e.lost, e.reads).c_str());

    // The part matches are known only for codes the report lists. If every lost read is in an
    // unlisted code, neither this head nor the lines below it are written.
    if (e.lost > e.unlisted) {
      fprintf(dest, "\nLost reads%s whose index part matches some row's part\n",
              e.complete ? "" : " of listed codes");
    }
    const char* partNames[] = {"first index", "second index"};
    // The first condition repeats the test of the head, so the lines appear only under it.
    // partNames has two entries, so partMatchReads must not have more.
    for (size_t p = 0; e.lost > e.unlisted && p < e.partMatchReads.size(); p++) {
      fprintf(dest, "  %-13s %s\n", partNames[p],
              percentText(e.partMatchReads[p], e.listedLost).c_str());
    }
    fprintf(dest, "Index hops: %" PRId64 " of %" PRId64 " matched reads (%s)\n", e.hopReads,
            e.matched, percentText(e.hopReads, e.matched).c_str());

    fprintf(dest, "\nTop codes by cause\n");
    for (const CauseTotal& c : e.causes) {
      if (c.reads == 0) continue;
      fprintf(dest, "%s: %" PRId64 " reads\n", causeTitle(c.cause), c.reads);
      // Takes the first five in the order the explanation holds them; nothing is sorted here.
      for (size_t i = 0; i < c.codes.size() && i < 5; i++) {
        const LostCode& code = c.codes[i];
        fprintf(dest, "  %9" PRId64 "  %s", code.reads, code.code.c_str());
        // members counts the shown code too, hence the minus 1: three members read "and 2 codes
        // within -t", two read "and 1 code within -t".
        if (code.members > 1) {
          fprintf(dest, " and %" PRId64 " code%s within -t", code.members - 1,
                  code.members == 2 ? "" : "s");
        }
        // With a single threshold number one limit holds for every index part; with two, each
        // index has its own and both are named.
        if (c.cause == Cause::NEAR_MISS && !code.within.twoNumbers) {
          fprintf(dest, "  %d mismatches per part at most", code.within.first);
        } else if (c.cause == Cause::NEAR_MISS) {
          fprintf(dest, "  at most %d mismatches in the first index and %d in the second",
                  code.within.first, code.within.second);
        }
        if (!code.rows.empty()) fprintf(dest, "  rows: %s", rowsText(report, e, code).c_str());
        fprintf(dest, "\n");
      }
      if (c.codes.size() > 5) fprintf(dest, "  and %zu more codes\n", c.codes.size() - 5);
      // Lost reads in unlisted codes are counted under this cause, so without the line its codes
      // would not add up to the total in its heading.
      if (c.cause == Cause::OTHER && e.unlisted > 0) {
        fprintf(dest, "  %9" PRId64 "  in codes the report does not list\n", e.unlisted);
      }
    }
  }
  fprintf(dest, "\nAdvice\n");
  if (e.advice.empty()) fprintf(dest, "  Nothing to change.\n");
  for (const Advice& a : e.advice) {
    fprintf(dest, "- %s\n", a.text.c_str());
    if (!a.change.empty()) fprintf(dest, "  change: %s\n", a.change.c_str());
  }
  if (samples != nullptr) writeSamplesText(*samples, dest);
}

// The JSON is printed piece by piece, so the commas are kept by hand. List items put the comma
// before themselves, except the first. Most lists with an item per line close on a new line, or
// right away as "[]" if empty.
void writeJson(const RunReport& report, const Explanation& e, const RunSource& source, FILE* dest,
               const SampleView* samples) {
  const RunConfig& c = report.config;
  fprintf(dest, "{\n  \"program\": \"quillsplit-report\",\n  \"version\": %s,\n",
          jsonString(source.version).c_str());
  // The strings made in these arguments live until the whole fprintf call is over, so their
  // c_str() pointers hold. Keeping such a pointer in a variable for a later call would leave it
  // dangling.
  fprintf(dest, "  \"title\": %s,\n  \"run\": %s,\n  \"label\": %s,\n",
          source.title.empty() ? "null" : jsonString(source.title).c_str(),
          source.run.empty() ? "null" : jsonString(source.run).c_str(),
          source.label.empty() ? "null" : jsonString(source.label).c_str());
  fprintf(dest, "  \"reports\": [");
  for (size_t i = 0; i < source.reports.size(); i++) {
    fprintf(dest, "%s%s", i == 0 ? "" : ", ", jsonString(source.reports[i]).c_str());
  }
  fprintf(dest, "],\n  \"configuration\": {\n");
  fprintf(dest, "    \"demultiplexing\": %s,\n    \"summarizing\": %s,\n", jsonBool(c.demux),
          jsonBool(c.summarize));
  fprintf(dest, "    \"save_non_matching_reads\": %s,\n",
          c.non_matching_fn ? jsonString(*c.non_matching_fn).c_str() : "null");
  fprintf(dest, "    \"compressing\": %s,\n    \"extended_metadata\": %s,\n", jsonBool(c.compress),
          jsonBool(c.extended_metadata));
  fprintf(dest, "    \"new_style_headers\": %s,\n    \"length_first_index\": %d,\n",
          jsonBool(c.new_style_headers), c.len_first_index);
  fprintf(dest, "    \"no_gz_suffix\": %s,\n    \"output_directory\": %s,\n",
          jsonBool(c.no_gz_suffix), jsonString(c.output_dir).c_str());
  fprintf(dest, "    \"frequency_to_report\": %s,\n    \"no_sample_sheet\": %s,\n",
          jsonNumber(static_cast<double>(c.report_threshold)).c_str(), jsonBool(c.no_sample_sheet));
  // a run given two numbers (-t N,M) says the second index's apart: "threshold" is the first's
  fprintf(dest, "    \"threshold\": %d,\n", c.threshold.first);
  if (c.threshold.twoNumbers) {
    fprintf(dest, "    \"threshold_second_index\": %d,\n", c.threshold.second);
  }
  // A negative margin means none was set, and the key is then left out instead of being written as
  // null.
  if (c.margin >= 0) fprintf(dest, "    \"closest_row_margin\": %d,\n", c.margin);
  fprintf(dest, "    \"reverse_second\": %s\n  },\n", jsonBool(c.reverse_second));
  fprintf(dest, "  \"reads\": %" PRId64 ",\n  \"lost\": %" PRId64 ",\n  \"lost_share\": %s,\n",
          e.reads, e.lost, jsonNumber(e.lostShare).c_str());
  // Without tile counts the list is null, not empty, and the key about reads that failed the
  // filter is missing as well.
  if (report.tiles.empty()) {
    fprintf(dest, "  \"run_folder_tiles\": null,\n");
  } else {
    fprintf(dest, "  \"failed_filter_reads_written\": %s,\n  \"run_folder_tiles\": [",
            jsonBool(report.failedKept));
    for (size_t t = 0; t < report.tiles.size(); t++) {
      const TileCount& tile = report.tiles[t];
      fprintf(dest,
              "%s\n    {\"lane\": %d, \"tile\": %u, \"clusters\": %" PRId64
              ", \"passed_filter\": %" PRId64 "}",
              t == 0 ? "" : ",", tile.lane, tile.tile, tile.clusters, tile.passed);
    }
    fprintf(dest, "\n  ],\n");
  }
  fprintf(dest, "  \"matched\": %" PRId64 ",\n  \"threshold\": %d,\n", e.matched,
          c.threshold.first);
  if (c.threshold.twoNumbers) {
    fprintf(dest, "  \"threshold_second_index\": %d,\n", c.threshold.second);
  }
  if (report.hasSheet) {
    fprintf(dest, "  \"min_distance\": %d,\n", report.minDistance);
  } else {
    fprintf(dest, "  \"min_distance\": null,\n");
  }
  fprintf(dest, "  \"clash_warning\": %s,\n", jsonBool(e.clashWarning));
  // The same test as in the text output: a negative row must not be printed, as adding 1 would
  // turn -1 into row 0.
  if (e.clashWarning && e.closest.first >= 0) {
    fprintf(dest, "  \"closest_rows\": [%d, %d],\n", e.closest.first + 1, e.closest.second + 1);
  } else {
    fprintf(dest, "  \"closest_rows\": null,\n");
  }
  fprintf(dest, "  \"taken_by_earlier_row\": %" PRId64 ",\n  \"clashing_pairs\": [",
          e.takenByEarlier);
  for (size_t i = 0; i < e.clashes.size(); i++) {
    const RowClash& clash = e.clashes[i];
    fprintf(dest, "%s\n    {\"rows\": [%d, %d], \"part_distances\": [", i == 0 ? "" : ",",
            clash.pair.first + 1, clash.pair.second + 1);
    for (size_t p = 0; p < clash.pair.partDistances.size(); p++) {
      fprintf(dest, "%s%d", p == 0 ? "" : ", ", clash.pair.partDistances[p]);
    }
    fprintf(dest, "], \"taken_by_first\": %" PRId64 ", \"codes\": [", clash.takenReads);
    for (size_t k = 0; k < clash.takenCodes.size(); k++) {
      fprintf(dest, "%s{\"code\": %s, \"reads\": %" PRId64 "}", k == 0 ? "" : ", ",
              jsonString(clash.takenCodes[k].code).c_str(), clash.takenCodes[k].reads);
    }
    fprintf(dest, "]}");
  }
  fprintf(dest, "%s],\n", e.clashes.empty() ? "" : "\n  ");
  fprintf(dest, "  \"distinct_codes\": %" PRIu64 ",\n  \"complete\": %s,\n", report.distinctCodes,
          jsonBool(e.complete));
  fprintf(dest, "  \"frequency\": %s,\n  \"even_share\": %" PRId64 ",\n",
          jsonNumber(static_cast<double>(e.frequency)).c_str(), e.evenShare);
  fprintf(dest, "  \"rows\": [");
  for (size_t r = 0; r < report.rows.size(); r++) {
    const RowTally& row = report.rows[r];
    // Read without a check, so the explanation needs a balance entry for each row of the report,
    // in the same order. The list of files, in contrast, may be shorter, and a row beyond it gets
    // null.
    const RowBalance& b = e.balance[r];
    fprintf(dest, "%s\n    {\"row\": %zu, \"code\": %s, \"name\": %s, \"file\": %s, ",
            r == 0 ? "" : ",", r + 1, jsonString(row.code).c_str(), jsonString(row.name).c_str(),
            r < e.rowFiles.size() ? jsonString(e.rowFiles[r]).c_str() : "null");
    // A negative balance marks one that could not be worked out and becomes null.
    fprintf(dest, "\"reads\": %" PRId64 ", \"share\": %s, \"balance\": %s, ", b.reads,
            jsonNumber(b.shareOfAll).c_str(),
            b.balance < 0 ? "null" : jsonNumber(b.balance).c_str());
    fprintf(dest, "\"starved\": %s, \"dominant\": %s, \"by_distance\": [", jsonBool(b.starved),
            jsonBool(b.dominant));
    for (size_t d = 0; d < row.byDistance.size(); d++) {
      fprintf(dest, "%s%" PRId64, d == 0 ? "" : ", ", row.byDistance[d]);
    }
    fprintf(dest, "]}");
  }
  fprintf(dest, "%s],\n  \"index_part_match_share\": [", report.rows.empty() ? "" : "\n  ");
  for (size_t p = 0; p < e.partMatchShare.size(); p++) {
    fprintf(dest, "%s%s", p == 0 ? "" : ", ", jsonNumber(e.partMatchShare[p]).c_str());
  }
  fprintf(dest, "],\n  \"hop_reads\": %" PRId64 ",\n  \"hop_rate\": %s,\n", e.hopReads,
          jsonNumber(e.hopRate).c_str());
  std::string pairs = hopPairsJson(report, e, "    ");
  fprintf(dest, "  \"hopping\": %s,\n", pairs.c_str());
  fprintf(dest, "  \"near_miss_next_threshold\": %" PRId64 ",\n", e.nearMissNext);
  fprintf(dest, "  \"unlisted_lost\": %" PRId64 ",\n  \"causes\": [", e.unlisted);
  for (size_t i = 0; i < e.causes.size(); i++) {
    const CauseTotal& cause = e.causes[i];
    fprintf(dest, "%s\n    {\"cause\": \"%s\", \"title\": %s, \"reads\": %" PRId64,
            i == 0 ? "" : ",", causeKey(cause.cause), jsonString(causeTitle(cause.cause)).c_str(),
            cause.reads);
    fprintf(dest, ", \"share_of_lost\": %s, \"share_of_all\": %s, \"distinct_codes\": %zu",
            jsonNumber(cause.shareOfLost).c_str(), jsonNumber(cause.shareOfAll).c_str(),
            cause.codes.size());
    fprintf(dest, ", \"codes\": [");
    // At most 20 codes are written per cause, while "distinct_codes" above gives the full number,
    // so a reader can tell that the list was cut.
    for (size_t k = 0; k < cause.codes.size() && k < 20; k++) {
      const LostCode& code = cause.codes[k];
      fprintf(dest, "%s\n      {\"code\": %s, \"reads\": %" PRId64 ", \"rows\": [",
              k == 0 ? "" : ",", jsonString(code.code).c_str(), code.reads);
      for (size_t r = 0; r < code.rows.size(); r++) {
        fprintf(dest, "%s%d", r == 0 ? "" : ", ", code.rows[r] + 1);
      }
      fprintf(dest, "], \"distance\": %d", code.within.first);
      // Follows the run's setting, not the code's own distances, so the second key is either in
      // all codes of the document or in none.
      if (c.threshold.twoNumbers) {
        fprintf(dest, ", \"distance_second_index\": %d", code.within.second);
      }
      fprintf(dest, ", \"codes_counted\": %" PRId64 "}", code.members);
    }
    fprintf(dest, "%s]}", cause.codes.empty() ? "" : "\n    ");
  }
  fprintf(dest, "\n  ],\n  \"notes\": [");
  for (size_t i = 0; i < e.notes.size(); i++) {
    fprintf(dest, "%s%s", i == 0 ? "" : ", ", jsonString(e.notes[i]).c_str());
  }
  fprintf(dest, "],\n  \"advice\": [");
  for (size_t i = 0; i < e.advice.size(); i++) {
    const Advice& a = e.advice[i];
    fprintf(dest, "%s\n    {\"text\": %s, \"change\": %s, \"cause\": %s", i == 0 ? "" : ",",
            jsonString(a.text).c_str(), jsonString(a.change).c_str(),
            a.cause ? jsonString(causeKey(*a.cause)).c_str() : "null");
    // A negative lostAfter says that the effect of the advice is not known; moved then has no
    // meaning either, and both are null.
    if (a.lostAfter >= 0) {
      fprintf(dest, ", \"lost_after\": %" PRId64 ", \"moved\": %" PRId64 "}", a.lostAfter, a.moved);
    } else {
      fprintf(dest, ", \"lost_after\": null, \"moved\": null}");
    }
  }
  fprintf(dest, "%s],\n  \"metrics\": ", e.advice.empty() ? "" : "\n  ");
  // Without metrics the value is null and the outer object is closed here. The other way out, at
  // the end of the function, closes the rows and the metrics object first.
  if (samples == nullptr) {
    fprintf(dest, "null\n}\n");
    return;
  }
  const RunMetrics& table = samples->table;
  fprintf(dest, "{\"qualities\": %s, \"paired\": %s, \"index_qualities\": %s, \"rows\": [",
          jsonBool(samples->qualities), jsonBool(table.paired), jsonBool(table.indexQualities));
  for (size_t r = 0; r < table.rows.size(); r++) {
    const RowMetrics& row = table.rows[r];
    bool sheetRow = row.isSheetRow();
    // The row is written as a string, as the table holds it, since not every row is a numbered
    // sheet row. Those that are not get null for code and name.
    fprintf(dest, "%s\n    {\"row\": %s, \"code\": %s, \"name\": %s, \"project\": %s, %s}",
            r == 0 ? "" : ",", jsonString(row.row).c_str(),
            sheetRow ? jsonString(row.code).c_str() : "null",
            sheetRow ? jsonString(row.name).c_str() : "null", jsonProject(*samples, r).c_str(),
            metricsJson(row, table, samples->qualities).c_str());
  }
  fprintf(dest, "\n  ]}\n}\n");
}

// Builds four files, and a fifth if rows clash. Each starts with '#' lines that tell MultiQC how
// to show the data, followed by the heads and the rows. Names and codes put into rows must already
// be escaped by multiqcCell, because a stray tab or line end would break the table.
std::vector<std::pair<std::string, std::string>> multiqcFiles(const RunReport& report,
                                                              const Explanation& e,
                                                              const RunSource& source,
                                                              const SampleView* samples) {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> names = sampleNames(report, source);
  std::vector<std::string> rowNames = sampleNames(report, RunSource{});  // within a row's cell
  char number[64];

  std::string reads =
      "# id: 'quillsplit_reads'\n"
      "# section_name: 'quillsplit: reads per sample'\n"
      "# section_anchor: 'quillsplit_reads_section'\n"
      "# description: 'Reads given to each sample, stacked by mismatches from its index, and the "
      "lost reads.'\n"
      "# plot_type: 'bargraph'\n"
      "# pconfig:\n"
      "#     id: 'quillsplit_reads_plot'\n"
      "#     title: 'quillsplit: reads per sample'\n"
      "#     ylab: 'Reads'\n"
      "Sample";
  // The number of mismatch columns comes from the first row, so the other rows must have
  // byDistance lists of the same length, or their cells would not fit the heads.
  size_t columns = report.rows.empty() ? 0 : report.rows[0].byDistance.size();
  for (size_t d = 0; d < columns; d++) {
    reads += "\t" + std::to_string(d) + (d == 1 ? " mismatch" : " mismatches");
  }
  reads += "\tlost\n";
  for (size_t r = 0; r < report.rows.size(); r++) {
    reads += names[r];
    for (int64_t n : report.rows[r].byDistance) reads += "\t" + std::to_string(n);
    // Samples have 0 in the lost column, and the lost row below has 0 in the mismatch columns.
    // With two of those and 57 lost reads its cells are 0, 0 and 57, so the lost reads get a bar
    // and a colour of their own.
    reads += "\t0\n";
  }
  reads += partRow(source, "unmatched (lost)");
  for (size_t d = 0; d < columns; d++) reads += "\t0";
  reads += "\t" + std::to_string(e.lost) + "\n";
  files.emplace_back("quillsplit_reads_mqc.tsv", reads);

  std::string general =
      "# id: 'quillsplit_general'\n"
      "# section_name: 'quillsplit'\n"
      "# section_anchor: 'quillsplit_general_section'\n"
      "# plot_type: 'generalstats'\n"
      "# pconfig:\n"
      "#     - reads:\n"
      "#         title: 'Reads'\n"
      "#         description: 'Reads given to the sample'\n"
      "#         format: '{:,.0f}'\n"
      "#     - share:\n"
      "#         title: '% of run'\n"
      "#         description: 'Share of all reads of the run'\n"
      "#         suffix: '%'\n"
      "#         max: 100\n"
      "#     - balance:\n"
      "#         title: 'Balance'\n"
      "#         description: 'Reads against an even share of the run (100% is even)'\n"
      "#         suffix: '%'\n";
  // This one flag governs the header lines, the heads and the cells of the extra columns, so the
  // three agree. It also guards the uses of samples, which may be null.
  bool qualities = samples != nullptr && samples->qualities;
  if (qualities) general += multiqcMetricsConfig(samples->table);
  general += "Sample\treads\tshare\tbalance";
  if (qualities) general += multiqcMetricsHeads(samples->table);
  general += "\n";
  for (size_t r = 0; r < report.rows.size(); r++) {
    const RowBalance& b = e.balance[r];
    // The text ends with the tab that opens the balance cell, so that cell can stay empty without
    // shifting what follows.
    snprintf(number, sizeof number, "\t%.2f\t", perc(b.reads, e.reads));
    general += names[r] + "\t" + std::to_string(b.reads) + number;
    // An even share of 0 leaves nothing to compare with, and the balance cell stays empty.
    if (e.evenShare != 0) {
      snprintf(number, sizeof number, "%.2f", perc(b.reads, e.evenShare));
      general += number;
    }
    // Index r must mean the same sample in both tables: the metrics rows have to begin with the
    // report's rows in their order.
    if (qualities) general += multiqcMetricsCells(samples->table.rows[r], samples->table);
    general += "\n";
  }
  if (report.hasSheet) {
    // the lost reads of the part of the run, as the causes' row names them: no balance
    snprintf(number, sizeof number, "\t%.2f\t", perc(e.lost, e.reads));
    general += partRow(source, "lost reads") + "\t" + std::to_string(e.lost) + number;
    // Takes the last metrics row as the one of the lost reads, so that row has to come after the
    // sheet rows.
    if (qualities) general += multiqcMetricsCells(samples->table.rows.back(), samples->table);
    general += "\n";
  }
  files.emplace_back("quillsplit_general_mqc.tsv", general);

  std::string causes =
      "# id: 'quillsplit_causes'\n"
      "# section_name: 'quillsplit: lost reads by cause'\n"
      "# section_anchor: 'quillsplit_causes_section'\n"
      "# description: 'Why reads matched no sample, the first cause that fits each code.'\n"
      "# plot_type: 'bargraph'\n"
      "# pconfig:\n"
      "#     id: 'quillsplit_causes_plot'\n"
      "#     title: 'quillsplit: lost reads by cause'\n"
      "#     ylab: 'Reads'\n"
      "Sample";
  // The heads and the counts below come from two loops over the same list, which keeps each count
  // under its cause. Causes without reads stay in, so files from several lanes have the same
  // columns.
  for (const CauseTotal& c : e.causes) causes += std::string("\t") + causeTitle(c.cause);
  causes += "\n" + partRow(source, "lost reads");
  for (const CauseTotal& c : e.causes) causes += "\t" + std::to_string(c.reads);
  causes += "\n";
  files.emplace_back("quillsplit_causes_mqc.tsv", causes);

  std::string codes =
      "# id: 'quillsplit_lost_codes'\n"
      "# section_name: 'quillsplit: top lost codes'\n"
      "# section_anchor: 'quillsplit_lost_codes_section'\n"
      "# description: 'The codes that lost the most reads, with their cause and the rows "
      "involved.'\n"
      "# plot_type: 'table'\n"
      "# pconfig:\n"
      "#     id: 'quillsplit_lost_codes_table'\n"
      "#     title: 'quillsplit: top lost codes'\n"
      "# headers:\n"
      "#     reads:\n"
      "#         title: 'Reads'\n"
      "#         format: '{:,.0f}'\n"
      "#     share_of_lost:\n"
      "#         title: '% of lost'\n"
      "#         suffix: '%'\n"
      "#         max: 100\n"
      "#     cause:\n"
      "#         title: 'Cause'\n"
      "#     rows:\n"
      "#         title: 'Rows'\n"
      "#     lane:\n"
      "#         title: 'Lane'\n"
      "Code\treads\tshare_of_lost\tcause\trows\tlane\n";
  for (const auto& entry : topLostCodes(e, 20)) {
    const LostCode& code = *entry.second;
    // Holds the share with a tab on both sides, so it fits between the reads and the cause without
    // further tabs.
    snprintf(number, sizeof number, "\t%.2f\t", perc(code.reads, e.lost));
    std::string rows;
    for (size_t i = 0; i < code.rows.size(); i++) {
      // Uses the names without run and label, as the row's own name already carries them. The
      // numbers index rowNames unchecked and must be rows of this report.
      rows += (i == 0 ? "" : " + ") + rowNames[static_cast<size_t>(code.rows[i])];
    }
    codes += partRow(source, multiqcCell(code.code)) + "\t" + std::to_string(code.reads) + number +
             causeTitle(entry.first) + "\t" + (rows.empty() ? "-" : rows) + "\t" +
             (source.label.empty() ? "-" : multiqcCell(source.label)) + "\n";
  }
  files.emplace_back("quillsplit_lost_codes_mqc.tsv", codes);

  // Without clashes the fifth file is left out, so callers must not count on a fixed number of
  // files.
  if (e.clashes.empty()) return files;
  std::string clashes =
      "# id: 'quillsplit_clashes'\n"
      "# section_name: 'quillsplit: rows that can both claim a read'\n"
      "# section_anchor: 'quillsplit_clashes_section'\n"
      "# description: 'Pairs of rows within twice -t of each other in every index part, and the "
      "reads the first matching row took while the later row was closer.'\n"
      "# plot_type: 'table'\n"
      "# pconfig:\n"
      "#     id: 'quillsplit_clashes_table'\n"
      "#     title: 'quillsplit: rows that can both claim a read'\n"
      "# headers:\n"
      "#     part_distances:\n"
      "#         title: 'Mismatches per part'\n"
      "#     taken_by_first:\n"
      "#         title: 'Taken by the first row while the later was closer'\n"
      "#         format: '{:,.0f}'\n"
      "Rows\tpart_distances\ttaken_by_first\n";
  for (const RowClash& clash : e.clashes) {
    // The prefix goes once before the pair, not before both names: "R7 A / B" for run R7.
    clashes += partRow(source, rowNames[static_cast<size_t>(clash.pair.first)] + " / " +
                                   rowNames[static_cast<size_t>(clash.pair.second)]) +
               "\t" + partDistancesText(clash.pair) + "\t" + std::to_string(clash.takenReads) +
               "\n";
  }
  files.emplace_back("quillsplit_clashes_mqc.tsv", clashes);
  return files;
}
