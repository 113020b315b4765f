#include "target.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "bgzf.h"
#include "fileName.h"

// A record costs a memory copy; the system sees few, big writes. The open plain targets share a
// budget, so that hundreds of them touch no more memory than a few dozen (fresh memory is slow
// to come by, and buffers larger than the caches stay out of them).
static const size_t kPlainBuffer = 128 * 1024;
static const size_t kSmallestPlainBuffer = 32 * 1024;
static const size_t kPlainBudget = 12 * 1024 * 1024;
static const size_t kPage = 4096;
// Plain files are synced before they are closed; starting the disk writes along the way lets
// the sync at the end find little left to do.
static const uint64_t kWritebackStep = 1024 * 1024;

namespace {
// Without a pool, one compressor and one output block serve every target: only one compresses
// at a time.
struct SharedCompressor {
  libdeflate_compressor* compressor = nullptr;
  int level = 0;
  std::vector<char> out;
  ~SharedCompressor() { libdeflate_free_compressor(compressor); }
};
SharedCompressor& sharedCompressor(int level) {
  static SharedCompressor shared;
  if (shared.compressor == nullptr || shared.level != level) {
    libdeflate_free_compressor(shared.compressor);
    shared.compressor = libdeflate_alloc_compressor(level);
    shared.level = level;
    if (shared.compressor == nullptr) throw std::bad_alloc();
    shared.out.resize(std::max(libdeflate_gzip_compress_bound(shared.compressor, kGzipMemberText),
                               bgzfCompressBound(kBgzfMemberText)));
  }
  return shared;
}

// Pending buffers come from a few large regions that the system may back with huge pages. With
// hundreds of targets, one allocation each would cost a page fault per 4 KiB and far more TLB
// misses while the records scatter over them: a run of 2,000,000 reads to 384 samples took 2.82 s
// in place of 2.99 s with a buffer per target (median of 5 interleaved rounds, bench data W3),
// and about 3,000 fewer page faults.
class BufferPool {
 public:
  /// A buffer of size bytes; throws std::bad_alloc when no memory can be had.
  char* take(size_t size) {
    std::vector<char*>& free = spare[size];
    char* buffer = nullptr;
    if (!free.empty()) {
      buffer = free.back();
      free.pop_back();
    } else {
      if (size > left && !addRegion(size)) throw std::bad_alloc();
      buffer = next;
      next += size;
      left -= size;
    }
    lent++;
    return buffer;
  }
  /// Takes back a buffer from take; all memory goes back to the system with the last one.
  void give(char* buffer, size_t size) {
    spare[size].push_back(buffer);
    if (--lent > 0) return;
    for (const auto& region : regions) munmap(region.first, region.second);
    regions.clear();
    spare.clear();
    next = nullptr;
    left = 0;
  }

 private:
  static constexpr size_t kHugePage = 2 << 20;
  static constexpr size_t kRegion = 32 << 20;

  bool addRegion(size_t atLeast) {
    size_t length = std::max(kRegion, atLeast) + kHugePage;
    void* region =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    regions.emplace_back(static_cast<char*>(region), length);
    auto start = reinterpret_cast<uintptr_t>(region);
    uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    next = static_cast<char*>(region) + (aligned - start);
    left = length - (aligned - start);
    madvise(next, left & ~(kHugePage - 1), MADV_HUGEPAGE);  // a hint only: fine if refused
    return true;
  }

  std::vector<std::pair<char*, size_t>> regions;  // as mapped
  char* next = nullptr;                           // where the next new buffer starts
  size_t left = 0;                                // bytes after next in the newest region
  std::map<size_t, std::vector<char*>> spare;     // buffers given back, by size
  size_t lent = 0;
};

BufferPool& bufferPool() {
  static BufferPool* pool = new BufferPool;  // never destroyed: targets may outlive statics
  return *pool;
}
}  // namespace

size_t Target::gatherFor(size_t targets, bool compressed, bool bgzf) {
  targets = std::max<size_t>(targets, 1);
  size_t share = kBufferBudget / targets;
  // BGZF: whole blocks as bgzip cuts them while a share holds one, shorter blocks beyond
  if (compressed && bgzf && share >= kBgzfBlockText) {
    return std::min(kBgzfMemberText, share - share % kBgzfBlockText);
  }
  // plain: the budget for speed while it is small, a share of the bound beyond
  size_t bytes = compressed ? std::min(kGzipMemberText, share)
                            : std::max(std::min(kSmallestPlainBuffer, share),
                                       std::min(kPlainBuffer, kPlainBudget / targets));
  return std::max(kPage, bytes & ~(kPage - 1));  // whole pages
}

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
    : isCompressed(compressed),
      path(makeFilePath(filename, dest, compressed && !noGZ)),
      names(Staging::namesFor(path)) {
  // an index of the file replaced no longer fits it; the run may keep some (removeWhenNamed)
  for (const char* ending : {".fai", ".gzi"}) {
    staleIndexes.push_back(names.final + ending);
    if (path != names.final) staleIndexes.push_back(path + ending);
  }
}

