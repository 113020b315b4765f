#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "adapters.h"
#include "readStructure.h"
#include "runMetrics.h"
#include "target.h"
#include "testSupport.h"
#include "util.h"

namespace {

const char* const kR1Adapter = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCA";
const char* const kR2Adapter = "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGT";

// The adapter rule read plainly, every place and every base: the smallest p where an adapter
// overlaps the read by L = min(n - p, |A|) >= 3 bases and differs in at most floor((1 - s) * L),
// that is in d bases with d * 1000000 <= (1000000 - s) * L. Returns p and L (n and 0: none).
std::pair<size_t, size_t> ruleCut(const std::string& read, const std::vector<std::string>& adapters,
                                  int64_t stringency) {
  for (size_t p = 0; p < read.size(); p++) {
    for (const std::string& adapter : adapters) {
      size_t overlap = std::min(read.size() - p, adapter.size());
      if (overlap < 3) continue;
      int64_t differ = 0;
      for (size_t j = 0; j < overlap; j++) differ += read[p + j] != adapter[j];
      if (differ * 1000000 <= (1000000 - stringency) * static_cast<int64_t>(overlap)) {
        return {p, overlap};
      }
    }
  }
  return {read.size(), 0};
}

// The fewest bases in which the read from p on differs from the start of an adapter, over any
// number of bases, and that overlap (of the first adapter with the fewest).
std::pair<size_t, size_t> closestAdapter(const std::string& read, size_t p,
                                         const std::vector<std::string>& adapters) {
  std::pair<size_t, size_t> closest{SIZE_MAX, 0};
  for (const std::string& adapter : adapters) {
    size_t overlap = std::min(read.size() - p, adapter.size());
    size_t differ = 0;
    for (size_t j = 0; j < overlap; j++) differ += read[p + j] != adapter[j];
    if (differ < closest.first) closest = {differ, overlap};
  }
  return closest;
}

char complementOf(char base) {
  switch (base) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    case 'T':
      return 'A';
    default:
      return 0;  // meets a mismatch, an N against an N too
  }
}

// Whether the reads agree where an insert of that length lays them over each other: R1's base k
// over the complement of R2's base insert - 1 - k; 1 when they overlap by 16 bases or more and
// differ in at most one in ten, 0 when in more, -1 when they overlap by fewer.
int pairAgrees(const std::string& first, const std::string& second, long insert) {
  long n1 = static_cast<long>(first.size());
  long n2 = static_cast<long>(second.size());
  if (insert <= 0 || insert >= n1 + n2) return -1;
  long from = std::max(0L, insert - n2);
  long to = std::min(n1, insert);
  if (to - from < 16) return -1;
  long differ = 0;
  for (long k = from; k < to; k++) {
    char other = complementOf(second[static_cast<size_t>(insert - 1 - k)]);
    differ += other == 0 || first[static_cast<size_t>(k)] != other;
  }
  return differ * 10 <= to - from ? 1 : 0;
}

