#include "staging.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

// What a temporary file is called beside the file it replaces: hidden, and saying whose it is.
// The same output gets the same name in every run, so a run killed outright (kill -9) leaves its
// files to be replaced by the next run, not to pile up.
static const char kTemporaryEnd[] = ".quillsplit-partial";

namespace {
// The kept paths: a table that only grows, by a copy, so that a signal handler on any thread
// reads it while the routing thread adds to it. Nothing of it is freed, and every table and text
// stays reachable (a handler may be reading an old table): a forgotten file is only marked so.
// The table grows before the count does, so a count read first never reaches past its table.
struct Path {
  std::atomic<char*> text{nullptr};
  std::atomic<bool> live{false};  // still to be removed by a failure or a signal
};
const int kMostTables = 48;  // doubling from 64 places: more than any run can keep
struct Kept {
  std::atomic<Path*> paths{nullptr};
  std::atomic<size_t> count{0};
  size_t capacity = 0;
  Path* tables[kMostTables] = {};
  int tableCount = 0;
};
Kept kept;

// What the signal handlers do: remove the files and end the process; wait while the outputs take
// their names; let the signal end the process as it would (the run is over).
enum Phase { WRITING, RENAMING, STOPPING };
std::atomic<int> phase{WRITING};
std::atomic<int> heldSignal{0};
const int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A temporary file being created, and by which thread: a handler on another thread waits for it
// to be made (and kept) before it removes the kept files, so that none is made after them.
std::atomic<int> creating{0};
std::atomic<long> creator{0};
// How long a handler waits for a file being created: a creation takes far less, and a handler
// must never hang
const int kMostCreationWaits = 2000;  // of a millisecond each

// The folders where files took their names, synced once they all have.
std::set<std::string> renamedIn;

long threadId() { return syscall(SYS_gettid); }

void removeKept() {
  size_t count = kept.count.load();
  Path* paths = kept.paths.load();
  for (size_t i = 0; i < count; i++) {
    if (paths[i].live.load()) unlink(paths[i].text.load());
  }
}

// Ends the process by sig with its default action, as if nothing had caught it.
void endBy(int sig) {
  signal(sig, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  raise(sig);
}

void onSignal(int sig) {
  int was = WRITING;
  if (phase.compare_exchange_strong(was, STOPPING)) {
    // a creation that began before the phase changed ends before the files are removed; one
    // after it sees the phase and makes nothing
    if (creator.load() != threadId()) {
      timespec millisecond{0, 1000000};
      for (int i = 0; i < kMostCreationWaits && creating.load() > 0; i++) {
        nanosleep(&millisecond, nullptr);
      }
    }
    removeKept();
    endBy(sig);
  } else if (was == RENAMING) {
    heldSignal.store(sig);
  }
  // STOPPING: another thread is removing the files and ending the process
}

// The temporary name of the file at final: the usual one for attempt 1.
std::string temporaryName(const std::string& final, int attempt) {
  size_t slash = final.rfind('/');
  std::string base = slash == std::string::npos ? final : final.substr(slash + 1);
  std::string number = attempt > 1 ? "." + std::to_string(attempt) : "";
  return folderOf(final) + "." + base + number + kTemporaryEnd;
}
}  // namespace

StagedName Staging::namesFor(const std::string& path) {
  // a stream of this process is written through its descriptor, never followed
  if (streamDescriptor(path) >= 0) return {path, ""};
  // a link is followed to the file it names, which is what the output replaces
  StagedName names{followLinks(path), ""};
  struct stat st;
  // a device, a pipe or a folder is written (or refused) as it is
  if (stat(names.final.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return names;
  names.temporary = temporaryName(names.final, 1);
  return names;
}

void Staging::chooseTemporaries(const std::vector<StagedName*>& names, FileNames& taken) {
  for (StagedName* name : names) {
    if (name->temporary.empty()) continue;
    for (int attempt = 1;; attempt++) {
      std::string temporary = temporaryName(name->final, attempt);
      FileName what = identify(temporary);
      // a folder that cannot be reached is said when the file is created
      if (what.kind == FileName::UNKNOWN) {
        name->temporary = temporary;
        break;
      }
      if (what.kind != FileName::OTHER && !taken.holds(what)) {
        name->temporary = temporary;
        taken.add(what);
        break;
      }
    }
  }
}

int Staging::create(const StagedName& names, size_t& slot, bool& temporaryFailed) {
  temporaryFailed = false;
  // the file replaced at the end must be one this run may write, as when runs emptied it
  struct stat old;
  bool replacing = stat(names.final.c_str(), &old) == 0;
  if (replacing) {
    int probe = open(names.final.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return -1;
    close(probe);
  }
  slot = keep(names.temporary);  // before it exists: a signal may come at any time
  creator.store(threadId());
  creating.fetch_add(1);
  if (phase.load() != WRITING) {
    // a signal is ending the run on another thread, which removes the files and then ends the
    // process as the signal does: the run waits for it, so that it ends by the signal
    creating.fetch_sub(1);
    for (;;) pause();
  }
  // made anew: what an earlier run left there (even a link to another file) is not written
  unlink(names.temporary.c_str());
  int fd = open(names.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) temporaryFailed = true;
  int error = errno;
  creating.fetch_sub(1);
  if (fd >= 0 && replacing) fchmod(fd, old.st_mode & 07777);  // a courtesy: no failure
  errno = error;
  return fd;
}

bool Staging::takeName(const StagedName& names, size_t slot) {
  if (rename(names.temporary.c_str(), names.final.c_str()) != 0) {
    fprintf(stderr, "failed to rename '%s' to '%s', errno=%d\n", names.temporary.c_str(),
            names.final.c_str(), errno);
    return false;
  }
  forget(slot);
  renamedIn.insert(folderOf(names.final));
  return true;
}

bool Staging::linkName(const std::string& existing, const StagedName& names) {
  size_t slot = keep(names.temporary);
  unlink(names.temporary.c_str());
  if (link(existing.c_str(), names.temporary.c_str()) != 0) {
    fprintf(stderr, "failed to link '%s' to '%s', errno=%d\n", names.temporary.c_str(),
            existing.c_str(), errno);
    return false;
  }
  return takeName(names, slot);
}

bool Staging::syncFolders() {
  bool ok = true;
  for (const std::string& folder : renamedIn) {
    const char* path = folder.empty() ? "." : folder.c_str();
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // a folder that cannot be synced (some file systems refuse) keeps its names as it can
    if (fd < 0) continue;
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
      fprintf(stderr, "failed to sync folder '%s', errno=%d\n", path, errno);
      ok = false;
    }
    close(fd);
  }
  renamedIn.clear();
  return ok;
}

void Staging::catchSignals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigfillset(&action.sa_mask);  // one handler at a time
  for (int sig : kCaught) {
    struct sigaction old;
    // a signal the caller ignores (nohup, a shell's background job) stays ignored: a write to a
    // closed pipe then fails as any write does
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

size_t Staging::keep(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  size_t count = kept.count.load();
  if (count == kept.capacity) {
    // the old table stays readable for a handler that is reading it now
    size_t capacity = kept.capacity == 0 ? 64 : 2 * kept.capacity;
    Path* grown = new (std::nothrow) Path[capacity]();
    if (grown == nullptr) {
      free(copy);
      throw std::bad_alloc();
    }
    Path* old = kept.paths.load();
    for (size_t i = 0; i < count; i++) {
      grown[i].text.store(old[i].text.load());
      grown[i].live.store(old[i].live.load());
    }
    kept.tables[kept.tableCount++] = grown;
    kept.paths.store(grown);
    kept.capacity = capacity;
  }
  kept.paths.load()[count].text.store(copy);
  kept.paths.load()[count].live.store(true);
  kept.count.store(count + 1);
  return count;
}

void Staging::forget(size_t slot) {
  // its text is not freed: a handler may be reading it
  if (slot < kept.count.load()) kept.paths.load()[slot].live.store(false);
}

void Staging::discardAll() {
  removeKept();
  size_t count = kept.count.load();
  Path* paths = kept.paths.load();
  for (size_t i = 0; i < count; i++) paths[i].live.store(false);
}

bool Staging::beginRenames() {
  int was = WRITING;
  return phase.compare_exchange_strong(was, RENAMING);
}

void Staging::endRenames() {
  // the run is over: a signal now ends the process at once, with nothing left to remove; a later
  // run in the same process (as the whole-run fuzz target makes) stages its files anew
  phase.store(WRITING);
  int sig = heldSignal.exchange(0);
  if (sig != 0) endBy(sig);
}
