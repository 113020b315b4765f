#include "staging.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// What a temporary file is called beside the file it replaces: hidden, and saying whose it is.
// The same output gets the same name in every run, so a run killed outright (kill -9) leaves its
// files to be replaced by the next run, not to pile up.
static const char kTemporaryEnd[] = ".quillsplit-partial";
// Symbolic links followed at most, as the system's own limit for a path
static const int kMostLinks = 40;

namespace {
// The kept paths: a table that only grows, by a copy, so that a signal handler on any thread
// reads it while the routing thread adds to it. Nothing of it is freed, and every table and text
// stays reachable (a handler may be reading an old table): a forgotten file is only marked so.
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
enum Phase { WRITING, RENAMING, STOPPING, DONE };
std::atomic<int> phase{WRITING};
std::atomic<int> heldSignal{0};
const int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void removeKept() {
  Path* paths = kept.paths.load();
  size_t count = kept.count.load();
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
    removeKept();
    endBy(sig);
  } else if (was == RENAMING) {
    heldSignal.store(sig);
  } else if (was == DONE) {
    endBy(sig);
  }
  // STOPPING: another thread is removing the files and ending the process
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}
}  // namespace

StagedName Staging::namesFor(const std::string& path) {
  StagedName names{path, ""};
  // a link is followed to the file it names, which is what the output replaces
  for (int links = 0; links < kMostLinks; links++) {
    struct stat st;
    if (lstat(names.final.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    ssize_t length = readlink(names.final.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    names.final = target[0] == '/' ? target : folderOf(names.final) + target;
  }
  struct stat st;
  // a device, a pipe or a folder is written (or refused) as it is
  if (stat(names.final.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return names;
  size_t slash = names.final.rfind('/');
  std::string base = slash == std::string::npos ? names.final : names.final.substr(slash + 1);
  names.temporary = folderOf(names.final) + "." + base + kTemporaryEnd;
  return names;
}

int Staging::create(const StagedName& names, size_t& slot) {
  // the file replaced at the end must be one this run may write, as when runs emptied it
  struct stat old;
  bool replacing = stat(names.final.c_str(), &old) == 0;
  if (replacing) {
    int probe = open(names.final.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return -1;
    close(probe);
  }
  slot = keep(names.temporary);  // before it exists: a signal may come at any time
  int fd = open(names.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0 && replacing) fchmod(fd, old.st_mode & 07777);  // a courtesy: no failure
  return fd;
}

bool Staging::takeName(const StagedName& names, size_t slot) {
  if (rename(names.temporary.c_str(), names.final.c_str()) != 0) {
    fprintf(stderr, "failed to rename '%s' to '%s', errno=%d\n", names.temporary.c_str(),
            names.final.c_str(), errno);
    return false;
  }
  forget(slot);
  return true;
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
  Path* paths = kept.paths.load();
  size_t count = kept.count.load();
  for (size_t i = 0; i < count; i++) paths[i].live.store(false);
}

bool Staging::beginRenames() {
  int was = WRITING;
  return phase.compare_exchange_strong(was, RENAMING);
}

void Staging::endRenames() {
  phase.store(DONE);
  int sig = heldSignal.exchange(0);
  if (sig != 0) endBy(sig);
}
