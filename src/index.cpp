/*
 * Turns sample sheet rows and FASTQ headers into Index objects, one for each distinct code, and
 * counts how often a code comes up. Both sources end in lookupOrCreate, which finds or makes the
 * code's entry in the shared table. The sheet rows also set the static part lengths and the dual
 * flag, by which fromHeader later cuts a header's text, so the rows have to be read before the
 * headers. setParams belongs before the rows, since it overwrites the first length they build up.
 * summarizeIndices finally reports the counts against the sheet's rows.
 */
#include "index.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <iostream>
#include <utility>

#include "util.h"

CodeTable Index::codes;
bool Index::isIllumina = false;
// Holds the length given to setParams or, when that was negative, the longest first part among the
// sheet's two-part rows; a header cut at its '+' replaces it with its own first length.
int32_t Index::lenFirstParam = 0;
int32_t Index::lenSecondParam = 0;
bool Index::firstWasSet = false;
bool Index::isDualFlag = false;
// Owns the objects whose bare pointers the table and the callers hold; clearing the table does not
// free them.
std::vector<std::unique_ptr<Index>> Index::created;
int32_t Index::nextSerial = 0;

Threshold Threshold::ofParts(int32_t n, int32_t m) {
  Threshold threshold(n);
  threshold.second = m;
  threshold.twoNumbers = true;
  return threshold;
}

// An optional '-' and one to seven decimal digits: far beyond any index part, and no sum of two
// such numbers leaves an int
static bool smallWholeNumber(const std::string& text, int32_t& value) {
  size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits and is refused here along with the empty text, so stol below gets a
  // number it can read.
  if (text.size() == digits || text.size() - digits > 7 ||
      text.find_first_not_of("0123456789", digits) != std::string::npos) {
    return false;
  }
  value = static_cast<int32_t>(std::stol(text));
  return true;
}

// Reads "2" as one number and "1,2" as one for each part. Only the first comma separates, so
// "1,2,3" fails on its second piece "2,3". On failure threshold keeps its old value.
bool Threshold::parse(const std::string& text, Threshold& threshold) {
  size_t comma = text.find(',');
  int32_t n = 0;
  int32_t m = 0;
  if (!smallWholeNumber(text.substr(0, comma), n)) return false;
  if (comma == std::string::npos) {
    threshold = Threshold(n);
    return true;
  }
  if (!smallWholeNumber(text.substr(comma + 1), m)) return false;
  threshold = ofParts(n, m);
  return true;
}

std::string Threshold::text() const {
  return twoNumbers ? std::to_string(first) + "," + std::to_string(second) : std::to_string(first);
}

Threshold Threshold::raised(int32_t step) const {
  Threshold threshold = *this;
  threshold.first += step;
  threshold.second += step;
  return threshold;
}

Threshold Threshold::swapped() const {
  Threshold threshold = *this;
  std::swap(threshold.first, threshold.second);
  return threshold;
}

Index::Index(std::string s) : Index(std::move(s), std::string()) {}

// The lengths come from the members, because s1 and s2 have been moved from by then. Serials
// follow the order of creation.
Index::Index(std::string s1, std::string s2)
    : tag1(std::move(s1)),
      tag2(std::move(s2)),
      tag1len(static_cast<int32_t>(tag1.size())),
      tag2len(static_cast<int32_t>(tag2.size())),
      serial(nextSerial++) {}

void Index::setSample(const std::string& sample) { sampleName = sample; }

std::string Index::getName() const { return sampleName; }

// Positions below length at which candidate differs from reference, counted no further than
// limit + 1, which is enough to tell whether there are more than limit; an "N" in the candidate
// differs from nothing when allowN is set.
static int32_t mismatches(const char* reference, const char* candidate, int32_t length, bool allowN,
                          int32_t limit) {
  int32_t count = 0;
  for (int32_t i = 0; i < length && count <= limit; i++) {
    // With limit 1 and three differences the loop ends at a count of 2, which the caller sees as
    // too many.
    count += candidate[i] != reference[i] && !(allowN && candidate[i] == 'N');
  }
  return count;
}

