/*
 * Opens, checks and decodes a tile's filter flags, cluster positions and per-cycle base calls from
 * plain or gzip files. The readers sit on a FileStream, which must be opened, then started at an
 * offset, then read; starting it again is how they rewind or skip. An open checks the header and,
 * where the size can tell, that the file agrees with its cluster count, after which clusters are
 * read in order in batches. For CBCL data the header is loaded first, one of its tile entries is
 * opened, and finish follows the last read, as it does for BCL. FileStream and CbclHeader::parse
 * hand back the reason for a failure, while the tile readers print it with tileFailure and return
 * false.
 */
#include "baseCalls.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const size_t kInputBlock = 32 << 10;  // gzip data read at a time
const size_t kPackedPiece = 4 << 10;  // CBCL bytes inflated at a time
const size_t kPositionBlock = 4 << 10;
const uint32_t kFilterVersion = 3;
const uint32_t kLocsVersion = 1;
const uint8_t kClocsVersion = 1;
const uint16_t kCbclVersion = 1;
const int kClocsBinsPerRow = 82;
const int kClocsBinPixels = 25;
// more rows of bins would put a name's y beyond an int
const uint32_t kMaxClocsBins = 500000000;
const char kBases[] = "ACGT";
const int kLowestQuality = 2;

uint32_t uint32At(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Goes through the assembled integer and memcpy, so neither the buffer's alignment nor aliasing
// rules matter.
float floatAt(const uint8_t* bytes) {
  uint32_t bits = uint32At(bytes);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// The name coordinate of a position in pixels, round(10 * v + 1000); false when it is no number
// or lies beyond what a name's int can hold.
bool nameCoordinate(double pixels, int32_t& coordinate) {
  // For example 12.34 pixels scale to 1123.4 and give 1123. The bounds lie inside int32_t, so the
  // cast after rounding cannot overflow.
  double scaled = 10.0 * pixels + 1000.0;
  if (!(scaled > -2e9 && scaled < 2e9)) return false;  // NaN fails too
  coordinate = static_cast<int32_t>(std::lround(scaled));
  return true;
}

// Qualities 0 and 1 are raised to 2, so the lowest character written is '#'; quality 37 gives 'F'
// (70).
char qualityCharacter(uint32_t quality) {
  return static_cast<char>(std::max<uint32_t>(quality, kLowestQuality) + 33);
}

// A BCL byte holds the base in its low two bits and the quality in the upper six: 150 is 37 * 4 +
// 2, so base G and quality 'F'. Only the zero byte is a no-call; codes 1 to 3 keep their base with
// the lowest quality.
CallTable makeBclTable() {
  CallTable table;
  for (int code = 0; code < 256; code++) {
    table.base[code] = code == 0 ? 'N' : kBases[code & 3];
    table.quality[code] = qualityCharacter(code == 0 ? 0 : static_cast<uint32_t>(code >> 2));
  }
  return table;
}

}  // namespace

void tileFailure(const TileFile& file, const char* format, ...) {
  char cause[1024];
  va_list args;
  va_start(args, format);
  // Cuts a longer cause to fit the buffer and still terminates it.
  vsnprintf(cause, sizeof cause, format, args);
  va_end(args);
  fprintf(stderr, "failed to read '%s' (lane %d, tile %u): %s\n", file.path.c_str(), file.lane,
          file.tile, cause);
}

const CallTable& CallTable::bcl() {
  static const CallTable table = makeBclTable();
  return table;
}

// Builds the table for four-bit calls: the low two bits name the base, the upper two the quality
// bin, whose second number is the quality given. Nibble 14 (binary 1110) is G with bin 3's
// quality. Nibble 0 is N, and a bin that is not in the list falls to the lowest quality.
CallTable CallTable::cbcl(const std::vector<std::pair<uint32_t, uint32_t>>& bins) {
  CallTable table;
  for (int code = 0; code < 256; code++) {
    // The upper half of the index is ignored, so the 16 entries repeat and every index has a
    // value.
    int nibble = code & 15;
    size_t bin = static_cast<size_t>(nibble >> 2);
    table.base[code] = nibble == 0 ? 'N' : kBases[nibble & 3];
    uint32_t quality = nibble == 0 || bin >= bins.size() ? 0 : bins[bin].second;
    table.quality[code] = qualityCharacter(quality);
  }
  return table;
}

FileStream::FileStream() = default;

FileStream::~FileStream() { close(); }

bool FileStream::open(const std::string& path) {
  // Lets one object be reused for file after file without leaking a descriptor.
  close();
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Opening a directory for reading succeeds and only the read would fail, so it is turned away
  // here.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close();
    // Set after close, which may itself change errno; readHeader and PositionFile::open print it.
    errno = EISDIR;
    return false;
  }
  return true;
}

