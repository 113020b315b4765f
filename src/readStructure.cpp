#include "readStructure.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runMetrics.h"
#include "target.h"

// A segment longer than any read of any instrument is a typing error, and its length must not
// overflow when the segments are added up.
static const size_t kMaxSegmentLength = 1000000;
static const char* const kReadNames[ReadStructures::kReads] = {"R1", "R2", "I1", "I2"};

bool ReadStructure::parse(std::string_view text, ReadStructure& structure, std::string& error) {
  structure = ReadStructure();
  structure.spelled = std::string(text);
  auto fail = [&](const std::string& why) {
    error = "Read structure '" + structure.spelled + "' " + why + ".";
    return false;
  };
  if (text.empty()) return fail("is empty: give segments such as 8B+T");
  // a character that no structure holds is named where it stands, before the segments around it
  // are judged: "8B+T " has a trailing blank, not a '+' segment before its last one
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isalnum(c) || c == '+') continue;
    char shown[16];
    if (c == ' ') {
      snprintf(shown, sizeof shown, "a blank");
    } else if (c == '\t') {
      snprintf(shown, sizeof shown, "a tab");
    } else if (isprint(c)) {
      snprintf(shown, sizeof shown, "'%c'", c);
    } else {
      snprintf(shown, sizeof shown, "byte 0x%02X", c);
    }
    return fail("has " + std::string(shown) + " at character " + std::to_string(i + 1) +
                ": a structure holds only lengths, '+' (the rest) and kinds (B, M, T or S)");
  }
  size_t at = 0;
  while (at < text.size()) {
    ReadSegment segment{0, 0};
    if (text[at] == '+') {
      segment.length = ReadSegment::kRest;
      at++;
    } else {
      size_t digits = at;
      while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) {
        if (segment.length <= kMaxSegmentLength) {
          segment.length = segment.length * 10 + static_cast<size_t>(text[digits] - '0');
        }
        digits++;
      }
      if (digits == at && strchr("BMTS", text[at]) != nullptr) {
        return fail("has a segment without a length: give a number of bases or '+' (the rest)");
      }
      if (digits == at) {
        return fail("has '" + std::string(1, text[at]) +
                    "' where the length of a segment belongs: give a number of bases or '+' (the "
                    "rest)");
      }
      if (segment.length == 0) return fail("has a segment of 0 bases");
      if (segment.length > kMaxSegmentLength) {
        return fail("has a segment of more than " + std::to_string(kMaxSegmentLength) + " bases");
      }
      at = digits;
    }
    if (at == text.size()) return fail("ends without the kind of its last segment (B, M, T or S)");
    char kind = text[at++];
    if (kind != 'B' && kind != 'M' && kind != 'T' && kind != 'S') {
      return fail(
          "has '" + std::string(1, kind) +
          "' where a kind of segment belongs: B (index), M (UMI), T (template) or S (skip)");
    }
    segment.kind = kind;
    // judged once the next segment has parsed: "+TT" lacks a length rather than its '+' a place
    if (!structure.parts.empty() && structure.parts.back().length == ReadSegment::kRest) {
      return fail("has '+' (the rest of the read) before its last segment");
    }
    if (segment.length != ReadSegment::kRest) structure.fixed += segment.length;
    structure.parts.push_back(segment);
  }
  return true;
}

bool ReadStructure::has(char kind) const { return count(kind) > 0; }

int ReadStructure::count(char kind) const {
  int n = 0;
  for (const ReadSegment& segment : parts) n += segment.kind == kind;
  return n;
}

