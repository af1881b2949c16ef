#include <cstdio>
#include <cstring>

#include "app/maintenance_tool_app.h"
#include "platform/process_guard.h"
#include "platform/settings.h"
#include "qmt_version.h"

int main(int argc, char** argv) {
  // Before any password is read.
  if (!platform::DisableCoreDumps())
    std::fputs("warning: core dumps could not be switched off\n", stderr);
  if (argc == 2 && std::strcmp(argv[1], "--set-update-password") == 0) {
    CSettings settings;
    return SetUpdatePasswordFromTerminal(settings);
  }
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("quintor-maintenance-tool %s\n", QMT_VERSION_TEXT);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: quintor-maintenance-tool [--set-update-password | --version]\n"
        "  Settings: %s\n",
        CSettings::DefaultPath().c_str());
    return 0;
  }
  MaintenanceToolApp app;
  return app.InitInstance(argc, argv);
}
