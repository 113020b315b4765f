#pragma once

#include <string>
#include <vector>

#include "runReport.h"

/// Reads a report's text; false with a message naming fileName and the line when it is not a
/// whole report or its numbers do not add up. fileOfRow numbers the rows' output files, from the
/// run's sheet (empty: not known).
bool readRunReport(const std::string& text, const std::string& fileName, RunReport& report,
                   std::string& error, const std::vector<int>& fileOfRow = {});
/// Reads the configuration block of a report's text; false when it is not one.
bool readReportConfiguration(const std::string& text, RunConfig& config);
