// Runs a fuzz target once on every corpus file, without libFuzzer: a plain program that any
// compiler builds, for the regression tests. Arguments are files or folders of files.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

// The bytes of path; false after a printed message when it cannot be read.
static bool readAll(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) {
    fprintf(stderr, "failed to open '%s'\n", path.c_str());
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    fprintf(stderr, "failed to read '%s'\n", path.c_str());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s corpusFolderOrFile...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int a = 1; a < argc; a++) {
    std::error_code error;
    if (fs::is_directory(argv[a], error)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(argv[a], error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (fs::is_regular_file(argv[a], error)) {
      inputs.emplace_back(argv[a]);
    }
    if (error) {
      fprintf(stderr, "failed to list '%s': %s\n", argv[a], error.message().c_str());
      return 1;
    }
  }
  // an empty or missing corpus would pass without testing anything
  if (inputs.empty()) {
    fprintf(stderr, "no corpus files in the arguments\n");
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  std::vector<uint8_t> bytes;
  for (const fs::path& input : inputs) {
    if (!readAll(input, bytes)) return 1;
    // named first, so that a crash shows which file caused it
    printf("%s\n", input.c_str());
    fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
