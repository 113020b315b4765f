// The run's page: one HTML file with inline CSS and SVG, nothing fetched, no script needed.

#include <algorithm>
#include <cinttypes>
#include <string>

#include "views.h"

namespace {

std::string escaped(const std::string& text) { return htmlEscaped(text); }

std::string percentText(int64_t n, int64_t m) {
  char text[32];
  snprintf(text, sizeof text, "%.2f%%", perc(n, m));
  return text;
}

std::string number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Fills for 0, 1, 2... mismatches: dark to light, so that they read in greyscale too.
const char* const kDistanceFills[] = {"#08306b", "#2f6fae", "#6baed6", "#b3d3ea", "#deebf7"};
std::string distanceFill(size_t d) {
  return kDistanceFills[std::min(d, sizeof kDistanceFills / sizeof kDistanceFills[0] - 1)];
}

const char* const kStyle = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif;
  color: #1a1a1a; background: #fff; margin: 0 auto; padding: 1rem 1.25rem 3rem; max-width: 1100px; }
h1 { font-size: 1.5rem; margin: 0.2rem 0 0.4rem; }
h2 { font-size: 1.2rem; margin: 2rem 0 0.6rem; border-bottom: 2px solid #d0d7de; padding-bottom: 0.2rem; }
h3 { font-size: 1rem; margin: 1.2rem 0 0.4rem; }
.sources { color: #555; font-size: 0.85rem; overflow-wrap: anywhere; }
.summary { display: grid; grid-template-columns: repeat(auto-fit, minmax(12rem, 1fr)); gap: 0.6rem;
  margin: 0; }
.summary div { border: 1px solid #d0d7de; border-radius: 6px; padding: 0.5rem 0.7rem; }
.summary dt { font-size: 0.8rem; color: #555; }
.summary dd { margin: 0; font-size: 1.15rem; font-weight: 600; overflow-wrap: anywhere; }
.warning { border-left: 5px solid #b42318; background: #fef3f2; padding: 0.5rem 0.8rem; margin: 0.8rem 0; }
.chart { overflow: auto; border: 1px solid #d0d7de; border-radius: 6px; margin: 0.4rem 0; }
.chart.long { max-height: 70vh; }
.chart svg { display: block; }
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
ol.advice li { margin: 0.3rem 0; }
.change { font-weight: 600; }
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
  const RowTally& row = report.rows[static_cast<size_t>(b.row)];
  return cutText(row.name.empty() ? row.code : row.name, 30);
}

void writeSummary(const RunReport& report, const Explanation& e, FILE* out) {
  fprintf(out, "<section id=\"summary\">\n<h2>Run summary</h2>\n<dl class=\"summary\">\n");
  auto item = [out](const char* term, const std::string& value) {
    fprintf(out, "<div><dt>%s</dt><dd>%s</dd></div>\n", term, value.c_str());
  };
  item("Reads", std::to_string(e.reads));
  if (report.hasSheet) {
    item("Lost (matched no sample)",
         std::to_string(e.lost) + " (" + percentText(e.lost, e.reads) + ")");
    item("Mismatches allowed per index part (-t)", std::to_string(report.config.threshold));
    item("Minimum distance between barcodes", std::to_string(report.minDistance));
    item("Samples", std::to_string(report.rows.size()));
    item("Even share per sample", std::to_string(e.evenShare) + " reads");
    item("Index hops", std::to_string(e.hopReads) + " (" + percentText(e.hopReads, e.matched) +
                           " of matched reads)");
  }
  item("Distinct codes", std::to_string(report.distinctCodes));
  fprintf(out, "</dl>\n");
  if (e.clashWarning) {
    fprintf(out,
            "<p class=\"warning\"><strong>WARNING: threshold allows for barcode clashes!</strong>");
    if (e.closest.first >= 0) {
      fprintf(out, " The closest rows, %d apart: %s and %s.", e.closest.distance,
              escaped(rowLabel(report, e, e.closest.first)).c_str(),
              escaped(rowLabel(report, e, e.closest.second)).c_str());
    }
    fprintf(out, "</p>\n");
  }
  if (!report.hasSheet) {
    fprintf(out, "<p>The run had no sample sheet (-S): no read was routed, none was lost.</p>\n");
  }
  fprintf(out, "</section>\n");
}

void writeSampleChart(const RunReport& report, const Explanation& e, FILE* out) {
  const int rowHeight = 18, labelWidth = 230, barWidth = 440, countWidth = 90, top = 34;
  const int width = labelWidth + barWidth + countWidth;
  size_t bars = report.rows.size() + 1;  // the lost reads last
  int height = top + static_cast<int>(bars) * rowHeight + 8;
  int64_t most = std::max<int64_t>(e.lost, e.evenShare);
  for (const RowBalance& b : e.balance) most = std::max(most, b.reads);
  double scale = most == 0 ? 0 : static_cast<double>(barWidth - 10) / static_cast<double>(most);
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
          "shares)</li><li>dashed line: even share</li></ul>\n");
  fprintf(out, "<div class=\"chart%s\">\n", bars > 30 ? " long" : "");
  fprintf(out,
          "<svg width=\"%d\" height=\"%d\" viewBox=\"0 0 %d "
          "%d\" role=\"img\" aria-labelledby=\"samples-title\" font-size=\"12\">\n",
          width, height, width, height);
  fprintf(out,
          "<title id=\"samples-title\">Reads per sample, stacked by mismatches from its index; "
          "numbers in the table of samples</title>\n");
  fprintf(out, "<text x=\"%d\" y=\"14\" font-weight=\"600\">Reads</text>\n", labelWidth);
  fprintf(out, "<text x=\"%d\" y=\"14\" text-anchor=\"end\" font-weight=\"600\">Sample</text>\n",
          labelWidth - 8);
  for (size_t i = 0; i < bars; i++) {
    int y = top + static_cast<int>(i) * rowHeight;
    bool lostBar = i == report.rows.size();
    std::string label = lostBar ? "lost (no sample)" : chartLabel(report, e.balance[i]);
    int64_t reads = lostBar ? e.lost : e.balance[i].reads;
    const char* band = nullptr;
    if (!lostBar && e.balance[i].starved) band = "#fde8e6";
    if (!lostBar && e.balance[i].dominant) band = "#fff4d6";
    if (band != nullptr) {
      fprintf(out, "<rect x=\"0\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", y, width,
              rowHeight, band);
    }
    fprintf(out, "<g><title>%s: %" PRId64 " reads</title>\n", escaped(label).c_str(), reads);
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\"%s>%s</text>\n", labelWidth - 8,
            y + 13, band != nullptr ? " font-weight=\"700\"" : "", escaped(label).c_str());
    double x = labelWidth;
    if (lostBar) {
      fprintf(out,
              "<rect x=\"%s\" y=\"%d\" width=\"%s\" height=\"%d\" fill=\"#9a9a9a\" "
              "stroke=\"#333\" stroke-width=\"0.5\"/>\n",
              number(x).c_str(), y + 3, number(static_cast<double>(reads) * scale).c_str(),
              rowHeight - 6);
    } else {
      const RowTally& row = report.rows[i];
      for (size_t d = 0; d < row.byDistance.size(); d++) {
        double w = static_cast<double>(row.byDistance[d]) * scale;
        if (row.byDistance[d] == 0) continue;
        fprintf(out,
                "<rect x=\"%s\" y=\"%d\" width=\"%s\" height=\"%d\" fill=\"%s\"><title>%s, %zu "
                "mismatch%s: %" PRId64 " reads</title></rect>\n",
                number(x).c_str(), y + 3, number(w).c_str(), rowHeight - 6, distanceFill(d).c_str(),
                escaped(label).c_str(), d, d == 1 ? "" : "es", row.byDistance[d]);
        x += w;
      }
    }
    fprintf(out, "<text x=\"%d\" y=\"%d\">%" PRId64 "</text>\n</g>\n", labelWidth + barWidth,
            y + 13, reads);
  }
  if (e.evenShare > 0) {
    double x = labelWidth + static_cast<double>(e.evenShare) * scale;
    fprintf(out,
            "<line x1=\"%s\" y1=\"%d\" x2=\"%s\" y2=\"%d\" stroke=\"#b42318\" stroke-width=\"1.5\" "
            "stroke-dasharray=\"5 3\"/>\n",
            number(x).c_str(), top - 6, number(x).c_str(), height - 4);
    fprintf(out,
            "<text x=\"%s\" y=\"28\" fill=\"#b42318\" text-anchor=\"middle\">even share %" PRId64
            "</text>\n",
            number(x).c_str(), e.evenShare);
  }
  fprintf(out, "</svg>\n</div>\n</section>\n");
}

void writeSampleTable(const RunReport& report, const Explanation& e, FILE* out) {
  size_t columns = report.rows.empty() ? 0 : report.rows[0].byDistance.size();
  bool files = !e.rowFiles.empty();
  fprintf(out, "<section id=\"sample-table\">\n<h2>Samples</h2>\n<div class=\"table\">\n<table>\n");
  fprintf(out,
          "<caption>Reads per sample: the numbers of the chart above</caption>\n<thead><tr>"
          "<th>#</th><th class=\"text\">Code</th><th class=\"text\">Name</th>");
  if (files) fprintf(out, "<th class=\"text\">File</th>");
  fprintf(out, "<th>Reads</th><th>Share</th><th>Balance</th>");
  for (size_t d = 0; d < columns; d++)
    fprintf(out, "<th>%zu mismatch%s</th>", d, d == 1 ? "" : "es");
  fprintf(out, "<th class=\"text\">Flag</th></tr></thead>\n<tbody>\n");
  for (size_t r = 0; r < report.rows.size(); r++) {
    const RowTally& row = report.rows[r];
    const RowBalance& b = e.balance[r];
    const char* flag = b.starved ? "starved" : b.dominant ? "dominant" : "";
    fprintf(out,
            "<tr%s><td>%zu</td><td class=\"text\"><code>%s</code></td><td class=\"text\">%s</td>",
            *flag != '\0' ? (std::string(" class=\"") + flag + "\"").c_str() : "", r + 1,
            escaped(row.code).c_str(), escaped(row.name).c_str());
    if (files) fprintf(out, "<td class=\"text\">%s</td>", escaped(e.rowFiles[r]).c_str());
    fprintf(out, "<td>%" PRId64 "</td><td>%s</td><td>%s</td>", b.reads,
            percentText(b.reads, e.reads).c_str(),
            e.evenShare == 0 ? "n/a" : percentText(b.reads, e.evenShare).c_str());
    for (int64_t n : row.byDistance) fprintf(out, "<td>%" PRId64 "</td>", n);
    fprintf(out, "<td class=\"text flag\">%s</td></tr>\n", flag);
  }
  fprintf(out, "</tbody>\n</table>\n</div>\n</section>\n");
}

void writeLost(const RunReport& report, const Explanation& e, FILE* out) {
  fprintf(out, "<section id=\"lost\">\n<h2>Lost reads by cause</h2>\n");
  int64_t most = 0;
  int shown = 0;
  for (const CauseTotal& c : e.causes) {
    most = std::max(most, c.reads);
    shown += c.reads > 0 ? 1 : 0;
  }
  if (shown > 0) {
    const int rowHeight = 20, labelWidth = 280, barWidth = 380, countWidth = 130, top = 22;
    const int width = labelWidth + barWidth + countWidth;
    int height = top + shown * rowHeight + 6;
    double scale = static_cast<double>(barWidth - 10) / static_cast<double>(most);
    fprintf(out, "<div class=\"chart\">\n");
    fprintf(out,
            "<svg width=\"%d\" height=\"%d\" viewBox=\"0 0 "
            "%d %d\" role=\"img\" aria-labelledby=\"lost-title\" font-size=\"12\">\n",
            width, height, width, height);
    fprintf(out,
            "<title id=\"lost-title\">Lost reads by cause; numbers in the table below</title>\n");
    fprintf(out, "<text x=\"%d\" y=\"14\" text-anchor=\"end\" font-weight=\"600\">Cause</text>\n",
            labelWidth - 8);
    fprintf(out, "<text x=\"%d\" y=\"14\" font-weight=\"600\">Lost reads</text>\n", labelWidth);
    fprintf(out, "<text x=\"%d\" y=\"14\" font-weight=\"600\">reads (of lost)</text>\n",
            labelWidth + barWidth);
    int i = 0;
    for (const CauseTotal& c : e.causes) {
      if (c.reads == 0) continue;
      int y = top + i++ * rowHeight;
      fprintf(out, "<g><title>%s: %" PRId64 " reads</title>\n", causeTitle(c.cause), c.reads);
      fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", labelWidth - 8,
              y + 14, causeTitle(c.cause));
      fprintf(out, "<rect x=\"%d\" y=\"%d\" width=\"%s\" height=\"%d\" fill=\"#5b5b5b\"/>\n",
              labelWidth, y + 3, number(static_cast<double>(c.reads) * scale).c_str(),
              rowHeight - 6);
      fprintf(out, "<text x=\"%d\" y=\"%d\">%" PRId64 " (%s)</text>\n</g>\n", labelWidth + barWidth,
              y + 14, c.reads, percentText(c.reads, e.lost).c_str());
    }
    fprintf(out, "</svg>\n</div>\n");
  } else {
    fprintf(out, "<p>No read was lost.</p>\n");
  }
  fprintf(out,
          "<div class=\"table\">\n<table>\n<caption>Lost reads by cause, in the order the "
          "causes are tried</caption>\n<thead><tr><th class=\"text\">Cause</th><th>Reads</th>"
          "<th>Of lost</th><th>Of all</th><th>Codes</th></tr></thead>\n<tbody>\n");
  for (const CauseTotal& c : e.causes) {
    fprintf(out,
            "<tr><td class=\"text\">%s</td><td>%" PRId64
            "</td><td>%s</td><td>%s</td><td>%zu</td>"
            "</tr>\n",
            causeTitle(c.cause), c.reads, percentText(c.reads, e.lost).c_str(),
            percentText(c.reads, e.reads).c_str(), c.codes.size());
  }
  fprintf(out,
          "</tbody>\n<tfoot><tr><th class=\"text\">all lost reads</th><th>%" PRId64
          "</th><th>%s</th><th>%s</th><th></th></tr></tfoot>\n</table>\n</div>\n",
          e.lost, percentText(e.lost, e.lost).c_str(), percentText(e.lost, e.reads).c_str());

  fprintf(out, "<h3>Advice</h3>\n");
  if (e.advice.empty()) {
    fprintf(out, "<p>Nothing to change.</p>\n");
  } else {
    fprintf(out, "<ol class=\"advice\">\n");
    for (const Advice& a : e.advice) {
      fprintf(out, "<li>%s", escaped(a.text).c_str());
      if (!a.change.empty()) {
        fprintf(out, "<br><span class=\"change\">Change: %s</span>", escaped(a.change).c_str());
      }
      fprintf(out, "</li>\n");
    }
    fprintf(out, "</ol>\n");
  }

  // the most reads first, whatever their cause
  std::vector<std::pair<const CauseTotal*, const LostCode*>> codes;
  for (const CauseTotal& c : e.causes) {
    for (const LostCode& code : c.codes) codes.emplace_back(&c, &code);
  }
  std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) {
    return a.second->reads > b.second->reads ||
           (a.second->reads == b.second->reads && a.second->code < b.second->code);
  });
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
        rows += (i == 0 ? "" : " + ") + rowLabel(report, e, code.rows[i]);
      }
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
  if (e.unlisted > 0) {
    fprintf(out,
            "<p>%" PRId64
            " lost reads carry codes the report does not list; they are "
            "counted as other.</p>\n",
            e.unlisted);
  }
  fprintf(out, "</section>\n");
}

