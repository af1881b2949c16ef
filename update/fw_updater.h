#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "discovery/known_devices.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/token_bucket.h"
#include "update/device_entry.h"
#include "update/discovery_service.h"

class FirmwareImage;
class CWindowLink;
class PostedRecord;
class UpdateJob;

// The update engine: the registry of listed devices, the firmware file choice
// and the campaign that updates the selected devices on a worker thread. One
// object for the whole run, reached through GetFirmwareUpdater().
//
// Threads: the window's thread calls the registry, file and campaign control
// operations; the worker runs Run() and the jobs (update/update_job.h) their
// steps. The window calls
// MarkDevice/ResetCounters only before Start, so the working copy needs no
// lock; the counters are atomic, since the window reads them while the
// worker runs.
//
// A device is left as it was found unless its new firmware was applied: a
// job that fails or is stopped after the measurement was stopped and before
// the device accepted the apply command ends with the measurement restarted.
// Every pause of the worker and of its clients is a wait on the cancel
// event, so a stop acts within a second, or after a receive already waiting.
//
// With more than one device at once (SetRollout), the worker runs that many
// job threads, each with a web client and a transfer connection of its own,
// taking the next selected entry in key order; their searches and probes go
// through one discovery service, so no discovery port is bound twice.
class CFWUpdater : public IKnownDevices {
 public:
  CFWUpdater();
  // Stops a running worker and waits for it, so it never outlives the engine.
  ~CFWUpdater() override;
  CFWUpdater(const CFWUpdater&) = delete;
  CFWUpdater& operator=(const CFWUpdater&) = delete;

  // Registry.
  bool AddDevice(uint32_t key, const DeviceEntry& entry, bool manual, bool refresh);
  bool ClearDeviceList();
  // The user took the row of this key off the list: its slot stays (keys are
  // row positions) but the device is no longer known or selectable, and a
  // manual one leaves the manual list, so no later search lists it again.
  bool RemoveDevice(uint32_t key);
  static bool IsSupportedHardware(uint32_t hardwareType);
  // Each manual entry once in ascending key order; first restarts the walk
  // and is cleared on return.
  bool NextManualDevice(DeviceEntry& entry, bool& first);
  bool IsKnownDevice(uint32_t address) override;
  void RefreshManualDevice(uint32_t address, const DeviceStateRecord& record);
  // Receiver of the campaign's messages and owner of its summary box. Null
  // drops the messages (their records are freed). Once it returns, no post
  // to the earlier window is under way, so that window may go.
  void SetWindow(CWindowLink* link);
  // Copy of the entry of a table row.
  bool GetDeviceEntry(uint32_t key, DeviceEntry& entry);

  // Firmware file choice: the name pattern, then the file itself, which must
  // be a regular, readable, non-empty file within the transfer's limit.
  // Never blocks and touches no device. On false, FirmwareRefusal() says why
  // the file was refused (empty when the name was).
  bool CheckFirmwareFile(const char* path);
  const std::string& FirmwareRefusal() const { return firmwareRefusal; }
  // Makes the choice on the name pattern alone, without looking at the file
  // (for callers that never transfer it); the front ends use
  // CheckFirmwareFile.
  bool CheckFirmwareName(const char* path);
  bool HasFirmware() const { return firmwareValid; }
  const char* FirmwarePath() const { return firmwarePath; }
  const char* FirmwareFileName() const { return firmwareFileName; }
  const char* FirmwareVersion() const { return firmwareVersion; }

  // Reads the chosen file once, with the checks of the choice, for the next
  // campaign: its jobs send exactly these bytes, whatever becomes of the
  // file. Window thread, before Start; Start loads it itself when this was
  // not called, and refuses to start when that fails. On false
  // FirmwareRefusal() says why, nothing is loaded and the choice is
  // withdrawn, as after a failed check.
  bool LoadFirmwareImage();
  // The image loaded for the next campaign; null once Start took it or the
  // choice changed.
  std::shared_ptr<const FirmwareImage> LoadedFirmware() const { return firmwareImage; }
  // Digest (lower-case hex) and size of the image last loaded, kept after
  // its campaign for the report; empty and 0 before any load.
  const std::string& FirmwareSha256() const { return firmwareSha256; }
  uint64_t FirmwareSize() const { return firmwareSize; }

