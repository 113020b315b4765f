#include "adapters.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "runMetrics.h"
#include "target.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUILLSORT_AVX2 1  // built beside the SSE2 search, chosen when the processor has it
#endif

namespace {

// What a filled base is written as, and its quality: '#' (quality 2), the lowest an instrument
// gives a called base
const char kFillBase = 'N';
const char kFillQuality = '#';
const size_t kFillBlock = 256;
struct Fills {
  char bases[kFillBlock];
  char qualities[kFillBlock];
  Fills() {
    memset(bases, kFillBase, kFillBlock);
    memset(qualities, kFillQuality, kFillBlock);
  }
};
const Fills kFills;
const char* fillOf(char c) { return c == kFillBase ? kFills.bases : kFills.qualities; }

bool writeFill(Target& dest, char c, size_t count) {
  const char* block = fillOf(c);
  while (count > 0) {
    size_t part = std::min(count, kFillBlock);
    if (!dest.write(block, part)) return false;
    count -= part;
  }
  return true;
}

// The complement of a base; any other byte becomes one that matches nothing a read holds, so
// that an N meets a mismatch on either side of the pair.
const char kNoBase = '\x01';
struct Complements {
  char of[256];
  Complements() {
    memset(of, kNoBase, sizeof of);
    of[static_cast<unsigned char>('A')] = 'T';
    of[static_cast<unsigned char>('C')] = 'G';
    of[static_cast<unsigned char>('G')] = 'C';
    of[static_cast<unsigned char>('T')] = 'A';
  }
};
const Complements kComplements;

// The bytes where a and b differ over length, counted up to limit + 1 (then it stops).
size_t mismatches(const char* a, const char* b, size_t length, size_t limit) {
  size_t found = 0;
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= length; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    found += static_cast<size_t>(__builtin_popcount(~same & 0xFFFFu));
    if (found > limit) return found;
  }
#endif
  for (; i < length; i++) {
    if (a[i] != b[i] && ++found > limit) return found;
  }
  return found;
}

#ifdef __SSE2__
// Each adapter base is kept this many times over, for loads of any width.
const size_t kSpreadWidth = 32;

// What one adapter search of a read needs, for adapterBlocks.inc.
struct BlockSearch {
  const unsigned char* read;    // padded past its end with bytes that match no base
  size_t length;                // of the read
  size_t last;                  // the places before it overlap by kMinLength bases or more
  size_t limit;                 // only places before it are of use
  const unsigned char* spread;  // the adapter, each base kSpreadWidth times
  size_t adapterLength;
  const size_t* allowed;            // by overlap
  const unsigned char* overlaps;    // by place, for reads of this length: L, 255 past `last`
  const unsigned char* allowances;  // by place: allowed[L], 0 past `last`
};

