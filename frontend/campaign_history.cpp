/*
 * Turns a running campaign's report into history records and sends them to the database in three
 * steps: Begin writes the campaign with a record per report device, DeviceEnded writes one device
 * as it ends, and End writes the closing counts and every device again. Devices and their extras
 * are matched by position in the report, so the list must keep its order between these calls.
 * After the first failed write Recording() turns false, the later steps return at once, and the
 * reason waits as a notice until it is taken.
 */
#include "frontend/campaign_history.h"

#include <pwd.h>
#include <unistd.h>

#include "update/fw_updater.h"

// Goes by the effective user. getpwuid_r also returns 0 when the user has no entry, so found is
// tested too; user 1000 without an entry becomes "uid 1000".
std::string OperatorName() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found)
    return found->pw_name;
  return "uid " + std::to_string(geteuid());
}

// The zeroed array and the size less one keep a terminator even when a long name is cut; on
// failure the name is empty.
std::string PcHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

// The end state comes from the caller, not from device.endState, which is filled only when the
// report is finished. Without a result the address and release after the update stay empty.
history::DeviceRecord ToDeviceRecord(const CCampaignReport::Device& device,
                                     const DeviceExtras& extras, const std::string& endState) {
  history::DeviceRecord record;
  record.serialNumber = device.serialNumber;
  record.hostName = device.hostName;
  record.hardware = extras.hardware;
  record.addressBefore = device.address;
  record.addressAfter = device.hasResult ? device.addressAfter : std::string();
  record.releaseBefore = device.firmwareBefore;
  record.releaseAfter = device.hasResult ? device.firmwareAfter : std::string();
  record.measurementBefore = extras.measurementBefore;
  record.measurementAfter = extras.measurementAfter;
  record.endState = endState;
  record.startTime = device.startTime;
  record.endTime = device.endTime;
  record.texts = device.texts;
  return record;
}

namespace {

// A list of extras shorter than the report gives empty extras for the rest.
DeviceExtras ExtrasAt(const std::vector<DeviceExtras>& extras, size_t position) {
  return position < extras.size() ? extras[position] : DeviceExtras();
}

// Every device as it stands; endStates empty keeps the running ones open.
std::vector<history::DeviceRecord> Records(const CCampaignReport& report,
                                           const std::vector<DeviceExtras>& extras, bool final) {
  std::vector<history::DeviceRecord> records;
  const auto& devices = report.Devices();
  for (size_t i = 0; i < devices.size(); ++i) {
    std::string state = final ? devices[i].endState : std::string();
    // A refused device has nothing more to come, so its record carries its end state from the
    // start: "failed" if it was not found, otherwise "refused".
    if (!final && devices[i].refused) state = CCampaignReport::EndStateOf(devices[i], false, false);
    records.push_back(ToDeviceRecord(devices[i], ExtrasAt(extras, i), state));
  }
  return records;
}

}  // namespace

// Keeps the first reason only; later failures neither replace it nor raise a second notice.
void CCampaignRecorder::Fail(const std::string& reason) {
  if (failed_) return;
  failed_ = true;
  notice_ = std::string(kNotRecordedText) + ": " + reason;
}

std::string CCampaignRecorder::TakeNotice() {
  std::string notice;
  notice.swap(notice_);
  return notice;
}

// Resets what the last campaign left, so a disabled history returns true with no campaign id and
// Recording() false.
bool CCampaignRecorder::Begin(const CCampaignReport& report,
                              const std::vector<DeviceExtras>& extras, const CFWUpdater& updater,
                              std::string& refusal) {
  campaign_ = history::CampaignRecord();
  failed_ = false;
  notice_.clear();
  if (!options_.enabled) return true;
  const std::string folder =
      options_.folder.empty() ? history::CHistory::DefaultFolder() : options_.folder;
  std::string error;
  history::CampaignRecord campaign;
  bool ok = db_.Open(folder, true, true, error);
  // Taken before BeginCampaign, and told even when the recording works.
  const std::string moved = db_.Notice();
  if (ok) {
    campaign.startTime = UtcTimestamp();
    campaign.operatorName = OperatorName();
    campaign.hostName = PcHostName();
    campaign.program = options_.program;
    campaign.programVersion = options_.programVersion;
    campaign.firmwareFile = updater.FirmwareFileName();
    // The sum of the bytes the jobs send, read once when the campaign was prepared.
    campaign.firmwareSha256 = updater.FirmwareSha256();
    campaign.firmwareSize = static_cast<int64_t>(updater.FirmwareSize());
    campaign.devicesAtOnce = static_cast<int>(updater.DevicesAtOnce());
    campaign.canary = static_cast<int>(updater.Canary());
    campaign.maxFailures = static_cast<int>(updater.MaxFailures());
    campaign.noSearch = options_.noSearch;
    campaign.retryOf = options_.retryOf;
  }
  if (ok) ok = db_.BeginCampaign(campaign, Records(report, extras, false), error);
  if (!ok) {
    db_.Close();
    if (options_.required) {
      refusal = "the history is required and cannot record the campaign: " + error;
      return false;
    }
    Fail(error);
  } else {
    // Kept only once the database took the campaign, since Recording() goes by its id.
    campaign_ = campaign;
  }
  if (!moved.empty()) notice_ = notice_.empty() ? moved : moved + "; " + notice_;
  return true;
}

void CCampaignRecorder::DeviceEnded(const CCampaignReport& report,
                                    const std::vector<DeviceExtras>& extras, size_t position) {
  if (!Recording() || position >= report.Devices().size()) return;
  const CCampaignReport::Device& device = report.Devices()[position];
  std::string error;
  // The end state is judged as if no stop had happened, because how the campaign ends is not known
  // yet. A device cancelled by the user is written as "failed" here and as "stopped" by End.
  if (!db_.RecordDevice(campaign_.id, position,
                        ToDeviceRecord(device, ExtrasAt(extras, position),
                                       CCampaignReport::EndStateOf(device, false, false)),
                        error))
    Fail(error);
}

// Needs the report's Finish first, as the records take the end states it set.
void CCampaignRecorder::End(const CCampaignReport& report, const std::vector<DeviceExtras>& extras,
                            const CFWUpdater& updater, bool stoppedByUser) {
  if (!Recording()) return;
  campaign_.endTime = UtcTimestamp();
  // A stop by the user wins when the failure limit was reached as well.
  campaign_.ending = stoppedByUser                 ? history::kEndingStoppedByUser
                     : report.StoppedForFailures() ? history::kEndingStoppedForFailures
                                                   : history::kEndingFinished;
  const CFWUpdater::Counters counters = updater.GetCounters();
  campaign_.selected = counters.selected;
  campaign_.succeeded = counters.succeeded;
  // Devices not found are counted from the report and added to the engine's failures: 2 failed and
  // 1 not found give 3.
  campaign_.failed = counters.failed + report.NotFoundCount();
  campaign_.improper = counters.improper;
  std::string error;
  if (!db_.EndCampaign(campaign_, Records(report, extras, true), error)) Fail(error);
  db_.Close();
}
