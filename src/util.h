#pragma once

#include <zlib.h>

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

/// Streams the lines of one data file, gzip-compressed or plain, through one large buffer that is
/// reused for every line and grows only for a line longer than any before it.
class LineReader {
 public:
  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// Opens path for reading; false with errno set when it cannot be opened or is a directory.
  bool open(const char* path);
  /// Points line at the next line, its '\n' included (a last line may lack it); the text stays
  /// valid until the next call. Returns 1 for a line, 0 at the end of input, -1 on a read error.
  int next(const char*& line, size_t& length);
  /// What went wrong after next returned -1, without the file name.
  const std::string& error() const { return errorText; }
  /// Closes the file; nothing happens when none is open.
  void close();

 private:
  bool fill();

  gzFile in = nullptr;
  std::vector<char> buffer;
  size_t begin = 0;  // first byte not yet handed out
  size_t end = 0;    // one past the last byte read
  bool atEnd = false;
  std::string path;
  std::string errorText;
};
