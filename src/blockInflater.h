#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bgzf.h"
#include "inputFile.h"

/// Inflates the blocks of a BGZF file on worker threads and hands their text over in file order.
/// The caller's thread reads the file and cuts it into runs of whole blocks; workers inflate the
/// runs, checking every block's CRC and size. Without workers the caller inflates them itself.
class BlockInflater {
 public:
  enum Result {
    TEXT,          // got bytes of text
    END,           // the file ended after its empty end-of-file block
    PLAIN_MEMBER,  // a gzip member without a block size follows: rest() holds it and what follows
    FAILED,        // damaged or unreadable: error() says why
  };

  BlockInflater() = default;
  ~BlockInflater();
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  /// Starts on file, whose first size bytes, already read, are start, with workers threads (0:
  /// none); false (nothing started) when a thread cannot be had. The file is read on the caller's
  /// thread only.
  bool start(InputFile* file, const uint8_t* start, size_t size, int workers);
  /// Copies the next text, up to space bytes, into out and sets got (more than 0) for TEXT.
  Result take(char* out, size_t space, size_t& got);
  /// Why take returned FAILED.
  const std::string& error() const { return errorText; }
  /// After PLAIN_MEMBER: the bytes read from the file and not yet used, from that member on.
  const uint8_t* rest() const { return input.data() + inputBegin; }
  size_t restSize() const { return inputEnd - inputBegin; }
  /// Stops the workers and drops the text not taken.
  void stop();

 private:
  struct Block {
    size_t offset;  // in the run's packed bytes
    BgzfMember member;
    size_t textOffset;
    size_t textSize;
  };
  // Whole blocks in file order, inflated as one piece of work
  struct Run {
    std::vector<uint8_t> packed;
    std::vector<Block> blocks;
    std::vector<char> text;
    size_t textSize = 0;           // inflated, up to the first damaged block
    const char* damage = nullptr;  // of the first damaged block
    bool inflated = false;
  };
  enum Cut { MORE, WAIT, STOPPED };

  void work();
  static void inflateRun(Run& run, libdeflate_decompressor* decompressor);
  void queueRuns();
  Cut cutRun(Run& run);
  bool readInput();
  void stopCutting(const char* why);

  InputFile* file = nullptr;
  bool regularFile = false;  // reads never wait for a writer
  std::vector<uint8_t> input;
  size_t inputBegin = 0;
  size_t inputEnd = 0;
  bool inputEnded = false;
  bool lastBlockEmpty = false;  // the last block cut was the end-of-file block
  bool cutting = true;          // more blocks may follow
  bool plainMemberNext = false;
  std::string errorText;  // the caller's own: set when the cut stops on damage or take fails
  std::string cutError;   // why cutting stopped, told once the runs before are taken

  std::vector<std::unique_ptr<Run>> runs;  // a ring
  uint64_t oldest = 0;                     // the run being taken from
  uint64_t claimed = 0;                    // runs given to workers
  uint64_t queued = 0;                     // runs cut
  size_t taken = 0;                        // text of the oldest run already taken
  std::mutex mutex;
  std::condition_variable runQueued;    // for the workers
  std::condition_variable runInflated;  // for the caller
  bool stopping = false;
  std::vector<std::thread> workers;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> ownDecompressor{
      nullptr, nullptr};
};
