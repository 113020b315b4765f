/*
 * Counts LF, CR LF and lone CR endings in a block of bytes and reports the single style found, or
 * that they mix. A path is opened as a stream, the stream is read into memory, and the bytes are
 * tallied there. Failing to open or read ends in FAIL before any counting.
 */
#include "lineType.h"

#include <fstream>
#include <map>
#include <vector>

TextType TextTypeChecker::get(const char* buffer, uint32_t limit) {
  std::map<TextType, long> tally{{UNIX, 0}, {DOS, 0}, {MAC, 0}};
  if (limit > 0) {
    bool skip = false;
    for (uint32_t i = 0; i + 1 < limit; i++) {
      if (skip) {
        skip = false;
      } else if (buffer[i] == '\r') {
        if (buffer[i + 1] == '\n') {
          tally[DOS]++;
          // Keeps the LF from counting again as UNIX: "a\r\n" leaves the loop with skip still set
          // and DOS at 1.
          skip = true;
        } else {
          tally[MAC]++;
        }
      } else if (buffer[i] == '\n') {
        tally[UNIX]++;
      }
    }
    // the last byte may be the LF of a CR LF already counted; a CR there counts as lone
    if (!skip) {
      if (buffer[limit - 1] == '\r') tally[MAC]++;
      if (buffer[limit - 1] == '\n') tally[UNIX]++;
    }
  }
  long u = tally[UNIX], d = tally[DOS], m = tally[MAC];
  if (u > 0 && d == 0 && m == 0) return UNIX;
  if (u == 0 && d > 0 && m == 0) return DOS;
  if (u == 0 && d == 0 && m > 0) return MAC;
  if (u == 0 && d == 0 && m == 0) return UNKNOWN;
  return MIXED;
}

TextType TextTypeChecker::fget(std::istream& fd, uint32_t limit) {
  std::vector<char> buffer(limit);
  fd.read(buffer.data(), static_cast<std::streamsize>(limit));
  // A file shorter than limit sets eofbit and failbit, not badbit, so its gcount bytes are still
  // classified.
  if (fd.bad()) return FAIL;
  return get(buffer.data(), static_cast<uint32_t>(fd.gcount()));
}

TextType TextTypeChecker::sget(const char* fn, uint32_t limit) {
  std::ifstream in(fn, std::ios::in | std::ios::binary);
  if (!in) return FAIL;
  return fget(in, limit);
}

std::string TextTypeChecker::text(TextType tt) {
  switch (tt) {
    case UNIX:
      return "unix";
    case DOS:
      return "dos";
    case MAC:
      return "mac";
    case MIXED:
      return "mixed";
    case UNKNOWN:
      return "unknown";
    case FAIL:
      return "failed to detect";
  }
  return "fell to earth";
}
