#pragma once

#include <cstdint>
#include <memory>

#include "discovery/device_state_record.h"
#include "update/device_entry.h"
#include "update/device_stream_socket.h"

class CFWUpdater;
class CFwUpdateCSock;
class CWebClientSimu;

// One device's path through a campaign: the working copy of its entry, the
// connections it uses and the steps that move its code on. The engine hands
// it an entry, calls RunStep until it returns false (or EndStopped after a
// stop) and takes the next entry; everything between is here.
//
// Its pauses wait on the engine's cancel event, or, during a restore, sleep
// up to the restore's bound.
class UpdateJob final : public CxPause {
 public:
  explicit UpdateJob(CFWUpdater& owner);
  ~UpdateJob() override;
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  bool Pause(uint32_t nominalMs) override;
  bool IsCut() override;
  // Not during a restore or the stop's logout: they have no retries to pace.
  bool HoldsRefusals() override { return restoreDeadline == 0; }

  // Takes the entry under key as this job's device.
  void Begin(uint32_t entryKey, const DeviceEntry& next);
  // One step of a running job; false when its code ends the job.
  bool RunStep();
  // The job's device is done: logs out and says "Improper version!" where
  // that is the outcome.
  void Close();
  // The stop reached this job's device.
  void EndStopped();
  // Whether a stop ends this job now: a first stop spares a job that brings
  // its device back (applying or restarting), a give-up ends every job.
  bool Stopped() const;

  CFWUpdater& engine;
  DeviceEntry entry;
  uint32_t key = 0;
  // The device worked on its new image (apply accepted) in this job.
  bool imageApplied = false;
  // The reload read the device: entry.record and entry.address are what it
  // reports now.
  bool reloadedRecord = false;
  // Real ms at which the restore, or the stop's logout, under way gives up;
  // 0 when none runs.
  uint64_t restoreDeadline = 0;
  // Index of the engine's phase this job is counted in; -1 when none.
  int32_t phase = -1;
  // The device applies its image or restarts: counted in the engine's
  // RestartingDevices until the job ends.
  bool bringingBack = false;
  std::unique_ptr<CWebClientSimu> webClient;
  std::unique_ptr<CFwUpdateCSock> transferSocket;

 private:
  void StartBringingBack();
  void EndBringingBack();
  void StopStep();
  void LoginStep();
  void TransferStep();
  void WaitStep();
  void RestartStep();
  void ReloadStep();
  bool UploadFirmware();
  bool LoginWithRetries(uint32_t tries, uint32_t waitMs);
  bool LoginDevice(bool withTexts);
  bool LogoutDevice();
  bool StopDeviceMeasurement();
  bool RestartDeviceMeasurement();
  void RestoreMeasurement();
  bool WaitForDevice(uint32_t address);
  bool FindDeviceBySerial(const char* serial, uint32_t& address, DeviceStateRecord& record);
  bool ProbeDevice(uint32_t address, DeviceStateRecord& record);
  bool ProbeForSerial(uint32_t address, const char* serial, DeviceStateRecord& record);
  bool ReloadDevice(uint32_t& address, const char* serial, DeviceStateRecord& record);
  void StoreRecord(const DeviceStateRecord& record);
  void SetJobState(uint32_t code);
  void PostWebError(const char* fallback);
  void PostStatus(const char* text, bool append);
  void PostMeasurement(const char* text);
  int32_t WaitForCancel(uint32_t ms);
  bool CancelRequested() const;
};
