/*
 * Works out what a path stands for, so that different spellings of one file compare equal.
 * identify tries the names of the process's own streams first, then what exists, and last the
 * directory entry that writing would create, after following links. Its results are compared one
 * by one through isAmong, or by lookup in FileNames. An answer describes the file system at the
 * moment of the call.
 */
#include "fileName.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Symbolic links followed at most, as the system's own limit for a path
static const int kMostLinks = 40;

int streamDescriptor(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    size_t length = strlen(folder);
    // No more than nine digits are taken, so the number built below stays within 999999999 and
    // fits an int.
    if (path.compare(0, length, folder) != 0 || path.size() == length || path.size() > length + 9) {
      continue;
    }
    int descriptor = 0;
    for (size_t i = length; i < path.size(); i++) {
      if (path[i] < '0' || path[i] > '9') return -1;
      descriptor = descriptor * 10 + (path[i] - '0');
    }
    return descriptor;
  }
  return -1;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string followLinks(const std::string& path) {
  std::string followed = path;
  for (int links = 0; links < kMostLinks; links++) {
    struct stat st;
    if (lstat(followed.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    ssize_t length = readlink(followed.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    // Without the folder, a link out/a.fq that holds b.fq would be looked up in the working
    // directory instead of as out/b.fq.
    followed = target[0] == '/' ? target : folderOf(followed) + target;
  }
  return followed;
}

FileName entryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // For /a.fq the slash is at 0 and the part before it is empty, which stat cannot find, so the
  // root is named outright.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return {FileName::TO_BE_MADE, st.st_dev, st.st_ino, name};
  return {};
}

FileName identify(const std::string& path) {
  int stream = streamDescriptor(path);
  // Both /dev/stdout and /proc/self/fd/1 become /dev/fd/1 here and so compare equal.
  if (stream >= 0) return {FileName::OTHER, 0, 0, "/dev/fd/" + std::to_string(stream)};
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return {FileName::REGULAR, st.st_dev, st.st_ino, ""};
    return {FileName::OTHER, 0, 0, path};
  }
  // a link to a file still to be made names that file
  return entryOf(followLinks(path));
}

bool isAmong(const FileName& name, const std::vector<FileName>& others) {
  if (!name.overwrites()) return false;
  for (const FileName& other : others) {
    if (other == name) return true;
  }
  return false;
}

void FileNames::add(const FileName& name) {
  if (name.kind != FileName::UNKNOWN) names.emplace(name.kind, name.device, name.inode, name.name);
}

bool FileNames::holds(const FileName& name) const {
  return name.overwrites() && names.count({name.kind, name.device, name.inode, name.name}) > 0;
}