// A target still open here was not closed by its owner: the run is failing (an exception on
// its way, out of memory perhaps), so its file is left as it is, and nothing is allocated.
Target::~Target() {
  if (!isOpen) return;
  if (stream != nullptr) pool->drain(*stream);  // the workers write to the file until then
  if (!parked) {
    fclose(file);
    if (openFiles != nullptr) openFiles->closed(this);
  }
  // the pool keeps room for every buffer it made; the shared regions go back with the process
  if (pending != nullptr && pool != nullptr) pool->giveBuffer(pending);
}

void Target::compressWith(int gzipLevel, CompressionPool* workers, bool bgzf) {
  level = gzipLevel;
  pool = isCompressed ? workers : nullptr;
  blocked = isCompressed && bgzf;
  memberText = blocked ? kBgzfMemberText : kGzipMemberText;
}

bool Target::open() {
  if (isOpen) return true;
  if (!openFile(false)) return false;
  // the buffer comes with the first write, when all targets of a run are open
  pending = nullptr;
  pendingCapacity = 0;
  pendingSize = 0;
  wroteMember = false;
  writeError = 0;
  written = writebackStart = 0;
  if (pool != nullptr) stream.reset(new CompressionPool::Stream(fileno(file)));
  isOpen = true;
  return true;
}

// Opens the file, first parking another target when every place for an open file is taken:
// the first time it creates the temporary file (or opens the device or pipe), a reopening
// appends to the same file again; false (errno set) when it cannot.
bool Target::openFile(bool reopen) {
  if (openFiles != nullptr) openFiles->makeRoom();
  int fd;
  temporaryRefused = false;
  int processStream = streamDescriptor(path);
  if (processStream >= 0) {
    // a stream of this process is its descriptor: written where it stands, never reopened
    fd = fcntl(processStream, F_DUPFD_CLOEXEC, 3);
  } else if (names.temporary.empty()) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } else if (reopen) {
    // never made anew: a file removed meanwhile would take the rest of the records alone
    fd = ::open(names.temporary.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode)) {
      ::close(fd);
      fd = -1;
      errno = ESTALE;
    }
    if (fd < 0) {
      int error = errno;
      fprintf(stderr, "failed to write '%s': its temporary file '%s' was removed or replaced\n",
              path.c_str(), names.temporary.c_str());
      writeError = error;  // said: fail() stays quiet
      errno = error;
      return false;
    }
  } else {
    fd = Staging::create(names, stagedSlot, temporaryRefused);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      device = st.st_dev;
      inode = st.st_ino;
    }
  }
  if (fd < 0) return false;
  file = fdopen(fd, reopen ? "a" : "w");
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  // the target gathers whole blocks itself, so the stream needs no buffer of its own
  setvbuf(file, nullptr, _IONBF, 0);
  parked = false;
  if (openFiles != nullptr) openFiles->opened(this);
  return true;
}

// The file is open (again) for the next write; false (said once) when it cannot be reopened.
bool Target::haveFile() {
  if (!parked) {
    if (openFiles != nullptr) openFiles->used(this);
    return true;
  }
  if (!openFile(true)) return writeError != 0 ? false : fail(errno);
  openFiles->reopens++;
  if (stream != nullptr) stream->reopened(fileno(file));
  return true;
}

bool Target::park() {
  if (!isOpen || parked) return true;
  bool ok = true;
  if (stream != nullptr) {
    // the workers write the members handed in so far to this descriptor first
    int error = pool->drain(*stream);
    if (error != 0) ok = fail(error);
  }
  if (fclose(file) != 0 && ok) ok = fail(errno);
  file = nullptr;
  parked = true;
  if (openFiles != nullptr) openFiles->closed(this);
  return ok;
}

void OpenFiles::makeRoom() {
  while (open >= limit && oldest != nullptr) oldest->park();
}

void OpenFiles::opened(Target* target) {
  open++;
  target->older = newest;
  target->newer = nullptr;
  if (newest != nullptr) newest->newer = target;
  newest = target;
  if (oldest == nullptr) oldest = target;
}

void OpenFiles::used(Target* target) {
  if (newest == target) return;
  closed(target);
  opened(target);
}

void OpenFiles::closed(Target* target) {
  open--;
  (target->newer != nullptr ? target->newer->older : newest) = target->older;
  (target->older != nullptr ? target->older->newer : oldest) = target->newer;
  target->newer = target->older = nullptr;
}

bool Target::write(const char* buffer) { return write(buffer, strlen(buffer)); }

