#pragma once

#include <cstdint>
#include <istream>
#include <string>

/// Line-ending type of a text; UNIX and DOS, the two lowest, both mean lines end in LF.
enum TextType { UNIX = 0, DOS = 1, MAC = 2, MIXED = 3, UNKNOWN = 4, FAIL = 5 };

/// Classifies the line endings among the first bytes of a file, stream or buffer.
class TextTypeChecker {
 public:
  /// Type of the first limit bytes of file fn; FAIL when it cannot be opened or read.
  static TextType sget(const char* fn, uint32_t limit);
  /// Type of the next limit bytes of fd, which stays after them; FAIL on a hard read error.
  static TextType fget(std::istream& fd, uint32_t limit);
  /// Lower-case name of tt; "fell to earth" for a value outside the enumeration.
  static std::string text(TextType tt);

 private:
  static TextType get(const char* buffer, uint32_t limit);
};
