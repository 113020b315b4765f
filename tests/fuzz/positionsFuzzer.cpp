// Position files, .locs (float pairs after a header) and .clocs (bins of byte offsets). Whatever
// the bytes, a file that opens gives its count of positions as name coordinates, or stops at a
// position no name can hold with a message; .clocs coordinates lie in their bins.
//
// Input: byte 0 chooses the kind (bit 0: .clocs) and the positions read at a time (bits 1-7,
// plus 1); the rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "baseCalls.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QuietStderr quiet;
  const bool binned = (data[0] & 1) != 0;
  const size_t piece = (size_t{data[0]} >> 1) + 1;
  MemoryFile memory("positions");
  memory.assign(data + 1, size - 1);
  PositionFile positions;
  if (!positions.open({memory.path(), 1, 1101},
                      binned ? PositionFile::CLOCS : PositionFile::LOCS)) {
    return 0;
  }
  if (!binned) {
    require(size - 1 == 12 + 8 * size_t{positions.clusters()}, "a .locs file holds its count");
  } else {
    require(size - 1 >= 5 + 2 * size_t{positions.clusters()}, "a .clocs file holds its clusters");
  }
  std::vector<int32_t> x(piece);
  std::vector<int32_t> y(piece);
  for (uint32_t done = 0; done < positions.clusters();) {
    size_t n = std::min<size_t>(piece, positions.clusters() - done);
    if (!positions.read(n, x.data(), y.data())) {
      require(!binned, "every .clocs position that opens can be named");
      return 0;
    }
    for (size_t i = 0; binned && i < n; i++) {
      require(x[i] >= 1000 && x[i] <= 1000 + 250 * 81 + 255, "a .clocs x lies in a bin's column");
      require(y[i] >= 1000, "a .clocs y lies below the first row");
    }
    done += static_cast<uint32_t>(n);
  }
  require(!positions.read(1, x.data(), y.data()), "no position past the count");
  return 0;
}