  // The devices' administrator password (setting DeviceAdminPassword), handed
  // to the web client. False when it does not fit the login request.
  bool SetDeviceAdminPassword(const char* text);

  // Rollout of the next campaign, window thread, before Start. devicesAtOnce
  // 1 to kMaxDevicesAtOnce; canary: the first that many devices that need the
  // update go alone, and the rest start only when all of them succeeded;
  // maxFailures: once that many devices failed, no further device starts.
  // 0 turns either off. False, and nothing changes, on a value out of range.
  bool SetRollout(uint32_t devicesAtOnce, uint32_t canary, uint32_t maxFailures);
  uint32_t DevicesAtOnce() const { return devicesAtOnce; }
  uint32_t Canary() const { return canaryCount; }
  uint32_t MaxFailures() const { return maxFailures; }
  // Whether the last campaign ended early because of its failures (canary or
  // failure limit); safe from any thread.
  bool StoppedForFailures() const { return stoppedForFailures.load(); }
  // The real time the last campaign's jobs spent waiting (sleeps, pauses,
  // socket waits; platform::ThreadWaitedUs), summed over its job threads;
  // safe once the end is posted. The campaign's own cost is the rest.
  uint64_t CampaignWaitedUs() const { return campaignWaitedUs.load(); }
  static constexpr uint32_t kMaxDevicesAtOnce = 256;

  // Pacing of the next campaign, window thread, before Start: the cap on the
  // sum of all transfers at once in payload bytes per real second (0: none)
  // and the nominal ms between the starts of two jobs (0: none). False, and
  // nothing changes, while a worker runs.
  bool SetPacing(uint64_t maxRate, uint32_t startIntervalMs);
  uint64_t MaxRate() const { return maxRate; }
  uint32_t StartIntervalMs() const { return startIntervalMs; }
  // Payload bytes the campaign's transfers have sent, or are about to send,
  // since Start; safe from any thread.
  uint64_t BytesSent() const { return rateCap.BytesTaken(); }

  // What the running jobs are doing; safe from any thread.
  enum class Phase : uint32_t {
    LoggingIn,
    Stopping,
    Transferring,
    Applying,
    WaitingForRestart,
    Verifying,
  };
  static constexpr uint32_t kPhaseCount = 6;
  struct PhaseCounts {
    uint32_t jobs[kPhaseCount] = {};
  };
  PhaseCounts GetPhaseCounts() const;
  // Keys of the entries the jobs work on now, with several devices at once;
  // safe from any thread.
  std::vector<uint32_t> RunningKeys();
  // Stack of a job thread: its deepest path (a web request with its reply
  // buffers) needs a few tens of kB, so 256 jobs reserve 128 MiB, not 2 GiB.
  static constexpr size_t kJobStackBytes = 512 * 1024;
  // Descriptors one job may hold at once: its web and transfer connections.
  static constexpr uint32_t kSocketsPerJob = 2;

  // Campaign control, window thread.
  void ResetCounters();
  bool MarkDevice(uint32_t position, bool selected);
  bool Start();
  // The first call stops every job whose device is untouched or can be
  // restored at once; a job whose device is applying or restarting goes on
  // until the device is back, restarted and verified. A further call gives
  // up on those as well.
  bool RequestStop();
  bool GivingUp() const { return stopLevel.load() >= 2; }
  // Jobs whose device is applying or restarting; safe from any thread.
  uint32_t RestartingDevices() const { return restartingJobs.load(); }
  bool WaitForEnd();
  // note: lines added below the summary (the devices a campaign left).
  void ShowSummary(bool stoppedByUser, const std::string& note = std::string());
  bool IsWorkerRunning() const { return workerThread.IsRunning(); }

