#include "target.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Large buffers keep a record's cost at a memory copy; the system sees few, big writes.
static const size_t kPlainBuffer = 128 * 1024;
// Compressed output is a sequence of complete gzip members of this much text each: standard gzip
// that every reader takes, and at level 6 within a percent or two of one long stream.
static const size_t kMemberText = 256 * 1024;
static const int kCompressionLevel = 6;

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
  if (isCompressed) {
    pending.clear();
    pending.reserve(kMemberText);
    wroteMember = false;
    // members are written whole, so the stream needs no buffer of its own
    setvbuf(fdUC, nullptr, _IONBF, 0);
  } else {
    setvbuf(fdUC, nullptr, _IOFBF, kPlainBuffer);
  }
  isOpen = true;
  return true;
}

bool Target::write(const char* buffer) { return write(buffer, strlen(buffer)); }

bool Target::write(const char* data, size_t length) {
  if (!isOpen) {
    errno = EBADF;
    return false;
  }
  if (!isCompressed) return fwrite(data, 1, length, fdUC) == length;
  while (length > 0) {
    size_t room = kMemberText - pending.size();
    size_t take = length < room ? length : room;
    pending.insert(pending.end(), data, data + take);
    data += take;
    length -= take;
    if (pending.size() == kMemberText && !compressPending()) return false;
  }
  return true;
}

// Writes the pending text as one gzip member.
bool Target::compressPending() {
  SharedCompressor& shared = sharedCompressor();
  size_t size = libdeflate_gzip_compress(shared.compressor, pending.data(), pending.size(),
                                         shared.out.data(), shared.out.size());
  pending.clear();
  if (size == 0) {
    errno = ENOMEM;
    return false;
  }
  wroteMember = true;
  return fwrite(shared.out.data(), 1, size, fdUC) == size;
}

bool Target::close() {
  if (!isOpen) return true;
  isOpen = false;
  bool ok = true;
  int savedErrno = 0;
  // an empty compressed file still gets one (empty) member, so that it is valid gzip
  if (isCompressed && (!pending.empty() || !wroteMember) && !compressPending()) {
    ok = false;
    savedErrno = errno;
  }
  if (fflush(fdUC) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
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
  pending = std::vector<char>();
  if (!ok) errno = savedErrno;
  return ok;
}
