#include "update/update_job.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "discovery/device_address.h"
#include "platform/time_scale.h"
#include "update/discovery_service.h"
#include "update/fw_update_csock.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"
#include "update/web_client_simu.h"

UpdateJob::UpdateJob(CFWUpdater& owner)
    : engine(owner),
      webClient(std::make_unique<CWebClientSimu>()),
      transferSocket(std::make_unique<CFwUpdateCSock>()) {
  webClient->SetPause(this);
  transferSocket->SetPause(this);
  webClient->SetAdminPassword(engine.adminPassword.c_str());
}

UpdateJob::~UpdateJob() = default;

void UpdateJob::Begin(uint32_t entryKey, const DeviceEntry& next) {
  key = entryKey;
  entry = next;
  imageApplied = false;
  reloadedRecord = false;
  EndBringingBack();
  webClient->SetDevice(entry.address);
}

bool UpdateJob::RunStep() {
  switch (entry.updateState) {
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
      return false;
  }
}

void UpdateJob::Close() {
  if (webClient->IsLoggedIn()) webClient->Logout();
  if (entry.updateState == kUpdateImproperVersion) PostStatus("Improper version!", false);
  EndBringingBack();
}

bool UpdateJob::Stopped() const {
  const uint32_t level = engine.stopLevel.load();
  return level >= 2 || (level == 1 && !bringingBack);
}

void UpdateJob::StartBringingBack() {
  if (bringingBack) return;
  bringingBack = true;
  ++engine.restartingJobs;
}

void UpdateJob::EndBringingBack() {
  if (!bringingBack) return;
  bringingBack = false;
  --engine.restartingJobs;
}

// The stop reached the current device: its job ends as failed when the worker
// had begun it (codes 2 and 3 are left before any step touched the device),
// with the measurement back when it was stopped and the image not applied,
// and with the truth when the image was applied but not verified.
void UpdateJob::EndStopped() {
  const uint32_t code = entry.updateState;
  const bool begun = code >= kUpdateTransfer && code <= kUpdateReload;
  const bool applied =
      code != kUpdateFinished && (imageApplied || (begun && code != kUpdateTransfer));
  // The restore and the logout are what the stop asks for: their waits get
  // the restore's bound instead of the signalled cancel event.
  restoreDeadline = platform::MonotonicMs() + platform::ScaledMs(CFWUpdater::kRestoreBoundMs);
  // Stopped between the measurement stop and the transfer.
  if (code == kUpdateTransfer && entry.restartMeasurement) RestoreMeasurement();
  LogoutDevice();
  restoreDeadline = 0;
  PostStatus("Cancelled by user", false);
  if (applied) PostStatus(kTransferredNotVerifiedText, false);
  if (begun) SetJobState(kUpdateFailed);
  EndBringingBack();
}

void UpdateJob::StopStep() {
  PostStatus("Stopping measurement...", false);
  if (StopDeviceMeasurement()) {
    SetJobState(kUpdateTransfer);
    PostMeasurement("Stopped");
    return;
  }
  if (CancelRequested()) PostStatus("Cancelled by user!", true);
  // An accepted toggle may have stopped the measurement although the step
  // failed (its check afterwards, or a stop, cut it short).
  if (webClient->ToggleAccepted()) {
    RestoreMeasurement();
  } else {
    PostMeasurement("Running");
  }
  SetJobState(kUpdateFailed);
}

void UpdateJob::LoginStep() {
  if (LoginDevice(true)) {
    SetJobState(kUpdateTransfer);
    return;
  }
  if (CancelRequested()) PostStatus("Cancelled by user!", true);
  SetJobState(kUpdateFailed);
}

