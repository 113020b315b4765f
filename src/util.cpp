#include "util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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
  size_t end = strlen(buffer);
  while (end > 0 && isspace(static_cast<unsigned char>(buffer[end - 1]))) end--;
  buffer[end] = '\0';
  return buffer;
}

static const size_t kReadBlock = 1 << 20;

LineReader::LineReader() : buffer(2 * kReadBlock) {}

LineReader::~LineReader() { close(); }

bool LineReader::open(const char* fileName) {
  close();
  struct stat st;
  if (stat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  errno = 0;
  in = gzopen(fileName, "rb");
  if (in == nullptr) {
    if (errno == 0) errno = ENOMEM;
    return false;
  }
  gzbuffer(in, 256 * 1024);
  path = fileName;
  begin = end = 0;
  atEnd = false;
  errorText.clear();
  return true;
}

void LineReader::close() {
  if (in != nullptr) gzclose(in);
  in = nullptr;
}

// Moves the unread tail to the front, makes room and reads one more block; false at the end of
// input or on an error (errorText set).
bool LineReader::fill() {
  if (begin > 0) {
    memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  if (buffer.size() - end < kReadBlock) buffer.resize(buffer.size() * 2);
  int got = gzread(in, buffer.data() + end, static_cast<unsigned>(buffer.size() - end));
  int err = Z_OK;
  const char* message = gzerror(in, &err);
  if (got < 0 || err != Z_OK) {
    if (err == Z_ERRNO) {
      errorText = strerror(errno);
    } else {
      // zlib's text starts with the path; the caller names the file itself
      errorText = message;
      std::string prefix = path + ": ";
      if (errorText.compare(0, prefix.size(), prefix) == 0) errorText.erase(0, prefix.size());
    }
    return false;
  }
  if (got == 0) {
    atEnd = true;
    return false;
  }
  end += static_cast<size_t>(got);
  return true;
}

int LineReader::next(const char*& line, size_t& length) {
  size_t searched = begin;
  for (;;) {
    const char* start = buffer.data() + begin;
    const void* newline = memchr(buffer.data() + searched, '\n', end - searched);
    if (newline != nullptr) {
      line = start;
      length = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
      begin += length;
      return 1;
    }
    if (atEnd || in == nullptr) break;
    size_t unread = end - begin;
    if (!fill()) {
      if (!errorText.empty()) return -1;
      break;
    }
    searched = unread;  // fill moved the unread bytes to the front
  }
  if (begin == end) return 0;
  line = buffer.data() + begin;
  length = end - begin;
  begin = end;
  return 1;
}