bool Target::write(const char* data, size_t length) {
  if (!isOpen) return fail(EBADF);
  if (writeError != 0) return fail(writeError);
  while (length > 0) {
    if (pending == nullptr) takeBuffer();  // the first write, or the last buffer went to the pool
    size_t take = std::min(length, pendingCapacity - pendingSize);
    memcpy(pending + pendingSize, data, take);
    pendingSize += take;
    data += take;
    length -= take;
    if (pendingSize == pendingCapacity && !flushPending()) return false;
  }
  return true;
}

void Target::takeBuffer() {
  if (stream != nullptr) {
    pending = pool->takeBuffer();
    pendingCapacity = pool->blockSize();
    return;
  }
  size_t capacity = gatherSize != 0 ? gatherSize : isCompressed ? memberText : kPlainBuffer;
  pending = bufferPool().take(capacity);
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

// Hands the pending text to the system: as it is, or as one gzip member; or to the pool, which
// tells of a failure with an earlier member.
bool Target::flushPending() {
  if (!haveFile()) return false;
  if (stream != nullptr) {
    if (pending == nullptr) takeBuffer();
    int error = pool->submit(*stream, pending, pendingSize);
    pending = nullptr;  // the pool's now; the next write takes another
    pendingSize = 0;
    wroteMember = true;
    return error == 0 || fail(error);
  }
  const char* block = pending != nullptr ? pending : "";
  size_t size = pendingSize;
  pendingSize = 0;
  if (isCompressed) {
    SharedCompressor& shared = sharedCompressor(level);
    size = blocked ? bgzfCompress(shared.compressor, block, size,
                                  reinterpret_cast<uint8_t*>(shared.out.data()), shared.out.size())
                   : libdeflate_gzip_compress(shared.compressor, block, size, shared.out.data(),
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
  if (parked || written == writebackStart) return;
  // only a hint to start writing; the sync at close is what guarantees the data
  sync_file_range(fileno(file), static_cast<off64_t>(writebackStart),
                  static_cast<off64_t>(written - writebackStart), SYNC_FILE_RANGE_WRITE);
  writebackStart = written;
}

bool Target::finish() {
  if (!isOpen) return true;
  if (writeError != 0) return fail(writeError);
  // an empty compressed file still gets one (empty) member, so that it is valid gzip; a BGZF
  // file gets its empty end-of-file block at close
  if ((pendingSize > 0 || (isCompressed && !blocked && !wroteMember)) && !flushPending()) {
    return false;
  }
  startWriteback();
  return true;
}

bool Target::close() {
  if (!isOpen) return true;
  // a file that missed a write is incomplete however well it closes
  bool ok = finish();
  // a parked file is opened once more for its sync (and a BGZF file for its end)
  if (ok && parked) ok = haveFile();
  if (parked) {
    // everything went out before it was parked, or nothing could
    isOpen = parked = false;
    if (pending != nullptr && pool != nullptr) {
      pool->giveBuffer(pending);
    } else if (pending != nullptr) {
      bufferPool().give(pending, pendingCapacity);
    }
    pending = nullptr;
    stream.reset();
    if (!ok) errno = writeError;
    return ok;
  }
  isOpen = false;
  if (stream != nullptr) {
    // the workers write to the file until its last member is out, failed or not
    int error = pool->drain(*stream);
    if (error != 0 && ok) ok = fail(error);
    stream.reset();
  }
  // the end-of-file block tells a reader that the file is whole: only a file that is gets it
  if (ok && blocked && fwrite_unlocked(kBgzfEof, 1, kBgzfEofSize, file) != kBgzfEofSize) {
    ok = fail(errno);
  }
  // every file is on disk before it takes its name, or a power loss could leave an empty file
  // under it; pipes and character devices cannot be synced, which is no loss of data
  if (ok && fsync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
    ok = fail(errno);
  }
  if (fclose(file) != 0 && ok) ok = fail(errno);
  file = nullptr;
  if (openFiles != nullptr) openFiles->closed(this);
  if (pending != nullptr && pool != nullptr) {
    pool->giveBuffer(pending);
  } else if (pending != nullptr) {
    bufferPool().give(pending, pendingCapacity);
  }
  pending = nullptr;
  if (!ok) errno = writeError;
  return ok;
}

bool Target::takeName() {
  if (names.temporary.empty()) return true;
  if (!Staging::takeName(names, stagedSlot)) return false;
  for (const StagedName& other : others) {
    if (!Staging::linkName(names.final, other)) return false;
  }
  for (const std::string& index : staleIndexes) unlink(index.c_str());
  return true;
}

void Target::alsoNamed(const std::string& spelling) {
  if (names.temporary.empty()) return;
  StagedName other = Staging::namesFor(spelling);
  if (other.temporary.empty() || entryOf(other.final) == entryOf(names.final)) return;
  for (const StagedName& known : others) {
    if (entryOf(known.final) == entryOf(other.final)) return;
  }
  others.push_back(other);
}
