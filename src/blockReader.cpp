#include "blockReader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

BlockReader::~BlockReader() { stop(); }

// Makes an eventfd readable (it counts; one write is enough for any number of waits)
static void post(int fd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;  // an eventfd's counter takes one write of 1 whatever else happened
}

// Makes a non-blocking eventfd unreadable again
static void clearPost(int fd) {
  uint64_t count;
  ssize_t ignored = ::read(fd, &count, sizeof count);
  (void)ignored;  // nothing to clear: it was not signalled
}

// Closes an eventfd, if open, and marks it closed
static void closeEvent(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool BlockReader::start(Source from, size_t size, size_t depth, Wait fullWait, Wait emptyWait) {
  stop();
  source = std::move(from);
  whileFull = std::move(fullWait);
  whileEmpty = std::move(emptyWait);
  blockSize = size;
  blocks.clear();
  empty.clear();
  for (size_t b = 0; b < depth; b++) {
    blocks.emplace_back(new Block);
    blocks.back()->bytes.reset(new char[blockSize]);
    empty.push_back(blocks.back().get());
  }
  ended = stopping = false;
  threadWaits = readerWaits = false;
  wake = eventfd(0, EFD_CLOEXEC);
  if (whileFull) freed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (whileEmpty) handed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool started = wake >= 0 && (!whileFull || freed >= 0) && (!whileEmpty || handed >= 0);
  if (started) {
    try {
      thread = std::thread(&BlockReader::readAhead, this);
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    closeEvent(wake);
    closeEvent(freed);
    closeEvent(handed);
  }
  return started;
}

void BlockReader::readAhead() {
  for (;;) {
    Block* block;
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stopping && empty.empty()) {
        if (!whileFull) {
          changed.wait(lock);
          continue;
        }
        threadWaits = true;
        lock.unlock();
        whileFull(freed);
        clearPost(freed);
        lock.lock();
        threadWaits = false;
      }
      if (stopping) return;
      block = empty.back();
      empty.pop_back();
    }
    block->size = 0;
    bool more = true;
    bool shortRead = false;
    // A read that gives less than asked goes to the reader at once: the stream may be a pipe
    // whose writer waits for the reader to take another stream first.
    while (more && !shortRead && block->size < blockSize) {
      size_t space = blockSize - block->size;
      size_t got = 0;
      try {
        more = source(block->bytes.get() + block->size, space, got);
      } catch (...) {
        // out of memory, most likely: thrown again on the reader's thread, which can say so
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
        more = false;
      }
      if (more) block->size += got;
      shortRead = got < space;
    }
    bool wakeReader;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (block->size > 0) {
        full.push_back(block);
      } else {
        empty.push_back(block);
      }
      ended = !more;
      wakeReader = readerWaits;
    }
    changed.notify_all();
    if (wakeReader) post(handed);
    if (!more) return;
  }
}

bool BlockReader::take(char* out, size_t space, size_t& got) {
  if (current != nullptr && taken == current->size) {
    bool wakeThread;
    {
      std::lock_guard<std::mutex> lock(mutex);
      empty.push_back(current);
      wakeThread = threadWaits;
    }
    changed.notify_all();
    if (wakeThread) post(freed);
    current = nullptr;
  }
  if (current == nullptr) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended && full.empty()) {
      if (!whileEmpty) {
        changed.wait(lock);
        continue;
      }
      readerWaits = true;
      lock.unlock();
      whileEmpty(handed);
      clearPost(handed);
      lock.lock();
      readerWaits = false;
    }
    if (full.empty()) {
      if (failure != nullptr) std::rethrow_exception(std::exchange(failure, nullptr));
      return false;
    }
    current = full.front();
    full.pop_front();
    taken = 0;
  }
  got = std::min(space, current->size - taken);
  memcpy(out, current->bytes.get() + taken, got);
  taken += got;
  return true;
}

void BlockReader::stop() {
  if (thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    // a source blocked in a read (a pipe whose writer went quiet) sees this and gives up, and so
    // does a thread waiting in whileFull
    post(wake);
    if (freed >= 0) post(freed);
    thread.join();
    closeEvent(wake);
    closeEvent(freed);
    closeEvent(handed);
  }
  full.clear();
  current = nullptr;
  taken = 0;
  failure = nullptr;
}
