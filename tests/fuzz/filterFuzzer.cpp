// Filter files: a header of 4 zero bytes, version 3 and a count, then one byte a cluster.
// Whatever the bytes, a file that opens holds its count of flags, each read as 0 or 1, as many
// 1s as were counted.
//
// Input: byte 0 the number of flags read at a time (1 to 256); the rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "baseCalls.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QuietStderr quiet;
  const size_t piece = size_t{data[0]} + 1;
  MemoryFile memory("filter");
  memory.assign(data + 1, size - 1);
  FilterFile filter;
  if (!filter.open({memory.path(), 1, 1101})) return 0;
  require(size - 1 == 12 + size_t{filter.clusters()}, "a filter file holds its count of flags");
  uint32_t passed = 0;
  require(filter.countPassed(passed), "a filter file that opens is counted");
  require(passed <= filter.clusters(), "no more clusters pass than there are");
  std::vector<uint8_t> flags(piece);
  uint32_t seen = 0;
  for (uint32_t done = 0; done < filter.clusters();) {
    size_t n = std::min<size_t>(piece, filter.clusters() - done);
    require(filter.read(n, flags.data()), "a filter file that opens is read whole");
    for (size_t i = 0; i < n; i++) {
      require(flags[i] <= 1, "a flag is 0 or 1");
      require(flags[i] == (data[1 + 12 + done + i] & 1), "a flag is its byte's bit 0");
      seen += flags[i];
    }
    done += static_cast<uint32_t>(n);
  }
  require(seen == passed, "the flags read count as many passed as counted");
  return 0;
}