// This index is the reference and other the candidate, and the two roles cannot be exchanged:
// other may be longer, its extra letters being ignored, but not shorter in either part. Each part
// has to keep within its own number, so with 1,0 a single difference in the second part already
// fails.
bool Index::isMatch(const Index& other, Threshold stringency, bool allowN) const {
  if (other.tag1len < tag1len || other.tag2len < tag2len) return false;
  // a negative number in either part matches nothing, a single index included
  if (stringency.first < 0 || stringency.second < 0) return false;
  return mismatches(tag1.data(), other.tag1.data(), tag1len, allowN, stringency.first) <=
             stringency.first &&
         (tag2len == 0 || mismatches(tag2.data(), other.tag2.data(), tag2len, allowN,
                                     stringency.second) <= stringency.second);
}

// Compares only the length both have, so ACGT and ACC are 1 apart and the last T counts for
// nothing. An 'N' is a difference here, and the limit is set so high that counting does not stop
// early.
int32_t Index::hammingDistance(const Index& other) const {
  return mismatches(tag1.data(), other.tag1.data(), std::min(tag1len, other.tag1len), false,
                    INT32_MAX) +
         mismatches(tag2.data(), other.tag2.data(), std::min(tag2len, other.tag2len), false,
                    INT32_MAX);
}

std::string Index::repr() const { return tag2len == 0 ? tag1 : tag1 + "," + tag2; }

void Index::setParams(bool illumina, int32_t lenFirst) {
  isIllumina = illumina;
  lenFirstParam = lenFirst;
  firstWasSet = lenFirst >= 0;
}

void Index::clearCache() { codes.clear(); }

// Leaves created and nextSerial as they are, so pointers handed out before stay valid and serials
// are not used twice.
void Index::clearStaticData() {
  clearCache();
  isIllumina = false;
  lenFirstParam = 0;
  lenSecondParam = 0;
  firstWasSet = false;
  isDualFlag = false;
}

void Index::zeroCounts() { codes.zeroCounts(); }

int64_t Index::getCount(const Index* i) { return codes.at(i->repr()).count; }

// Finds the code's object or makes it. The first sight of a code sets its count to 1, for a sheet
// row as for a read, and a later one adds 1. When duplicates are not allowed, a known code gives
// nullptr and its count stays unchanged.
Index* Index::lookupOrCreate(std::string_view first, std::string_view second, bool hasSecond,
                             bool duplicateAllowed) {
  CodeTable::Tally& tally = codes.at(first, second, hasSecond);
  if (tally.index != nullptr) {
    if (!duplicateAllowed) return nullptr;
    tally.count++;
    return tally.index;
  }
  created.emplace_back(new Index(std::string(first), std::string(second)));
  tally.index = created.back().get();
  tally.count = 1;
  return tally.index;
}

static const char* const kHeaderMethod = "indexFromFastqHeader";

Index* Index::indexFromFastqHeader(const char* buffer, bool duplicateAllowed) {
  return indexFromFastqHeader(buffer, strlen(buffer), duplicateAllowed);
}

Index* Index::indexFromFastqHeader(const char* buffer, size_t length, bool duplicateAllowed) {
  return fromHeader(buffer, length, isIllumina, duplicateAllowed);
}

Index* Index::indexFromNewStyleHeader(const char* buffer, size_t length) {
  return fromHeader(buffer, length, true, true);
}

// Tells whether fromHeader could cut this text, by the same tests in the same order but without
// changing lenFirstParam. A change to the rules there has to be made here as well.
bool Index::cutsIntoParts(const char* text, size_t length) {
  if (!isDualFlag || firstWasSet) return true;
  if (lenFirstParam >= 0 && lenSecondParam >= 0 &&
      length == static_cast<size_t>(lenFirstParam) + static_cast<size_t>(lenSecondParam)) {
    return true;
  }
  return memchr(text, '+', length) != nullptr;
}