void UpdateJob::TransferStep() {
  PostStatus("Starting upload...", false);
  imageApplied = false;
  if (WaitForCancel(CFWUpdater::kUploadPauseMs) == 0 && UploadFirmware()) {
    PostStatus("Upload finished", false);
    StartBringingBack();
    SetJobState(kUpdateWaitForDevice);
    // Drops the web login: the device restarts now.
    webClient->SetDevice(entry.address);
    return;
  }
  if (!CancelRequested() && transferSocket->ConnectionLost()) {
    // The device went away while it worked on the image: it is treated as
    // restarting, and only finding and reading it tells how it came back.
    PostStatus("Connection lost during the update", false);
    imageApplied = true;
    StartBringingBack();
    SetJobState(kUpdateWaitForDevice);
    webClient->SetDevice(entry.address);
    return;
  }
  if (CancelRequested()) {
    PostStatus("Cancelled by user!", true);
  } else {
    PostStatus("Upload failed!", false);
    // The cell keeps only its last text, so the reason is appended to it.
    if (transferSocket->FileTooLarge()) PostStatus("Firmware file too large!", true);
  }
  // A device working on its image restarts by itself; one that never got
  // that far gets its measurement back.
  if (!imageApplied && entry.restartMeasurement) RestoreMeasurement();
  SetJobState(kUpdateFailed);
}

void UpdateJob::WaitStep() {
  PostStatus("Waiting for device...", false);
  uint32_t nextState = entry.restartMeasurement ? kUpdateRestartMeasurement : kUpdateReload;
  std::string serial = FieldText(entry.record.SerialNumber);
  DeviceStateRecord found{};
  // The restart sends the admin password: whoever answers at the old address
  // gets it only when it answers with this device's serial number.
  if (WaitForDevice(entry.address) && ProbeForSerial(entry.address, serial.c_str(), found)) {
    PostStatus("Device found", false);
    SetJobState(nextState);
    return;
  }
  if (CancelRequested()) {
    // The state stays: the next pass acts on the stop.
    PostStatus("Cancelled by user!", true);
    return;
  }
  if (FindDeviceBySerial(serial.c_str(), entry.address, found)) {
    // Only the address is taken: the restart and the reload go to the
    // device where it answered, never to whoever now holds the old address.
    webClient->SetDevice(entry.address);
    PostStatus("Device found", false);
    SetJobState(nextState);
    return;
  }
  if (CancelRequested()) return;
  DeviceStateRecord unknown{};
  CopyFieldText(unknown.HardwareRelease, "???");
  PostStatus("Finished. Verification failed!", false);
  PostStatus(kNotBackText, false);
  StoreRecord(unknown);
  engine.PostResult(key, entry.record, entry.address);
  SetJobState(kUpdateFailed);
}

// A stop leaves the state as it is, so the next pass ends the job as applied
// but not verified.
void UpdateJob::RestartStep() {
  if (!LoginWithRetries(CFWUpdater::kLoginTries, CFWUpdater::kLoginRetryMs)) {
    if (CancelRequested()) {
      PostStatus("Cancelled by user!", true);
      return;
    }
    PostStatus("Login failed!", false);
    SetJobState(kUpdateReload);
    return;
  }
  if (WaitForCancel(CFWUpdater::kRestartPauseMs) != 0) return;
  PostStatus("Starting the measurement...", false);
  if (!RestartDeviceMeasurement()) PostStatus("Start measurement failed!", false);
  (void)WaitForCancel(CFWUpdater::kRestartPauseMs);
  LogoutDevice();
  SetJobState(kUpdateReload);
}

void UpdateJob::ReloadStep() {
  PostStatus("Reloading device data...", false);
  std::string serial = FieldText(entry.record.SerialNumber);
  DeviceStateRecord reloaded{};
  bool verified = false;
  if (ReloadDevice(entry.address, serial.c_str(), reloaded)) {
    PostStatus("Finished", false);
    StoreRecord(reloaded);
    reloadedRecord = true;
    // Only the release the device now reports says the update took.
    const std::string release = FieldText(reloaded.FirmwareRelease);
    const std::string expected = engine.FirmwareVersion();
    verified = release == expected;
    if (!verified) {
      PostStatus((std::string(kNotVerifiedPrefix) + "firmware release after the update is " +
                  (release.empty() ? "empty" : release) + ", expected " + expected)
                     .c_str(),
                 false);
    }
  } else if (CancelRequested()) {
    // Nothing was read: the next pass ends the job as applied, not verified.
    PostStatus("Cancelled by user!", true);
    return;
  } else {
    PostStatus("Finished. Verification failed!", false);
    PostStatus(kNotReadText, false);
  }
  engine.PostResult(key, entry.record, entry.address);
  SetJobState(verified ? kUpdateFinished : kUpdateFailed);
}

