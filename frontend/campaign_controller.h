#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/campaign_history.h"
#include "frontend/campaign_progress.h"
#include "frontend/campaign_report.h"
#include "frontend/firmware_trust.h"
#include "frontend/update_commands.h"

class CDeviceTable;
class CFWUpdater;
class FirmwareImage;
class CWindowLink;
class PostedRecord;
struct UpdateProcessingMessage;
struct UpdateResultMessage;
struct UpdateStatusMessage;

// What a front end shows of a running campaign. Every call comes on the
// thread that dispatches the worker's messages, after the table and the
// report took the message.
class CCampaignSink {
 public:
  virtual ~CCampaignSink() = default;
  virtual void OnCampaignStatus(const UpdateStatusMessage& message) = 0;
  virtual void OnCampaignResult(const UpdateResultMessage& message) = 0;
  virtual void OnCampaignProcessing(const UpdateProcessingMessage& message) = 0;
  // nextDevice: the worker turned to another device; otherwise a tick.
  virtual void OnCampaignProgress(const CampaignProgress& progress, bool nextDevice) = 0;
  // The worker has ended; the engine's summary follows.
  virtual void OnCampaignEnded(bool stoppedByUser) = 0;
  // The history could not take the campaign, or started anew: said once.
  virtual void OnHistoryNotice(const std::string& text) = 0;
};

// The front ends' side of a campaign, written once for the window and qmt:
// preparing the rows, the password state, start and stop, and the worker's
// messages applied to the table, the report and the sink. The worker's end
// is taken from its done message, never by blocking, so a window stays
// responsive while a stop takes effect.
class CCampaignController {
 public:
  using Clock = std::function<uint64_t()>;  // monotonic ms
  CCampaignController(CDeviceTable& table, CFWUpdater& updater, CCampaignSink& sink,
                      Clock clock = nullptr);

  // The firmware test and the rows handed to the engine; the checked rows
  // become the report's devices (asked-for addresses refused earlier stay).
  // The image the campaign sends passes CheckFirmware first
  // (FirmwareDistrusted when it does not).
  StartCheck Prepare(uint32_t* checkedRows = nullptr);

  // What the firmware check applies: the sum the user gave, the signature
  // rule and the keyring. A new policy checks the image again.
  void SetTrustPolicy(FirmwareTrustPolicy policy);
  // Reads the chosen file for the campaign, unless its image is read
  // already, and checks those bytes against the sums and signatures beside
  // the file; each image is checked once. False when the file cannot be read
  // (the engine's FirmwareRefusal() says why, HasTrust() is false) or is
  // refused (Trust().refusal).
  bool CheckFirmware();
  bool HasTrust() const { return hasTrust_; }
  const FirmwareTrust& Trust() const { return trust_; }
  // The firmware as the report names it: the engine's file and image and
  // the outcome of its check.
  ReportFirmware Firmware() const;
  CUpdateSession& Session() { return session_; }
  const CUpdateSession& Session() const { return session_; }

  // Where and whether campaigns are recorded; before Start.
  void SetHistory(const HistoryOptions& options) { recorder_.Configure(options); }
  const CCampaignRecorder& History() const { return recorder_; }

  // Hands the worker's messages to link and starts the worker. False when
  // the engine refused, or a required history cannot record the campaign
  // (HistoryRefusal() says why); nothing runs then.
  bool Start(CWindowLink* link);
  const std::string& HistoryRefusal() const { return historyRefusal_; }
  // The campaign's row in the history, as Start writes it before the worker
  // starts. False when a required history cannot take it.
  bool RecordStart();
  // Asks the worker to stop; its end arrives as its done message. Devices
  // that apply or restart are still brought back.
  void RequestStop();
  // The second stop: gives up on the devices still being brought back.
  void GiveUp();
  // Stopping, with devices still being brought back that a give-up would
  // leave.
  bool CanGiveUp() const;
  bool GivingUp() const { return Stopping() && giveUp_; }
  // For an owner that goes away: stops the worker and waits for it, with no
  // summary.
  void StopAndWait();
  bool Running() const { return session_.UpdateRunning(); }
  bool Stopping() const { return Running() && stopRequested_; }

  // One message of the worker; false when it is none of the campaign's.
  bool Dispatch(uint32_t message, const PostedRecord& record);
  // The one-second tick of a front end: the progress again, with the time
  // the current step has been waiting.
  void Tick();
  CampaignProgress Progress() const;

  CCampaignReport& Report() { return report_; }
  // Whether the last campaign that ended was stopped by the user.
  bool LastStopped() const { return lastStopped_; }

 private:
  void OnStatus(const UpdateStatusMessage& message);
  void OnDone();
  void NoteDevice(uint32_t key);
  void CloseDevice();
  void NoteParallelDevice(uint32_t key);
  void CountParallelEnds();
  uint64_t Now() const { return clock_(); }
  void NoteExtras();
  void RecordEnded(uint32_t key);
  void TellHistoryNotice();

  CDeviceTable& table_;
  CFWUpdater& updater_;
  CCampaignSink& sink_;
  Clock clock_;
  CUpdateSession session_;
  CCampaignReport report_;
  CampaignProgress counts_;
  CCampaignRecorder recorder_;
  std::vector<DeviceExtras> extras_;  // per report device
  std::string historyRefusal_;
  uint32_t currentKey_ = 0;
  std::set<uint32_t> started_;  // with several devices at once
  RateMeter rate_;
  uint64_t startMs_ = 0;
  uint64_t lastTextMs_ = 0;
  bool stopRequested_ = false;
  bool giveUp_ = false;
  bool lastStopped_ = false;
  FirmwareTrustPolicy policy_;
  FirmwareTrust trust_;
  bool hasTrust_ = false;
  // The image trust_ is about; it does not keep the image alive.
  std::weak_ptr<const FirmwareImage> trusted_;
};