struct Sse2Lanes {
  using Vector = __m128i;
  static constexpr size_t kWidth = 16;
  static Vector load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static void store(unsigned char* at, Vector v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  }
  static Vector zero() { return _mm_setzero_si128(); }
  static Vector set(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static Vector equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
  static Vector add(Vector a, Vector b) { return _mm_add_epi8(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
  static Vector addSaturated(Vector a, Vector b) { return _mm_adds_epu8(a, b); }
  static Vector subSaturated(Vector a, Vector b) { return _mm_subs_epu8(a, b); }
  static Vector min(Vector a, Vector b) { return _mm_min_epu8(a, b); }
  static bool anyZero(Vector v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero())) != 0; }
};
#define BLOCK_LANES Sse2Lanes
#define BLOCK_SEARCH searchSse2
#include "adapterBlocks.inc"
#undef BLOCK_LANES
#undef BLOCK_SEARCH

#ifdef QUILLSORT_AVX2
// the wider search is compiled for AVX2, and run only where the processor has it
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
struct Avx2Lanes {
  using Vector = __m256i;
  static constexpr size_t kWidth = 32;
  static Vector load(const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static void store(unsigned char* at, Vector v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
  }
  static Vector zero() { return _mm256_setzero_si256(); }
  static Vector set(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
  static Vector equal(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
  static Vector add(Vector a, Vector b) { return _mm256_add_epi8(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
  static Vector addSaturated(Vector a, Vector b) { return _mm256_adds_epu8(a, b); }
  static Vector subSaturated(Vector a, Vector b) { return _mm256_subs_epu8(a, b); }
  static Vector min(Vector a, Vector b) { return _mm256_min_epu8(a, b); }
  static bool anyZero(Vector v) { return _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero())) != 0; }
};
#define BLOCK_LANES Avx2Lanes
#define BLOCK_SEARCH searchAvx2
#include "adapterBlocks.inc"
#undef BLOCK_LANES
#undef BLOCK_SEARCH
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
#endif
// Both searches give the same places: the wider one only takes more places at a time.
#ifdef QUILLSORT_AVX2
bool withAvx2 = __builtin_cpu_supports("avx2");
#else
bool withAvx2 = false;
#endif

}  // namespace

bool AdapterSettings::readLength(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 7 || strspn(text.c_str(), "0123456789") != text.size()) {
    return false;
  }
  value = std::stoll(text);
  return value <= kMaxReadLength;
}

bool AdapterSettings::readStringency(const std::string& text, int64_t& millionths) {
  size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string places = point == std::string::npos ? "" : text.substr(point + 1);
  if (whole.empty() && places.empty()) return false;
  if (places.size() > 6 || whole.size() > 1) return false;
  for (const std::string* part : {&whole, &places}) {
    if (strspn(part->c_str(), "0123456789") != part->size()) return false;
  }
  if (point != std::string::npos && places.empty()) return false;  // "1." is a typing error
  int64_t value = whole.empty() ? 0 : (whole[0] - '0') * kStringencyScale;
  int64_t scale = kStringencyScale / 10;
  for (char digit : places) {
    value += (digit - '0') * scale;
    scale /= 10;
  }
  if (value > kStringencyScale) return false;
  millionths = value;
  return true;
}

bool AdapterSettings::parseList(const std::string& text, const char* what,
                                std::vector<std::string>& adapters, std::string& error) {
  adapters.clear();
  size_t at = 0;
  while (true) {
    size_t plus = text.find('+', at);
    std::string adapter = text.substr(at, plus == std::string::npos ? plus : plus - at);
    if (adapter.empty()) {
      error = "adapters '" + text + "' " + what + " hold an empty one: join adapters with one '+'";
      return false;
    }
    for (char& base : adapter) {
      char upper = static_cast<char>(toupper(static_cast<unsigned char>(base)));
      if (upper != 'A' && upper != 'C' && upper != 'G' && upper != 'T') {
        bool shown = isprint(static_cast<unsigned char>(base)) != 0;
        char byte[8];
        snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(base));
        error = "adapter '" + adapter + "' " + what + " holds " +
                (shown ? "'" + std::string(1, base) + "'" : "byte " + std::string(byte)) +
                ": give only the bases A, C, G and T";
        return false;
      }
      base = upper;
    }
    if (adapter.size() < kMinLength || adapter.size() > kMaxLength) {
      error = "adapter '" + adapter + "' " + what + " has " + std::to_string(adapter.size()) +
              (adapter.size() == 1 ? " base" : " bases") + ": give " + std::to_string(kMinLength) +
              " to " + std::to_string(kMaxLength);
      return false;
    }
    adapters.push_back(adapter);
    if (plus == std::string::npos) return true;
    at = plus + 1;
  }
}

bool AdapterSettings::parseAdapters(const std::string& text, AdapterSettings& settings,
                                    std::string& error) {
  size_t comma = text.find(',');
  if (comma != std::string::npos && text.find(',', comma + 1) != std::string::npos) {
    error =
        "Adapters (-a) '" + text + "' give more than two lists: R1's, then after one comma R2's.";
    return false;
  }
  std::string first = text.substr(0, comma);
  std::string second = comma == std::string::npos ? "" : text.substr(comma + 1);
  if (first.empty() && second.empty()) {
    error = "Adapters (-a) '" + text + "' are empty: give R1's, or ',A2' for R2's alone.";
    return false;
  }
  if (comma != std::string::npos && second.empty()) {
    error = "Adapters (-a) '" + text + "' give none for R2 after the comma.";
    return false;
  }
  const std::string* lists[2] = {&first, &second};
  const char* const whats[2] = {"of R1 (-a)", "of R2 (-a)"};
  for (int read = 0; read < 2; read++) {
    settings.adapters[read].clear();
    if (lists[read]->empty()) continue;
    if (!parseList(*lists[read], whats[read], settings.adapters[read], error)) {
      error[0] = static_cast<char>(toupper(static_cast<unsigned char>(error[0])));
      error += '.';
      return false;
    }
  }
  return true;
}

bool AdapterSettings::parseTrimming(const std::string& text, AdapterSettings& settings,
                                    std::string& error) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1) {
    fields.push_back(text.substr(at, comma - at));
  }
  fields.push_back(text.substr(at));
  if (fields.size() > 3) {
    error = "Adapter settings (-k) '" + text + "' have more than three fields: give S,MIN,SHORT.";
    return false;
  }
  if (!fields[0].empty() && !readStringency(fields[0], settings.stringency)) {
    error = "Adapter stringency (-k) '" + fields[0] +
            "' is not a decimal from 0 to 1 with at most six places.";
    return false;
  }
  const char* const names[3] = {"", "Minimum trimmed length", "Short-read length"};
  int64_t* values[3] = {nullptr, &settings.minimumTrimmedLength, &settings.shortReadLength};
  for (size_t f = 1; f < fields.size(); f++) {
    if (!fields[f].empty() && !readLength(fields[f], *values[f])) {
      error = std::string(names[f]) + " (-k) '" + fields[f] + "' is not a whole number from 0 to " +
              std::to_string(kMaxReadLength) + ".";
      return false;
    }
  }
  return true;
}

