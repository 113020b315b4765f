/*
 * Turns the text of a sectioned CSV sample sheet into checked sample rows and settings, or into
 * one error message that names the sheet and, where one applies, the line. Loading reads the whole
 * file into memory and hands it to parse, which makes a single pass over the lines and remembers
 * which section it is in. Each line is cut into trimmed fields, then taken as a section heading, a
 * setting, the table's column names or a sample. Checks that need earlier rows use maps keyed by
 * lane, and the first problem ends the parse. Values that may come from a later section are filled
 * in after the last line.
 */
#include "csvSheet.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>

namespace {

// The range from begin to end shrinks from both sides, so text of nothing but white space ends as
// an empty range and gives an empty string. The casts matter because isspace is undefined for
// negative values, which a byte above 127 can be as a plain char.
std::string trim(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isspace(static_cast<unsigned char>(s[begin]))) begin++;
  while (end > begin && isspace(static_cast<unsigned char>(s[end - 1]))) end--;
  return s.substr(begin, end - begin);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits text into lines at LF, CR LF or a lone CR: sheets come from every kind of editor.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      // The LF of a CR LF pair is stepped over here; otherwise it would count as an empty line of
      // its own and shift the later line numbers.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    } else {
      current += c;
    }
  }
  // Only a last line without a line break is still pending here; text that ends in a break gains
  // no extra empty line.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// Fields of one CSV line, each trimmed; a quoted field may hold commas and doubled quotes.
// False when a quote is left open (fields spanning lines are not part of any sample sheet).
bool splitFields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one. The cell "a ""b"", c" with its
      // outer quotes thus becomes a "b", c as one field, while a quote followed by anything else
      // ends the quoted part.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        i++;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no comma after it, so it is added here. Even an empty line therefore gives
  // one empty field, which is why sectionName and parse can read fields[0] without a check.
  fields.push_back(trim(field));
  return !quoted;
}

bool allEmpty(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    if (!f.empty()) return false;
  }
  return true;
}

// The section name when fields open a section ("[Data]", maybe followed by empty fields)
bool sectionName(const std::vector<std::string>& fields, std::string& name) {
  // Needs at least one field. The two-character minimum keeps a lone "[" from being both the first
  // and the last bracket; the fields after the first are not looked at.
  const std::string& first = fields[0];
  if (first.size() < 2 || first.front() != '[' || first.back() != ']') return false;
  name = trim(first.substr(1, first.size() - 2));
  return true;
}

