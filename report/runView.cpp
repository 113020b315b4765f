// The run view over lanes that carry different samples: each lane stays a report of its own,
// and the run adds up what can be added: reads, lost reads and their causes.

#include "runView.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <map>

namespace {

// Keeps up to six significant digits and drops trailing zeros: 0.25 prints as "0.25" and a third
// as "0.333333". The JSON writer uses it for shares, so the text has to be a valid JSON number.
std::string number(double value) {
  char text[40];
  snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// A fraction, not a percentage: 3 of 12 gives 0.25. The casts come before the division because
// integer division would give 0. A zero total gives 0, since JSON has no way to write the NaN that
// 0/0 yields.
double share(int64_t n, int64_t m) {
  return m == 0 ? 0 : static_cast<double>(n) / static_cast<double>(m);
}

// The changes advised for a lane, each once, in the order given.
std::vector<std::string> laneChanges(const Explanation& e) {
  std::vector<std::string> changes;
  for (const Advice& a : e.advice) {
    // compare looks at no more than the first four characters, so any change that starts with
    // "none" is dropped, whatever follows, and a shorter text simply doesn't match.
    if (a.change.empty() || a.change.compare(0, 4, "none") == 0) continue;
    // A linear search in the result keeps the order of first appearance, which a sorted set would
    // lose.
    if (std::find(changes.begin(), changes.end(), a.change) == changes.end()) {
      changes.push_back(a.change);
    }
  }
  return changes;
}

// "second index in the other orientation 300, unknown frequent code 60"
std::string causesText(const Explanation& e) {
  // Built on laneCauses, so causes without reads are left out and the largest comes first. A lane
  // with no such cause gives an empty text, which the text view tests before it prints a colon.
  std::string text;
  for (const CauseTotal* c : laneCauses(e)) {
    text += (text.empty() ? "" : ", ") + std::string(causeTitle(c->cause)) + " " +
            std::to_string(c->reads);
  }
  return text;
}

std::string escaped(const std::string& text) { return htmlEscaped(text); }

// A sample's lanes, by their names, joined by sep.
std::string lanesText(const RunView& run, const SampleMetrics& sample, const char* sep) {
  // sample.lanes holds positions in run.lanes, not lane numbers or names, so a sample's metrics
  // must be paired with the run whose lanes they were summed over.
  std::string text;
  for (size_t l : sample.lanes) text += (text.empty() ? "" : sep) + run.lanes[l].name;
  return text;
}

// The samples across lanes, grouped by project, and each lane's lost reads.
void writeSamplesText(const RunView& run, const RunSamples& samples, FILE* dest) {
  // One description of the columns serves the heads and each row. Passing the same columns and
  // qualities flag to metricsHeads and metricsCells is what keeps the cells under their heads.
  const RunMetrics& columns = samples.metrics.columns;
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"sample", "lanes"});
  // The project column goes in front only if samples have projects. The lambda below inserts its
  // cell under the same condition, and the two must change together or the rows shift against the
  // heads.
  if (samples.projects) rows.back().insert(rows.back().begin(), "project");
  for (const std::string& head : metricsHeads(columns, samples.qualities)) {
    rows.back().push_back(head);
  }
  auto add = [&](const std::string& project, const std::string& name, const std::string& lanes,
                 const RowMetrics& counts) {
    rows.push_back({name, lanes});
    if (samples.projects) rows.back().insert(rows.back().begin(), project);
    for (const std::string& cell : metricsCells(counts, columns, samples.qualities)) {
      rows.back().push_back(cell);
    }
  };
  for (const auto& group : samplesByProject(samples.metrics)) {
    for (const SampleMetrics* sample : group) {
      // A sample without a project shows "-" in the project column, while the lanes' own rows
      // further down leave that cell blank.
      add(sample->project.empty() ? "-" : sample->project, sample->name,
          lanesText(run, *sample, ","), sample->counts);
    }
  }
  const std::vector<RowMetrics>& laneRows = samples.metrics.laneRows;
  // laneRows and run.lanes are matched by position, and the loop stops at the shorter of the two.
  // These rows follow all the samples, so a lane's lost reads don't get mixed in with a project.
  for (size_t l = 0; l < laneRows.size() && l < run.lanes.size(); l++) {
    add("", laneRows[l].row, run.lanes[l].name, laneRows[l]);
  }
  fprintf(dest, "\n%s across lanes%s\n", samples.qualities ? "Metrics per sample" : "Samples",
          samples.projects ? ", by project" : "");
  // The number of columns before the metrics: project, sample and lanes, or only sample and lanes.
  writeTextTable(rows, samples.projects ? 3 : 2, dest);
}