AdapterSearch::AdapterSearch(const std::vector<std::string>& readAdapters, int64_t stringency)
    : adapters(readAdapters) {
  size_t longest = 0;
  for (const std::string& adapter : adapters) longest = std::max(longest, adapter.size());
  allowed.resize(longest + 1);
  placesOf.resize(adapters.size());
  for (const std::string& adapter : adapters) {
    std::string spread;
    for (char base : adapter) spread.append(32, base);
    broadcasts.push_back(spread);
  }
  for (size_t length = 0; length <= longest; length++) {
    allowed[length] =
        static_cast<size_t>((AdapterSettings::kStringencyScale - stringency) *
                            static_cast<int64_t>(length) / AdapterSettings::kStringencyScale);
  }
}

bool AdapterSearch::widest(bool wide) {
#ifdef QUILLSORT_AVX2
  withAvx2 = wide && __builtin_cpu_supports("avx2");
#else
  (void)wide;
#endif
  return withAvx2;
}

AdapterSearch::Match AdapterSearch::find(const char* bases, size_t length) {
  Match best{length, 0};
  if (adapters.empty() || length < AdapterSettings::kMinLength) return best;
  // the read, then enough bytes that match no base for every load of the search
  size_t room = length + allowed.size() + 64;
  if (padded.size() < room) padded.resize(std::max(room, padded.size() * 2));
  memcpy(padded.data(), bases, length);
  memset(padded.data() + length, 0, allowed.size() + 64);
  for (size_t a = 0; a < adapters.size(); a++) {
    // later adapters are looked for only before the cut found so far
    size_t at = firstOf(a, length, best.at);
    if (at < best.at) best = Match{at, std::min(length - at, adapters[a].size())};
  }
  return best;
}

// The smallest p before limit where adapter matches the padded read of length bases; limit when
// there is none.
size_t AdapterSearch::firstOf(size_t adapter, size_t length, size_t limit) {
  const size_t m = adapters[adapter].size();
  const unsigned char* read = padded.data();
  // the overlap must be kMinLength bases at least: p <= length - 3
  const size_t last = length - AdapterSettings::kMinLength + 1;
#ifdef __SSE2__
  // each place's overlap and allowance near a read's end, kept for reads of one length
  Places& places = placesOf[adapter];
  if (places.length != length) {
    places.length = length;
    places.overlaps.resize(last + kSpreadWidth);
    places.allowances.resize(last + kSpreadWidth);
    for (size_t at = 0; at < places.overlaps.size(); at++) {
      size_t overlap = at < last ? std::min(length - at, m) : 0;
      places.overlaps[at] = at < last ? static_cast<unsigned char>(overlap) : 255;
      places.allowances[at] = at < last ? static_cast<unsigned char>(allowed[overlap]) : 0;
    }
  }
  BlockSearch search{read,
                     length,
                     last,
                     limit,
                     reinterpret_cast<const unsigned char*>(broadcasts[adapter].data()),
                     m,
                     allowed.data(),
                     places.overlaps.data(),
                     places.allowances.data()};
#ifdef QUILLSORT_AVX2
  if (withAvx2) return searchAvx2(search);
#endif
  return searchSse2(search);
#else
  const auto* bases = reinterpret_cast<const unsigned char*>(adapters[adapter].data());
  for (size_t at = 0; at < std::min(limit, last); at++) {
    size_t overlap = std::min(length - at, m);
    size_t most = allowed[overlap];
    size_t found = 0;
    for (size_t j = 0; j < overlap && found <= most; j++) found += read[at + j] != bases[j];
    if (found <= most) return at;
  }
  return limit;
#endif
}

