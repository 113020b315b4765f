/*
 * Stamps log lines with local time and cuts text lines up: both log overloads share one stamp
 * writer, and the two tail trimmers share one loop.
 */
#include "util.h"

#include <cctype>
#include <cstring>
#include <ctime>

static void writeStamp(std::ostream& destination) {
  char stamp[1024];
  time_t now = time(nullptr);
  size_t n = strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", localtime(&now));
  destination.write(stamp, static_cast<std::streamsize>(n));
}

void log(std::ostream& destination, const std::string& method, int32_t line,
         const std::string& message) {
  writeStamp(destination);
  destination << method << ": Line " << line << ": " << message << std::endl;
}

void log(std::ostream& destination, const std::string& method, const std::string& message) {
  writeStamp(destination);
  destination << method << ": " << message << std::endl;
}

char* trimWhiteFromTail(char* buffer) {
  trimWhiteFromTail(buffer, strlen(buffer));
  return buffer;
}

// Needs buffer[length] writable, since the NUL lands there when nothing is cut; "ab \n" with
// length 4 gives 2, and all white space gives 0.
size_t trimWhiteFromTail(char* buffer, size_t length) {
  while (length > 0 && isspace(static_cast<unsigned char>(buffer[length - 1]))) length--;
  buffer[length] = '\0';
  return length;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    // After a trailing TAB start equals the line's size, which substr accepts, so "a\t" gives "a"
    // and "".
    start = tab + 1;
  }
}
