#include "blockInflater.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {
// Blocks inflated as one piece of work: about half a mebibyte of text, enough that handing it
// over costs nothing beside inflating it
const size_t kRunBlocks = 8;
// Compressed bytes read at a time
const size_t kReadSize = 1 << 20;
// Deflate makes at most 1032 bytes of text of a byte; a block that claims more is damaged
const size_t kMostTextPerByte = 1032;
}  // namespace

BlockInflater::~BlockInflater() { stop(); }

bool BlockInflater::start(InputFile* from, const uint8_t* start, size_t size, int workerCount) {
  stop();
  file = from;
  regularFile = !file->mayWait();
  if (input.size() < size + kReadSize + kBgzfMaxBlock)
    input.resize(size + kReadSize + kBgzfMaxBlock);
  memcpy(input.data(), start, size);
  inputBegin = 0;
  inputEnd = size;
  inputEnded = false;
  lastBlockEmpty = false;
  cutting = true;
  plainMemberNext = false;
  errorText.clear();
  cutError.clear();
  // runs enough for every worker to have one while the caller takes from another and the next
  // waits
  size_t runCount = workerCount > 0 ? 2 * static_cast<size_t>(workerCount) + 2 : 1;
  while (runs.size() < runCount) runs.emplace_back(new Run);
  runs.resize(runCount);
  oldest = claimed = queued = 0;
  taken = 0;
  if (workerCount == 0 && ownDecompressor == nullptr) {
    ownDecompressor = {libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
  }
  try {
    for (int w = 0; w < workerCount; w++) workers.emplace_back(&BlockInflater::work, this);
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void BlockInflater::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  runQueued.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
  stopping = false;
}

void BlockInflater::stopCutting(const char* why) {
  cutting = false;
  cutError = why;
}

// Reads more of the file after the bytes not yet cut; false on a read error (cutting stopped).
bool BlockInflater::readInput() {
  if (inputBegin > 0) {
    memmove(input.data(), input.data() + inputBegin, inputEnd - inputBegin);
    inputEnd -= inputBegin;
    inputBegin = 0;
  }
  if (input.size() < inputEnd + kReadSize) input.resize(inputEnd + kReadSize);
  ssize_t got = file->read(input.data() + inputEnd, kReadSize);
  if (got < 0) {
    stopCutting(strerror(errno));
    return false;
  }
  if (got == 0) inputEnded = true;
  inputEnd += static_cast<size_t>(got);
  return true;
}

// Cuts the next whole blocks into run. While anything else is on its way a pipe is read only as
// far as it holds bytes already: its writer may be waiting for another pipe to be read before it
// writes more to this one, and may have to write far ahead in this one first.
BlockInflater::Cut BlockInflater::cutRun(Run& run) {
  run.blocks.clear();
  size_t packedSize = 0;
  size_t textSize = 0;
  bool waiting = false;
  while (cutting && !waiting && run.blocks.size() < kRunBlocks) {
    BgzfMember member = parseBgzfMember(input.data() + inputBegin, inputEnd - inputBegin);
    switch (member.kind) {
      case BgzfMember::NEED_MORE:
        if (inputEnded) {
          // the empty block ends a whole file; anything else is a file cut short
          if (inputBegin < inputEnd || !lastBlockEmpty) {
            stopCutting("unexpected end of file");
          } else {
            cutting = false;
          }
          break;
        }
        if (!regularFile && (!run.blocks.empty() || queued > oldest) && !file->readable()) {
          waiting = true;
        } else {
          readInput();  // stops cutting when it fails
        }
        continue;
      case BgzfMember::NOT_GZIP:
        stopCutting("trailing garbage after compressed data");
        break;
      case BgzfMember::BAD_HEADER:
        stopCutting("invalid gzip header");
        break;
      case BgzfMember::PLAIN_MEMBER:
        cutting = false;
        plainMemberNext = true;
        break;
      case BgzfMember::BLOCK: {
        const uint8_t* bytes = input.data() + inputBegin;
        size_t text = bgzfTextSize(bytes, member.blockSize);
        // a claim checked before anything is allocated for it: no block holds more than 64 KiB
        if (text > kBgzfMaxBlock || text > kMostTextPerByte * member.blockSize) {
          stopCutting("invalid compressed data");
          break;
        }
        if (run.packed.size() < packedSize + member.blockSize) {
          run.packed.resize(std::max(packedSize + member.blockSize, kRunBlocks * kBgzfMaxBlock));
        }
        memcpy(run.packed.data() + packedSize, bytes, member.blockSize);
        run.blocks.push_back({packedSize, member, textSize, text});
        packedSize += member.blockSize;
        textSize += text;
        inputBegin += member.blockSize;
        lastBlockEmpty = text == 0;
        continue;
      }
    }
  }
  // room for one byte at least, so that an empty block still inflates into memory
  if (run.text.size() < std::max<size_t>(textSize, 1))
    run.text.resize(std::max<size_t>(textSize, 1));
  return waiting ? WAIT : cutting ? MORE : STOPPED;
}

// Cuts runs into every free place of the ring and hands them to the workers.
void BlockInflater::queueRuns() {
  while (cutting && queued - oldest < runs.size()) {
    Run& run = *runs[queued % runs.size()];
    Cut cut = cutRun(run);
    if (run.blocks.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      run.inflated = false;
      run.damage = nullptr;
      run.textSize = 0;
      queued++;
    }
    runQueued.notify_one();
    if (cut == WAIT) return;
  }
}

void BlockInflater::inflateRun(Run& run, libdeflate_decompressor* decompressor) {
  if (decompressor == nullptr) {
    run.damage = "out of memory";
    return;
  }
  for (const Block& block : run.blocks) {
    const char* damage = bgzfInflate(decompressor, run.packed.data() + block.offset, block.member,
                                     run.text.data() + block.textOffset, block.textSize);
    if (damage != nullptr) {
      run.damage = damage;
      return;
    }
    // the text of whole blocks before a damaged one is handed over all the same
    run.textSize = block.textOffset + block.textSize;
  }
}

void BlockInflater::work() {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    runQueued.wait(lock, [this] { return stopping || claimed < queued; });
    if (stopping) return;
    Run& run = *runs[claimed++ % runs.size()];
    lock.unlock();
    inflateRun(run, decompressor.get());
    lock.lock();
    run.inflated = true;
    runInflated.notify_all();
  }
}

BlockInflater::Result BlockInflater::take(char* out, size_t space, size_t& got) {
  for (;;) {
    queueRuns();
    if (oldest == queued) {
      // nothing on its way: the blocks have ended, or cutting waits for input
      if (plainMemberNext) return PLAIN_MEMBER;
      if (!cutError.empty()) {
        errorText = cutError;
        return FAILED;
      }
      if (!cutting) return END;
      continue;
    }
    Run& run = *runs[oldest % runs.size()];
    if (workers.empty()) {
      if (!run.inflated) inflateRun(run, ownDecompressor.get());
      run.inflated = true;
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      runInflated.wait(lock, [&run] { return run.inflated; });
    }
    if (taken < run.textSize) {
      got = std::min(space, run.textSize - taken);
      memcpy(out, run.text.data() + taken, got);
      taken += got;
      return TEXT;
    }
    if (run.damage != nullptr) {
      errorText = run.damage;
      cutting = false;
      return FAILED;
    }
    oldest++;
    taken = 0;
  }
}
