// quintor-sim: plays every device of a plant config on the local interfaces.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device_config.h"
#include "sim/sim_plant.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: quintor-sim --config FILE --control SOCKETPATH [--time-scale X]\n"
               "       quintor-sim --config FILE --list\n"
               "       quintor-sim --generate N [--first ADDRESS]\n");
}

}  // namespace

// Exits with 2 for a bad command line, 1 when reading the config or starting the plant fails, and
// 0 otherwise.
int main(int argc, char** argv) {
  std::string configPath;
  std::string controlPath;
  double timeScale = 1.0;
  bool list = false;
  // Negative means no --generate was given, so a count of 0 is still a valid request.
  long generate = -1;
  uint32_t first = sim::PlantAddress(0, 0);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last fails its test below and ends in the usage text.
    bool hasValue = i + 1 < argc;
    if (arg == "--config" && hasValue) {
      configPath = argv[++i];
    } else if (arg == "--control" && hasValue) {
      controlPath = argv[++i];
    } else if (arg == "--time-scale" && hasValue) {
      char* end = nullptr;
      timeScale = std::strtod(argv[++i], &end);
      // Written as a negation so that NaN, which compares false with everything, is refused along
      // with negative values; 0 is allowed.
      if (*end != '\0' || !(timeScale >= 0)) {
        std::fprintf(stderr, "quintor-sim: bad time scale %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--generate" && hasValue) {
      char* end = nullptr;
      generate = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || generate < 0 || generate > 60000) {
        std::fprintf(stderr, "quintor-sim: bad device count %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--first" && hasValue) {
      if (!sim::ParseAddress(argv[++i], &first)) {
        std::fprintf(stderr, "quintor-sim: bad address %s\n", argv[i]);
        return 2;
      }
    } else {
      Usage();
      return 2;
    }
  }
  // Generating wins over --config and --list and needs neither.
  if (generate >= 0) {
    std::fputs(sim::WriteConfig(sim::MakePlant(uint32_t(generate), first)).c_str(), stdout);
    return 0;
  }
  // Listing opens no sockets, so it does without a control path.
  if (configPath.empty() || (controlPath.empty() && !list)) {
    Usage();
    return 2;
  }
  std::ifstream file(configPath);
  if (!file) {
    std::fprintf(stderr, "quintor-sim: cannot read %s\n", configPath.c_str());
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<sim::DeviceConfig> devices;
  std::string error;
  if (!sim::ReadConfig(text.str(), &devices, &error)) {
    std::fprintf(stderr, "quintor-sim: %s: %s\n", configPath.c_str(), error.c_str());
    return 1;
  }
  if (list) {
    std::fputs(sim::WriteConfig(devices).c_str(), stdout);
    return 0;
  }
  sim::CSimPlant plant(devices, timeScale, controlPath);
  // A failed start also returns through the plant's destructor, which takes back addresses already
  // added.
  if (!plant.Start(&error)) {
    std::fprintf(stderr, "quintor-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("READY %zu\n", devices.size());
  // Run blocks from here on, and output to a pipe is buffered, so without the flush a waiting
  // parent process would not see READY.
  std::fflush(stdout);
  // Returns after a stop signal; leaving main then destroys the plant and cleans up.
  plant.Run();
  return 0;
}
