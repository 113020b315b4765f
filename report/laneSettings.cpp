// A lane's settings: a small strict reader of the one JSON shape the sheet converter writes, so
// that a file of another shape is refused rather than half read.

#include "laneSettings.h"

#include <cstring>
#include <set>

namespace {

// Reads a lane's settings from JSON text in one pass, straight into a LaneSettings, without
// building a tree. readLaneSettings runs a SettingsReader, whose read goes through objectOf and
// picks the reader of a value by its key. These methods share the position at_ and the message
// why: a reader that succeeds leaves at_ just behind what it took, and one that fails sets why and
// returns false, which ends the whole reading. settingsFitReport is a second step for settings
// already read: it compares their sample names with the rows of a report.
class SettingsReader {
 public:
  explicit SettingsReader(const std::string& text) : text_(text) {}

  // The whole text as the settings; false with why set.
  bool read(LaneSettings& settings) {
    // One flag per key, so that once can refuse a second use; lane and structures also tell below
    // whether the two required keys came.
    bool lane = false;
    bool threshold = false;
    bool structures = false;
    bool projects = false;
    bool adapters = false;
    bool runName = false;
    bool keepIndexReads = false;
    bool mergeLanes = false;
    bool ok = objectOf([&](const std::string& key) {
      if (key == "lane") return once(lane, key) && laneNumber(settings.lane);
      if (key == "threshold") return once(threshold, key) && thresholdText(settings.threshold);
      if (key == "read_structures") {
        return once(structures, key) && stringObject(settings.readStructures, false);
      }
      if (key == "projects") return once(projects, key) && stringObject(settings.projects, true);
      if (key == "adapters") return once(adapters, key) && stringObject(settings.adapters, false);
      if (key == "run_name") return once(runName, key) && string(settings.runName);
      if (key == "keep_index_reads") {
        return once(keepIndexReads, key) && boolean(settings.keepIndexReads);
      }
      if (key == "merge_lanes") return once(mergeLanes, key) && boolean(settings.mergeLanes);
      return fail("an unknown key \"" + key + "\"");
    });
    if (!ok) return false;
    space();
    // Blanks may follow the closing brace, but a second object or a stray character makes the text
    // something else than one settings object.
    if (at_ < text_.size()) return fail("text after its object");
    if (!lane) return fail("no \"lane\"");
    if (!structures) return fail("no \"read_structures\"");
    return true;
  }

  std::string why;

 private:
  // A reference to the caller's string, which has to outlive the reader.
  const std::string& text_;
  // The next byte to read, at most text_.size(); messages count from 1, so fail adds one.
  size_t at_ = 0;

  // Keeps the first reason, so that an outer reader failing after an inner one cannot replace the
  // more exact message. It returns false so that it can end a return statement.
  bool fail(const std::string& what) {
    if (why.empty()) why = what + " at byte " + std::to_string(at_ + 1);
    return false;
  }

