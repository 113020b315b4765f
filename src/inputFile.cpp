#include "inputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {
// Bytes of one file stored at most. A producer that writes its files in step, each through an
// output buffer of its own (stdio's, a BGZF writer's 64 KiB blocks, a deflate stream that is not
// flushed), runs one file ahead of another by a few of those buffers' worth of records: a few
// MiB. Beyond this the file is no longer read early, and its writer may wait.
const size_t kStoreLimit = 64 << 20;
// Room made for one read into the store: a default pipe's size
const size_t kStorePiece = 64 << 10;
}  // namespace

void InputFile::start(int file) {
  fd = file;
  struct stat st;
  waits = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
  ownThread = false;
  storedBegin = storedEnd = 0;
  endStored = false;
  storedError = 0;
  storeFull = false;
}

void InputFile::finish() {
  fd = -1;
  waits = false;
  ownThread = false;
  storedBegin = storedEnd = 0;
}

bool InputFile::mayStore() const {
  return fd >= 0 && waits && !endStored && !storeFull && storedEnd - storedBegin < kStoreLimit;
}

// Reads once what the pipe holds into the store. Called only when a poll said it would not wait.
void InputFile::store() {
  if (storedBegin == storedEnd) storedBegin = storedEnd = 0;
  if (stored.size() - storedEnd < kStorePiece && storedBegin > 0) {
    memmove(stored.data(), stored.data() + storedBegin, storedEnd - storedBegin);
    storedEnd -= storedBegin;
    storedBegin = 0;
  }
  if (stored.size() - storedEnd < kStorePiece) {
    try {
      stored.resize(std::max(2 * stored.size(), storedEnd + kStorePiece));
    } catch (const std::bad_alloc&) {
      // no memory to read ahead with: the file is read when it is needed, as any other
      storeFull = true;
      return;
    }
  }
  size_t room = std::min(stored.size() - storedEnd, kStoreLimit - (storedEnd - storedBegin));
  ssize_t got = ::read(fd, stored.data() + storedEnd, room);
  if (got > 0) {
    storedEnd += static_cast<size_t>(got);
  } else if (got == 0) {
    endStored = true;
  } else if (errno != EINTR && errno != EAGAIN) {
    endStored = true;
    storedError = errno;
  }
}

ssize_t InputFile::read(void* out, size_t size, int stop) {
  if (storedBegin < storedEnd) {
    size_t n = std::min(size, storedEnd - storedBegin);
    memcpy(out, stored.data() + storedBegin, n);
    storedBegin += n;
    return static_cast<ssize_t>(n);
  }
  if (endStored) {
    if (storedError == 0) return 0;
    errno = storedError;
    return -1;
  }
  if (stop >= 0) {
    // the file's own thread: the wait ends early when its reader stops it
    pollfd waitFor[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (poll(waitFor, 2, -1) < 0) {
      if (errno != EINTR) return -1;
    }
    if (waitFor[1].revents != 0) {
      errno = ECANCELED;
      return -1;
    }
  } else if (waits && !ownThread && group != nullptr) {
    group->await(fd, this);
  }
  ssize_t got;
  do {
    got = ::read(fd, out, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool InputFile::readable() const {
  if (storedBegin < storedEnd || endStored) return true;
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) > 0;
}

void InputFile::awaitReadable() {
  if (storedBegin < storedEnd || endStored) return;
  if (group != nullptr && !ownThread) {
    group->await(fd, this);
    return;
  }
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

void InputFile::storeUntil(int wake) {
  for (;;) {
    pollfd waitFor[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
    nfds_t count = mayStore() ? 2 : 1;
    if (poll(waitFor, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waitFor[0].revents != 0) return;
    if (waitFor[1].revents != 0) store();
  }
}

void InputGroup::add(InputFile* file) {
  // a member listed twice would be read twice on one poll, and the second read would wait
  if (std::find(files.begin(), files.end(), file) != files.end()) return;
  files.push_back(file);
  file->group = this;
  // a wait allocates nothing
  waitFor.reserve(files.size() + 1);
  storing.reserve(files.size());
}

void InputGroup::clear() {
  for (InputFile* file : files) file->group = nullptr;
  files.clear();
}

void InputGroup::await(int fd, const InputFile* self) {
  for (;;) {
    waitFor.clear();
    storing.clear();
    waitFor.push_back({fd, POLLIN, 0});
    for (InputFile* file : files) {
      if (file != self && !file->ownThread && file->mayStore()) {
        waitFor.push_back({file->fd, POLLIN, 0});
        storing.push_back(file);
      }
    }
    if (poll(waitFor.data(), waitFor.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the read that follows meets the failure itself
    }
    for (size_t i = 1; i < waitFor.size(); i++) {
      if (waitFor[i].revents != 0) storing[i - 1]->store();
    }
    if (waitFor[0].revents != 0) return;
  }
}
