#include "cli/command_line.h"
#include "cli/commands.h"

int RunNotify(const CommandLine& line) {
  PrintError(line, "not built yet");
  return kExitFailed;
}