// The pair rule read plainly: each read's own cut, which stands when both are at one place over
// 16 bases or more; else the lengths tried for the insert in
// order (the cuts, and n - 1 and n - 2 of each read, where the reads show their adapters there
// with at most one error more than the stringency allows, over four bases or more), the first at
// which the reads agree (unless they agree a base shorter or longer too) cutting both; else weak
// cuts the reads disagree at dropped.
void pairCuts(const std::string (&reads)[2], const std::vector<std::string> (&adapters)[2],
              int64_t stringency, size_t (&cuts)[2]) {
  std::pair<size_t, size_t> own[2];
  for (int r = 0; r < 2; r++) {
    own[r] = ruleCut(reads[r], adapters[r], stringency);
    cuts[r] = own[r].first;
  }
  if (own[0].first == own[1].first && own[0].first < std::min(reads[0].size(), reads[1].size()) &&
      std::min(own[0].second, own[1].second) >= 16) {
    return;  // both adapters found at one place over 16 bases or more: the insert's end
  }
  std::map<size_t, bool> tried;  // length -> an adapter placed it
  for (int r = 0; r < 2; r++) {
    if (own[r].first < reads[r].size()) tried[own[r].first] = true;
  }
  for (int r = 0; r < 2; r++) {
    for (size_t shown : {1, 2}) {
      if (reads[r].size() > shown) tried.emplace(reads[r].size() - shown, false);
    }
  }
  for (const auto& [insert, placed] : tried) {
    // the adapter bases the reads show differ in one base more than the stringency allows at
    // most, when they are four or more
    int64_t shown = 0;
    int64_t differ = 0;
    for (int r = 0; r < 2 && !placed; r++) {
      if (insert >= reads[r].size()) continue;
      std::pair<size_t, size_t> closest = closestAdapter(reads[r], insert, adapters[r]);
      differ += static_cast<int64_t>(closest.first);
      shown += static_cast<int64_t>(closest.second);
    }
    int64_t extra = shown >= 4 ? 1 : 0;
    if ((differ - extra) * 1000000 > (1000000 - stringency) * shown) continue;
    long at = static_cast<long>(insert);
    if (pairAgrees(reads[0], reads[1], at) != 1) continue;
    if (pairAgrees(reads[0], reads[1], at - 1) == 1 || pairAgrees(reads[0], reads[1], at + 1) == 1)
      return;
    for (int r = 0; r < 2; r++) cuts[r] = std::min(insert, reads[r].size());
    return;
  }
  for (int r = 0; r < 2; r++) {
    if (own[r].first < reads[r].size() && own[r].second < 16 &&
        pairAgrees(reads[0], reads[1], static_cast<long>(own[r].first)) == 0) {
      cuts[r] = reads[r].size();
    }
  }
}

// What a read cut at `at` is written as: its bases and qualities, by the rule's lengths.
std::pair<std::string, std::string> writtenAs(const std::string& bases,
                                              const std::string& qualities, size_t at,
                                              const AdapterSettings& settings) {
  size_t n = bases.size();
  if (at >= n) return {bases, qualities};
  size_t minimum = static_cast<size_t>(settings.minimumTrimmedLength);
  size_t shortRead = static_cast<size_t>(settings.shortReadLength);
  size_t length = settings.mask ? n : std::max(at, std::min(minimum, n));
  bool allN = at < shortRead;
  if (allN) length = std::max(length, std::min(shortRead, n));
  std::string written =
      allN ? std::string(length, 'N') : bases.substr(0, at) + std::string(length - at, 'N');
  std::string writtenQualities = settings.mask
                                     ? qualities.substr(0, length)
                                     : qualities.substr(0, at) + std::string(length - at, '#');
  return {written, writtenQualities};
}

class Random {
 public:
  explicit Random(uint32_t seed) : engine(seed) {}
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine) < p; }
  std::string bases(size_t n) {
    std::string text(n, 'A');
    for (char& base : text) base = "ACGT"[below(4)];
    return text;
  }
  // substitutions (an N among them now and then) at the rate given
  std::string withErrors(std::string text, double rate) {
    for (char& base : text) {
      if (chance(rate)) base = chance(0.2) ? 'N' : "ACGT"[below(4)];
    }
    return text;
  }
  std::string qualities(size_t n) {
    std::string text(n, 'F');
    for (char& quality : text) quality = "F:,#?"[below(5)];
    return text;
  }
  std::mt19937 engine;
};

const int64_t kStringencies[] = {900000, 1000000, 800000, 850000, 500000, 0, 333333, 950000};

// An adapter list of one to three: the common ones, or random of 3 to 255 bases (most short)
std::vector<std::string> adapterList(Random& random) {
  std::vector<std::string> adapters;
  size_t count = 1 + random.below(3);
  for (size_t a = 0; a < count; a++) {
    size_t pick = random.below(6);
    if (pick == 0) {
      adapters.push_back(kR1Adapter);
    } else if (pick == 1) {
      adapters.push_back(kR2Adapter);
    } else {
      size_t length = pick == 2 ? 3 + random.below(253) : 3 + random.below(40);
      adapters.push_back(random.bases(length));
    }
  }
  return adapters;
}

// A read of 0 to 300 bases: random, or a random start followed by one of the adapters (with
// errors), perhaps cut short, perhaps followed by more bases.
std::string readWithAdapters(Random& random, const std::vector<std::string>& adapters) {
  size_t length = random.below(301);
  if (random.chance(0.3)) return random.withErrors(random.bases(length), 0.01);
  std::string read = random.bases(random.below(length + 1));
  read += random.withErrors(adapters[random.below(adapters.size())], random.chance(0.5) ? 0.05 : 0);
  read += random.bases(300);
  read.resize(length);
  return read;
}

