// CBCL files: the header, then each tile's gzip member read as calls. Whatever the bytes, a
// header that is read keeps the layout it claims, and every call read is a base and a printable
// quality; damage ends with a message.
//
// Input: byte 0 the number of calls read at a time (1 to 256); the rest is the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "baseCalls.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QuietStderr quiet;
  const size_t piece = size_t{data[0]} + 1;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  CbclHeader header;
  std::string why;
  if (!CbclHeader::parse(file, fileSize, header, why)) {
    require(!why.empty(), "a refused header says why");
    return 0;
  }
  require(header.version == 1 && header.bitsPerCall == 2 && header.bitsPerQuality == 2,
          "only version 1 with 2 and 2 bits is read");
  require(header.bins.size() == 4, "two bits of quality name four bins");
  require(header.headerSize == 12 + 8 * header.bins.size() + 4 + 16 * header.tiles.size() + 1,
          "the header's fields fill its size");
  require(header.headerSize <= fileSize, "a header read lies within the bytes");

  MemoryFile memory("cbcl");
  memory.assign(file, fileSize);
  TileFile where{memory.path(), 1, 0};
  CbclHeader loaded;
  require(CbclHeader::load(where, loaded) && loaded.tiles.size() == header.tiles.size(),
          "a header read from memory loads from the file too");
  uint64_t offset = header.headerSize;
  std::vector<uint8_t> codes(piece);
  // a few tiles: each member is inflated whole
  for (size_t entry = 0; entry < header.tiles.size() && entry < 4; entry++) {
    const CbclTile& tile = header.tiles[entry];
    where.tile = tile.tile;
    uint32_t calls = tile.clusters;
    CycleFile cycle;
    if (!cycle.openCbcl(where, header, entry, offset, calls)) {
      require(tile.uncompressedSize != (uint64_t{calls} + 1) / 2,
              "a member is opened when its size fits its calls");
      offset += tile.compressedSize;
      continue;
    }
    bool whole = true;
    for (uint32_t done = 0; done < calls && whole;) {
      size_t n = std::min<size_t>(piece, calls - done);
      whole = cycle.read(n, codes.data());
      for (size_t i = 0; whole && i < n; i++) {
        require(codes[i] < 16, "a CBCL call is a nibble");
        char base = cycle.table().base[codes[i]];
        char quality = cycle.table().quality[codes[i]];
        require(base == 'A' || base == 'C' || base == 'G' || base == 'T' || base == 'N',
                "a call is a base or N");
        require(quality >= '#' && quality <= '~', "a quality is 2 to 93");
        require((base == 'N') == (codes[i] == 0), "only a call of 0 is N");
      }
      done += static_cast<uint32_t>(n);
    }
    if (whole && cycle.finish()) {
      require(cycle.end() > offset && cycle.end() <= fileSize,
              "a member read ends within the file");
      offset = std::max<uint64_t>(cycle.end(), offset + tile.compressedSize);
    } else {
      offset += tile.compressedSize;
    }
  }
  return 0;
}