// Writes one JSON object as the value of the "samples" key. The caller has already written the key
// and ends the line after it, so nothing is printed before the first brace or after the last.
void writeSamplesJson(const RunView& run, const RunSamples& samples, FILE* dest) {
  const RunMetrics& columns = samples.metrics.columns;
  fprintf(dest, "{\"qualities\": %s, \"paired\": %s, \"index_qualities\": %s, \"projects\": [",
          samples.qualities ? "true" : "false", columns.paired ? "true" : "false",
          columns.indexQualities ? "true" : "false");
  // Empty until the first project is written, then a comma. After the loop it also tells whether
  // there was any project, which decides how the array is closed.
  const char* separator = "";
  for (const auto& group : samplesByProject(samples.metrics)) {
    // samplesByProject makes a group only when it has a sample to put in it, so the first element
    // exists, and its project is that of the whole group.
    const std::string& project = group[0]->project;
    // No project becomes null here, not the "-" of the text table. The string behind c_str() is a
    // temporary that lives until fprintf returns.
    fprintf(dest, "%s\n    {\"project\": %s, \"samples\": [", separator,
            project.empty() ? "null" : jsonString(project).c_str());
    separator = ",";
    for (size_t i = 0; i < group.size(); i++) {
      const SampleMetrics& sample = *group[i];
      fprintf(dest, "%s\n      {\"sample\": %s, \"lanes\": [", i == 0 ? "" : ",",
              jsonString(sample.name).c_str());
      for (size_t l = 0; l < sample.lanes.size(); l++) {
        fprintf(dest, "%s%s", l == 0 ? "" : ", ",
                jsonString(run.lanes[sample.lanes[l]].name).c_str());
      }
      // metricsJson has to give bare members without braces, because they are placed inside the
      // sample's object, after its "lanes" array.
      fprintf(dest, "], %s}", metricsJson(sample.counts, columns, samples.qualities).c_str());
    }
    fprintf(dest, "\n    ]}");
  }
  // With projects the bracket closes on a line of its own; with none the output is a plain [].
  fprintf(dest, "%s], \"lanes\": [", *separator == '\0' ? "" : "\n  ");
  const std::vector<RowMetrics>& laneRows = samples.metrics.laneRows;
  for (size_t l = 0; l < laneRows.size() && l < run.lanes.size(); l++) {
    fprintf(dest, "%s\n    {\"lane\": %s, \"row\": %s, %s}", l == 0 ? "" : ",",
            jsonString(run.lanes[l].name).c_str(), jsonString(laneRows[l].row).c_str(),
            metricsJson(laneRows[l], columns, samples.qualities).c_str());
  }
  fprintf(dest, "%s]}", laneRows.empty() ? "" : "\n  ");
}

// Unlike the text view, which puts all samples in one table with a project column, this makes a
// table for each group and names the project in its caption.
void writeSamplesHtml(const RunView& run, const RunSamples& samples, FILE* out) {
  const RunMetrics& columns = samples.metrics.columns;
  std::vector<std::string> heads = metricsHeads(columns, samples.qualities);
  fprintf(out, "<section id=\"samples\">\n<h2>%s across lanes%s</h2>\n",
          samples.qualities ? "Metrics per sample" : "Samples",
          samples.projects ? ", by project" : "");
  for (const auto& group : samplesByProject(samples.metrics)) {
    const std::string& project = group[0]->project;
    // Three cases: no projects in the run, so a general title and no h3 heading; a group whose
    // project is empty; and a named project. The title is escaped only when printed, as the
    // project name is part of it.
    std::string title = !samples.projects ? "The run's samples"
                        : project.empty() ? "Samples of no project"
                                          : "Project " + project;
    if (samples.projects) fprintf(out, "<h3>%s</h3>\n", escaped(title).c_str());
    fprintf(out,
            "<div class=\"table\">\n<table>\n<caption>%s: %zu sample%s, summed across "
            "lanes</caption>\n<thead><tr><th class=\"text\">Sample</th><th "
            "class=\"text\">Lanes</th>",
            escaped(title).c_str(), group.size(), group.size() == 1 ? "" : "s");
    // The loop takes a copy, so capitalising a head leaves the list as it was for the next
    // project's table. toupper needs the cast because a negative char is outside the range it
    // accepts.
    for (std::string head : heads) {
      head[0] = static_cast<char>(toupper(static_cast<unsigned char>(head[0])));  // "Reads"
      fprintf(out, "<th>%s</th>", escaped(head).c_str());
    }
    fprintf(out, "</tr></thead>\n<tbody>\n");
    for (const SampleMetrics* sample : group) {
      fprintf(out, "<tr><td class=\"text\">%s</td><td class=\"text\">%s</td>",
              escaped(sample->name).c_str(), escaped(lanesText(run, *sample, ", ")).c_str());
      for (const std::string& cell : metricsCells(sample->counts, columns, samples.qualities)) {
        fprintf(out, "<td>%s</td>", escaped(cell).c_str());
      }
      fprintf(out, "</tr>\n");
    }
    fprintf(out, "</tbody>\n</table>\n</div>\n");
  }
  fprintf(out, "</section>\n");
}

