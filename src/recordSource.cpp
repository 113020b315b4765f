#include "recordSource.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "index.h"
#include "util.h"

// What comes before the index in the new-style header made from a record's index reads
static const char kMadeHeaderStart[] = "1:N:0:";

RecordSource::RecordSource(bool readAheadFiles) : readAhead(readAheadFiles), data(readAheadFiles) {}

RecordSource::~RecordSource() { close(); }

bool RecordSource::open(const char* dataFile, const std::vector<std::string>& indexFiles) {
  close();
  dataPath = dataFile;
  recordNumber = 0;
  if (!data.open(dataFile)) {
    fprintf(stderr, "failed to open '%s', errno=%d\n", dataFile, errno);
    return false;
  }
  if (indexReads.size() < indexFiles.size()) indexReads.resize(indexFiles.size());
  indexFileCount = indexFiles.size();
  for (size_t i = 0; i < indexFileCount; i++) {
    IndexReads& file = indexReads[i];
    file.path = indexFiles[i];
    if (file.reader == nullptr) file.reader.reset(new FastqReader(readAhead));
    if (!file.reader->open(file.path.c_str())) {
      fprintf(stderr, "failed to open '%s', errno=%d\n", file.path.c_str(), errno);
      close();
      return false;
    }
  }
  return true;
}

void RecordSource::close() {
  data.close();
  for (IndexReads& file : indexReads) {
    if (file.reader != nullptr) file.reader->close();
  }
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

bool RecordSource::outOfStep(const IndexReads& file, int64_t record) const {
  fprintf(stderr, "'%s' and '%s' are out of step at record %" PRId64 "\n", dataPath.c_str(),
          file.path.c_str(), record);
  return false;
}

// Reads record k of each index file beside data record k (its header trimmed to length) and
// makes the Index a new-style header carrying their sequences would give; nullptr after a
// printed message.
Index* RecordSource::indexFromReads(const char* header, size_t length) {
  std::string_view name = recordName(header, length);
  madeHeader.assign(kMadeHeaderStart);
  for (size_t i = 0; i < indexFileCount; i++) {
    IndexReads& file = indexReads[i];
    const char* path = file.path.c_str();
    const char* text;
    size_t textLength;
    int got = file.reader->next(text, textLength, 4);
    if (got < 0) {
      fprintf(stderr, "failed to read '%s': %s\n", path, file.reader->error().c_str());
      return nullptr;
    }
    if (got == 0) {
      outOfStep(file, recordNumber);
      return nullptr;
    }
    if (got < 4) {
      fprintf(stderr, "truncated record at end of '%s'\n", path);
      return nullptr;
    }
    // the reader's own buffer, ours until the next call: trimmed where it stands
    char* indexHeader = const_cast<char*>(text);
    size_t indexHeaderLength = file.reader->firstLineLength();
    char* sequence = indexHeader + indexHeaderLength;
    size_t sequenceLength = static_cast<size_t>(
        static_cast<char*>(memchr(sequence, '\n', textLength - indexHeaderLength)) - sequence);
    // text ends at a NUL: one would silently cut the name or the code short
    const char* nulIn = memchr(indexHeader, '\0', indexHeaderLength) != nullptr ? "a header line"
                        : memchr(sequence, '\0', sequenceLength) != nullptr     ? "an index read"
                                                                                : nullptr;
    if (nulIn != nullptr) {
      fprintf(stderr, "failed to read '%s': NUL byte in %s\n", path, nulIn);
      return nullptr;
    }
    size_t indexNameEnd = trimWhiteFromTail(indexHeader, indexHeaderLength);
    if (!namesRecord(indexHeader, indexNameEnd, name)) {
      outOfStep(file, recordNumber);
      return nullptr;
    }
    sequenceLength = trimWhiteFromTail(sequence, sequenceLength);
    if (sequenceLength == 0) {
      fprintf(stderr, "index read %" PRId64 " of '%s' is empty\n", recordNumber, path);
      return nullptr;
    }
    if (indexFileCount == 1 && !Index::cutsIntoParts(sequence, sequenceLength)) {
      // the usual cause: I2 left out of -I
      fprintf(stderr,
              "the sample sheet is dual, but '%s' holds one index per read and the second index "
              "file is missing: give both with -I I1,I2\n",
              path);
      return nullptr;
    }
    if (i > 0) madeHeader += '+';
    madeHeader.append(sequence, sequenceLength);
  }
  return Index::indexFromNewStyleHeader(madeHeader.data(), madeHeader.size());
}

// After the data file's last record: true when no index file has a record left, else false
// after a printed message.
bool RecordSource::indexFilesEnded() {
  for (size_t i = 0; i < indexFileCount; i++) {
    IndexReads& file = indexReads[i];
    const char* text;
    size_t textLength;
    int got = file.reader->next(text, textLength, 4);
    if (got < 0) {
      fprintf(stderr, "failed to read '%s': %s\n", file.path.c_str(), file.reader->error().c_str());
      return false;
    }
    if (got > 0) return outOfStep(file, recordNumber + 1);
  }
  return true;
}

int RecordSource::next(Record& record) {
  const char* text;
  size_t length;
  int got = data.next(text, length, 4);
  if (got < 0) {
    fprintf(stderr, "failed to read '%s': %s\n", dataPath.c_str(), data.error().c_str());
    return -1;
  }
  if (got == 0) return indexFilesEnded() ? 0 : -1;
  recordNumber++;
  char* header = const_cast<char*>(text);  // the reader's own buffer, ours until the next call
  size_t headerLength = data.firstLineLength();  // its '\n' included: every line has one
  if (memchr(header, '\0', headerLength) != nullptr) {
    // the header is text: a NUL would silently cut it short in the output
    fprintf(stderr, "failed to read '%s': NUL byte in a header line\n", dataPath.c_str());
    return -1;
  }
  size_t trimmed = trimWhiteFromTail(header, headerLength);
  Index* index = indexFileCount == 0 ? Index::indexFromFastqHeader(header, trimmed, true)
                                     : indexFromReads(header, trimmed);
  if (index == nullptr) return -1;
  if (got < 4) {
    fprintf(stderr, "truncated record at end of '%s'\n", dataPath.c_str());
    return -1;
  }
  record = Record{header, length, headerLength, trimmed, index};
  return 1;
}
