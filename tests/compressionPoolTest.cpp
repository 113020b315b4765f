/*
 * Checks a pool of threads that compresses buffers into gzip members and writes them to several
 * files. A caller takes a buffer, fills it and submits it to a stream, then drains the stream
 * before closing its descriptor, as the tests do here. Each file must equal the members made one
 * by one on the test's own thread, so order, content and level are checked together. Errors come
 * back as errno values from submit or drain, with 0 for success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "compressionPool.h"
#include "testSupport.h"

namespace {
const size_t kBlock = 64 * 1024;

// A gzip member of text at level, made by libdeflate on this thread.
std::string memberOf(const std::string& text, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::string member(libdeflate_gzip_compress_bound(compressor, text.size()), '\0');
  member.resize(
      libdeflate_gzip_compress(compressor, text.data(), text.size(), member.data(), member.size()));
  libdeflate_free_compressor(compressor);
  return member;
}

std::string readRaw(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

// Hands text to the pool as the stream's next member.
int submitText(CompressionPool& pool, CompressionPool::Stream& stream, const std::string& text) {
  char* buffer = pool.takeBuffer();
  // The text must fit the buffer, so no caller passes more than kBlock bytes.
  memcpy(buffer, text.data(), text.size());
  return pool.submit(stream, buffer, text.size());
}
}  // namespace

TEST(CompressionPool, WritesEachStreamsMembersInTheOrderHandedIn) {
  // members of very different sizes, so that later ones are often done before earlier ones
  const int kStreams = 4;
  CompressionPool pool(3, 6, kBlock);
  std::vector<std::string> paths;
  std::vector<int> fds;
  std::vector<std::unique_ptr<CompressionPool::Stream>> streams;
  std::vector<std::string> want(kStreams);
  for (int s = 0; s < kStreams; s++) {
    paths.push_back(testing::TempDir() + "pool" + std::to_string(s) + "." +
                    std::to_string(getpid()));
    fds.push_back(open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(fds.back(), 0);
    streams.emplace_back(new CompressionPool::Stream(fds.back()));
  }
  unsigned seed = 11;
  for (int m = 0; m < 200; m++) {
    size_t s = static_cast<size_t>(m % kStreams);
    // The arithmetic wraps as unsigned numbers do, so each run gets the same sizes and texts from
    // the fixed seed.
    seed = seed * 1103515245u + 12345u;
    // Every fifth member is a full 64 KiB and the rest are under 2000 bytes, possibly empty. As 5
    // and 4 share no factor, the big ones fall on each of the four streams in turn.
    size_t size = m % 5 == 0 ? kBlock : (seed >> 8) % 2000;
    std::string text;
    for (size_t i = 0; i < size; i++) text += "ACGTN\n"[(seed >> (i % 13)) % 6];
    ASSERT_EQ(0, submitText(pool, *streams[s], text));
    want[s] += memberOf(text, 6);
  }
  for (int s = 0; s < kStreams; s++) {
    SCOPED_TRACE(paths[static_cast<size_t>(s)]);
    EXPECT_EQ(0, pool.drain(*streams[static_cast<size_t>(s)]));
    close(fds[static_cast<size_t>(s)]);
    EXPECT_TRUE(want[static_cast<size_t>(s)] == readRaw(paths[static_cast<size_t>(s)]));
    unlink(paths[static_cast<size_t>(s)].c_str());
  }
}

TEST(CompressionPool, CarriesAFailedWriteBackToItsOwnStreamOnly) {
  CompressionPool pool(2, 1, kBlock);
  // Every write to this Linux device fails with ENOSPC, which gives a full disk on demand.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::string path = testing::TempDir() + "poolGood." + std::to_string(getpid());
  int good = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CompressionPool::Stream fullStream(full), goodStream(good);
  std::string text(kBlock, 'A'), want;
  // the full stream's failure shows at a later member or at the end, never for the other stream
  int laterError = 0;
  for (int m = 0; m < 30; m++) {
    int error = submitText(pool, fullStream, text);
    if (error != 0) laterError = error;
    EXPECT_EQ(0, submitText(pool, goodStream, text));
    want += memberOf(text, 1);
  }
  // drain must report the error even if an earlier submit already did.
  EXPECT_EQ(ENOSPC, pool.drain(fullStream));
  EXPECT_TRUE(laterError == 0 || laterError == ENOSPC) << laterError;
  EXPECT_EQ(0, pool.drain(goodStream));
  close(full);
  close(good);
  EXPECT_TRUE(want == readRaw(path));
  EXPECT_EQ(std::string(30 * kBlock, 'A'), readThroughZlib(path));
  unlink(path.c_str());
}