void FileStream::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Returns -1 when there is no open file or fstat fails. Callers compare it with an expected size,
// so a failure shows up as a mismatch there.
int64_t FileStream::size() const {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Sets where and how the next read begins, without touching the file. With gzipData the offset
// must be the first byte of a gzip member; allMembers says whether members that follow it are read
// on as one stream.
void FileStream::start(uint64_t offset, bool gzipData, bool allMembers) {
  gzip = gzipData;
  members = allMembers;
  readAt = offset;
  ended = false;
  fileEnded = false;
  if (!gzip) return;
  if (!inflater) inflater.reset(new inflate_state);
  // Reserving the whole block once keeps the vector's storage in place through the resizes in
  // refill, so the inflater's pointers into it stay valid.
  input.reserve(kInputBlock);
  input.clear();
  isal_inflate_init(inflater.get());
  inflater->crc_flag = ISAL_GZIP;
  inflater->next_in = input.data();
  inflater->avail_in = 0;
}

uint64_t FileStream::position() const {
  // readAt runs ahead of the inflater by the bytes still waiting in input: with 32768 bytes read
  // from offset 0 and 100 waiting, this is 32668. Plain data is not buffered here.
  return gzip && inflater ? readAt - inflater->avail_in : readAt;
}

// Keeps the gzip data not yet inflated and appends what the file holds after it, up to a block;
// false with why set on a read error. fileEnded tells when the file has no more.
bool FileStream::refill(std::string& why) {
  size_t kept = inflater->avail_in;
  // The waiting bytes lie further on in the same buffer and may overlap their new place, hence
  // memmove. It has to come before input is resized and read into.
  memmove(input.data(), inflater->next_in, kept);
  input.resize(kInputBlock);
  ssize_t got;
  do {
    got = pread(fd, input.data() + kept, kInputBlock - kept, static_cast<off_t>(readAt));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    input.resize(kept);
    why = strerror(errno);
    return false;
  }
  // Reaching the end is not an error here; inflate decides whether the data may stop at this
  // point.
  if (got == 0) fileEnded = true;
  readAt += static_cast<uint64_t>(got);
  input.resize(kept + static_cast<size_t>(got));
  inflater->next_in = input.data();
  inflater->avail_in = static_cast<uint32_t>(input.size());
  return true;
}

// Fills out with up to n inflated bytes, refilling input as needed. Returns fewer than n only when
// the data has properly ended, and -1 with why set on an error.
long FileStream::inflate(uint8_t* out, size_t n, std::string& why) {
  size_t produced = 0;
  while (produced < n && !ended) {
    // Tested before the empty-input case below, because a finished member with no input left is a
    // good end, not a truncated file.
    if (inflater->block_state == ISAL_BLOCK_FINISH) {
      // Stops without looking at the next bytes, which for a CBCL tile may belong to another
      // tile's block.
      if (!members) {
        ended = true;
        break;
      }
      // the member ended: the file ends here too, or another member starts
      if (inflater->avail_in < 2 && !fileEnded) {
        if (!refill(why)) return -1;
        continue;
      }
      if (inflater->avail_in == 0) {
        ended = true;
        break;
      }
      if (inflater->avail_in < 2 || inflater->next_in[0] != 0x1f || inflater->next_in[1] != 0x8b) {
        why = "bytes that are no gzip member after the compressed data";
        return -1;
      }
      // The unread input is saved and put back around the reset, so that inflation goes on from
      // the header bytes just tested.
      uint8_t* next = inflater->next_in;
      uint32_t avail = inflater->avail_in;
      isal_inflate_reset(inflater.get());
      inflater->crc_flag = ISAL_GZIP;
      inflater->next_in = next;
      inflater->avail_in = avail;
    }
    if (inflater->avail_in == 0) {
      // The member is unfinished, so running out of file here means truncation.
      if (fileEnded) {
        why = "the compressed data ends early";
        return -1;
      }
      if (!refill(why)) return -1;
      continue;
    }
    inflater->next_out = out + produced;
    inflater->avail_out = static_cast<uint32_t>(n - produced);
    int status = isal_inflate(inflater.get());
    // avail_out started as all the space left up to n, so this counts the output of earlier rounds
    // too.
    produced = n - inflater->avail_out;
    // The first three statuses just mean that input or space ran out or progress was made; the
    // loop's conditions choose what comes next.
    switch (status) {
      case ISAL_DECOMP_OK:
      case ISAL_END_INPUT:
      case ISAL_OUT_OVERFLOW:
        break;
      case ISAL_INVALID_WRAPPER:
      case ISAL_UNSUPPORTED_METHOD:
        why = "an invalid gzip header";
        return -1;
      case ISAL_INCORRECT_CHECKSUM:
        why = "the compressed data fails its check";
        return -1;
      default:
        why = "invalid compressed data";
        return -1;
    }
  }
  return static_cast<long>(produced);
}

// Plain data is read until n bytes or the end of the file, since pread may return less than asked.
// As with inflate, a short count means the end and -1 an error.
long FileStream::read(uint8_t* out, size_t n, std::string& why) {
  if (gzip) return inflate(out, n, why);
  size_t got = 0;
  while (got < n) {
    ssize_t piece = pread(fd, out + got, n - got, static_cast<off_t>(readAt));
    if (piece < 0 && errno == EINTR) continue;
    if (piece < 0) {
      why = strerror(errno);
      return -1;
    }
    if (piece == 0) break;
    got += static_cast<size_t>(piece);
    readAt += static_cast<uint64_t>(piece);
  }
  return static_cast<long>(got);
}

// Opens the tile's file and reads its first n bytes into header (with gzip, of its gzip data);
// false after a message naming the file, lane and tile, and what (as "the filter file's") is cut
// short when the file holds fewer.
static bool readHeader(FileStream& stream, const TileFile& file, bool gzip, bool members,
                       uint8_t* header, size_t n, const char* what) {
  if (!stream.open(file.path)) {
    tileFailure(file, "%s", strerror(errno));
    return false;
  }
  stream.start(0, gzip, members);
  std::string why;
  long got = stream.read(header, n, why);
  if (got < 0) {
    tileFailure(file, "%s", why.c_str());
    return false;
  }
  if (static_cast<size_t>(got) < n) {
    tileFailure(file, "%s header is cut short", what);
    return false;
  }
  return true;
}

// The header is three 32-bit numbers: zero, the version and the cluster count. One flag byte per
// cluster follows, so 1000 clusters need a file of exactly 1012 bytes.
bool FilterFile::open(const TileFile& file) {
  where = file;
  count = 0;
  uint8_t header[12];
  if (!readHeader(stream, file, false, false, header, sizeof header, "the filter file's")) {
    return false;
  }
  if (uint32At(header) != 0) {
    tileFailure(where, "the filter file does not start with 4 zero bytes");
    return false;
  }
  uint32_t version = uint32At(header + 4);
  if (version != kFilterVersion) {
    tileFailure(where, "unknown filter file version %u", version);
    return false;
  }
  count = uint32At(header + 8);
  int64_t size = stream.size();
  // Added in 64 bits, so a large count cannot wrap round to a matching size.
  if (size != static_cast<int64_t>(sizeof header) + count) {
    tileFailure(where, "the filter file holds %lld bytes of flags for %u clusters",
                static_cast<long long>(size - static_cast<int64_t>(sizeof header)), count);
    return false;
  }
  return true;
}

bool FilterFile::read(size_t n, uint8_t* passed) {
  std::string why;
  long got = stream.read(passed, n, why);
  if (got < 0) {
    tileFailure(where, "%s", why.c_str());
    return false;
  }
  if (static_cast<size_t>(got) < n) {
    tileFailure(where, "the filter file ends early");
    return false;
  }
  // Only the lowest bit is the flag; with the others cleared, countPassed can simply add up the
  // bytes.
  for (size_t i = 0; i < n; i++) passed[i] &= 1;
  return true;
}

// Reads count flags from the stream's present place, so it must come before any other read of the
// flags. It then goes back to the first flag, and later reads start at cluster 0.
bool FilterFile::countPassed(uint32_t& passed) {
  passed = 0;
  uint8_t flags[4096];
  for (uint32_t left = count; left > 0;) {
    size_t n = std::min<size_t>(left, sizeof flags);
    if (!read(n, flags)) return false;
    for (size_t i = 0; i < n; i++) passed += flags[i];
    left -= static_cast<uint32_t>(n);
  }
  stream.start(12, false, false);
  return true;
}

// Copies the next n bytes through the buffer, refilling it as often as needed, so an item may
// straddle two blocks. Running out of file is an error, since callers ask only for bytes that must
// be there.
bool PositionFile::take(uint8_t* out, size_t n) {
  while (n > 0) {
    if (at == filled) {
      std::string why;
      long got = stream.read(buffer.data(), buffer.size(), why);
      if (got < 0) {
        tileFailure(where, "%s", why.c_str());
        return false;
      }
      if (got == 0) {
        tileFailure(where, "the positions end early");
        return false;
      }
      at = 0;
      filled = static_cast<size_t>(got);
    }
    size_t piece = std::min(n, filled - at);
    memcpy(out, buffer.data() + at, piece);
    at += piece;
    out += piece;
    n -= piece;
  }
  return true;
}

bool PositionFile::open(const TileFile& file, Kind fileKind) {
  where = file;
  kind = fileKind;
  count = done = 0;
  bins = bin = binsRead = leftInBin = 0;
  buffer.resize(kPositionBlock);
  at = filled = 0;
  if (!stream.open(file.path)) {
    tileFailure(where, "%s", strerror(errno));
    return false;
  }
  stream.start(0, false, false);
  int64_t size = stream.size();
  // This kind has a 12-byte header with the version first and the cluster count last, then two
  // 32-bit floats per cluster: 1000 clusters make 8012 bytes.
  if (kind == LOCS) {
    uint8_t header[12];
    if (size < static_cast<int64_t>(sizeof header)) {
      tileFailure(where, "the positions' header is cut short");
      return false;
    }
    if (!take(header, sizeof header)) return false;
    uint32_t version = uint32At(header);
    if (version != kLocsVersion) {
      tileFailure(where, "unknown positions file version %u", version);
      return false;
    }
    count = uint32At(header + 8);
    if (size != static_cast<int64_t>(sizeof header) + 8 * static_cast<int64_t>(count)) {
      tileFailure(where, "the positions file holds %lld bytes of positions for %u clusters",
                  static_cast<long long>(size - static_cast<int64_t>(sizeof header)), count);
      return false;
    }
    return true;
  }
  // The other kind has a version byte and a 32-bit bin count, then for each bin a count byte and
  // two offset bytes per cluster. The total is stored nowhere, so the bins are walked to find it.
  uint8_t header[5];
  if (size < static_cast<int64_t>(sizeof header)) {
    tileFailure(where, "the positions' header is cut short");
    return false;
  }
  if (!take(header, sizeof header)) return false;
  if (header[0] != kClocsVersion) {
    tileFailure(where, "unknown positions file version %u", header[0]);
    return false;
  }
  bins = uint32At(header + 1);
  // At the limit the last bin lies in row 6097560, whose y starts at 1524390000 + 1000, still
  // within an int32_t.
  if (bins > kMaxClocsBins) {
    tileFailure(where, "the positions file claims %u bins", bins);
    return false;
  }
  // Counted before any position is handed out, so that a count that differs from the other files'
  // is found when the tile opens; the bins take two bytes a cluster, little beside the calls.
  uint64_t clusters = 0;
  int64_t offset = static_cast<int64_t>(sizeof header);
  for (uint32_t b = 0; b < bins; b++) {
    uint8_t binCount;
    if (offset >= size) {
      tileFailure(where, "the positions file ends in bin %u of %u", b, bins);
      return false;
    }
    if (!take(&binCount, 1)) return false;
    // Tracks the place in the file that the counts imply, even when it passes the end; the check
    // above or the one after the loop then catches it.
    offset += 1 + 2 * binCount;
    clusters += binCount;
    // skip the bin's clusters within the buffer, or past it
    size_t skip = 2u * binCount;
    size_t inBuffer = std::min(skip, filled - at);
    at += inBuffer;
    skip -= inBuffer;
    if (skip > 0) {
      // The stream stands just after the buffer's last byte, so only the part of the skip not
      // covered by the buffer is added. A bin of 200 clusters with 96 bytes buffered moves on 304
      // of its 400 bytes. The buffer is then marked empty, or stale bytes would be taken next.
      stream.start(stream.position() + skip, false, false);
      at = filled = 0;
    }
  }
  if (offset != size) {
    tileFailure(where, "the positions file's %u bins end at byte %lld of %lld", bins,
                static_cast<long long>(offset), static_cast<long long>(size));
    return false;
  }
  // A bin holds up to 255 clusters, so the sum can pass 32 bits and is checked before it is
  // narrowed.
  if (clusters > UINT32_MAX) {
    tileFailure(where, "the positions file holds more clusters than a tile can");
    return false;
  }
  count = static_cast<uint32_t>(clusters);
  // Goes back to the first bin's count byte and drops the buffer, so that read walks the bins
  // again from the start.
  stream.start(sizeof header, false, false);
  at = filled = 0;
  return true;
}

// Gives the next n clusters' name coordinates; the place within a bin carries over from one call
// to the next.
bool PositionFile::read(size_t n, int32_t* x, int32_t* y) {
  // done never exceeds count, so the subtraction cannot wrap; adding n to done could.
  if (n > count - done) {
    tileFailure(where, "the positions end after %u clusters", count);
    return false;
  }
  for (size_t i = 0; i < n; i++) {
    double pixelX;
    double pixelY;
    if (kind == LOCS) {
      uint8_t pair[8];
      if (!take(pair, sizeof pair)) return false;
      pixelX = floatAt(pair);
      pixelY = floatAt(pair + 4);
    } else {
      // A loop, not a test, because bins may be empty; each still takes a number, which fixes the
      // place of the bins after it.
      while (leftInBin == 0) {
        uint8_t binCount;
        if (!take(&binCount, 1)) return false;
        bin = binsRead++;
        leftInBin = binCount;
      }
      // Bins run along rows of 82, each 25 pixels or 250 tenths wide. Bin 83 is column 1 of row 1,
      // so offsets 37 and 12 give x = 250 + 37 + 1000 = 1287 and y = 1262.
      uint8_t offsets[2];
      if (!take(offsets, sizeof offsets)) return false;
      leftInBin--;
      // in tenths of a pixel within the bin: the name's 10 * x + 1000 is exact in integers
      x[i] =
          static_cast<int32_t>(10 * kClocsBinPixels * (bin % kClocsBinsPerRow) + offsets[0] + 1000);
      y[i] =
          static_cast<int32_t>(10 * kClocsBinPixels * (bin / kClocsBinsPerRow) + offsets[1] + 1000);
      continue;
    }
    if (!nameCoordinate(pixelX, x[i]) || !nameCoordinate(pixelY, y[i])) {
      tileFailure(where, "cluster %u lies at (%g, %g), a position no record name can hold",
                  done + static_cast<uint32_t>(i), pixelX, pixelY);
      return false;
    }
  }
  done += static_cast<uint32_t>(n);
  return true;
}

// Expects data to start at the file's first byte and size to be the bytes at hand. Each count is
// checked against the header's stated size before the fields it covers are read, and on failure
// header may be partly filled.
bool CbclHeader::parse(const uint8_t* data, size_t size, CbclHeader& header, std::string& why) {
  header = CbclHeader();
  if (size < kSizeBytes) {
    why = "the CBCL header is cut short";
    return false;
  }
  header.version = static_cast<uint16_t>(data[0] | data[1] << 8);
  header.headerSize = uint32At(data + 2);
  if (header.version != kCbclVersion) {
    why = "unknown CBCL version " + std::to_string(header.version);
    return false;
  }
  const size_t fixed = kSizeBytes + 2 + 4;  // then the bit widths and the bin count
  // The least a header can hold is the fixed fields, the tile count and the closing flag byte.
  // With the size check that follows, this keeps the fixed reads below within data.
  if (header.headerSize < fixed + 4 + 1) {
    why = "a CBCL header size of " + std::to_string(header.headerSize) + " bytes";
    return false;
  }
  if (size < header.headerSize) {
    why = "the CBCL header is cut short";
    return false;
  }
  header.bitsPerCall = data[6];
  header.bitsPerQuality = data[7];
  if (header.bitsPerCall != 2 || header.bitsPerQuality != 2) {
    why = std::to_string(header.bitsPerCall) + " bits per base call and " +
          std::to_string(header.bitsPerQuality) + " per quality; only 2 and 2 are read";
    return false;
  }
  uint32_t binCount = uint32At(data + 8);
  // two bits of quality name four bins
  if (binCount != 4) {
    why = std::to_string(binCount) + " quality bins where two bits of quality name 4";
    return false;
  }
  size_t at = fixed;
  // Leaves room for the tile count and the flag after the bins, so both can be read.
  if (at + 8 * size_t{binCount} + 4 + 1 > header.headerSize) {
    why = "the CBCL header's fields overrun its size";
    return false;
  }
  for (uint32_t b = 0; b < binCount; b++) {
    uint32_t from = uint32At(data + at);
    uint32_t to = uint32At(data + at + 4);
    // 93 + 33 is 126, '~', the last printable character a quality can be written as.
    if (to > 93) {
      why = "quality bin " + std::to_string(b) + " gives quality " + std::to_string(to) +
            ", above 93";
      return false;
    }
    header.bins.emplace_back(from, to);
    at += 8;
  }
  uint32_t tileCount = uint32At(data + at);
  at += 4;
  // The tiles, at 16 bytes each, and the flag must fill the header exactly. Computed in 64 bits,
  // since 2^28 tiles would wrap to 0 in 32; it also bounds tileCount before the reserve and the
  // loop.
  if (at + 16 * uint64_t{tileCount} + 1 != header.headerSize) {
    why = "the CBCL header's " + std::to_string(tileCount) + " tiles do not fill its " +
          std::to_string(header.headerSize) + " bytes";
    return false;
  }
  header.tiles.reserve(tileCount);
  for (uint32_t t = 0; t < tileCount; t++) {
    CbclTile tile;
    tile.tile = uint32At(data + at);
    tile.clusters = uint32At(data + at + 4);
    tile.uncompressedSize = uint32At(data + at + 8);
    tile.compressedSize = uint32At(data + at + 12);
    at += 16;
    // Refuses a repeated number, so that a tile number names a single entry.
    for (const CbclTile& earlier : header.tiles) {
      if (earlier.tile == tile.tile) {
        why = "tile " + std::to_string(tile.tile) + " stands twice in the CBCL header";
        return false;
      }
    }
    header.tiles.push_back(tile);
  }
  if (data[at] > 1) {
    why = "a CBCL flag of " + std::to_string(data[at]) + " for the clusters that failed the filter";
    return false;
  }
  header.nonPassingExcluded = data[at] == 1;
  return true;
}

// Reads in two steps, as the header states its own length: first the version and size, then the
// rest, which parse checks as a whole.
bool CbclHeader::load(const TileFile& file, CbclHeader& header) {
  FileStream stream;
  std::vector<uint8_t> bytes(kSizeBytes);
  if (!readHeader(stream, file, false, false, bytes.data(), bytes.size(), "the CBCL")) {
    return false;
  }
  // the version is checked before the size means anything
  uint16_t version = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  uint32_t headerSize = uint32At(bytes.data() + 2);
  if (version != kCbclVersion) {
    tileFailure(file, "unknown CBCL version %u", version);
    return false;
  }
  // The lower bound keeps the subtraction below from wrapping, and the upper one limits what a
  // damaged size can make resize allocate.
  if (headerSize < kSizeBytes || headerSize > kMaxSize) {
    tileFailure(file, "a CBCL header size of %u bytes", headerSize);
    return false;
  }
  bytes.resize(headerSize);
  std::string why;
  long got = stream.read(bytes.data() + kSizeBytes, bytes.size() - kSizeBytes, why);
  if (got < 0) {
    tileFailure(file, "%s", why.c_str());
    return false;
  }
  // Passes the bytes really read, not the size claimed, so that parse notices a file that ends
  // within its header.
  if (!parse(bytes.data(), kSizeBytes + static_cast<size_t>(got), header, why)) {
    tileFailure(file, "%s", why.c_str());
    return false;
  }
  return true;
}

bool CycleFile::openBcl(const TileFile& file, bool gzipData) {
  where = file;
  cbcl = false;
  gzip = gzipData;
  calls = &CallTable::bcl();
  bytesRead = 0;
  count = 0;
  uint8_t header[4];
  // Reads on through all gzip members, so a file compressed in several pieces counts as one
  // stream.
  if (!readHeader(stream, file, gzip, true, header, sizeof header, "the BCL file's")) return false;
  count = uint32At(header);
  // The inflated size of a gzip file is not known yet; read finds too few calls and finish too
  // many.
  if (!gzip) {
    int64_t size = stream.size() - static_cast<int64_t>(sizeof header);
    if (size != count) {
      tileFailure(where, "the BCL file holds %lld bytes of calls for its %u clusters",
                  static_cast<long long>(size), count);
      return false;
    }
  }
  return true;
}

// entry must be a valid index into header.tiles, and offset the start of that tile's gzip block.
// heldCalls is how many calls the block holds, given apart from the tile's cluster count.
bool CycleFile::openCbcl(const TileFile& file, const CbclHeader& header, size_t entry,
                         uint64_t offset, uint32_t heldCalls) {
  where = file;
  cbcl = true;
  gzip = true;
  const CbclTile& tile = header.tiles[entry];
  count = tile.clusters;
  dataBytes = tile.uncompressedSize;
  bytesRead = 0;
  carried = -1;
  // The quality bins come from this file's header, so each file has a table of its own, unlike the
  // shared BCL one.
  ownTable = CallTable::cbcl(header.bins);
  calls = &ownTable;
  packed.resize(kPackedPiece);
  // Two calls share a byte, rounded up: 5 calls take 3 bytes, and the last upper half is unused.
  uint64_t needed = (uint64_t{heldCalls} + 1) / 2;
  if (dataBytes != needed) {
    tileFailure(where, "the tile's block holds %u bytes where its %u calls take %llu", dataBytes,
                heldCalls, static_cast<unsigned long long>(needed));
    return false;
  }
  if (!stream.open(file.path)) {
    tileFailure(where, "%s", strerror(errno));
    return false;
  }
  stream.start(offset, true, false);
  return true;
}

// Gives the next n codes, to be looked up in calls: whole bytes for BCL, nibbles for CBCL. Batches
// may be of any size, odd ones included.
bool CycleFile::read(size_t n, uint8_t* codes) {
  std::string why;
  if (!cbcl) {
    long got = stream.read(codes, n, why);
    if (got < 0) {
      tileFailure(where, "%s", why.c_str());
      return false;
    }
    bytesRead += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < n) {
      tileFailure(where, "the BCL file holds %llu bytes of calls for its %u clusters",
                  static_cast<unsigned long long>(bytesRead), count);
      return false;
    }
    return true;
  }
  size_t i = 0;
  // An odd batch before this one left the upper half of its last byte, which is the first call
  // now.
  if (carried >= 0 && n > 0) {
    codes[i++] = static_cast<uint8_t>(carried);
    carried = -1;
  }
  while (i < n) {
    // Rounds up to whole bytes. For n = 3 two bytes are read, giving low, high and low halves, and
    // the second byte's high half is carried to the next batch.
    size_t bytes = std::min((n - i + 1) / 2, packed.size());
    if (bytesRead + bytes > dataBytes) {
      tileFailure(where, "the tile's block of %u bytes ends before its calls", dataBytes);
      return false;
    }
    long got = stream.read(packed.data(), bytes, why);
    if (got < 0) {
      tileFailure(where, "%s", why.c_str());
      return false;
    }
    if (static_cast<size_t>(got) < bytes) {
      tileFailure(where, "the tile's block inflates to %llu bytes, not the %u declared",
                  static_cast<unsigned long long>(bytesRead + static_cast<uint64_t>(got)),
                  dataBytes);
      return false;
    }
    bytesRead += bytes;
    for (size_t b = 0; b < bytes; b++) {
      codes[i++] = packed[b] & 15;
      if (i < n) {
        codes[i++] = static_cast<uint8_t>(packed[b] >> 4);
      } else {
        carried = packed[b] >> 4;
      }
    }
  }
  return true;
}

// To be called once all calls are read. Reading on to the end shows data beyond the count, and
// also takes the inflater through the gzip trailer, so that a failed checksum is reported even
// when the last batch stopped just before it.
bool CycleFile::finish() {
  if (!gzip) return true;  // a plain file's size was checked against its count
  std::string why;
  uint64_t extra = 0;
  uint8_t scratch[4096];
  for (;;) {
    long got = stream.read(scratch, sizeof scratch, why);
    if (got < 0) {
      tileFailure(where, "%s", why.c_str());
      return false;
    }
    if (got == 0) break;
    extra += static_cast<uint64_t>(got);
  }
  if (extra == 0) return true;
  if (cbcl) {
    tileFailure(where, "the tile's block inflates to %llu bytes, not the %u declared",
                static_cast<unsigned long long>(bytesRead + extra), dataBytes);
  } else {
    tileFailure(where, "the BCL file holds %llu bytes of calls for its %u clusters",
                static_cast<unsigned long long>(bytesRead + extra), count);
  }
  return false;
}
