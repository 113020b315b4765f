// The routing pass: every record of the run's inputs to its row's files, counted on the way.

#include "routingPass.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "readStructure.h"
#include "sampleSheet.h"
#include "target.h"

// Adds a read routed to row pos, d mismatches away from the row's index, to the distance tally.
static void tallyDistance(Tally& expected, int pos, int32_t d) {
  std::vector<int64_t>& row = expected[static_cast<size_t>(pos)].byDistance;
  if (d >= 0 && static_cast<size_t>(d) < row.size()) row[static_cast<size_t>(d)]++;
}

// The row a read's index belongs to, and its distance from that row, depend only on its code,
// and each code has one Index: the rows are searched once per distinct code, not once per read,
// so the closest-row rule (-D) costs what the first match costs.
namespace {
class RouteMemo {
 public:
  struct Route {
    int row;       // -1: no row matches, or the read is ambiguous
    int distance;  // from the row's index
  };
  RouteMemo(SampleSheet* rowSource, Threshold tolerance, int closestMargin)
      : sheet(rowSource), stringency(tolerance), margin(closestMargin) {}
  const Route& route(const Index& read) {
    size_t id = static_cast<size_t>(read.id());
    if (id >= routes.size()) routes.resize(std::max(id + 1, routes.size() * 2), Route{kUnknown, 0});
    Route& known = routes[id];
    if (known.row == kUnknown) {
      RowSearch::Claim claim = sheet->claim(read, stringency, margin);
      known.row = claim.row;
      known.distance = claim.row < 0 ? 0 : claim.distance;
    }
    return known;
  }

 private:
  static constexpr int kUnknown = -2;
  SampleSheet* sheet;
  Threshold stringency;
  int margin;
  std::vector<Route> routes;
};
}  // namespace

// Where a record's sequence and quality lines lie, each up to its '\n'.
struct RecordText {
  const char* sequence;
  const char* sequenceEnd;
  const char* qualities;
  const char* end;
};

static RecordText textOf(const RecordLines& lines) {
  RecordText text;
  text.sequence = lines.text + lines.headerLength;
  text.end = lines.text + lines.length - 1;  // the last line's '\n'
  // the three lines hold three '\n': with a bare "+" line and as many qualities as bases, they
  // stand at half of what is left after the "\n+\n" and the last one; else they are looked for
  size_t rest = lines.length - lines.headerLength;
  text.sequenceEnd = text.sequence + (rest >= 4 ? (rest - 4) / 2 : 0);
  text.qualities = text.sequenceEnd + 3;
  if (rest < 4 || rest % 2 != 0 || memcmp(text.sequenceEnd, "\n+\n", 3) != 0) {
    text.sequenceEnd = static_cast<const char*>(
        memchr(text.sequence, '\n', static_cast<size_t>(text.end - text.sequence)));
    text.qualities =
        static_cast<const char*>(
            memchr(text.sequenceEnd + 1, '\n', static_cast<size_t>(text.end - text.sequenceEnd))) +
        1;
  }
  return text;
}

// Adds the qualities of a record's bases to counts: over its sequence line (its line end, and with
// trimSpace any white space after its bases, left out), the quality bytes at the same places; a
// quality line shorter than its bases counts the missing ones at quality 0.
static void countRecordQualities(const RecordLines& lines, bool trimSpace, QualityCounts& counts) {
  RecordText text = textOf(lines);
  const char* sequence = text.sequence;
  size_t bases = static_cast<size_t>(text.sequenceEnd - sequence);
  if (trimSpace) {
    while (bases > 0 && isspace(static_cast<unsigned char>(sequence[bases - 1]))) bases--;
  } else if (bases > 0 && sequence[bases - 1] == '\r') {
    bases--;
  }
  size_t qualityBytes = static_cast<size_t>(text.end - text.qualities);
  if (qualityBytes > 0 && text.qualities[qualityBytes - 1] == '\r') qualityBytes--;
  size_t counted = std::min(bases, qualityBytes);
  countQualities(text.qualities, counted, counts);
  counts.bases += static_cast<int64_t>(bases - counted);
}