// The pairs of rows that hopped reads join, summed over the lanes, the most reads first, with
// each lane's reads.
void writeHoppingHtml(const RunView& run, FILE* out) {
  // The page shows at most 20 pairs. The template argument is spelled out because size() and the
  // literal have different types, which std::min would not accept.
  const size_t shown = std::min<size_t>(run.hopPairs.size(), 20);
  // The number of matched reads isn't kept in the run, so it is summed here as the base for the
  // percentage of hopped reads.
  int64_t matched = 0;
  for (const LaneView& lane : run.lanes) matched += lane.explanation.matched;
  fprintf(out, "<section id=\"hopping\">\n<h2>Index hopping across lanes</h2>\n");
  // This branch closes the section itself before it returns, so the tags stay balanced without the
  // table.
  if (run.hopPairs.empty()) {
    fprintf(out,
            "<p>No lost read carries the first index of one row and the second index of "
            "another.</p>\n</section>\n");
    return;
  }
  // With 35 pairs the sentence ends "35 pairs of rows; the 20 with the most reads, each pair
  // summed..."; with 20 or fewer the middle part is left out. The text built for it is a temporary
  // that lasts until fprintf returns.
  fprintf(out,
          "<p>%" PRId64 " lost reads (%s of the %" PRId64
          " matched reads) carry the first index of one row and the second index of another, in "
          "%zu %s%s, each pair summed over the lanes by its rows' codes and samples.</p>\n",
          run.hopReads, percentText(run.hopReads, matched).c_str(), matched, run.hopPairs.size(),
          run.hopPairs.size() == 1 ? "pair of rows" : "pairs of rows",
          shown < run.hopPairs.size()
              ? ("; the " + std::to_string(shown) + " with the most reads").c_str()
              : "");
  // Lane names are in the order of run.lanes, the same order as each pair's byLane, so every count
  // lands under its own lane.
  std::vector<std::string> laneHeads;
  for (const LaneView& lane : run.lanes) laneHeads.push_back(lane.name);
  writeHoppedPairsHead("Hopped pairs of rows across lanes, the most reads first", laneHeads, out);
  for (size_t i = 0; i < shown; i++) {
    const HoppedPairAcrossLanes& pair = run.hopPairs[i];
    // writeHoppedPairCells leaves the table row open, so the lanes' counts can follow as further
    // cells before the row is closed here. In the same way, the table opened by
    // writeHoppedPairsHead is closed after the loop.
    writeHoppedPairCells(pair.i1Code, pair.i1Sample, pair.i2Code, pair.i2Sample, pair.reads, out);
    for (int64_t n : pair.byLane) fprintf(out, "<td>%" PRId64 "</td>", n);
    fprintf(out, "</tr>\n");
  }
  fprintf(out, "</tbody>\n</table>\n</div>\n");
  if (shown < run.hopPairs.size()) {
    fprintf(out,
            "<p>Every pair is in the JSON (\"hopping\") and in the table of "
            "quillsplit-report --hopping.</p>\n");
  }
  fprintf(out, "</section>\n");
}

}  // namespace

// Groups come in the order in which their projects first appear, not sorted: samples of projects
// B, A, B give the group B with the first and third sample, then A with the second. The pointers
// refer into metrics.samples, so metrics must outlive the result and its samples must not be added
// to or moved meanwhile.
std::vector<std::vector<const SampleMetrics*>> samplesByProject(const RunSampleMetrics& metrics) {
  std::vector<std::vector<const SampleMetrics*>> groups;
  std::map<std::string, size_t> groupOf;
  for (const SampleMetrics& sample : metrics.samples) {
    // emplace changes nothing if the project is already known. For a new one it records the next
    // free position, and the group must then be added at once so that this position exists.
    auto at = groupOf.emplace(sample.project, groups.size());
    if (at.second) groups.emplace_back();
    groups[at.first->second].push_back(&sample);
  }
  return groups;
}

