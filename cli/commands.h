#pragma once

#include <string>

class CDeviceTable;
class CFWUpdater;
class CSettings;
struct CommandLine;
struct SearchOutcome;

// Exit statuses of qmt.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// The subcommands; each prints its results on standard output and its
// errors, one line each, on standard error, and returns the exit status.
int RunSearch(const CommandLine& line);
int RunCheck(const CommandLine& line);
int RunImport(const CommandLine& line);
int RunUpdate(const CommandLine& line, const CSettings& settings);
int RunNotify(const CommandLine& line);
int RunKeys(const CommandLine& line, const CSettings& settings);

int RunHistory(const CommandLine& line);

// A search as the window runs it, into an empty table.
SearchOutcome SearchInto(CDeviceTable& table, CFWUpdater& updater);

// What an ended campaign of qmt update tells about itself: 1 when a device
// failed, was refused or was left unfinished, when the rollout stopped for
// failures or the report could not be written, else 0; a stop by a signal
// gives that signal's status (interruptStatus) whatever the devices did.
struct CampaignEnd {
  unsigned failed = 0;
  unsigned improper = 0;
  bool anyUnfinished = false;
  bool stoppedForFailures = false;
  bool reportFailed = false;
  bool stopped = false;
  int interruptStatus = kExitInterrupted;
};
int CampaignExitStatus(const CampaignEnd& end);

// "qmt COMMAND: cause" on standard error.
void PrintError(const CommandLine& line, const std::string& cause);
