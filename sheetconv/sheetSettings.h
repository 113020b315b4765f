#pragma once

#include <map>
#include <string>
#include <vector>

#include "csvSheet.h"

/// The vendor sheet's switches, each -1 where the sheet gives none, else 0 or 1.
struct SheetSwitches {
  int keepIndexReads = -1;  // CreateFastqForIndexReads: the workflow writes the index reads
  int mergeLanes = -1;      // NoLaneSplitting: the workflow joins the lanes, unmatched reads too
  int trimUmi = -1;         // TrimUMI: 0 keeps a read's UMI cycles in the read (default 1)
};

/// Reads the switches of the settings; false after a printed message naming the line when one is
/// none of 0, 1, true and false (in any case).
bool readSwitches(const char* path, const std::map<std::string, CsvSetting>& settings,
                  SheetSwitches& switches);

/// A setting or a column of the sample table the converter does not apply, and its line.
struct UnappliedSetting {
  int line = 0;
  std::string name;  // as the sheet writes it
};

/// The settings ([Settings], [BCLConvert_Settings]) and the sample table's columns that the
/// converter does not apply, each once, in the order of their lines: every one but those it maps
/// onto quillsplit's or the workflow's options and the columns that only describe a sample or its
/// index kit; one without a value is none. False after a printed message naming the line when one
/// of them is a setting of the index (its name speaks of an index or a barcode), which may change
/// which sample a read goes to.
bool unappliedSettings(const char* path, const CsvSheet& sheet,
                       std::vector<UnappliedSetting>& unapplied);