  struct Counters {
    uint32_t selected;
    uint32_t succeeded;
    uint32_t failed;
    uint32_t improper;
  };
  // Safe from any thread. A device the worker reached counts once: succeeded,
  // failed or improper; one whose image was applied before a stop ended its
  // job (kTransferredNotVerifiedText) counts as failed, since it needs a
  // look. Selected devices a stop kept the worker from count nowhere.
  Counters GetCounters() const {
    return {selectedCount.load(), succeededCount.load(), failedCount.load(), improperCount.load()};
  }

  static bool IsMeasurementRunning(const DeviceEntry& entry);
  // The summary box text of a campaign with these counters.
  static void FormatSummary(const Counters& counters, bool stoppedByUser, char* text,
                            uint32_t size);
  // The line added below the summary of a campaign stopped for its failures.
  static constexpr char kStoppedForFailuresText[] =
      "Stopped for failures: no further device was started";
  // The processing text while several devices are worked on: "3 devices".
  static std::string DevicesText(uint32_t count);

  // Nominal waits of the campaign, in ms.
  static constexpr uint32_t kStartWaitMs = 1000;
  static constexpr uint32_t kEndWaitMs = 50000;
  static constexpr uint32_t kUploadPauseMs = 1000;
  static constexpr uint32_t kLoginTries = 10;
  static constexpr uint32_t kLoginRetryMs = 10000;
  static constexpr uint32_t kRestartPauseMs = 1000;
  static constexpr uint32_t kDownWaitMs = 3000;
  static constexpr uint32_t kReachableTries = 20;
  static constexpr uint32_t kReachableRetryMs = 5000;
  static constexpr uint32_t kSettleWaitMs = 25000;
  static constexpr uint32_t kSerialSearches = 3;
  static constexpr uint32_t kSerialRetryMs = 5000;
  static constexpr uint32_t kProbeTries = 10;
  static constexpr uint32_t kProbeAnswerMs = 1000;
  static constexpr uint32_t kProbeRetryMs = 2000;
  // Bound of one restore of the measurement (login and restart, about 15 s
  // of the web client's pauses); a stop does not cut it shorter, so a
  // stopped device still gets its measurement back, and the window's
  // WaitForEnd outlasts it.
  static constexpr uint32_t kRestoreBoundMs = 25000;

 private:
  friend class UpdateJob;

  void LinkRelistedManualDevice(uint32_t key, const DeviceEntry& entry);
  // RefreshManualDevice, telling the key of the entry refreshed.
  bool RefreshManualEntry(uint32_t address, const DeviceStateRecord& record, uint32_t& key);
  static constexpr uint32_t kNoKeyLeft = 0xFFFFFFFFu;

  // Worker.
  void Run();
  void RunSequential(UpdateJob& job);
  void RunParallel();
  void RunJobs(UpdateJob& job);
  // One pass over the current job code; false when the campaign has ended.
  bool RunPass(UpdateJob& job);
  bool EndJob(UpdateJob& job, uint32_t passKey);
  void CloseJob(UpdateJob& job);
  void KeepReloadedEntry(const UpdateJob& job);
  // Rollout: the next entry a parallel job takes, waiting while the canaries
  // run; false when none is left or the campaign ends.
  bool TakeNextEntry(UpdateJob& job);
  bool MayStart(uint32_t key, const DeviceEntry& entry, bool& wait);
  void PlanCanaries();
  void PostActiveJobs();
  // Counts the job in a phase (or in none, for -1).
  void SetPhase(UpdateJob& job, int32_t phase);
  static int32_t PhaseOfCode(uint32_t code);
  // A transfer's next block takes its bytes from the shared cap; false when
  // a stop came while it waited.
  bool TakeTransferBudget(uint32_t payloadBytes);
  // Paced starts: under queueLock, the real ms until the next job may start,
  // or 0 when it may start now (the slot is then taken).
  uint64_t StartSlotWaitMs();
  // One device at a time: waits for the slot, or until a stop.
  void WaitForStartSlot();
  static constexpr uint64_t kQueueWakeMs = 100;
  // As many jobs as the descriptor limit lets run, raising its soft value
  // when that is allowed.
  uint32_t JobsTheLimitAllows(uint32_t wanted);
  void SetJobState(DeviceEntry& entry, uint32_t code);
  // Waits on the stop's event, or with giveUpOnly on the give-up's only.
  int32_t WaitForCancel(uint32_t ms, bool giveUpOnly);