// Returns pointers into e.causes, so e must outlive the result; a temporary Explanation must not
// be passed.
std::vector<const CauseTotal*> laneCauses(const Explanation& e) {
  std::vector<const CauseTotal*> causes;
  for (const CauseTotal& c : e.causes) {
    if (c.reads > 0) causes.push_back(&c);
  }
  // The stable sort keeps causes with equal reads in the order of e.causes, so the same input
  // gives the same report each time.
  std::stable_sort(causes.begin(), causes.end(),
                   [](const CauseTotal* a, const CauseTotal* b) { return a->reads > b->reads; });
  return causes;
}

// Each entry points at the report and explanation inside run.lanes. The result is valid only while
// the run exists and its lanes vector isn't changed.
std::vector<HoppingLane> hoppingLanes(const RunView& run) {
  std::vector<HoppingLane> lanes;
  for (const LaneView& lane : run.lanes)
    lanes.push_back({lane.name, &lane.report, &lane.explanation});
  return lanes;
}

// Adds up the lanes' explanations; the samples across lanes are not filled in here. The lanes are
// moved into the run before anything else, since the later steps read them there and hoppingLanes
// takes their addresses.
RunView makeRunView(std::vector<LaneView> lanes) {
  RunView run;
  run.lanes = std::move(lanes);
  // One slot for each cause, found by the cause's own number, so the values of Cause must run from
  // 0 to kCauseCount - 1 without gaps.
  std::vector<CauseAcrossLanes> causes(kCauseCount);
  for (int c = 0; c < kCauseCount; c++) {
    causes[static_cast<size_t>(c)].cause = static_cast<Cause>(c);
    // Each cause starts with a zero for every lane, so byLane has the same length and order as
    // run.lanes even if a lane doesn't list the cause.
    causes[static_cast<size_t>(c)].byLane.assign(run.lanes.size(), 0);
  }
  for (size_t l = 0; l < run.lanes.size(); l++) {
    const Explanation& e = run.lanes[l].explanation;
    run.reads += e.reads;
    run.lost += e.lost;
    for (const CauseTotal& c : e.causes) {
      CauseAcrossLanes& across = causes[static_cast<size_t>(c.cause)];
      // The lane's count is set while the run's total is added to, so the two agree as long as a
      // lane lists each cause once.
      across.byLane[l] = c.reads;
      across.reads += c.reads;
    }
  }
  for (CauseAcrossLanes& c : causes) {
    // Causes without reads in any lane are dropped. Moving out of the slot is fine because the
    // slots aren't used again.
    if (c.reads > 0) run.causes.push_back(std::move(c));
  }
  for (const LaneView& lane : run.lanes) run.hopReads += lane.explanation.hopReads;
  run.hopPairs = hoppingAcrossLanes(hoppingLanes(run));
  // The slots were in the order of Cause, and the stable sort keeps that order for ties: totals of
  // 60, 300 and 60 become 300, then the two 60s as they stood.
  std::stable_sort(
      run.causes.begin(), run.causes.end(),
      [](const CauseAcrossLanes& a, const CauseAcrossLanes& b) { return a.reads > b.reads; });
  return run;
}

