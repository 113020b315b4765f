#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

/// Writes "[YYYY-MM-DD hh:mm:ss] method: Line N: message" and flushes; never fails.
void log(std::ostream& destination, const std::string& method, int32_t line,
         const std::string& message);
/// Writes "[YYYY-MM-DD hh:mm:ss] method: message" and flushes; never fails.
void log(std::ostream& destination, const std::string& method, const std::string& message);

/// Cuts trailing white space off buffer in place; returns buffer.
char* trimWhiteFromTail(char* buffer);
/// The same for a text of known length (NUL-ended after the cut); returns the new length.
size_t trimWhiteFromTail(char* buffer, size_t length);
/// The TAB-separated fields of a line, empty ones included (one field for a line without a TAB).
std::vector<std::string> splitTabs(const std::string& line);
