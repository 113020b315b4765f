#include "blockReader.h"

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
  try {
    thread = std::thread(&BlockReader::readAhead, this);
  } catch (const std::system_error&) {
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
    while (more && block->size < blockSize) {
      size_t got = 0;
      more = source(block->bytes.get() + block->size, blockSize - block->size, got);
      if (more) block->size += got;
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
    if (full.empty()) return false;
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
    thread.join();
  }
  full.clear();
  current = nullptr;
  taken = 0;
}