void writeRunViewText(const RunView& run, const RunSource& source, FILE* dest) {
  fprintf(dest, "quillsplit-report %s: a run of %zu lanes%s%s\n", source.version.c_str(),
          run.lanes.size(), source.title.empty() ? "" : ": ", source.title.c_str());
  fprintf(dest, "%" PRId64 " reads, %" PRId64 " lost (%s)\n", run.reads, run.lost,
          percentText(run.lost, run.reads).c_str());
  // The widths here repeat those of the row format below, and both have to change together for the
  // columns to line up.
  fprintf(dest, "\nLanes\n  %-12s %12s %12s %8s  %s\n", "lane", "reads", "lost", "of lane",
          "samples");
  for (const LaneView& lane : run.lanes) {
    const Explanation& e = lane.explanation;
    fprintf(dest, "  %-12s %12" PRId64 " %12" PRId64 " %8s  %zu\n", lane.name.c_str(), e.reads,
            e.lost, percentText(e.lost, e.reads).c_str(), lane.report.rows.size());
  }
  if (run.samples) writeSamplesText(run, *run.samples, dest);
  // Without lost reads there would be a head and no rows, so the whole table is left out.
  if (run.lost > 0) {
    fprintf(dest, "\nLost reads by cause, across lanes, largest first\n  %-40s %12s %8s %8s",
            "cause", "reads", "of lost", "of all");
    // A column for each lane in the order of run.lanes, which is the order of byLane in the rows
    // below.
    for (const LaneView& lane : run.lanes) fprintf(dest, " %12s", lane.name.c_str());
    fprintf(dest, "\n");
    for (const CauseAcrossLanes& c : run.causes) {
      fprintf(dest, "  %-40s %12" PRId64 " %8s %8s", causeTitle(c.cause), c.reads,
              percentText(c.reads, run.lost).c_str(), percentText(c.reads, run.reads).c_str());
      for (int64_t n : c.byLane) fprintf(dest, " %12" PRId64, n);
      fprintf(dest, "\n");
    }
  }
  fprintf(dest, "\nEach lane's verdict\n");
  for (const LaneView& lane : run.lanes) {
    const Explanation& e = lane.explanation;
    fprintf(dest, "%s: %" PRId64 " of %" PRId64 " reads lost (%s)", lane.name.c_str(), e.lost,
            e.reads, percentText(e.lost, e.reads).c_str());
    std::string causes = causesText(e);
    fprintf(dest, "%s%s\n", causes.empty() ? "" : ": ", causes.c_str());
    for (const std::string& note : e.notes) fprintf(dest, "  note: %s\n", note.c_str());
    if (!e.complete) fprintf(dest, "  %s\n", incompleteText(lane.report, e).c_str());
    for (const std::string& change : laneChanges(e)) {
      fprintf(dest, "  change: %s\n", change.c_str());
    }
  }
}

