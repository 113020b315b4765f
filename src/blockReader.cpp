#include "blockReader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

BlockReader::~BlockReader() { stop(); }

bool BlockReader::start(Source from, size_t size, size_t depth) {
  stop();
  source = std::move(from);
  blockSize = size;
  blocks.clear();
  empty.clear();
  for (size_t b = 0; b < depth; b++) {
    blocks.emplace_back(new Block);
    blocks.back()->bytes.reset(new char[blockSize]);
    empty.push_back(blocks.back().get());
  }
  ended = stopping = false;
  wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return false;
  try {
    thread = std::thread(&BlockReader::readAhead, this);
  } catch (const std::system_error&) {
    ::close(wake);
    wake = -1;
    return false;
  }
  return true;
}

void BlockReader::readAhead() {
  for (;;) {
    Block* block;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return stopping || !empty.empty(); });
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
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (block->size > 0) {
        full.push_back(block);
      } else {
        empty.push_back(block);
      }
      ended = !more;
    }
    changed.notify_all();
    if (!more) return;
  }
}

bool BlockReader::take(char* out, size_t space, size_t& got) {
  if (current != nullptr && taken == current->size) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      empty.push_back(current);
    }
    changed.notify_all();
    current = nullptr;
  }
  if (current == nullptr) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return ended || !full.empty(); });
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
    // a source blocked in a read (a pipe whose writer went quiet) sees this and gives up
    uint64_t one = 1;
    ssize_t ignored = ::write(wake, &one, sizeof one);
    (void)ignored;  // an eventfd's counter takes one write of 1 whatever else happened
    thread.join();
    ::close(wake);
    wake = -1;
  }
  full.clear();
  current = nullptr;
  taken = 0;
  failure = nullptr;
}