bool UpdateJob::UploadFirmware() {
  // The transfer reaches the engine only through this host.
  class Host final : public CxTransferHost {
   public:
    explicit Host(UpdateJob& job) : job_(job) {}
    // Once the device works on the image, a first stop lets it finish.
    bool IsCancelRequested() override {
      NoteApplying();
      return job_.CancelRequested();
    }
    bool WaitCancelled(uint32_t nominalMs) override {
      NoteApplying();
      return job_.WaitForCancel(nominalMs) != 0;
    }
    void NoteApplying() {
      if (job_.transferSocket->ApplyAccepted()) job_.StartBringingBack();
    }
    void PostTransferStatus(const char* text) override {
      NoteApplying();
      job_.PostStatus(text, false);
    }
    bool TakeSendBudget(uint32_t payloadBytes) override {
      return job_.engine.TakeTransferBudget(payloadBytes);
    }
    void TransferApplying() override {
      job_.engine.SetPhase(job_, static_cast<int32_t>(CFWUpdater::Phase::Applying));
    }

   private:
    UpdateJob& job_;
  };
  if (!transferSocket->SetFirmwareImage(engine.campaignImage, engine.FirmwareFileName()))
    return false;
  Host host(*this);
  const bool finished = transferSocket->UploadFirmware(entry.address, host);
  transferSocket->ReleaseFirmwareImage();
  imageApplied = transferSocket->ApplyAccepted();
  return finished;
}

bool UpdateJob::LoginWithRetries(uint32_t tries, uint32_t waitMs) {
  for (uint32_t trial = 1; trial <= tries; ++trial) {
    char text[64];
    std::snprintf(text, sizeof(text), "Login trial %d", static_cast<int>(trial));
    PostStatus(text, false);
    if (LoginDevice(false)) return true;
    std::snprintf(text, sizeof(text), "Login trial %d -> failed", static_cast<int>(trial));
    PostStatus(text, false);
    PostStatus("Waiting for next login trial...", false);
    if (WaitForCancel(waitMs) != 0) return false;
  }
  return false;
}

bool UpdateJob::LoginDevice(bool withTexts) {
  if (withTexts) PostStatus("Logging in...", false);
  if (webClient->Login()) return true;
  PostWebError(withTexts ? "Login failed!" : nullptr);
  return false;
}

bool UpdateJob::LogoutDevice() {
  PostStatus("Logout", false);
  if (webClient->Logout()) return true;
  PostWebError("Logout failed!");
  return false;
}

bool UpdateJob::StopDeviceMeasurement() {
  if (!webClient->IsLoggedIn()) {
    PostStatus("Logging in...", false);
    if (!webClient->Login()) {
      PostStatus("Login failed!", false);
      return false;
    }
  }
  PostStatus("Stopping measurement...", false);
  if (webClient->StopMeasurement()) {
    // The login stays for the transfer.
    PostStatus("Measurement stopped", false);
    return true;
  }
  PostWebError("Stop failed!");
  webClient->Logout();
  return false;
}

bool UpdateJob::RestartDeviceMeasurement() {
  if (webClient->StartMeasurement()) {
    PostStatus("Restarting measurement...", false);
    return true;
  }
  PostWebError("Starting failed!");
  webClient->Logout();
  return false;
}

// Login and restart of the measurement of a device whose job ends before its
// new image was applied. A stop does not cut these waits short (the stop is
// what asks for the restore); the restore's own bound does.
void UpdateJob::RestoreMeasurement() {
  const bool bounded = restoreDeadline != 0;
  if (!bounded)
    restoreDeadline = platform::MonotonicMs() + platform::ScaledMs(CFWUpdater::kRestoreBoundMs);
  webClient->SetQuickStateCheck(true);
  // A failed step may have logged out, which forgets the device.
  webClient->SetDevice(entry.address);
  bool restored = LoginDevice(true);
  if (restored) {
    PostStatus("Starting the measurement...", false);
    restored = RestartDeviceMeasurement();
  }
  if (!restored) PostStatus("Start measurement failed!", false);
  PostMeasurement(restored ? "Running" : "Stopped");
  webClient->SetQuickStateCheck(false);
  if (!bounded) restoreDeadline = 0;
}

