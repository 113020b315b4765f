/*
 * Reads, writes and checks single BGZF blocks in memory; it does no file access and keeps no state
 * between calls. A reader first has parseBgzfMember classify the bytes and measure the block,
 * takes the text size from the trailer with bgzfTextSize to size its buffer, then passes the
 * parsed member to bgzfInflate. A writer sizes its buffer with bgzfCompressBound and lets
 * bgzfCompress cut the text into blocks.
 */
#include "bgzf.h"

#include <libdeflate.h>

#include <cstring>
#include <initializer_list>

// The first kBgzfHeaderSize bytes are also the template for the headers bgzfCompress writes, so a
// change here changes those blocks too.
const uint8_t kBgzfEof[kBgzfEofSize] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                        0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {
const uint8_t kFlagHeaderCrc = 0x02;
const uint8_t kFlagExtra = 0x04;
const uint8_t kFlagName = 0x08;
const uint8_t kFlagComment = 0x10;
const uint8_t kFlagsReserved = 0xe0;
const size_t kFixedHeader = 10;

// Multi-byte gzip fields are little-endian; assembling them byte by byte works at unaligned
// addresses and on any host.
uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t get32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
void put16(uint8_t* at, size_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
  for (int b = 0; b < 4; b++) at[b] = static_cast<uint8_t>(value >> (8 * b));
}
}  // namespace

// The kind starts as NEED_MORE, so each bare return for too few bytes asks the caller to come back
// with more from the same start.
BgzfMember parseBgzfMember(const uint8_t* bytes, size_t available) {
  BgzfMember member;
  if (available < 2) return member;
  if (bytes[0] != 0x1f || bytes[1] != 0x8b) {
    member.kind = BgzfMember::NOT_GZIP;
    return member;
  }
  if (available < kFixedHeader) return member;
  uint8_t flags = bytes[3];
  if (bytes[2] != 8 || (flags & kFlagsReserved) != 0) {
    member.kind = BgzfMember::BAD_HEADER;
    return member;
  }
  if ((flags & kFlagExtra) == 0) {
    member.kind = BgzfMember::PLAIN_MEMBER;
    return member;
  }
  if (available < kFixedHeader + 2) return member;
  size_t extraEnd = kFixedHeader + 2 + get16(bytes + kFixedHeader);
  if (available < extraEnd) return member;
  // Each subfield is two id bytes, a two-byte length and that many bytes of data. One that would
  // run past the extra field ends the walk.
  for (size_t field = kFixedHeader + 2; field + 4 <= extraEnd;) {
    size_t length = get16(bytes + field + 2);
    if (field + 4 + length > extraEnd) break;
    if (bytes[field] == 'B' && bytes[field + 1] == 'C' && length == 2) {
      // The field stores the size less one, so a stored 27 means 28 bytes. The added one also
      // keeps a found size from being 0, which below means that no such field was seen.
      member.blockSize = size_t{get16(bytes + field + 4)} + 1;
    }
    field += 4 + length;
  }
  if (member.blockSize == 0) {
    member.kind = BgzfMember::PLAIN_MEMBER;
    return member;
  }
  // Keeps dataEnd from falling before extraEnd, so that the length given to memchr cannot wrap
  // around.
  if (member.blockSize < extraEnd + kBgzfTrailerSize) {
    member.kind = BgzfMember::BAD_HEADER;
    return member;
  }
  // blockSize is already set here while the kind is still NEED_MORE; startsBgzfBlock relies on
  // that pair to recognise a block only partly read.
  if (available < member.blockSize) return member;
  // the optional name, comment and header CRC come after the extra field, inside the block
  size_t dataEnd = member.blockSize - kBgzfTrailerSize;
  size_t at = extraEnd;
  // Gzip stores the name before the comment, so the order of this list matters.
  for (uint8_t text : {kFlagName, kFlagComment}) {
    if ((flags & text) == 0) continue;
    const void* nul = memchr(bytes + at, 0, dataEnd - at);
    if (nul == nullptr) {
      member.kind = BgzfMember::BAD_HEADER;
      return member;
    }
    at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) + 1;
  }
  // The header CRC is skipped, not compared. This step can pass dataEnd, hence the check after it.
  if ((flags & kFlagHeaderCrc) != 0) at += 2;
  if (at > dataEnd) {
    member.kind = BgzfMember::BAD_HEADER;
    return member;
  }
  member.headerSize = at;
  member.kind = BgzfMember::BLOCK;
  return member;
}

