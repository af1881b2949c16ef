/*
 * Runs an update campaign between the engine and the window that shows it. Prepare selects the
 * checked rows and judges the firmware, Start opens the history record and then the engine, and
 * Dispatch turns each posted message into table cells, report entries, counts and sink calls until
 * OnDone closes the run. With one device at a time the controller infers a device's end from the
 * next device's text; with several at once it takes the successes and failures from the engine's
 * counters. Table row numbers serve as device keys throughout.
 */
#include "frontend/campaign_controller.h"

#include <utility>

#include "frontend/device_table.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "update/firmware_image.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

// An empty clock is replaced by platform::MonotonicMs, so elapsed times do not follow changes of
// the wall clock.
CCampaignController::CCampaignController(CDeviceTable& table, CFWUpdater& updater,
                                         CCampaignSink& sink, Clock clock)
    : table_(table),
      updater_(updater),
      sink_(sink),
      clock_(clock ? std::move(clock) : Clock(platform::MonotonicMs)) {}

StartCheck CCampaignController::Prepare(uint32_t* checkedRows) {
  uint32_t checked = 0;
  StartCheck check = PrepareCampaign(table_, updater_, &checked);
  if (checkedRows) *checkedRows = checked;
  // Comes before the early returns, so a refused preparation does not leave the previous
  // campaign's devices selected.
  report_.ForgetSelected();
  if (check != StartCheck::Ready) return check;
  if (!CheckFirmware()) return StartCheck::FirmwareDistrusted;
  for (int row = 0; row < table_.RowCount(); ++row) {
    DeviceEntry entry;
    if (table_.IsChecked(row) && updater_.GetDeviceEntry(static_cast<uint32_t>(row), entry))
      report_.AddSelected(static_cast<uint32_t>(row), entry);
  }
  // Reached only when every check has passed; until then the previous campaign's figures stay
  // readable.
  counts_ = CampaignProgress();
  counts_.total = checked;
  started_.clear();
  return check;
}

bool CCampaignController::RecordStart() {
  historyRefusal_.clear();
  // Must precede Begin, which receives the extras. When Begin refuses, its reason stays in
  // historyRefusal_ and Start does not touch the engine.
  NoteExtras();
  if (!recorder_.Begin(report_, extras_, updater_, historyRefusal_)) return false;
  TellHistoryNotice();
  return true;
}

void CCampaignController::SetTrustPolicy(FirmwareTrustPolicy policy) {
  policy_ = std::move(policy);
  // An empty pointer matches no loaded image, so the next CheckFirmware judges again under the new
  // policy.
  trusted_.reset();
}

bool CCampaignController::CheckFirmware() {
  if (!updater_.LoadedFirmware() && !updater_.LoadFirmwareImage()) {
    hasTrust_ = false;
    return false;
  }
  const std::shared_ptr<const FirmwareImage> image = updater_.LoadedFirmware();
  // The verdict is reused only for the very same image object; a reloaded image is judged afresh.
  // trusted_ does not keep the image alive.
  if (hasTrust_ && trusted_.lock() == image) return trust_.accepted;
  FirmwareTrustInput input;
  input.path = updater_.FirmwarePath();
  // A view, not a copy: the local image pointer keeps the bytes alive during the check.
  input.bytes = std::string_view(reinterpret_cast<const char*>(image->Data()), image->Size());
  input.sha256 = image->Sha256();
  input.policy = policy_;
  trust_ = CheckFirmwareTrust(input);
  hasTrust_ = true;
  trusted_ = image;
  return trust_.accepted;
}

ReportFirmware CCampaignController::Firmware() const {
  ReportFirmware firmware = ReportFirmwareOf(updater_);
  // When this is false, the trust copied next may be left from an earlier image and is no verdict
  // on the present one.
  firmware.trustChecked = hasTrust_;
  firmware.trust = trust_;
  return firmware;
}

bool CCampaignController::Start(CWindowLink* link) {
  if (!RecordStart()) return false;
  // The link and the session must be in place before the engine starts, because its messages go to
  // that link and OnDone ignores an end while nothing is running.
  updater_.SetWindow(link);
  session_.Started();
  stopRequested_ = false;
  giveUp_ = false;
  startMs_ = lastTextMs_ = Now();
  rate_.Clear();
  if (updater_.Start()) {
    // The zero point from which Tick's later samples measure the rate.
    rate_.Add(startMs_, 0);
    return true;
  }
  // Closes the session opened above, since the engine did not start.
  session_.TakeEnd();
  return false;
}

