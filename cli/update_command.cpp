#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cli/cli_window_link.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/interrupt_watch.h"
#include "cli/progress_display.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/campaign_report.h"
#include "frontend/device_search.h"
#include "frontend/device_table.h"
#include "frontend/manual_add.h"
#include "frontend/update_commands.h"
#include "platform/event.h"
#include "platform/ip_address.h"
#include "platform/settings.h"
#include "platform/window_messages.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

namespace {

constexpr int kTerminalPasswordTries = 3;

// The file dialog hands the engine a full path; a relative one is taken from
// the working folder.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[4096];
  if (getcwd(folder, sizeof(folder)) == nullptr) return path;
  return std::string(folder) + "/" + path;
}

void Wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// The first line of the file, without its line end; a warning when others
// may read it.
bool ReadPasswordFile(const CommandLine& line, std::string& password, std::string& error) {
  const std::string& path = line.passwordFile;
  if (path == "-") return ReadSecretLine("Password: ", password);
  mode_t mode = 0;
  if (!ReadFirstLine(path, password, mode, error)) return false;
  if (ReadableByOthers(mode)) WarnPasswordReadable(line, path);
  return true;
}

// The password prompt: once per run, compared with the UpdatePassword
// setting. A terminal gets a few tries, as the dialog stays open.
int AskPassword(const CommandLine& line, const CSettings& settings) {
  std::string password;
  if (!line.passwordFile.empty()) {
    std::string error;
    bool read = ReadPasswordFile(line, password, error);
    bool accepted = read && settings.CheckUpdatePassword(password);
    Wipe(password);
    if (!read) {
      PrintError(line, error.empty() ? "no password on standard input" : error);
      return kExitUsage;
    }
    if (accepted) return kExitOk;
    PrintError(line, kWrongPasswordText);
    return kExitUsage;
  }
  bool terminal = isatty(STDIN_FILENO);
  for (int trial = 0; trial < (terminal ? kTerminalPasswordTries : 1); ++trial) {
    if (!ReadSecretLine("Password: ", password)) {
      PrintError(line, "no password given");
      return kExitUsage;
    }
    bool accepted = settings.CheckUpdatePassword(password);
    Wipe(password);
    if (accepted) return kExitOk;
    PrintError(line, kWrongPasswordText);
  }
  return kExitUsage;
}

int FindAddressRow(const CDeviceTable& table, uint32_t address) {
  const std::string text = FormatIPAddress(address);
  for (int row = 0; row < table.RowCount(); ++row) {
    if (table.Cell(row, kColumnAddress) == text) return row;
  }
  return -1;
}

// Checks the rows of the given addresses; those the search did not list go
// through the manual-add check first. Refusals go into the report.
void SelectAddresses(const CommandLine& line, CDeviceTable& table, CFWUpdater& updater,
                     CCampaignReport& report) {
  for (const std::string& text : line.operands) {
    uint32_t address = CUnicastIPChecker::ParseIPText(text.c_str());
    int row = address == CUnicastIPChecker::kInvalidAddress ? -1 : FindAddressRow(table, address);
    if (row < 0) {
      CUnicastIPChecker checker(&updater);
      DeviceStateRecord record{};
      IPCheckResult result = checker.CheckIPText(text.c_str(), address, record);
      if (result != IPCheckResult::Ok) {
        PrintError(line, text + ": " + IPCheckMessage(result));
        report.AddRefused(text, IPCheckMessage(result));
        continue;
      }
      uint32_t key = kRowKeyNotSet;
      row = table.RowCount();
      table.AddDeviceRow(updater, key, address, record, true);
    }
    table.SetChecked(row, true);
    if (!table.IsChecked(row)) {
      // The guard took the check back: the device cannot be updated.
      PrintError(line, text + ": " + kNoSupport);
      report.AddRefused(text, kNoSupport);
    }
  }
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "w");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

// The window's side of a running campaign: applies the worker's messages to
// the table, shows them and gathers the report, until the worker's end.
class CCampaignView {
 public:
  CCampaignView(CDeviceTable& table, CCampaignReport& report)
      : table_(table), report_(report), display_(stdout, isatty(STDOUT_FILENO)) {}

  void OnStatus(const UpdateStatusMessage& message) {
    std::string address = RowAddress(message.key);
    ApplyUpdateStatus(table_, message);
    report_.OnStatus(message, UtcTimestamp());
    std::string posted = FieldText(message.text);
    if (message.kind == kUpdateStatusMeasurementCell) {
      display_.Line(address, "Measurement", posted);
      return;
    }
    if (message.kind != kUpdateStatusStatusCell) return;
    std::string cell = InTable(message.key) ? table_.Cell(int(message.key), kColumnStatus) : posted;
    display_.Status(address, posted, cell);
  }

  void OnResult(const UpdateResultMessage& message) {
    std::string address = RowAddress(message.key);
    ApplyUpdateResult(table_, message);
    report_.OnResult(message);
    if (!InTable(message.key)) return;
    int row = static_cast<int>(message.key);
    std::string text = std::string(kDeviceColumns[kColumnFirmwareRelease].heading) + " " +
                       table_.Cell(row, kColumnFirmwareRelease) + ", " +
                       kDeviceColumns[kColumnMeasurement].heading + " " +
                       table_.Cell(row, kColumnMeasurement);
    if (table_.Cell(row, kColumnAddress) != address)
      text += std::string(", ") + kDeviceColumns[kColumnAddress].heading + " " +
              table_.Cell(row, kColumnAddress);
    display_.Line(address, "Result", text);
  }