// The JSON is written by hand, so each list puts the comma before every element but the first.
// jsonString adds the quotes itself; causeKey is put between quotes as it is, so a key must
// contain nothing that needs escaping.
void writeRunViewJson(const RunView& run, const RunSource& source, FILE* dest) {
  fprintf(dest, "{\n  \"program\": \"quillsplit-report\",\n  \"version\": %s,\n",
          jsonString(source.version).c_str());
  fprintf(dest, "  \"title\": %s,\n  \"run\": %s,\n",
          source.title.empty() ? "null" : jsonString(source.title).c_str(),
          source.run.empty() ? "null" : jsonString(source.run).c_str());
  // lost_share is a fraction, unlike the percentages in the text and HTML: 60 lost of 1200 reads
  // gives 0.05.
  fprintf(dest, "  \"reads\": %" PRId64 ",\n  \"lost\": %" PRId64 ",\n  \"lost_share\": %s,\n",
          run.reads, run.lost, number(share(run.lost, run.reads)).c_str());
  fprintf(dest, "  \"lanes\": [");
  for (size_t l = 0; l < run.lanes.size(); l++) {
    const LaneView& lane = run.lanes[l];
    const Explanation& e = lane.explanation;
    // source.reports is matched to the lanes by position. A lane beyond its end gets an empty
    // string for "report", so the key is present for each lane.
    fprintf(dest,
            "%s\n    {\"lane\": %s, \"report\": %s, \"samples\": %zu, \"reads\": %" PRId64
            ", \"lost\": %" PRId64 ", \"lost_share\": %s, \"complete\": %s, \"causes\": [",
            l == 0 ? "" : ",", jsonString(lane.name).c_str(),
            jsonString(l < source.reports.size() ? source.reports[l] : "").c_str(),
            lane.report.rows.size(), e.reads, e.lost, number(e.lostShare).c_str(),
            e.complete ? "true" : "false");
    // A flag stands in for an index here, because the loop runs over laneCauses directly.
    bool first = true;
    for (const CauseTotal* c : laneCauses(e)) {
      fprintf(dest, "%s{\"cause\": \"%s\", \"reads\": %" PRId64 "}", first ? "" : ", ",
              causeKey(c->cause), c->reads);
      first = false;
    }
    fprintf(dest, "], \"notes\": [");
    for (size_t i = 0; i < e.notes.size(); i++) {
      fprintf(dest, "%s%s", i == 0 ? "" : ", ", jsonString(e.notes[i]).c_str());
    }
    fprintf(dest, "], \"changes\": [");
    std::vector<std::string> changes = laneChanges(e);
    for (size_t i = 0; i < changes.size(); i++) {
      fprintf(dest, "%s%s", i == 0 ? "" : ", ", jsonString(changes[i]).c_str());
    }
    // These are the pairs of this lane alone; the pairs summed over the lanes follow in the run's
    // own "hopping" array.
    fprintf(dest, "], \"hop_reads\": %" PRId64 ", \"hopping\": %s}", e.hopReads,
            hopPairsJson(lane.report, e, "      ").c_str());
  }
  fprintf(dest, "%s],\n  \"causes\": [", run.lanes.empty() ? "" : "\n  ");
  for (size_t i = 0; i < run.causes.size(); i++) {
    const CauseAcrossLanes& c = run.causes[i];
    fprintf(dest,
            "%s\n    {\"cause\": \"%s\", \"title\": %s, \"reads\": %" PRId64
            ", \"share_of_lost\": %s, \"share_of_all\": %s, \"by_lane\": [",
            i == 0 ? "" : ",", causeKey(c.cause), jsonString(causeTitle(c.cause)).c_str(), c.reads,
            number(share(c.reads, run.lost)).c_str(), number(share(c.reads, run.reads)).c_str());
    // by_lane carries no names: its positions are those of the "lanes" array above, including
    // zeros for lanes without the cause.
    for (size_t l = 0; l < c.byLane.size(); l++) {
      fprintf(dest, "%s%" PRId64, l == 0 ? "" : ", ", c.byLane[l]);
    }
    fprintf(dest, "]}");
  }
  fprintf(dest, "%s],\n  \"hop_reads\": %" PRId64 ",\n  \"hopping\": [",
          run.causes.empty() ? "" : "\n  ", run.hopReads);
  // All pairs are written, without the limit of 20 that the HTML page has, and the page refers its
  // readers here for the rest.
  for (size_t i = 0; i < run.hopPairs.size(); i++) {
    const HoppedPairAcrossLanes& pair = run.hopPairs[i];
    fprintf(dest,
            "%s\n    {\"i1_code\": %s, \"i1_sample\": %s, \"i2_code\": %s, \"i2_sample\": %s, "
            "\"reads\": %" PRId64 ", \"by_lane\": [",
            i == 0 ? "" : ",", jsonString(pair.i1Code).c_str(), jsonString(pair.i1Sample).c_str(),
            jsonString(pair.i2Code).c_str(), jsonString(pair.i2Sample).c_str(), pair.reads);
    for (size_t l = 0; l < pair.byLane.size(); l++) {
      fprintf(dest, "%s%" PRId64, l == 0 ? "" : ", ", pair.byLane[l]);
    }
    fprintf(dest, "]}");
  }
  fprintf(dest, "%s],\n  \"samples\": ", run.hopPairs.empty() ? "" : "\n  ");
  // The key is written either way, with null when the run has no samples across lanes, so a reader
  // can tell that from an empty list.
  if (run.samples) {
    writeSamplesJson(run, *run.samples, dest);
  } else {
    fprintf(dest, "null");
  }
  fprintf(dest, "\n}\n");
}