AdapterSearch::Match AdapterSearch::closestAt(const char* bases, size_t length, size_t p) const {
  Match closest{SIZE_MAX, 0};
  for (const std::string& adapter : adapters) {
    size_t overlap = std::min(length - p, adapter.size());
    size_t differ = mismatches(bases + p, adapter.data(), overlap, closest.at);
    if (differ < closest.at) closest = Match{differ, overlap};
  }
  return closest;
}

AdapterTrimmer::AdapterTrimmer(const AdapterSettings& runSettings, bool overlaps)
    : settings(runSettings),
      searches{AdapterSearch(settings.adapters[0], settings.stringency),
               AdapterSearch(settings.adapters[1], settings.stringency)},
      pairs(overlaps && !settings.adapters[0].empty() && !settings.adapters[1].empty()) {}

size_t AdapterTrimmer::allowedOver(size_t length) const {
  return static_cast<size_t>((AdapterSettings::kStringencyScale - settings.stringency) *
                             static_cast<int64_t>(length) / AdapterSettings::kStringencyScale);
}

ReadCut AdapterTrimmer::cutOf(size_t length, size_t at) const {
  ReadCut cut;
  cut.kept = std::min(at, length);
  cut.length = length;
  if (at >= length) return cut;
  cut.cut = true;
  cut.masked = settings.mask;
  size_t minimum = static_cast<size_t>(settings.minimumTrimmedLength);
  size_t shortRead = static_cast<size_t>(settings.shortReadLength);
  // a cut never makes a read longer than it was read
  if (!settings.mask) cut.length = std::max(at, std::min(minimum, length));
  if (at < shortRead) {
    cut.allN = true;
    cut.length = std::max(cut.length, std::min(shortRead, length));
  }
  return cut;
}

void AdapterTrimmer::cutRecord(CutRead& first, CutRead* second) {
  const TemplateView& one = first.view;
  const TemplateView* two = second != nullptr ? &second->view : nullptr;
  AdapterSearch::Match matches[2] = {{one.length, 0}, {two != nullptr ? two->length : 0, 0}};
  if (trims(0)) matches[0] = searches[0].find(one.bases, one.length);
  if (two != nullptr && trims(1)) matches[1] = searches[1].find(two->bases, two->length);
  size_t at[2] = {matches[0].at, matches[1].at};
  if (pairs && two != nullptr && one.length > 0 && two->length > 0) {
    bool refuted[2] = {false, false};
    size_t insert = insertOf(one, *two, matches, refuted);
    size_t lengths[2] = {one.length, two->length};
    for (int read = 0; read < 2; read++) {
      if (insert != SIZE_MAX) {
        at[read] = std::min(insert, lengths[read]);
      } else if (refuted[read]) {
        at[read] = lengths[read];
      }
    }
  }
  first.cut = cutOf(one.length, at[0]);
  if (second != nullptr) second->cut = cutOf(two->length, at[1]);
}