  void EndLiveOutput() { display_.EndBar(); }

 private:
  bool InTable(uint32_t key) const { return key < static_cast<uint32_t>(table_.RowCount()); }
  std::string RowAddress(uint32_t key) const {
    return InTable(key) ? table_.Cell(static_cast<int>(key), kColumnAddress)
                        : "row " + std::to_string(key);
  }

  CDeviceTable& table_;
  CCampaignReport& report_;
  CProgressDisplay display_;
};

// Everything the user gave is checked before the search, so a typo costs no
// search and no device: the firmware file, the report path and the update
// password. kExitOk, or the status of the refusal, which is named.
int CheckUpdateInputs(const CommandLine& line, const CSettings& settings, CFWUpdater& updater,
                      const std::string& firmwarePath) {
  std::string error;
  if (!CheckRegularFile(firmwarePath, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (!updater.CheckFirmwareFile(firmwarePath.c_str())) {
    PrintError(line, kImproperFirmwareText);
    return kExitUsage;
  }
  if (!line.reportPath.empty() && !CheckOutputPath(line.reportPath, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  return AskPassword(line, settings);
}

}  // namespace

int RunUpdate(const CommandLine& line, const CSettings& settings) {
  CFWUpdater& updater = *GetFirmwareUpdater();
  const std::string path = AbsolutePath(line.firmware);
  if (int refused = CheckUpdateInputs(line, settings, updater, path); refused != kExitOk)
    return refused;
  if (!updater.SetDeviceAdminPassword(settings.DeviceAdminPassword().c_str())) {
    PrintError(line, "the DeviceAdminPassword setting does not fit the login request");
    return kExitUsage;
  }

  CDeviceTable table;
  SearchInto(table, updater);
  table.ArmGuard();
  CCampaignReport report;
  if (line.all) {
    table.OnSelectAll();
  } else {
    SelectAddresses(line, table, updater, report);
  }

  uint32_t checked = 0;
  switch (PrepareCampaign(table, updater, &checked)) {
    case StartCheck::NoRows:
      PrintError(line, kNoDeviceFound);
      return kExitFailed;
    case StartCheck::NoFirmware:
      PrintError(line, kNoFirmwareText);
      return kExitUsage;
    case StartCheck::NoneChecked:
      PrintError(line, kNoDeviceText);
      return kExitFailed;
    case StartCheck::Ready:
      break;
  }
  for (int row = 0; row < table.RowCount(); ++row) {
    DeviceEntry entry;
    if (table.IsChecked(row) && updater.GetDeviceEntry(static_cast<uint32_t>(row), entry))
      report.AddSelected(static_cast<uint32_t>(row), entry);
  }

  CUpdateSession session;
  session.AcceptPassword();

  CCliWindowLink link;
  CCampaignView view(table, report);
  CInterruptWatch::SetReceiver(&link);
  updater.SetWindow(&link);
  session.Started();
  if (!updater.Start()) {
    updater.SetWindow(nullptr);
    PrintError(line, "the update worker could not be started");
    return kExitFailed;
  }

  // After a stop the worker ends at its next check; the window gives it the
  // same time as StopUpdate does before it stops waiting.
  const uint32_t stopWaitMs = kStopSleepMs + CFWUpdater::kEndWaitMs;
  bool stopRequested = false;
  bool stopped = false;
  for (;;) {
    uint32_t message = 0;
    PostedRecord record;
    if (!link.Take(stopRequested ? stopWaitMs : CManualResetEvent::kInfinite, message, record)) {
      view.EndLiveOutput();
      PrintError(line, "the update worker did not end after the stop");
      std::fflush(stdout);
      _exit(CInterruptWatch::ExitStatus());
    }
    if (message == WM_APP_UPDATE_STATUS && record) {
      view.OnStatus(*record.as<UpdateStatusMessage>());
    } else if (message == WM_APP_UPDATE_RESULT && record) {
      view.OnResult(*record.as<UpdateResultMessage>());
    } else if (message == kCliInterruptMessage && !stopRequested) {
      view.EndLiveOutput();
      std::fprintf(stderr, "qmt update: stopping the update (Ctrl-C again ends at once)\n");
      stopRequested = true;
      session.StopRequested();
      updater.RequestStop();
    } else if (message == WM_APP_UPDATE_DONE) {
      view.EndLiveOutput();
      stopped = session.TakeEnd();
      updater.WaitForEnd();
      updater.ShowSummary(stopped);
      break;
    }
  }
  CInterruptWatch::SetReceiver(nullptr);
  updater.SetWindow(nullptr);

  report.Finish(stopped);
  int status = kExitOk;
  CFWUpdater::Counters counters = updater.GetCounters();
  if (counters.failed > 0 || counters.improper > 0 || report.AnyUnfinished()) status = kExitFailed;
  if (!line.reportPath.empty()) {
    std::string error;
    if (!WriteFile(
            line.reportPath,
            report.ToJson(counters, stopped, updater.FirmwareFileName(), updater.FirmwareVersion()),
            error)) {
      PrintError(line, error);
      status = kExitFailed;
    }
  }
  return stopped ? CInterruptWatch::ExitStatus() : status;
}