TEST(Adapters, ReadTheirOptionsOrSayWhyNot) {
  struct Case {
    const char* adapters;
    const char* trimming;  // nullptr: -k not given
    const char* r1;        // the lists read, '+' between adapters
    const char* r2;
    int64_t stringency;
    int64_t minimum;
    int64_t shortRead;
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
      {"AGATC", nullptr, "AGATC", "", 900000, 35, 22, ""},
      {"agatc+CTG,GGA", nullptr, "AGATC+CTG", "GGA", 900000, 35, 22, ""},
      {",GGAT", "0.85", "", "GGAT", 850000, 35, 22, ""},
      {"AGA", "1,0,0", "AGA", "", 1000000, 0, 0, ""},
      {"AGA", ".5,,10", "AGA", "", 500000, 35, 10, ""},
      {"AGA", ",40", "AGA", "", 900000, 40, 22, ""},
      {"AGA", "0.123456,1000000", "AGA", "", 123456, 1000000, 22, ""},
      {"", nullptr, "", "", 0, 0, 0, "Adapters (-a) '' are empty: give R1's, or ',A2' for R2's alone."},
      {",", nullptr, "", "", 0, 0, 0, "Adapters (-a) ',' are empty: give R1's, or ',A2' for R2's alone."},
      {"AGA,", nullptr, "", "", 0, 0, 0, "Adapters (-a) 'AGA,' give none for R2 after the comma."},
      {"AGA,CCT,GGA", nullptr, "", "", 0, 0, 0,
       "Adapters (-a) 'AGA,CCT,GGA' give more than two lists: R1's, then after one comma R2's."},
      {"AGNT", nullptr, "", "", 0, 0, 0,
       "Adapter 'AGNT' of R1 (-a) holds 'N': give only the bases A, C, G and T."},
      {"AGA,AG\tT", nullptr, "", "", 0, 0, 0,
       "Adapter 'AG\tT' of R2 (-a) holds byte 0x09: give only the bases A, C, G and T."},
      {"AGA++CCT", nullptr, "", "", 0, 0, 0,
       "Adapters 'AGA++CCT' of R1 (-a) hold an empty one: join adapters with one '+'."},
      {"AGA+", nullptr, "", "", 0, 0, 0,
       "Adapters 'AGA+' of R1 (-a) hold an empty one: join adapters with one '+'."},
      {"AG", nullptr, "", "", 0, 0, 0, "Adapter 'AG' of R1 (-a) has 2 bases: give 3 to 255."},
      {"AGA,C", nullptr, "", "", 0, 0, 0, "Adapter 'C' of R2 (-a) has 1 base: give 3 to 255."},
      {"AGA", "1.5", "", "", 0, 0, 0,
       "Adapter stringency (-k) '1.5' is not a decimal from 0 to 1 with at most six places."},
      {"AGA", "0.1234567", "", "", 0, 0, 0,
       "Adapter stringency (-k) '0.1234567' is not a decimal from 0 to 1 with at most six places."},
      {"AGA", "1.", "", "", 0, 0, 0,
       "Adapter stringency (-k) '1.' is not a decimal from 0 to 1 with at most six places."},
      {"AGA", "-0.5", "", "", 0, 0, 0,
       "Adapter stringency (-k) '-0.5' is not a decimal from 0 to 1 with at most six places."},
      {"AGA", "0.9,35x", "", "", 0, 0, 0,
       "Minimum trimmed length (-k) '35x' is not a whole number from 0 to 1000000."},
      {"AGA", "0.9,35,1000001", "", "", 0, 0, 0,
       "Short-read length (-k) '1000001' is not a whole number from 0 to 1000000."},
      {"AGA", "0.9,35,22,1", "", "", 0, 0, 0,
       "Adapter settings (-k) '0.9,35,22,1' have more than three fields: give S,MIN,SHORT."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapters) + " -k " + (c.trimming ? c.trimming : "-"));
    AdapterSettings settings;
    std::string error;
    bool read =
        AdapterSettings::parseAdapters(c.adapters, settings, error) &&
        (c.trimming == nullptr || AdapterSettings::parseTrimming(c.trimming, settings, error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.error[0] == '\0', read);
    if (!read) continue;
    const char* lists[2] = {c.r1, c.r2};
    for (int r = 0; r < 2; r++) {
      std::string joined;
      for (const std::string& adapter : settings.adapters[r]) {
        joined += (joined.empty() ? "" : "+") + adapter;
      }
      EXPECT_EQ(lists[r], joined);
    }
    EXPECT_EQ(c.stringency, settings.stringency);
    EXPECT_EQ(c.minimum, settings.minimumTrimmedLength);
    EXPECT_EQ(c.shortRead, settings.shortReadLength);
  }
}