void writeConfiguration(const RunReport& report, FILE* out) {
  const RunConfig& c = report.config;
  auto yes = [](bool value) { return value ? "yes" : "no"; };
  char frequency[32];
  snprintf(frequency, sizeof frequency, "%f", static_cast<double>(c.report_threshold));
  const std::pair<const char*, std::string> lines[] = {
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
      {"threshold", std::to_string(c.threshold)},
      {"reverse second", yes(c.reverse_second)},
  };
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

void writeHtml(const RunReport& report, const Explanation& e, const RunSource& source, FILE* out) {
  fprintf(out,
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  fprintf(out, "<title>quillsplit run: %" PRId64 " reads, %s lost</title>\n", e.reads,
          percentText(e.lost, e.reads).c_str());
  fprintf(out, "<style>%s</style>\n</head>\n<body>\n<header>\n<h1>quillsplit run</h1>\n", kStyle);
  std::string reports;
  for (size_t i = 0; i < source.reports.size(); i++) {
    reports += (i == 0 ? "" : ", ") + source.reports[i];
  }
  fprintf(out, "<p class=\"sources\">From %s: %s</p>\n</header>\n<main>\n",
          source.reports.size() == 1 ? "the report" : "the merged reports",
          escaped(reports).c_str());
  writeSummary(report, e, out);
  if (report.hasSheet) {
    writeSampleChart(report, e, out);
    writeSampleTable(report, e, out);
    writeLost(report, e, out);
  }
  writeConfiguration(report, out);
  fprintf(out, "</main>\n<footer>Written by quillsplit-report %s.</footer>\n</body>\n</html>\n",
          escaped(source.version).c_str());
}
