// qmt: the command-line front end over the same engine as the window.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/interrupt_watch.h"
#include "frontend/text_escape.h"
#include "mail/email_client_pc.h"
#include "platform/debug_output.h"
#include "platform/factory.h"
#include "platform/process_guard.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "qmt_version.h"
#include "update/fw_updater.h"

int main(int argc, char** argv) {
  // Before any password is read: a core of this process would hold them.
  const bool noCores = platform::DisableCoreDumps();
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, line, error)) {
    std::fprintf(stderr, "%s\n", EscapeForTerminal(UsageErrorText(line.command, error)).c_str());
    return kExitUsage;
  }
  if (line.help) {
    std::fputs(HelpText(line.command).c_str(), stdout);
    return kExitOk;
  }
  if (line.version) {
    std::printf("qmt %s\n", QMT_VERSION_TEXT);
    return kExitOk;
  }
  double scale = 1.0;
  if (!platform::ParseTimeScale(std::getenv(platform::kTimeScaleVariable), scale)) {
    PrintError(line, std::string(platform::kTimeScaleVariable) + " must be a positive number");
    return kExitUsage;
  }
  platform::SetTimeScale(scale);
  // A reader that went away (a closed pipe, a dropped ssh session) must not
  // end the program before it has restored the devices and written its report.
  signal(SIGPIPE, SIG_IGN);
  // Every Status text is shown already; the engine's debug lines only when
  // asked.
  SetDebugOutputEnabled(line.debug);
  // Before any other thread exists, so every thread inherits the blocked
  // signals and only the watch takes them.
  if (!CInterruptWatch::Start()) {
    PrintError(line, "cannot set up the signal handling");
    return kExitFailed;
  }

  if (!noCores) PrintError(line, "warning: core dumps could not be switched off");

  CSettings settings;
  if (!settings.Load()) {
    PrintError(line, "cannot use the settings file: " + settings.Error());
    return kExitUsage;
  }
  if (settings.ReadableByOthers())
    PrintError(line, "warning: " + settings.Path() + " holds a password and is readable by others");
  auto factory = std::make_unique<CFactoryMaintenanceTool>(MakeEMailClientPC);
  g_pFactory = factory.get();
  int status = kExitFailed;
  switch (line.command) {
    case CliCommand::Search:
      status = RunSearch(line);
      break;
    case CliCommand::Check:
      status = RunCheck(line);
      break;
    case CliCommand::Import:
      status = RunImport(line);
      break;
    case CliCommand::Update:
      status = RunUpdate(line, settings);
      break;
    case CliCommand::Notify:
      status = RunNotify(line);
      break;
    case CliCommand::Keys:
      status = RunKeys(line, settings);
      break;
    case CliCommand::History:
      status = RunHistory(line);
      break;
    case CliCommand::None:
      break;
  }
  std::fflush(stdout);
  // A worker that did not end after its stop would hold the engine's end
  // for good: the run ends without it.
  if (GetFirmwareUpdater()->IsWorkerRunning()) {
    std::fflush(stderr);
    _exit(status);
  }
  g_pFactory = nullptr;
  factory.reset();
  return status;
}
