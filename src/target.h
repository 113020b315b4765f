#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

/// One output FASTQ file, plain or gzip-compressed, whose path is fixed at creation.
class Target {
 public:
  /// A closed target; ends the process with status 255 when the path's directory is unusable.
  Target(const std::string& filename, const std::string& dest, bool compressed, bool noGZ);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  /// Creates or empties the file; false (errno set) when it cannot be opened.
  bool open();
  /// Appends buffer unchanged; false (errno set) on a write error or when the target is not open.
  /// Each target says "failed to write" on standard error once, at its first failure.
  bool write(const char* buffer);
  /// Appends length bytes of data unchanged; false as write(buffer).
  bool write(const char* data, size_t length);
  /// Writes out what is gathered and starts its way to disk, so that closing many targets one
  /// after the other waits for the disk once; false (errno set) on a write error.
  bool finish();
  /// Flushes, syncs and closes the file; false (errno set) when any of it failed.
  bool close();
  /// The full path of the file.
  const std::string& getPath() const { return path; }

 private:
  static std::string makeFilePath(const std::string& base, const std::string& dest, bool wantgz);
  void takeBuffer();
  bool fail(int error);
  bool flushPending();
  void startWriteback();

  bool isOpen = false;
  bool isCompressed;
  std::string path;
  FILE* file = nullptr;     // plain text or gzip members
  char* pending = nullptr;  // text not yet written (or, compressed, not yet compressed)
  size_t pendingCapacity = 0;
  size_t pendingSize = 0;
  bool wroteMember = false;     // compressed targets: at least one gzip member written
  int writeError = 0;           // errno of the first failed write: the file is incomplete
  uint64_t written = 0;         // bytes handed to the system
  uint64_t writebackStart = 0;  // bytes before this offset are already on their way to disk
};

/// True when the directory part of bpath is an existing directory (or there is none); otherwise
/// prints why and returns false.
bool destOK(const std::string& bpath);
