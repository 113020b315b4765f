#include "recordSource.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "index.h"
#include "readStructure.h"
#include "util.h"

// What comes before the index in the new-style header made from a record's index reads
static const char kMadeHeaderStart[] = "1:N:0:";

RecordSource::RecordSource(int threadCount) : threads(threadCount), data(threads > 1, threads) {}

RecordSource::~RecordSource() { close(); }

bool RecordSource::open(const DataFile& files) {
  close();
  dataPath = files.reads;
  recordNumber = 0;
  // while the reading waits for one of them, the others' pipes are emptied: their producer may
  // be writing far ahead in one before it writes the record we wait for in another
  if (!data.open(dataPath.c_str(), &group)) {
    fprintf(stderr, "failed to open '%s', errno=%d\n", dataPath.c_str(), errno);
    return false;
  }
  auto openStep = [this](StepFile& file, const std::string& path) {
    file.path = path;
    if (file.reader == nullptr) file.reader.reset(new FastqReader(threads > 1, threads));
    if (file.reader->open(path.c_str(), &group)) return true;
    fprintf(stderr, "failed to open '%s', errno=%d\n", path.c_str(), errno);
    close();
    return false;
  };
  if (indexReads.size() < files.indexReads.size()) indexReads.resize(files.indexReads.size());
  indexFileCount = files.indexReads.size();
  for (size_t i = 0; i < indexFileCount; i++) {
    if (!openStep(indexReads[i], files.indexReads[i])) return false;
  }
  hasMate = !files.mate.empty();
  return !hasMate || openStep(mate, files.mate);
}

void RecordSource::close() {
  data.close();
  if (mate.reader != nullptr) mate.reader->close();
  for (StepFile& file : indexReads) {
    if (file.reader != nullptr) file.reader->close();
  }
  group.clear();
}

// A record's name: its header without the '@', up to the first blank or tab, without a final '/'
// and digit (the read's number in its pair).
static std::string_view recordName(const char* header, size_t length) {
  std::string_view name(header, length);
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  // one memchr per blank: find_first_of would call memchr once per character of the header
  for (char blank : {' ', '\t'}) {
    const void* at = memchr(name.data(), blank, name.size());
    if (at != nullptr)
      name = name.substr(0, static_cast<size_t>(static_cast<const char*>(at) - name.data()));
  }
  if (name.size() >= 2 && name[name.size() - 2] == '/' &&
      isdigit(static_cast<unsigned char>(name.back()))) {
    name.remove_suffix(2);
  }
  return name;
}

// True when an index record's header (trimmed to length) names the data record name: the same
// as recordName(header, length) == name, compared in place.
static bool namesRecord(const char* header, size_t length, std::string_view name) {
  if (length == 0 || header[0] != '@') return recordName(header, length) == name;
  size_t n = name.size();
  if (length < 1 + n || memcmp(header + 1, name.data(), n) != 0) return false;
  auto ends = [header, length](size_t at) {
    return at == length || header[at] == ' ' || header[at] == '\t';
  };
  auto pairNumber = [](const char* text, size_t at) {
    return text[at] == '/' && isdigit(static_cast<unsigned char>(text[at + 1]));
  };
  size_t after = 1 + n;
  // the name itself ends here: equal unless it ends in a pair number, which the header's would lose
  if (ends(after)) return !(n >= 2 && pairNumber(name.data(), n - 2));
  // or the header's name goes on with the pair number that the data record's lost
  return after + 1 < length && pairNumber(header, after) && ends(after + 2);
}

// The read's number in its pair that a header gives: the first field of a new-style comment
// ("2:N:0:..."), or else a final "/1" or "/2" on the name; 0 when it gives none.
static int readNumber(const char* header, size_t length) {
  size_t nameEnd = 0;
  while (nameEnd < length && header[nameEnd] != ' ' && header[nameEnd] != '\t') nameEnd++;
  size_t comment = nameEnd;
  while (comment < length && (header[comment] == ' ' || header[comment] == '\t')) comment++;
  if (comment + 4 < length && isdigit(static_cast<unsigned char>(header[comment])) &&
      header[comment + 1] == ':' && (header[comment + 2] == 'Y' || header[comment + 2] == 'N') &&
      header[comment + 3] == ':') {
    return header[comment] - '0';
  }
  if (nameEnd >= 2 && header[nameEnd - 2] == '/' &&
      isdigit(static_cast<unsigned char>(header[nameEnd - 1]))) {
    return header[nameEnd - 1] - '0';
  }
  return 0;
}

