// Line-ending detection over the first bytes of a stream.
//
// Input: bytes 0 and 1 are the limit (little-endian, 0..65535, so it may pass the end of the
// text); the rest is the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>

#include "fuzzSupport.h"
#include "lineType.h"

namespace {

// Counts each CR LF pair, each lone CR and each lone LF in text, left to right, and names the
// one kind found; a CR cut off from its LF by the end of the window counts as lone.
TextType classify(const std::string& text) {
  long lf = 0, crlf = 0, cr = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      crlf++;
      i++;
    } else if (text[i] == '\r') {
      cr++;
    } else if (text[i] == '\n') {
      lf++;
    }
  }
  int kinds = (lf > 0) + (crlf > 0) + (cr > 0);
  if (kinds == 0) return UNKNOWN;
  if (kinds > 1) return MIXED;
  return lf > 0 ? UNIX : crlf > 0 ? DOS : MAC;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t limit = static_cast<uint32_t>(data[0] | (data[1] << 8));
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::istringstream stream(text);

  TextType type = TextTypeChecker::fget(stream, limit);
  size_t window = std::min(static_cast<size_t>(limit), text.size());
  require(type == classify(text.substr(0, window)), "the type is that of the first limit bytes");
  require(TextTypeChecker::text(type) != "fell to earth", "every detected type has a name");
  if (limit < text.size()) {
    // the stream stays right after the bytes looked at, for the reader that follows
    require(stream.good(), "a window inside the text leaves the stream usable");
    require(stream.tellg() == static_cast<std::streamoff>(limit),
            "the stream stays after the window");
    std::string rest((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    require(rest == text.substr(limit), "the rest of the stream is still there to read");
  }
  return 0;
}
