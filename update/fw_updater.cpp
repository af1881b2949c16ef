#include "update/fw_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "discovery/device_state_map.h"
#include "discovery/state_sender_list.h"
#include "discovery/state_sender_unicast.h"
#include "platform/debug_output.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "update/fw_update_csock.h"
#include "update/update_messages.h"
#include "update/web_client_simu.h"

namespace {

// Plain byte order of two texts, each ending at its NUL or at its field end;
// a text that is a prefix of the other is the smaller.
int CompareFieldTexts(const char* a, size_t aSize, const char* b, size_t bSize) {
  size_t aLength = strnlen(a, aSize);
  size_t bLength = strnlen(b, bSize);
  size_t common = aLength < bLength ? aLength : bLength;
  int order = std::memcmp(a, b, common);  // memcmp compares as unsigned char
  if (order != 0) return order;
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

// The last folder separator; both kinds, since a path may come from either
// convention.
const char* LastSeparator(const char* path) {
  const char* back = std::strrchr(path, '\\');
  const char* slash = std::strrchr(path, '/');
  if (back == nullptr) return slash;
  if (slash == nullptr) return back;
  return back > slash ? back : slash;
}

}  // namespace

CFWUpdater::CFWUpdater()
    : webClient(std::make_unique<CWebClientSimu>()),
      transferSocket(std::make_unique<CFwUpdateCSock>()) {
  webClient->SetPause(this);
  transferSocket->SetPause(this);
}

CFWUpdater::~CFWUpdater() {
  RequestStop();
  workerThread.Join();
  deviceList.Clear();
  manualList.Clear();
}

CFWUpdater* GetFirmwareUpdater() {
  static CFWUpdater engine;
  return &engine;
}

// ---- Registry ----

bool CFWUpdater::AddDevice(uint32_t key, const DeviceEntry& entry, bool manual, bool refresh) {
  if (manual) {
    DeviceEntry manualEntry = entry;
    manualEntry.manual = true;
    manualList.Insert(key, manualEntry);
    deviceList.Insert(key, manualEntry);
    return true;
  }
  deviceList.Insert(key, entry);
  if (refresh) RefreshManualDevice(entry.address, entry.record);
  return true;
}

bool CFWUpdater::ClearDeviceList() {
  deviceList.Clear();
  return true;
}

bool CFWUpdater::IsSupportedHardware(uint32_t hardwareType) {
  return IsSupportedHardwareType(hardwareType);
}

bool CFWUpdater::NextManualDevice(DeviceEntry& entry, bool& first) {
  uint32_t key = 0;
  bool delivered = manualList.Next(!first, key, entry);
  first = false;
  return delivered;
}

bool CFWUpdater::IsKnownDevice(uint32_t address) {
  for (DeviceEntryMap* list : {&deviceList, &manualList}) {
    uint32_t key = 0;
    DeviceEntry entry;
    for (bool more = list->Next(false, key, entry); more; more = list->Next(true, key, entry)) {
      if (entry.address == address) return true;
    }
  }
  return false;
}

void CFWUpdater::RefreshManualDevice(uint32_t address, const DeviceStateRecord& record) {
  uint32_t key = 0;
  DeviceEntry entry;
  for (bool more = manualList.FindNext(true, 0, key, entry); more;
       more = manualList.FindNext(false, key, key, entry)) {
    if (entry.address != address) continue;
    entry.record = record;
    manualList.Update(key, entry);
    return;
  }
}

void CFWUpdater::SetWindow(CWindowLink* link) {
  ScopedLock guard(windowLock);
  window = link;
}

bool CFWUpdater::GetDeviceEntry(uint32_t key, DeviceEntry& entry) {
  return deviceList.Find(key, entry);
}

// ---- Firmware file ----

namespace {

bool IsUsableFirmwareFile(const char* path, std::string& refusal) {
  // O_NONBLOCK: a FIFO or a device must not hold the check.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    refusal = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool examined = fstat(fd, &info) == 0;
  int error = errno;
  close(fd);
  if (!examined) {
    refusal = std::string("cannot examine ") + path + ": " + std::strerror(error);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    refusal = std::string(path) + (S_ISDIR(info.st_mode) ? " is a folder" : " is no regular file");
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > CFwUpdateCSock::kMaxFileLength) {
    refusal = std::string(path) + " is larger than the " +
              std::to_string(CFwUpdateCSock::kMaxFileLength) + " bytes a transfer can carry";
    return false;
  }
  return true;
}

}  // namespace

bool CFWUpdater::CheckFirmwareFile(const char* path) {
  firmwareRefusal.clear();
  if (!CheckFirmwareName(path)) return false;
  // The name passed; now the file itself, before any device is touched.
  firmwareValid = IsUsableFirmwareFile(firmwarePath, firmwareRefusal);
  return firmwareValid;
}

bool CFWUpdater::CheckFirmwareName(const char* path) {
  firmwareValid = false;
  if (path == nullptr) return false;
  size_t pathLength = strnlen(path, sizeof(firmwarePath));
  if (pathLength >= sizeof(firmwarePath)) return false;
  if (std::strstr(path, ".qn") == nullptr) return false;
  std::memcpy(firmwarePath, path, pathLength + 1);

  const char* separator = LastSeparator(firmwarePath);
  if (separator == nullptr) return false;
  const char* name = separator + 1;
  // The name goes to the device as it stands, so one that does not fit is
  // refused rather than shortened.
  if (std::strlen(name) >= sizeof(firmwareFileName)) return false;
  std::strcpy(firmwareFileName, name);

  static constexpr char kPrefix[] = "firmware";
  constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
  if (std::strncmp(firmwareFileName, kPrefix, kPrefixLength) != 0) return false;
  const char* rest = firmwareFileName + kPrefixLength;
  size_t restLength = std::strlen(rest);
  if (restLength < 4) return false;
  // Cut the last three characters (".qn" in a well-formed name) without
  // looking at them.
  size_t versionLength = restLength - 3;
  std::memcpy(firmwareVersion, rest, versionLength);
  firmwareVersion[versionLength] = '\0';

  int replaced = 0;
  for (char* c = firmwareVersion; *c != '\0' && replaced < 5; ++c) {
    if (*c != '_') continue;
    *c = '.';
    ++replaced;
  }
  int dots = 0;
  for (const char* c = firmwareVersion; *c != '\0'; ++c) {
    if (*c == '.') {
      ++dots;
      continue;
    }
    if (*c < '0' || *c > '9') return false;
  }
  if (dots != 3) return false;
  firmwareValid = true;
  return true;
}

bool CFWUpdater::SetDeviceAdminPassword(const char* text) {
  return webClient->SetAdminPassword(text);
}

// ---- Campaign control (window thread) ----

void CFWUpdater::ResetCounters() {
  selectedCount = 0;
  succeededCount = 0;
  failedCount = 0;
  improperCount = 0;
}

bool CFWUpdater::IsMeasurementRunning(const DeviceEntry& entry) {
  return ReadMeasurementState(entry.record.MeasurementState) == MeasurementMode::Running;
}

void CFWUpdater::SetJobState(uint32_t code) {
  if (currentEntry.updateState == code) return;
  currentEntry.updateState = code;
  if (code == kUpdateImproperVersion) ++improperCount;
  if (code == kUpdateFinished) ++succeededCount;
  if (code == kUpdateFailed) ++failedCount;
}

bool CFWUpdater::MarkDevice(uint32_t position, bool selected) {
  if (position >= deviceList.Count()) return true;
  if (!deviceList.At(position, currentKey, currentEntry)) return false;
  if (!selected) {
    SetJobState(kUpdateNotSelected);
  } else {
    const DeviceStateRecord& record = currentEntry.record;
    bool newer = CompareFieldTexts(firmwareVersion, sizeof(firmwareVersion), record.FirmwareRelease,
                                   sizeof(record.FirmwareRelease)) > 0;
    if (!newer) {
      SetJobState(kUpdateImproperVersion);
    } else if (IsMeasurementRunning(currentEntry)) {
      // Set directly: stopping first is no outcome to count.
      currentEntry.updateState = kUpdateStopMeasurement;
      currentEntry.restartMeasurement = true;
    } else {
      SetJobState(kUpdateLogin);
    }
    ++selectedCount;
  }
  deviceList.Update(currentKey, currentEntry);
  return true;
}

bool CFWUpdater::Start() {
  // Two workers on the same working copy would corrupt it, so an earlier one
  // that has not ended within the wait keeps this campaign from starting.
  if (workerThread.Joinable() && !workerThread.WaitForEnd(kStartWaitMs)) return false;
  cancelRequested = false;
  // A stop that came after the last worker had ended must not cut the waits
  // of this campaign short.
  cancelEvent.Reset();
  if (!deviceList.FindNext(true, 0, currentKey, currentEntry)) return true;
  imageApplied = false;
  webClient->SetDevice(currentEntry.address);
  // Posted before the worker starts, so the worker owns currentEntry alone
  // and its own titles come after this one.
  PostProcessing(FieldText(currentEntry.record.HostName).c_str());
  return workerThread.Start([this] { Run(); });
}

bool CFWUpdater::RequestStop() {
  if (!workerThread.Joinable()) return false;
  cancelRequested = true;
  cancelEvent.Set();
  return true;
}

bool CFWUpdater::WaitForEnd() {
  if (cancelRequested && workerThread.Joinable()) workerThread.WaitForEnd(kEndWaitMs);
  return true;
}

void CFWUpdater::FormatSummary(const Counters& counters, bool stoppedByUser, char* text,
                               uint32_t size) {
  const char* heading = stoppedByUser ? "Update stopped by user" : "Update finished";
  std::snprintf(text, size, "%s\n %s\t%d\n %s\t%d\n %s\t%d\n %s\t%d ", heading,
                "  -Selected devices: ", static_cast<int>(counters.selected),
                "         -Succeeded: ", static_cast<int>(counters.succeeded),
                "            -Failed: ", static_cast<int>(counters.failed),
                "  -Improper version: ", static_cast<int>(counters.improper));
}

void CFWUpdater::ShowSummary(bool stoppedByUser) {
  char text[256];
  FormatSummary(GetCounters(), stoppedByUser, text, sizeof(text));
  CWindowLink* link = nullptr;
  {
    ScopedLock guard(windowLock);
    link = window;
  }
  // The box is modal on the window's own thread, which is also the one that
  // changes the window, so it is shown outside the lock.
  if (link == nullptr) return;
  link->ShowMessageBox(text, "Firmware Update", 0);  // OK button, no icon
}

// ---- Worker ----

void CFWUpdater::Run() {
  for (;;) {
    if (cancelRequested) {
      EndStoppedJob();
      break;
    }
    if (!RunPass()) break;
  }
  cancelEvent.Reset();
  PostDone();
}

bool CFWUpdater::RunPass() {
  uint32_t passKey = currentKey;
  switch (currentEntry.updateState) {
    case kUpdateStopMeasurement:
      StopStep();
      return true;
    case kUpdateLogin:
      LoginStep();
      return true;
    case kUpdateTransfer:
      TransferStep();
      return true;
    case kUpdateWaitForDevice:
      WaitStep();
      return true;
    case kUpdateRestartMeasurement:
      RestartStep();
      return true;
    case kUpdateReload:
      ReloadStep();
      return true;
    default:
      // 0, 1, 8, 9 end the job; so does a code no step knows, which would
      // otherwise spin here until the user stops the campaign.
      return EndJob(passKey);
  }
}

bool CFWUpdater::EndJob(uint32_t passKey) {
  if (webClient->IsLoggedIn()) webClient->Logout();
  if (currentEntry.updateState == kUpdateImproperVersion) {
    PostStatus(currentKey, "Improper version!", false);
  }
  uint32_t nextKey = 0;
  DeviceEntry next;
  if (!deviceList.FindNext(false, passKey, nextKey, next)) {
    PostProcessing("");
    return false;
  }
  currentEntry = next;
  currentKey = nextKey;
  imageApplied = false;
  webClient->SetDevice(currentEntry.address);
  PostProcessing(FieldText(currentEntry.record.HostName).c_str());
  return true;
}

// The stop reached the current device: its job ends as failed when the worker
// had begun it (codes 2 and 3 are left before any step touched the device),
// with the measurement back when it was stopped and the image not applied,
// and with the truth when the image was applied but not verified.
void CFWUpdater::EndStoppedJob() {
  const uint32_t code = currentEntry.updateState;
  const bool begun = code >= kUpdateTransfer && code <= kUpdateReload;
  const bool applied =
      code != kUpdateFinished && (imageApplied || (begun && code != kUpdateTransfer));
  // The restore and the logout are what the stop asks for: their waits get
  // the restore's bound instead of the signalled cancel event.
  restoreDeadline = platform::MonotonicMs() + platform::ScaledMs(kRestoreBoundMs);
  // Stopped between the measurement stop and the transfer.
  if (code == kUpdateTransfer && currentEntry.restartMeasurement) RestoreMeasurement();
  LogoutDevice();
  restoreDeadline = 0;
  PostStatus(currentKey, "Cancelled by user", false);
  if (applied) PostStatus(currentKey, kTransferredNotVerifiedText, false);
  if (begun) SetJobState(kUpdateFailed);
  PostProcessing("");
  cancelRequested = false;
}

void CFWUpdater::StopStep() {
  PostStatus(currentKey, "Stopping measurement...", false);
  if (StopDeviceMeasurement()) {
    SetJobState(kUpdateTransfer);
    PostMeasurement(currentKey, "Stopped");
    return;
  }
  if (cancelRequested) PostStatus(currentKey, "Cancelled by user!", true);
  // An accepted toggle may have stopped the measurement although the step
  // failed (its check afterwards, or a stop, cut it short).
  if (webClient->ToggleAccepted()) {
    RestoreMeasurement();
  } else {
    PostMeasurement(currentKey, "Running");
  }
  SetJobState(kUpdateFailed);
}

void CFWUpdater::LoginStep() {
  if (LoginDevice(true)) {
    SetJobState(kUpdateTransfer);
    return;
  }
  if (cancelRequested) PostStatus(currentKey, "Cancelled by user!", true);
  SetJobState(kUpdateFailed);
}

void CFWUpdater::TransferStep() {
  PostStatus(currentKey, "Starting upload...", false);
  imageApplied = false;
  if (WaitForCancel(kUploadPauseMs) == 0 && UploadFirmware()) {
    PostStatus(currentKey, "Upload finished", false);
    SetJobState(kUpdateWaitForDevice);
    // Drops the web login: the device restarts now.
    webClient->SetDevice(currentEntry.address);
    return;
  }
  if (cancelRequested) {
    PostStatus(currentKey, "Cancelled by user!", true);
  } else {
    PostStatus(currentKey, "Upload failed!", false);
    // The cell keeps only its last text, so the reason is appended to it.
    if (transferSocket->FileTooLarge()) PostStatus(currentKey, "Firmware file too large!", true);
  }
  // A device working on its image restarts by itself; one that never got
  // that far gets its measurement back.
  if (!imageApplied && currentEntry.restartMeasurement) RestoreMeasurement();
  SetJobState(kUpdateFailed);
}

void CFWUpdater::WaitStep() {
  PostStatus(currentKey, "Waiting for device...", false);
  uint32_t nextState = currentEntry.restartMeasurement ? kUpdateRestartMeasurement : kUpdateReload;
  if (WaitForDevice(currentEntry.address)) {
    PostStatus(currentKey, "Device found", false);
    SetJobState(nextState);
    return;
  }
  if (cancelRequested) {
    // The state stays: the next pass acts on the stop.
    PostStatus(currentKey, "Cancelled by user!", true);
    return;
  }
  std::string serial = FieldText(currentEntry.record.SerialNumber);
  DeviceStateRecord found{};
  if (FindDeviceBySerial(serial.c_str(), currentEntry.address, found)) {
    // Only the address is taken; the web client keeps the one it was given
    // after the upload.
    PostStatus(currentKey, "Device found", false);
    SetJobState(nextState);
    return;
  }
  if (cancelRequested) return;
  DeviceStateRecord unknown{};
  CopyFieldText(unknown.HardwareRelease, "???");
  PostStatus(currentKey, "Finished. Verification failed!", false);
  StoreRecord(unknown);
  PostResult(currentKey, currentEntry.record, currentEntry.address);
  SetJobState(kUpdateFinished);
}

// A stop leaves the state as it is, so the next pass ends the job as applied
// but not verified.
void CFWUpdater::RestartStep() {
  if (!LoginWithRetries(kLoginTries, kLoginRetryMs)) {
    if (cancelRequested) {
      PostStatus(currentKey, "Cancelled by user!", true);
      return;
    }
    PostStatus(currentKey, "Login failed!", false);
    SetJobState(kUpdateReload);
    return;
  }
  if (WaitForCancel(kRestartPauseMs) != 0) return;
  PostStatus(currentKey, "Starting the measurement...", false);
  if (!RestartDeviceMeasurement()) PostStatus(currentKey, "Start measurement failed!", false);
  (void)WaitForCancel(kRestartPauseMs);
  LogoutDevice();
  SetJobState(kUpdateReload);
}

void CFWUpdater::ReloadStep() {
  PostStatus(currentKey, "Reloading device data...", false);
  std::string serial = FieldText(currentEntry.record.SerialNumber);
  DeviceStateRecord reloaded{};
  if (ReloadDevice(currentEntry.address, serial.c_str(), reloaded)) {
    PostStatus(currentKey, "Finished", false);
    StoreRecord(reloaded);
  } else if (cancelRequested) {
    // Nothing was read: the next pass ends the job as applied, not verified.
    PostStatus(currentKey, "Cancelled by user!", true);
    return;
  } else {
    PostStatus(currentKey, "Finished. Verification failed!", false);
  }
  PostResult(currentKey, currentEntry.record, currentEntry.address);
  SetJobState(kUpdateFinished);
}

bool CFWUpdater::UploadFirmware() {
  // The transfer reaches the engine only through this host.
  class Host final : public CxTransferHost {
   public:
    explicit Host(CFWUpdater& engine) : engine_(engine) {}
    bool IsCancelRequested() override { return engine_.cancelRequested; }
    bool WaitCancelled(uint32_t nominalMs) override {
      return engine_.WaitForCancel(nominalMs) != 0;
    }
    void PostTransferStatus(const char* text) override {
      engine_.PostStatus(engine_.currentKey, text, false);
    }

   private:
    CFWUpdater& engine_;
  };
  if (!transferSocket->SetFirmwareFile(firmwarePath, firmwareFileName)) return false;
  Host host(*this);
  const bool finished = transferSocket->UploadFirmware(currentEntry.address, host);
  imageApplied = transferSocket->ApplyAccepted();
  return finished;
}

bool CFWUpdater::LoginWithRetries(uint32_t tries, uint32_t waitMs) {
  for (uint32_t trial = 1; trial <= tries; ++trial) {
    char text[64];
    std::snprintf(text, sizeof(text), "Login trial %d", static_cast<int>(trial));
    PostStatus(currentKey, text, false);
    if (LoginDevice(false)) return true;
    std::snprintf(text, sizeof(text), "Login trial %d -> failed", static_cast<int>(trial));
    PostStatus(currentKey, text, false);
    PostStatus(currentKey, "Waiting for next login trial...", false);
    if (WaitForCancel(waitMs) != 0) return false;
  }
  return false;
}

bool CFWUpdater::LoginDevice(bool withTexts) {
  if (withTexts) PostStatus(currentKey, "Logging in...", false);
  if (webClient->Login()) return true;
  PostWebError(withTexts ? "Login failed!" : nullptr);
  return false;
}

bool CFWUpdater::LogoutDevice() {
  PostStatus(currentKey, "Logout", false);
  if (webClient->Logout()) return true;
  PostWebError("Logout failed!");
  return false;
}

bool CFWUpdater::StopDeviceMeasurement() {
  if (!webClient->IsLoggedIn()) {
    PostStatus(currentKey, "Logging in...", false);
    if (!webClient->Login()) {
      PostStatus(currentKey, "Login failed!", false);
      return false;
    }
  }
  PostStatus(currentKey, "Stopping measurement...", false);
  if (webClient->StopMeasurement()) {
    // The login stays for the transfer.
    PostStatus(currentKey, "Measurement stopped", false);
    return true;
  }
  PostWebError("Stop failed!");
  webClient->Logout();
  return false;
}

bool CFWUpdater::RestartDeviceMeasurement() {
  if (webClient->StartMeasurement()) {
    PostStatus(currentKey, "Restarting measurement...", false);
    return true;
  }
  PostWebError("Starting failed!");
  webClient->Logout();
  return false;
}

// Login and restart of the measurement of a device whose job ends before its
// new image was applied. A stop does not cut these waits short (the stop is
// what asks for the restore); the restore's own bound does.
void CFWUpdater::RestoreMeasurement() {
  const bool bounded = restoreDeadline != 0;
  if (!bounded) restoreDeadline = platform::MonotonicMs() + platform::ScaledMs(kRestoreBoundMs);
  webClient->SetQuickStateCheck(true);
  // A failed step may have logged out, which forgets the device.
  webClient->SetDevice(currentEntry.address);
  bool restored = LoginDevice(true);
  if (restored) {
    PostStatus(currentKey, "Starting the measurement...", false);
    restored = RestartDeviceMeasurement();
  }
  if (!restored) PostStatus(currentKey, "Start measurement failed!", false);
  PostMeasurement(currentKey, restored ? "Running" : "Stopped");
  webClient->SetQuickStateCheck(false);
  if (!bounded) restoreDeadline = 0;
}

bool CFWUpdater::WaitForDevice(uint32_t address) {
  if (WaitForCancel(kDownWaitMs) != 0) return false;
  for (uint32_t attempt = 0; attempt < kReachableTries; ++attempt) {
    if (webClient->IsReachable(address)) {
      // Lets the device finish starting; a stop here is seen by the next pass.
      WaitForCancel(kSettleWaitMs);
      return true;
    }
    if (WaitForCancel(kReachableRetryMs) != 0) return false;
  }
  return false;
}

bool CFWUpdater::FindDeviceBySerial(const char* serial, uint32_t& address,
                                    DeviceStateRecord& record) {
  CxKAVStateSenderList list;
  list.Build();
  for (uint32_t search = 0; search < kSerialSearches; ++search) {
    uint32_t answerAddress = 0;
    DeviceStateRecord answer{};
    for (bool more = list.Search(true, answerAddress, answer); more;
         more = list.Search(false, answerAddress, answer)) {
      if (FieldText(answer.SerialNumber) != serial) continue;
      record = answer;
      address = answerAddress;
      return true;
    }
    if (WaitForCancel(kSerialRetryMs) != 0) break;
  }
  return false;
}

bool CFWUpdater::ProbeDevice(uint32_t address, DeviceStateRecord& record) {
  CxKAVStateSenderUnicast sender(StateSenderSettings());
  sender.AddTarget(address);
  for (uint32_t attempt = 0; attempt < kProbeTries; ++attempt) {
    sender.RequestState();
    if (WaitForCancel(kProbeAnswerMs) == 0) {
      DeviceStateMap answers;
      sender.CollectStates(answers);
      uint32_t answerAddress = 0;
      if (answers.Next(false, answerAddress, record)) return true;
    }
    if (WaitForCancel(kProbeRetryMs) != 0) break;
  }
  return false;
}

bool CFWUpdater::ReloadDevice(uint32_t& address, const char* serial, DeviceStateRecord& record) {
  if (FindDeviceBySerial(serial, address, record)) return true;
  return ProbeDevice(address, record);
}

void CFWUpdater::StoreRecord(const DeviceStateRecord& record) {
  currentEntry.record = record;
  if (currentEntry.manual) RefreshManualDevice(currentEntry.address, record);
}

int32_t CFWUpdater::WaitForCancel(uint32_t ms) {
  switch (cancelEvent.Wait(ms)) {
    case WaitResult::Signalled:
      return 1;
    case WaitResult::TimedOut:
      return 0;
    case WaitResult::Failed:
      break;
  }
  return -1;
}

bool CFWUpdater::Pause(uint32_t nominalMs) {
  if (restoreDeadline == 0) return WaitForCancel(nominalMs) == 0;
  const uint64_t now = platform::MonotonicMs();
  if (now >= restoreDeadline) return false;
  const uint64_t wanted = platform::ScaledMs(nominalMs);
  const uint64_t left = restoreDeadline - now;
  std::this_thread::sleep_for(std::chrono::milliseconds(wanted < left ? wanted : left));
  return wanted <= left;
}

bool CFWUpdater::IsCut() {
  if (restoreDeadline != 0) return platform::MonotonicMs() >= restoreDeadline;
  return cancelRequested || cancelEvent.IsSet();
}

void CFWUpdater::PostWebError(const char* fallback) {
  char text[CWebClientSimu::kErrorTextSize] = {};
  if (webClient->GetErrorText(text) > 0) {
    PostStatus(currentKey, text, false);
    return;
  }
  if (fallback != nullptr) PostStatus(currentKey, fallback, false);
}

// ---- Posting ----

bool CFWUpdater::PostToWindow(uint32_t message, PostedRecord record) {
  ScopedLock guard(windowLock);
  if (window == nullptr) return false;  // the record is freed with `record`
  return window->Post(message, std::move(record));
}

void CFWUpdater::PostStatus(uint32_t key, const char* text, bool append) {
  UpdateStatusMessage message{};
  message.key = key;
  message.kind = kUpdateStatusStatusCell;
  message.append = append ? 1 : 0;
  // Longer device texts are cut to what the cell record holds.
  CopyFieldText(message.text, text);
  DebugOutput("Update row %u: %s", key, message.text);
  PostToWindow(WM_APP_UPDATE_STATUS, PostedRecord::Make(message));
}

void CFWUpdater::PostMeasurement(uint32_t key, const char* text) {
  UpdateStatusMessage message{};
  message.key = key;
  message.kind = kUpdateStatusMeasurementCell;
  CopyFieldText(message.text, text);
  PostToWindow(WM_APP_UPDATE_STATUS, PostedRecord::Make(message));
}

void CFWUpdater::PostResult(uint32_t key, const DeviceStateRecord& record, uint32_t address) {
  UpdateResultMessage message{};
  message.key = key;
  message.address = address;
  message.record = record;
  PostToWindow(WM_APP_UPDATE_RESULT, PostedRecord::Make(message));
}

void CFWUpdater::PostProcessing(const char* text) {
  UpdateProcessingMessage message{};
  CopyFieldText(message.text, text);
  PostToWindow(WM_APP_UPDATE_PROCESSING, PostedRecord::Make(message));
}

void CFWUpdater::PostDone() {
  PostToWindow(WM_APP_UPDATE_DONE, PostedRecord());
}