// Why the four lines of a record of length bytes, its header headerLength of them, are no FASTQ
// record; nullptr when they are one.
static const char* damageOf(const char* text, size_t length, size_t headerLength) {
  const char* sequence = text + headerLength;
  const char* end = text + length;
  auto lineEnd = [end](const char* line) {
    return static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
  };
  const char* plus = lineEnd(sequence) + 1;
  if (*plus != '+') return "no '+' line after its sequence";
  const char* quality = lineEnd(plus) + 1;
  auto textLength = [&lineEnd](const char* line) {
    size_t n = static_cast<size_t>(lineEnd(line) - line);
    return n > 0 && line[n - 1] == '\r' ? n - 1 : n;
  };
  if (textLength(sequence) != textLength(quality)) return "quality and sequence differ in length";
  return nullptr;
}

// False after a printed message when the read number of a pair's record (in its file, path, and
// the other file of the pair, other) says the two files were given the wrong way round.
static bool pairInOrder(int number, int expected, const char* path, const char* other,
                        int64_t record) {
  if (number == 0 || number == expected || (number != 1 && number != 2)) return true;
  fprintf(stderr,
          "'%s' holds %s reads (record %" PRId64
          " is read %d of its pair): swap it and '%s' "
          "(the first reads are the data file, the second reads go with -p)\n",
          path, number == 2 ? "second" : "first", record, number, other);
  return false;
}

bool RecordSource::outOfStep(const StepFile& file, int64_t record) const {
  fprintf(stderr, "'%s' and '%s' are out of step at record %" PRId64 "\n", dataPath.c_str(),
          file.path.c_str(), record);
  return false;
}

// Reads record k of a mate or index file beside data record k, named name, into lines, its header
// trimmed; false after a printed message when it is missing, damaged or named otherwise.
bool RecordSource::readStep(StepFile& file, std::string_view name, Lines& lines) {
  const char* path = file.path.c_str();
  const char* text;
  size_t textLength;
  int got = file.reader->next(text, textLength, 4);
  if (got < 0) {
    fprintf(stderr, "failed to read '%s': %s\n", path, file.reader->error().c_str());
    return false;
  }
  if (got == 0) return outOfStep(file, recordNumber);
  if (got < 4) {
    fprintf(stderr, "truncated record at end of '%s'\n", path);
    return false;
  }
  // the reader's own buffer, ours until the next call: trimmed where it stands
  char* header = const_cast<char*>(text);
  size_t headerLength = file.reader->firstLineLength();
  // text ends at a NUL: one would silently cut the name short
  if (memchr(header, '\0', headerLength) != nullptr) {
    fprintf(stderr, "failed to read '%s': NUL byte in a header line\n", path);
    return false;
  }
  size_t trimmed = trimWhiteFromTail(header, headerLength);
  if (!namesRecord(header, trimmed, name)) return outOfStep(file, recordNumber);
  // a record cut short would pass its name check and shift every later one
  if (const char* damage = damageOf(header, textLength, headerLength)) {
    fprintf(stderr, "failed to read '%s': record %" PRId64 " is damaged: %s\n", path, recordNumber,
            damage);
    return false;
  }
  if (&file == &mate &&
      !pairInOrder(readNumber(header, trimmed), 2, path, dataPath.c_str(), recordNumber)) {
    return false;
  }
  lines = Lines{header, textLength, headerLength, trimmed};
  return true;
}

// Reads record k of each index file beside data record k, named name, into record and makes the
// Index a new-style header carrying their sequences would give; nullptr after a printed message.
Index* RecordSource::indexFromReads(std::string_view name, Record& record) {
  madeHeader.assign(kMadeHeaderStart);
  for (size_t i = 0; i < indexFileCount; i++) {
    StepFile& file = indexReads[i];
    Lines& lines = record.indexReads[i];
    if (!readStep(file, name, lines)) return nullptr;
    const char* sequence = lines.text + lines.headerLength;
    size_t sequenceLength = static_cast<size_t>(
        static_cast<const char*>(memchr(sequence, '\n', lines.length - lines.headerLength)) -
        sequence);
    if (memchr(sequence, '\0', sequenceLength) != nullptr) {
      // a NUL would silently cut the code short
      fprintf(stderr, "failed to read '%s': NUL byte in an index read\n", file.path.c_str());
      return nullptr;
    }
    // the record itself stays whole: -w writes it out
    while (sequenceLength > 0 && isspace(static_cast<unsigned char>(sequence[sequenceLength - 1])))
      sequenceLength--;
    if (sequenceLength == 0) {
      fprintf(stderr, "index read %" PRId64 " of '%s' is empty\n", recordNumber, file.path.c_str());
      return nullptr;
    }
    if (indexFileCount == 1 && !Index::cutsIntoParts(sequence, sequenceLength)) {
      // the usual cause: I2 left out of -I
      fprintf(stderr,
              "the sample sheet is dual, but '%s' holds one index per read and the second index "
              "file is missing: give both with -I I1,I2\n",
              file.path.c_str());
      return nullptr;
    }
    if (i > 0) madeHeader += '+';
    madeHeader.append(sequence, sequenceLength);
  }
  return Index::indexFromNewStyleHeader(madeHeader.data(), madeHeader.size());
}

