#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runReport.h"

/// The report that one run over all the parts would have written, with frequency to report and
/// the output directory of the first part unless outputDir is given; false with a message when
/// a part lists only frequent codes or its configuration or rows differ from the first's.
bool mergeRunReports(const std::vector<RunReport>& parts, const std::vector<std::string>& names,
                     float frequency, const std::optional<std::string>& outputDir,
                     RunReport& merged, std::string& error);
