// Read structures as -x takes them, the vendor's OverrideCycles, and the cutting of one record
// by the structure of R1.
//
// Input: byte 0 chooses the run's reads (bit 0 paired, bits 1-2 the index reads, 0 to 2); the
// rest up to the first '\n' is the text given to -x and read as OverrideCycles; after it, one
// FASTQ record (its four lines, each with a '\n' added where missing) that R1's structure cuts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzSupport.h"
#include "readStructure.h"

namespace {

// Makes text four lines, each ended by '\n'; gives the first one's length.
void fourLines(std::string& text, size_t& headerLength) {
  std::string lines;
  size_t at = 0;
  for (int line = 0; line < 4; line++) {
    size_t end = text.find('\n', at);
    std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    lines += piece + "\n";
    if (line == 0) headerLength = lines.size();
    at = end == std::string::npos ? text.size() : end + 1;
  }
  text = lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QuietStderr quiet;
  bool paired = (data[0] & 1) != 0;
  size_t indexReads = (data[0] >> 1) % 3;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t newline = rest.find('\n');
  std::string list = rest.substr(0, newline);
  std::string record = newline == std::string::npos ? "" : rest.substr(newline + 1);

  std::string error;
  std::string converted[4];
  if (structuresOfOverrideCycles(list, converted, error)) {
    for (const std::string& structure : converted) {
      ReadStructure parsed;
      std::string why;
      require(structure.empty() || ReadStructure::parse(structure, parsed, why),
              "OverrideCycles give structures that parse");
    }
  } else {
    require(!error.empty(), "refused OverrideCycles say why");
  }

  ReadStructures structures;
  if (!ReadStructures::parse(list, paired, indexReads, structures, error)) {
    require(!error.empty(), "refused structures say why");
    return 0;
  }
  const ReadStructure* r1 = structures.of(ReadStructures::R1);
  require(r1 != nullptr, "every run has R1");
  require((structures.of(ReadStructures::R2) != nullptr) == paired, "R2 only with a mate");
  size_t fixed = 0;
  int indexSegments = 0;
  for (int read = 0; read < ReadStructures::kReads; read++) {
    const ReadStructure* structure = structures.of(read);
    if (structure == nullptr) continue;
    size_t sum = 0;
    for (const ReadSegment& segment : structure->segments()) {
      if (segment.length != ReadSegment::kRest) sum += segment.length;
      indexSegments += segment.kind == 'B';
    }
    require(sum == structure->fixedLength(), "the fixed length is the segments' sum");
    if (read == ReadStructures::R1) fixed = sum;
  }
  require(indexSegments <= 2, "at most two index segments");
  require(structures.givesIndex() == (indexSegments > 0), "B segments give the index");

  size_t headerLength = 0;
  if (record.empty()) return 0;
  fourLines(record, headerLength);
  RecordCutter cutter(structures);
  cutter.start();
  if (!cutter.take(ReadStructures::R1, record.data(), record.size(), headerLength, "fuzz.fq", 1)) {
    return 0;
  }
  std::string bases = record.substr(headerLength, record.find('\n', headerLength) - headerLength);
  if (!bases.empty() && bases.back() == '\r') bases.pop_back();
  require(bases.size() >= fixed, "a read taken holds its structure's fixed bases");
  size_t indexBases = 0;
  for (const ReadSegment& segment : r1->segments()) {
    if (segment.kind != 'B') continue;
    indexBases += segment.length == ReadSegment::kRest ? bases.size() - fixed : segment.length;
  }
  int r1IndexSegments = r1->count('B');
  size_t made = cutter.indexHeader().size() - 6;  // after "1:N:0:"
  require(made == indexBases + (r1IndexSegments > 1 ? 1 : 0),
          "the index text holds R1's B bases, its parts joined by '+'");
  return 0;
}
