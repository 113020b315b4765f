// generateAdapterPairs writes seeded read pairs for measuring adapter trimming: each pair comes
// from an insert of known length, 20 to 300 bases (uniform), read from both ends for 151 bases:
// R1 the insert then the common R1 adapter, R2 the insert's reverse complement then the R2
// adapter, each adapter followed by random bases where the read goes on past it. Every base is
// replaced by another one with probability 0.005 (the adapters' too). The name's first word ends in
// the true insert length ("@p17_insert123"), so that what a trimmer leaves of each read can be
// judged: a read whose insert is shorter than it should be cut to the insert's length exactly, and
// one whose insert is as long or longer should keep every base. Headers carry one index, and the
// sheet written beside them has that one row, for quillsplit -i.
//
// The same arguments always give the same bytes, with any compiler: std::mt19937_64, whose
// sequence the standard fixes, through this file's own draws. A name ending in .gz is written by
// zlib at --level (default 1).
//
//   generateAdapterPairs --pairs 200000 --seed 1 --out-r1 r1.fq.gz --out-r2 r2.fq.gz
//       --out-sheet sheet.txt

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

const int kReadLength = 151;
const int kShortestInsert = 20;
const int kLongestInsert = 300;
const double kSubstitutions = 0.005;
const char kR1Adapter[] = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCA";
const char kR2Adapter[] = "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGT";
const char kIndex[] = "ACGTACGT";
const char kBases[] = "ACGT";
const uint64_t kChunkPairs = 20000;

[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("generateAdapterPairs: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

// Draws from one seeded std::mt19937_64 through draws of our own, the same with every library.
class Random {
 public:
  explicit Random(uint64_t seed) : engine(seed) {}
  // uniform in [0, n), n > 0, without the bias of a plain modulo
  uint64_t below(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
      uint64_t r = engine();
      if (r >= threshold) return r % n;
    }
  }
  // uniform in [0, 1), from the top 53 bits
  double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 engine;
};

char complement(char base) {
  switch (base) {
    case 'A':
      return 'T';
    case 'C':
      return 'G';
    case 'G':
      return 'C';
    default:
      return 'A';
  }
}

// Binned qualities of current instruments, worse toward the 3' end: F (Q37), : (Q25), , (Q11).
char quality(Random& rng, int at) {
  const double low = 0.02 + 0.10 * at / kReadLength;
  const double u = rng.uniform();
  return u < low / 3 ? ',' : u < low ? ':' : 'F';
}

// One read: its first bases, then the adapter, then random bases, to kReadLength, with errors.
void appendRead(Random& rng, const std::string& start, const char* adapter, std::string& text) {
  std::string read = start.substr(0, kReadLength);
  read.append(adapter, std::min(strlen(adapter), static_cast<size_t>(kReadLength) - read.size()));
  while (read.size() < static_cast<size_t>(kReadLength)) read += kBases[rng.below(4)];
  for (char& base : read) {
    if (rng.uniform() < kSubstitutions) {
      // one of the three other bases: drawn among A, C, G, then moved past the read's own
      char other = kBases[rng.below(3)];
      if (other >= base) other = "CGT"[strchr(kBases, other) - kBases];
      base = other;
    }
  }
  text += read;
  text += "\n+\n";
  for (int i = 0; i < kReadLength; i++) text += quality(rng, i);
  text += '\n';
}

class Output {
 public:
  Output(const char* fileName, int level) : path(fileName) {
    const size_t length = strlen(path);
    if (length > 3 && strcmp(path + length - 3, ".gz") == 0) {
      const std::string mode = "wb" + std::to_string(level);
      gz = gzopen(path, mode.c_str());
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

const char kUsage[] =
    "usage: generateAdapterPairs [--pairs N] [--seed N] [--level 1-9] --out-r1 PATH --out-r2 PATH\n"
    "                            --out-sheet PATH\n"
    "  --pairs    read pairs to write (default 200000)\n"
    "  --seed     the seed of the random numbers (default 1)\n"
    "  --level    gzip level for a .gz output (default 1)\n";

uint64_t wholeNumber(const char* option, const char* text, uint64_t min, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value < min || value > max) {
    fprintf(stderr,
            "generateAdapterPairs: %s takes a whole number from %" PRIu64 " to %" PRIu64
            ", not '%s'\n%s",
            option, min, max, text, kUsage);
    exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t pairs = 200000;
  uint64_t seed = 1;
  int level = 1;
  const char* paths[3] = {nullptr, nullptr, nullptr};  // R1, R2, sheet
  for (int a = 1; a < argc; a++) {
    const std::string option = argv[a];
    if (option == "-h" || option == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a + 1 >= argc) {
      fprintf(stderr, "generateAdapterPairs: '%s' needs a value\n%s", argv[a], kUsage);
      return 2;
    }
    const char* value = argv[++a];
    if (option == "--pairs") {
      pairs = wholeNumber("--pairs", value, 1, UINT64_MAX / 2);
    } else if (option == "--seed") {
      seed = wholeNumber("--seed", value, 0, UINT64_MAX);
    } else if (option == "--level") {
      level = static_cast<int>(wholeNumber("--level", value, 1, 9));
    } else if (option == "--out-r1") {
      paths[0] = value;
    } else if (option == "--out-r2") {
      paths[1] = value;
    } else if (option == "--out-sheet") {
      paths[2] = value;
    } else {
      fprintf(stderr, "generateAdapterPairs: unknown option '%s'\n%s", option.c_str(), kUsage);
      return 2;
    }
  }
  if (paths[0] == nullptr || paths[1] == nullptr || paths[2] == nullptr) {
    fprintf(stderr, "generateAdapterPairs: --out-r1, --out-r2 and --out-sheet are required\n%s",
            kUsage);
    return 2;
  }
  FILE* sheet = fopen(paths[2], "wb");
  if (sheet == nullptr) die("failed to open '%s', errno=%d", paths[2], errno);
  if (fprintf(sheet, "%s pairs.fq\n", kIndex) < 0 || fclose(sheet) != 0) {
    die("failed to write '%s', errno=%d", paths[2], errno);
  }
  Random rng(seed);
  Output first(paths[0], level);
  Output second(paths[1], level);
  std::string text[2];
  std::string insert;
  std::string reverse;
  uint64_t withAdapter = 0;
  for (uint64_t p = 0; p < pairs; p++) {
    const int length =
        kShortestInsert + static_cast<int>(rng.below(kLongestInsert - kShortestInsert + 1));
    withAdapter += length < kReadLength;
    insert.clear();
    for (int i = 0; i < length; i++) insert += kBases[rng.below(4)];
    reverse.assign(insert.rbegin(), insert.rend());
    for (char& base : reverse) base = complement(base);
    const std::string name = "@p" + std::to_string(p + 1) + "_insert" + std::to_string(length);
    text[0] += name + " 1:N:0:" + kIndex + "\n";
    appendRead(rng, insert, kR1Adapter, text[0]);
    text[1] += name + " 2:N:0:" + kIndex + "\n";
    appendRead(rng, reverse, kR2Adapter, text[1]);
    if ((p + 1) % kChunkPairs == 0 || p + 1 == pairs) {
      first.write(text[0]);
      second.write(text[1]);
      text[0].clear();
      text[1].clear();
    }
  }
  first.close();
  second.close();
  fprintf(stderr,
          "generateAdapterPairs: %" PRIu64 " pairs, %" PRIu64
          " with inserts shorter than their %d-base reads -> %s, %s, %s\n",
          pairs, withAdapter, kReadLength, paths[0], paths[1], paths[2]);
  return 0;
}
