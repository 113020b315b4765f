#include "target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Large buffers keep a record's cost at a memory copy; the system sees few, big writes
static const size_t kPlainBuffer = 128 * 1024;
static const unsigned kGzipBuffer = 256 * 1024;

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
  if (isCompressed) {
    errno = 0;
    fdGZ = gzopen(path.c_str(), "wb");
    if (fdGZ == nullptr) {
      if (errno == 0) errno = ENOMEM;
      return false;
    }
    gzbuffer(fdGZ, kGzipBuffer);
  } else {
    fdUC = fopen(path.c_str(), "w");
    if (fdUC == nullptr) return false;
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
  if (length == 0) return true;
  if (isCompressed) {
    // gzwrite takes an unsigned count; z_size_t gzfwrite takes any size
    if (gzfwrite(data, 1, length, fdGZ) != length) {
      int err = Z_OK;
      gzerror(fdGZ, &err);
      if (err != Z_ERRNO) errno = EIO;
      return false;
    }
    return true;
  }
  return fwrite(data, 1, length, fdUC) == length;
}

bool Target::close() {
  if (!isOpen) return true;
  isOpen = false;
  bool ok = true;
  int savedErrno = 0;
  if (isCompressed) {
    errno = 0;
    int status = gzclose(fdGZ);
    if (status != Z_OK) {
      ok = false;
      savedErrno = status == Z_ERRNO && errno != 0 ? errno : EIO;
    }
    fdGZ = nullptr;
  } else {
    if (fflush(fdUC) != 0) {
      ok = false;
      savedErrno = errno;
    }
    // pipes and character devices cannot be synced; that is no loss of data
    if (ok && fsync(fileno(fdUC)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
      ok = false;
      savedErrno = errno;
    }
    if (fclose(fdUC) != 0 && ok) {
      ok = false;
      savedErrno = errno;
    }
    fdUC = nullptr;
  }
  if (!ok) errno = savedErrno;
  return ok;
}