// The length of the pair's insert when the overlap of R1 and R2's reverse complement places it
// (SIZE_MAX when it does not), tried at the cuts the adapters placed and where an adapter would
// show too few bases for the rule (one or two); refuted[read]: the read's cut, of an adapter
// matched over few bases, is not where the overlap puts the insert's end.
size_t AdapterTrimmer::insertOf(const TemplateView& first, const TemplateView& second,
                                const AdapterSearch::Match (&matches)[2], bool (&refuted)[2]) {
  // both adapters found at one place, each over many bases: that is where the insert ends
  if (matches[0].at == matches[1].at && matches[0].at < std::min(first.length, second.length) &&
      std::min(matches[0].overlap, matches[1].overlap) >= kWeakOverlap) {
    return matches[0].at;
  }
  firstRead = &first;
  secondRead = &second;
  const TemplateView* reads[2] = {&first, &second};
  struct Candidate {
    size_t insert;
    bool matched;  // an adapter placed it
  };
  Candidate candidates[6];
  size_t count = 0;
  auto add = [&](size_t insert, bool matched) {
    for (size_t c = 0; c < count; c++) {
      if (candidates[c].insert == insert) {
        candidates[c].matched = candidates[c].matched || matched;
        return;
      }
    }
    candidates[count++] = Candidate{insert, matched};
  };
  for (int read = 0; read < 2; read++) {
    if (matches[read].at < reads[read]->length) add(matches[read].at, true);
  }
  for (int read = 0; read < 2; read++) {
    for (size_t shown = 1; shown < AdapterSettings::kMinLength; shown++) {
      if (reads[read]->length > shown) add(reads[read]->length - shown, false);
    }
  }
  // a handful of them: in order of their length, by insertion
  for (size_t c = 1; c < count; c++) {
    for (size_t d = c; d > 0 && candidates[d - 1].insert > candidates[d].insert; d--) {
      std::swap(candidates[d - 1], candidates[d]);
    }
  }
  for (size_t c = 0; c < count; c++) {
    size_t insert = candidates[c].insert;
    if (!candidates[c].matched) {
      // the adapter bases both reads show there (two to four, for reads of one length) differ
      // from their adapters in at most one more base than the stringency allows, when they are
      // four or more (two bases in error would leave too little to go by)
      size_t shown = 0;
      size_t differ = 0;
      for (int read = 0; read < 2; read++) {
        const TemplateView& view = *reads[read];
        if (insert >= view.length) continue;
        AdapterSearch::Match closest = searches[read].closestAt(view.bases, view.length, insert);
        shown += closest.overlap;
        differ += closest.at;
      }
      if (differ > (shown >= 4 ? 1 : 0) + allowedOver(shown)) continue;
    }
    if (!overlapAgrees(insert)) continue;
    // a sequence that agrees with itself shifted by one base (a run of one base, a repeat)
    // places no insert
    if (overlapAgrees(insert - 1) || overlapAgrees(insert + 1)) return SIZE_MAX;
    return insert;
  }
  for (int read = 0; read < 2; read++) {
    refuted[read] = matches[read].at < reads[read]->length &&
                    matches[read].overlap < kWeakOverlap && overlapAt(matches[read].at) == 0;
  }
  return SIZE_MAX;
}

// Whether R1 and R2's reverse complement agree where an insert of that length puts them over
// each other: 1 when they differ in at most one base in ten, 0 when in more, -1 when they overlap
// by fewer than kMinPairOverlap bases.
int AdapterTrimmer::overlapAt(size_t insert) {
  size_t n1 = firstRead->length;
  size_t n2 = secondRead->length;
  if (insert == 0 || insert >= n1 + n2) return -1;
  size_t start = insert > n2 ? insert - n2 : 0;  // R1's first base over R2
  size_t overlap = std::min(n1, insert) - start;
  if (overlap < kMinPairOverlap) return -1;
  // R1's base k lies over the complement of R2's base insert - 1 - k; most places tried differ
  // in their first few bases, so the bases are compared as they stand, one by one
  const auto* first = reinterpret_cast<const unsigned char*>(firstRead->bases) + start;
  const auto* second =
      reinterpret_cast<const unsigned char*>(secondRead->bases) + insert - 1 - start;
  size_t limit = overlap / 10;
  size_t differ = 0;
  for (size_t k = 0; k < overlap; k++) {
    if (first[k] !=
            static_cast<unsigned char>(kComplements.of[second[-static_cast<ptrdiff_t>(k)]]) &&
        ++differ > limit) {
      return 0;
    }
  }
  return 1;
}

bool writeCut(Target& dest, const char* line, const ReadCut& cut, bool qualities) {
  if (qualities) {
    if (cut.masked) return dest.write(line, cut.length);
    return dest.write(line, cut.kept) && writeFill(dest, kFillQuality, cut.length - cut.kept);
  }
  if (cut.allN) return writeFill(dest, kFillBase, cut.length);
  return dest.write(line, cut.kept) && writeFill(dest, kFillBase, cut.length - cut.kept);
}

void countCut(const char* qualities, const ReadCut& cut, QualityCounts& counts) {
  if (cut.masked) {
    countQualities(qualities, cut.length, counts);
    return;
  }
  countQualities(qualities, cut.kept, counts);
  for (size_t left = cut.length - cut.kept; left > 0;) {
    size_t part = std::min(left, kFillBlock);
    countQualities(fillOf(kFillQuality), part, counts);
    left -= part;
  }
}