bool ReadStructures::parse(const std::string& list, bool paired, size_t indexReads,
                           ReadStructures& structures, std::string& error) {
  structures = ReadStructures();
  std::vector<int> reads{R1};
  if (paired) reads.push_back(R2);
  for (size_t i = 0; i < indexReads && i < 2; i++) reads.push_back(I1 + static_cast<int>(i));
  std::vector<std::string_view> texts;
  std::string_view rest = list;
  for (size_t comma; (comma = rest.find(',')) != std::string_view::npos;) {
    texts.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  texts.push_back(rest);
  for (size_t i = 0; i < texts.size(); i++) {
    ReadStructure structure;
    if (texts[i].empty() && texts.size() > 1) {
      // "8B+T," or "8B+T,,+T": which of the list is missing matters more than its empty text
      error = "Read structure " + std::to_string(i + 1) + " of '" + list +
              "' is empty: give segments such as 8B+T.";
      return false;
    }
    if (!ReadStructure::parse(texts[i], structure, error)) return false;
    if (i < reads.size()) structures.structures[reads[i]] = structure;
  }
  if (texts.size() != reads.size()) {
    std::string names;
    for (int read : reads) names += std::string(names.empty() ? "" : ", ") + kReadNames[read];
    error = "Give one read structure (-x) per read: " + std::to_string(texts.size()) +
            " given for " + names + ".";
    return false;
  }
  for (int read : reads) {
    structures.present[read] = true;
    structures.indexParts += structures.structures[read].count('B');
    structures.umiParts += structures.structures[read].count('M');
  }
  structures.count = reads.size();
  if (indexReads > 0 && structures.indexParts == 0) {
    error =
        "With index-read files (-I), the read structures (-x) say which bases are the index (B).";
    return false;
  }
  if (structures.indexParts > 2) {
    error = "Read structures (-x) '" + list + "' hold " + std::to_string(structures.indexParts) +
            " index (B) segments: at most 2, one per index part.";
    return false;
  }
  return true;
}

bool ReadStructures::writes(int read) const {
  if (!present[read]) return false;
  return read >= I1 || structures[read].has('T');
}

bool ReadStructures::templateFromStart(int read) const {
  if (!given()) return true;
  const ReadStructure* structure = of(read);
  return structure != nullptr && structure->count('T') == 1 &&
         structure->segments().front().kind == 'T';
}

RecordCutter::RecordCutter(const ReadStructures& runStructures) : structures(runStructures) {}

// What a new-style header holds before its index
static const char kHeaderStart[] = "1:N:0:";

void RecordCutter::start() {
  header.assign(kHeaderStart);
  umiText.clear();
  indexPartsTaken = 0;
  umiPartsTaken = 0;
  for (Taken& read : taken) read = Taken{};
}

// Calls use(offset, length) for each segment of kind in a read of `bases` bases, which are
// enough for its fixed segments.
template <class Use>
static void eachSegment(const ReadStructure& structure, char kind, size_t bases, Use&& use) {
  size_t offset = 0;
  for (const ReadSegment& segment : structure.segments()) {
    size_t length = segment.length == ReadSegment::kRest ? bases - offset : segment.length;
    if (segment.kind == kind) use(offset, length);
    offset += length;
  }
}

void ReadStructures::appendIndexBases(int read, const char* bases, size_t baseCount,
                                      std::string& text, int& parts) const {
  eachSegment(structures[read], 'B', baseCount, [&](size_t offset, size_t length) {
    if (parts++ > 0) text += '+';
    text.append(bases + offset, length);
  });
}

// The length of a line without its line end ("\n" or "\r\n")
static size_t withoutLineEnd(const char* line, size_t withNewline) {
  size_t length = withNewline - 1;
  return length > 0 && line[length - 1] == '\r' ? length - 1 : length;
}

bool RecordCutter::take(int read, const char* text, size_t length, size_t headerLength,
                        const char* path, int64_t record) {
  const ReadStructure& structure = *structures.of(read);
  Taken& t = taken[read];
  t.text = text;
  t.bases = text + headerLength;
  const char* end = text + length;
  // each of the four lines ends in '\n'
  const char* basesEnd = static_cast<const char*>(memchr(t.bases, '\n', size_t(end - t.bases)));
  t.baseCount = withoutLineEnd(t.bases, size_t(basesEnd - t.bases) + 1);
  t.crlf = basesEnd > t.bases && basesEnd[-1] == '\r';
  const char* plusLine = basesEnd + 1;
  const char* plusEnd = static_cast<const char*>(memchr(plusLine, '\n', size_t(end - plusLine)));
  t.qualities = plusEnd + 1;
  size_t qualityCount = withoutLineEnd(t.qualities, size_t(end - t.qualities));
  if (t.baseCount < structure.fixedLength()) {
    fprintf(stderr,
            "record %" PRId64
            " of '%s' has %zu bases, fewer than the %zu of its read structure "
            "'%s'\n",
            record, path, t.baseCount, structure.fixedLength(), structure.text().c_str());
    return false;
  }
  if (qualityCount != t.baseCount) {
    fprintf(stderr, "record %" PRId64 " of '%s' has %zu bases but %zu qualities\n", record, path,
            t.baseCount, qualityCount);
    return false;
  }
  structures.appendIndexBases(read, t.bases, t.baseCount, header, indexPartsTaken);
  eachSegment(structure, 'M', t.baseCount, [&](size_t offset, size_t count) {
    if (umiPartsTaken++ > 0) umiText += '+';
    umiText.append(t.bases + offset, count);
  });
  return true;
}

// Where the UMI goes in a header whose name (its first word) is nameEnd bytes long: at the end of
// the name itself, before an old-style '#' index ("@r1#ACGT/1") and a final read number ("/1"),
// so that the two reads of a pair keep one name and an old-style index stays readable.
static size_t umiPlace(const char* header, size_t nameEnd) {
  const void* hash = memchr(header, '#', nameEnd);
  if (hash != nullptr) return size_t(static_cast<const char*>(hash) - header);
  if (nameEnd >= 3 && header[nameEnd - 2] == '/' &&
      isdigit(static_cast<unsigned char>(header[nameEnd - 1]))) {
    return nameEnd - 2;
  }
  return nameEnd;
}

TemplateView RecordCutter::templateOf(int read) {
  const Taken& t = taken[read];
  const ReadStructure* structure = structures.of(read);
  TemplateView view;
  if (structure == nullptr || t.text == nullptr) return view;
  int segments = structure->count('T');
  if (segments == 1) {
    eachSegment(*structure, 'T', t.baseCount, [&](size_t offset, size_t count) {
      view = TemplateView{t.bases + offset, t.qualities + offset, count};
    });
    return view;
  }
  std::string& bases = gathered[read][0];
  std::string& qualities = gathered[read][1];
  bases.clear();
  qualities.clear();
  eachSegment(*structure, 'T', t.baseCount, [&](size_t offset, size_t count) {
    bases.append(t.bases + offset, count);
    qualities.append(t.qualities + offset, count);
  });
  return TemplateView{bases.data(), qualities.data(), bases.size()};
}

bool RecordCutter::write(Target& dest, int read, size_t trimmed, const CutRead* cut) const {
  const Taken& t = taken[read];
  const char* text = t.text;
  // every line of a record written ends as its sequence line did: CR LF or LF, never a mix
  const char* lineEnd = t.crlf ? "\r\n" : "\n";
  size_t lineEndLength = t.crlf ? 2 : 1;
  bool ok;
  if (structures.givesUmi()) {
    // the name's first word ends at its first blank or tab
    size_t word = trimmed;
    for (char blank : {' ', '\t'}) {
      const void* at = memchr(text, blank, word);
      if (at != nullptr) word = size_t(static_cast<const char*>(at) - text);
    }
    size_t place = umiPlace(text, word);
    ok = dest.write(text, place) && dest.write(":", 1) &&
         dest.write(umiText.data(), umiText.size()) && dest.write(text + place, trimmed - place);
  } else {
    ok = dest.write(text, trimmed);
  }
  if (!ok || !dest.write(lineEnd, lineEndLength)) return false;
  const ReadStructure& structure = *structures.of(read);
  bool written = true;
  auto bases = [&](const char* line) {
    if (cut != nullptr && cut->cut.cut) {
      bool qualities = line == t.qualities;
      written = written && writeCut(dest, qualities ? cut->view.qualities : cut->view.bases,
                                    cut->cut, qualities);
    } else if (read >= ReadStructures::I1) {
      // index reads are written whole (-w): nothing of them is lost
      written = written && dest.write(line, t.baseCount);
    } else {
      eachSegment(structure, 'T', t.baseCount, [&](size_t offset, size_t count) {
        written = written && dest.write(line + offset, count);
      });
    }
    written = written && dest.write(lineEnd, lineEndLength);
  };
  bases(t.bases);
  // a '+' line that repeated the name would repeat the name as it was read, not as written
  written = written && dest.write("+", 1) && dest.write(lineEnd, lineEndLength);
  bases(t.qualities);
  return written;
}

void RecordCutter::countQualities(int read, char kind, QualityCounts& counts) const {
  const Taken& t = taken[read];
  const ReadStructure* structure = structures.of(read);
  if (structure == nullptr || t.text == nullptr) return;  // a read the record does not have
  eachSegment(*structure, kind, t.baseCount, [&](size_t offset, size_t count) {
    ::countQualities(t.qualities + offset, count, counts);
  });
}

bool structuresOfOverrideCycles(const std::string& cycles, std::string (&structures)[4],
                                std::string& error, bool umiInReads) {
  for (std::string& structure : structures) structure.clear();
  auto fail = [&](const std::string& why) {
    error = "OverrideCycles '" + cycles + "' " + why;
    return false;
  };
  int readsFound = 0;  // reads with template cycles: R1, then R2
  int indexFound = 0;  // the others: I1, then I2
  size_t at = 0;
  while (true) {
    size_t end = cycles.find(';', at);
    std::string read = cycles.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::pair<unsigned long, char>> segments;  // cycles and kind of structure
    bool hasTemplate = false;
    size_t i = 0;
    while (i < read.size()) {
      char letter = static_cast<char>(toupper(static_cast<unsigned char>(read[i++])));
      const char* kinds = "YIUN";
      const char* found = letter != '\0' ? strchr(kinds, letter) : nullptr;
      if (found == nullptr) {
        return fail("holds '" + std::string(1, read[i - 1]) +
                    "' where Y (read), I (index), U (UMI) or N (skipped) belongs");
      }
      size_t digits = i;
      while (digits < read.size() && isdigit(static_cast<unsigned char>(read[digits]))) digits++;
      std::string count = read.substr(i, digits - i);
      if (count.empty() || count.size() > 6 || std::stoul(count) == 0) {
        return fail("has '" + std::string(1, letter) + "' without a number of cycles");
      }
      i = digits;
      segments.emplace_back(std::stoul(count), "TBMS"[found - kinds]);
      hasTemplate = hasTemplate || letter == 'Y';
    }
    if (segments.empty()) return fail("has a read without cycles");
    std::string structure;
    for (size_t s = 0; s < segments.size(); s++) {
      // a UMI kept in its read is written as the template is; an index read is written whole
      // anyway, and its UMI still names the record
      auto kindOf = [&](size_t k) {
        return umiInReads && hasTemplate && segments[k].second == 'M' ? 'T' : segments[k].second;
      };
      unsigned long count = segments[s].first;
      while (umiInReads && s + 1 < segments.size() && kindOf(s + 1) == kindOf(s)) {
        count += segments[++s].first;
      }
      structure += std::to_string(count) + kindOf(s);
    }
    int& found = hasTemplate ? readsFound : indexFound;
    if (found == 2)
      return fail(hasTemplate ? "has more than two reads" : "has more than two index reads");
    structures[(hasTemplate ? ReadStructures::R1 : ReadStructures::I1) + found++] = structure;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (readsFound == 0) return fail("has no read with Y cycles");
  return true;
}
