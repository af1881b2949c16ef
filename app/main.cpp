/*
 * Answers the command line, makes the process-wide settings and hands over to the application
 * object. The options that only print or store something return before a window exists. Debug
 * output and the time scale are set before the application object is created, so they already
 * apply during its start.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/maintenance_tool_app.h"
#include "platform/debug_output.h"
#include "platform/process_guard.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "qmt_version.h"

int main(int argc, char** argv) {
  // Before any password is read.
  if (!platform::DisableCoreDumps())
    std::fputs("warning: core dumps could not be switched off\n", stderr);
  if (argc == 2 && std::strcmp(argv[1], "--set-update-password") == 0) {
    CSettings settings;
    return SetUpdatePasswordFromTerminal(settings);
  }
  // Like the test above, this wants the option as the only argument: with "--debug --version" argc
  // is 3, so the window opens.
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("quintor-maintenance-tool %s\n", QMT_VERSION_TEXT);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: quintor-maintenance-tool [--debug] [--set-update-password | --version]\n"
        "  --debug  write the status texts to standard error as well\n"
        "  Settings: %s\n",
        CSettings::DefaultPath().c_str());
    return 0;
  }
  // The window shows every status text itself; the terminal copy is for
  // looking into a problem.
  bool debug = false;
  // Accepts --debug in any position and passes over other arguments, which still reach
  // InitInstance.
  for (int i = 1; i < argc; ++i) debug = debug || std::strcmp(argv[i], "--debug") == 0;
  SetDebugOutputEnabled(debug);
  double scale = 1.0;
  // A value that is refused ends the program with status 2 instead of running on at scale 1.0.
  if (!platform::ParseTimeScale(std::getenv(platform::kTimeScaleVariable), scale)) {
    std::fprintf(stderr, "%s must be a positive number\n", platform::kTimeScaleVariable);
    return 2;
  }
  platform::SetTimeScale(scale);
  MaintenanceToolApp app;
  return app.InitInstance(argc, argv);
}