TEST(AdapterSearch, FindsThePlaceAPlainSearchOfEveryPlaceFinds) {
  // at each width of search this processor has: 32 places at a time, and 16
  std::vector<bool> widths{false};
  if (AdapterSearch::widest(true)) widths.push_back(true);
  for (bool wide : widths) {
    SCOPED_TRACE(wide ? "32 places at a time" : "16 places at a time");
    AdapterSearch::widest(wide);
    Random random(7);
    size_t cutsFound = 0;
    for (int trial = 0; trial < 20000; trial++) {
      std::vector<std::string> adapters = adapterList(random);
      int64_t stringency = kStringencies[random.below(std::size(kStringencies))];
      std::string read = readWithAdapters(random, adapters);
      std::pair<size_t, size_t> want = ruleCut(read, adapters, stringency);
      AdapterSearch search(adapters, stringency);
      AdapterSearch::Match got = search.find(read.data(), read.size());
      if (want.first != got.at || want.second != got.overlap) {
        std::string list;
        for (const std::string& adapter : adapters) list += " " + adapter;
        ADD_FAILURE() << "read " << read << ", adapters" << list << ", stringency " << stringency
                      << ": found " << got.at << " over " << got.overlap << ", the rule says "
                      << want.first << " over " << want.second;
        break;
      }
      cutsFound += want.first < read.size();
    }
    // the trials hold cuts and reads without: neither side alone
    EXPECT_GT(cutsFound, 8000u);
    EXPECT_LT(cutsFound, 19000u);
  }
  AdapterSearch::widest(true);
}