// The new style takes the code after the last ':', the other style the one between '#' and '/',
// where a second '#' starts the second part. The code can run up to length, so a line end counted
// in length would become part of it. A header that cannot be cut is logged and gives nullptr.
Index* Index::fromHeader(const char* buffer, size_t length, bool newStyle, bool duplicateAllowed) {
  const char* end = buffer + length;
  const char* first;
  size_t firstLength;
  const char* second = "";
  size_t secondLength = 0;
  bool hasSecond = false;

  if (newStyle) {
    const char* colon = static_cast<const char*>(memrchr(buffer, ':', length));
    if (colon == nullptr) {
      log(std::cerr, kHeaderMethod,
          "failed to find ':' in fastq header, probable corrupt fastq file");
      return nullptr;
    }
    first = colon + 1;
    size_t textLength = static_cast<size_t>(end - first);
    firstLength = textLength;
    if (isDualFlag) {
      size_t cut;
      size_t separator = 0;
      const char* plus;
      if (firstWasSet) {
        // a text shorter than the given length is all first part, with an empty second part
        cut = std::min(textLength, static_cast<size_t>(lenFirstParam));
      } else if (lenFirstParam >= 0 && lenSecondParam >= 0 &&
                 textLength ==
                     static_cast<size_t>(lenFirstParam) + static_cast<size_t>(lenSecondParam)) {
        // With sheet lengths 8 and 8, a text of 16 letters is cut after the 8th and needs no '+'.
        cut = static_cast<size_t>(lenFirstParam);
      } else if ((plus = static_cast<const char*>(memchr(first, '+', textLength))) != nullptr) {
        cut = static_cast<size_t>(plus - first);
        separator = 1;
        // Later headers are measured against this cut: after one with 6 letters before its '+',
        // and a second length of 8, a text of 14 is cut at 6.
        lenFirstParam = static_cast<int32_t>(cut);
      } else {
        log(std::cerr, kHeaderMethod,
            "Sample sheet vs fastq header mismatch and length of 1st index not given via -l (and "
            "'+' separator not found)");
        return nullptr;
      }
      firstLength = cut;
      second = first + cut + separator;
      secondLength = textLength - cut - separator;
      hasSecond = true;
    }
  } else {
    const char* hash = static_cast<const char*>(memchr(buffer, '#', length));
    if (hash == nullptr) {
      log(std::cerr, kHeaderMethod,
          "failed to find '#' in fastq header, probable corrupt fastq file");
      return nullptr;
    }
    first = hash + 1;
    firstLength = 0;
    while (first + firstLength < end && first[firstLength] != '/' && first[firstLength] != '#') {
      firstLength++;
    }
    if (first + firstLength < end && first[firstLength] == '#') {
      second = first + firstLength + 1;
      const char* slash =
          static_cast<const char*>(memchr(second, '/', static_cast<size_t>(end - second)));
      secondLength = static_cast<size_t>((slash != nullptr ? slash : end) - second);
      hasSecond = true;
      isDualFlag = true;
    }
  }

  // The two views point into the caller's buffer; a new Index copies their text, so the buffer may
  // be reused afterwards.
  return lookupOrCreate({first, firstLength}, {second, secondLength}, hasSecond, duplicateAllowed);
}

static const char* const kRowMethod = "indexFromSampleSheet";
static const int maxTokens = 4;

// Cuts str in place by writing '\0' over white space. The tokens are pointers into str, so they
// last no longer than it does.
int Index::split(char* str, char** dest, int max) {
  if (str == nullptr) return 0;
  int count = 0;
  char* tokenStart = nullptr;
  for (char* p = str;; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\0') {
      if (tokenStart != nullptr && count < max) dest[count++] = tokenStart;
      return count;
    }
    if (isspace(c)) {
      if (tokenStart != nullptr) {
        dest[count++] = tokenStart;
        tokenStart = nullptr;
        // the last allowed token keeps the rest of the row
        if (count == max) return count;
      }
      *p = '\0';
    } else if (tokenStart == nullptr) {
      tokenStart = p;
    }
  }
}

char Index::comp(char c) {
  switch (c) {
    case 'A':
      return 'T';
    case 'T':
      return 'A';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    // Anything else, such as 'N' or a lower-case letter, stays as it is.
    default:
      return c;
  }
}

void Index::revcomp(char* str) {
  if (str == nullptr) return;
  size_t len = strlen(str);
  // Works inward from both ends, swapping and complementing a pair at a time, so AACG becomes
  // CGTT. An odd length leaves a middle letter without a partner, which is complemented on its own
  // below.
  for (size_t i = 0; i < len / 2; i++) {
    char front = str[i];
    str[i] = comp(str[len - 1 - i]);
    str[len - 1 - i] = comp(front);
  }
  if (len % 2 == 1) str[len / 2] = comp(str[len / 2]);
}

