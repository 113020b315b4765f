/*
 * Loads a sample sheet from text and answers which row, and so which output file, a read's index
 * belongs to. load reads the file row by row, cutting each into index, file name and optional
 * sample name, and hands the result to add. The index list, file names, file numbers and search
 * all share one row numbering, so a row position from a lookup is valid in each of them. Matching
 * itself is left to the search.
 */
#include "sampleSheet.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "lineType.h"
#include "util.h"

SampleSheet::SampleSheet() = default;

SampleSheet::~SampleSheet() = default;

// Keeps the per-row containers in step: a row must enter all of them, in the same order.
void SampleSheet::add(const std::string& fn, Index* ind) {
  indices.push_back(ind);
  search.add(*ind);
  sampleFN.push_back(fn);
  // emplace inserts the next free number only for a new name and otherwise yields the existing
  // one, so files a, b, a are numbered 0, 1, 0.
  fileOfRow.push_back(
      numberOfFile.emplace(fn, static_cast<int>(numberOfFile.size())).first->second);
}

// Needs at least one row, which load guarantees by returning no sheet without one.
bool SampleSheet::isDual() { return indices[0]->isDual(); }

bool SampleSheet::anyDual() const {
  return std::any_of(indices.begin(), indices.end(),
                     [](const Index* row) { return row->isDual(); });
}

void SampleSheet::dump(std::ostream& destination) {
  destination << "Sample Sheet: " << rows() << " rows:" << std::endl;
  for (size_t r = 0; r < indices.size(); r++) {
    destination << indices[r]->repr() << "\t" << sampleFN[r] << std::endl;
  }
}

const std::string& SampleSheet::getFN(int position) {
  return sampleFN[static_cast<size_t>(position)];
}

Index* SampleSheet::getIndex(int position) { return indices[static_cast<size_t>(position)]; }

int SampleSheet::check(const Index& read, Threshold stringency) const {
  return search.firstMatch(read, stringency);
}

RowSearch::Claim SampleSheet::claim(const Index& read, Threshold stringency, int margin) const {
  return search.claim(read, stringency, margin, fileOfRow);
}

// Compares each pair of rows once. The starting value, row 0's length, is also the upper bound of
// the result, and row 0 must exist.
int SampleSheet::minHammingDistance() const {
  int smallest = indices[0]->length();
  for (size_t r = 0; r < indices.size(); r++) {
    for (size_t s = r + 1; s < indices.size(); s++) {
      smallest = std::min(smallest, indices[r]->hammingDistance(*indices[s]));
    }
  }
  return smallest;
}

char* SampleSheet::stripWhiteSpace(char* str) {
  trimWhiteFromTail(str);
  char* start = str;
  while (isspace(static_cast<unsigned char>(*start))) start++;
  // The ranges overlap, hence memmove; the extra byte carries the terminating NUL along.
  if (start != str) memmove(str, start, strlen(start) + 1);
  return str;
}

// Takes the sample from behind the last tab and ends the buffer there, then returns the last word
// of what remains. With samples, "ACGT\tout.fq\tS1" yields sample "S1" and file "out.fq", and
// leaves "ACGT\tout.fq" in the buffer. A row without a tab clears sample, so the previous row's
// name does not carry over.
std::string SampleSheet::getName(char* buffer, std::string& sample, bool hasSample) {
  if (hasSample) {
    char* tab = strrchr(buffer, '\t');
    if (tab != nullptr) {
      sample = tab + 1;
      *tab = '\0';
    } else {
      sample.clear();
    }
  }
  const char* end = buffer + strlen(buffer);
  while (end > buffer && isspace(static_cast<unsigned char>(end[-1]))) end--;
  const char* start = end;
  while (start > buffer && !isspace(static_cast<unsigned char>(start[-1]))) start--;
  return std::string(start, end);
}

static const char* const kLoadMethod = "load";

SampleSheet* SampleSheet::load(const char* inFN, bool hasSamples, bool reverse_second) {
  TextType type = TextTypeChecker::sget(inFN, 10000);
  if (type != UNIX && type != DOS && type != MAC) {
    log(std::cerr, kLoadMethod, "cannot determine line termination type");
    return nullptr;
  }
  // DOS rows are split at '\n' too; their leftover '\r' is trailing white space.
  char terminator = type == MAC ? '\r' : '\n';
  std::ifstream in(inFN, std::ios::in | std::ios::binary);
  if (!in) {
    log(std::cerr, kLoadMethod, "failed to open sample sheet");
    return nullptr;
  }
  std::unique_ptr<SampleSheet> sheet;
  char row[2048];
  int dataRows = 0;
  std::string sample;
  for (;;) {
    in.getline(row, sizeof row, terminator);
    bool lastRow = in.eof();
    // a last row without terminator is still a row; only an empty tail ends the file
    if (lastRow && in.gcount() == 0) break;
    // A row too long for the buffer also ends here, since getline then fails before the end of the
    // file.
    if (in.fail() && !lastRow) {
      log(std::cerr, kLoadMethod, "Unknown error loading sample sheet");
      return nullptr;
    }
    // gcount includes the terminator that getline consumed but did not store; a last row without
    // one has nothing to subtract. The comparison has to come before the stripping, which changes
    // the row's length.
    size_t stored = static_cast<size_t>(in.gcount()) - (lastRow ? 0 : 1);
    if (strlen(row) != stored) {
      // a NUL would silently cut the row short
      log(std::cerr, kLoadMethod, "NUL byte in sample sheet row");
      log(std::cerr, kLoadMethod, dataRows + 1, "error in sample sheet");
      return nullptr;
    }
    stripWhiteSpace(row);
    if (row[0] != '\0' && row[0] != '#') {
      dataRows++;
      // Must precede the index parsing, because it cuts the sample column off the row.
      std::string fileName = getName(row, sample, hasSamples);
      Index* index = Index::indexFromSampleSheet(row, false, reverse_second);
      if (index == nullptr) {
        log(std::cerr, kLoadMethod, dataRows, "error in sample sheet");
        return nullptr;
      }
      if (hasSamples) index->setSample(sample);
      // Created at the first data row, so a file of blank lines and '#' comments gives nullptr.
      // Until release, an error return destroys the partial sheet.
      if (!sheet) sheet.reset(new SampleSheet());
      sheet->add(fileName, index);
    }
    if (lastRow) break;
  }
  return sheet.release();
}
