/*
 * Turns the XML description of a sequencing run into a checked RunInfo, and answers questions
 * about its cycles and tiles. Loading reads the file into memory with a size limit and hands the
 * text to the parser, which drives a small XML walker with two handlers: one sees each element's
 * attributes as it opens, the other its collected text as it closes. The handlers store single
 * values and refuse bad or repeated ones. Rules that span elements are checked after the walk,
 * when the reads are also sorted, named and given their first cycles. The cycle total relies on
 * that last step having run. Errors travel up as text, and only loading prints them.
 */
#include "runInfo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace {

const int kMaxLanes = 99;         // lane folders are named L001 to L099
const int kMaxCycles = 100000;    // far beyond any instrument; keeps cycle numbers in an int
const size_t kMaxDepth = 100;     // elements open at once
const size_t kMaxText = 1 << 20;  // the text kept for one element

// The elements and attributes a run's description is read from; everything else is passed over.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Returns a pointer into this element's own list, so it is valid only while the element lives.
  // nullptr tells a missing attribute from an empty one.
  const std::string* attribute(const char* key) const {
    for (const auto& attribute : attributes) {
      if (attribute.first == key) return &attribute.second;
    }
    return nullptr;
  }
};

// Bytes from 0x80 up are parts of UTF-8 sequences and pass undecoded. The cast matters where char
// is signed, since such bytes are negative there.
bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) begin++;
  while (end > begin && isSpace(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// A whole number of decimal digits, at most max; false for anything else.
bool wholeNumber(const std::string& text, unsigned long max, unsigned long& value) {
  // Ten digits are enough for 4294967295, the largest max passed in, and keep the sum below from
  // growing without bound. Leading zeros count too, so eleven characters are refused whatever
  // their value.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // value is already overwritten when this is false, so callers must not use it after a refusal.
  return value <= max;
}

// The characters a name field of a record name may hold: no space, no ':' that separates the
// fields, nothing unprintable.
bool nameFieldText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    // A byte beyond ASCII fails one of the first two tests whether char is signed (negative) or
    // unsigned (above '~').
    if (c <= ' ' || c > '~' || c == ':') return false;
  }
  return true;
}

// Reads XML text element by element: enough of XML for the files instruments write (a
// declaration, comments, CDATA, a DOCTYPE without an internal subset, the five predefined
// entities and character references), each element's name and attributes handed to open and its
// text to close.
class XmlWalker {
 public:
  explicit XmlWalker(const std::string& document) : text(document) {}

