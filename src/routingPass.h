#pragma once

#include <cstdint>
#include <vector>

#include "adapters.h"
#include "index.h"
#include "outputSet.h"
#include "readStructure.h"
#include "records.h"
#include "runMetrics.h"
#include "runReport.h"

class SampleSheet;

/// The distance tally: per sheet row, the reads routed to it with d mismatches
using Tally = std::vector<RowTally>;

/// How the pass routes a read: the sheet (nullptr: summarizing only) and the mismatches allowed,
/// and what it does with it.
struct Routing {
  SampleSheet* sheet;
  Threshold stringency;
  int margin;                        // -D, or -1
  bool demux;                        // each read to its row's files
  bool summarize;                    // the report will say what the loss line would
  const ReadStructures& structures;  // -x: cut every read by them, when given
  const AdapterSettings& adapters;   // -a: cut the adapters from every read, when given
};

/// What the pass writes and counts: the output files, the distance tally, the lost reads, the
/// reads a source left out and, with -m, the metrics table (nullptr without).
struct PassOutputs {
  const OutputSet& files;
  Tally& expected;
  int64_t lost = 0;
  int64_t leftOut = 0;
  RunMetrics* metrics = nullptr;
};

/// Routes every record of records, with its mate and index reads, to its files; a record left
/// out is counted (and with -m its bases too) but routed nowhere. Returns the number of records
/// (pairs) routed, or -1 after a printed message.
int64_t routeRecords(RecordStream& records, const Routing& routing, PassOutputs& outputs);
