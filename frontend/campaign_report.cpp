/*
 * Collects what happens to each device of a campaign and judges from it how each one ended.
 * Devices are added as selected or refused, the worker's status and result messages then fill in
 * the selected ones by key, and Finish turns the gathered facts into end states. The JSON report,
 * the list of devices left in a doubtful state and the check for unfinished devices read those end
 * states, so they belong after Finish.
 */
#include "frontend/campaign_report.h"

#include <time.h>

#include <cstdio>
#include <vector>

#include "frontend/device_table.h"
#include "frontend/history_rows.h"
#include "frontend/json_writer.h"
#include "frontend/text_escape.h"
#include "platform/ip_address.h"
#include "update/update_messages.h"

namespace {

// Matched as a prefix, so a status text that goes on after these words counts too.
constexpr const char* kCancelText = "Cancelled by user";

bool SawCancel(const CCampaignReport::Device& device) {
  for (const auto& text : device.texts) {
    if (text.text.compare(0, std::char_traits<char>::length(kCancelText), kCancelText) == 0)
      return true;
  }
  return false;
}

// Where the device was last seen: the address of its result, if it had one.
std::string CurrentAddress(const CCampaignReport::Device& device) {
  return device.hasResult && !device.addressAfter.empty() ? device.addressAfter : device.address;
}

// Unlike the cancel text, this needs the whole text to match, and only in the Status cell.
bool SawStatus(const CCampaignReport::Device& device, const char* status) {
  for (const auto& text : device.texts) {
    if (text.cell == "Status" && text.text == status) return true;
  }
  return false;
}

}  // namespace

// Milliseconds are cut, not rounded: 7999999 ns gives ".007". The fixed width makes timestamps
// sort by time when compared as text.
std::string UtcTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                now.tv_nsec / 1000000);
  return text;
}

// Copies the entry's texts and its mark as they are now; later changes to the table do not reach
// the report.
void CCampaignReport::AddSelected(uint32_t key, const DeviceEntry& entry) {
  Device device;
  device.key = key;
  device.address = FormatIPAddress(entry.address);
  device.hostName = FieldText(entry.record.HostName);
  device.serialNumber = FieldText(entry.record.SerialNumber);
  device.firmwareBefore = FieldText(entry.record.FirmwareRelease);
  device.markedState = entry.updateState;
  devices_.push_back(device);
}

// The device gets no key and no start or end time; the reason stands as its only status text.
void CCampaignReport::AddRefused(const std::string& address, const std::string& reason) {
  Device device;
  device.refused = true;
  device.address = address;
  device.texts.push_back({UtcTimestamp(), "Status", reason});
  devices_.push_back(device);
}

// Such a device is refused as well as notFound, so ForgetSelected keeps it and key lookups pass
// over it.
void CCampaignReport::AddNotFound(const std::string& serial, const std::string& hostName,
                                  const std::string& lastAddress, const std::string& reason) {
  AddRefused(lastAddress, reason);
  devices_.back().notFound = true;
  devices_.back().serialNumber = serial;
  devices_.back().hostName = hostName;
}

size_t CCampaignReport::NotFoundCount() const {
  size_t count = 0;
  for (const Device& device : devices_) count += device.notFound;
  return count;
}

void CCampaignReport::ForgetNotFound() {
  std::erase_if(devices_, [](const Device& device) { return device.notFound; });
}

// Makes room for a new selection while refused and not-found devices stay. The remaining devices
// move up, so positions and pointers taken before no longer hold.
void CCampaignReport::ForgetSelected() {
  std::erase_if(devices_, [](const Device& device) { return !device.refused; });
}

// The cast only takes off the const that Selected adds; the device belongs to this non-const
// report.
CCampaignReport::Device* CCampaignReport::Find(uint32_t key) {
  return const_cast<Device*>(Selected(key));
}

