/*
 * Prints a finished RunReport as text to an open FILE that the caller owns. The parts come out in
 * a fixed order, each function building on the one before: configuration block, head with the
 * table of rows, index summary, then run folder clusters. Nothing is tallied here beyond totals
 * and percentages, so the report must be complete before the call. Without a sheet, the loss line,
 * the table and the unexpected codes are left out.
 */
#include "reportWriting.h"

#include <cinttypes>

static const char* yesNo(bool value) { return value ? "yes" : "no"; }

void writeConfiguration(const RunConfig& config, FILE* dest) {
  fprintf(dest, "# Configuration Parameters\n");
  fprintf(dest, "#   demultiplexing: %s\n", yesNo(config.demux));
  fprintf(dest, "#   summarizing: %s\n", yesNo(config.summarize));
  // The file name itself stands for "yes" here.
  fprintf(dest, "#   save non-matching reads: %s\n",
          config.non_matching_fn ? config.non_matching_fn->c_str() : "no");
  fprintf(dest, "#   compressing: %s\n", yesNo(config.compress));
  fprintf(dest, "#   extended metadata: %s\n", yesNo(config.extended_metadata));
  fprintf(dest, "#   new-style headers: %s\n", yesNo(config.new_style_headers));
  fprintf(dest, "#   length first index: %d\n", config.len_first_index);
  fprintf(dest, "#   no gz suffix: %s\n", yesNo(config.no_gz_suffix));
  fprintf(dest, "#   output directory: %s\n", config.output_dir.c_str());
  fprintf(dest, "#   frequency to report: %f\n", static_cast<double>(config.report_threshold));
  fprintf(dest, "#   no sample sheet: %s\n", yesNo(config.no_sample_sheet));
  fprintf(dest, "#   threshold: %s\n", config.threshold.text().c_str());
  // A margin of 0 is still printed; only a negative one drops the line.
  if (config.margin >= 0) fprintf(dest, "#   closest row margin: %d\n", config.margin);
  fprintf(dest, "#   reverse second: %s\n", yesNo(config.reverse_second));
  fprintf(dest, "#\n");
}

void writeReportHead(const RunReport& report, FILE* dest) {
  writeConfiguration(report.config, dest);
  fprintf(dest, "%" PRId64 " reads\n", report.reads);
  if (!report.hasSheet) return;
  Threshold threshold = report.config.threshold;
  fprintf(dest, "%" PRId64 " %.2f%% lost\n", report.lost, perc(report.lost, report.reads));
  fprintf(dest, "%s = threshold for match\n", threshold.text().c_str());
  fprintf(dest, "%d = minimum distance between barcodes\n", report.minDistance);
  int32_t t2 = distanceLimit(report.rows, threshold);
  if (report.minDistance - t2 <= 0)
    fprintf(dest, "WARNING: threshold allows for barcode clashes!\n");
  fprintf(dest, "Expected:\nIndex\tTotal\tBalance");
  // Each distance takes two columns in the rows below, a count and a percentage, so two tabs put
  // its number above the percentage.
  for (int32_t d = 0; d <= t2; d++) fprintf(dest, "\t\t%d", d);
  fprintf(dest, "\n");
  // Whole-number division over all reads, lost ones included: 1000 reads in 3 rows give 333, and a
  // row of 400 then shows a balance of 120.12%. The check for no rows avoids dividing by zero.
  int64_t evenShare =
      report.rows.empty() ? 0 : report.reads / static_cast<int64_t>(report.rows.size());
  for (const RowTally& row : report.rows) {
    int64_t rowTotal = row.total();
    fprintf(dest, "%s\t%" PRId64, row.code.c_str(), rowTotal);
    // fewer reads than rows leave no even share to compare with
    if (evenShare == 0) {
      fprintf(dest, "\tn/a");
    } else {
      fprintf(dest, "\t%.2f%%", perc(rowTotal, evenShare));
    }
    // These shares are of all reads, unlike the balance. The columns match the header only while
    // byDistance holds t2 + 1 entries.
    for (int64_t n : row.byDistance) {
      fprintf(dest, "\t%" PRId64 "\t%.2f%%", n, perc(n, report.reads));
    }
    // The name comes last and has no heading, so leaving it out shifts no other column.
    if (!row.name.empty()) fprintf(dest, "\t%s", row.name.c_str());
    fprintf(dest, "\n");
  }
}

void writeClusters(const RunReport& report, FILE* dest) {
  if (report.tiles.empty()) return;
  fprintf(dest, "Run folder clusters (failed-filter reads %s):\n",
          report.failedKept ? "written" : "left out");
  fprintf(dest, "lane\ttile\tclusters\tpassed filter\n");
  for (const TileCount& tile : report.tiles) {
    fprintf(dest, "%d\t%u\t%" PRId64 "\t%" PRId64 "\n", tile.lane, tile.tile, tile.clusters,
            tile.passed);
  }
}

// The report up to the end of its index summary.
static void writeIndexSummary(const RunReport& report, FILE* dest) {
  writeReportHead(report, dest);
  fprintf(dest, "Index summary\n");
  fprintf(dest, "%" PRIu64 " distinct codes\n", report.distinctCodes);
  for (const CodeCount& entry : report.listed) {
    fprintf(dest, "%9" PRId64 "\t%s\n", entry.reads, entry.code.c_str());
  }
  // This return and the one below end only the index summary; writeRunReport still goes on to the
  // clusters.
  if (!report.hasSheet) return;
  if (report.unexpected.empty()) {
    fprintf(dest, "No unexpected indices\n");
    return;
  }
  fprintf(dest, "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n");
  for (const CodeCount& entry : report.unexpected) {
    fprintf(dest, "%9" PRId64 "\t%s\n", entry.reads, entry.code.c_str());
  }
}

void writeRunReport(const RunReport& report, FILE* dest) {
  writeIndexSummary(report, dest);
  writeClusters(report, dest);
}
