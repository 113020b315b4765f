#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

class InputGroup;

/// One input's descriptor, read as read(2) reads it, but through the bytes that came early: while
/// the files read together wait for one of them, the others' pipes are emptied into their own
/// stores, so that a producer writing them in step never waits on a pipe we are not reading. A
/// regular file is read directly and never stored.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// Starts on fd (owned by the caller), with nothing stored.
  void start(int fd);
  /// Forgets the descriptor (the caller closes it) and what was stored of it.
  void finish();
  /// Whether a read may wait for a writer (a pipe, a terminal, a socket): not a regular file.
  bool mayWait() const { return waits; }
  /// Reads up to size bytes, the stored ones first, as read(2) does: fewer than asked whenever
  /// fewer are there, 0 at the end, -1 with errno on a read error. With a stop descriptor (the
  /// file's own thread) a wait ends when stop is readable: -1 with errno ECANCELED. Otherwise, on
  /// the caller's thread, a wait for a pipe stores what the group's other pipes bring meanwhile.
  ssize_t read(void* out, size_t size, int stop = -1);
  /// True when a read would not wait.
  bool readable() const;
  /// Waits until a read would not wait (a pipe's writer has written, or come and gone), storing
  /// what the group's other pipes bring meanwhile.
  void awaitReadable();
  /// Whose thread reads this file: the caller's (the routing thread, which empties it while
  /// another file keeps it waiting) or one of its own, which empties it itself.
  void readOnOwnThread(bool own) { ownThread = own; }
  /// On the file's own thread: stores what comes through its pipe until wake is readable.
  void storeUntil(int wake);

 private:
  friend class InputGroup;
  bool mayStore() const;
  void store();

  int fd = -1;
  bool waits = false;
  bool ownThread = false;
  InputGroup* group = nullptr;
  std::vector<char> stored;  // bytes read early, from storedBegin to storedEnd
  size_t storedBegin = 0;
  size_t storedEnd = 0;
  bool endStored = false;  // the pipe ended (or failed) after the stored bytes
  int storedError = 0;     // errno of the read that failed after them
  bool storeFull = false;  // no memory was left to store more
};

/// The files read together, in step (a data file, its mate and index files): a wait for one of
/// them on the caller's thread takes in whatever comes through the others' pipes meanwhile.
class InputGroup {
 public:
  /// Adds a file to the group (once, however often it is added); it stays a member until clear.
  void add(InputFile* file);
  /// Empties the group.
  void clear();
  /// Waits until fd is readable (or hung up), storing the bytes that come through the pipes of the
  /// members other than self that the caller's thread reads. Returns at once on a poll error.
  void await(int fd, const InputFile* self);

 private:
  std::vector<InputFile*> files;
  std::vector<pollfd> waitFor;  // reused for every wait
  std::vector<InputFile*> storing;
};
