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

size_t trimWhiteFromTail(char* buffer, size_t length) {
  while (length > 0 && isspace(static_cast<unsigned char>(buffer[length - 1]))) length--;
  buffer[length] = '\0';
  return length;
}
