#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>

#include "index.h"

// libFuzzer calls this once per input; the replay driver calls it once per corpus file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Exposes the index model's process-wide header-style state and the parts of an index.
class IndexState : public Index {
 public:
  using Index::firstWasSet;
  using Index::isDualFlag;
  using Index::isIllumina;
  using Index::lenFirstParam;
  using Index::lenSecondParam;
  using Index::revcomp;
  // the code tally as the summary would see it
  static std::map<std::string, int64_t> counts() {
    std::map<std::string, int64_t> tally;
    for (const CodeTable::Entry& entry : codes.inOrder()) tally[*entry.code] = entry.count;
    return tally;
  }
};

// Ends the process like a crash when a property every input must keep does not hold, so that
// libFuzzer saves the input and the replay test fails.
inline void require(bool holds, const char* property) {
  if (holds) return;
  // straight to descriptor 2: the stdio stream may be silenced while a target runs
  const char* prefix = "fuzz property violated: ";
  ssize_t ignored = write(STDERR_FILENO, prefix, strlen(prefix));
  ignored = write(STDERR_FILENO, property, strlen(property));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  abort();
}

// The code under test logs every rejected input; millions of messages would cost more time than
// the parsing. Silences std::cerr and the stdio stderr stream for its lifetime, unless
// QUILLSORT_FUZZ_VERBOSE is set (to watch what one reproducer does). Sanitizer and libFuzzer
// reports go to descriptor 2 or to their own FILE, so a crash is still shown.
class QuietStderr {
 public:
  QuietStderr() {
    if (verbose()) return;
    savedBuffer = std::cerr.rdbuf(&discard);
    savedStream = stderr;
    stderr = nullStream();  // glibc's stderr is an ordinary variable for this purpose
  }
  ~QuietStderr() {
    if (savedStream == nullptr) return;
    std::cerr.rdbuf(savedBuffer);
    stderr = savedStream;
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  class Discard : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  };
  static bool verbose() {
    static const bool wanted = getenv("QUILLSORT_FUZZ_VERBOSE") != nullptr;
    return wanted;
  }
  static FILE* nullStream() {
    static FILE* sink = fopen("/dev/null", "w");
    require(sink != nullptr, "/dev/null opens for writing");
    return sink;
  }
  Discard discard;
  std::streambuf* savedBuffer = nullptr;
  FILE* savedStream = nullptr;
};

// An anonymous file in memory, for code that takes a file name: it is reached as
// /proc/self/fd/N, and nothing is written to disk.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd(memfd_create(name, 0)) {
    require(fd >= 0, "memfd_create makes an in-memory file");
    filePath = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { close(fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the whole content with size bytes of data.
  void assign(const void* data, size_t size) {
    require(ftruncate(fd, 0) == 0, "an in-memory file can be emptied");
    const char* next = static_cast<const char*>(data);
    off_t offset = 0;
    while (size > 0) {
      ssize_t wrote = pwrite(fd, next, size, offset);
      if (wrote < 0 && errno == EINTR) continue;
      require(wrote > 0, "an in-memory file takes the input");
      next += wrote;
      offset += wrote;
      size -= static_cast<size_t>(wrote);
    }
  }
  void assign(const std::string& text) { assign(text.data(), text.size()); }
  const char* path() const { return filePath.c_str(); }

 private:
  int fd;
  std::string filePath;
};