bool startsBgzfBlock(const uint8_t* bytes, size_t available) {
  BgzfMember member = parseBgzfMember(bytes, available);
  return member.kind == BgzfMember::BLOCK ||
         (member.kind == BgzfMember::NEED_MORE && member.blockSize > 0);
}

// The result is only the block's claim, so bound it before allocating, as cutRun does. blockSize
// must be at least 4.
uint32_t bgzfTextSize(const uint8_t* block, size_t blockSize) {
  return get32(block + blockSize - 4);
}

size_t bgzfCompressBound(size_t textSize) {
  // Rounds up: 65280 bytes of text need one block, 65281 need two, and none need none.
  size_t blocks = (textSize + kBgzfBlockText - 1) / kBgzfBlockText;
  return blocks * kBgzfMaxBlock;
}

size_t bgzfCompress(libdeflate_compressor* compressor, const char* text, size_t size, uint8_t* out,
                    size_t space) {
  size_t written = 0;
  while (size > 0) {
    size_t take = size < kBgzfBlockText ? size : kBgzfBlockText;
    size_t room = space - written;
    if (room < kBgzfHeaderSize + kBgzfTrailerSize) return 0;
    // the deflate data may take what a block has left after its header and trailer
    size_t dataRoom = room - kBgzfHeaderSize - kBgzfTrailerSize;
    // Caps the data at 65510 bytes, so that blockSize - 1 still fits the 16-bit field even when
    // out has more room.
    if (dataRoom > kBgzfMaxBlock - kBgzfHeaderSize - kBgzfTrailerSize) {
      dataRoom = kBgzfMaxBlock - kBgzfHeaderSize - kBgzfTrailerSize;
    }
    uint8_t* block = out + written;
    size_t data =
        libdeflate_deflate_compress(compressor, text, take, block + kBgzfHeaderSize, dataRoom);
    // libdeflate returns 0 when the result does not fit; blocks already written to out are then
    // abandoned.
    if (data == 0) return 0;
    size_t blockSize = kBgzfHeaderSize + data + kBgzfTrailerSize;
    memcpy(block, kBgzfEof, kBgzfHeaderSize);  // the same header, but for the size
    put16(block + 16, blockSize - 1);
    uint8_t* trailer = block + kBgzfHeaderSize + data;
    put32(trailer, libdeflate_crc32(0, text, take));
    put32(trailer + 4, static_cast<uint32_t>(take));
    written += blockSize;
    text += take;
    size -= take;
  }
  return written;
}

const char* bgzfInflate(libdeflate_decompressor* decompressor, const uint8_t* block,
                        const BgzfMember& member, char* out, size_t textSize) {
  // Needs a member of kind BLOCK: only then has the parser ensured that header and trailer fit, so
  // this cannot wrap.
  size_t dataSize = member.blockSize - kBgzfTrailerSize - member.headerSize;
  size_t used = 0;
  size_t made = 0;
  libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor, block + member.headerSize, dataSize, out, textSize, &used, &made);
  // The deflate data makes more text than the trailer declares, so this counts as a size mismatch.
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return "incorrect data check";
  // deflate data that ends before its block does is as damaged as data that runs past it
  if (result != LIBDEFLATE_SUCCESS || used != dataSize) return "invalid compressed data";
  // Because made is passed, libdeflate reports success for text shorter than textSize, so a
  // shortfall has to be caught here.
  if (made != textSize) return "incorrect data check";
  const uint8_t* trailer = block + member.blockSize - kBgzfTrailerSize;
  if (libdeflate_crc32(0, out, textSize) != get32(trailer)) return "incorrect data check";
  return nullptr;
}
