#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/firmware_trust.h"
#include "history/history_db.h"
#include "update/fw_updater.h"

struct UpdateResultMessage;
struct UpdateStatusMessage;

// The firmware a campaign sent, as its report names it.
struct ReportFirmware {
  std::string file;
  std::string version;
  std::string sha256;  // lower-case hex of the bytes every job sent
  uint64_t size = 0;
  // The check of its published sums and signatures, when one ran.
  bool trustChecked = false;
  FirmwareTrust trust;
};
// The engine's chosen file and the image it read for the campaign.
ReportFirmware ReportFirmwareOf(const CFWUpdater& updater);

// What one campaign did per device, gathered from the worker's messages, for
// the end state of each device and the --report file.
class CCampaignReport {
 public:
  // time, cell ("Status" or "Measurement") and the text as posted; the
  // history keeps the same.
  using Text = history::StatusText;
  struct Device {
    bool refused = false;   // an asked-for address that could not take part
    bool notFound = false;  // a device to take again that no search found: failed
    uint32_t key = 0;
    std::string address;
    std::string hostName;
    std::string serialNumber;
    std::string firmwareBefore;
    uint32_t markedState = 0;  // the job code MarkDevice gave it
    bool hasResult = false;
    // The job ran to its end but the device was not found again, could not
    // be read, or reads another release than the file's.
    bool unverified = false;
    // What the last Measurement text or result said: the measurement is off.
    bool measurementOff = false;
    std::string addressAfter;
    std::string firmwareAfter;
    std::vector<Text> texts;
    std::string startTime;  // of its first text; empty when the worker never came to it
    std::string endTime;    // of its last text or result
    std::string endState;   // after Finish
  };

  // A selected row, with its entry as MarkDevice left it.
  void AddSelected(uint32_t key, const DeviceEntry& entry);
  // An address given for the campaign that cannot take part, and why.
  void AddRefused(const std::string& address, const std::string& reason);
  // A device to take again that did not answer where it was looked for.
  void AddNotFound(const std::string& serial, const std::string& hostName,
                   const std::string& lastAddress, const std::string& reason);
  size_t NotFoundCount() const;
  // Drops the devices a retry did not find, before a campaign of another kind.
  void ForgetNotFound();

  // Drops the selected devices, keeping the refused addresses: a new
  // campaign over the same table.
  void ForgetSelected();
  // The selected device of a table row, null for any other key.
  const Device* Selected(uint32_t key) const;

  void OnStatus(const UpdateStatusMessage& message, const std::string& time);
  void OnResult(const UpdateResultMessage& message, const std::string& time);

  // Derives each device's end state: "finished" (found again after the
  // update, reading the file's release), "improper", "unverified" (its job
  // ran to the end, but the device was not found again, could not be read
  // or reads another release), "uploaded" (the new firmware was transferred
  // and applied, but a stop ended the job before its restart was verified),
  // "failed", "stopped" (a stop reached it before the end of its job), "not
  // processed" (stopped, or held back by the rollout's failures, before the
  // worker came to it) or "refused".
  void Finish(bool stoppedByUser, bool stoppedForFailures = false);
  // The end state Finish gives one device.
  static std::string EndStateOf(const Device& device, bool stoppedByUser, bool stoppedForFailures);
  // The campaign started no further device because of its failures.
  bool StoppedForFailures() const { return stoppedForFailures_; }

  // True when a device did not end as finished.
  bool AnyUnfinished() const;
  // After Finish: the devices left with the measurement off that ran it
  // before, or whose new firmware was sent but not verified.
  std::vector<const Device*> LeftDevices() const;
  static bool LeftMeasurementOff(const Device& device);
  static bool LeftNotVerified(const Device& device);
  // The lines that list them, for the summary box and qmt: a heading, then
  // "  host (address): firmware not verified, measurement off". Empty when
  // none is left.
  std::string LeftDevicesText() const;
  const std::vector<Device>& Devices() const { return devices_; }

  std::string ToJson(const CFWUpdater::Counters& counters, bool stoppedByUser,
                     const ReportFirmware& firmware) const;

 private:
  Device* Find(uint32_t key);
  void Stamp(Device& device, const std::string& time);
  std::vector<Device> devices_;
  bool stoppedForFailures_ = false;
};

// Now, as "2026-12-18T15:04:05.123Z".
std::string UtcTimestamp();
