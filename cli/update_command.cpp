#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_window_link.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/interrupt_watch.h"
#include "cli/progress_display.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/campaign_controller.h"
#include "frontend/campaign_retry.h"
#include "frontend/device_search.h"
#include "frontend/device_table.h"
#include "frontend/firmware_trust.h"
#include "frontend/json_writer.h"
#include "frontend/manual_add.h"
#include "frontend/row_output.h"
#include "frontend/text_escape.h"
#include "frontend/update_commands.h"
#include "platform/event.h"
#include "platform/ip_address.h"
#include "platform/private_file.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "platform/window_messages.h"
#include "qmt_version.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

namespace {

constexpr int kTerminalPasswordTries = 3;
constexpr const char* kPasswordPrompt = "Update password: ";
// The tick of the live line while the worker is silent.
constexpr uint32_t kTickMs = 1000;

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
  if (path == "-") return ReadSecretLine(kPasswordPrompt, password);
  mode_t mode = 0;
  if (!ReadFirstLine(path, password, mode, error)) return false;
  if (ReadableByOthers(mode)) WarnPasswordReadable(line, path);
  return true;
}

// The password prompt: once per run, compared with the UpdatePassword
// setting. A terminal gets a few tries, as the dialog stays open.
int AskPassword(const CommandLine& line, const CSettings& settings) {
  if (const std::string problem = settings.UpdatePasswordProblem(); !problem.empty()) {
    PrintError(line, problem);
    return kExitUsage;
  }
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
    if (!ReadSecretLine(kPasswordPrompt, password)) {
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
        const std::string message = IPCheckMessageFor(result, text);
        PrintError(line, text + ": " + message);
        report.AddRefused(text, message);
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
  // It lists the addresses and host names of a plant network: private, and
  // never written through a symlink someone left at the path.
  return platform::WriteFileAtomically(path, text, false, error);
}

// qmt's side of a running campaign: every step and the progress on standard
// error, so standard output keeps to the summary.
class CCliCampaignSink : public CCampaignSink {
 public:
  explicit CCliCampaignSink(const CDeviceTable& table)
      : table_(table), display_(stderr, isatty(STDERR_FILENO)) {}

  void OnCampaignStatus(const UpdateStatusMessage& message) override {
    std::string address = RowAddress(message.key);
    addresses_[message.key] = address;
    std::string posted = FieldText(message.text);
    if (message.kind == kUpdateStatusMeasurementCell) {
      display_.Line(address, "Measurement", posted);
      return;
    }
    if (message.kind != kUpdateStatusStatusCell) return;
    std::string cell = InTable(message.key) ? table_.Cell(int(message.key), kColumnStatus) : posted;
    display_.Status(address, posted, cell);
  }

  // The table has the result already; the line names the device by the
  // address its texts had.
  void OnCampaignResult(const UpdateResultMessage& message) override {
    if (!InTable(message.key)) return;
    int row = static_cast<int>(message.key);
    auto before = addresses_.find(message.key);
    std::string address =
        before != addresses_.end() ? before->second : table_.Cell(row, kColumnAddress);
    std::string text = std::string(kDeviceColumns[kColumnFirmwareRelease].heading) + " " +
                       table_.Cell(row, kColumnFirmwareRelease) + ", " +
                       kDeviceColumns[kColumnMeasurement].heading + " " +
                       table_.Cell(row, kColumnMeasurement);
    if (table_.Cell(row, kColumnAddress) != address)
      text += std::string(", ") + kDeviceColumns[kColumnAddress].heading + " " +
              table_.Cell(row, kColumnAddress);
    display_.Line(address, "Result", text);
  }

  void OnCampaignProcessing(const UpdateProcessingMessage&) override {}

  void OnCampaignProgress(const CampaignProgress& progress, bool nextDevice) override {
    if (nextDevice) {
      display_.Note(FormatCampaignProgress(progress));
    } else {
      display_.Live(FormatCampaignProgress(progress));
    }
  }

  void OnCampaignEnded(bool) override { display_.EndBar(); }

  void OnHistoryNotice(const std::string& text) override {
    display_.EndBar();
    std::fprintf(stderr, "qmt update: warning: %s\n", EscapeForTerminal(text).c_str());
  }

  void OnStopping(uint32_t restarting) {
    display_.EndBar();
    if (restarting == 0) {
      std::fprintf(stderr, "qmt update: stopping the update\n");
      return;
    }
    std::fprintf(stderr, "qmt update: %s (a second signal gives up on them)\n",
                 RestartingText(restarting).c_str());
  }

  void OnGivingUp() {
    display_.EndBar();
    std::fprintf(stderr, "qmt update: giving up on the devices still restarting\n");
  }

  // The devices a campaign left with the measurement off or the firmware
  // not verified.
  void OnLeftDevices(const std::string& text) {
    if (text.empty()) return;
    display_.EndBar();
    std::fprintf(stderr, "qmt update: %s\n", text.c_str());
  }

 private:
  bool InTable(uint32_t key) const { return key < static_cast<uint32_t>(table_.RowCount()); }
  std::string RowAddress(uint32_t key) const {
    return InTable(key) ? table_.Cell(static_cast<int>(key), kColumnAddress)
                        : "row " + std::to_string(key);
  }

  const CDeviceTable& table_;
  std::map<uint32_t, std::string> addresses_;  // per row, as its last text showed it
  CProgressDisplay display_;
};

// The bytes every device will be sent, read now and checked against the sums
// and signatures beside the file, before any device hears of them.
int CheckFirmwareTrust(const CommandLine& line, CFWUpdater& updater, const CSettings& settings,
                       CCampaignController& campaign) {
  campaign.SetTrustPolicy(TrustPolicyOf(settings, line.sha256, "--sha256", line.requireSignature));
  const bool accepted = campaign.CheckFirmware();
  if (!campaign.HasTrust()) {
    PrintError(line, std::string(kImproperFirmwareText) + " " + updater.FirmwareRefusal());
    return kExitUsage;
  }
  if (accepted) return kExitOk;
  PrintError(line,
             std::string(updater.FirmwareFileName()) + " refused: " + campaign.Trust().refusal);
  return kExitUsage;
}

// Everything the user gave is checked before the search, so a typo costs no
// search and no device: the firmware file, the report path, the devices'
// administrator password setting and the update password. kExitOk, or the
// status of the refusal, which is named.
int CheckUpdateInputs(const CommandLine& line, CFWUpdater& updater, const CSettings& settings,
                      CCampaignController& campaign) {
  const std::string path = AbsolutePath(line.firmware);
  std::string error;
  // A missing file, a folder or a FIFO is named as such before the name rule.
  if (!CheckRegularFile(path, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  // The check never blocks on the file; it says why a file is refused.
  if (!updater.CheckFirmwareFile(path.c_str())) {
    const std::string& refusal = updater.FirmwareRefusal();
    PrintError(line, std::string(kImproperFirmwareText) + (refusal.empty() ? "" : " " + refusal));
    return kExitUsage;
  }
  if (!line.reportPath.empty() && !CheckOutputPath(line.reportPath, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (!updater.SetDeviceAdminPassword(settings.DeviceAdminPassword().c_str())) {
    PrintError(line, "the DeviceAdminPassword setting does not fit the login request");
    return kExitUsage;
  }
  // Read and checked before the password is asked for: a refused file needs
  // none.
  if (int refused = CheckFirmwareTrust(line, updater, settings, campaign); refused != kExitOk)
    return refused;
  // A dry run logs into nothing; a password it was given is still checked,
  // so it also proves what the campaign would be told.
  if (!line.dryRun || !line.passwordFile.empty()) {
    if (int refused = AskPassword(line, settings); refused != kExitOk) return refused;
  }
  // What every device will be sent and what vouches for it, before any of
  // them hears of it.
  const std::string name = updater.FirmwareFileName();
  std::fprintf(stderr, "qmt update: %s\n", EscapeForTerminal(FirmwareDigestText(updater)).c_str());
  std::fprintf(
      stderr, "qmt update: %s\n",
      EscapeForTerminal(name + ": " + FirmwareTrustWords(campaign.Trust(), false)).c_str());
  return kExitOk;
}

// The rows of the campaign: the search's (unless --no-search), the given
// addresses checked, and the rows handed to the engine.
int ListDevices(const CommandLine& line, CDeviceTable& table, CFWUpdater& updater,
                CCampaignController& campaign, const RetryPlan* retry) {
  if (!line.noSearch) SearchInto(table, updater);
  table.ArmGuard();
  if (retry) {
    std::vector<std::string> notFound;
    SelectForRetry(table, *retry, campaign.Report(), notFound);
    for (const std::string& missing : notFound) PrintError(line, missing);
  } else if (line.all) {
    table.OnSelectAll();
  } else {
    SelectAddresses(line, table, updater, campaign.Report());
  }
  switch (campaign.Prepare()) {
    case StartCheck::NoRows:
      PrintError(line, kNoDeviceFound);
      return kExitFailed;
    case StartCheck::NoFirmware:
      PrintError(line, kNoFirmwareText);
      return kExitUsage;
    case StartCheck::NoneChecked:
      PrintError(line, kNoDeviceText);
      return kExitFailed;
    case StartCheck::FirmwareRefused:
      PrintError(line, std::string(kImproperFirmwareText) + " " + updater.FirmwareRefusal());
      return kExitUsage;
    case StartCheck::FirmwareDistrusted:
      PrintError(line,
                 std::string(updater.FirmwareFileName()) + " refused: " + campaign.Trust().refusal);
      return kExitUsage;
    case StartCheck::Ready:
      break;
  }
  return kExitOk;
}

// Runs the worker to its end; the first Ctrl-C asks it to stop, the second
// gives up on the devices still being brought back. False when, after a
// stop with no device left to bring back, the worker went quiet for longer
// than the window gives a stop.
bool RunWorker(CCampaignController& campaign, CCliWindowLink& link, CCliCampaignSink& sink,
               const CFWUpdater& updater) {
  const uint64_t stopWaitMs = platform::ScaledMs(kStopSleepMs + CFWUpdater::kEndWaitMs);
  uint64_t quietSince = 0;
  while (campaign.Running()) {
    uint32_t message = 0;
    PostedRecord record;
    if (!link.Take(kTickMs, message, record)) {
      // A device brought back may stay silent for minutes of its waits.
      const bool bounded = campaign.GivingUp() || updater.RestartingDevices() == 0;
      if (campaign.Stopping() && bounded && platform::MonotonicMs() - quietSince > stopWaitMs)
        return false;
      campaign.Tick();
      continue;
    }
    quietSince = platform::MonotonicMs();
    if (message == kCliInterruptMessage) {
      if (!campaign.Stopping()) {
        campaign.RequestStop();
        sink.OnStopping(updater.RestartingDevices());
      } else if (!campaign.GivingUp()) {
        campaign.GiveUp();
        sink.OnGivingUp();
      }
      continue;
    }
    campaign.Dispatch(message, record);
  }
  return true;
}

// The report file and the exit status of a campaign that has ended.
int FinishCampaign(const CommandLine& line, CFWUpdater& updater, CCampaignController& campaign) {
  CampaignEnd end;
  end.stopped = campaign.LastStopped();
  CFWUpdater::Counters counters = updater.GetCounters();
  end.failed = counters.failed;
  end.improper = counters.improper;
  end.anyUnfinished = campaign.Report().AnyUnfinished();
  end.stoppedForFailures = updater.StoppedForFailures();
  if (!line.reportPath.empty()) {
    std::string error;
    std::string json = campaign.Report().ToJson(counters, end.stopped, campaign.Firmware());
    if (!WriteFile(line.reportPath, json, error)) {
      PrintError(line, error);
      end.reportFailed = true;
    }
  }
  if (end.stopped) end.interruptStatus = CInterruptWatch::ExitStatus();
  return CampaignExitStatus(end);
}

// --parallel, else the setting DevicesAtOnce; the canary and the failure
// limit; --max-rate and --start-interval, else their settings. The command
// line checked its ranges already; a rate setting that cannot be read stops
// the run rather than let it go uncapped.
bool ApplyRollout(const CommandLine& line, CFWUpdater& updater, const CSettings& settings) {
  const int atOnce = line.parallel > 0 ? line.parallel : settings.DevicesAtOnce();
  uint64_t rate = 0;
  std::string error;
  if (line.maxRate >= 0) {
    rate = static_cast<uint64_t>(line.maxRate);
  } else if (!settings.MaxRate(rate, error)) {
    PrintError(line, error);
    return false;
  }
  const int intervalMs =
      line.startIntervalMs >= 0 ? line.startIntervalMs : settings.StartIntervalMs();
  if (updater.SetRollout(static_cast<uint32_t>(atOnce), static_cast<uint32_t>(line.canary),
                         static_cast<uint32_t>(line.maxFailures)) &&
      updater.SetPacing(rate, static_cast<uint32_t>(intervalMs)))
    return true;
  PrintError(line, "the update worker is still running");
  return false;
}

// Start, the worker's messages and the end. A worker that outlives its stop
// is left to main.
int RunCampaign(const CommandLine& line, CFWUpdater& updater, CCampaignController& campaign,
                CCliCampaignSink& sink) {
  CCliWindowLink link;
  CInterruptWatch::SetReceiver(&link);
  if (!campaign.Start(&link)) {
    CInterruptWatch::SetReceiver(nullptr);
    updater.SetWindow(nullptr);
    if (!campaign.HistoryRefusal().empty()) {
      PrintError(line, campaign.HistoryRefusal());
      return kExitUsage;
    }
    PrintError(line, "the update worker could not be started");
    return kExitFailed;
  }
  bool ended = RunWorker(campaign, link, sink, updater);
  CInterruptWatch::SetReceiver(nullptr);
  updater.SetWindow(nullptr);
  if (!ended) {
    PrintError(line, "the update worker did not end after the stop");
    return CInterruptWatch::ExitStatus();
  }
  sink.OnLeftDevices(campaign.Report().LeftDevicesText());
  return FinishCampaign(line, updater, campaign);
}

// The campaign a retry takes again, and its firmware: a file with another
// SHA-256 only when --other-firmware says so.
int CheckRetry(const CommandLine& line, RetryPlan& plan) {
  if (line.retry <= 0) return kExitOk;
  history::CHistory db;
  std::string error;
  if (!db.Open(history::CHistory::DefaultFolder(), false, false, error) ||
      !LoadRetryPlan(db, line.retry, plan, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  std::string sha256;
  int64_t size = 0;
  if (!history::FileSha256(AbsolutePath(line.firmware), sha256, size, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (const std::string mismatch = FirmwareMismatch(plan, sha256);
      !mismatch.empty() && !line.otherFirmware) {
    PrintError(line, mismatch + " (--other-firmware takes it anyway)");
    return kExitUsage;
  }
  if (plan.devices.empty()) {
    PrintError(line, "campaign " + std::to_string(line.retry) + " has no device to take again");
    return kExitFailed;
  }
  return kExitOk;
}

HistoryOptions CampaignHistory(const CommandLine& line, const CSettings& settings) {
  HistoryOptions options;
  options.enabled = true;
  options.required = settings.HistoryRequired();
  options.program = "qmt";
  options.programVersion = QMT_VERSION_TEXT;
  options.noSearch = line.noSearch;
  options.retryOf = line.retry;
  return options;
}

// What a dry run says of one device of the report: the action and why.
struct DryRunEntry {
  const CCampaignReport::Device* device;
  const char* action;
  std::string reason;
};

constexpr const char* kWouldUpdate = "would update";
constexpr const char* kImproper = "improper version";

std::vector<DryRunEntry> DryRunEntries(const CCampaignReport& report) {
  std::vector<DryRunEntry> entries;
  for (const CCampaignReport::Device& device : report.Devices()) {
    if (device.refused) {
      std::string reason = device.texts.empty() ? std::string() : device.texts[0].text;
      entries.push_back({&device, reason == kNoSupport ? "not supported" : "refused", reason});
    } else if (device.markedState == kUpdateImproperVersion) {
      entries.push_back({&device, kImproper, "Improper version!"});
    } else {
      entries.push_back({&device, kWouldUpdate, std::string()});
    }
  }
  return entries;
}

size_t CountAction(const std::vector<DryRunEntry>& entries, const std::string& action) {
  size_t count = 0;
  for (const DryRunEntry& entry : entries) count += action == entry.action;
  return count;
}

void PrintDryRunJson(const CFWUpdater& updater, const FirmwareTrust& trust,
                     const std::vector<DryRunEntry>& entries) {
  CJsonWriter json(2);
  json.BeginObject();
  json.Field("firmwareFile", std::string(updater.FirmwareFileName()));
  json.Field("firmwareVersion", std::string(updater.FirmwareVersion()));
  json.Field("firmwareSha256", updater.FirmwareSha256());
  json.Field("firmwareSize", updater.FirmwareSize());
  WriteFirmwareTrust(json, trust);
  json.Key("summary").BeginObject();
  // As the campaign counts them: the rows handed to the engine.
  const size_t selected = CountAction(entries, kWouldUpdate) + CountAction(entries, kImproper);
  json.Field("selected", static_cast<uint32_t>(selected));
  const std::pair<const char*, const char*> counts[] = {{"wouldUpdate", kWouldUpdate},
                                                        {"improper", kImproper},
                                                        {"notSupported", "not supported"},
                                                        {"refused", "refused"}};
  for (const auto& [name, action] : counts)
    json.Field(name, static_cast<uint32_t>(CountAction(entries, action)));
  json.EndObject();
  json.Key("devices").BeginArray();
  for (const DryRunEntry& entry : entries) {
    json.BeginObject();
    json.Field("address", entry.device->address);
    json.Field("hostName", entry.device->hostName);
    json.Field("serialNumber", entry.device->serialNumber);
    json.Field("firmwareRelease", entry.device->firmwareBefore);
    json.Field("action", std::string(entry.action));
    json.Field("reason", entry.reason);
    json.EndObject();
  }
  json.EndArray().EndObject();
  std::printf("%s\n", json.Text().c_str());
}

// The table escapes what devices and the command line sent; CSV keeps it.
void PrintDryRunLines(const CommandLine& line, const std::vector<DryRunEntry>& entries) {
  const bool csv = line.format == OutputFormat::Csv;
  auto cell = [csv](const std::string& text) { return csv ? text : EscapeForTerminal(text); };
  TextLines lines = {{kDeviceColumns[kColumnAddress].heading,
                      kDeviceColumns[kColumnHostName].heading,
                      kDeviceColumns[kColumnSerial].heading,
                      kDeviceColumns[kColumnFirmwareRelease].heading, "Action", "Reason"}};
  for (const DryRunEntry& entry : entries) {
    const CCampaignReport::Device& device = *entry.device;
    lines.push_back({cell(device.address), cell(device.hostName), cell(device.serialNumber),
                     cell(device.firmwareBefore), entry.action, cell(entry.reason)});
  }
  std::fputs((csv ? FormatCsv(lines) : FormatAligned(lines)).c_str(), stdout);
}

// The checks, the search, the selection and the marking of a campaign, then
// what would happen to each device; no device hears more than the search and
// the probes of given addresses.
int RunUpdateDryRun(const CommandLine& line, const CSettings& settings) {
  CFWUpdater& updater = *GetFirmwareUpdater();
  RetryPlan plan;
  if (int refused = CheckRetry(line, plan); refused != kExitOk) return refused;
  CDeviceTable table;
  CCliCampaignSink sink(table);
  CCampaignController campaign(table, updater, sink);
  if (int refused = CheckUpdateInputs(line, updater, settings, campaign); refused != kExitOk)
    return refused;
  int status = ListDevices(line, table, updater, campaign, line.retry > 0 ? &plan : nullptr);
  if (status == kExitUsage) return status;
  const std::vector<DryRunEntry> entries = DryRunEntries(campaign.Report());
  if (line.format == OutputFormat::Json) {
    PrintDryRunJson(updater, campaign.Trust(), entries);
  } else {
    PrintDryRunLines(line, entries);
  }
  const bool allWould = !entries.empty() && CountAction(entries, kWouldUpdate) == entries.size();
  return status == kExitOk && allWould ? kExitOk : kExitFailed;
}

}  // namespace

int CampaignExitStatus(const CampaignEnd& end) {
  if (end.stopped) return end.interruptStatus;
  if (end.failed > 0 || end.improper > 0 || end.anyUnfinished || end.stoppedForFailures ||
      end.reportFailed)
    return kExitFailed;
  return kExitOk;
}

int RunUpdate(const CommandLine& line, const CSettings& settings) {
  if (line.dryRun) return RunUpdateDryRun(line, settings);
  CFWUpdater& updater = *GetFirmwareUpdater();
  RetryPlan plan;
  if (int refused = CheckRetry(line, plan); refused != kExitOk) return refused;
  CDeviceTable table;
  CCliCampaignSink sink(table);
  CCampaignController campaign(table, updater, sink);
  campaign.SetHistory(CampaignHistory(line, settings));
  if (int refused = CheckUpdateInputs(line, updater, settings, campaign); refused != kExitOk)
    return refused;
  campaign.Session().AcceptPassword();
  if (!ApplyRollout(line, updater, settings)) return kExitUsage;
  if (int refused = ListDevices(line, table, updater, campaign, line.retry > 0 ? &plan : nullptr);
      refused != kExitOk)
    return refused;
  // The image the jobs send was read after the first look: it must still be
  // the retried campaign's.
  if (const std::string mismatch = FirmwareMismatch(plan, updater.FirmwareSha256());
      line.retry > 0 && !line.otherFirmware && !mismatch.empty()) {
    PrintError(line, mismatch + " (--other-firmware takes it anyway)");
    return kExitUsage;
  }
  return RunCampaign(line, updater, campaign, sink);
}
