#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// What a path names. An existing regular file is known by its device and inode, and a file still
/// to be made by its directory's device and inode and its own name, so that "a.fq", "./a.fq" and
/// "out/../a.fq" are one file. Anything else that exists (a device, a pipe) overwrites nothing and
/// is known by its text alone.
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
};

/// What path names now; UNKNOWN when neither it nor its directory can be reached.
FileName identify(const std::string& path);
/// True when name overwrites a file and one of others names it too.
bool isAmong(const FileName& name, const std::vector<FileName>& others);