  bool once(bool& seen, const std::string& key) {
    if (seen) return fail("\"" + key + "\" twice");
    seen = true;
    return true;
  }

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      at_++;
    }
  }

  // Skips blanks even when c does not follow, so that at_ then stands on the byte a message should
  // point at.
  bool take(char c) {
    space();
    if (at_ < text_.size() && text_[at_] == c) {
      at_++;
      return true;
    }
    return false;
  }

  // An object whose every value value reads after its key; false with why set.
  template <typename Value>
  bool objectOf(Value value) {
    // value must read exactly its own value and leave at_ behind it, since the loop looks for ','
    // or '}' next. A comma demands another key: {"a": "b",} fails at the brace with "no string".
    if (!take('{')) return fail("no object");
    if (take('}')) return true;
    do {
      std::string key;
      if (!string(key)) return false;
      if (!take(':')) return fail("no ':' after a key");
      if (!value(key)) return false;
    } while (take(','));
    return take('}') || fail("no ',' or '}' after a value");
  }

  // An object of strings, each key once; with names, keys and values are sample names and
  // projects, neither empty nor holding a control character.
  bool stringObject(std::map<std::string, std::string>& values, bool names) {
    return objectOf([&](const std::string& key) {
      std::string value;
      if (!string(value)) return false;
      // emplace keeps the value already there and says so in second, which is how a repeated key
      // shows.
      if (!values.emplace(key, value).second) return fail("\"" + key + "\" twice");
      if (names && !isName(key))
        return fail("a sample name that is empty or holds a control character");
      if (names && !isName(value))
        return fail("a project that is empty or holds a control character");
      return true;
    });
  }

  // A string as quillsplit's -t takes it: N or N,M, each 0 to 1000.
  bool thresholdText(Threshold& threshold) {
    size_t start = at_;
    std::string text;
    if (!string(text)) return false;
    bool ok = Threshold::parse(text, threshold) && threshold.first >= 0 && threshold.second >= 0 &&
              threshold.first <= 1000 && threshold.second <= 1000;
    if (!ok) {
      // Going back to the opening quote makes the message point at the threshold and not behind
      // it. For "1001" the parsed number is above the range, so the text is refused here.
      at_ = start;
      space();
      return fail("a threshold other than N or N,M from 0 to 1000");
    }
    return true;
  }

  static bool isName(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
      // Without the cast, a UTF-8 byte from 0x80 up would be negative where char is signed, and a
      // name such as "Zoë" would be refused.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
  }

  // true or false, as 1 or 0
  bool boolean(int& value) {
    space();
    for (const char* word : {"false", "true"}) {
      size_t length = strlen(word);
      // This looks at the word's length only: "truex" passes here, and objectOf then refuses the x
      // as neither ',' nor '}'.
      if (text_.compare(at_, length, word) == 0) {
        at_ += length;
        value = word[0] == 't' ? 1 : 0;
        return true;
      }
    }
    return fail("neither true nor false");
  }

  bool integer(int64_t& value) {
    space();
    size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') at_++;
    size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') at_++;
    size_t count = at_ - digits;
    // Eighteen digits fit an int64_t, so stoll below cannot overflow. As in JSON, 0 is taken and
    // 01 is not; of 1.5 the 1 is taken and the caller fails at the point.
    if (count == 0 || count > 18 || (count > 1 && text_[digits] == '0')) {
      at_ = start;
      return fail("no integer");
    }
    value = std::stoll(text_.substr(start, at_ - start));
    return true;
  }

  // A lane's number: the converter writes lanes 1 to 8 only, as the vendor's sheets have them.
  bool laneNumber(int64_t& value) {
    // The blanks go first so that start is the number's own first byte, where the message for a 0
    // or a 9 points.
    space();
    size_t start = at_;
    if (!integer(value)) return false;
    if (value >= 1 && value <= 8) return true;
    at_ = start;
    return fail("a lane other than 1 to 8");
  }

  // Four hexadecimal digits after "\u"; false when they are not.
  bool hex4(uint32_t& code) {
    // Each digit shifts the earlier ones up by four bits: 00e9 gives 14 * 16 + 9 = 233. On a bad
    // digit at_ stays on it.
    code = 0;
    for (int i = 0; i < 4; i++, at_++) {
      if (at_ >= text_.size()) return false;
      char c = text_[at_];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return false;
      code = code * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Appends code as one to four UTF-8 bytes, six bits in each byte after the first. For 0xE9 the
  // first byte is 0xC0 | 3 = 0xC3 and the second 0x80 | 0x29 = 0xA9. Surrogates must be joined
  // before, which string does.
  static void appendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A string with JSON's escapes; its bytes as they are otherwise (the views make them UTF-8).
  bool string(std::string& out) {
    if (!take('"')) return fail("no string");
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) {
        // Back onto the control character, so that the message names its byte.
        at_--;
        return fail("a control character in a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      char escape = text_[at_++];
      const char* plain = "\"\\/bfnrt";
      const char* meant = "\"\\/\b\f\n\r\t";
      // strchr also finds the terminating zero of plain, so a backslash before a NUL byte would
      // pass as an escape without this test. Both strings keep the same order: 'n' is at 5 in
      // each.
      const char* found = escape == '\0' ? nullptr : strchr(plain, escape);
      if (found != nullptr) {
        out += meant[found - plain];
        continue;
      }
      uint32_t code;
      if (escape != 'u' || !hex4(code)) return fail("a bad escape in a string");
      if (code >= 0xD800 && code <= 0xDBFF) {  // a surrogate pair's first half
        uint32_t low;
        if (text_.compare(at_, 2, "\\u") != 0 || (at_ += 2, !hex4(low)) || low < 0xDC00 ||
            low > 0xDFFF) {
          return fail("a lone surrogate in a string");
        }
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The largest pair gives 0x10FFFF, so four bytes of UTF-8 are enough.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return fail("a lone surrogate in a string");
      }
      appendUtf8(code, out);
    }
    return fail("a string that does not end");
  }
};

}  // namespace

bool readLaneSettings(const std::string& text, const std::string& fileName, LaneSettings& settings,
                      std::string& error) {
  // Starts from the defaults, so that a key the text lacks does not keep a value from an earlier
  // use. After a false return settings may be partly filled.
  settings = LaneSettings();
  SettingsReader reader(text);
  if (reader.read(settings)) return true;
  error = "'" + fileName + "' is not a lane's settings: " + reader.why;
  return false;
}

bool settingsFitReport(const LaneSettings& settings, const RunReport& report,
                       const std::string& settingsName, const std::string& reportName,
                       std::string& error) {
  // The check goes one way: a sample of the report without a project passes, a project for an
  // unknown sample does not.
  std::set<std::string> samples;
  for (const RowTally& row : report.rows) samples.insert(row.name.empty() ? row.code : row.name);
  for (const auto& project : settings.projects) {
    if (samples.count(project.first) == 0) {
      error = "the settings '" + settingsName + "' give sample '" + project.first +
              "' a project, but the report '" + reportName + "' has no such sample";
      return false;
    }
  }
  return true;
}