bool UpdateJob::WaitForDevice(uint32_t address) {
  if (WaitForCancel(CFWUpdater::kDownWaitMs) != 0) return false;
  for (uint32_t attempt = 0; attempt < CFWUpdater::kReachableTries; ++attempt) {
    if (webClient->IsReachable(address)) {
      // Lets the device finish starting; a stop here is seen by the next pass.
      // The probe that follows takes the rest of the settle time.
      WaitForCancel(CFWUpdater::kSettleWaitMs - CFWUpdater::kProbeAnswerMs);
      return true;
    }
    if (WaitForCancel(CFWUpdater::kReachableRetryMs) != 0) return false;
  }
  return false;
}

bool UpdateJob::FindDeviceBySerial(const char* serial, uint32_t& address,
                                   DeviceStateRecord& record) {
  for (uint32_t search = 0; search < CFWUpdater::kSerialSearches; ++search) {
    std::vector<CDiscoveryService::Answer> answers;
    engine.discovery.Search(answers);
    for (const CDiscoveryService::Answer& answer : answers) {
      if (FieldText(answer.second.SerialNumber) != serial) continue;
      // The job logs into what it finds; an address that may not be a
      // device is no device, whatever it answered.
      if (!MayBeDeviceAddress(answer.first)) continue;
      record = answer.second;
      address = answer.first;
      return true;
    }
    if (WaitForCancel(CFWUpdater::kSerialRetryMs) != 0) break;
  }
  return false;
}

bool UpdateJob::ProbeDevice(uint32_t address, DeviceStateRecord& record) {
  const CDiscoveryService::Wait wait = [this](uint32_t ms) { return WaitForCancel(ms) == 0; };
  for (uint32_t attempt = 0; attempt < CFWUpdater::kProbeTries; ++attempt) {
    if (engine.discovery.Probe(address, CFWUpdater::kProbeAnswerMs, wait, record)) return true;
    if (WaitForCancel(CFWUpdater::kProbeRetryMs) != 0) break;
  }
  return false;
}

bool UpdateJob::ReloadDevice(uint32_t& address, const char* serial, DeviceStateRecord& record) {
  if (FindDeviceBySerial(serial, address, record)) return true;
  return ProbeForSerial(address, serial, record);
}

// Whoever answers at an address is this device only when the answer carries
// its serial number.
bool UpdateJob::ProbeForSerial(uint32_t address, const char* serial, DeviceStateRecord& record) {
  return ProbeDevice(address, record) && FieldText(record.SerialNumber) == serial;
}

void UpdateJob::StoreRecord(const DeviceStateRecord& record) {
  entry.record = record;
  if (entry.manual) engine.RefreshManualDevice(entry.address, record);
}

void UpdateJob::SetJobState(uint32_t code) {
  engine.SetJobState(entry, code);
}

void UpdateJob::PostWebError(const char* fallback) {
  char text[CWebClientSimu::kErrorTextSize] = {};
  if (webClient->GetErrorText(text) > 0) {
    PostStatus(text, false);
    return;
  }
  if (fallback != nullptr) PostStatus(fallback, false);
}

void UpdateJob::PostStatus(const char* text, bool append) {
  engine.PostStatus(key, text, append);
}

void UpdateJob::PostMeasurement(const char* text) {
  engine.PostMeasurement(key, text);
}

// A job bringing a device back is cut only by a give-up.
int32_t UpdateJob::WaitForCancel(uint32_t ms) {
  return engine.WaitForCancel(ms, bringingBack);
}

bool UpdateJob::CancelRequested() const {
  return Stopped();
}

bool UpdateJob::Pause(uint32_t nominalMs) {
  if (restoreDeadline == 0) return WaitForCancel(nominalMs) == 0;
  const uint64_t now = platform::MonotonicMs();
  if (now >= restoreDeadline) return false;
  const uint64_t wanted = platform::ScaledMs(nominalMs);
  const uint64_t left = restoreDeadline - now;
  platform::ScopedWaitRecord record;
  std::this_thread::sleep_for(std::chrono::milliseconds(wanted < left ? wanted : left));
  return wanted <= left;
}

bool UpdateJob::IsCut() {
  if (restoreDeadline != 0) return platform::MonotonicMs() >= restoreDeadline;
  return Stopped() || (bringingBack ? engine.giveUpEvent : engine.cancelEvent).IsSet();
}
