// The run's page: one HTML file with inline CSS and SVG, nothing fetched, no script needed.

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include "reportWriting.h"
#include "views.h"

namespace {

std::string escaped(const std::string& text) { return htmlEscaped(text); }

// the hopped pairs a page lists; the JSON and the TSV hold every one
const size_t kTopHoppedPairs = 20;

// One decimal is enough for a CSS percentage; widthOf adds the sign.
std::string number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Fills for 0, 1, 2... mismatches: dark to light, so that they read in greyscale too.
const char* const kDistanceFills[] = {"#08306b", "#2f6fae", "#6baed6", "#b3d3ea", "#deebf7"};
// Distances beyond the palette share its lightest fill: with five fills, 2 picks the third and 7
// is held at index 4.
std::string distanceFill(size_t d) {
  return kDistanceFills[std::min(d, sizeof kDistanceFills / sizeof kDistanceFills[0] - 1)];
}

// It is printed as a %s argument, not as a format, so percent signs such as the one in "45%" can
// stand undoubled.
const char* const kStyle = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif;
  color: #1a1a1a; background: #fff; margin: 0 auto; padding: 1rem 1.25rem 3rem; max-width: 1100px; }
h1 { font-size: 1.5rem; margin: 0.2rem 0 0.4rem; }
h2 { font-size: 1.2rem; margin: 2rem 0 0.6rem; border-bottom: 2px solid #d0d7de; padding-bottom: 0.2rem; }
h3 { font-size: 1rem; margin: 1.2rem 0 0.4rem; }
.sources { color: #555; font-size: 0.85rem; overflow-wrap: anywhere; }
.summary { display: grid; grid-template-columns: repeat(auto-fit, minmax(9.5rem, 1fr)); gap: 0.6rem;
  margin: 0; }
.summary div { border: 1px solid #d0d7de; border-radius: 6px; padding: 0.5rem 0.7rem; }
.summary dt { font-size: 0.8rem; color: #555; }
.summary dd { margin: 0; font-size: 1.15rem; font-weight: 600; overflow-wrap: anywhere; }
.warning { border-left: 5px solid #b42318; background: #fef3f2; padding: 0.5rem 0.8rem; margin: 0.8rem 0; }
.verdict { border: 2px solid #1a1a1a; border-radius: 6px; padding: 0.2rem 0.9rem 0.6rem; margin: 0.6rem 0; }
.verdict h2 { margin-top: 0.6rem; border-bottom: none; }
.verdict ol { padding-left: 1.3rem; margin: 0.3rem 0; }
.verdict li { margin: 0.5rem 0; overflow-wrap: anywhere; }
.verdict li p { margin: 0.1rem 0; }
.chart { overflow: auto; border: 1px solid #d0d7de; border-radius: 6px; margin: 0.4rem 0; }
.chart.long { max-height: 70vh; }
.bars { display: grid; grid-template-columns: minmax(4rem, min(14rem, 45%)) minmax(3rem, 1fr) max-content;
  column-gap: 0.5rem; font-size: 12px; line-height: 1.2; padding: 0.4rem 0.5rem; }
.bars .row { display: contents; }
.bars .row > span { padding: 2px 0; }
.bars .label { text-align: right; overflow-wrap: anywhere; }
.bars .head { font-weight: 600; }
.bars .track { position: relative; display: flex; align-items: center; min-width: 0; }
.bars .seg { flex: none; height: 12px; }
.bars .even { position: absolute; top: 0; bottom: 0; border-left: 2px dashed #b42318; }
.bars .count { text-align: right; font-variant-numeric: tabular-nums; }
.bars .starved > span { background: #fde8e6; font-weight: 700; }
.bars .dominant > span { background: #fff4d6; font-weight: 700; }
.legend { display: flex; flex-wrap: wrap; gap: 0.4rem 1rem; font-size: 0.85rem; margin: 0.3rem 0; padding: 0;
  list-style: none; }
.legend span { display: inline-block; width: 0.9rem; height: 0.9rem; border: 1px solid #333;
  vertical-align: -0.15rem; margin-right: 0.3rem; }
.table { overflow-x: auto; margin: 0.4rem 0; }
table { border-collapse: collapse; font-size: 0.85rem; }
caption { text-align: left; font-weight: 600; padding: 0.3rem 0; }
th, td { border-bottom: 1px solid #e3e7eb; padding: 0.2rem 0.5rem; text-align: right; white-space: nowrap; }
th { background: #f3f5f7; position: sticky; top: 0; }
td.text, th.text { text-align: left; white-space: normal; }
td.text { overflow-wrap: break-word; }
code { font-family: ui-monospace, "DejaVu Sans Mono", Consolas, monospace; font-size: 0.85em;
  white-space: nowrap; }
tr.starved td { background: #fde8e6; }
tr.dominant td { background: #fff4d6; }
.flag { font-weight: 700; }
.change { font-weight: 600; }
.verdict .why { font-size: 0.85rem; color: #444; margin-bottom: 0.3rem; }
footer { margin-top: 2rem; color: #666; font-size: 0.8rem; }
@media (max-width: 600px) { body { padding: 0.6rem; font-size: 14px; } h1 { font-size: 1.25rem; } }
@media print {
  body { max-width: none; padding: 0; }
  .chart, .chart.long, .table { max-height: none; overflow: visible; border: none; }
  th { position: static; }
  h2 { break-after: avoid; }
  tr, .summary div { break-inside: avoid; }
}
)";

// The label of a row in charts: its name, else its code; flagged when starved or dominant.
std::string chartLabel(const RunReport& report, const RowBalance& b) {
  // The text is cut before it is escaped, which is left to the caller: cutting afterwards could
  // split an HTML entity in two. The starved or dominant band is also the caller's to add.
  const RowTally& row = report.rows[static_cast<size_t>(b.row)];
  return cutText(row.name.empty() ? row.code : row.name, 30);
}

// The change first, then the evidence for it in smaller print.
void writeAdviceItem(const Advice& a, FILE* out) {
  // Advice with no command-line change gets no "Change:" line, only its evidence.
  if (!a.change.empty()) {
    fprintf(out, "<p class=\"change\">Change: %s</p>\n", escaped(a.change).c_str());
  }
  fprintf(out, "<p class=\"why\">%s</p>\n", escaped(a.text).c_str());
}

// What went wrong, before any chart: each cause of lost reads, the largest first, with the
// advice about it and the change it implies, then the advice that no cause owns.
void writeVerdict(const RunReport& report, const Explanation& e, FILE* out) {
  fprintf(out, "<section id=\"verdict\" class=\"verdict\">\n<h2>Verdict</h2>\n");
  // With no sheet nothing was routed, so causes and advice have no meaning here; the section is
  // closed before the early return to keep the page well formed.
  if (!report.hasSheet) {
    fprintf(out, "<p>The run had no sample sheet (-S): no read was routed, none was lost.</p>\n");
    fprintf(out, "</section>\n");
    return;
  }
  // These reads did reach a row, so they are not part of the lost count and need a warning of
  // their own, even in a run that lost nothing.
  if (e.takenByEarlier > 0) {
    fprintf(out, "<p class=\"warning\"><strong>WARNING: %s.</strong></p>\n",
            escaped(takenText(e)).c_str());
  }
  for (const std::string& note : e.notes) {
    fprintf(out, "<p class=\"note\">Note: %s</p>\n", escaped(note).c_str());
  }
  if (!e.complete) {
    fprintf(out, "<p class=\"warning\">%s</p>\n", escaped(incompleteText(report, e)).c_str());
  }
  if (e.lost == 0) {
    fprintf(out, "<p>No read was lost: all %" PRId64 " reads went to a sample.</p>\n", e.reads);
  } else {
    fprintf(out,
            "<p>%" PRId64 " of %" PRId64 " reads were lost (%s), the largest cause first:</p>\n",
            e.lost, e.reads, percentText(e.lost, e.reads).c_str());
  }
  // Pointers are sorted instead of the causes themselves, because e.causes stays in the order
  // tried, which the table in writeLost relies on. Causes without reads are left out, so advice
  // about them falls to the last loop.
  std::vector<const CauseTotal*> causes;
  for (const CauseTotal& c : e.causes) {
    if (c.reads > 0) causes.push_back(&c);
  }
  // A stable sort keeps causes with equal reads in the order they are tried.
  std::stable_sort(causes.begin(), causes.end(),
                   [](const CauseTotal* a, const CauseTotal* b) { return a->reads > b->reads; });
  // Set once the list has been opened. The first item, from either loop, writes the <ol>, so a
  // verdict without items leaves no empty list behind.
  bool listed = false;
  for (const CauseTotal* c : causes) {
    fprintf(out, "%s<li><p><strong>%s</strong>: %" PRId64 " lost reads (%s of lost)</p>\n",
            listed ? "" : "<ol>\n", causeTitle(c->cause), c->reads,
            percentText(c->reads, e.lost).c_str());
    listed = true;
    bool advised = false;
    for (const Advice& a : e.advice) {
      // An empty optional differs from every cause, so advice without a cause is passed over here
      // and written by the loop below.
      if (a.cause != c->cause) continue;
      writeAdviceItem(a, out);
      advised = true;
    }
    if (!advised) fprintf(out, "<p class=\"change\">Change: none advised</p>\n");
    fprintf(out, "</li>\n");
  }
  // Writes what the first loop did not: advice without a cause and advice whose cause lost no
  // reads. Both loops test against the same list of causes, so each piece of advice appears once
  // as long as that list holds a cause only once.
  for (const Advice& a : e.advice) {
    bool owned = false;
    for (const CauseTotal* c : causes) owned = owned || a.cause == c->cause;
    if (owned) continue;
    fprintf(out, "%s<li>", listed ? "" : "<ol>\n");
    listed = true;
    writeAdviceItem(a, out);
    fprintf(out, "</li>\n");
  }
  fprintf(out, "%s</section>\n", listed ? "</ol>\n" : "");
}

void writeSummary(const RunReport& report, const Explanation& e, FILE* out) {
  fprintf(out, "<section id=\"summary\">\n<h2>Run summary</h2>\n<dl class=\"summary\">\n");
  // The value is written as it stands, so text that comes from the run must be escaped by the
  // caller, as the cluster lines are below.
  auto item = [out](const char* term, const std::string& value) {
    fprintf(out, "<div><dt>%s</dt><dd>%s</dd></div>\n", term, value.c_str());
  };
  item("Reads", std::to_string(e.reads));
  // These figures come from routing reads to rows, so a run without a sheet shows only its reads,
  // its distinct codes and the clusters.
  if (report.hasSheet) {
    item("Lost (matched no sample)",
         std::to_string(e.lost) + " (" + percentText(e.lost, e.reads) + ")");
    const Threshold& t = report.config.threshold;
    // Two thresholds are spelled out per index, because a bare pair of numbers would not tell
    // which index each belongs to.
    item("Mismatches allowed per index part (-t)",
         t.twoNumbers ? std::to_string(t.first) + " in the first index, " +
                            std::to_string(t.second) + " in the second"
                      : t.text());
    item("Minimum distance between barcodes", std::to_string(report.minDistance));
    item("Samples", std::to_string(report.rows.size()));
    item("Even share per sample", std::to_string(e.evenShare) + " reads");
    // Hops are set against the matched reads, not all reads, the same base as hopRate: 5 hops with
    // 1000 matched reads are 0.5 percent, however many reads were lost.
    item("Index hops", std::to_string(e.hopReads) + " (" + percentText(e.hopReads, e.matched) +
                           " of matched reads)");
  }
  item("Distinct codes", std::to_string(report.distinctCodes));
  for (const std::string& line : clusterLines(report)) item("Run folder clusters", escaped(line));
  fprintf(out, "</dl>\n");
  if (!report.tiles.empty()) {
    fprintf(out, "<p>Of the run folder's clusters, %s.</p>\n", failedFilterText(report).c_str());
  }
  if (e.clashWarning) {
    fprintf(out,
            "<p class=\"warning\"><strong>WARNING: threshold allows for barcode clashes!</strong>");
    // The positions are -1 when there is no pair, as with a single row, and must not be used as
    // rows then.
    if (e.closest.first >= 0) {
      fprintf(out, " The closest rows, %d apart: %s and %s.", e.closest.distance,
              escaped(rowLabel(report, e, e.closest.first)).c_str(),
              escaped(rowLabel(report, e, e.closest.second)).c_str());
    }
    fprintf(out, "</p>\n");
  }
  if (!e.clashes.empty()) {
    fprintf(out, "<p>Row pairs that can both claim a read at -t %s: %zu</p>\n<ul>\n",
            report.config.threshold.text().c_str(), e.clashes.size());
    // The line above gives the full number of pairs; only the first 20 are spelled out. With 23
    // pairs the list ends in "and 3 more pairs".
    for (size_t i = 0; i < e.clashes.size() && i < 20; i++) {
      fprintf(out, "<li>%s</li>\n", escaped(clashText(report, e, e.clashes[i])).c_str());
    }
    if (e.clashes.size() > 20) fprintf(out, "<li>and %zu more pairs</li>\n", e.clashes.size() - 20);
    fprintf(out, "</ul>\n");
  }
  if (!report.hasSheet) {
    fprintf(out, "<p>The run had no sample sheet (-S): no read was routed, none was lost.</p>\n");
  }
  fprintf(out, "</section>\n");
}

// A share of the chart's scale as a CSS width.
std::string widthOf(int64_t reads, int64_t most) {
  // The zero test avoids a division by zero when the chart has no reads at all. 25 reads on a
  // scale of 200 give "12.5%".
  return number(most == 0 ? 0 : 100.0 * static_cast<double>(reads) / static_cast<double>(most)) +
         "%";
}

// Charts are HTML bars in a grid: the label, the bar and the count are columns that share the
// width they get, so a phone's screen shows every column without scrolling sideways.
void writeSampleChart(const RunReport& report, const Explanation& e, FILE* out) {
  // The extra bar has the index report.rows.size(), which is how the loop below tells it from a
  // sample's.
  size_t bars = report.rows.size() + 1;  // the lost reads last
  // The scale covers the lost bar, the even share and the largest sample, so that no bar and no
  // dashed line runs past its track. With 50 lost, an even share of 100 and a largest sample of
  // 80, the full width stands for 100 reads.
  int64_t most = std::max<int64_t>(e.lost, e.evenShare);
  for (const RowBalance& b : e.balance) most = std::max(most, b.reads);
  // The first row stands for all of them: the legend has one entry for each distance it counts,
  // and none when the sheet has no rows.
  size_t columns = report.rows.empty() ? 0 : report.rows[0].byDistance.size();

  fprintf(out, "<section id=\"samples\">\n<h2>Reads per sample</h2>\n");
  fprintf(out, "<ul class=\"legend\" aria-label=\"Legend\">");
  for (size_t d = 0; d < columns; d++) {
    fprintf(out, "<li><span style=\"background:%s\"></span>%zu mismatch%s</li>",
            distanceFill(d).c_str(), d, d == 1 ? "" : "es");
  }
  fprintf(out,
          "<li><span style=\"background:#9a9a9a\"></span>lost</li>"
          "<li><span style=\"background:#fde8e6\"></span>starved (under a quarter of an even "
          "share)</li><li><span style=\"background:#fff4d6\"></span>dominant (over three even "
          "shares)</li><li>dashed line: even share (%" PRId64 " reads)</li></ul>\n",
          e.evenShare);
  // Over 30 bars, the lost one included, the chart takes the "long" class, whose style limits its
  // height and lets it scroll. A sheet of 30 samples is the first to get it.
  fprintf(out,
          "<div class=\"chart%s\">\n<div class=\"bars\" role=\"img\" aria-label=\"Reads per "
          "sample, stacked by mismatches from its index; numbers in the table of samples\">\n",
          bars > 30 ? " long" : "");
  fprintf(out,
          "<div class=\"row\"><span class=\"label head\">Sample</span><span class=\"head\">Reads, "
          "stacked by mismatches</span><span class=\"count head\">Reads</span></div>\n");
  // The mark has the same position in each track, so it is built once. It is left out when the
  // even share is 0, where it would only mark the left edge.
  std::string even =
      e.evenShare > 0
          ? "<span class=\"even\" style=\"left:" + widthOf(e.evenShare, most) + "\"></span>"
          : "";
  // Balance and rows are read with the same index, so e.balance must hold one entry per row, in
  // the sheet's order.
  for (size_t i = 0; i < bars; i++) {
    bool lostBar = i == report.rows.size();
    std::string label = lostBar ? "lost (no sample)" : chartLabel(report, e.balance[i]);
    int64_t reads = lostBar ? e.lost : e.balance[i].reads;
    const char* band = "";
    // The leading space matters: the band is appended to the class "row", giving "row starved" or
    // "row dominant".
    if (!lostBar && e.balance[i].starved) band = " starved";
    if (!lostBar && e.balance[i].dominant) band = " dominant";
    fprintf(out,
            "<div class=\"row%s\"><span class=\"label\">%s</span><span class=\"track\" "
            "title=\"%s: %" PRId64 " reads\">",
            band, escaped(label).c_str(), escaped(label).c_str(), reads);
    if (lostBar) {
      fprintf(out, "<span class=\"seg\" style=\"width:%s;background:#9a9a9a\"></span>",
              widthOf(reads, most).c_str());
    } else {
      const RowTally& row = report.rows[i];
      // Each segment is scaled by the chart's maximum, not by the row's own reads, so the segments
      // side by side are as long as their sum and rows can be compared. Empty distances are
      // skipped.
      for (size_t d = 0; d < row.byDistance.size(); d++) {
        if (row.byDistance[d] == 0) continue;
        fprintf(out,
                "<span class=\"seg\" style=\"width:%s;background:%s\" title=\"%s, %zu "
                "mismatch%s: %" PRId64 " reads\"></span>",
                widthOf(row.byDistance[d], most).c_str(), distanceFill(d).c_str(),
                escaped(label).c_str(), d, d == 1 ? "" : "es", row.byDistance[d]);
      }
    }
    // The even mark goes inside the track, because its absolute position is measured from that
    // element; after the segments, it is painted over them.
    fprintf(out, "%s</span><span class=\"count\">%" PRId64 "</span></div>\n", even.c_str(), reads);
  }
  fprintf(out, "</div>\n</div>\n</section>\n");
}

// The samples pointer may be null: the project and quality columns are then left out. The flags
// set here decide both the heads and the cells, so a new optional column must test the same flag
// in both places to stay aligned.
void writeSampleTable(const RunReport& report, const Explanation& e, const SampleView* samples,
                      FILE* out) {
  size_t columns = report.rows.empty() ? 0 : report.rows[0].byDistance.size();
  bool files = !e.rowFiles.empty();
  bool projects = samples != nullptr && !samples->projects.empty();
  bool qualities = samples != nullptr && samples->qualities;
  fprintf(out, "<section id=\"sample-table\">\n<h2>Samples</h2>\n<div class=\"table\">\n<table>\n");
  fprintf(out,
          "<caption>Reads per sample: the numbers of the chart above</caption>\n<thead><tr>"
          "<th>#</th><th class=\"text\">Code</th><th class=\"text\">Name</th>");
  if (files) fprintf(out, "<th class=\"text\">File</th>");
  if (projects) fprintf(out, "<th class=\"text\">Project</th>");
  fprintf(out, "<th>Reads</th><th>Share</th><th>Balance</th>");
  if (qualities) writeQualityHeads(samples->table, out);
  for (size_t d = 0; d < columns; d++)
    fprintf(out, "<th>%zu mismatch%s</th>", d, d == 1 ? "" : "es");
  fprintf(out, "<th class=\"text\">Flag</th></tr></thead>\n<tbody>\n");
  // Rows, balance and, when present, files and quality rows are all read at position r, so they
  // must follow the sheet's order. The number shown starts at 1.
  for (size_t r = 0; r < report.rows.size(); r++) {
    const RowTally& row = report.rows[r];
    const RowBalance& b = e.balance[r];
    const char* flag = b.starved ? "starved" : b.dominant ? "dominant" : "";
    // The temporary string lives until the end of the whole fprintf call, so its c_str() is still
    // valid when the text is written.
    fprintf(out,
            "<tr%s><td>%zu</td><td class=\"text\"><code>%s</code></td><td class=\"text\">%s</td>",
            *flag != '\0' ? (std::string(" class=\"") + flag + "\"").c_str() : "", r + 1,
            escaped(row.code).c_str(), escaped(row.name).c_str());
    // Not range-checked: when rowFiles is not empty it must have an entry for each row.
    if (files) fprintf(out, "<td class=\"text\">%s</td>", escaped(e.rowFiles[r]).c_str());
    if (projects) {
      // The list of projects may be shorter than the sheet; a row beyond its end gets an empty
      // cell, which keeps the later columns in place.
      fprintf(out, "<td class=\"text\">%s</td>",
              r < samples->projects.size() ? escaped(samples->projects[r]).c_str() : "");
    }
    // Share is taken of all reads, lost ones included, and balance of the even share. With 1000
    // reads and an even share of 100, a sample of 150 has a share of 15 percent and a balance of
    // 150 percent. An even share of 0 has no balance to give.
    fprintf(out, "<td>%" PRId64 "</td><td>%s</td><td>%s</td>", b.reads,
            percentText(b.reads, e.reads).c_str(),
            e.evenShare == 0 ? "n/a" : percentText(b.reads, e.evenShare).c_str());
    if (qualities) writeQualityCells(samples->table.rows[r], samples->table, out);
    // Writes one cell per distance under heads counted from the first row, so each row needs a
    // byDistance of the same length.
    for (int64_t n : row.byDistance) fprintf(out, "<td>%" PRId64 "</td>", n);
    fprintf(out, "<td class=\"text flag\">%s</td></tr>\n", flag);
  }
  fprintf(out, "</tbody>\n</table>\n</div>\n</section>\n");
}

void writeLost(const RunReport& report, const Explanation& e, FILE* out) {
  fprintf(out, "<section id=\"lost\">\n<h2>Lost reads by cause</h2>\n");
  // The scale here is the largest single cause, so its bar fills the track; lengths cannot be
  // compared with those of the sample chart.
  int64_t most = 0;
  int shown = 0;
  for (const CauseTotal& c : e.causes) {
    most = std::max(most, c.reads);
    shown += c.reads > 0 ? 1 : 0;
  }
  if (shown > 0) {
    fprintf(out,
            "<div class=\"chart\">\n<div class=\"bars\" role=\"img\" aria-label=\"Lost reads by "
            "cause; numbers in the table below\">\n");
    fprintf(out,
            "<div class=\"row\"><span class=\"label head\">Cause</span><span class=\"head\">Lost "
            "reads</span><span class=\"count head\">reads (of lost)</span></div>\n");
    // The chart skips causes without reads but, unlike the verdict, keeps the order in which
    // causes are tried.
    for (const CauseTotal& c : e.causes) {
      if (c.reads == 0) continue;
      fprintf(out,
              "<div class=\"row\"><span class=\"label\">%s</span><span class=\"track\" "
              "title=\"%s: %" PRId64
              " reads\"><span class=\"seg\" style=\"width:%s;background:#5b5b5b\"></span></span>"
              "<span class=\"count\">%" PRId64 " (%s)</span></div>\n",
              causeTitle(c.cause), causeTitle(c.cause), c.reads, widthOf(c.reads, most).c_str(),
              c.reads, percentText(c.reads, e.lost).c_str());
    }
    fprintf(out, "</div>\n</div>\n");
  } else {
    fprintf(out, "<p>No read was lost.</p>\n");
  }
  fprintf(out,
          "<div class=\"table\">\n<table>\n<caption>Lost reads by cause, in the order the "
          "causes are tried</caption>\n<thead><tr><th class=\"text\">Cause</th><th>Reads</th>"
          "<th>Of lost</th><th>Of all</th><th>Codes</th></tr></thead>\n<tbody>\n");
  // The table keeps causes with 0 reads, so a reader can see that a cause was tried and found
  // nothing. It is written even when no read was lost.
  for (const CauseTotal& c : e.causes) {
    fprintf(out,
            "<tr><td class=\"text\">%s</td><td>%" PRId64
            "</td><td>%s</td><td>%s</td><td>%zu</td>"
            "</tr>\n",
            causeTitle(c.cause), c.reads, percentText(c.reads, e.lost).c_str(),
            percentText(c.reads, e.reads).c_str(), c.codes.size());
  }
  // The total is e.lost itself, not a sum of the rows above, so a cause missing from e.causes
  // would show up as a difference.
  fprintf(out,
          "</tbody>\n<tfoot><tr><th class=\"text\">all lost reads</th><th>%" PRId64
          "</th><th>%s</th><th>%s</th><th></th></tr></tfoot>\n</table>\n</div>\n",
          e.lost, percentText(e.lost, e.lost).c_str(), percentText(e.lost, e.reads).c_str());

  if (!e.advice.empty()) {
    fprintf(out, "<p>The advice for each cause is in the verdict at the top of the page.</p>\n");
  }

  // the most reads first, whatever their cause
  std::vector<std::pair<const CauseTotal*, const LostCode*>> codes;
  // The pairs point into e.causes, which must stay unchanged while they are in use; the cause is
  // kept beside the code because the table names it.
  for (const CauseTotal& c : e.causes) {
    for (const LostCode& code : c.codes) codes.emplace_back(&c, &code);
  }
  // Codes with equal reads are ordered by their text, so the cut at 20 below picks the same ones
  // each time.
  std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
    return a.second->reads > b.second->reads ||
           (a.second->reads == b.second->reads && a.second->code < b.second->code);
  });
  // The cut has to follow the sort, or it would keep the first codes of the first causes instead
  // of the largest.
  if (codes.size() > 20) codes.resize(20);
  if (!codes.empty()) {
    fprintf(out,
            "<div class=\"table\">\n<table>\n<caption>Top lost codes</caption>\n<thead><tr>"
            "<th class=\"text\">Code</th><th>Reads</th><th>Of lost</th><th class=\"text\">"
            "Cause</th><th class=\"text\">Rows</th></tr></thead>\n<tbody>\n");
    for (const auto& entry : codes) {
      const LostCode& code = *entry.second;
      std::string rows;
      for (size_t i = 0; i < code.rows.size(); i++) {
        // Joins the rows involved with " + ". The labels are still plain text here; the whole
        // string is escaped once when the cell is written.
        rows += (i == 0 ? "" : " + ") + rowLabel(report, e, code.rows[i]);
      }
      // The count of members includes the code shown, so 4 members read "and 3 codes within -t".
      if (code.members > 1)
        rows += "(and " + std::to_string(code.members - 1) + " codes within -t)";
      fprintf(out,
              "<tr><td class=\"text\"><code>%s</code></td><td>%" PRId64
              "</td><td>%s</td>"
              "<td class=\"text\">%s</td><td class=\"text\">%s</td></tr>\n",
              escaped(code.code).c_str(), code.reads, percentText(code.reads, e.lost).c_str(),
              causeTitle(entry.first->cause), escaped(rows).c_str());
    }
    fprintf(out, "</tbody>\n</table>\n</div>\n");
  }
  // These reads are in the total of "other" but have no code to list, so the codes above can add
  // up to less than the lost reads.
  if (e.unlisted > 0) {
    fprintf(out,
            "<p>%" PRId64
            " lost reads carry codes the report does not list; they are "
            "counted as other.</p>\n",
            e.unlisted);
  }
  fprintf(out, "</section>\n");
}

// The pairs of rows that hopped reads join, the most reads first: a dual sheet's only.
void writeHopping(const RunReport& report, const Explanation& e, FILE* out) {
  // Caps the table only; the sentence above it still gives the full number of pairs and of hopped
  // reads.
  const size_t shown = std::min<size_t>(e.hopPairs.size(), kTopHoppedPairs);
  fprintf(out, "<section id=\"hopping\">\n<h2>Index hopping</h2>\n");
  if (e.hopPairs.empty()) {
    fprintf(out,
            "<p>No lost read carries the first index of one row and the second index of "
            "another.</p>\n");
  } else {
    // The last argument adds the "with the most reads" clause only when the table is cut short:
    // for 35 pairs it reads "in 35 pairs of rows; the 20 with the most reads".
    fprintf(out,
            "<p>%" PRId64 " lost reads (%s of the %" PRId64
            " matched reads) carry the first index of one row and the second index of another, "
            "in %zu %s%s.</p>\n",
            e.hopReads, percentText(e.hopReads, e.matched).c_str(), e.matched, e.hopPairs.size(),
            e.hopPairs.size() == 1 ? "pair of rows" : "pairs of rows",
            shown < e.hopPairs.size()
                ? ("; the " + std::to_string(shown) + " with the most reads").c_str()
                : "");
    // The extra head "Of hopped" must be matched by one extra cell in each row, written below
    // after the shared cells.
    writeHoppedPairsHead("Hopped pairs of rows, the most reads first", {"Of hopped"}, out);
    for (size_t i = 0; i < shown; i++) {
      const HoppedPair& pair = e.hopPairs[i];
      const RowTally& i1 = report.rows[static_cast<size_t>(pair.i1Row)];
      const RowTally& i2 = report.rows[static_cast<size_t>(pair.i2Row)];
      writeHoppedPairCells(i1.code, i1.name, i2.code, i2.name, pair.reads, out);
      // Closes the row that writeHoppedPairCells left open. The share is of the hopped reads, so
      // the shares of a complete list add up to the whole, apart from rounding.
      fprintf(out, "<td>%s</td></tr>\n", percentText(pair.reads, e.hopReads).c_str());
    }
    fprintf(out, "</tbody>\n</table>\n</div>\n");
    if (shown < e.hopPairs.size()) {
      fprintf(out,
              "<p>Every pair is in the JSON (\"hopping\") and in the table of "
              "quillsplit-report --hopping.</p>\n");
    }
  }
  // Shown with or without pairs, since even an empty table may come from a report that left out
  // the rarer codes.
  if (!e.complete) {
    fprintf(out,
            "<p>The report lists only frequent codes: hopped reads of other codes are not "
            "counted.</p>\n");
  }
  fprintf(out, "</section>\n");
}

void writeConfiguration(const RunReport& report, FILE* out) {
  const RunConfig& c = report.config;
  auto yes = [](bool value) { return value ? "yes" : "no"; };
  char frequency[32];
  snprintf(frequency, sizeof frequency, "%f", static_cast<double>(c.report_threshold));
  // The labels are literals and go out unescaped; the values may hold file names, so the loop
  // below escapes them. The optional file name is read only when it is set.
  std::vector<std::pair<const char*, std::string>> lines = {
      {"demultiplexing", yes(c.demux)},
      {"summarizing", yes(c.summarize)},
      {"save non-matching reads", c.non_matching_fn ? *c.non_matching_fn : "no"},
      {"compressing", yes(c.compress)},
      {"extended metadata", yes(c.extended_metadata)},
      {"new-style headers", yes(c.new_style_headers)},
      {"length first index", std::to_string(c.len_first_index)},
      {"no gz suffix", yes(c.no_gz_suffix)},
      {"output directory", c.output_dir},
      {"frequency to report", frequency},
      {"no sample sheet", yes(c.no_sample_sheet)},
      {"threshold", c.threshold.text()},
      {"reverse second", yes(c.reverse_second)},
  };
  // A negative margin means the run had no -D, so no line is added. Inserting before the last
  // entry puts the margin right after the threshold and keeps "reverse second" at the end; an
  // entry appended to the list above would change that place.
  if (c.margin >= 0)
    lines.insert(lines.end() - 1, {"closest row margin", std::to_string(c.margin)});
  fprintf(out,
          "<section id=\"configuration\">\n<h2>Configuration</h2>\n<div class=\"table\">\n"
          "<table>\n<caption>The run's configuration, as its report states it</caption>\n"
          "<tbody>\n");
  for (const auto& line : lines) {
    fprintf(out, "<tr><th class=\"text\" scope=\"row\">%s</th><td class=\"text\">%s</td></tr>\n",
            line.first, escaped(line.second).c_str());
  }
  fprintf(out, "</tbody>\n</table>\n</div>\n</section>\n");
}

}  // namespace

// Hands out the static text itself, so the caller must not free it.
const char* pageStyle() { return kStyle; }

// Leaves the table body open: the caller writes the rows, then closes tbody, table and the
// surrounding div. Each head in after needs one more cell per row. The caption is written as it
// stands, so it must already be valid HTML; the heads are escaped here.
void writeHoppedPairsHead(const char* caption, const std::vector<std::string>& after, FILE* out) {
  fprintf(out,
          "<div class=\"table\">\n<table>\n<caption>%s</caption>\n<thead><tr>"
          "<th class=\"text\">Row of the first index</th><th class=\"text\">Sample</th>"
          "<th class=\"text\">Row of the second index</th><th class=\"text\">Sample</th>"
          "<th>Reads</th>",
          caption);
  for (const std::string& head : after) fprintf(out, "<th>%s</th>", htmlEscaped(head).c_str());
  fprintf(out, "</tr></thead>\n<tbody>\n");
}

// Writes the five shared cells and leaves the row open, so that the caller can add a cell for each
// extra head before closing it with </tr>.
void writeHoppedPairCells(const std::string& i1Code, const std::string& i1Sample,
                          const std::string& i2Code, const std::string& i2Sample, int64_t reads,
                          FILE* out) {
  fprintf(out,
          "<tr><td class=\"text\"><code>%s</code></td><td class=\"text\">%s</td>"
          "<td class=\"text\"><code>%s</code></td><td class=\"text\">%s</td><td>%" PRId64 "</td>",
          escaped(i1Code).c_str(), escaped(i1Sample).c_str(), escaped(i2Code).c_str(),
          escaped(i2Sample).c_str(), reads);
}

// Whether R2 has a column depends on the whole run, by the same test as in writeQualityCells;
// change both together or the cells slip under the wrong heads. The doubled percent sign prints a
// single one.
void writeQualityHeads(const RunMetrics& columns, FILE* out) {
  fprintf(out, "<th>Yield</th><th>%%Q30 R1</th>");
  if (columns.paired) fprintf(out, "<th>%%Q30 R2</th>");
}

// The number of cells follows columns, not the row, so a row without reads still fills its
// columns.
void writeQualityCells(const RowMetrics& row, const RunMetrics& columns, FILE* out) {
  fprintf(out, "<td>%" PRId64 "</td>", yieldOf(row));
  // The second read's counts are looked at only in a paired run.
  for (int r = 0; r < (columns.paired ? 2 : 1); r++) {
    const QualityCounts& q = row.read[r];
    // With no bases there is no share to compute, so the cell says "n/a" instead of a misleading
    // zero.
    fprintf(out, "<td>%s</td>", q.bases == 0 ? "n/a" : percentText(q.q30Bases, q.bases).c_str());
  }
}

// Writes the page straight through to out, in reading order: verdict, summary, the parts that need
// a sheet, then the configuration. Nothing is held back, so a section must close what it opens
// before the next begins. The stream is neither checked for write errors nor closed here.
void writeHtml(const RunReport& report, const Explanation& e, const RunSource& source, FILE* out,
               const SampleView* samples) {
  fprintf(out,
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  // A run without a title gets a general heading, used for both the browser title and the h1.
  std::string heading = source.title.empty() ? "quillsplit run" : source.title;
  fprintf(out, "<title>%s: %" PRId64 " reads, %s lost</title>\n", escaped(heading).c_str(), e.reads,
          percentText(e.lost, e.reads).c_str());
  fprintf(out, "<style>%s</style>\n</head>\n<body>\n<header>\n<h1>%s</h1>\n", kStyle,
          escaped(heading).c_str());
  std::string reports;
  for (size_t i = 0; i < source.reports.size(); i++) {
    reports += (i == 0 ? "" : ", ") + source.reports[i];
  }
  // More than one source means the numbers are those of merged reports, and the line says so.
  fprintf(out, "<p class=\"sources\">From %s: %s</p>\n</header>\n<main>\n",
          source.reports.size() == 1 ? "the report" : "the merged reports",
          escaped(reports).c_str());
  writeVerdict(report, e, out);
  writeSummary(report, e, out);
  // These sections read rows and their balance, which only a run with a sheet has; for other runs
  // the verdict and the summary say why they are absent.
  if (report.hasSheet) {
    writeSampleChart(report, e, out);
    writeSampleTable(report, e, samples, out);
    writeLost(report, e, out);
    bool dual = false;
    // A comma in a row's code separates its two index parts, and one such row is enough. With
    // single indexes no read can join two rows, so the hopping section is left out instead of
    // being shown empty.
    for (const RowTally& row : report.rows) dual = dual || row.code.find(',') != std::string::npos;
    if (dual) writeHopping(report, e, out);
  }
  writeConfiguration(report, out);
  fprintf(out, "</main>\n<footer>Written by quillsplit-report %s.</footer>\n</body>\n</html>\n",
          escaped(source.version).c_str());
}