// Bases in either case: sheets typed by hand or exported by some tools hold lower-case ones
bool isIndexText(const std::string& s, char& bad) {
  // Empty text passes and leaves bad untouched, so a missing second index is accepted here and a
  // missing first one has to be caught by the caller. The character handed back keeps the case it
  // has in the sheet.
  for (char c : s) {
    char base = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (base != 'A' && base != 'C' && base != 'G' && base != 'T' && base != 'N') {
      bad = c;
      return false;
    }
  }
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Sample IDs become file names, so only characters that are safe there and in every pipeline
bool isSampleIdText(const std::string& s) {
  for (char c : s) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// Builds the message in the caller's error string and returns false, so a check can fail in one
// return statement. It holds references only: the name and the error string must outlive it.
class Failure {
 public:
  Failure(const std::string& name, std::string& error) : sheetName(name), text(error) {}
  bool at(int line, const std::string& message) {
    text = "sample sheet '" + sheetName + "', line " + std::to_string(line) + ": " + message;
    return false;
  }
  bool whole(const std::string& message) {
    text = "sample sheet '" + sheetName + "': " + message;
    return false;
  }

 private:
  const std::string& sheetName;
  std::string& text;
};

}  // namespace

// Scans until some line opens a section, so lines before the first section do not matter. A
// leading bracket is enough, even when the heading is malformed; parse then reports what is wrong
// with it.
bool CsvSheet::looksLikeCsv(const std::string& text) {
  std::vector<std::string> fields;
  std::string section;
  for (const std::string& raw : splitLines(text)) {
    // A UTF-8 byte order mark would stand before the bracket and hide it, so it is cut off before
    // the line is trimmed.
    std::string line = trim(raw.rfind("\xEF\xBB\xBF", 0) == 0 ? raw.substr(3) : raw);
    if (!line.empty() && line[0] == '[') return true;
    // Spreadsheets that quote every cell write the section as "[Data]"
    if (splitFields(line, fields) && sectionName(fields, section)) return true;
  }
  return false;
}

// The sheet is reset first and then filled as lines are read, so after a false return it may hold
// part of the rows and must not be used. The error text is written only on failure.
bool CsvSheet::parse(const std::string& text, const std::string& name, CsvSheet& sheet,
                     std::string& error) {
  Failure fail(name, error);
  sheet = CsvSheet();
  std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
  std::vector<std::string> lines = splitLines(body);

  enum Column {
    LANE,
    SAMPLE_ID,
    SAMPLE_NAME,
    INDEX,
    INDEX2,
    PROJECT,
    DESCRIPTION,
    OVERRIDE_CYCLES,
    COLUMNS
  };
  const char* const columnNames[COLUMNS] = {"lane",        "sample_id",     "sample_name",
                                            "index",       "index2",        "sample_project",
                                            "description", "overridecycles"};
  int tableLine = 0;           // line of the section that opened the sample table
  bool inTable = false;        // within the sample table's section
  bool inSettings = false;     // within [Settings] or [BCLConvert_Settings]
  bool inHeader = false;       // within [Header]
  std::string experimentName;  // older sheets name the run only by their experiment
  bool haveHeader = false;
  int column[COLUMNS];
  int headerLine = 0;
  size_t headerCells = 0;  // up to the last named column: trailing empty cells name nothing
  std::map<std::string, int> positions;                          // Sample_ID -> its n
  // Keyed by lane as well, since a sample may be listed once in each of several lanes. Without a
  // lane column the lane is 0 for all rows, and an ID may then appear once in the whole sheet.
  std::map<std::pair<int, std::string>, int> sampleAt;           // (lane, Sample_ID) -> line
  std::map<std::pair<int, std::string>, std::string> codeOwner;  // (lane, code) -> Sample_ID
  std::map<int, CsvSampleRow> firstOfLane;  // decides whether the lane's rows are dual
  std::vector<int> otherAt;  // per field of the column names: its place among otherColumns, or -1
  std::vector<std::string> fields;

  for (size_t i = 0; i < lines.size(); i++) {
    int lineNo = static_cast<int>(i) + 1;
    // This comes before the section is looked at, so an open quote fails the sheet even in a
    // section whose content is otherwise passed over.
    if (!splitFields(lines[i], fields)) return fail.at(lineNo, "a quote is not closed");
    if (allEmpty(fields)) continue;
    std::string section;
    if (sectionName(fields, section)) {
      std::string key = lower(section);
      bool table = key == "data" || key == "bclconvert_data";
      if (table && tableLine != 0) {
        return fail.at(lineNo, "a second sample table [" + section + "]; the first is [" +
                                   sheet.section + "] on line " + std::to_string(tableLine));
      }
      // Catches a table section that another section ends before any column names; one that runs
      // to the end of the sheet is caught after the loop.
      if (inTable && !haveHeader) {
        return fail.at(tableLine, "the [" + sheet.section + "] section has no column names");
      }
      inTable = table;
      inSettings = key == "settings" || key == "bclconvert_settings";
      inHeader = key == "header";
      if (table) {
        tableLine = lineNo;
        sheet.section = section;
      }
      continue;
    }
    if (inHeader && fields.size() > 1) {
      if (lower(fields[0]) == "runname") sheet.runName = fields[1];
      if (lower(fields[0]) == "experiment name") experimentName = fields[1];
    }
    if (inSettings && fields.size() > 1) {
      if (lower(fields[0]) == "overridecycles") sheet.overrideCycles = fields[1];
      // A setting given twice keeps its last value, and the key is in lower case, so lookups must
      // use that too. The name as typed and its line are stored along with the value.
      sheet.settings[lower(fields[0])] = CsvSetting{fields[1], lineNo, fields[0]};
    }
    for (int part = 0; inSettings && part < 2; part++) {
      if (lower(fields[0]) != (part == 0 ? "barcodemismatchesindex1" : "barcodemismatchesindex2")) {
        continue;
      }
      // an empty value gives none, as a missing line does; quillsplit's -t takes 0 to 1000
      std::string value = fields.size() > 1 ? fields[1] : "";
      if (value.empty()) continue;
      // The length is tested before std::stoi runs, so a long run of digits is refused here
      // instead of making the conversion throw. "1000" passes, "1001" fails on its value and
      // "10000" on its length.
      if (value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) > 1000) {
        return fail.at(lineNo, fields[0] + " '" + value + "' is not a number from 0 to 1000");
      }
      sheet.barcodeMismatches[part] = std::stoi(value);
    }
    if (!inTable) continue;
    if (!haveHeader) {
      for (int& c : column) c = -1;
      for (size_t f = 0; f < fields.size(); f++) {
        std::string key = lower(fields[f]);
        if (!key.empty()) headerCells = f + 1;
        bool read = false;
        for (int c = 0; c < COLUMNS; c++) {
          // The first column of a name wins; a second one with the same name finds its place taken
          // and is kept among the other columns.
          if (key == columnNames[c] && column[c] < 0) {
            column[c] = static_cast<int>(f);
            read = true;
          }
        }
        // One entry is added per cell, empty ones included, so that otherAt can be indexed by
        // field number. With Sample_ID, Well, an empty cell and index it holds -1, 0, -1, -1.
        otherAt.push_back(read || key.empty() ? -1 : static_cast<int>(sheet.otherColumns.size()));
        if (otherAt.back() >= 0) sheet.otherColumns.push_back({fields[f], false});
      }
      sheet.columnsLine = lineNo;
      if (column[SAMPLE_ID] < 0) return fail.at(lineNo, "no Sample_ID column");
      if (column[INDEX] < 0) return fail.at(lineNo, "no index column");
      sheet.hasLaneColumn = column[LANE] >= 0;
      haveHeader = true;
      headerLine = lineNo;
      continue;
    }
    // Gives empty text both for a column the sheet lacks and for a cell beyond the row's end; the
    // index is used only after both tests.
    auto value = [&](int c) {
      size_t at = static_cast<size_t>(column[c]);
      return column[c] >= 0 && at < fields.size() ? fields[at] : std::string();
    };
    for (size_t f = 0; f < fields.size() && f < otherAt.size(); f++) {
      if (otherAt[f] >= 0 && !fields[f].empty()) {
        sheet.otherColumns[static_cast<size_t>(otherAt[f])].filled = true;
      }
    }
    CsvSampleRow row;
    row.line = lineNo;
    row.sampleId = value(SAMPLE_ID);
    row.sampleName = value(SAMPLE_NAME);
    row.index = value(INDEX);
    row.index2 = value(INDEX2);
    row.project = value(PROJECT);
    row.description = value(DESCRIPTION);
    row.overrideCycles = value(OVERRIDE_CYCLES);
    // a short row leaves its last columns empty, which would read as a missing second index
    if (fields.size() < headerCells) {
      // For column names "Sample_ID,index,index2,," headerCells is 3: a row of three cells passes
      // without the trailing commas, and a row of two stops here.
      std::string who = row.sampleId.empty() ? "the row" : "sample '" + row.sampleId + "'";
      return fail.at(lineNo, who + " has " + std::to_string(fields.size()) +
                                 (fields.size() == 1 ? " cell" : " cells") + ", fewer than the " +
                                 std::to_string(headerCells) + " columns of line " +
                                 std::to_string(headerLine));
    }
    if (sheet.hasLaneColumn) {
      std::string lane = value(LANE);
      if (lane.size() != 1 || lane[0] < '1' || lane[0] > '8') {
        return fail.at(lineNo, "lane '" + lane + "' is not a number from 1 to 8");
      }
      row.lane = lane[0] - '0';
    }
    if (row.sampleId.empty()) return fail.at(lineNo, "the Sample_ID is empty");
    if (!isSampleIdText(row.sampleId)) {
      return fail.at(lineNo,
                     "Sample_ID '" + row.sampleId + "' may hold only letters, digits, '-' and '_'");
    }
    if (row.index.empty()) return fail.at(lineNo, "sample '" + row.sampleId + "' has no index");
    // The loop goes over pointers so that the upper-case text lands in the row itself. The
    // duplicate check below depends on it: "acgt" and "ACGT" must count as the same index.
    for (std::string* part : {&row.index, &row.index2}) {
      char bad = 0;
      if (!isIndexText(*part, bad)) {
        return fail.at(lineNo, "index '" + *part + "' holds '" + std::string(1, bad) +
                                   "'; only A, C, G, T and N are allowed");
      }
      *part = upper(*part);
    }
    std::string where = row.lane == 0 ? "" : " in lane " + std::to_string(row.lane);
    // A lane's single rows would take the reads of its dual rows, or the dual rows none at all
    const CsvSampleRow& first = firstOfLane.emplace(row.lane, row).first->second;
    // The emplace above leaves an existing entry alone, so first stays the lane's earliest row;
    // that row itself is compared with its own copy and passes.
    if (first.index2.empty() != row.index2.empty()) {
      bool dual = !row.index2.empty();
      return fail.at(lineNo, "sample '" + row.sampleId + (dual ? "' has a" : "' has no") +
                                 " second index and sample '" + first.sampleId + "' on line " +
                                 std::to_string(first.line) + (dual ? " has none" : " has one") +
                                 ": every sample" + where + " needs the same index columns");
    }
    auto seen = sampleAt.find({row.lane, row.sampleId});
    if (seen != sampleAt.end()) {
      return fail.at(lineNo, "sample '" + row.sampleId + "' appears twice" + where +
                                 " (first on line " + std::to_string(seen->second) + ")");
    }
    sampleAt[{row.lane, row.sampleId}] = lineNo;
    // Both parts hold only base letters by now, so the comma keeps pairs apart that would join to
    // the same text: AC with GT, and ACG with T.
    std::string code = row.index2.empty() ? row.index : row.index + "," + row.index2;
    auto owner = codeOwner.find({row.lane, code});
    if (owner != codeOwner.end()) {
      return fail.at(lineNo, "sample '" + row.sampleId + "' has the index " + code +
                                 " of sample '" + owner->second + "'" + where);
    }
    codeOwner[{row.lane, code}] = row.sampleId;
    // The number is worked out before the insertion and used only for a new ID. Rows A, B and then
    // A in another lane get 1, 2 and 1, so a sample keeps one number across lanes.
    auto position = positions.emplace(row.sampleId, static_cast<int>(positions.size()) + 1);
    row.samplePosition = position.first->second;
    sheet.rows.push_back(row);
  }
  if (tableLine == 0) return fail.whole("no [Data] or [BCLConvert_Data] section");
  if (!haveHeader) {
    return fail.at(tableLine, "the [" + sheet.section + "] section has no column names");
  }
  if (sheet.rows.empty()) {
    return fail.at(tableLine, "the [" + sheet.section + "] section has no sample");
  }
  // the settings may stand after the table
  for (CsvSampleRow& row : sheet.rows) {
    // A row's own value wins over the one from the settings.
    if (row.overrideCycles.empty()) row.overrideCycles = sheet.overrideCycles;
  }
  // The experiment name is kept aside until here so that a RunName wins whichever of the two lines
  // comes first.
  if (sheet.runName.empty()) sheet.runName = experimentName;
  return true;
}

