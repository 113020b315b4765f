#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

/// What a path names. An existing regular file is known by its device and inode, and a file still
/// to be made by its directory's device and inode and its own name, so that "a.fq", "./a.fq" and
/// "out/../a.fq" are one file; a symbolic link stands for the file it names, even one still to be
/// made. Anything else that exists (a device, a pipe) overwrites nothing and is known by its text
/// alone; a stream of this process ("/dev/stdout", "/dev/fd/1") by its descriptor.
struct FileName {
  enum Kind { REGULAR, TO_BE_MADE, OTHER, UNKNOWN };
  Kind kind = UNKNOWN;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // a file to be made: its name in the directory; any other thing: the path

  /// True when writing to it would create or empty a file.
  bool overwrites() const { return kind == REGULAR || kind == TO_BE_MADE; }
  /// True when both name the same thing; never for names whose directory cannot be reached.
  bool operator==(const FileName& other) const {
    if (kind != other.kind || kind == UNKNOWN) return false;
    if (kind == OTHER) return name == other.name;
    return device == other.device && inode == other.inode && name == other.name;
  }
  bool operator!=(const FileName& other) const { return !(*this == other); }
};

/// What path names now; UNKNOWN when neither it nor its directory can be reached.
FileName identify(const std::string& path);
/// The directory entry path is (its directory's device and inode and its name, as TO_BE_MADE),
/// whatever the entry holds; UNKNOWN when its directory cannot be reached. Two hard links of one
/// file are one file but two entries.
FileName entryOf(const std::string& path);
/// True when name overwrites a file and one of others names it too.
bool isAmong(const FileName& name, const std::vector<FileName>& others);

/// Names looked up by identity, for runs of thousands of outputs.
class FileNames {
 public:
  /// Adds name (one whose directory cannot be reached names nothing, and is left out).
  void add(const FileName& name);
  /// True when name overwrites a file and one of the names names it too, as isAmong.
  bool holds(const FileName& name) const;

 private:
  std::set<std::tuple<int, dev_t, ino_t, std::string>> names;
};

/// The descriptor of this process that a stream name stands for: 1 for "/dev/stdout", 2 for
/// "/dev/stderr", N for "/dev/fd/N" and "/proc/self/fd/N"; -1 for any other path. Such a name
/// is written through the descriptor itself, never followed to what it leads to.
int streamDescriptor(const std::string& path);
/// The path that path leads to once every symbolic link it is has been followed (at most 40),
/// a relative link from the link's own folder; path itself when it is no link.
std::string followLinks(const std::string& path);
/// The folder part of path with its last '/' ("out/" for "out/a.fq"), or "" for a bare name.
std::string folderOf(const std::string& path);