// Repeated calls are swallowed here because a second request to the engine means more than the
// first: it gives up the wait for restarting devices, which is left to GiveUp.
void CCampaignController::RequestStop() {
  if (!Running() || stopRequested_) return;
  stopRequested_ = true;
  session_.StopRequested();
  updater_.RequestStop();
}

void CCampaignController::GiveUp() {
  if (!Stopping() || giveUp_) return;
  giveUp_ = true;
  updater_.RequestStop();
}

bool CCampaignController::CanGiveUp() const {
  // Offered only while a stop is actually held up by a restarting device.
  return Stopping() && !giveUp_ && updater_.RestartingDevices() > 0;
}

void CCampaignController::StopAndWait() {
  if (!Running()) return;
  session_.StopRequested();
  // The owner goes away: nothing may be left waiting for a device.
  updater_.RequestStop();
  updater_.RequestStop();
  updater_.WaitForEnd();
  // Closed here, so an end message still in the queue finds nothing running and OnDone drops it.
  session_.Stopped();
  stopRequested_ = false;
}

// True means the message number belongs to the campaign, even when its record is not of the
// expected type and is ignored.
bool CCampaignController::Dispatch(uint32_t message, const PostedRecord& record) {
  switch (message) {
    case WM_APP_UPDATE_STATUS:
      if (auto* status = record.as<UpdateStatusMessage>()) OnStatus(*status);
      return true;
    case WM_APP_UPDATE_RESULT:
      if (auto* result = record.as<UpdateResultMessage>()) {
        // Table and report are updated first, because RecordEnded reads both and the sink should
        // find them current.
        ApplyUpdateResult(table_, *result);
        report_.OnResult(*result, UtcTimestamp());
        // With several at once a result is the one end the controller sees
        // of a device before the campaign's end.
        if (updater_.DevicesAtOnce() > 1) RecordEnded(result->key);
        sink_.OnCampaignResult(*result);
      }
      return true;
    case WM_APP_UPDATE_PROCESSING:
      if (auto* processing = record.as<UpdateProcessingMessage>())
        sink_.OnCampaignProcessing(*processing);
      return true;
    case WM_APP_UPDATE_DONE:
      OnDone();
      return true;
    default:
      return false;
  }
}

void CCampaignController::OnStatus(const UpdateStatusMessage& message) {
  // Goes first: a text for a new device closes the previous one, which must be judged before this
  // message enters the report.
  NoteDevice(message.key);
  ApplyUpdateStatus(table_, message);
  report_.OnStatus(message, UtcTimestamp());
  lastTextMs_ = Now();
  sink_.OnCampaignStatus(message);
}

// The worker works through the devices in turn, so a text for another
// selected device ends the one before. With several at once, the engine's
// counters say how many ended.
void CCampaignController::NoteDevice(uint32_t key) {
  if (updater_.DevicesAtOnce() > 1) {
    NoteParallelDevice(key);
    return;
  }
  // Key 0 is a valid row, so current, not the key, tells whether a device is open.
  if (counts_.current > 0 && key == currentKey_) return;
  if (report_.Selected(key) == nullptr) return;
  // With keys 0 and 3 selected, the first text for 3 closes device 0 and raises current from 1 to
  // 2.
  if (counts_.current > 0) CloseDevice();
  currentKey_ = key;
  ++counts_.current;
  lastTextMs_ = Now();
  sink_.OnCampaignProgress(Progress(), true);
}

void CCampaignController::NoteParallelDevice(uint32_t key) {
  const CCampaignReport::Device* device = report_.Selected(key);
  if (device == nullptr) return;
  // Texts of parallel devices interleave, so the set of keys seen decides whether this one is new.
  const bool first = started_.insert(key).second;
  if (first) {
    ++counts_.current;
    // Counted at the first text, since only successes and failures are taken from the engine's
    // counters.
    if (device->markedState == kUpdateImproperVersion) ++counts_.improper;
  }
  CountParallelEnds();
  if (first) sink_.OnCampaignProgress(Progress(), true);
}

void CCampaignController::CountParallelEnds() {
  const CFWUpdater::Counters counters = updater_.GetCounters();
  const uint32_t doneBefore = counts_.Done();
  counts_.succeeded = counters.succeeded;
  counts_.failed = counters.failed;
  // Moves only when a device has ended, so between ends it keeps the time of the latest one.
  if (counts_.Done() != doneBefore) counts_.doneElapsedMs = Now() - startMs_;
}