// After the data file's last record: true when no mate or index file has a record left, else
// false after a printed message.
bool RecordSource::stepFilesEnded() {
  auto ended = [this](StepFile& file) {
    const char* text;
    size_t textLength;
    int got = file.reader->next(text, textLength, 4);
    if (got < 0) {
      fprintf(stderr, "failed to read '%s': %s\n", file.path.c_str(), file.reader->error().c_str());
      return false;
    }
    return got == 0 || outOfStep(file, recordNumber + 1);
  };
  for (size_t i = 0; i < indexFileCount; i++) {
    if (!ended(indexReads[i])) return false;
  }
  return !hasMate || ended(mate);
}

int RecordSource::next(Record& record) {
  const char* text;
  size_t length;
  int got = data.next(text, length, 4);
  if (got < 0) {
    fprintf(stderr, "failed to read '%s': %s\n", dataPath.c_str(), data.error().c_str());
    return -1;
  }
  if (got == 0) return stepFilesEnded() ? 0 : -1;
  recordNumber++;
  record.leftOut = false;
  char* header = const_cast<char*>(text);  // the reader's own buffer, ours until the next call
  size_t headerLength = data.firstLineLength();  // its '\n' included: every line has one
  if (memchr(header, '\0', headerLength) != nullptr) {
    // the header is text: a NUL would silently cut it short in the output
    fprintf(stderr, "failed to read '%s': NUL byte in a header line\n", dataPath.c_str());
    return -1;
  }
  size_t trimmed = trimWhiteFromTail(header, headerLength);
  std::string_view name;
  if (indexFileCount > 0 || hasMate) name = recordName(header, trimmed);
  for (Lines& lines : record.indexReads) lines = Lines{};
  // index (B) segments give the index once every read of the record is in
  bool cutIndex = cutter != nullptr && cutter->givesIndex();
  if (!cutIndex) {
    record.index = indexFileCount == 0 ? Index::indexFromFastqHeader(header, trimmed, true)
                                       : indexFromReads(name, record);
    if (record.index == nullptr) return -1;
  }
  if (got < 4) {
    fprintf(stderr, "truncated record at end of '%s'\n", dataPath.c_str());
    return -1;
  }
  record.read = Lines{header, length, headerLength, trimmed};
  record.mate = Lines{};
  if (hasMate) {
    if (!pairInOrder(readNumber(header, trimmed), 1, dataPath.c_str(), mate.path.c_str(),
                     recordNumber) ||
        !readStep(mate, name, record.mate)) {
      return -1;
    }
  }
  return cutter == nullptr || cutRecord(name, record) ? 1 : -1;
}

// Takes every read of the record into the cutter, the index records too when the read
// structures give the index, and then makes the Index of their B bases; false after a printed
// message.
bool RecordSource::cutRecord(std::string_view name, Record& record) {
  cutter->start();
  if (cutter->givesIndex()) {
    for (size_t i = 0; i < indexFileCount; i++) {
      if (!readStep(indexReads[i], name, record.indexReads[i])) return false;
    }
  }
  auto take = [this](int read, const Lines& lines, const char* path) {
    return lines.text == nullptr ||
           cutter->take(read, lines.text, lines.length, lines.headerLength, path, recordNumber);
  };
  auto pathOf = [this](size_t i) { return i < indexFileCount ? indexReads[i].path.c_str() : ""; };
  if (!take(ReadStructures::R1, record.read, dataPath.c_str()) ||
      !take(ReadStructures::R2, record.mate, mate.path.c_str()) ||
      !take(ReadStructures::I1, record.indexReads[0], pathOf(0)) ||
      !take(ReadStructures::I2, record.indexReads[1], pathOf(1))) {
    return false;
  }
  if (!cutter->givesIndex()) return true;
  const std::string& made = cutter->indexHeader();
  if (memchr(made.data(), '\0', made.size()) != nullptr) {
    // a NUL would silently cut the code short
    fprintf(stderr, "failed to read '%s': NUL byte in the index bases of record %" PRId64 "\n",
            dataPath.c_str(), recordNumber);
    return false;
  }
  record.index = Index::indexFromNewStyleHeader(made.data(), made.size());
  return record.index != nullptr;
}