TEST(AdapterSearch, CountsTheOverlapsExactly) {
  // 0.9 of 10 bases is 9: one mismatch allowed at 10, none at 9 (a float product would say 0.999..)
  struct Case {
    const char* read;
    int64_t stringency;
    size_t at;
  };
  const Case cases[] = {
      {"CCCCCAGATCGGAAC", 900000, 5},   // 10 bases, one differs
      {"CCCCCCAGATCGGAC", 900000, 15},  // 9 bases, one differs
      {"CCCCCCCCCCCCAGA", 900000, 12},  // 3 bases at the end
      {"CCCCCCCCCCCCCAG", 900000, 15},  // 2 are too few
      {"CCCCCCCCCCCCANA", 900000, 15},  // an N is a mismatch
      {"CCCCCCCCCCCCANA", 666667, 15},  // 3 * 0.333333 < 1
      {"CCCCCCCCCCCCANA", 666666, 12},  // 3 * 0.333334 >= 1
      {"", 900000, 0},
      {"AG", 0, 2},
      {"AGA", 1000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    AdapterSearch atStringency({kR1Adapter}, c.stringency);
    EXPECT_EQ(c.at, atStringency.find(c.read, strlen(c.read)).at);
  }
}

TEST(AdapterTrimmer, WritesAndCountsACutReadAsTheLengthsSay) {
  Random random(11);
  std::string dir = testing::TempDir() + "adaptersTest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&dir[0]));
  Target target("cut.fq", dir, false, false);
  ASSERT_TRUE(target.open());
  std::string wanted;
  for (int trial = 0; trial < 3000; trial++) {
    AdapterSettings settings;
    settings.adapters[0] = adapterList(random);
    settings.stringency = kStringencies[random.below(std::size(kStringencies))];
    settings.mask = random.chance(0.3);
    settings.minimumTrimmedLength = static_cast<int64_t>(random.below(60));
    settings.shortReadLength = static_cast<int64_t>(random.below(40));
    std::string bases = readWithAdapters(random, settings.adapters[0]);
    std::string qualities = random.qualities(bases.size());
    AdapterTrimmer trimmer(settings, true);
    CutRead read;
    read.view = TemplateView{bases.data(), qualities.data(), bases.size()};
    trimmer.cutRecord(read, nullptr);
    size_t at = ruleCut(bases, settings.adapters[0], settings.stringency).first;
    std::pair<std::string, std::string> want = writtenAs(bases, qualities, at, settings);
    SCOPED_TRACE(bases);
    ASSERT_EQ(at < bases.size(), read.cut.cut);
    // the metrics count what is written
    QualityCounts counted;
    QualityCounts expected;
    if (read.cut.cut) {
      countCut(qualities.data(), read.cut, counted);
      ASSERT_TRUE(writeCut(target, bases.data(), read.cut, false));
      ASSERT_TRUE(writeCut(target, qualities.data(), read.cut, true));
    } else {
      countQualities(qualities.data(), qualities.size(), counted);
      ASSERT_TRUE(target.write(bases.data(), bases.size()));
      ASSERT_TRUE(target.write(qualities.data(), qualities.size()));
    }
    countQualities(want.second.data(), want.second.size(), expected);
    ASSERT_TRUE(expected == counted);
    wanted += want.first + want.second;
  }
  ASSERT_TRUE(target.close() && target.takeName());
  EXPECT_EQ(wanted, readThroughZlib(target.getPath()));
  remove(target.getPath().c_str());
  rmdir(dir.c_str());
}

// A pair from an insert of that length: R1 the insert then R1's adapter, R2 its reverse
// complement then R2's adapter, each followed by random bases, at the error rate given.
void pairOf(Random& random, size_t insert, size_t length, double errors, std::string (&reads)[2]) {
  std::string bases = random.bases(insert);
  std::string reverse(bases.rbegin(), bases.rend());
  for (char& base : reverse) base = complementOf(base);
  reads[0] =
      random.withErrors((bases + kR1Adapter + random.bases(length)).substr(0, length), errors);
  reads[1] =
      random.withErrors((reverse + kR2Adapter + random.bases(length)).substr(0, length), errors);
}

TEST(AdapterTrimmer, CutsPairsAsAPlainReadingOfThePairRuleDoes) {
  Random random(13);
  for (int trial = 0; trial < 20000; trial++) {
    AdapterSettings settings;
    settings.stringency = kStringencies[random.below(4)];
    std::string reads[2];
    if (random.chance(0.2)) {
      // adapters of every kind, on reads of their own
      for (int r = 0; r < 2; r++) {
        settings.adapters[r] = adapterList(random);
        reads[r] = readWithAdapters(random, settings.adapters[r]);
      }
    } else {
      settings.adapters[0] = {kR1Adapter};
      settings.adapters[1] = {kR2Adapter};
      size_t length = 20 + random.below(140);
      size_t insert = 1 + random.below(2 * length);
      pairOf(random, insert, length, random.chance(0.5) ? 0.005 : 0.05, reads);
      // now and then of other lengths, or a low-complexity insert
      if (random.chance(0.1)) reads[1].resize(random.below(reads[1].size() + 1));
      if (random.chance(0.05)) std::fill(reads[0].begin(), reads[0].begin() + insert / 2, 'A');
    }
    // now and then with the overlap of pairs off (structures that put bases before a template):
    // each read cut by its own adapters
    bool overlaps = !random.chance(0.1);
    size_t want[2];
    pairCuts(reads, settings.adapters, settings.stringency, want);
    for (int r = 0; r < 2 && !overlaps; r++) {
      want[r] = ruleCut(reads[r], settings.adapters[r], settings.stringency).first;
    }
    AdapterTrimmer trimmer(settings, overlaps);
    CutRead cuts[2];
    for (int r = 0; r < 2; r++)
      cuts[r].view = TemplateView{reads[r].data(), reads[r].data(), reads[r].size()};
    trimmer.cutRecord(cuts[0], &cuts[1]);
    for (int r = 0; r < 2; r++) {
      if (cuts[r].cut.kept != want[r]) {
        ADD_FAILURE() << "R1 " << reads[0] << ", R2 " << reads[1] << ": R" << r + 1 << " cut at "
                      << cuts[r].cut.kept << ", the rule says " << want[r];
        return;
      }
    }
  }
}

TEST(AdapterTrimmer, CutsErrorFreePairsAtTheirInsertsEnd) {
  // both reads at the insert's end, also where an adapter shows only one or two bases; a pair
  // whose insert is as long as its reads or longer keeps every base, even where a read ends in the
  // start of an adapter ("AGA")
  Random random(17);
  AdapterSettings settings;
  settings.adapters[0] = {kR1Adapter};
  settings.adapters[1] = {kR2Adapter};
  AdapterTrimmer trimmer(settings, true);
  size_t endsLikeAdapter = 0;
  for (int trial = 0; trial < 5000; trial++) {
    size_t insert = 1 + random.below(300);
    std::string reads[2];
    pairOf(random, insert, 151, 0, reads);
    if (insert >= 151 && random.chance(0.3)) {
      reads[random.below(2)].replace(148, 3, "AGA");
      endsLikeAdapter++;
    }
    CutRead cuts[2];
    for (int r = 0; r < 2; r++) cuts[r].view = TemplateView{reads[r].data(), reads[r].data(), 151};
    trimmer.cutRecord(cuts[0], &cuts[1]);
    for (int r = 0; r < 2; r++) {
      ASSERT_EQ(std::min<size_t>(insert, 151), cuts[r].cut.kept)
          << "insert " << insert << ", R1 " << reads[0] << ", R2 " << reads[1];
    }
  }
  EXPECT_GT(endsLikeAdapter, 100u);
}

TEST(RecordCutter, WritesTheCutTemplateOfItsTSegmentsOnly) {
  struct Case {
    const char* structure;
    size_t at;  // the cut in the template bases
    bool mask;
    const char* written;
  };
  // the read's bases are AAAA CCCC GGGG TTTT, its qualities ABCD EFGH IJKL MNOP
  const Case cases[] = {
      {"4B+T", 6, false, "@r1/1\nCCCCGG\n+\nEFGHIJ\n"},
      {"4B+T", 6, true, "@r1/1\nCCCCGGNNNNNN\n+\nEFGHIJKLMNOP\n"},
      {"4M4T4S+T", 5, false, "@r1:AAAA/1\nCCCCT\n+\nEFGHM\n"},
      {"4M4T4S+T", 3, false, "@r1:AAAA/1\nCCC\n+\nEFG\n"},
      {"4M4T4S+T", 0, true, "@r1:AAAA/1\nNNNNNNNN\n+\nEFGHMNOP\n"},
  };
  std::string dir = testing::TempDir() + "adaptersTest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&dir[0]));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.structure) + " at " + std::to_string(c.at));
    ReadStructures structures;
    std::string error;
    ASSERT_TRUE(ReadStructures::parse(c.structure, false, 0, structures, error)) << error;
    RecordCutter cutter(structures);
    cutter.start();
    std::string record = "@r1/1\nAAAACCCCGGGGTTTT\n+\nABCDEFGHIJKLMNOP\n";
    size_t headerLength = record.find('\n') + 1;
    size_t trimmed = trimWhiteFromTail(&record[0], headerLength);
    ASSERT_TRUE(
        cutter.take(ReadStructures::R1, record.data(), record.size(), headerLength, "in.fq", 1));
    // an adapter at the cut, its own lengths off
    AdapterSettings settings;
    CutRead read;
    read.view = cutter.templateOf(ReadStructures::R1);
    std::string adapter = std::string(read.view.bases + c.at, read.view.length - c.at) + "ACGT";
    settings.adapters[0] = {adapter.size() >= 3 ? adapter : "ACGTACGT"};
    settings.minimumTrimmedLength = 0;
    settings.shortReadLength = 0;
    settings.mask = c.mask;
    AdapterTrimmer trimmer(settings, true);
    trimmer.cutRecord(read, nullptr);
    ASSERT_EQ(c.at, read.cut.kept);
    Target target("cut" + std::to_string(n++) + ".fq", dir, false, false);
    ASSERT_TRUE(target.open());
    EXPECT_TRUE(cutter.write(target, ReadStructures::R1, trimmed, &read));
    ASSERT_TRUE(target.close() && target.takeName());
    EXPECT_EQ(c.written, readThroughZlib(target.getPath()));
    remove(target.getPath().c_str());
  }
  rmdir(dir.c_str());
}