void writeRunViewHtml(const RunView& run, const RunSource& source, FILE* out) {
  std::string heading = source.title.empty() ? "quillsplit run" : source.title;
  fprintf(out,
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  fprintf(out, "<title>%s: %" PRId64 " reads, %s lost</title>\n", escaped(heading).c_str(),
          run.reads, percentText(run.lost, run.reads).c_str());
  // The style sheet is written into the page itself, not linked, so the page needs no second file
  // for it.
  fprintf(out, "<style>%s</style>\n</head>\n<body>\n<header>\n<h1>%s</h1>\n", pageStyle(),
          escaped(heading).c_str());
  fprintf(out,
          "<p class=\"sources\">A run of %zu lanes with different samples, each from its "
          "own report</p>\n</header>\n<main>\n",
          run.lanes.size());

  fprintf(out, "<section id=\"verdict\" class=\"verdict\">\n<h2>Verdict</h2>\n");
  fprintf(out,
          "<p>%" PRId64 " of %" PRId64
          " reads were lost (%s), each lane's causes the "
          "largest first:</p>\n<ol>\n",
          run.lost, run.reads, percentText(run.lost, run.reads).c_str());
  for (const LaneView& lane : run.lanes) {
    const Explanation& e = lane.explanation;
    fprintf(out, "<li><p><strong>%s</strong>: %" PRId64 " of %" PRId64 " reads lost (%s)%s%s</p>\n",
            escaped(lane.name).c_str(), e.lost, e.reads, percentText(e.lost, e.reads).c_str(),
            e.lost > 0 ? ": " : "", escaped(causesText(e)).c_str());
    for (const std::string& note : e.notes) {
      fprintf(out, "<p class=\"why\">Note: %s</p>\n", escaped(note).c_str());
    }
    if (!e.complete) {
      fprintf(out, "<p class=\"why\">%s</p>\n", escaped(incompleteText(lane.report, e)).c_str());
    }
    std::vector<std::string> changes = laneChanges(e);
    // Also reached when the lane has advice but each change is empty or starts with "none", since
    // laneChanges drops those.
    if (changes.empty()) fprintf(out, "<p class=\"change\">Change: none advised</p>\n");
    for (const std::string& change : changes) {
      fprintf(out, "<p class=\"change\">Change: %s</p>\n", escaped(change).c_str());
    }
    fprintf(out, "</li>\n");
  }
  fprintf(out, "</ol>\n</section>\n");

  fprintf(out,
          "<section id=\"lanes\">\n<h2>Lanes</h2>\n<div class=\"table\">\n<table>\n"
          "<caption>Reads and lost reads per lane</caption>\n<thead><tr><th class=\"text\">Lane"
          "</th><th>Samples</th><th>Reads</th><th>Lost</th><th>Of lane</th></tr></thead>\n"
          "<tbody>\n");
  for (const LaneView& lane : run.lanes) {
    const Explanation& e = lane.explanation;
    fprintf(out,
            "<tr><td class=\"text\">%s</td><td>%zu</td><td>%" PRId64 "</td><td>%" PRId64
            "</td><td>%s</td></tr>\n",
            escaped(lane.name).c_str(), lane.report.rows.size(), e.reads, e.lost,
            percentText(e.lost, e.reads).c_str());
  }
  // The footer takes the run's totals as makeRunView summed them. The sample count stays blank,
  // because a sample may lie in several lanes and the sum of the lanes' counts would count it more
  // than once.
  fprintf(out,
          "</tbody>\n<tfoot><tr><th class=\"text\">run</th><th></th><th>%" PRId64
          "</th><th>%" PRId64 "</th><th>%s</th></tr></tfoot>\n</table>\n</div>\n</section>\n",
          run.reads, run.lost, percentText(run.lost, run.reads).c_str());
  if (run.samples) writeSamplesHtml(run, *run.samples, out);

  fprintf(out,
          "<section id=\"lost\">\n<h2>Lost reads by cause, across lanes</h2>\n<div "
          "class=\"table\">\n<table>\n<caption>Lost reads by cause, the largest first</caption>\n"
          "<thead><tr><th class=\"text\">Cause</th><th>Reads</th><th>Of lost</th><th>Of all</th>");
  for (const LaneView& lane : run.lanes) fprintf(out, "<th>%s</th>", escaped(lane.name).c_str());
  fprintf(out, "</tr></thead>\n<tbody>\n");
  for (const CauseAcrossLanes& c : run.causes) {
    fprintf(out, "<tr><td class=\"text\">%s</td><td>%" PRId64 "</td><td>%s</td><td>%s</td>",
            causeTitle(c.cause), c.reads, percentText(c.reads, run.lost).c_str(),
            percentText(c.reads, run.reads).c_str());
    for (int64_t n : c.byLane) fprintf(out, "<td>%" PRId64 "</td>", n);
    fprintf(out, "</tr>\n");
  }
  fprintf(out, "</tbody>\n</table>\n</div>\n</section>\n");
  // A comma in a row's code separates two index codes, as in "ACGT,TTGA". Hopping joins the first
  // index of one row with the second of another, so the section appears only if some lane has such
  // a row, and then even when no pair was found.
  bool dual = false;
  for (const LaneView& lane : run.lanes) {
    for (const RowTally& row : lane.report.rows) {
      dual = dual || row.code.find(',') != std::string::npos;
    }
  }
  if (dual) writeHoppingHtml(run, out);
  fprintf(out, "</main>\n<footer>Written by quillsplit-report %s.</footer>\n</body>\n</html>\n",
          escaped(source.version).c_str());
}

// Returns pairs of file name and content and writes nothing to disk. Each content is a block of #
// lines with MultiQC's YAML settings, then a tab-separated table whose column names must match the
// keys under "headers".
std::vector<std::pair<std::string, std::string>> runViewMultiqcFiles(const RunView& run,
                                                                     const RunSource& source) {
  std::string prefix = multiqcRowPrefix(source);
  std::string lanes =
      "# id: 'quillsplit_lanes'\n"
      "# section_name: 'quillsplit: lanes'\n"
      "# section_anchor: 'quillsplit_lanes_section'\n"
      "# description: 'Reads and lost reads of each lane of the run, and of the run.'\n"
      "# plot_type: 'table'\n"
      "# pconfig:\n"
      "#     id: 'quillsplit_lanes_table'\n"
      "#     title: 'quillsplit: lanes'\n"
      "# headers:\n"
      "#     reads:\n"
      "#         title: 'Reads'\n"
      "#         format: '{:,.0f}'\n"
      "#     lost:\n"
      "#         title: 'Lost'\n"
      "#         format: '{:,.0f}'\n"
      "#     lost_share:\n"
      "#         title: '% lost'\n"
      "#         suffix: '%'\n"
      "#         max: 100\n"
      "Lane\treads\tlost\tlost_share\n";
  // This buffer hides the function share within this method, and holds a percentage with two
  // decimals, not a fraction: 30 lost of 1200 gives "2.50".
  char share[32];
  for (const LaneView& lane : run.lanes) {
    snprintf(share, sizeof share, "%.2f", perc(lane.explanation.lost, lane.explanation.reads));
    // The cells must keep the order of the column line above: lane, reads, lost, lost_share. The
    // lane's name passes through multiqcCell because it is free text in a tab-separated line.
    lanes += prefix + multiqcCell(lane.name) + "\t" + std::to_string(lane.explanation.reads) +
             "\t" + std::to_string(lane.explanation.lost) + "\t" + share + "\n";
  }
  snprintf(share, sizeof share, "%.2f", perc(run.lost, run.reads));
  lanes += prefix + "all lanes\t" + std::to_string(run.reads) + "\t" + std::to_string(run.lost) +
           "\t" + share + "\n";
  std::vector<std::pair<std::string, std::string>> files = {{"quillsplit_lanes_mqc.tsv", lanes}};
  // A run without samples across lanes yields the lanes' table alone.
  if (!run.samples) return files;
  const RunSamples& samples = *run.samples;
  const RunMetrics& columns = samples.metrics.columns;
  std::string table =
      "# id: 'quillsplit_samples'\n"
      "# section_name: 'quillsplit: samples across lanes'\n"
      "# section_anchor: 'quillsplit_samples_section'\n"
      "# description: 'Each sample''s reads, yield and qualities, summed over the lanes of the "
      "run, by project.'\n"
      "# plot_type: 'table'\n"
      "# pconfig:\n"
      "#     id: 'quillsplit_samples_table'\n"
      "#     title: 'quillsplit: samples across lanes'\n"
      "# headers:\n"
      "#     project:\n"
      "#         title: 'Project'\n"
      "#     lanes:\n"
      "#         title: 'Lanes'\n"
      "#     sample_reads:\n"
      "#         title: 'Reads'\n"
      "#         format: '{:,.0f}'\n";
  if (samples.qualities) {
    // the general-statistics columns, as table headers: a mapping, not a list
    std::string config = multiqcMetricsConfig(columns);
    // Each "#     - key:" becomes "#     key:", at the same depth as the project and lanes keys
    // above. The replacement no longer contains the dash, so searching again from the same
    // position moves on to the next item and the loop ends.
    size_t at = 0;
    while ((at = config.find("#     - ", at)) != std::string::npos) config.replace(at, 8, "#     ");
    table += config;
  }
  // not "reads": MultiQC makes an HTML id of a column's key, and the lanes' table has that one
  table += "Sample\tproject\tlanes\tsample_reads";
  // The metric columns are added to the heads, the cells and the settings under the same
  // condition; if one of the three differed, values would stand under the wrong column.
  if (samples.qualities) table += multiqcMetricsHeads(columns);
  table += "\n";
  for (const auto& group : samplesByProject(samples.metrics)) {
    for (const SampleMetrics* sample : group) {
      // Name, project, lanes and reads, in the order of the heads. The lanes are joined by a comma
      // and a space, so they stay within one tab-separated cell.
      table += prefix + multiqcCell(sample->name) + "\t" +
               (sample->project.empty() ? "-" : multiqcCell(sample->project)) + "\t" +
               multiqcCell(lanesText(run, *sample, ", ")) + "\t" +
               std::to_string(sample->counts.reads);
      if (samples.qualities) table += multiqcMetricsCells(sample->counts, columns);
      table += "\n";
    }
  }
  files.emplace_back("quillsplit_samples_mqc.tsv", table);
  return files;
}