// The metrics table (-m) as the pass fills it: each record adds to the row it routes to (the last
// row: the lost reads, or every read of a run without a sheet) its read, the qualities of the
// bases the run writes of R1 (and R2), and those of the index bases when they come with
// qualities: the B segments of the read structures, or else the index reads.
namespace {
class MetricsCounter {
 public:
  MetricsCounter(RunMetrics& metrics, const RecordCutter* recordCutter)
      : table(metrics), cutter(recordCutter) {}
  RowMetrics& row(size_t r) { return table.rows[r]; }
  RowMetrics& lostRow() { return table.rows.back(); }
  RowMetrics& leftOutRow() { return *table.leftOut; }
  // cuts: the adapter rule's of R1 and R2, nullptr without adapters
  void count(RowMetrics& into, const Record& record, const CutRead* cuts) {
    into.reads++;
    for (int read = 0; read < (table.paired ? 2 : 1); read++) {
      if (cuts != nullptr && cuts[read].cut.cut) {
        countCut(cuts[read].view.qualities, cuts[read].cut, into.read[read]);
      } else if (cutter != nullptr) {
        cutter->countQualities(read, 'T', into.read[read]);
      } else {
        countRecordQualities(read == 0 ? record.read : record.mate, false, into.read[read]);
      }
    }
    if (!table.indexQualities) return;
    if (cutter != nullptr && cutter->givesIndex()) {
      for (int read = 0; read < ReadStructures::kReads; read++) {
        cutter->countQualities(read, 'B', into.index);
      }
      return;
    }
    // the index reads' bases as the index is taken from them
    for (const RecordLines& lines : record.indexReads) {
      if (lines.text != nullptr) countRecordQualities(lines, true, into.index);
    }
  }

 private:
  RunMetrics& table;
  const RecordCutter* cutter;
};
}  // namespace

// Writes one record to dest: the header trimmed, ended as its sequence line is (CR LF or LF), the
// other three lines as they are, but for the line end of a CR LF file's last line. Nothing happens
// without a target or a record; false after the target said why.
static bool writeRecord(Target* dest, const RecordLines& lines) {
  if (dest == nullptr || lines.text == nullptr) return true;
  if (lines.trimmed + 1 == lines.headerLength) {
    lines.text[lines.trimmed] = '\n';  // where the trimming left its NUL
    return dest->write(lines.text, lines.length);
  }
  const char* sequence = lines.text + lines.headerLength;
  size_t rest = lines.length - lines.headerLength;
  // every line of a record ends in '\n'
  const char* sequenceEnd = static_cast<const char*>(memchr(sequence, '\n', rest));
  bool crlf = sequenceEnd > sequence && sequenceEnd[-1] == '\r';
  // the line end the reader added to a file's last line is a bare '\n'
  bool lastBare = crlf && lines.text[lines.length - 2] != '\r';
  return dest->write(lines.text, lines.trimmed) &&
         dest->write(crlf ? "\r\n" : "\n", crlf ? 2 : 1) &&
         (lastBare ? dest->write(sequence, rest - 1) && dest->write("\r\n", 2)
                   : dest->write(sequence, rest));
}

// Writes a record read whole whose bases the adapter rule cut to dest: its header trimmed, its
// bases and qualities as the cut says, its '+' line as read, every line ended as its sequence
// line is (CR LF or LF); false after the target said why.
static bool writeCutRecord(Target& dest, const RecordLines& lines, const CutRead& read) {
  const char* afterBases = read.view.bases + read.view.length;
  bool crlf = afterBases[0] == '\r';
  const char* lineEnd = crlf ? "\r\n" : "\n";
  size_t lineEndLength = crlf ? 2 : 1;
  const char* plus = afterBases + lineEndLength;
  size_t plusLength = static_cast<size_t>(read.view.qualities - plus) - 1;
  if (plusLength > 0 && plus[plusLength - 1] == '\r') plusLength--;
  return dest.write(lines.text, lines.trimmed) && dest.write(lineEnd, lineEndLength) &&
         writeCut(dest, read.view.bases, read.cut, false) && dest.write(lineEnd, lineEndLength) &&
         dest.write(plus, plusLength) && dest.write(lineEnd, lineEndLength) &&
         writeCut(dest, read.view.qualities, read.cut, true) && dest.write(lineEnd, lineEndLength);
}

// Writes each record of a read cluster to its segment's target in dest, cut by its read
// structure when the run has them and R1 and R2 by their adapter cuts (nullptr: none); false
// after the target said why.
static bool writeRecords(const OutputSet::Files& dest, const Record& record,
                         const RecordCutter* cutter, const CutRead* cuts) {
  const RecordLines* reads[OutputSet::kSegments] = {&record.read, &record.mate,
                                                    &record.indexReads[0], &record.indexReads[1]};
  for (int segment = 0; segment < OutputSet::kSegments; segment++) {
    Target* target = dest.segment[segment];
    const RecordLines& lines = *reads[segment];
    if (target == nullptr || lines.text == nullptr) continue;
    const CutRead* cut =
        cuts != nullptr && segment < 2 && cuts[segment].cut.cut ? &cuts[segment] : nullptr;
    bool written = cutter != nullptr ? cutter->write(*target, segment, lines.trimmed, cut)
                   : cut != nullptr  ? writeCutRecord(*target, lines, *cut)
                                     : writeRecord(target, lines);
    if (!written) return false;
  }
  return true;
}

