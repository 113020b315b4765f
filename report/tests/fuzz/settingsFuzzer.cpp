// Any text as a lane's settings: it is refused with a message naming the file, or accepted; the
// samples and projects of accepted settings are neither empty nor hold a control character, and
// written back as JSON strings they read back the same.

#include <cstdint>
#include <string>

#include "fuzzSupport.h"
#include "laneSettings.h"
#include "views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  LaneSettings settings;
  std::string error;
  if (!readLaneSettings(text, "fuzz.json", settings, error)) {
    require(error.compare(0, 38, "'fuzz.json' is not a lane's settings: ") == 0,
            "a refusal names the file");
    return 0;
  }
  std::string again = "{\"lane\": " + std::to_string(settings.lane) + ", \"read_structures\": {}";
  const char* separator = ", \"projects\": {";
  for (const auto& project : settings.projects) {
    for (const std::string* name : {&project.first, &project.second}) {
      require(!name->empty(), "no sample or project is empty");
      for (char c : *name) {
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control character");
      }
    }
    if (validUtf8(project.first) != project.first || validUtf8(project.second) != project.second) {
      return 0;  // the views write such bytes as U+FFFD
    }
    again += separator + jsonString(project.first) + ": " + jsonString(project.second);
    separator = ", ";
  }
  again += settings.projects.empty() ? "}" : "}}";
  LaneSettings read;
  require(readLaneSettings(again, "again.json", read, error), "written settings read back");
  require(read.projects == settings.projects && read.lane == settings.lane,
          "written settings read back the same");
  return 0;
}