  // Walks the whole text; false with error set (and line the line it names) when it is not
  // well-formed or a handler refuses an element.
  template <typename Open, typename Close>
  bool walk(Open open, Close close) {
    // The names of the open elements, outermost first, and the text gathered for each. The two are
    // pushed and popped together, so texts.back() belongs to stack.back().
    std::vector<std::string> stack;
    std::vector<std::string> texts;
    bool rootSeen = false;
    while (at < text.size()) {
      if (text[at] != '<') {
        size_t end = text.find('<', at);
        if (end == std::string::npos) end = text.size();
        std::string piece;
        if (!decode(at, end, piece)) return false;
        if (stack.empty()) {
          // Outside the root only white space may stand. The loop needs no bound, since a piece
          // that is not empty after trimming has a raw character other than space before end.
          // Moving there first makes the error name that character's line, not the line where the
          // blank run began.
          if (!trimmed(piece).empty()) {
            size_t first = at;
            while (isSpace(text[first])) first++;
            advance(first);
            return fail("text outside the root element");
          }
        } else if (texts.back().size() + piece.size() <= kMaxText) {
          // Text comes in pieces when children or comments interrupt it: <a>x<!-- c -->y</a>
          // gathers "xy".
          texts.back() += piece;
        } else {
          return fail("an element's text is too long");
        }
        advance(end);
        continue;
      }
      // The order of these tests matters: "<!--" and "<![CDATA[" also begin with "<!", and
      // whatever matches none of the prefixes is taken for a start tag.
      if (startsWith("<?")) {
        if (!skipPast("?>")) return fail("a processing instruction is not closed");
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return fail("a comment is not closed");
      } else if (startsWith("<![CDATA[")) {
        size_t end = text.find("]]>", at);
        if (end == std::string::npos) return fail("a CDATA section is not closed");
        if (stack.empty()) return fail("text outside the root element");
        // 9 is the length of "<![CDATA[". The content is appended without decode, because '&' is
        // an ordinary character there.
        texts.back().append(text, at + 9, end - at - 9);
        if (texts.back().size() > kMaxText) return fail("an element's text is too long");
        advance(end + 3);
      } else if (startsWith("<!")) {
        if (rootSeen || !stack.empty()) return fail("a declaration inside the document");
        size_t end = text.find('>', at);
        // An internal subset holds declarations with a '>' of their own, so the first '>' would
        // not end the DOCTYPE. A '[' before that '>' gives it away.
        size_t subset = text.find('[', at);
        if (subset != std::string::npos && subset < end) {
          return fail("a DOCTYPE with an internal subset");
        }
        if (end == std::string::npos) return fail("a declaration is not closed");
        advance(end + 1);
      } else if (startsWith("</")) {
        advance(at + 2);
        std::string name;
        if (!readName(name)) return fail("an end tag without a name");
        skipSpace();
        if (at >= text.size() || text[at] != '>') return fail("an end tag is not closed");
        advance(at + 1);
        if (stack.empty() || stack.back() != name) {
          return fail("</" + name + "> closes " +
                      (stack.empty() ? std::string("nothing") : "<" + stack.back() + ">"));
        }
        // Popped before close is called, so that both handlers see the same stack for an element:
        // its ancestors without itself.
        stack.pop_back();
        std::string content = std::move(texts.back());
        texts.pop_back();
        if (!close(stack, name, content, error)) return fail(error);
      } else {
        advance(at + 1);
        Element element;
        if (!readName(element.name)) return fail("a tag without a name");
        bool empty = false;
        for (;;) {
          // White space must stand before each attribute, so <a b="1"c="2"> is refused, while none
          // is needed before '>' or "/>".
          bool spaced = skipSpace();
          if (at >= text.size()) return fail("<" + element.name + "> is not closed");
          if (text[at] == '>') {
            advance(at + 1);
            break;
          }
          if (startsWith("/>")) {
            advance(at + 2);
            empty = true;
            break;
          }
          std::string key;
          if (!spaced || !readName(key)) return fail("a bad attribute in <" + element.name + ">");
          skipSpace();
          if (at >= text.size() || text[at] != '=') {
            return fail("attribute " + key + " of <" + element.name + "> has no value");
          }
          advance(at + 1);
          skipSpace();
          if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
            return fail("attribute " + key + " of <" + element.name + "> is not quoted");
          }
          // Only the quote character that opened the value ends it, so the other kind may stand
          // inside.
          size_t end = text.find(text[at], at + 1);
          if (end == std::string::npos) {
            return fail("attribute " + key + " of <" + element.name + "> is not closed");
          }
          if (text.find('<', at + 1) < end) {
            return fail("'<' in attribute " + key + " of <" + element.name + ">");
          }
          std::string value;
          // decode has set the error itself, hence the plain return.
          if (!decode(at + 1, end, value)) return false;
          // attribute() would find only the first of two, and the second would be dropped
          // silently.
          if (element.attribute(key.c_str()) != nullptr) {
            return fail("attribute " + key + " stands twice in <" + element.name + ">");
          }
          element.attributes.emplace_back(key, value);
          advance(end + 1);
        }
        if (stack.empty() && rootSeen) return fail("a second root element");
        rootSeen = true;
        // With 100 elements open the next is refused, even one that closes itself. This bounds
        // stack and texts for any input.
        if (stack.size() >= kMaxDepth) return fail("elements nested too deeply");
        // The tag has been passed by now, so a refusal names the line its '>' stands on.
        if (!open(stack, element, error)) return fail(error);
        if (empty) {
          // A self-closing element gets its close call too, with empty text, and never enters the
          // stack: <Flowcell/> is handled just like <Flowcell></Flowcell>.
          if (!close(stack, element.name, std::string(), error)) return fail(error);
        } else {
          stack.push_back(element.name);
          texts.emplace_back();
        }
      }
    }
    if (!stack.empty()) return fail("<" + stack.back() + "> is not closed");
    if (!rootSeen) return fail("no root element");
    return true;
  }

  std::string error;
  int line = 1;

 private:
  // why may be error itself, which the handlers write to directly; assigning a string to itself
  // leaves it unchanged. Always returns false so that callers can return the result.
  bool fail(const std::string& why) {
    error = why;
    return false;
  }
  // Near the end of the text compare sees fewer characters than the prefix has and reports a
  // difference, so no length check is needed.
  bool startsWith(const char* prefix) const {
    return text.compare(at, strlen(prefix), prefix) == 0;
  }
  // Moves to to, counting the lines passed.
  void advance(size_t to) {
    // line is right only because at is changed nowhere else and never moves back: each newline is
    // counted once, when it is passed.
    line += static_cast<int>(std::count(text.begin() + static_cast<long>(at),
                                        text.begin() + static_cast<long>(to), '\n'));
    at = to;
  }
  // On failure nothing moves, so the error names the line where the unclosed construct begins.
  bool skipPast(const char* end) {
    size_t found = text.find(end, at);
    if (found == std::string::npos) return false;
    advance(found + strlen(end));
    return true;
  }
  // Tells whether there was any space, which the attribute loop needs to know.
  bool skipSpace() {
    size_t from = at;
    size_t to = at;
    while (to < text.size() && isSpace(text[to])) to++;
    advance(to);
    return to > from;
  }
  bool readName(std::string& name) {
    if (at >= text.size() || !isNameStart(text[at])) return false;
    size_t end = at + 1;
    while (end < text.size() && isNameChar(text[end])) end++;
    name.assign(text, at, end - at);
    advance(end);
    return true;
  }
  // The text between begin and end with its references replaced; false with error set for an
  // unknown or malformed one.
  bool decode(size_t begin, size_t end, std::string& out) {
    // Appends to out and leaves at alone; the caller advances over the raw text afterwards.
    for (size_t i = begin; i < end; i++) {
      if (text[i] != '&') {
        out += text[i];
        continue;
      }
      size_t semicolon = text.find(';', i);
      // The semicolon must lie inside the piece and close by, so a reference has at most nine
      // characters between '&' and ';'. A bare '&' is an error, not text.
      if (semicolon == std::string::npos || semicolon >= end || semicolon - i > 10) {
        return fail("a '&' that starts no reference");
      }
      std::string reference = text.substr(i + 1, semicolon - i - 1);
      static const std::pair<const char*, char> named[] = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      bool known = false;
      for (const auto& entity : named) {
        if (reference == entity.first) {
          out += entity.second;
          known = true;
        }
      }
      if (!known && reference.size() > 1 && reference[0] == '#') {
        // &#65; and &#x41; both give 'A': the digits start after "#" or "#x" and are read in base
        // 10 or 16. strtoul would also accept leading space or a sign, which the isalnum test
        // rules out, and *stop must be the end so that no stray characters follow the digits. A
        // code from 0x80 up, such as &#233;, ends as an unknown reference.
        bool hex = reference[1] == 'x';
        const char* digits = reference.c_str() + (hex ? 2 : 1);
        char* stop = nullptr;
        unsigned long code = strtoul(digits, &stop, hex ? 16 : 10);
        // only ASCII: the fields that matter here are names and numbers
        if (*digits != '\0' && *stop == '\0' && isalnum(static_cast<unsigned char>(*digits)) &&
            code > 0 && code < 0x80) {
          out += static_cast<char>(code);
          known = true;
        }
      }
      if (!known) return fail("an unknown reference &" + reference + ";");
      // The loop's increment then steps past the semicolon: in "a&lt;b" i goes from 1 to 4, and
      // 'b' at 5 is next.
      i = semicolon;
    }
    return true;
  }

  // A reference, not a copy: the document must outlive the walker.
  const std::string& text;
  size_t at = 0;
};

