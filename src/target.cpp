#include "target.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// A record costs a memory copy; the system sees few, big writes.
static const size_t kPlainBuffer = 128 * 1024;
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
  if (shared.out.empty()) {
    shared.out.resize(libdeflate_gzip_compress_bound(shared.compressor, kMemberText));
  }
  return shared;
}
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
  fdUC = fopen(path.c_str(), "w");
  if (fdUC == nullptr) return false;
  // the target gathers whole blocks itself, so the stream needs no buffer of its own
  setvbuf(fdUC, nullptr, _IONBF, 0);
  pendingCapacity = isCompressed ? kMemberText : kPlainBuffer;
  pending.reset(new char[pendingCapacity]);
  pendingSize = 0;
  wroteMember = false;
  writeError = 0;
  written = writebackStart = 0;
  isOpen = true;
  return true;
}

bool Target::write(const char* buffer) { return write(buffer, strlen(buffer)); }

bool Target::write(const char* data, size_t length) {
  if (!isOpen) {
    errno = EBADF;
    return false;
  }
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

// Hands the pending text to the system: as it is, or as one gzip member.
bool Target::flushPending() {
  const char* block = pending.get();
  size_t size = pendingSize;
  pendingSize = 0;
  if (isCompressed) {
    SharedCompressor& shared = sharedCompressor();
    size = libdeflate_gzip_compress(shared.compressor, block, size, shared.out.data(),
                                    shared.out.size());
    if (size == 0) {
      errno = ENOMEM;
      return false;
    }
    block = shared.out.data();
    wroteMember = true;
  }
  if (fwrite_unlocked(block, 1, size, fdUC) != size) {
    writeError = errno;
    return false;
  }
  written += size;
  if (written - writebackStart >= kWritebackStep) startWriteback();
  return true;
}

void Target::startWriteback() {
  if (isCompressed || written == writebackStart) return;
  // only a hint to start writing; the sync at close is what guarantees the data
  sync_file_range(fileno(fdUC), static_cast<off64_t>(writebackStart),
                  static_cast<off64_t>(written - writebackStart), SYNC_FILE_RANGE_WRITE);
  writebackStart = written;
}

bool Target::finish() {
  if (!isOpen) return true;
  // an empty compressed file still gets one (empty) member, so that it is valid gzip
  if ((pendingSize > 0 || (isCompressed && !wroteMember)) && !flushPending()) return false;
  startWriteback();
  return true;
}

bool Target::close() {
  if (!isOpen) return true;
  bool ok = true;
  int savedErrno = 0;
  // a file that missed a write is incomplete however well it closes
  if (!finish() || writeError != 0) {
    ok = false;
    savedErrno = writeError != 0 ? writeError : errno;
  }
  isOpen = false;
  // pipes and character devices cannot be synced; that is no loss of data
  if (ok && !isCompressed && fsync(fileno(fdUC)) != 0 && errno != EINVAL && errno != EROFS &&
      errno != ENOTSUP) {
    ok = false;
    savedErrno = errno;
  }
  if (fclose(fdUC) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  fdUC = nullptr;
  pending.reset();
  if (!ok) errno = savedErrno;
  return ok;
}