TEST(RecordCutter, CutsTheTemplateOfRandomStructuresAsTheRuleSays) {
  // structures of index, UMI, skipped and several template segments; the rule sees the T bases
  // joined, and the index and UMI bases stay as they were
  Random random(19);
  std::string dir = testing::TempDir() + "adaptersTest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&dir[0]));
  Target target("cut.fq", dir, false, false);
  ASSERT_TRUE(target.open());
  std::string wanted;
  for (int trial = 0; trial < 500; trial++) {
    std::string structure;
    std::vector<std::pair<size_t, char>> segments;
    size_t segmentCount = 1 + random.below(4);
    for (size_t i = 0; i < segmentCount; i++) {
      char kind = "BMTS"[random.below(4)];
      bool indexGiven = false;
      for (const auto& segment : segments) indexGiven = indexGiven || segment.second == 'B';
      segments.emplace_back(1 + random.below(20), kind == 'B' && indexGiven ? 'S' : kind);
      structure += std::to_string(segments.back().first) + segments.back().second;
    }
    structure += "+T";
    ReadStructures structures;
    std::string error;
    ASSERT_TRUE(ReadStructures::parse(structure, false, 0, structures, error)) << structure;
    AdapterSettings settings;
    settings.adapters[0] = adapterList(random);
    settings.mask = random.chance(0.3);
    settings.minimumTrimmedLength = static_cast<int64_t>(random.below(50));
    settings.shortReadLength = static_cast<int64_t>(random.below(30));
    size_t fixed = 0;
    for (const auto& segment : segments) fixed += segment.first;
    std::string bases = random.bases(fixed) + readWithAdapters(random, settings.adapters[0]);
    std::string qualities = random.qualities(bases.size());
    std::string record = "@r" + std::to_string(trial) + "\n" + bases + "\n+\n" + qualities + "\n";
    // the template: the T segments, then the rest
    std::string templateBases;
    std::string templateQualities;
    size_t at = 0;
    for (const auto& segment : segments) {
      if (segment.second == 'T') {
        templateBases += bases.substr(at, segment.first);
        templateQualities += qualities.substr(at, segment.first);
      }
      at += segment.first;
    }
    templateBases += bases.substr(at);
    templateQualities += qualities.substr(at);
    SCOPED_TRACE(structure + " " + bases);
    RecordCutter cutter(structures);
    cutter.start();
    size_t headerLength = record.find('\n') + 1;
    size_t trimmed = trimWhiteFromTail(&record[0], headerLength);
    ASSERT_TRUE(cutter.take(ReadStructures::R1, record.data(), record.size(), headerLength, "in.fq",
                            trial + 1));
    CutRead read;
    read.view = cutter.templateOf(ReadStructures::R1);
    ASSERT_EQ(templateBases, std::string(read.view.bases, read.view.length));
    AdapterTrimmer trimmer(settings, true);
    trimmer.cutRecord(read, nullptr);
    size_t cut = ruleCut(templateBases, settings.adapters[0], settings.stringency).first;
    std::pair<std::string, std::string> want =
        writtenAs(templateBases, templateQualities, cut, settings);
    std::string umi;
    at = 0;
    for (const auto& segment : segments) {
      if (segment.second == 'M') umi += (umi.empty() ? "" : "+") + bases.substr(at, segment.first);
      at += segment.first;
    }
    std::string name = "@r" + std::to_string(trial) + (umi.empty() ? "" : ":" + umi);
    wanted += name + "\n" + want.first + "\n+\n" + want.second + "\n";
    ASSERT_TRUE(cutter.write(target, ReadStructures::R1, trimmed, read.cut.cut ? &read : nullptr));
  }
  ASSERT_TRUE(target.close() && target.takeName());
  EXPECT_EQ(wanted, readThroughZlib(target.getPath()));
  remove(target.getPath().c_str());
  rmdir(dir.c_str());
}

}  // namespace