bool CsvSheet::load(const std::string& path, CsvSheet& sheet, std::string& error) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = "failed to open sample sheet '" + path + "', errno=" + std::to_string(errno);
    return false;
  }
  std::string text;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) text.append(block, got);
  // The error number is saved before fclose, which may change errno.
  int readError = ferror(in) ? errno : 0;  // a directory opens, and fails only here
  fclose(in);
  if (readError != 0) {
    error = "failed to read sample sheet '" + path + "', errno=" + std::to_string(readError);
    return false;
  }
  return parse(text, path, sheet, error);
}

std::vector<CsvSampleRow> CsvSheet::rowsForLane(int lane) const {
  std::vector<CsvSampleRow> selected;
  for (const CsvSampleRow& row : rows) {
    // Lane 0 marks a row from a sheet without a lane column, and such a row belongs to whichever
    // lane is asked for. The sheet's order is kept.
    if (row.lane == 0 || row.lane == lane) selected.push_back(row);
  }
  return selected;
}

std::string laneFileName(const std::string& stem, int lane, int read) {
  return laneFileName(stem, lane, "R" + std::to_string(read));
}

// The two zeros are fixed text, so the lane number is three digits wide only for lanes 1 to 9.
// Stem "A_S1", lane 2 and read name "R1" give "A_S1_L002_R1_001.fastq.gz".
std::string laneFileName(const std::string& stem, int lane, const std::string& readName) {
  return stem + "_L00" + std::to_string(lane) + "_" + readName + "_001.fastq.gz";
}
