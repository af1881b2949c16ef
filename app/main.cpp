#include <cstdio>
#include <cstring>

#include "app/maintenance_tool_app.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--set-update-password") == 0) {
    CSettings settings;
    return SetUpdatePasswordFromTerminal(settings);
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: quintor-maintenance-tool [--debug] [--set-update-password]\n"
        "  --debug  write the status texts to standard error as well\n"
        "  Settings: %s\n",
        CSettings::DefaultPath().c_str());
    return 0;
  }
  // The window shows every status text itself; the terminal copy is for
  // looking into a problem.
  bool debug = false;
  for (int i = 1; i < argc; ++i) debug = debug || std::strcmp(argv[i], "--debug") == 0;
  SetDebugOutputEnabled(debug);
  MaintenanceToolApp app;
  return app.InitInstance(argc, argv);
}
