#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct inflate_state;

/// A file of one tile's base calls, filter flags or positions, with the lane and tile it serves:
/// every message about it names all three.
struct TileFile {
  std::string path;
  int lane = 0;
  unsigned tile = 0;
};

/// Prints "failed to read '<path>' (lane <lane>, tile <tile>): <cause>".
void tileFailure(const TileFile& file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/// How a call's code (a BCL byte, a CBCL nibble) reads: its base and its quality as a FASTQ
/// character (Phred + 33). A no-call (code 0) is N at quality 2, and a quality below 2 is raised
/// to 2.
struct CallTable {
  char base[256];
  char quality[256];
  /// The table of BCL bytes: base ACGT[b & 3], quality b >> 2.
  static const CallTable& bcl();
  /// The table of CBCL nibbles: base ACGT[v & 3], quality the value of bin v >> 2.
  static CallTable cbcl(const std::vector<std::pair<uint32_t, uint32_t>>& bins);
};

/// A byte source reading plain bytes or gzip members from a file at an offset on, a buffer at a
/// time, so that a long file is never held whole.
class FileStream {
 public:
  FileStream();
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  /// Opens path for reading; false with errno set when it cannot be opened.
  bool open(const std::string& path);
  /// Starts reading at offset: plain bytes, or with gzip its gzip data (with members, every member
  /// to the end of the file; without, the one member that starts there).
  void start(uint64_t offset, bool gzip, bool members);
  /// Reads up to n bytes into out; the number read, fewer only at the end of the data, or -1 with
  /// why set when the file cannot be read or its gzip data is damaged.
  long read(uint8_t* out, size_t n, std::string& why);
  /// The file's size, from fstat; -1 when it cannot be had.
  int64_t size() const;
  /// The file offset after the last byte (or gzip member) read so far.
  uint64_t position() const;
  void close();

 private:
  bool refill(std::string& why);
  long inflate(uint8_t* out, size_t n, std::string& why);

  int fd = -1;
  bool gzip = false;
  bool members = false;
  bool ended = false;   // the data has ended: a member finished, or the file
  uint64_t readAt = 0;  // the file offset of the next byte to read into input
  bool fileEnded = false;
  std::vector<uint8_t> input;  // gzip data read but not yet inflated
  std::unique_ptr<inflate_state> inflater;
};

/// The pass-filter flags of one tile's clusters (s_<lane>_<tile>.filter): 4 zero bytes, version
/// 3, the cluster count, then one byte a cluster whose bit 0 says it passed.
class FilterFile {
 public:
  /// Opens and checks the header and the file's size; false after a printed message.
  bool open(const TileFile& file);
  uint32_t clusters() const { return count; }
  /// The flags of the next n clusters into passed, 1 for a cluster that passed the filter and 0
  /// for one that failed; false after a printed message when the file cannot be read.
  bool read(size_t n, uint8_t* passed);
  /// Counts the clusters that passed, reading the flags through once; the next read starts again
  /// at the first cluster. False after a printed message.
  bool countPassed(uint32_t& passed);

 private:
  TileFile where;
  FileStream stream;
  uint32_t count = 0;
};

/// The positions of one tile's clusters, as the coordinates of record names (round(10 * x +
/// 1000), likewise y): from a .locs file (s.locs serves every tile: 3 header fields, version 1,
/// then float32 x and y per cluster) or a .clocs file (version 1, a bin count, then per bin of 25
/// by 25 pixels, 82 bins a row, a count byte and per cluster a byte each of x and y in tenths of a
/// pixel within the bin).
class PositionFile {
 public:
  enum Kind { LOCS, CLOCS };
  /// Opens and checks the header and the count against the file's size (.clocs: the bins are read
  /// through once to count their clusters); false after a printed message.
  bool open(const TileFile& file, Kind kind);
  uint32_t clusters() const { return count; }
  /// The coordinates of the next n clusters; false after a printed message when the file cannot
  /// be read or gives a position no name can hold.
  bool read(size_t n, int32_t* x, int32_t* y);

 private:
  bool take(uint8_t* out, size_t n);

  TileFile where;
  Kind kind = LOCS;
  FileStream stream;
  uint32_t count = 0;
  uint32_t done = 0;
  uint32_t bins = 0;            // .clocs: bins in the file
  uint32_t bin = 0;             // .clocs: the bin the next cluster lies in
  uint32_t binsRead = 0;        // .clocs: bins whose count was read
  uint32_t leftInBin = 0;       // .clocs: its clusters not yet read
  std::vector<uint8_t> buffer;  // bytes of the file read ahead of the positions
  size_t at = 0;                // the first of them not yet taken
  size_t filled = 0;
};

/// One tile's entry in a CBCL header.
struct CbclTile {
  unsigned tile = 0;
  uint32_t clusters = 0;
  uint32_t uncompressedSize = 0;
  uint32_t compressedSize = 0;
};

/// The header of a CBCL file (C<cycle>.1/L00<lane>_<surface>.cbcl), which holds one cycle of every
/// tile of a surface, each tile's calls a gzip member of their own after the header.
struct CbclHeader {
  /// Bytes that give the header's size: its version (uint16) and the size (uint32).
  static constexpr size_t kSizeBytes = 6;
  /// The largest header read.
  static constexpr uint32_t kMaxSize = 16u << 20;

  /// Reads a header from its first size bytes (the whole header: headerSize of them, and when
  /// fewer are given, kSizeBytes at least); false with why set for an unknown version, bit widths
  /// other than 2 and 2, or a header whose fields do not fill its size.
  static bool parse(const uint8_t* data, size_t size, CbclHeader& header, std::string& why);
  /// Reads the header of file (whose lane and tile are the ones being read, for messages); false
  /// after a printed message.
  static bool load(const TileFile& file, CbclHeader& header);

  uint16_t version = 0;
  uint32_t headerSize = 0;
  uint8_t bitsPerCall = 0;
  uint8_t bitsPerQuality = 0;
  std::vector<std::pair<uint32_t, uint32_t>> bins;  // {from, to}: a bin's quality is its to
  std::vector<CbclTile> tiles;
  bool nonPassingExcluded = false;  // only the clusters that passed the filter have calls
};

/// The calls of one tile in one cycle, a chunk of clusters at a time, as codes that the file's
/// CallTable reads: a BCL file (s_<lane>_<tile>.bcl, plain or gzip: a cluster count, then one byte
/// a cluster) or the tile's gzip member in a CBCL file (two calls a byte, the low nibble first).
class CycleFile {
 public:
  /// Opens a BCL file; false after a printed message when it cannot be opened or its size is not
  /// that of its count (plain files).
  bool openBcl(const TileFile& file, bool gzip);
  /// Opens the member of tile entry `entry` of a CBCL file that starts at offset and holds calls
  /// calls; false after a printed message when it cannot be opened or the entry's sizes do not
  /// fit the calls.
  bool openCbcl(const TileFile& file, const CbclHeader& header, size_t entry, uint64_t offset,
                uint32_t calls);
  /// The clusters the file says it holds: a BCL's count, the CBCL entry's clusters.
  uint32_t clusters() const { return count; }
  /// Reads the codes of the next n calls, one byte each; false after a printed message when the
  /// data ends early or is damaged.
  bool read(size_t n, uint8_t* codes);
  /// Checks that the calls end where the data does: a BCL file or a CBCL member that inflates to
  /// its declared size and no more; false after a printed message.
  bool finish();
  /// The file offset just after the data read (for a CBCL member, after its gzip trailer).
  uint64_t end() const { return stream.position(); }
  const CallTable& table() const { return *calls; }
  /// Closes the file.
  void close() { stream.close(); }

 private:
  TileFile where;
  FileStream stream;
  bool cbcl = false;
  bool gzip = false;
  uint32_t count = 0;
  uint32_t dataBytes = 0;  // CBCL: the member's declared uncompressed size
  uint64_t bytesRead = 0;  // bytes of calls read from the data so far
  int carried = -1;        // CBCL: a nibble read with its byte but not yet handed out
  CallTable ownTable;      // CBCL: from the file's bins
  const CallTable* calls = nullptr;
  std::vector<uint8_t> packed;  // CBCL: a piece of the bytes of one read call
};
