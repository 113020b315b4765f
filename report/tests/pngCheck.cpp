// pngCheck FILE: prints a screenshot's size and how much of it differs from its background (the
// colour of the top-left pixel); exits 1 when it cannot be read or is blank.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// PNG stores its integers with the highest byte first: 0, 0, 4, 0 is 1024. The casts come before
// the shifts because a byte of 128 or more, shifted by 24 as an int, would overflow.
uint32_t bigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Returns whichever of left, above and upper left is closest to a + b - c. With 10, 20 and 12 the
// estimate is 18, so 20 wins. Ties go to a, then b; another order would decode wrong pixels.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Returns the exit code, so that main can report and leave in one statement.
int fail(const char* path, const char* why) {
  fprintf(stderr, "failed to check '%s': %s\n", path, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("?", "usage: pngCheck FILE");
  const char* path = argv[1];
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives no bytes and fails the size test below.
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  static const unsigned char kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (data.size() < 33 || !std::equal(kSignature, kSignature + 8, data.begin())) {
    return fail(path, "not a PNG file");
  }
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<unsigned char> packed;
  // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, hence 12 bytes
  // beyond the body.
  for (size_t at = 8; at + 12 <= data.size();) {
    uint32_t length = bigEndian(&data[at]);
    std::string type(data.begin() + static_cast<long>(at) + 4,
                     data.begin() + static_cast<long>(at) + 8);
    const unsigned char* body = &data[at + 8];
    if (at + 12 + length > data.size()) return fail(path, "chunk cut short");
    if (type == "IHDR") {
      width = bigEndian(body);
      height = bigEndian(body + 4);
      // The unfiltering below relies on this: one byte per channel, and lines stored once each
      // from top to bottom.
      if (body[8] != 8 || (body[9] != 2 && body[9] != 6) || body[12] != 0) {
        return fail(path, "only 8-bit RGB or RGBA without interlacing is read");
      }
      channels = body[9] == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // One zlib stream may be split over several IDAT chunks, so the parts are joined before
      // inflating.
      packed.insert(packed.end(), body, body + length);
    }
    at += 12 + length;
  }
  // Also keeps the first pixel and the division by the area below valid.
  if (width == 0 || height == 0) return fail(path, "no image header");
  // Each stored line has one filter byte before its pixels: 800 RGB pixels take 2400 bytes, stored
  // as 2401.
  size_t stride = size_t{width} * static_cast<size_t>(channels);
  std::vector<unsigned char> raw((stride + 1) * height);
  uLongf rawLength = static_cast<uLongf>(raw.size());
  // rawLength goes in as the buffer's capacity and comes back as the bytes written, so a stream
  // that is too short is caught too.
  if (uncompress(raw.data(), &rawLength, packed.data(), static_cast<uLong>(packed.size())) !=
          Z_OK ||
      rawLength != raw.size()) {
    return fail(path, "image data does not inflate to its size");
  }
  // undo the per-line filters in place
  std::vector<unsigned char> pixels(stride * height);
  for (size_t y = 0; y < height; y++) {
    unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* line = &raw[y * (stride + 1) + 1];
    unsigned char* out = &pixels[y * stride];
    const unsigned char* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; x++) {
      // Neighbours come from bytes already decoded, one whole pixel back for the same channel, and
      // count as 0 outside the image.
      int a = x >= static_cast<size_t>(channels) ? out[x - static_cast<size_t>(channels)] : 0;
      int b = up != nullptr ? up[x] : 0;
      int c = up != nullptr && x >= static_cast<size_t>(channels)
                  ? up[x - static_cast<size_t>(channels)]
                  : 0;
      int predicted = filter == 1   ? a
                      : filter == 2 ? b
                      : filter == 3 ? (a + b) / 2
                      : filter == 4 ? paeth(a, b, c)
                                    : 0;
      // The sum wraps at 256, as the filters require: 250 + 10 gives 4.
      out[x] = static_cast<unsigned char>(line[x] + predicted);
    }
  }
  uint64_t differing = 0;
  std::set<uint32_t> colours;
  for (size_t p = 0; p < size_t{width} * height; p++) {
    const unsigned char* px = &pixels[p * static_cast<size_t>(channels)];
    uint32_t colour = (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | px[2];
    // The cap bounds the memory used; the printed count stops at 100000, far above the 8 needed to
    // pass.
    if (colours.size() < 100000) colours.insert(colour);
    if (px[0] != pixels[0] || px[1] != pixels[1] || px[2] != pixels[2]) differing++;
  }
  double share = 100.0 * static_cast<double>(differing) / (double(width) * double(height));
  printf("%s: %ux%u, %.1f%% of pixels differ from the background, %zu colours\n", path, width,
         height, share, colours.size());
  // a page of text and charts covers a few percent of the window at least, in several colours
  return share >= 1.0 && colours.size() >= 8 ? 0 : 1;
}
