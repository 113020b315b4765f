#include "target.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// A record costs a memory copy; the system sees few, big writes. The open plain targets share a
// budget, so that hundreds of them touch no more memory than a few dozen (fresh memory is slow
// to come by, and buffers larger than the caches stay out of them). Each target allocates its own
// buffer: carving them from shared regions on huge pages saved about 3,000 minor page faults on a
// run to 384 files, a few milliseconds, and no memory.
static const size_t kPlainBuffer = 128 * 1024;
static const size_t kSmallestPlainBuffer = 32 * 1024;
static const size_t kPlainBudget = 12 * 1024 * 1024;
// Compressed output is a sequence of complete gzip members of this much text each: standard gzip
// that every reader takes, and at level 6 within a percent or two of one long stream.
static const size_t kMemberText = 256 * 1024;
static const int kCompressionLevel = 6;
// Plain files are synced before they are closed; starting the disk writes along the way lets
// the sync at the end find little left to do.
static const uint64_t kWritebackStep = 1024 * 1024;

namespace {
// One compressor and one output block serve every target: only one compresses at a time.
struct SharedCompressor {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kCompressionLevel);
  std::vector<char> out;
  ~SharedCompressor() { libdeflate_free_compressor(compressor); }
};
SharedCompressor& sharedCompressor() {
  static SharedCompressor shared;
  if (shared.compressor == nullptr) throw std::bad_alloc();
  if (shared.out.empty()) {
    shared.out.resize(libdeflate_gzip_compress_bound(shared.compressor, kMemberText));
  }
  return shared;
}

size_t openTargets = 0;
}  // namespace

bool destOK(const std::string& bpath) {
  size_t slash = bpath.rfind('/');
  if (slash == std::string::npos) return true;
  std::string bdir = bpath.substr(0, slash);
  struct stat st;
  if (stat(bdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr,
            "Unmatched reads output '%s': Destination dir '%s' not found or not a directory.  "
            "Quitting.\n",
            bpath.c_str(), bdir.c_str());
    return false;
  }
  return true;
}

std::string Target::makeFilePath(const std::string& base, const std::string& dest, bool wantgz) {
  bool realdest = dest != ".";
  bool absolute = !base.empty() && base[0] == '/';
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, ".gz") == 0) wantgz = false;
  std::string suff = wantgz ? ".gz" : "";
  std::string result = (absolute || !realdest) ? base + suff : dest + "/" + base + suff;
  if (!destOK(result)) exit(-1);
  return result;
}

Target::Target(const std::string& filename, const std::string& dest, bool compressed, bool noGZ)
    : isCompressed(compressed), path(makeFilePath(filename, dest, compressed && !noGZ)) {}

Target::~Target() { close(); }

bool Target::open() {
  if (isOpen) return true;
  file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  // the target gathers whole blocks itself, so the stream needs no buffer of its own
  setvbuf(file, nullptr, _IONBF, 0);
  // the buffer comes with the first write, when all targets of a run are open
  pending.reset();
  pendingCapacity = 0;
  pendingSize = 0;
  openTargets++;
  wroteMember = false;
  writeError = 0;
  written = writebackStart = 0;
  isOpen = true;
  return true;
}

bool Target::write(const char* buffer) { return write(buffer, strlen(buffer)); }

bool Target::write(const char* data, size_t length) {
  if (!isOpen) return fail(EBADF);
  if (writeError != 0) return fail(writeError);
  if (pending == nullptr) takeBuffer();
  while (length > 0) {
    size_t take = std::min(length, pendingCapacity - pendingSize);
    memcpy(pending.get() + pendingSize, data, take);
    pendingSize += take;
    data += take;
    length -= take;
    if (pendingSize == pendingCapacity && !flushPending()) return false;
  }
  return true;
}

void Target::takeBuffer() {
  size_t capacity = kMemberText;
  if (!isCompressed) {
    capacity = std::max(kSmallestPlainBuffer, std::min(kPlainBuffer, kPlainBudget / openTargets));
    capacity &= ~size_t{4095};  // whole pages
  }
  pending.reset(new char[capacity]);  // std::bad_alloc when no memory can be had
  pendingCapacity = capacity;
}

// A file that missed a write stays incomplete: the first failure is said once and every later
// call on the target returns it again.
bool Target::fail(int error) {
  if (writeError == 0) {
    writeError = error;
    fprintf(stderr, "failed to write '%s', errno=%d\n", path.c_str(), error);
  }
  errno = writeError;
  return false;
}

// Hands the pending text to the system: as it is, or as one gzip member.
bool Target::flushPending() {
  const char* block = pending != nullptr ? pending.get() : "";
  size_t size = pendingSize;
  pendingSize = 0;
  if (isCompressed) {
    SharedCompressor& shared = sharedCompressor();
    size = libdeflate_gzip_compress(shared.compressor, block, size, shared.out.data(),
                                    shared.out.size());
    if (size == 0) return fail(ENOMEM);
    block = shared.out.data();
    wroteMember = true;
  }
  if (fwrite_unlocked(block, 1, size, file) != size) return fail(errno);
  written += size;
  if (written - writebackStart >= kWritebackStep) startWriteback();
  return true;
}

void Target::startWriteback() {
  if (isCompressed || written == writebackStart) return;
  // only a hint to start writing; the sync at close is what guarantees the data
  sync_file_range(fileno(file), static_cast<off64_t>(writebackStart),
                  static_cast<off64_t>(written - writebackStart), SYNC_FILE_RANGE_WRITE);
  writebackStart = written;
}

bool Target::finish() {
  if (!isOpen) return true;
  if (writeError != 0) return fail(writeError);
  // an empty compressed file still gets one (empty) member, so that it is valid gzip
  if ((pendingSize > 0 || (isCompressed && !wroteMember)) && !flushPending()) return false;
  startWriteback();
  return true;
}

bool Target::close() {
  if (!isOpen) return true;
  // a file that missed a write is incomplete however well it closes
  bool ok = finish();
  isOpen = false;
  // pipes and character devices cannot be synced; that is no loss of data
  if (ok && !isCompressed && fsync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS &&
      errno != ENOTSUP) {
    ok = fail(errno);
  }
  if (fclose(file) != 0 && ok) ok = fail(errno);
  file = nullptr;
  openTargets--;
  pending.reset();
  if (!ok) errno = writeError;
  return ok;
}
