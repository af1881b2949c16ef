// Firmware file paths as the file dialog may hand them over (the name rule;
// the file itself is never opened here). An accepted
// path must leave a name that fits the transfer and a version of four
// numbers.
//
// Input: the path text (cut at its first NUL, as the engine reads it).

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "platform/time_scale.h"
#include "update/fw_updater.h"

namespace {

CFWUpdater& Engine() {
  static CFWUpdater engine;
  return engine;
}

bool IsVersion(const char* text) {
  int dots = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.') {
      ++dots;
      continue;
    }
    if (*c < '0' || *c > '9') return false;
  }
  return dots == 3;
}

}  // namespace

int FuzzFirmwareName(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputText(data, size);
  CFWUpdater& engine = Engine();
  const bool accepted = engine.CheckFirmwareName(path.c_str());
  FUZZ_CHECK(accepted == engine.HasFirmware(), "the result and the kept choice disagree");
  if (!accepted) return 0;

  const std::string text = path.c_str();
  FUZZ_CHECK(text.find(".qn") != std::string::npos, "accepted without the extension");
  FUZZ_CHECK(strcmp(engine.FirmwarePath(), text.c_str()) == 0, "the kept path differs");
  const char* name = engine.FirmwareFileName();
  FUZZ_CHECK(strnlen(name, 20) < 20 && strncmp(name, "firmware", 8) == 0,
             "the kept file name does not fit or lost its prefix");
  FUZZ_CHECK(text.ends_with(std::string("\\") + name) || text.ends_with(std::string("/") + name),
             "the kept file name is not the end of the path");
  FUZZ_CHECK(IsVersion(engine.FirmwareVersion()), "the kept version is no four-part version");
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzFirmwareName)
