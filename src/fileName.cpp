#include "fileName.h"

#include <sys/stat.h>

FileName identify(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return {FileName::REGULAR, st.st_dev, st.st_ino, ""};
    return {FileName::OTHER, 0, 0, path};
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stat(dir.c_str(), &st) == 0) return {FileName::TO_BE_MADE, st.st_dev, st.st_ino, name};
  return {};
}

bool isAmong(const FileName& name, const std::vector<FileName>& others) {
  if (!name.overwrites()) return false;
  for (const FileName& other : others) {
    if (other == name) return true;
  }
  return false;
}
