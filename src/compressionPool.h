#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct libdeflate_compressor;

/// Worker threads that compress blocks of text into gzip members (or BGZF blocks) for the outputs
/// of a run, and
/// write each output's members in the order its blocks were handed in, so that a file's bytes do
/// not depend on the number of threads. Blocks are handed in by one thread, the outputs' owner;
/// at most a few per worker are on their way at once, and the owner waits for a free place.
/// Every allocation happens on the owner's thread: a worker allocates nothing, so running out of
/// memory is the owner's to say.
class CompressionPool {
 private:
  struct Job;

 public:
  /// One output file as the pool sees it: where its members go and the ones on their way.
  class Stream {
   public:
    /// The members go to the open file descriptor fd, which the owner keeps open until drain.
    explicit Stream(int file) : fd(file) {}
    /// The members from now on go to file: the owner closed the one before after drain.
    void reopened(int file) { fd = file; }

   private:
    friend class CompressionPool;
    int fd;
    uint64_t submitted = 0;  // members handed in
    uint64_t retired = 0;    // members written (or dropped after a failure)
    bool writing = false;    // a worker is writing this stream's members
    int error = 0;           // errno of the first failed compression or write
    Job* waiting = nullptr;  // compressed, behind an earlier member not yet written, in order
  };

  /// threads workers, each with its own compressor at level (1 to 12), for blocks of at most
  /// blockSize bytes, each made one gzip member or, when bgzf, BGZF blocks; throws
  /// std::bad_alloc when memory, and std::system_error when a thread, cannot be had.
  CompressionPool(int threads, int level, size_t blockSize, bool bgzf = false);
  ~CompressionPool();
  CompressionPool(const CompressionPool&) = delete;
  CompressionPool& operator=(const CompressionPool&) = delete;

  /// The text of one block at most.
  size_t blockSize() const { return blockBytes; }
  /// An empty buffer of blockSize bytes for the owner to fill; throws std::bad_alloc.
  char* takeBuffer();
  /// Takes back a buffer from takeBuffer that the owner no longer needs.
  void giveBuffer(char* text);
  /// Hands the size bytes of text (a buffer from takeBuffer, the pool's from now on) to the
  /// workers as the stream's next member, after waiting for a free place. Returns the errno of
  /// the stream's first failure so far, 0 when none.
  int submit(Stream& stream, char* text, size_t size);
  /// Waits until every member of the stream is written; the errno of its first failure, or 0.
  int drain(Stream& stream);

 private:
  void work(libdeflate_compressor* compressor);
  void retire(Stream& stream, std::unique_lock<std::mutex>& lock);

  size_t blockBytes;
  size_t memberBound;  // the largest member a block can make
  int level;
  bool blocked;       // BGZF blocks, not one gzip member per block
  size_t placeCount;  // blocks allowed on their way at once
  std::mutex mutex;
  std::condition_variable jobsQueued;   // for the workers
  std::condition_variable jobsRetired;  // for the owner: a place is free, a stream has drained
  std::deque<Job*> queue;               // handed in, not yet taken by a worker
  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<Job*> freeJobs;
  std::vector<std::unique_ptr<char[]>> buffers;  // every text buffer ever made
  std::vector<char*> freeBuffers;
  bool stopping = false;
  std::vector<libdeflate_compressor*> compressors;  // one per worker, made by the owner
  std::vector<std::thread> workers;
};