// Compares the whole path from the root, so an element of the same name at another place or depth
// does not match.
bool inPath(const std::vector<std::string>& stack, std::initializer_list<const char*> path) {
  if (stack.size() != path.size()) return false;
  size_t i = 0;
  for (const char* name : path) {
    if (stack[i++] != name) return false;
  }
  return true;
}

}  // namespace

bool RunInfo::parse(const std::string& text, const std::string& name, RunInfo& info,
                    std::string& error) {
  // Nothing of an earlier run survives in info. After a failure it may be partly filled.
  info = RunInfo();
  XmlWalker walker(text);
  bool runSeen = false;
  bool flowcellSeen = false;
  bool instrumentSeen = false;
  std::set<int> readNumbers;
  std::set<std::pair<int, unsigned>> tilesSeen;

  // Takes what stands in attributes. Elements it does not know, or knows at another path, return
  // true and are passed over, so additional content does no harm.
  auto open = [&](const std::vector<std::string>& stack, const Element& element, std::string& why) {
    if (stack.empty()) {
      if (element.name != "RunInfo") {
        why = "the root element is <" + element.name + ">, not <RunInfo>";
        return false;
      }
      return true;
    }
    unsigned long value = 0;
    if (element.name == "Run" && inPath(stack, {"RunInfo"})) {
      if (runSeen) {
        why = "a second <Run>";
        return false;
      }
      runSeen = true;
      if (const std::string* id = element.attribute("Id")) info.runId = *id;
      const std::string* number = element.attribute("Number");
      if (number == nullptr || !wholeNumber(trimmed(*number), 4294967295ul, value)) {
        why = "<Run> has no run number (a Number of digits)";
        return false;
      }
      info.runNumber = static_cast<unsigned>(value);
    } else if (element.name == "Read" && inPath(stack, {"RunInfo", "Run", "Reads"})) {
      const std::string* number = element.attribute("Number");
      const std::string* cycles = element.attribute("NumCycles");
      const std::string* indexed = element.attribute("IsIndexedRead");
      RunRead read;
      // A rough range only: the checks after the walk demand numbers without gaps and at most two
      // reads of each kind, so no number above 4 gets through.
      if (number == nullptr || !wholeNumber(trimmed(*number), 100, value) || value == 0) {
        why = "a <Read> without a Number from 1 to 100";
        return false;
      }
      read.number = static_cast<int>(value);
      // Caught here for a clear message; after sorting, a repeated number would be reported as a
      // gap.
      if (!readNumbers.insert(read.number).second) {
        why = "read " + std::to_string(read.number) + " stands twice";
        return false;
      }
      if (cycles == nullptr || !wholeNumber(trimmed(*cycles), kMaxCycles, value) || value == 0) {
        why = "read " + std::to_string(read.number) + " has no NumCycles from 1 to " +
              std::to_string(kMaxCycles);
        return false;
      }
      read.cycles = static_cast<int>(value);
      // A missing flag becomes an empty string and is refused like a wrong one, since guessing the
      // kind of a read would shift the names of the others.
      std::string flag = indexed == nullptr ? std::string() : trimmed(*indexed);
      if (flag != "Y" && flag != "N") {
        why = "read " + std::to_string(read.number) + " has no IsIndexedRead of Y or N";
        return false;
      }
      read.index = flag == "Y";
      info.reads.push_back(read);
    } else if (element.name == "FlowcellLayout" && inPath(stack, {"RunInfo", "Run"})) {
      const std::string* lanes = element.attribute("LaneCount");
      // LaneCount may be missing, but one that is given must be valid.
      if (lanes != nullptr) {
        if (!wholeNumber(trimmed(*lanes), kMaxLanes, value) || value == 0) {
          why = "LaneCount is not from 1 to " + std::to_string(kMaxLanes);
          return false;
        }
        info.laneCount = static_cast<int>(value);
      }
    }
    return true;
  };

  // Takes what stands in text, which is complete only when the element closes.
  auto close = [&](const std::vector<std::string>& stack, const std::string& element,
                   const std::string& content, std::string& why) {
    if (element == "Flowcell" && inPath(stack, {"RunInfo", "Run"})) {
      info.flowcell = trimmed(content);
      flowcellSeen = true;
    } else if (element == "Instrument" && inPath(stack, {"RunInfo", "Run"})) {
      info.instrument = trimmed(content);
      // Only the two nearest ancestors are checked, so tiles count wherever their TileSet stands.
      instrumentSeen = true;
    } else if (element == "Tile" && stack.size() >= 2 && stack[stack.size() - 1] == "Tiles" &&
               stack[stack.size() - 2] == "TileSet") {
      std::string tile = trimmed(content);
      // "1_1101" is lane 1, tile 1101. The split is at the first underscore, and a second one
      // fails as a non-digit in the tile number.
      size_t underscore = tile.find('_');
      unsigned long lane = 0;
      unsigned long number = 0;
      if (underscore == std::string::npos ||
          !wholeNumber(tile.substr(0, underscore), kMaxLanes, lane) || lane == 0 ||
          !wholeNumber(tile.substr(underscore + 1), 4294967295ul, number)) {
        why = "a <Tile> that is not <lane>_<tile>: '" + tile.substr(0, 40) + "'";
        return false;
      }
      // Compared as numbers, so "1_1101" and "01_1101" are the same tile.
      if (!tilesSeen.insert({static_cast<int>(lane), static_cast<unsigned>(number)}).second) {
        why = "tile " + tile + " stands twice";
        return false;
      }
      info.tiles.push_back({static_cast<int>(lane), static_cast<unsigned>(number)});
    }
    return true;
  };

  auto failure = [&](int line, const std::string& why) {
    error =
        "run info '" + name + "'" + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + why;
    return false;
  };
  if (!walker.walk(open, close)) {
    return failure(walker.line, walker.error);
  }
  if (!runSeen) return failure(0, "no <Run> in <RunInfo>");
  if (!flowcellSeen || !nameFieldText(info.flowcell)) {
    return failure(0, "no <Flowcell> of printable characters without ':' or space");
  }
  if (!instrumentSeen || !nameFieldText(info.instrument)) {
    return failure(0, "no <Instrument> of printable characters without ':' or space");
  }
  if (info.reads.empty()) return failure(0, "no <Read> in <Reads>");
  // The file may list the reads in any order, but names and first cycles follow from their
  // numbers.
  std::sort(info.reads.begin(), info.reads.end(),
            [](const RunRead& a, const RunRead& b) { return a.number < b.number; });
  // The first cycle of the next read. Reads of 151, 8, 8 and 151 cycles, the middle two index
  // reads, become R1, I1, I2 and R2, starting at cycles 1, 152, 160 and 168.
  int cycle = 1;
  int templates = 0;
  int indexes = 0;
  for (size_t r = 0; r < info.reads.size(); r++) {
    RunRead& read = info.reads[r];
    // With duplicates refused, sorted numbers without gaps are exactly 1, 2, 3 and so on. For 1,
    // 2, 4 the third read fails, as 4 is not 3.
    if (read.number != static_cast<int>(r) + 1) {
      return failure(0, "the reads are numbered " + std::to_string(info.reads.front().number) +
                            " to " + std::to_string(info.reads.back().number) + " with gaps");
    }
    // A reference, so that the increment below counts the read's own kind and the new count also
    // serves as its name's number.
    int& count = read.index ? indexes : templates;
    if (++count > 2) {
      return failure(0, read.index ? "more than two index reads"
                                   : "more than two reads that are not index reads");
    }
    read.name = (read.index ? "I" : "R") + std::to_string(count);
    read.firstCycle = cycle;
    // Tested before cycle grows. Both terms are at most about kMaxCycles, so the sum stays well
    // within an int.
    if (cycle + read.cycles - 1 > kMaxCycles) {
      return failure(0, "more than " + std::to_string(kMaxCycles) + " cycles");
    }
    cycle += read.cycles;
  }
  if (templates == 0) return failure(0, "every read is an index read");
  // Checked only now because a tile may be read before the LaneCount is known; a count of 0 means
  // none was given and sets no limit.
  for (const RunTile& tile : info.tiles) {
    if (info.laneCount > 0 && tile.lane > info.laneCount) {
      return failure(0, "tile " + std::to_string(tile.lane) + "_" + std::to_string(tile.tile) +
                            " lies beyond LaneCount " + std::to_string(info.laneCount));
    }
  }
  return true;
}

