#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/maintenance_tool_app.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "platform/time_scale.h"

namespace {
bool ParseScale(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value)) return false;
  if (value <= 0.0 || value > 1.0) return false;
  out = value;
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--set-update-password") == 0) {
    CSettings settings;
    return SetUpdatePasswordFromTerminal(settings);
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: quintor-maintenance-tool [--debug] [--time-scale X] [--set-update-password]\n"
        "  --debug         write the status texts to standard error as well\n"
        "  --time-scale X  a test aid: every wait and time-out times X (the simulator's\n"
        "                  scale, for demos and screenshots)\n"
        "  Settings: %s\n",
        CSettings::DefaultPath().c_str());
    return 0;
  }
  // The window shows every status text itself; the terminal copy is for
  // looking into a problem.
  bool debug = false;
  for (int i = 1; i < argc; ++i) {
    debug = debug || std::strcmp(argv[i], "--debug") == 0;
    if (std::strcmp(argv[i], "--time-scale") != 0) continue;
    double scale = 0;
    if (i + 1 >= argc || !ParseScale(argv[i + 1], scale)) {
      std::fprintf(stderr, "--time-scale needs a number above 0 and at most 1\n");
      return 2;
    }
    platform::SetTimeScale(scale);
  }
  SetDebugOutputEnabled(debug);
  MaintenanceToolApp app;
  return app.InitInstance(argc, argv);
}