  void PostStatus(uint32_t key, const char* text, bool append);
  void PostMeasurement(uint32_t key, const char* text);
  void PostResult(uint32_t key, const DeviceStateRecord& record, uint32_t address);
  void PostProcessing(const char* text);
  void PostDone();
  bool PostToWindow(uint32_t message, PostedRecord record);

  CManualResetEvent cancelEvent;
  std::atomic<bool> cancelRequested{false};
  // 0 running, 1 stopping (devices applying or restarting are brought back),
  // 2 giving up on those too; giveUpEvent is signalled at 2.
  std::atomic<uint32_t> stopLevel{0};
  CManualResetEvent giveUpEvent;
  std::atomic<uint32_t> restartingJobs{0};
  CThread workerThread;
  CWindowLink* window = nullptr;
  CriticalSection windowLock;  // guards window against posts under way
  DeviceEntryMap deviceList;
  DeviceEntryMap manualList;
  // Row key -> key of the manual entry the row shows; the keys differ once a
  // search has listed a manual device again. Window thread.
  std::map<uint32_t, uint32_t> manualKeyOfRow;
  // Key of the entry NextManualDevice handed out last, or kNoKeyLeft.
  uint32_t lastManualKey = kNoKeyLeft;
  // What every job's web client sends; made before the jobs, which take it.
  std::string adminPassword;
  // The first job; the only one with one device at once. MarkDevice uses its
  // working copy before Start.
  std::unique_ptr<UpdateJob> firstJob;
  char firmwarePath[512] = {};
  char firmwareFileName[20] = {};
  char firmwareVersion[20] = {};
  bool firmwareValid = false;
  std::string firmwareRefusal;
  // Window thread: the image of the next campaign and its facts.
  std::shared_ptr<const FirmwareImage> firmwareImage;
  std::string firmwareSha256;
  uint64_t firmwareSize = 0;
  // The running campaign's image: set by Start before the worker starts,
  // read by the jobs, dropped by the worker at its end.
  std::shared_ptr<const FirmwareImage> campaignImage;
  CDiscoveryService discovery;
  uint32_t devicesAtOnce = 1;
  uint32_t canaryCount = 0;
  uint32_t maxFailures = 0;
  uint64_t maxRate = 0;
  uint32_t startIntervalMs = 0;
  // The one cap every transfer of a campaign takes its blocks from.
  TokenBucket rateCap;
  std::atomic<uint32_t> phaseJobs[kPhaseCount] = {};
  // Rollout state of the running campaign, under queueLock.
  std::mutex queueLock;
  std::condition_variable queueChanged;
  bool queueStarted = false;
  uint32_t queueCursor = 0;
  uint32_t activeJobs = 0;
  std::set<uint32_t> runningKeys;
  // Real ms from which the next job may start.
  uint64_t nextStartMs = 0;
  std::set<uint32_t> canaryKeys;
  uint32_t canariesEnded = 0;
  uint32_t canariesSucceeded = 0;
  std::atomic<bool> stoppedForFailures{false};
  std::atomic<uint64_t> campaignWaitedUs{0};
  std::atomic<uint32_t> selectedCount{0};
  std::atomic<uint32_t> succeededCount{0};
  std::atomic<uint32_t> failedCount{0};
  std::atomic<uint32_t> improperCount{0};
};

// The one engine of the process, made at the first call.
CFWUpdater* GetFirmwareUpdater();
