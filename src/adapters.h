#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Target;
struct QualityCounts;

/// The adapters of a run and how their bases go (-a, -A, -k): per read (R1, R2) the adapters
/// looked for at its 3' end, the stringency, and the two lengths a cut read is held to.
struct AdapterSettings {
  static constexpr size_t kMinLength = 3;    // an adapter shorter never meets the rule's overlap
  static constexpr size_t kMaxLength = 255;  // the search counts matches in a byte per position
  static constexpr int64_t kStringencyScale = 1000000;  // the stringency in millionths
  static constexpr int64_t kMaxReadLength = 1000000;    // the lengths' bound, a read's at most

  std::vector<std::string> adapters[2];  // R1's, R2's: upper-case A, C, G and T only
  int64_t stringency = 900000;           // millionths: 0.9
  int64_t minimumTrimmedLength = 35;     // a cut read is filled with N up to it
  int64_t shortReadLength = 22;          // a cut read keeping fewer template bases is all N
  bool mask = false;                     // -A: the cut bases become N, the read keeps its length

  /// True when some read has adapters.
  bool given() const { return !adapters[0].empty() || !adapters[1].empty(); }
  /// Reads -a's text, "A1[,A2]", each a list of adapters joined by '+' (R1's list may be empty
  /// when R2's follows); false with the reason in error when it is none.
  static bool parseAdapters(const std::string& text, AdapterSettings& settings, std::string& error);
  /// Reads -k's text, "S[,MIN[,SHORT]]" (an empty field keeps its default): the stringency, a
  /// decimal from 0 to 1 with at most six places, and two whole numbers; false with the reason in
  /// error when it is none.
  static bool parseTrimming(const std::string& text, AdapterSettings& settings, std::string& error);
  /// Reads one list of adapters joined by '+' (what names it for messages: "R1"), each 3 to 255
  /// bases of A, C, G and T in either case, into adapters, upper-case; false with the reason in
  /// error when it is none.
  static bool parseList(const std::string& text, const char* what,
                        std::vector<std::string>& adapters, std::string& error);
  /// Reads a stringency, a decimal from 0 to 1 with at most six places ("0.9", "1", ".85"), in
  /// millionths, exactly; false for any other text.
  static bool readStringency(const std::string& text, int64_t& millionths);
  /// Reads a length, digits only, 0 to kMaxReadLength; false for any other text.
  static bool readLength(const std::string& text, int64_t& value);
};

/// One read's template bases (those written: the whole read, or the T segments of -x) and as
/// many qualities.
struct TemplateView {
  const char* bases = nullptr;
  const char* qualities = nullptr;
  size_t length = 0;
};

/// What the adapter rule makes of one read's template bases.
struct ReadCut {
  bool cut = false;     // an adapter, or the pair's overlap, placed a cut
  size_t kept = 0;      // template bases written as read: those before the cut
  size_t length = 0;    // template bases written in all: kept, then N
  bool allN = false;    // kept fewer than the short-read length: every base written is N
  bool masked = false;  // -A: the qualities of the bases from the cut on stay
};

/// A read's template bases with the cut the rule makes of them.
struct CutRead {
  TemplateView view;
  ReadCut cut;
};

/// The first place an adapter is found in a read's template bases R: the smallest p where the
/// overlap L = min(|R| - p, |A|) is at least 3 and R[p..p+L) differs from A[0..L) in at most
/// floor((1 - s) * L) bases (an N, or any byte but the adapter's base, is a mismatch). Holds a
/// padded copy of the read, reused for every read.
class AdapterSearch {
 public:
  /// The adapters of one read, at stringency s (in millionths).
  AdapterSearch(const std::vector<std::string>& adapters, int64_t stringency);
  /// With wide, the search takes 32 places at a time where the processor can (AVX2, chosen at
  /// start), else 16 (or one, without SSE2): the places found are the same. Returns whether it
  /// takes 32.
  static bool widest(bool wide);
  /// True when there are adapters to look for.
  bool any() const { return !adapters.empty(); }
  struct Match {
    size_t at;       // the cut, p; the read's length when no adapter is found (closestAt: the
                     // bases that differ)
    size_t overlap;  // L of the match; 0 when none
  };
  /// The smallest p over every adapter of the read's length bases.
  Match find(const char* bases, size_t length);
  /// The fewest bases in which the read's bases from p on differ from the start of one of the
  /// adapters, over min(length - p, |A|) bases (any number of them), and that overlap.
  Match closestAt(const char* bases, size_t length, size_t p) const;

 private:
  size_t firstOf(size_t adapter, size_t length, size_t limit);
  std::vector<std::string> adapters;
  std::vector<std::string> broadcasts;  // each adapter's bases, each 32 times
  std::vector<size_t> allowed;          // by overlap length, 0 to the longest adapter's
  std::vector<unsigned char> padded;    // the read, then bytes that match no base
  // per adapter, each place's overlap and allowance for reads of one length
  struct Places {
    size_t length = SIZE_MAX;
    std::vector<unsigned char> overlaps;
    std::vector<unsigned char> allowances;
  };
  std::vector<Places> placesOf;
};

/// The adapter rule of a run for each record: each read's cut by its own adapters, and with both
/// reads' adapters and a pair, the pair's overlap. Its buffers are reused for every record.
class AdapterTrimmer {
 public:
  /// With overlaps, a pair with both reads' adapters is cut by its overlap too: for reads whose
  /// template bases both start at the read's first base, where the insert starts.
  AdapterTrimmer(const AdapterSettings& settings, bool overlaps);
  /// True when read (0: R1, 1: R2) has adapters.
  bool trims(int read) const { return searches[read].any(); }
  /// Cuts a record's R1 (and R2; nullptr without one) by their template bases (their views).
  void cutRecord(CutRead& first, CutRead* second);

  /// The shortest overlap of a pair's reads that places a cut.
  static constexpr size_t kMinPairOverlap = 16;
  /// A match of an adapter over fewer bases is checked against the pair's overlap.
  static constexpr size_t kWeakOverlap = 16;

 private:
  ReadCut cutOf(size_t length, size_t at) const;
  size_t allowedOver(size_t length) const;
  size_t insertOf(const TemplateView& first, const TemplateView& second,
                  const AdapterSearch::Match (&matches)[2], bool (&refuted)[2]);
  int overlapAt(size_t insert);
  bool overlapAgrees(size_t insert) { return overlapAt(insert) > 0; }

  AdapterSettings settings;
  AdapterSearch searches[2];
  bool pairs;
  // the pair being cut
  const TemplateView* firstRead = nullptr;
  const TemplateView* secondRead = nullptr;
};

/// Writes a cut read's template line (its bases, or with qualities its quality line) to dest:
/// the kept bases as read, then N (their qualities: those read when masked, else '#') up to the
/// cut's length; every base N for a short read. False after the target said why.
bool writeCut(Target& dest, const char* line, const ReadCut& cut, bool qualities);
/// Adds the qualities of a cut read's written bases to counts: those read of the kept (or, masked,
/// of every) base, and quality 2 ('#') for each base filled in.
void countCut(const char* qualities, const ReadCut& cut, QualityCounts& counts);
