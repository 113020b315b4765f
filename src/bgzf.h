#pragma once

#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;
struct libdeflate_decompressor;

// Blocked gzip (BGZF): a series of gzip members of at most 64 KiB each, every one giving its own
// size in a `BC` extra field, ended by an empty member. Any gzip reader reads it as one stream;
// a reader that knows the blocks' sizes can cut it at known places and inflate many at once.

/// Text per block, as bgzip cuts it: what compresses to at most a block's size even when the
/// text does not compress at all.
inline constexpr size_t kBgzfBlockText = 65280;
/// The largest block, header and trailer included (its size less one fits in 16 bits).
inline constexpr size_t kBgzfMaxBlock = 65536;
/// Bytes of a block's header with no extra field but `BC`, and of its trailer.
inline constexpr size_t kBgzfHeaderSize = 18;
inline constexpr size_t kBgzfTrailerSize = 8;
/// The empty block that ends every BGZF file.
inline constexpr size_t kBgzfEofSize = 28;
extern const uint8_t kBgzfEof[kBgzfEofSize];

/// What the bytes at the start of a gzip member say about it.
struct BgzfMember {
  enum Kind {
    NEED_MORE,     // too few bytes to tell, or the block goes on after them
    NOT_GZIP,      // no gzip magic
    BAD_HEADER,    // gzip magic, but a header no reader takes (or a block too short for it)
    PLAIN_MEMBER,  // a gzip member without `BC`: its size is known only by inflating it
    BLOCK,         // a whole block
  };
  Kind kind = NEED_MORE;
  size_t headerSize = 0;  // BLOCK: the bytes before its deflate data
  size_t blockSize = 0;   // BLOCK, and NEED_MORE once `BC` is read: all of its bytes
};

/// Reads the member that starts at bytes, of which available are at hand; BLOCK only when the
/// whole block is.
BgzfMember parseBgzfMember(const uint8_t* bytes, size_t available);
/// True when bytes start a gzip member with a `BC` field, as far as available bytes tell.
bool startsBgzfBlock(const uint8_t* bytes, size_t available);
/// The text size a whole block's trailer gives.
uint32_t bgzfTextSize(const uint8_t* block, size_t blockSize);

/// The most bytes bgzfCompress can make of textSize bytes.
size_t bgzfCompressBound(size_t textSize);
/// Compresses size bytes of text into blocks of kBgzfBlockText bytes of text each (the last one
/// shorter; none for no text) at out; the bytes written, 0 when space is too small.
size_t bgzfCompress(libdeflate_compressor* compressor, const char* text, size_t size, uint8_t* out,
                    size_t space);
/// Inflates the whole block of member into out, which holds exactly its text size
/// (bgzfTextSize), and checks its CRC and size; the cause of damage, or nullptr when whole.
const char* bgzfInflate(libdeflate_decompressor* decompressor, const uint8_t* block,
                        const BgzfMember& member, char* out, size_t textSize);
