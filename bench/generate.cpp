// generateRun writes a seeded sequencing run for timing quillsplit: one FASTQ file and its sample
// sheet.
//
// The same arguments always give the same bytes, with any compiler: the random numbers come from
// std::mt19937_64, whose sequence the standard fixes, through this file's own distributions (the
// std:: ones differ between libraries). Reads carry their sample's index most of the time, with the
// faults a real run shows: a sequencing error in one index part, an N, or a code no sample has
// (random, a swapped dual pair, or a recurring contaminant such as the all-G no-signal code).
// Samples get uneven shares (log-normal). Reads are 150 bases with binned qualities that fall
// toward the end of the read.
//
// A name ending in .gz is written by zlib at --level (default 1: the data is made once and cached,
// and level 1 keeps making 2 million reads to seconds; the decompression cost of quillsplit's input
// hardly depends on the level).
//
//   generateRun --style new --samples 96 --reads 2000000 --seed 1 --out-fastq reads.fq.gz
//       --out-sheet sheet.txt

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const int kReadLength = 150;
const int kMinDistance = 3;
const double kOneMismatch = 0.06;
const double kWithN = 0.01;
const double kUnknown = 0.03;
const int kChunkReads = 50000;
const int kReadsPerTile = 4000;
const char kBases[] = "ACGT";
const double kPi = 3.14159265358979323846;

// Binned qualities of current instruments, one table per fifth of the read: the share of
// F (Q37), : (Q25), , (Q11) and # (Q2), worsening toward the 3' end.
struct Share {
  char symbol;
  double share;
};
const std::vector<std::vector<Share>> kNewQuality = {
    {{'F', 0.94}, {':', 0.045}, {',', 0.013}, {'#', 0.002}},
    {{'F', 0.92}, {':', 0.06}, {',', 0.018}, {'#', 0.002}},
    {{'F', 0.89}, {':', 0.08}, {',', 0.027}, {'#', 0.003}},
    {{'F', 0.84}, {':', 0.11}, {',', 0.045}, {'#', 0.005}},
    {{'F', 0.76}, {':', 0.16}, {',', 0.07}, {'#', 0.01}},
};
// Older instruments wrote unbinned phred+33 scores: weights over Q2..Q41 per fifth of the read.
const double kOldQualityMeans[] = {38.0, 36.5, 35.0, 33.0, 30.0};

[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("generateRun: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

// Draws from one seeded std::mt19937_64 through distributions of our own, so that every standard
// library gives the same numbers.
class Random {
 public:
  explicit Random(uint64_t seed) : engine(seed) {}

  uint64_t next() { return engine(); }

  // uniform in [0, n), n > 0, without the bias of a plain modulo
  uint64_t below(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;  // 2^64 mod n: the draws below it are rejected
    for (;;) {
      uint64_t r = engine();
      if (r >= threshold) return r % n;
    }
  }

  // uniform in [from, to)
  int range(int from, int to) {
    return from + static_cast<int>(below(static_cast<uint64_t>(to - from)));
  }

  // uniform in [0, 1), from the top 53 bits
  double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

  // standard normal, Box-Muller
  double normal() {
    const double u = 1.0 - uniform();  // (0, 1]: the logarithm stays finite
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * uniform());
  }

  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; i--) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  std::mt19937_64 engine;
};

// The first index whose cumulative weight exceeds a uniform draw over their total.
size_t pickWeighted(Random& rng, const std::vector<double>& cumulative) {
  const double at = rng.uniform() * cumulative.back();
  const size_t index = static_cast<size_t>(
      std::upper_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin());
  return std::min(index, cumulative.size() - 1);  // a product rounded up to the total
}

int distance(const std::string& a, const std::string& b) {
  int differ = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) differ += a[i] != b[i];
  return differ;
}

std::string randomCode(Random& rng, int length) {
  std::string code(static_cast<size_t>(length), 'A');
  for (char& base : code) base = kBases[rng.below(4)];
  return code;
}

// Words of `length` bases numbered base-4, the first base the highest digit.
std::string wordOf(uint32_t number, int length) {
  std::string word(static_cast<size_t>(length), 'A');
  for (int i = length - 1; i >= 0; i--, number >>= 2)
    word[static_cast<size_t>(i)] = kBases[number & 3];
  return word;
}

