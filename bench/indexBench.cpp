// Micro-benchmark of the per-read index look-up, Index::indexFromFastqHeader, which runs once for
// every record of a run. The header lines are made up front, in memory, with the code mix of a real
// run: most reads carry one of the sheet's barcodes (unevenly shared), some a sequencing error or
// an N, and a few a code no sample has, so the cache ends up holding tens of thousands of codes.
// Speed is reported as items/s, that is headers per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "index.h"

namespace {

constexpr size_t kHeaderLines = 2000000;
constexpr size_t kSamples = 96;
constexpr int kMinBarcodeDistance = 3;
constexpr uint64_t kSeed = 20240615;

// Shares of the reads by what their index shows; the rest carry a sheet barcode unchanged.
constexpr double kOneMismatch = 0.06;
constexpr double kWithN = 0.01;
constexpr double kUnknown = 0.03;

using Rng = std::mt19937_64;

const char kBases[] = "ACGT";

size_t below(Rng& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

std::string randomCode(Rng& rng, size_t length) {
  std::string code(length, 'A');
  for (char& base : code) base = kBases[below(rng, 4)];
  return code;
}

int distance(const std::string& a, const std::string& b) {
  int differing = 0;
  for (size_t i = 0; i < a.size(); i++) differing += a[i] != b[i];
  return differing;
}

bool farFromAll(const std::string& candidate, const std::vector<std::string>& chosen) {
  for (const std::string& barcode : chosen) {
    if (distance(candidate, barcode) < kMinBarcodeDistance) return false;
  }
  return true;
}

// Short codes leave too little room for random picks to reach a sheet's worth at distance 3, so
// for them every word is weighed: the one that rules out the fewest others goes next.
std::vector<std::string> barcodesFromAllWords(Rng& rng, size_t count, size_t length) {
  size_t words = size_t{1} << (2 * length);
  std::vector<std::string> text(words);
  for (size_t w = 0; w < words; w++) {
    text[w].resize(length);
    for (size_t i = 0; i < length; i++) text[w][i] = kBases[(w >> (2 * i)) & 3];
  }
  std::vector<std::vector<size_t>> near(words);
  for (size_t a = 0; a < words; a++) {
    for (size_t b = a + 1; b < words; b++) {
      if (distance(text[a], text[b]) < kMinBarcodeDistance) {
        near[a].push_back(b);
        near[b].push_back(a);
      }
    }
  }
  std::vector<bool> open(words, true);
  std::vector<size_t> conflicts(words);
  for (size_t w = 0; w < words; w++) conflicts[w] = near[w].size();
  std::vector<std::string> chosen;
  std::vector<size_t> best;
  for (;;) {
    best.clear();
    for (size_t w = 0; w < words; w++) {
      if (!open[w]) continue;
      if (!best.empty() && conflicts[w] < conflicts[best[0]]) best.clear();
      if (best.empty() || conflicts[w] == conflicts[best[0]]) best.push_back(w);
    }
    if (best.empty()) break;
    size_t pick = best[below(rng, best.size())];
    chosen.push_back(text[pick]);
    std::vector<size_t> closed{pick};
    for (size_t w : near[pick]) {
      if (open[w]) closed.push_back(w);
    }
    for (size_t w : closed) open[w] = false;
    for (size_t w : closed) {
      for (size_t v : near[w]) conflicts[v]--;
    }
  }
  std::shuffle(chosen.begin(), chosen.end(), rng);
  if (chosen.size() > count) chosen.resize(count);
  return chosen;
}

std::vector<std::string> barcodeSet(Rng& rng, size_t count, size_t length) {
  if (length <= 6) return barcodesFromAllWords(rng, count, length);
  std::vector<std::string> chosen;
  while (chosen.size() < count) {
    std::string candidate = randomCode(rng, length);
    if (farFromAll(candidate, chosen)) chosen.push_back(candidate);
  }
  return chosen;
}

// Header lines, each ended by '\0', in one block, and the sheet rows that go with them.
struct Workload {
  std::vector<char> text;
  std::vector<size_t> starts;
  std::vector<std::string> sheetRows;
  size_t distinctCodes = 0;
};

// The index parts one read shows: its sample's barcodes, perhaps with an error, or a stray code.
std::vector<std::string> readCode(Rng& rng, const std::vector<std::vector<std::string>>& parts,
                                  size_t sample) {
  std::vector<std::string> code;
  for (const auto& part : parts) code.push_back(part[sample]);
  double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  if (u < kOneMismatch) {
    std::string& part = code[below(rng, code.size())];
    char& base = part[below(rng, part.size())];
    char other = base;
    while (other == base) other = kBases[below(rng, 4)];
    base = other;
  } else if (u < kOneMismatch + kWithN) {
    std::string& part = code[below(rng, code.size())];
    part[below(rng, part.size())] = 'N';
  } else if (u < kOneMismatch + kWithN + kUnknown) {
    // a third of a dual run's strays pair the first part of one sample with the second of another
    if (code.size() == 2 && below(rng, 3) == 0) {
      code[1] = parts[1][below(rng, parts[1].size())];
    } else {
      for (std::string& part : code) part = randomCode(rng, part.size());
    }
  }
  return code;
}

Workload makeWorkload(bool newStyle) {
  Rng rng(kSeed + (newStyle ? 0 : 1));
  size_t partCount = newStyle ? 2 : 1;
  size_t partLength = newStyle ? 8 : 6;
  std::vector<std::vector<std::string>> parts;
  for (size_t p = 0; p < partCount; p++) parts.push_back(barcodeSet(rng, kSamples, partLength));

  Workload run;
  for (size_t s = 0; s < kSamples; s++) {
    std::string row = parts[0][s] + "\t";
    if (newStyle) row += parts[1][s] + "\t";
    char name[32];
    snprintf(name, sizeof name, "sample%02zu.fq", s + 1);
    run.sheetRows.push_back(row + name);
  }

  // uneven libraries: log-normal shares
  std::lognormal_distribution<double> share(0.0, 0.6);
  std::vector<double> weights(kSamples);
  for (double& w : weights) w = share(rng);
  std::discrete_distribution<size_t> sampleOf(weights.begin(), weights.end());

  std::unordered_set<std::string> codes;
  std::uniform_int_distribution<int> x(1000, 32000);
  std::uniform_int_distribution<int> lane(1, 4);
  run.text.reserve(kHeaderLines * 64);
  run.starts.reserve(kHeaderLines);
  char header[256];
  int tile = 1101;
  int y = 1000;
  for (size_t r = 0; r < kHeaderLines; r++) {
    std::vector<std::string> code = readCode(rng, parts, sampleOf(rng));
    if (r % 4000 == 0) {
      tile = tile % 100 == 78 ? tile + 23 : tile + 1;
      y = 1000;
    }
    y += 1 + static_cast<int>(below(rng, 18));
    int length;
    if (newStyle) {
      length = snprintf(header, sizeof header, "@A00587:412:HVK3LDSXY:%d:%d:%d:%d 1:N:0:%s+%s",
                        lane(rng), tile, x(rng), y, code[0].c_str(), code[1].c_str());
      codes.insert(code[0] + "," + code[1]);
    } else {
      length = snprintf(header, sizeof header, "@HWI-ST0787:%d:%d:%d:%d#%s/1", lane(rng), tile,
                        x(rng) / 2, y, code[0].c_str());
      codes.insert(code[0]);
    }
    run.starts.push_back(run.text.size());
    run.text.insert(run.text.end(), header, header + length + 1);
  }
  run.distinctCodes = codes.size();
  return run;
}

const Workload& newStyleRun() {
  static const Workload run = makeWorkload(true);
  return run;
}

const Workload& oldStyleRun() {
  static const Workload run = makeWorkload(false);
  return run;
}

// Index keeps process-wide state, so every run starts from program-start settings and the sheet.
bool loadSheet(benchmark::State& state, const Workload& run, bool newStyle) {
  Index::clearStaticData();
  Index::setParams(newStyle, -1);
  for (const std::string& row : run.sheetRows) {
    std::string writable = row;  // the row is split in place
    if (Index::indexFromSampleSheet(writable.data(), false, false) == nullptr) {
      state.SkipWithError("sample sheet row rejected");
      return false;
    }
  }
  return true;
}

// With cached set, every code has been seen before the clock starts (the steady state of a long
// run); otherwise the run starts from an empty cache, as a real run does.
void lookUpHeaders(benchmark::State& state, const Workload& run, bool newStyle, bool cached) {
  if (!loadSheet(state, run, newStyle)) return;
  const char* text = run.text.data();
  size_t lines = run.starts.size();
  if (cached) {
    for (size_t start : run.starts) Index::indexFromFastqHeader(text + start, true);
  }
  size_t next = 0;
  for (auto _ : state) {
    Index* index = Index::indexFromFastqHeader(text + run.starts[next], true);
    benchmark::DoNotOptimize(index);
    if (++next == lines) next = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["codes"] = static_cast<double>(run.distinctCodes);
}

void newStyleDualHeaders(benchmark::State& state, bool cached) {
  lookUpHeaders(state, newStyleRun(), true, cached);
}

void oldStyleSingleHeaders(benchmark::State& state, bool cached) {
  lookUpHeaders(state, oldStyleRun(), false, cached);
}

}  // namespace

// One pass over all lines from an empty cache is one whole run, new codes included.
BENCHMARK_CAPTURE(newStyleDualHeaders, wholeRun, false)
    ->Iterations(kHeaderLines)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(newStyleDualHeaders, allCodesCached, true);
BENCHMARK_CAPTURE(oldStyleSingleHeaders, wholeRun, false)
    ->Iterations(kHeaderLines)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(oldStyleSingleHeaders, allCodesCached, true);
