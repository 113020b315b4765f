#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runReport.h"

/// A lane's settings, as quillsplit-sheet -j writes them for the workflow:
/// {"lane": 1, "threshold": "1,0", "read_structures": {"R1": "8B+T"}, "adapters": {"R1": "AGATC",
/// "settings": "0.9,35,22", "behavior": "trim"}, "keep_index_reads": true, "merge_lanes": true,
/// "projects": {"SAMPLE": "PROJECT"}, "run_name": "214"}.
struct LaneSettings {
  int64_t lane = 0;
  Threshold threshold = 1;  // quillsplit's -t for the lane; 1 when the settings give none
  std::map<std::string, std::string> readStructures;
  std::map<std::string, std::string> adapters;  // empty: the sheet names none
  int keepIndexReads = -1;  // the sheet's CreateFastqForIndexReads, 0 or 1; -1: not given
  int mergeLanes = -1;      // the sheet's NoLaneSplitting, 0 or 1; -1: not given
  std::map<std::string, std::string> projects;  // sample name to project; empty: none named
  std::string runName;  // the vendor sheet's name of the run; empty: none named
};

/// Reads the settings' text: one object with "lane" (an integer, 1 to 8), perhaps "threshold" (a
/// string as quillsplit's -t takes it: N or N,M, each 0 to 1000), "read_structures" and, when the
/// sheet names adapters and projects, "adapters" and "projects" (objects of strings), when it
/// gives them "keep_index_reads" and "merge_lanes" (true or false), and when it names the run
/// "run_name" (a string), nothing else; false with a message naming fileName when
/// it is anything else, or when a sample or project is empty or holds a control character.
bool readLaneSettings(const std::string& text, const std::string& fileName, LaneSettings& settings,
                      std::string& error);
/// True when every sample whose project settings names is a sample of report (its name, or the
/// code of a row without one); false with a message naming both files.
bool settingsFitReport(const LaneSettings& settings, const RunReport& report,
                       const std::string& settingsName, const std::string& reportName,
                       std::string& error);
