#include "update/fw_updater.h"

#include <sys/resource.h>

#include <algorithm>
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
#include "platform/secret.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "update/firmware_image.h"
#include "update/firmware_release.h"
#include "update/fw_update_csock.h"
#include "update/update_job.h"
#include "update/update_messages.h"
#include "update/web_client_simu.h"

namespace {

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
    : adminPassword(CWebClientSimu::kDefaultAdminPassword),
      firstJob(std::make_unique<UpdateJob>(*this)) {}

CFWUpdater::~CFWUpdater() {
  // Gives up at once: nothing may outlive the engine.
  RequestStop();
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
    // After a search the manual list may still hold this key from an earlier
    // table; the new device then goes after every entry there, not lost.
    uint32_t manualKey = key;
    bool kept = manualList.Insert(manualKey, manualEntry);
    if (!kept && manualList.LastKey(manualKey) && manualKey != kNoKeyLeft) {
      kept = manualList.Insert(++manualKey, manualEntry);
    }
    if (deviceList.Insert(key, manualEntry) && kept) manualKeyOfRow[key] = manualKey;
    return true;
  }
  const bool inserted = deviceList.Insert(key, entry);
  if (inserted && entry.manual) LinkRelistedManualDevice(key, entry);
  // A search's row of a manual device's address stands for that device.
  uint32_t manualKey = 0;
  if (refresh && RefreshManualEntry(entry.address, entry.record, manualKey) && inserted)
    manualKeyOfRow[key] = manualKey;
  return true;
}

// A search lists the manual entry NextManualDevice handed out last under the
// row's key; the row remembers that entry, so removing the row forgets it.
void CFWUpdater::LinkRelistedManualDevice(uint32_t key, const DeviceEntry& entry) {
  DeviceEntry manualEntry;
  if (lastManualKey != kNoKeyLeft && manualList.Find(lastManualKey, manualEntry) &&
      manualEntry.address == entry.address) {
    manualKeyOfRow[key] = lastManualKey;
  }
  lastManualKey = kNoKeyLeft;
}

bool CFWUpdater::ClearDeviceList() {
  deviceList.Clear();
  manualKeyOfRow.clear();
  return true;
}

bool CFWUpdater::RemoveDevice(uint32_t key) {
  DeviceEntry entry;
  if (!deviceList.Find(key, entry)) return false;
  entry.removed = true;
  entry.updateState = kUpdateNotSelected;
  deviceList.Update(key, entry);
  auto link = manualKeyOfRow.find(key);
  if (link != manualKeyOfRow.end()) {
    manualList.Erase(link->second);
    manualKeyOfRow.erase(link);
  }
  return true;
}

bool CFWUpdater::IsSupportedHardware(uint32_t hardwareType) {
  return IsSupportedHardwareType(hardwareType);
}

bool CFWUpdater::NextManualDevice(DeviceEntry& entry, bool& first) {
  uint32_t key = 0;
  bool delivered = manualList.Next(!first, key, entry);
  first = false;
  lastManualKey = delivered ? key : kNoKeyLeft;
  return delivered;
}

bool CFWUpdater::IsKnownDevice(uint32_t address) {
  for (DeviceEntryMap* list : {&deviceList, &manualList}) {
    uint32_t key = 0;
    DeviceEntry entry;
    for (bool more = list->Next(false, key, entry); more; more = list->Next(true, key, entry)) {
      if (entry.address == address && !entry.removed) return true;
    }
  }
  return false;
}

void CFWUpdater::RefreshManualDevice(uint32_t address, const DeviceStateRecord& record) {
  uint32_t key = 0;
  RefreshManualEntry(address, record, key);
}

bool CFWUpdater::RefreshManualEntry(uint32_t address, const DeviceStateRecord& record,
                                    uint32_t& key) {
  DeviceEntry entry;
  for (bool more = manualList.FindNext(true, 0, key, entry); more;
       more = manualList.FindNext(false, key, key, entry)) {
    if (entry.address != address) continue;
    entry.record = record;
    manualList.Update(key, entry);
    return true;
  }
  return false;
}

void CFWUpdater::SetWindow(CWindowLink* link) {
  ScopedLock guard(windowLock);
  window = link;
}

bool CFWUpdater::GetDeviceEntry(uint32_t key, DeviceEntry& entry) {
  return deviceList.Find(key, entry);
}