bool RunInfo::load(const std::string& path, RunInfo& info) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) {
    fprintf(stderr, "failed to open run info '%s', errno=%d\n", path.c_str(), errno);
    return false;
  }
  std::string text;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) {
    text.append(block, got);
    // Leaves the loop at most one block beyond the limit, so a huge file cannot fill memory. The
    // size test after the read error check reports it.
    if (text.size() > (64u << 20)) break;  // larger than any description of a run
  }
  // errno is kept before fclose, which may change it.
  int readError = ferror(in) ? errno : 0;  // a directory opens, and fails only here
  fclose(in);
  if (readError != 0) {
    fprintf(stderr, "failed to read run info '%s', errno=%d\n", path.c_str(), readError);
    return false;
  }
  if (text.size() > (64u << 20)) {
    fprintf(stderr, "run info '%s': larger than 64 MiB\n", path.c_str());
    return false;
  }
  std::string error;
  // The error already carries the path, passed to parse as the name.
  if (!parse(text, path, info, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

int RunInfo::totalCycles() const {
  // The last cycle of the last read, which is the total because parse lays the reads end to end
  // from cycle 1: 168 + 151 - 1 = 318 in the example there.
  return reads.empty() ? 0 : reads.back().firstCycle + reads.back().cycles - 1;
}

// Keeps the order of the file without sorting. A lane that has no tiles listed gives an empty
// vector.
std::vector<unsigned> RunInfo::tilesOfLane(int lane) const {
  std::vector<unsigned> found;
  for (const RunTile& tile : tiles) {
    if (tile.lane == lane) found.push_back(tile.tile);
  }
  return found;
}
