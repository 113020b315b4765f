#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compressionPool.h"

/// Compressed output is a sequence of complete gzip members of this much text each: standard gzip
/// that every reader takes, and at level 6 within a percent or two of one long stream.
inline constexpr size_t kGzipMemberText = 256 * 1024;

/// One output FASTQ file, plain or gzip-compressed, whose path is fixed at creation.
class Target {
 public:
  /// A closed target; ends the process with status 255 when the path's directory is unusable.
  Target(const std::string& filename, const std::string& dest, bool compressed, bool noGZ);
  /// Closes a target left open without writing what it gathered: only a failing run leaves one.
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  /// The gzip level (1 to 12, default 6) of a compressed target, and the pool whose workers
  /// compress and write its members, or nullptr to do it on the calling thread. Set before open.
  void compressWith(int gzipLevel, CompressionPool* workers);
  /// Creates or empties the file; false (errno set) when it cannot be opened.
  bool open();
  /// Appends buffer unchanged; false (errno set) on a write error or when the target is not open.
  /// Each target says "failed to write" on standard error once, at its first failure.
  bool write(const char* buffer);
  /// Appends length bytes of data unchanged; false as write(buffer).
  bool write(const char* data, size_t length);
  /// Writes out what is gathered and starts its way to disk, so that closing many targets one
  /// after the other waits for the disk once; false (errno set) on a write error known by then
  /// (with a pool, a member's failure may be known only at close).
  bool finish();
  /// Flushes, waits for the members still with the pool, syncs and closes the file; false (errno
  /// set) when any of it failed.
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
  int level = 6;
  CompressionPool* pool = nullptr;                  // compresses and writes the members, if set
  std::unique_ptr<CompressionPool::Stream> stream;  // this file's members in the pool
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
