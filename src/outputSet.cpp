#include "outputSet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {
// What a path names. An existing regular file is known by its device and inode, and a file still
// to be made by its directory's device and inode and its own name, so that "a.fq", "./a.fq" and
// "out/../a.fq" are one file. Anything else that exists (a device, a pipe) overwrites nothing and
// is known by its text alone.
struct FileName {
  enum Kind { REGULAR, TO_BE_MADE, OTHER, UNKNOWN };
  Kind kind = UNKNOWN;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // a file to be made: its name in the directory; any other thing: the path

  bool overwrites() const { return kind == REGULAR || kind == TO_BE_MADE; }
  bool operator==(const FileName& other) const {
    if (kind != other.kind || kind == UNKNOWN) return false;
    if (kind == OTHER) return name == other.name;
    return device == other.device && inode == other.inode && name == other.name;
  }
};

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

// True when name overwrites a file and one of others names it too.
bool isAmong(const FileName& name, const std::vector<FileName>& others) {
  if (!name.overwrites()) return false;
  for (const FileName& other : others) {
    if (other == name) return true;
  }
  return false;
}
}  // namespace

bool OutputSet::prepare(SampleSheet* sheet, const Options& options) {
  std::vector<FileName> names;  // of targets, in the same order
  auto create = [&](const std::string& name) {
    targets.emplace_back(new Target(name, options.outputDir, options.compress, options.noGzSuffix));
    names.push_back(identify(targets.back()->getPath()));
  };
  if (options.unmatchedName) {
    create(*options.unmatchedName);
    unmatchedTarget = targets.back().get();
  }
  size_t firstRowTarget = targets.size();
  if (options.demux) {
    for (int r = 0; r < sheet->rows(); r++) {
      create(sheet->getFN(r));
      for (size_t t = firstRowTarget; t + 1 < targets.size(); t++) {
        if (names[t] == names.back()) {  // an earlier row names the same file
          targets.pop_back();
          names.pop_back();
          rowTargets.push_back(targets[t].get());
          break;
        }
      }
      if (rowTargets.size() == static_cast<size_t>(r)) rowTargets.push_back(targets.back().get());
    }
  }
  if (unmatchedTarget != nullptr) {
    for (size_t t = firstRowTarget; t < targets.size(); t++) {
      if (names[t] == names[0]) {
        fprintf(stderr, "Unmatched reads output '%s' is also a sample output file.  Quitting.\n",
                unmatchedTarget->getPath().c_str());
        return false;
      }
    }
  }

  std::vector<FileName> inputs;
  for (const std::string& input : options.inputs) {
    FileName name = identify(input);
    if (name.kind == FileName::REGULAR) inputs.push_back(name);
  }
  for (size_t t = 0; t < targets.size(); t++) {
    if (isAmong(names[t], inputs)) {
      fprintf(stderr, "Output file '%s' is also an input file.  Quitting.\n",
              targets[t]->getPath().c_str());
      return false;
    }
  }
  if (options.summaryFile) {
    const char* summary = options.summaryFile->c_str();
    FileName name = identify(*options.summaryFile);
    if (isAmong(name, inputs)) {
      fprintf(stderr, "Output file '%s' is also an input file.  Quitting.\n", summary);
      return false;
    }
    if (isAmong(name, names)) {
      fprintf(stderr, "Summary file '%s' is also an output file.  Quitting.\n", summary);
      return false;
    }
  }
  if (options.compress && options.threads > 1) {
    try {
      pool.reset(new CompressionPool(options.threads, options.gzipLevel, kGzipMemberText));
    } catch (const std::system_error& error) {
      fprintf(stderr, "failed to start %d compressing threads: %s\n", options.threads,
              error.what());
      return false;
    }
  }
  for (auto& target : targets) target->compressWith(options.gzipLevel, pool.get());
  return true;
}

bool OutputSet::open() {
  for (auto& target : targets) {
    if (!target->open()) {
      fprintf(stderr, "failed to open '%s' for writing, errno=%d\n", target->getPath().c_str(),
              errno);
      return false;
    }
  }
  return true;
}

bool OutputSet::close() {
  bool ok = true;
  // every file starts its way to disk before the first is synced and closed
  for (auto& target : targets) ok = target->finish() && ok;
  for (auto& target : targets) ok = target->close() && ok;
  return ok;
}
