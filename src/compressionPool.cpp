#include "compressionPool.h"

#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "bgzf.h"

// A block on its way: its text until a worker has compressed it, then its member until the
// member is written.
struct CompressionPool::Job {
  Stream* stream = nullptr;
  uint64_t number = 0;  // the stream's members before this one
  char* text = nullptr;
  size_t size = 0;
  std::unique_ptr<char[]> packed;
  size_t packedSize = 0;
  int error = 0;
  Job* next = nullptr;  // in its stream's waiting list
};

namespace {
// Enough blocks on their way that no worker waits for the owner, few enough that memory stays
// flat whatever the number of outputs.
const size_t kPlacesPerWorker = 4;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Writes all of data to fd; false with errno set when the system refuses.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

CompressionPool::CompressionPool(int threads, int gzipLevel, size_t textSize, bool bgzf)
    : blockBytes(textSize),
      level(gzipLevel),
      blocked(bgzf),
      placeCount(kPlacesPerWorker * static_cast<size_t>(threads)) {
  std::vector<Compressor> owned;
  for (int t = 0; t < threads; t++) {
    owned.emplace_back(libdeflate_alloc_compressor(level));
    if (owned.back() == nullptr) throw std::bad_alloc();
  }
  memberBound = blocked ? bgzfCompressBound(blockBytes)
                        : libdeflate_gzip_compress_bound(owned.front().get(), blockBytes);
  freeJobs.reserve(placeCount);
  for (size_t p = 0; p < placeCount; p++) {
    jobs.emplace_back(new Job);
    jobs.back()->packed.reset(new char[memberBound]);
    freeJobs.push_back(jobs.back().get());
  }
  workers.reserve(owned.size());
  for (Compressor& compressor : owned) compressors.push_back(compressor.release());
  try {
    for (libdeflate_compressor* compressor : compressors) {
      workers.emplace_back(&CompressionPool::work, this, compressor);
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    jobsQueued.notify_all();
    for (std::thread& worker : workers) worker.join();
    for (libdeflate_compressor* compressor : compressors) libdeflate_free_compressor(compressor);
    throw;
  }
}

CompressionPool::~CompressionPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  jobsQueued.notify_all();
  for (std::thread& worker : workers) worker.join();
  for (libdeflate_compressor* compressor : compressors) libdeflate_free_compressor(compressor);
}

char* CompressionPool::takeBuffer() {
  std::lock_guard<std::mutex> lock(mutex);
  if (freeBuffers.empty()) {
    // room for every buffer to come back, so that a worker's push_back never allocates
    freeBuffers.reserve(buffers.size() + 1);
    buffers.reserve(buffers.size() + 1);
    std::unique_ptr<char[]> text(new char[blockBytes]);
    buffers.push_back(std::move(text));
    return buffers.back().get();
  }
  char* text = freeBuffers.back();
  freeBuffers.pop_back();
  return text;
}

void CompressionPool::giveBuffer(char* text) {
  std::lock_guard<std::mutex> lock(mutex);
  freeBuffers.push_back(text);
}

int CompressionPool::submit(Stream& stream, char* text, size_t size) {
  std::unique_lock<std::mutex> lock(mutex);
  jobsRetired.wait(lock, [this] { return !freeJobs.empty(); });
  Job* job = freeJobs.back();
  freeJobs.pop_back();
  job->stream = &stream;
  job->number = stream.submitted++;
  job->text = text;
  job->size = size;
  job->error = 0;
  queue.push_back(job);
  jobsQueued.notify_one();
  return stream.error;
}

int CompressionPool::drain(Stream& stream) {
  std::unique_lock<std::mutex> lock(mutex);
  jobsRetired.wait(lock,
                   [&stream] { return stream.retired == stream.submitted && !stream.writing; });
  return stream.error;
}

void CompressionPool::work(libdeflate_compressor* compressor) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    jobsQueued.wait(lock, [this] { return stopping || !queue.empty(); });
    if (queue.empty()) return;
    Job* job = queue.front();
    queue.pop_front();
    lock.unlock();
    if (blocked) {
      job->packedSize = bgzfCompress(compressor, job->text, job->size,
                                     reinterpret_cast<uint8_t*>(job->packed.get()), memberBound);
    } else {
      job->packedSize = libdeflate_gzip_compress(compressor, job->text, job->size,
                                                 job->packed.get(), memberBound);
    }
    if (job->packedSize == 0) job->error = ENOMEM;
    lock.lock();
    freeBuffers.push_back(job->text);
    job->text = nullptr;
    Stream& stream = *job->stream;
    // into the stream's list in member order: a few members at most wait there
    Job** at = &stream.waiting;
    while (*at != nullptr && (*at)->number < job->number) at = &(*at)->next;
    job->next = *at;
    *at = job;
    // one worker at a time writes a stream, in member order; the others leave theirs waiting
    if (!stream.writing) retire(stream, lock);
  }
}

// Writes the stream's members that are next in order, as long as there are such; after a failure
// they are dropped, since the file is incomplete anyway.
void CompressionPool::retire(Stream& stream, std::unique_lock<std::mutex>& lock) {
  stream.writing = true;
  while (stream.waiting != nullptr && stream.waiting->number == stream.retired) {
    Job* job = stream.waiting;
    stream.waiting = job->next;
    job->next = nullptr;
    int error = stream.error != 0 ? stream.error : job->error;
    if (error == 0) {
      lock.unlock();
      if (!writeAll(stream.fd, job->packed.get(), job->packedSize)) error = errno;
      lock.lock();
    }
    if (stream.error == 0) stream.error = error;
    stream.retired++;
    freeJobs.push_back(job);
    jobsRetired.notify_all();
  }
  stream.writing = false;
  jobsRetired.notify_all();
}