// The template bases of a record read whole: its sequence line's bases and the quality line's,
// their line ends left out. False after a printed message naming the record (number `record` of
// path) when the two are not as many.
static bool wholeTemplate(const RecordLines& lines, const char* path, int64_t record,
                          TemplateView& view) {
  RecordText text = textOf(lines);
  size_t bases = static_cast<size_t>(text.sequenceEnd - text.sequence);
  if (bases > 0 && text.sequence[bases - 1] == '\r') bases--;
  size_t qualityCount = static_cast<size_t>(text.end - text.qualities);
  if (qualityCount > 0 && text.qualities[qualityCount - 1] == '\r') qualityCount--;
  if (qualityCount != bases) {
    fprintf(stderr, "record %" PRId64 " of '%s' has %zu bases but %zu qualities\n", record, path,
            bases, qualityCount);
    return false;
  }
  view = TemplateView{text.sequence, text.qualities, bases};
  return true;
}

int64_t routeRecords(RecordStream& records, const Routing& routing, PassOutputs& outputs) {
  int64_t count = 0;
  int64_t bad = 0;
  RouteMemo memo(routing.sheet, routing.stringency, routing.margin);
  RecordCutter cutter(routing.structures);
  const RecordCutter* cut = routing.structures.given() ? &cutter : nullptr;
  if (cut != nullptr) records.cutWith(&cutter);
  std::optional<AdapterTrimmer> trimmer;
  if (routing.adapters.given()) {
    // index or UMI bases before a read's template lie on its adapter's side of the insert: the
    // pair's overlap then says nothing of where either template ends
    const ReadStructures& structures = routing.structures;
    trimmer.emplace(routing.adapters, structures.templateFromStart(ReadStructures::R1) &&
                                          structures.templateFromStart(ReadStructures::R2));
  }
  CutRead cuts[2];
  const OutputSet::Files* unmatched = outputs.files.unmatched();
  std::optional<MetricsCounter> metrics;
  if (outputs.metrics != nullptr) metrics.emplace(*outputs.metrics, cut);
  Record record;
  int got;
  while ((got = records.next(record)) > 0) {
    if (trimmer) {
      bool paired = record.mate.text != nullptr;
      if (cut != nullptr) {
        cuts[0].view = cutter.templateOf(ReadStructures::R1);
        if (paired) cuts[1].view = cutter.templateOf(ReadStructures::R2);
      } else if (!wholeTemplate(record.read, records.pathOf(0), records.recordNumber(),
                                cuts[0].view) ||
                 (paired && !wholeTemplate(record.mate, records.pathOf(1), records.recordNumber(),
                                           cuts[1].view))) {
        return -1;
      }
      trimmer->cutRecord(cuts[0], paired ? &cuts[1] : nullptr);
    }
    const CutRead* cutReads = trimmer ? cuts : nullptr;
    if (record.leftOut) {
      // counted, routed nowhere: its code is not the run's
      if (metrics && outputs.metrics->leftOut)
        metrics->count(metrics->leftOutRow(), record, cutReads);
      outputs.leftOut++;
      continue;
    }
    const OutputSet::Files* dest = nullptr;
    int row = -1;  // none: lost, or a run without a sheet
    if (routing.sheet != nullptr) {
      const RouteMemo::Route& route = memo.route(*record.index);
      row = route.row;
      if (route.row < 0) {
        dest = unmatched;
        bad++;
      } else {
        tallyDistance(outputs.expected, route.row, route.distance);
        if (routing.demux) dest = outputs.files.forRow(route.row);
      }
    }
    if (metrics) {
      RowMetrics& into = row < 0 ? metrics->lostRow() : metrics->row(static_cast<size_t>(row));
      metrics->count(into, record, cutReads);
    }
    // the target said why a write failed
    if (dest != nullptr && !writeRecords(*dest, record, cut, cutReads)) return -1;
    count++;
    if (count % 100000 == 0) fprintf(stderr, "%11" PRId64 "\r", count);
  }
  if (got < 0) return -1;  // the source said why
  outputs.lost += bad;
  if (routing.demux && !routing.summarize) {
    fprintf(stderr, "lost %" PRId64 "/%" PRId64 " reads (%.1f%%)\n", bad, count, perc(bad, count));
  }
  return count;
}
