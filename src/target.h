#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bgzf.h"
#include "compressionPool.h"
#include "staging.h"

/// Compressed output is a sequence of complete gzip members of this much text each: standard gzip
/// that every reader takes, and at level 6 within a percent or two of one long stream.
inline constexpr size_t kGzipMemberText = 256 * 1024;
/// BGZF output is handed over in four blocks of text at a time, cut as bgzip cuts them.
inline constexpr size_t kBgzfMemberText = 4 * kBgzfBlockText;

/// Memory the buffers of a run's targets may take together, whatever the number of outputs.
inline constexpr size_t kBufferBudget = 256 << 20;

class Target;

/// The outputs of a run that may have a descriptor at once, when the system's limit leaves fewer
/// than there are outputs: a target that needs its file while all places are taken parks the one
/// that wrote least recently (its file is closed, to be reopened for appending when it writes
/// again). Only the routing thread uses it.
class OpenFiles {
 public:
  /// At most places targets open at once (at least 1).
  explicit OpenFiles(size_t places) : limit(places) {}
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  /// Files reopened after a park, over the run: how much the limit cost.
  uint64_t reopened() const { return reopens; }

 private:
  friend class Target;
  void makeRoom();              // parks the least recently used target when all places are taken
  void opened(Target* target);  // target has its file now, and is the most recently used
  void used(Target* target);    // target wrote: the most recently used
  void closed(Target* target);  // target gave its file back
  size_t limit;
  size_t open = 0;
  Target* newest = nullptr;  // most recently used open target; links run to the oldest
  Target* oldest = nullptr;
  uint64_t reopens = 0;
};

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
  /// compress and write its members, or nullptr to do it on the calling thread; with bgzf, the
  /// file is BGZF, ended by its empty block at close (the pool's must be a BGZF pool). Set
  /// before open.
  void compressWith(int gzipLevel, CompressionPool* workers, bool bgzf = false);
  /// Text gathered before it is written: for a compressed target the text of each gzip member
  /// (and so part of the file's bytes; a pool's targets take the pool's block size). 0, the
  /// default, leaves the choice to the target. Set before open.
  void gatherText(size_t bytes) { gatherSize = bytes; }
  /// The text each of a run's targets gathers when there are that many: the whole budget
  /// (kBufferBudget) shared out once they are many, so the run's buffers stay within it; the
  /// same for every run with that many targets, so that a compressed file's bytes are too.
  static size_t gatherFor(size_t targets, bool compressed, bool bgzf = false);
  /// Shares the places for open files with the other targets of files (nullptr: always open).
  /// Set before open.
  void shareFiles(OpenFiles* files) { openFiles = files; }
  /// Creates the file it is written to until the run is whole: a hidden temporary file beside
  /// the file it replaces (a device or a pipe is opened as it is); false (errno set) when it
  /// cannot be opened, or when the file it replaces could not be written.
  bool open();
  /// True when its file may be closed for now and reopened later: only a regular file can.
  bool mayPark() const { return !names.temporary.empty(); }
  /// Appends buffer unchanged; false (errno set) on a write error or when the target is not open.
  /// Each target says "failed to write" on standard error once, at its first failure.
  bool write(const char* buffer);
  /// Appends length bytes of data unchanged; false as write(buffer).
  bool write(const char* data, size_t length);
  /// Writes out what is gathered and starts its way to disk, so that closing many targets one
  /// after the other waits for the disk once; false (errno set) on a write error known by then
  /// (with a pool, a member's failure may be known only at close).
  bool finish();
  /// Flushes, waits for the members still with the pool, ends a BGZF file, syncs and closes the
  /// file for good; false (errno set) when any of it failed.
  bool close();
  /// Closes the file for now, keeping what is gathered: the next write that needs the file opens
  /// it again for appending (a gzip file takes further complete members). Only a final close
  /// ends the file; false (errno set) when writing out what was on its way failed.
  bool park();
  /// Gives a closed target's temporary file the name of the file it replaces (and every other
  /// name of it, alsoNamed), and removes the samtools indexes that belonged to that file
  /// (staleIndexes); false after a printed message.
  bool takeName();
  /// The full path of the file.
  const std::string& getPath() const { return path; }
  /// Where the file is written until the run is whole; its temporary name may be chosen anew
  /// before open.
  StagedName& stagedNames() { return names; }
  /// Another spelling of the same file: when it is another directory entry (a hard link), that
  /// name shows the new file too once the run is whole. Its names are among otherNames.
  void alsoNamed(const std::string& spelling);
  /// The other entries of the file that take the new file too (their temporary names may be
  /// chosen anew before open).
  std::vector<StagedName>& otherNames() { return others; }
  /// The samtools indexes (".fai", ".gzi") removed once the file took its name: those of the
  /// file it replaces that are no file of the run.
  void removeWhenNamed(std::vector<std::string> indexes) { staleIndexes = std::move(indexes); }
  /// True when the last open failed at making the temporary file in its folder.
  bool refusedTemporary() const { return temporaryRefused; }

 private:
  static std::string makeFilePath(const std::string& base, const std::string& dest, bool wantgz);
  void takeBuffer();
  bool fail(int error);
  bool flushPending();
  void startWriteback();
  bool haveFile();
  bool openFile(bool reopen);

  friend class OpenFiles;
  OpenFiles* openFiles = nullptr;
  Target* newer = nullptr;  // neighbours in openFiles' order of use, while the file is open
  Target* older = nullptr;
  bool parked = false;  // open, with its file closed for now
  size_t gatherSize = 0;

  bool isOpen = false;
  bool isCompressed;
  int level = 6;
  bool blocked = false;                             // BGZF
  size_t memberText = kGzipMemberText;              // text per member, or per four BGZF blocks
  CompressionPool* pool = nullptr;                  // compresses and writes the members, if set
  std::unique_ptr<CompressionPool::Stream> stream;  // this file's members in the pool
  std::string path;
  StagedName names;                       // where the file is written until the run is whole
  std::vector<StagedName> others;         // other entries of the same file, linked at the end
  std::vector<std::string> staleIndexes;  // removed once the file took its name
  bool temporaryRefused = false;
  size_t stagedSlot = 0;  // among the files a failed run removes
  dev_t device = 0;       // of the file first opened, which a reopening must find again
  ino_t inode = 0;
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
