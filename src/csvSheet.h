#pragma once

#include <map>
#include <string>
#include <vector>

/// One sample row of the sequencer vendor's CSV sample sheet.
struct CsvSampleRow {
  int lane = 0;  // 0: the sheet has no Lane column, so the row holds for every lane
  std::string sampleId;
  std::string sampleName;
  std::string index;
  std::string index2;  // empty for a single index
  std::string project;
  std::string description;
  std::string overrideCycles;  // its own, or the settings' when it has none
  int samplePosition = 0;      // the n of S<n>: 1-based order of first appearance of the Sample_ID
  int line = 0;                // line of the file the row stands on, from 1
};

/// A value of the settings section, its name as the sheet writes it and the line it stands on.
struct CsvSetting {
  std::string value;
  int line = 0;
  std::string name;
};

/// A column of the sample table that no row's field is read from (such as Sample_Plate): its
/// name as the sheet writes it, and whether some row fills it.
struct CsvColumn {
  std::string name;
  bool filled = false;
};

/// The sample table of a vendor CSV sheet: the [Data] section of older sheets or the
/// [BCLConvert_Data] section of newer ones; every other section is passed over.
class CsvSheet {
 public:
  /// Reads the sheet from text (name is only for messages); false with a message naming the line
  /// in error when the sheet is bad.
  static bool parse(const std::string& text, const std::string& name, CsvSheet& sheet,
                    std::string& error);
  /// Reads the sheet from the file path; false with a message when it cannot be read or is bad.
  static bool load(const std::string& path, CsvSheet& sheet, std::string& error);
  /// True when text has a line that opens an INI-like section ("[Header]"), as vendor sheets do
  /// and the program's own whitespace sheets never can.
  static bool looksLikeCsv(const std::string& text);

  /// The rows that hold for lane, in sheet order.
  std::vector<CsvSampleRow> rowsForLane(int lane) const;

  std::vector<CsvSampleRow> rows;
  bool hasLaneColumn = false;
  std::string section;         // name of the sample table's section as written in the file
  std::string overrideCycles;  // the settings section's OverrideCycles, for every row
  /// The settings section's BarcodeMismatchesIndex1 and BarcodeMismatchesIndex2: the mismatches
  /// allowed in the first and the second index, 0 to 1000; -1 where the sheet gives none.
  int barcodeMismatches[2] = {-1, -1};
  // the values of [Settings] or [BCLConvert_Settings] by their name in lower case ("adapterread1");
  // a name given twice keeps its last value
  std::map<std::string, CsvSetting> settings;
  /// The sample table's other columns, in their order, and the line of the column names.
  std::vector<CsvColumn> otherColumns;
  int columnsLine = 0;
  /// The run's name from the [Header] section: its RunName, else its Experiment Name; "" when
  /// the sheet gives neither.
  std::string runName;
};

/// "<stem>_L00<lane>_R<read>_001.fastq.gz", the name downstream pipelines expect for one lane
/// and read file of a sample whose stem is "<Sample_ID>_S<n>".
std::string laneFileName(const std::string& stem, int lane, int read);
/// The same name with readName ("R2", "I1", or "{read}", which quillsplit fills in per read
/// file) in place of "R<read>".
std::string laneFileName(const std::string& stem, int lane, const std::string& readName);
