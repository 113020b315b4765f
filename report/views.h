#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "explain.h"
#include "runReport.h"

/// What a view shows besides the model: where the numbers came from.
struct RunSource {
  std::vector<std::string> reports;  // the report files read, as the views show them
  std::string version;
  std::string title;  // the run (and lane) the views are about; "" when not given
  std::string label;  // the part of the run that names each MultiQC row; "" when not given
};

/// text as valid UTF-8: every byte that does not belong to a valid character becomes U+FFFD.
std::string validUtf8(const std::string& text);
/// text for HTML: valid UTF-8, controls and noncharacters as U+FFFD, and & < > " ' as references.
std::string htmlEscaped(const std::string& text);
/// text for a cell (or a sample name) of a MultiQC custom-content table: HTML-escaped, without
/// tabs or line breaks, no leading '#'.
std::string multiqcCell(const std::string& text);
/// text as a JSON string, quoted: valid UTF-8, controls escaped.
std::string jsonString(const std::string& text);
/// The CSS of the pages.
const char* pageStyle();
/// text cut at a character boundary: longer than most characters, its first most - 1 and "...".
std::string cutText(const std::string& text, size_t most);

/// Why a report listing only frequent codes cannot be explained in full, and how to get one
/// that can.
std::string incompleteText(const RunReport& report, const Explanation& e);
/// "N reads went to the first matching row while a later row was closer" ("at least N" when the
/// report lists only frequent codes).
std::string takenText(const Explanation& e);
/// A pair of rows that can both claim a read, as people read it: "a and b, 2 + 1 apart; the first
/// took 3 reads while the second was closer: CODE 3".
std::string clashText(const RunReport& report, const Explanation& e, const RowClash& clash);
/// Writes the explanation for a terminal or a log.
void writeExplanationText(const RunReport& report, const Explanation& e, const RunSource& source,
                          FILE* dest);
/// Writes the run model and the explanation as one JSON object.
void writeJson(const RunReport& report, const Explanation& e, const RunSource& source, FILE* dest);
/// The MultiQC custom-content files for the run: file name and text of each.
std::vector<std::pair<std::string, std::string>> multiqcFiles(const RunReport& report,
                                                              const Explanation& e,
                                                              const RunSource& source);
/// Writes the run's self-contained HTML page.
void writeHtml(const RunReport& report, const Explanation& e, const RunSource& source, FILE* dest);