// ---- Firmware file ----

bool CFWUpdater::CheckFirmwareFile(const char* path) {
  firmwareRefusal.clear();
  if (!CheckFirmwareName(path)) return false;
  // The name passed; now the file itself, before any device is touched.
  firmwareValid = FirmwareImage::CheckFile(firmwarePath, firmwareRefusal);
  return firmwareValid;
}

bool CFWUpdater::LoadFirmwareImage() {
  firmwareImage.reset();  // never two images at once
  firmwareSha256.clear();
  firmwareSize = 0;
  if (!firmwareValid) return false;
  firmwareImage = FirmwareImage::Load(firmwarePath, firmwareRefusal);
  // A file that fails now is no longer the choice, as at a failed check.
  if (firmwareImage == nullptr) firmwareValid = false;
  if (firmwareImage == nullptr) return false;
  firmwareSha256 = firmwareImage->Sha256();
  firmwareSize = firmwareImage->Size();
  return true;
}

bool CFWUpdater::CheckFirmwareName(const char* path) {
  firmwareValid = false;
  firmwareImage.reset();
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
  if (!firstJob->webClient->SetAdminPassword(text)) return false;
  // Kept for the clients of the further jobs, made at each campaign's start:
  // they send what the first sends, an empty password too.
  platform::Wipe(adminPassword);
  adminPassword = text;
  return true;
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

void CFWUpdater::SetJobState(DeviceEntry& entry, uint32_t code) {
  if (entry.updateState == code) return;
  entry.updateState = code;
  if (code == kUpdateImproperVersion) ++improperCount;
  if (code == kUpdateFinished) ++succeededCount;
  if (code == kUpdateFailed) ++failedCount;
}

bool CFWUpdater::MarkDevice(uint32_t position, bool selected) {
  if (position >= deviceList.Count()) return true;
  uint32_t key = 0;
  DeviceEntry entry;
  if (!deviceList.At(position, key, entry)) return false;
  if (!selected || entry.removed) {
    SetJobState(entry, kUpdateNotSelected);
  } else {
    const DeviceStateRecord& record = entry.record;
    bool newer = CompareFirmwareReleases(firmwareVersion, FieldText(record.FirmwareRelease)) > 0;
    if (!newer) {
      SetJobState(entry, kUpdateImproperVersion);
    } else if (IsMeasurementRunning(entry)) {
      // Set directly: stopping first is no outcome to count.
      entry.updateState = kUpdateStopMeasurement;
      entry.restartMeasurement = true;
    } else {
      SetJobState(entry, kUpdateLogin);
    }
    ++selectedCount;
  }
  deviceList.Update(key, entry);
  return true;
}

bool CFWUpdater::SetRollout(uint32_t atOnce, uint32_t canary, uint32_t failures) {
  if (atOnce < 1 || atOnce > kMaxDevicesAtOnce) return false;
  if (workerThread.IsRunning()) return false;
  devicesAtOnce = atOnce;
  canaryCount = canary;
  maxFailures = failures;
  return true;
}

bool CFWUpdater::SetPacing(uint64_t rate, uint32_t intervalMs) {
  if (workerThread.IsRunning()) return false;
  maxRate = rate;
  startIntervalMs = intervalMs;
  return true;
}

std::vector<uint32_t> CFWUpdater::RunningKeys() {
  std::lock_guard<std::mutex> guard(queueLock);
  return std::vector<uint32_t>(runningKeys.begin(), runningKeys.end());
}

CFWUpdater::PhaseCounts CFWUpdater::GetPhaseCounts() const {
  PhaseCounts counts;
  for (uint32_t phase = 0; phase < kPhaseCount; ++phase)
    counts.jobs[phase] = phaseJobs[phase].load();
  return counts;
}

int32_t CFWUpdater::PhaseOfCode(uint32_t code) {
  switch (code) {
    case kUpdateStopMeasurement:
      return static_cast<int32_t>(Phase::Stopping);
    case kUpdateLogin:
      return static_cast<int32_t>(Phase::LoggingIn);
    case kUpdateTransfer:
      return static_cast<int32_t>(Phase::Transferring);
    case kUpdateWaitForDevice:
      return static_cast<int32_t>(Phase::WaitingForRestart);
    case kUpdateRestartMeasurement:
    case kUpdateReload:
      return static_cast<int32_t>(Phase::Verifying);
    default:
      return -1;
  }
}

void CFWUpdater::SetPhase(UpdateJob& job, int32_t phase) {
  if (job.phase == phase) return;
  if (job.phase >= 0) --phaseJobs[job.phase];
  if (phase >= 0) ++phaseJobs[phase];
  job.phase = phase;
}

bool CFWUpdater::TakeTransferBudget(uint32_t payloadBytes) {
  return rateCap.Take(payloadBytes, [this](uint64_t realUs) {
    return cancelEvent.WaitRealUs(realUs) == WaitResult::TimedOut;
  });
}

namespace {

// Descriptors kept free for everything but the jobs: the discovery sockets,
// the window's connections, files.
constexpr rlim_t kReservedDescriptors = 128;

bool NeedsUpdate(const DeviceEntry& entry) {
  return entry.updateState == kUpdateStopMeasurement || entry.updateState == kUpdateLogin;
}

}  // namespace

uint32_t CFWUpdater::JobsTheLimitAllows(uint32_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = rlim_t{wanted} * kSocketsPerJob + kReservedDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed ? needed : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
  const rlim_t room =
      limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 0;
  uint32_t allowed = static_cast<uint32_t>(room / kSocketsPerJob);
  if (allowed < 1) allowed = 1;
  DebugOutput("Open file limit %llu: %u devices at once instead of %u",
              static_cast<unsigned long long>(limit.rlim_cur), allowed, wanted);
  return allowed;
}

std::string CFWUpdater::DevicesText(uint32_t count) {
  return std::to_string(count) + (count == 1 ? " device" : " devices");
}

// The canaries are the first entries that need the update (codes 2 and 3):
// an improper or unselected row can never succeed, so it holds nothing back.
void CFWUpdater::PlanCanaries() {
  canaryKeys.clear();
  canariesEnded = 0;
  canariesSucceeded = 0;
  uint32_t key = 0;
  DeviceEntry entry;
  for (bool more = deviceList.FindNext(true, 0, key, entry);
       more && canaryKeys.size() < canaryCount;
       more = deviceList.FindNext(false, key, key, entry)) {
    if (entry.updateState == kUpdateStopMeasurement || entry.updateState == kUpdateLogin)
      canaryKeys.insert(key);
  }
}

bool CFWUpdater::Start() {
  // Two workers on the same working copy would corrupt it, so an earlier one
  // that has not ended within the wait keeps this campaign from starting.
  if (workerThread.Joinable() && !workerThread.WaitForEnd(kStartWaitMs)) return false;
  cancelRequested = false;
  stopLevel = 0;
  // A stop that came after the last worker had ended must not cut the waits
  // of this campaign short.
  cancelEvent.Reset();
  giveUpEvent.Reset();
  stoppedForFailures = false;
  campaignWaitedUs = 0;
  queueStarted = false;
  queueCursor = 0;
  activeJobs = 0;
  runningKeys.clear();
  nextStartMs = 0;
  rateCap.SetRate(maxRate, CFwUpdateCSock::kBlockSize);
  if (deviceList.Count() == 0) return true;
  // Without a chosen file no job can transfer; each then fails at its upload.
  if (firmwareImage == nullptr && firmwareValid && !LoadFirmwareImage()) return false;
  // From here the worker's: one image for every job of the campaign.
  campaignImage = std::move(firmwareImage);
  PlanCanaries();
  if (devicesAtOnce > 1) return workerThread.Start([this] { Run(); });
  UpdateJob& job = *firstJob;
  uint32_t key = 0;
  DeviceEntry entry;
  if (!deviceList.FindNext(true, 0, key, entry)) return true;
  job.Begin(key, entry);
  if (NeedsUpdate(job.entry)) {
    std::lock_guard<std::mutex> guard(queueLock);
    (void)StartSlotWaitMs();  // the first start takes the first slot
  }
  // Posted before the worker starts, so the worker owns the job alone and its
  // own titles come after this one.
  PostProcessing(FieldText(job.entry.record.HostName).c_str());
  return workerThread.Start([this] { Run(); });
}

bool CFWUpdater::RequestStop() {
  if (!workerThread.Joinable()) return false;
  // The first stop spares the devices that are applying or restarting; the
  // next one gives up on them too.
  const uint32_t level = stopLevel.load() < 2 ? stopLevel.load() + 1 : 2;
  stopLevel = level;
  cancelRequested = true;
  cancelEvent.Set();
  if (level >= 2) giveUpEvent.Set();
  // Jobs held back by the canaries look at the stop at once.
  queueChanged.notify_all();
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

void CFWUpdater::ShowSummary(bool stoppedByUser, const std::string& note) {
  char summary[256];
  FormatSummary(GetCounters(), stoppedByUser, summary, sizeof(summary));
  std::string text = summary;
  if (stoppedForFailures) text += std::string("\n") + kStoppedForFailuresText;
  if (!note.empty()) text += "\n" + note;
  CWindowLink* link = nullptr;
  {
    ScopedLock guard(windowLock);
    link = window;
  }
  // The box is modal on the window's own thread, which is also the one that
  // changes the window, so it is shown outside the lock.
  if (link == nullptr) return;
  link->ShowMessageBox(text.c_str(), "Firmware Update", 0);  // OK button, no icon
}

// ---- Worker ----

void CFWUpdater::Run() {
  if (devicesAtOnce > 1) {
    RunParallel();
  } else {
    const uint64_t waitedBefore = platform::ThreadWaitedUs();
    RunSequential(*firstJob);
    campaignWaitedUs += platform::ThreadWaitedUs() - waitedBefore;
  }
  campaignImage.reset();
  cancelRequested = false;
  cancelEvent.Reset();
  giveUpEvent.Reset();
  PostDone();
}

void CFWUpdater::RunSequential(UpdateJob& job) {
  for (;;) {
    if (job.Stopped()) {
      job.EndStopped();
      KeepReloadedEntry(job);
      SetPhase(job, -1);
      PostProcessing("");
      return;
    }
    if (!RunPass(job)) return;
  }
}

// Each job thread works through entries until none is left; the threads are
// all joined before the end is posted.
void CFWUpdater::RunParallel() {
  // The first job stays where the window's thread may reach it.
  std::vector<std::unique_ptr<UpdateJob>> further;
  std::vector<std::unique_ptr<CThread>> threads;
  const uint32_t jobs = JobsTheLimitAllows(devicesAtOnce);
  for (uint32_t index = 0; index < jobs; ++index) {
    if (index > 0) further.push_back(std::make_unique<UpdateJob>(*this));
    UpdateJob* job = index == 0 ? firstJob.get() : further.back().get();
    threads.push_back(std::make_unique<CThread>());
    if (!threads.back()->Start([this, job] { RunJobs(*job); }, kJobStackBytes)) threads.pop_back();
  }
  for (std::unique_ptr<CThread>& thread : threads) thread->Join();
  PostProcessing("");
}

void CFWUpdater::RunJobs(UpdateJob& job) {
  const uint64_t waitedBefore = platform::ThreadWaitedUs();
  while (TakeNextEntry(job)) {
    for (;;) {
      if (job.Stopped()) {
        job.EndStopped();
        KeepReloadedEntry(job);
        SetPhase(job, -1);
        break;
      }
      SetPhase(job, PhaseOfCode(job.entry.updateState));
      if (!job.RunStep()) {
        CloseJob(job);
        break;
      }
    }
    {
      std::lock_guard<std::mutex> guard(queueLock);
      --activeJobs;
      runningKeys.erase(job.key);
      PostActiveJobs();
    }
    queueChanged.notify_all();
  }
  campaignWaitedUs += platform::ThreadWaitedUs() - waitedBefore;
}

// Rollout rule for an entry that needs the update; wait is set when it may
// start once the canaries have ended.
bool CFWUpdater::MayStart(uint32_t key, const DeviceEntry& entry, bool& wait) {
  wait = false;
  const uint32_t code = entry.updateState;
  if (code != kUpdateStopMeasurement && code != kUpdateLogin) return true;
  if (maxFailures > 0 && failedCount.load() >= maxFailures) {
    stoppedForFailures = true;
    return false;
  }
  if (canaryKeys.count(key) > 0) return true;
  if (canariesEnded < canaryKeys.size()) {
    wait = true;
    return false;
  }
  if (canariesSucceeded < canariesEnded) {
    stoppedForFailures = true;
    return false;
  }
  return true;
}

bool CFWUpdater::TakeNextEntry(UpdateJob& job) {
  std::unique_lock<std::mutex> guard(queueLock);
  for (;;) {
    if (cancelRequested) return false;
    uint32_t key = 0;
    DeviceEntry entry;
    if (!deviceList.FindNext(!queueStarted, queueCursor, key, entry)) return false;
    bool wait = false;
    if (entry.updateState != kUpdateNotSelected && !MayStart(key, entry, wait) && wait) {
      // Woken by an ending job or a stop; the time bound only guards a missed wake.
      queueChanged.wait_for(guard, std::chrono::milliseconds(kQueueWakeMs));
      continue;
    }
    if (NeedsUpdate(entry) && MayStart(key, entry, wait)) {
      // Paced starts: the entry stays where it is until its slot comes.
      if (const uint64_t waitMs = StartSlotWaitMs(); waitMs > 0) {
        queueChanged.wait_for(guard, std::chrono::milliseconds(std::min(waitMs, kQueueWakeMs)));
        continue;
      }
    }
    queueStarted = true;
    queueCursor = key;
    if (entry.updateState == kUpdateNotSelected || !MayStart(key, entry, wait)) continue;
    job.Begin(key, entry);
    ++activeJobs;
    runningKeys.insert(key);
    PostActiveJobs();
    return true;
  }
}

uint64_t CFWUpdater::StartSlotWaitMs() {
  if (startIntervalMs == 0) return 0;
  const uint64_t now = platform::MonotonicMs();
  if (now < nextStartMs) return nextStartMs - now;
  nextStartMs = now + platform::ScaledMs(startIntervalMs);
  return 0;
}

void CFWUpdater::WaitForStartSlot() {
  for (;;) {
    uint64_t waitMs = 0;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      waitMs = StartSlotWaitMs();
    }
    if (waitMs == 0) return;
    // A stop leaves the wait; the next pass acts on it.
    if (cancelEvent.WaitRealUs(waitMs * 1000) != WaitResult::TimedOut) return;
  }
}

void CFWUpdater::PostActiveJobs() {
  if (activeJobs > 0) PostProcessing(DevicesText(activeJobs).c_str());
}

bool CFWUpdater::RunPass(UpdateJob& job) {
  uint32_t passKey = job.key;
  SetPhase(job, PhaseOfCode(job.entry.updateState));
  if (job.RunStep()) return true;
  return EndJob(job, passKey);
}

// A second campaign without a new search starts from what this one read:
// the new release (so an updated device is improper), the new address and
// the measurement as it runs now.
void CFWUpdater::KeepReloadedEntry(const UpdateJob& job) {
  if (!job.reloadedRecord) return;
  DeviceEntry listed;
  if (!deviceList.Find(job.key, listed)) return;
  listed.address = job.entry.address;
  listed.record = job.entry.record;
  listed.hardwareType = job.entry.record.HardwareType;
  deviceList.Update(job.key, listed);
}

void CFWUpdater::CloseJob(UpdateJob& job) {
  SetPhase(job, -1);
  job.Close();
  KeepReloadedEntry(job);
  std::lock_guard<std::mutex> guard(queueLock);
  if (canaryKeys.count(job.key) == 0) return;
  ++canariesEnded;
  if (job.entry.updateState == kUpdateFinished) ++canariesSucceeded;
}

bool CFWUpdater::EndJob(UpdateJob& job, uint32_t passKey) {
  CloseJob(job);
  // A device brought back through a stop ends the campaign.
  if (cancelRequested) {
    PostProcessing("");
    return false;
  }
  uint32_t nextKey = passKey;
  DeviceEntry next;
  bool wait = false;
  do {
    if (!deviceList.FindNext(false, nextKey, nextKey, next)) {
      PostProcessing("");
      return false;
    }
    // One job at a time: the canaries have always ended before a later entry.
  } while (!MayStart(nextKey, next, wait));
  job.Begin(nextKey, next);
  if (NeedsUpdate(job.entry)) WaitForStartSlot();
  PostProcessing(FieldText(job.entry.record.HostName).c_str());
  return true;
}

int32_t CFWUpdater::WaitForCancel(uint32_t ms, bool giveUpOnly) {
  switch ((giveUpOnly ? giveUpEvent : cancelEvent).Wait(ms)) {
    case WaitResult::Signalled:
      return 1;
    case WaitResult::TimedOut:
      return 0;
    case WaitResult::Failed:
      break;
  }
  return -1;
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
