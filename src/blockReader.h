#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/// Reads a stream's bytes ahead, in blocks, on a thread of its own: while the reader works
/// through one block, the next ones are being read (and decompressed). At most a few blocks wait
/// at once; the thread waits when they are all full. A block goes to the reader when it is full
/// or when the source gave less than asked, so that a pipe's bytes never wait for more to come.
class BlockReader {
 public:
  /// Fills out with up to space bytes and sets got; false at the end of the stream or on an error
  /// (the caller's to tell apart), and then it is not called again.
  using Source = std::function<bool(char* out, size_t space, size_t& got)>;
  /// Returns once signal, a descriptor, is readable, doing meanwhile whatever else must go on.
  using Wait = std::function<void(int signal)>;

  BlockReader() = default;
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  /// Starts the thread that calls source into blocks of blockSize bytes, at most depth ahead;
  /// false (nothing started) when no thread can be had. While every block is full the thread waits
  /// in whileFull, and while no block is there the reader waits in whileEmpty, when they are given
  /// (else on a condition variable).
  bool start(Source source, size_t blockSize, size_t depth, Wait whileFull = nullptr,
             Wait whileEmpty = nullptr);
  /// Copies the next bytes, up to space, into out and sets got (more than 0); false once the
  /// source has returned false and every byte before is taken. What the source threw on the
  /// thread (std::bad_alloc) is thrown here, after the bytes before it.
  bool take(char* out, size_t space, size_t& got);
  /// Stops the thread and drops what it read ahead; the source is the caller's again.
  void stop();
  /// Whether the thread runs (from start to stop).
  bool running() const { return thread.joinable(); }
  /// While the thread runs, a descriptor that becomes readable when stop is called, for a source
  /// that may block in a read to wait on beside its own; -1 otherwise.
  int stopSignal() const { return wake; }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  void readAhead();

  Source source;
  size_t blockSize = 0;
  std::vector<std::unique_ptr<Block>> blocks;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block*> full;  // read, in stream order
  std::vector<Block*> empty;
  bool ended = false;          // the source said it has no more
  std::exception_ptr failure;  // what the source threw
  bool stopping = false;
  Block* current = nullptr;  // the reader's, being taken from
  size_t taken = 0;          // bytes of current already taken
  int wake = -1;             // eventfd, written once by stop
  Wait whileFull;
  Wait whileEmpty;
  int freed = -1;            // eventfd: a block was emptied (or stop was called) while threadWaits
  int handed = -1;           // eventfd: a block was filled (or the end came) while readerWaits
  bool threadWaits = false;  // in whileFull
  bool readerWaits = false;  // in whileEmpty
  std::thread thread;
};