std::string Index::reverseComplement(std::string part) {
  revcomp(part.data());
  return part;
}

// Reads one row, altering buffer as it goes. Two fields mean a single code, three mean two codes;
// the field after the codes is not used here. Every accepted row sets the dual flag anew, so the
// last one decides how headers are cut.
Index* Index::indexFromSampleSheet(char* buffer, bool duplicateAllowed, bool reverse_second) {
  char* tokens[maxTokens];
  // Room for a fourth token lets a row with too many fields be told from one with three.
  int fields = split(buffer, tokens, maxTokens);
  if (fields < 2 || fields > 3) {
    log(std::cerr, kRowMethod,
        "sample sheet line should have 2 or 3 tokens (or 3-4 if sample descriptions included)");
    return nullptr;
  }
  const char* second = "";
  if (fields == 2) {
    isDualFlag = false;
  } else {
    if (reverse_second) revcomp(tokens[1]);
    second = tokens[1];
    isDualFlag = true;
    int32_t len1 = static_cast<int32_t>(strlen(tokens[0]));
    if (!firstWasSet) {
      // Rows with first parts of 6 and 8 letters leave 8. A length given through setParams is not
      // raised; a longer part is refused instead.
      if (len1 > lenFirstParam) lenFirstParam = len1;
    } else if (len1 > lenFirstParam) {
      log(std::cerr, kRowMethod, "index in sample sheet longer than specified length of 1st index");
      return nullptr;
    }
    int32_t len2 = static_cast<int32_t>(strlen(second));
    if (len2 > lenSecondParam) lenSecondParam = len2;
  }
  Index* index = lookupOrCreate(tokens[0], second, fields == 3, duplicateAllowed);
  if (index == nullptr) log(std::cerr, kRowMethod, "duplicate index in sample sheet");
  return index;
}

bool Index::isUnexpected(const std::vector<Index*>& ss, Threshold stringency) const {
  for (const Index* row : ss) {
    // The sheet's row is the reference and this index the candidate, so an 'N' read in this one
    // counts as a match. With no rows at all, everything is unexpected.
    if (row->isMatch(*this, stringency, true)) return false;
  }
  return true;
}

void Index::summarizeIndices(const std::vector<Index*>* ss, Threshold stringency, float threshold,
                             FILE* dest) {
  std::vector<CodeTable::Entry> tally = codes.inOrder();
  fprintf(dest, "Index summary\n");
  fprintf(dest, "%lu distinct codes\n", static_cast<unsigned long>(tally.size()));
  int64_t total = 0;
  for (const CodeTable::Entry& entry : tally) total += entry.count;
  std::vector<const CodeTable::Entry*> unexpected;
  // Without any counts the shares below would divide by zero.
  if (total != 0) {
    for (const CodeTable::Entry& entry : tally) {
      double frac = static_cast<double>(entry.count) / static_cast<double>(total);
      // The share is taken of all counts: of 1000 with a threshold of 0.01, a code seen 50 times
      // is kept and one seen 5 times is dropped, whether expected or not.
      if (!(frac > static_cast<double>(threshold))) continue;
      // a code only asked for by getCount has no object, and no reads either
      if (ss != nullptr && entry.index != nullptr && entry.index->isUnexpected(*ss, stringency)) {
        // Points into tally, which must not change until the list is printed.
        unexpected.push_back(&entry);
      } else {
        fprintf(dest, "%9" PRId64 "\t%s\n", entry.count, entry.code->c_str());
      }
    }
  }
  if (ss == nullptr) return;
  // Codes at or below the threshold were dropped before this test, so unexpected ones among them
  // do not show up here.
  if (unexpected.empty()) {
    fprintf(dest, "No unexpected indices\n");
    return;
  }
  fprintf(dest, "Unexpected Indices (i.e. no matches within tolerated number of mismatches):\n");
  for (const CodeTable::Entry* entry : unexpected) {
    fprintf(dest, "%9" PRId64 "\t%s\n", entry->count, entry->code->c_str());
  }
}