const CCampaignReport::Device* CCampaignReport::Selected(uint32_t key) const {
  for (const Device& device : devices_) {
    // Refused devices are skipped because their key was never set and could match by chance.
    if (!device.refused && device.key == key) return &device;
  }
  return nullptr;
}

// The first message sets both times and each later one moves only the end, so a device with a
// single message starts and ends at the same time.
void CCampaignReport::Stamp(Device& device, const std::string& time) {
  if (device.startTime.empty()) device.startTime = time;
  device.endTime = time;
}

// Messages for a key that is not among the selected devices are dropped. The measurement flag
// follows the latest Measurement text, while unverified, once set, stays set whatever comes later.
void CCampaignReport::OnStatus(const UpdateStatusMessage& message, const std::string& time) {
  Device* device = Find(message.key);
  if (device == nullptr) return;
  const char* cell = message.kind == kUpdateStatusMeasurementCell ? "Measurement" : "Status";
  device->texts.push_back({time, cell, FieldText(message.text)});
  if (message.kind == kUpdateStatusMeasurementCell)
    device->measurementOff = FieldText(message.text) == "Stopped";
  if (message.kind == kUpdateStatusStatusCell &&
      device->texts.back().text.rfind(kNotVerifiedPrefix, 0) == 0)
    device->unverified = true;
  Stamp(*device, time);
}

// Any result sets hasResult, even one with an empty record; in that case measurementOff keeps what
// the status texts last said.
void CCampaignReport::OnResult(const UpdateResultMessage& message, const std::string& time) {
  Device* device = Find(message.key);
  if (device == nullptr) return;
  Stamp(*device, time);
  device->hasResult = true;
  device->addressAfter = FormatIPAddress(message.address);
  device->firmwareAfter = FieldText(message.record.FirmwareRelease);
  // The empty record of a device not found again says nothing of it.
  if (message.record.SerialNumber[0] != '\0') {
    // IsMeasurementRunning takes a table entry, so the record is wrapped in a temporary one.
    DeviceEntry read;
    read.record = message.record;
    device->measurementOff = !CFWUpdater::IsMeasurementRunning(read);
  }
}

// The first match decides, so the order matters. Not found comes before refused because such a
// device is both, and unverified comes before finished because a device can have a result and
// still not be verified. A device without any text is "not processed" only if the campaign was
// stopped; otherwise it is "failed". A cancel text counts as "stopped" only when the user stopped
// the campaign.
std::string CCampaignReport::EndStateOf(const Device& device, bool stoppedByUser,
                                        bool stoppedForFailures) {
  if (device.notFound) return "failed";
  if (device.refused) return "refused";
  if (device.markedState == kUpdateImproperVersion) return "improper";
  if (device.unverified) return "unverified";
  if (device.hasResult) return "finished";
  if (SawStatus(device, kTransferredNotVerifiedText)) return "uploaded";
  if ((stoppedByUser || stoppedForFailures) && device.texts.empty()) return "not processed";
  if (stoppedByUser && SawCancel(device)) return "stopped";
  return "failed";
}

void CCampaignReport::Finish(bool stoppedByUser, bool stoppedForFailures) {
  stoppedForFailures_ = stoppedForFailures;
  for (Device& device : devices_)
    device.endState = EndStateOf(device, stoppedByUser, stoppedForFailures);
}

// Only devices marked for stopping the measurement count; one that was off under another mark is
// not reported as left off.
bool CCampaignReport::LeftMeasurementOff(const Device& device) {
  return !device.refused && device.markedState == kUpdateStopMeasurement && device.measurementOff;
}

bool CCampaignReport::LeftNotVerified(const Device& device) {
  return device.endState == "unverified" || device.endState == "uploaded";
}

// The pointers lead into devices_ and hold only until a device is added or removed. A device with
// both problems is listed once.
std::vector<const CCampaignReport::Device*> CCampaignReport::LeftDevices() const {
  std::vector<const Device*> left;
  for (const Device& device : devices_) {
    if (LeftMeasurementOff(device) || LeftNotVerified(device)) left.push_back(&device);
  }
  return left;
}