void CCampaignController::CloseDevice() {
  const CCampaignReport::Device* device = report_.Selected(currentKey_);
  if (device == nullptr) return;
  // An unverified result is no success: without the improper version mark it falls through to
  // failed, as does a device with no result.
  if (device->hasResult && !device->unverified) {
    ++counts_.succeeded;
  } else if (device->markedState == kUpdateImproperVersion) {
    ++counts_.improper;
  } else {
    ++counts_.failed;
  }
  counts_.doneElapsedMs = Now() - startMs_;
  RecordEnded(currentKey_);
}

// What the table shows of each device beside the report: its hardware and
// measurement as the campaign starts.
void CCampaignController::NoteExtras() {
  extras_.clear();
  for (const CCampaignReport::Device& device : report_.Devices()) {
    DeviceExtras extras;
    const int row = static_cast<int>(device.key);
    if (!device.refused && row < table_.RowCount()) {
      extras.hardware = table_.Cell(row, kColumnHardwareRelease);
      extras.measurementBefore = table_.Cell(row, kColumnMeasurement);
    }
    // Refused devices get an empty entry too, which keeps extras_ and the report's devices aligned
    // by index.
    extras_.push_back(extras);
  }
}

void CCampaignController::RecordEnded(uint32_t key) {
  const auto& devices = report_.Devices();
  for (size_t i = 0; i < devices.size() && i < extras_.size(); ++i) {
    // A refused device is passed over even if its key matches.
    if (devices[i].refused || devices[i].key != key) continue;
    if (static_cast<int>(key) < table_.RowCount())
      extras_[i].measurementAfter = table_.Cell(static_cast<int>(key), kColumnMeasurement);
    recorder_.DeviceEnded(report_, extras_, i);
    TellHistoryNotice();
    return;
  }
}

void CCampaignController::TellHistoryNotice() {
  const std::string notice = recorder_.TakeNotice();
  if (!notice.empty()) sink_.OnHistoryNotice(notice);
}

void CCampaignController::OnDone() {
  if (!Running()) return;  // a late end of a worker already waited for
  if (updater_.DevicesAtOnce() > 1) {
    CountParallelEnds();
  } else if (counts_.current > 0) {
    // No further text will come to close the last device, so its end is counted here.
    CloseDevice();
  }
  bool stopped = session_.TakeEnd();
  stopRequested_ = false;
  giveUp_ = false;
  lastStopped_ = stopped;
  // The worker must be finished before the report is closed and the last cells are read.
  updater_.WaitForEnd();
  report_.Finish(stopped, updater_.StoppedForFailures());
  const auto& devices = report_.Devices();
  for (size_t i = 0; i < devices.size() && i < extras_.size(); ++i) {
    const int row = static_cast<int>(devices[i].key);
    // This later reading replaces the one RecordEnded took when the device ended.
    if (!devices[i].refused && devices[i].hasResult && row < table_.RowCount())
      extras_[i].measurementAfter = table_.Cell(row, kColumnMeasurement);
  }
  recorder_.End(report_, extras_, updater_, stopped);
  TellHistoryNotice();
  sink_.OnCampaignEnded(stopped);
  updater_.ShowSummary(stopped, report_.LeftDevicesText());
}

void CCampaignController::Tick() {
  if (!Running()) return;
  // Sampled before Progress, so the rate handed out includes this moment. The false passed next
  // marks a periodic refresh, where NoteDevice passes true for a new device.
  rate_.Add(Now(), updater_.BytesSent());
  sink_.OnCampaignProgress(Progress(), false);
}

CampaignProgress CCampaignController::Progress() const {
  CampaignProgress progress = counts_;
  uint64_t now = Now();
  // After the campaign the time freezes at the last device's end: started at 1000 ms with the last
  // end at 61000 ms, it stays 60000.
  progress.elapsedMs = Running() ? now - startMs_ : counts_.doneElapsedMs;
  progress.stepWaitMs = Running() ? now - lastTextMs_ : 0;
  progress.stopping = Stopping();
  // Zero once the wait has been given up, even if devices are still restarting.
  progress.restarting = Stopping() && !giveUp_ ? updater_.RestartingDevices() : 0;
  progress.atOnce = updater_.DevicesAtOnce();
  if (!Running()) return progress;
  progress.severalAtOnce = updater_.DevicesAtOnce() > 1;
  const CFWUpdater::PhaseCounts phases = updater_.GetPhaseCounts();
  // One loop bound serves both arrays, so their sizes must agree.
  static_assert(CampaignProgress::kPhaseCount == CFWUpdater::kPhaseCount);
  for (uint32_t phase = 0; phase < CampaignProgress::kPhaseCount; ++phase)
    progress.phases[phase] = phases.jobs[phase];
  progress.bytesPerSecond = rate_.BytesPerSecond();
  return progress;
}
