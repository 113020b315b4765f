#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blockInflater.h"
#include "blockReader.h"
#include "inputFile.h"

struct inflate_state;

/// Streams the lines of one FASTQ data file, gzip-compressed (one or more members, each checked) or
/// plain, through one large buffer that is reused for every line and grows only for a line longer
/// than any before. With readAhead, a thread of its own reads and decompresses the next blocks of
/// the file while the caller works through the lines of the current one. A BGZF file (its first
/// member gives its block size) is inflated block by block, when blockThreads is more than one on
/// blockThreads - 1 threads beside the caller's, which cuts the blocks and routes their text.
class FastqReader {
 public:
  explicit FastqReader(bool readAhead = false, int blockThreads = 1);
  ~FastqReader();
  FastqReader(const FastqReader&) = delete;
  FastqReader& operator=(const FastqReader&) = delete;

  /// Opens path for reading, without reading it yet (a pipe opens at once, whether or not its
  /// writer has), as a member of group when one is given: the files read together, whose pipes
  /// are emptied into their readers' stores while the reading waits for one of them. False with
  /// errno set when it cannot be opened or is a directory.
  bool open(const char* path, InputGroup* group = nullptr);
  /// Points text at the next `lines` lines, one after the other, each with its '\n' (given to a
  /// last line that lacks it); the text stays valid until the next call. Returns the number of
  /// lines found, fewer than asked only at the end of input (0 there), or -1 on a read error.
  int next(const char*& text, size_t& length, int lines = 1);
  /// Length of the first line of the text the last next call pointed at, its '\n' included.
  size_t firstLineLength() const { return firstLine; }
  /// What went wrong after next returned -1.
  const std::string& error() const { return errorText; }
  /// Closes the file; nothing happens when none is open.
  void close();

 private:
  bool start();
  bool fill();
  bool produce(char* out, size_t space, size_t& got);
  bool inflateMore(char* out, size_t space, size_t& produced);
  bool inflateBlocks(char* out, size_t space, size_t& got);
  bool readPacked();
  ssize_t readFile(void* out, size_t size);
  bool fail(const std::string& why);

  int fd = -1;
  InputFile input;              // fd, read through the bytes stored early
  InputGroup* group = nullptr;  // of the files read with this one
  bool started = false;         // the file's format is known: its first bytes were read
  bool waitForWriter = false;   // a named pipe, read as ended until its writer has come
  bool compressed = false;
  std::vector<char> buffer;     // text, as found in the file or inflated
  size_t begin = 0;             // first byte not yet handed out
  size_t end = 0;               // one past the last byte of text
  bool atEnd = false;           // no text will follow what is in the buffer
  size_t firstLine = 0;         // length of the first line last handed out
  std::vector<uint8_t> packed;  // compressed bytes read but not yet inflated
  bool packedEnded = false;     // the file has no more bytes
  std::unique_ptr<inflate_state> inflater;
  std::string errorText;  // written by whichever thread produces the text
  bool failed = false;    // the reader met errorText
  bool wantReadAhead;
  BlockReader ahead;     // runs produce on its own thread, if wanted
  int blockWorkers;      // threads that inflate a BGZF file's blocks (0: the caller's)
  bool blocked = false;  // a BGZF file, read through blocks
  BlockInflater blocks;
};