std::string CCampaignReport::LeftDevicesText() const {
  const std::vector<const Device*> left = LeftDevices();
  if (left.empty()) return "";
  std::string text = "Devices left with the measurement off or the firmware not verified:";
  for (const Device* device : left) {
    // Shown in a box and on a terminal: a device's name moves no cursor.
    text += "\n  " + EscapeForTerminal(device->hostName) + " (" + CurrentAddress(*device) + "): ";
    if (LeftNotVerified(*device)) text += "firmware not verified";
    if (LeftNotVerified(*device) && LeftMeasurementOff(*device)) text += ", ";
    if (LeftMeasurementOff(*device)) text += "measurement off";
  }
  return text;
}

// Anything but "finished" counts, including refused and improper devices. An empty report gives
// false.
bool CCampaignReport::AnyUnfinished() const {
  for (const Device& device : devices_) {
    if (device.endState != "finished") return true;
  }
  return false;
}

// Leaves the trust fields at their defaults; ToJson writes the trust part only when trustChecked
// is set.
ReportFirmware ReportFirmwareOf(const CFWUpdater& updater) {
  ReportFirmware firmware;
  firmware.file = updater.FirmwareFileName();
  firmware.version = updater.FirmwareVersion();
  firmware.sha256 = updater.FirmwareSha256();
  firmware.size = updater.FirmwareSize();
  return firmware;
}

// The summary repeats the engine's counters and is not counted from the device list, which also
// holds refused devices.
std::string CCampaignReport::ToJson(const CFWUpdater::Counters& counters, bool stoppedByUser,
                                    const ReportFirmware& firmware) const {
  CJsonWriter json(2);
  json.BeginObject();
  json.Field("firmwareFile", firmware.file);
  json.Field("firmwareVersion", firmware.version);
  json.Field("firmwareSha256", firmware.sha256);
  json.Field("firmwareSize", firmware.size);
  if (firmware.trustChecked) WriteFirmwareTrust(json, firmware.trust);
  json.Field("stoppedByUser", stoppedByUser);
  json.Field("stoppedForFailures", stoppedForFailures_);
  json.Key("summary").BeginObject();
  json.Field("selected", counters.selected);
  json.Field("succeeded", counters.succeeded);
  json.Field("failed", counters.failed);
  json.Field("improper", counters.improper);
  json.EndObject();
  json.Key("devices").BeginArray();
  for (const Device& device : devices_) {
    json.BeginObject();
    json.Field("address", device.address);
    json.Field("hostName", device.hostName);
    json.Field("serialNumber", device.serialNumber);
    json.Field("firmwareBefore", device.firmwareBefore);
    json.Key("firmwareAfter");
    // Null says that no result came, which an empty string would not tell apart from a result
    // without a release.
    if (device.hasResult) {
      json.String(device.firmwareAfter);
    } else {
      json.Null();
    }
    json.Key("addressAfter");
    if (device.hasResult) {
      json.String(device.addressAfter);
    } else {
      json.Null();
    }
    json.Field("endState", device.endState);
    json.FieldOrNull("startTime", device.startTime);
    json.FieldOrNull("endTime", device.endTime);
    WriteStatusTextsJson(json, device.texts);
    json.EndObject();
  }
  json.EndArray();
  json.Key("devicesLeft").BeginArray();
  // These devices also stand in the full list above; here they appear with their latest address
  // and the reason they need attention.
  for (const Device* device : LeftDevices()) {
    json.BeginObject();
    json.Field("hostName", device->hostName);
    json.Field("address", CurrentAddress(*device));
    json.Field("measurementOff", LeftMeasurementOff(*device));
    json.Field("firmwareNotVerified", LeftNotVerified(*device));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Text() + "\n";
}