// Every word within distance kMinDistance - 1 (= 2) of a word, the word itself left out.
std::vector<uint32_t> neighbours(uint32_t word, int length) {
  std::vector<uint32_t> out;
  for (int i = 0; i < length; i++) {
    for (uint32_t a = 0; a < 4; a++) {
      const uint32_t one = (word & ~(3u << (2 * i))) | (a << (2 * i));
      if (one != word) out.push_back(one);
      for (int j = i + 1; j < length; j++) {
        for (uint32_t b = 0; b < 4; b++) {
          const uint32_t two = (one & ~(3u << (2 * j))) | (b << (2 * j));
          if (two != word) out.push_back(two);
        }
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Random picks stall short of 96 six-base codes at distance 3; weighing every word and taking one
// of those that rule out the fewest others reaches about 110.
std::vector<std::string> barcodesFromAllWords(Random& rng, size_t count, int length,
                                              const std::vector<std::string>& banned) {
  const uint32_t words = 1u << (2 * length);
  std::vector<std::vector<uint32_t>> near(words);
  for (uint32_t w = 0; w < words; w++) near[w] = neighbours(w, length);
  std::vector<char> open(words, 1);
  for (const std::string& code : banned) {
    uint32_t number = 0;
    for (char base : code)
      number = number << 2 | static_cast<uint32_t>(strchr(kBases, base) - kBases);
    open[number] = 0;
    for (uint32_t v : near[number]) open[v] = 0;
  }
  std::vector<int> conflicts(words, 0);
  for (uint32_t w = 0; w < words; w++) {
    for (uint32_t v : near[w]) conflicts[w] += open[v];
  }
  std::vector<std::string> chosen;
  std::vector<uint32_t> fewest;
  for (;;) {
    fewest.clear();
    int least = INT32_MAX;
    for (uint32_t w = 0; w < words; w++) {
      if (!open[w] || conflicts[w] > least) continue;
      if (conflicts[w] < least) fewest.clear();
      least = conflicts[w];
      fewest.push_back(w);
    }
    if (fewest.empty()) break;
    const uint32_t pick = fewest[rng.below(fewest.size())];
    chosen.push_back(wordOf(pick, length));
    std::vector<uint32_t> closed = {pick};
    for (uint32_t v : near[pick]) {
      if (open[v]) closed.push_back(v);
    }
    for (uint32_t w : closed) open[w] = 0;
    for (uint32_t w : closed) {
      for (uint32_t v : near[w]) conflicts[v] -= open[v] ? 1 : 0;
    }
  }
  rng.shuffle(chosen);
  if (chosen.size() > count) chosen.resize(count);
  return chosen;
}

// count codes at least kMinDistance apart and from the all-G no-signal code
std::vector<std::string> barcodeSet(Random& rng, size_t count, int length) {
  const std::vector<std::string> banned = {std::string(static_cast<size_t>(length), 'G')};
  std::vector<std::string> chosen;
  if (length <= 6) {
    chosen = barcodesFromAllWords(rng, count, length, banned);
  } else {
    for (size_t attempts = 0; chosen.size() < count && attempts < 2000 * count; attempts++) {
      std::string candidate = randomCode(rng, length);
      bool apart = distance(candidate, banned[0]) >= kMinDistance;
      for (size_t c = 0; apart && c < chosen.size(); c++) {
        apart = distance(candidate, chosen[c]) >= kMinDistance;
      }
      if (apart) chosen.push_back(candidate);
    }
  }
  if (chosen.size() < count) {
    die("cannot find %zu codes of length %d at least %d apart (found %zu)", count, length,
        kMinDistance, chosen.size());
  }
  return chosen;
}

// A table that turns a uniform random byte into a symbol at these shares.
std::array<char, 256> translationTable(const std::vector<Share>& shares) {
  std::array<char, 256> table{};
  size_t filled = 0;
  double cumulative = 0.0;
  for (const Share& share : shares) {
    cumulative += share.share;
    const size_t end = std::min<size_t>(256, static_cast<size_t>(std::lround(cumulative * 256)));
    for (; filled < end; filled++) table[filled] = share.symbol;
  }
  for (; filled < 256; filled++) table[filled] = shares[0].symbol;
  return table;
}

// Phred+33 scores Q2..Q41 weighed around a mean, the highest score first.
std::vector<Share> oldQualityShares(double mean) {
  std::vector<Share> shares;
  double total = 0.0;
  for (int q = 41; q >= 2; q--) {
    const double weight = std::exp(-std::pow((q - mean) / 4.0, 2));
    shares.push_back({static_cast<char>(33 + q), weight});
    total += weight;
  }
  for (Share& share : shares) share.share /= total;
  return shares;
}

struct Options {
  bool newStyle = true;
  size_t samples = 96;
  uint64_t reads = 2000000;
  uint64_t seed = 1;
  int level = 1;
  const char* outFastq = nullptr;
  const char* outSheet = nullptr;
};

const char kUsage[] =
    "usage: generateRun [--style new|old] [--samples N] [--reads N] [--seed N] [--level 1-9]\n"
    "                   --out-fastq PATH --out-sheet PATH\n"
    "  --style    new: dual 8+8 indexes in '1:N:0:I1+I2' headers (default);\n"
    "             old: single 6-base index in '#INDEX/1' headers\n"
    "  --samples  rows of the sample sheet (default 96)\n"
    "  --reads    records to write (default 2000000)\n"
    "  --seed     the seed of the random numbers (default 1)\n"
    "  --level    gzip level for a .gz output (default 1)\n"
    "  --out-fastq  FASTQ path; .gz means gzip\n"
    "  --out-sheet  sample sheet path\n";

// A whole number from min to max, or the usage and status 2.
uint64_t wholeNumber(const char* option, const char* text, uint64_t min, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value < min || value > max) {
    fprintf(stderr,
            "generateRun: %s takes a whole number from %" PRIu64 " to %" PRIu64 ", not '%s'\n%s",
            option, min, max, text, kUsage);
    exit(2);
  }
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int a = 1; a < argc; a++) {
    const std::string option = argv[a];
    if (option == "-h" || option == "--help") {
      fputs(kUsage, stdout);
      exit(0);
    }
    if (a + 1 >= argc) {
      fprintf(stderr, "generateRun: '%s' needs a value\n%s", argv[a], kUsage);
      exit(2);
    }
    const char* value = argv[++a];
    if (option == "--style" && (strcmp(value, "new") == 0 || strcmp(value, "old") == 0)) {
      options.newStyle = strcmp(value, "new") == 0;
    } else if (option == "--samples") {
      options.samples = wholeNumber("--samples", value, 1, 1000000);
    } else if (option == "--reads") {
      options.reads = wholeNumber("--reads", value, 0, UINT64_MAX / 2);
    } else if (option == "--seed") {
      options.seed = wholeNumber("--seed", value, 0, UINT64_MAX);
    } else if (option == "--level") {
      options.level = static_cast<int>(wholeNumber("--level", value, 1, 9));
    } else if (option == "--out-fastq") {
      options.outFastq = value;
    } else if (option == "--out-sheet") {
      options.outSheet = value;
    } else {
      fprintf(stderr, "generateRun: unknown option or value '%s %s'\n%s", argv[a - 1], value,
              kUsage);
      exit(2);
    }
  }
  if (options.outFastq == nullptr || options.outSheet == nullptr) {
    fprintf(stderr, "generateRun: --out-fastq and --out-sheet are required\n%s", kUsage);
    exit(2);
  }
  return options;
}

class Run {
 public:
  explicit Run(const Options& options)
      : rng(options.seed), newStyle(options.newStyle), samples(options.samples) {
    lengths = newStyle ? std::vector<int>{8, 8} : std::vector<int>{6};
    for (int length : lengths) parts.push_back(barcodeSet(rng, samples, length));
    double total = 0.0;
    for (size_t s = 0; s < samples; s++) {
      total += std::exp(0.6 * rng.normal());
      sampleWeights.push_back(total);
    }
    exact.resize(samples);
    mismatched.resize(samples);
    withN.resize(samples);
    for (size_t s = 0; s < samples; s++) {
      std::vector<std::string> sampleParts;
      for (const std::vector<std::string>& part : parts) sampleParts.push_back(part[s]);
      exact[s] = code(sampleParts);
      // every single substitution and every single N, in each part
      for (size_t p = 0; p < sampleParts.size(); p++) {
        for (size_t i = 0; i < sampleParts[p].size(); i++) {
          std::vector<std::string> changed = sampleParts;
          for (const char* other = kBases; *other != '\0'; other++) {
            if (*other == sampleParts[p][i]) continue;
            changed[p][i] = *other;
            mismatched[s].push_back(code(changed));
          }
          changed[p][i] = 'N';
          withN[s].push_back(code(changed));
        }
      }
    }
    // a handful of unexpected codes that recur all through the run
    std::vector<std::string> allG;
    for (int length : lengths) allG.emplace_back(static_cast<size_t>(length), 'G');
    contaminants.push_back(code(allG));
    for (int c = 0; c < 20; c++) contaminants.push_back(randomParts());
    total = 0.0;
    for (size_t rank = 0; rank < contaminants.size(); rank++) {
      total += 1.0 / static_cast<double>(rank + 1);
      contaminantWeights.push_back(total);
    }
    if (newStyle) {
      for (const std::vector<Share>& shares : kNewQuality) {
        qualityTables.push_back(translationTable(shares));
      }
    } else {
      for (double mean : kOldQualityMeans) {
        qualityTables.push_back(translationTable(oldQualityShares(mean)));
      }
    }
  }

  // the next reads, appended to text
  void chunk(uint64_t reads, std::string& text) {
    for (uint64_t r = 0; r < reads; r++) {
      if (written % kReadsPerTile == 0) {
        tileIndex++;
        lane = 1 + tileIndex / 312 % 4;
        y = 1000;
        prefix = tilePrefix();
      }
      written++;
      y += rng.range(1, 18);
      const size_t s = pickWeighted(rng, sampleWeights);
      const double u = rng.uniform();
      const std::string* indexCode;
      std::string unknown;
      if (u < kOneMismatch) {
        indexCode = &mismatched[s][rng.below(mismatched[s].size())];
        shown.oneMismatch++;
      } else if (u < kOneMismatch + kWithN) {
        indexCode = &withN[s][rng.below(withN[s].size())];
        shown.withN++;
      } else if (u < kOneMismatch + kWithN + kUnknown) {
        unknown = unknownCode(s);
        indexCode = &unknown;
        shown.unknown++;
      } else {
        indexCode = &exact[s];
        shown.exact++;
      }
      const int x = rng.range(1000, 32000);
      text += prefix;
      if (newStyle) {
        text += std::to_string(x) + ":" + std::to_string(y) + " 1:N:0:" + *indexCode + "\n";
      } else {
        text += std::to_string(x / 2) + ":" + std::to_string(y) + "#" + *indexCode + "/1\n";
      }
      appendBases(text);
      text += "\n+\n";
      appendQualities(text);
      text += "\n";
    }
  }

  std::string sheet() const {
    const size_t width = std::max<size_t>(2, std::to_string(samples).size());
    std::string rows;
    for (size_t s = 0; s < samples; s++) {
      for (const std::vector<std::string>& part : parts) rows += part[s] + "\t";
      const std::string number = std::to_string(s + 1);
      rows +=
          "sample" + std::string(width - std::min(width, number.size()), '0') + number + ".fq\n";
    }
    return rows;
  }

  struct Shown {
    uint64_t exact = 0;
    uint64_t oneMismatch = 0;
    uint64_t withN = 0;
    uint64_t unknown = 0;
  } shown;

 private:
  std::string code(const std::vector<std::string>& codeParts) const {
    std::string joined = codeParts[0];
    for (size_t p = 1; p < codeParts.size(); p++) joined += (newStyle ? "+" : "") + codeParts[p];
    return joined;
  }

  std::string randomParts() {
    std::vector<std::string> codeParts;
    for (int length : lengths) codeParts.push_back(randomCode(rng, length));
    return code(codeParts);
  }

  std::string unknownCode(size_t sample) {
    const double u = rng.uniform();
    if (u < 0.5) return randomParts();
    if (u < 0.8 && newStyle) return code({parts[0][sample], parts[1][rng.below(samples)]});
    return contaminants[pickWeighted(rng, contaminantWeights)];
  }

  // tiles run 1101..1178, 1201..1278, 2101.. as on a patterned flow cell
  std::string tilePrefix() const {
    const int t = tileIndex;
    const int tile = (1 + t / 156 % 2) * 1000 + (1 + t / 78 % 2) * 100 + 1 + t % 78;
    const std::string where = std::to_string(lane) + ":" + std::to_string(tile) + ":";
    return (newStyle ? "@A00587:412:HVK3LDSXY:" : "@HWI-ST0787:") + where;
  }

  // 32 bases from each draw of 64 bits
  void appendBases(std::string& text) {
    uint64_t bits = 0;
    for (int i = 0; i < kReadLength; i++) {
      if (i % 32 == 0) bits = rng.next();
      text += kBases[bits & 3];
      bits >>= 2;
    }
  }

  // each fifth of the read from its own table, 8 symbols from each draw of 64 bits
  void appendQualities(std::string& text) {
    const int fifth = kReadLength / 5;
    for (const std::array<char, 256>& table : qualityTables) {
      uint64_t bits = 0;
      for (int i = 0; i < fifth; i++) {
        if (i % 8 == 0) bits = rng.next();
        text += table[bits & 0xff];
        bits >>= 8;
      }
    }
  }

  Random rng;
  bool newStyle;
  size_t samples;
  std::vector<int> lengths;
  std::vector<std::vector<std::string>> parts;  // per index part, each sample's code
  std::vector<double> sampleWeights;            // cumulative
  std::vector<std::string> exact;
  std::vector<std::vector<std::string>> mismatched;
  std::vector<std::vector<std::string>> withN;
  std::vector<std::string> contaminants;
  std::vector<double> contaminantWeights;  // cumulative
  std::vector<std::array<char, 256>> qualityTables;
  int tileIndex = -1;
  int lane = 1;
  int y = 0;
  uint64_t written = 0;
  std::string prefix;
};

// The FASTQ output, plain or gzip by its name.
class Output {
 public:
  Output(const char* fileName, int level) : path(fileName) {
    const size_t length = strlen(path);
    if (length > 3 && strcmp(path + length - 3, ".gz") == 0) {
      const std::string mode = "wb" + std::to_string(level);
      gz = gzopen(path, mode.c_str());  // zlib's header carries no time stamp
      if (gz == nullptr) die("failed to open '%s', errno=%d", path, errno);
    } else {
      plain = fopen(path, "wb");
      if (plain == nullptr) die("failed to open '%s', errno=%d", path, errno);
    }
  }

  void write(const std::string& text) {
    if (gz != nullptr) {
      if (!text.empty() && gzwrite(gz, text.data(), static_cast<unsigned>(text.size())) == 0) {
        int error = Z_OK;
        die("failed to write '%s': %s", path, gzerror(gz, &error));
      }
    } else if (fwrite(text.data(), 1, text.size(), plain) != text.size()) {
      die("failed to write '%s', errno=%d", path, errno);
    }
  }

  void close() {
    if (gz != nullptr && gzclose(gz) != Z_OK) die("failed to write '%s'", path);
    if (plain != nullptr && fclose(plain) != 0) die("failed to write '%s', errno=%d", path, errno);
  }

 private:
  const char* path;
  gzFile gz = nullptr;
  FILE* plain = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  Run run(options);

  FILE* sheet = fopen(options.outSheet, "wb");
  if (sheet == nullptr) die("failed to open '%s', errno=%d", options.outSheet, errno);
  const std::string rows = run.sheet();
  if (fwrite(rows.data(), 1, rows.size(), sheet) != rows.size() || fclose(sheet) != 0) {
    die("failed to write '%s', errno=%d", options.outSheet, errno);
  }

  Output fastq(options.outFastq, options.level);
  uint64_t uncompressed = 0;
  std::string text;
  for (uint64_t left = options.reads; left > 0;) {
    const uint64_t reads = std::min<uint64_t>(kChunkReads, left);
    text.clear();
    run.chunk(reads, text);
    fastq.write(text);
    uncompressed += text.size();
    left -= reads;
  }
  fastq.close();
  fprintf(stderr,
          "generateRun: %" PRIu64 " reads (%" PRIu64 " exact, %" PRIu64 " one mismatch, %" PRIu64
          " with N, %" PRIu64 " unknown), %" PRIu64 " bytes uncompressed, %zu samples -> %s, %s\n",
          options.reads, run.shown.exact, run.shown.oneMismatch, run.shown.withN, run.shown.unknown,
          uncompressed, options.samples, options.outFastq, options.outSheet);
  return 0;
}
