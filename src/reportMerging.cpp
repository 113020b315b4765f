/*
 * Adds up the reports of the parts of one run. A first pass refuses a part whose codes are not all
 * known, before the result is touched. The first part is then copied as the base, and each later
 * part is checked against it before its reads, rows, tiles and codes are added. The code lists are
 * made last, from one tally over all the parts.
 */
#include "reportMerging.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

// Needs at least one part, and a name for each part in the same order. When a later part is
// refused, merged already holds the sums of the parts before it, so it is of use only after true.
bool mergeRunReports(const std::vector<RunReport>& parts, const std::vector<std::string>& names,
                     float frequency, const std::optional<std::string>& outputDir,
                     RunReport& merged, std::string& error) {
  for (size_t p = 0; p < parts.size(); p++) {
    // A code left out of one part's list takes its reads with it: with 5 reads unlisted in one
    // part and 20 listed in another, the tally would say 20.
    if (!parts[p].complete) {
      char shown[64];
      snprintf(shown, sizeof shown, "%f", static_cast<double>(parts[p].config.report_threshold));
      error = "'" + names[p] + "' line 11: written with -r " + shown +
              ", it lists only frequent codes and cannot be merged exactly; rerun quillsplit "
              "with -r -1";
      return false;
    }
  }
  merged = parts[0];
  merged.config.report_threshold = frequency;
  if (outputDir) merged.config.output_dir = *outputDir;
  // Keyed by code, so a code found in several parts becomes one entry, and walked in byte-wise
  // order, the order the report reader demands of listed codes.
  std::map<std::string, int64_t> tally;
  for (const CodeCount& entry : parts[0].allCodes) tally[entry.code] += entry.reads;
  for (size_t p = 1; p < parts.size(); p++) {
    const RunReport& part = parts[p];
    // every line of the configuration but the frequency and the output directory must agree
    RunConfig a = parts[0].config, b = part.config;
    a.report_threshold = b.report_threshold;
    a.output_dir = b.output_dir;
    const char* labels[] = {"demultiplexing",      "summarizing",       "save non-matching reads",
                            "compressing",         "extended metadata", "new-style headers",
                            "length first index",  "no gz suffix",      "output directory",
                            "frequency to report", "no sample sheet",   "threshold",
                            "reverse second"};
    // Runs parallel to labels, in the order of the report's lines, because the index alone gives
    // both the label and the line number of a message.
    bool same[] = {a.demux == b.demux,
                   a.summarize == b.summarize,
                   a.non_matching_fn == b.non_matching_fn,
                   a.compress == b.compress,
                   a.extended_metadata == b.extended_metadata,
                   a.new_style_headers == b.new_style_headers,
                   a.len_first_index == b.len_first_index,
                   a.no_gz_suffix == b.no_gz_suffix,
                   true,
                   true,
                   a.no_sample_sheet == b.no_sample_sheet,
                   a.threshold.text() == b.threshold.text(),
                   a.reverse_second == b.reverse_second};
    for (size_t i = 0; i < sizeof same / sizeof same[0]; i++) {
      // the reverse second line comes after the margin's, in a run made with -D
      size_t line = i + 2 + (i + 1 == sizeof same / sizeof same[0] && b.margin >= 0 ? 1 : 0);
      if (!same[i]) {
        error = "'" + names[p] + "' line " + std::to_string(line) + ": " + labels[i] +
                " differs from '" + names[0] + "': not a part of the same run";
        return false;
      }
      // the parts of one run were routed by one rule
      if (i + 2 == sizeof same / sizeof same[0] && a.margin != b.margin) {
        error = "'" + names[p] + "' line 15: closest row margin (-D) differs from '" + names[0] +
                "': not a part of the same run";
        return false;
      }
    }
    // Equal numbers of distance columns matter as much as equal codes: the sums below index
    // merged's rows by this part's positions.
    bool rowsSame =
        part.rows.size() == merged.rows.size() && part.minDistance == merged.minDistance;
    size_t r = 0;
    for (; rowsSame && r < part.rows.size(); r++) {
      rowsSame = part.rows[r].code == merged.rows[r].code &&
                 part.rows[r].name == merged.rows[r].name &&
                 part.rows[r].byDistance.size() == merged.rows[r].byDistance.size();
    }
    if (!rowsSame) {
      // The loop steps r once more after a mismatch, so a difference in the second row leaves r at
      // 2 and names row 1, counted from 0. With r still 0 the row count or minimum distance
      // differed, and the first row's line is named.
      int row = static_cast<int>(r == 0 ? 0 : r - 1);
      error = "'" + names[p] + "' line " + std::to_string(part.firstRowLine + row) +
              ": the sample sheet's rows " + "differ from '" + names[0] +
              "': not a part of the same run";
      return false;
    }
    // parts of a run folder's run say the same of the reads that failed its filter; a tile in two
    // parts is read twice
    if (!part.tiles.empty() && !merged.tiles.empty() && part.failedKept != merged.failedKept) {
      error = "'" + names[p] + "': the reads that failed the filter were " +
              (part.failedKept ? "written" : "left out") + ", but in '" + names[0] + "' " +
              (merged.failedKept ? "written" : "left out") + ": not a part of the same run";
      return false;
    }
    for (const TileCount& tile : part.tiles) {
      for (const TileCount& known : merged.tiles) {
        if (known.lane == tile.lane && known.tile == tile.tile) {
          error = "'" + names[p] + "': lane " + std::to_string(tile.lane) + " tile " +
                  std::to_string(tile.tile) + " is in an earlier part too";
          return false;
        }
      }
    }
    // Must come before the insert: empty tiles are the sign that no earlier part had a filter
    // setting to keep.
    if (merged.tiles.empty()) merged.failedKept = part.failedKept;
    merged.tiles.insert(merged.tiles.end(), part.tiles.begin(), part.tiles.end());
    merged.reads += part.reads;
    merged.lost += part.lost;
    for (size_t row = 0; row < part.rows.size(); row++) {
      for (size_t d = 0; d < part.rows[row].byDistance.size(); d++) {
        merged.rows[row].byDistance[d] += part.rows[row].byDistance[d];
      }
    }
    for (const CodeCount& entry : part.allCodes) tally[entry.code] += entry.reads;
  }
  std::vector<CodeCount> codes;
  codes.reserve(tally.size());
  for (const auto& entry : tally) codes.push_back({entry.first, entry.second});
  // Runs once the totals, rows and frequency are final, and before codes is moved away.
  summarizeCodes(merged, codes);
  merged.allCodes = std::move(codes);
  merged.allCodesKnown = true;
  // The reader takes tiles only in rising lane and tile order, so lane 1 tile 20 must precede lane
  // 2 tile 10, whichever part came first.
  std::sort(merged.tiles.begin(), merged.tiles.end(), [](const TileCount& a, const TileCount& b) {
    return std::make_pair(a.lane, a.tile) < std::make_pair(b.lane, b.tile);
  });
  // With a frequency of 0.01 the report counts as incomplete and could not be merged again, though
  // allCodes still holds every code; 0 and -1 leave it complete.
  merged.complete = !(frequency > 0);
  return true;
}
