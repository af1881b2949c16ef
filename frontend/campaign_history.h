#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/campaign_report.h"
#include "history/history_db.h"

class CFWUpdater;

// What a front end tells the history about its campaigns.
struct HistoryOptions {
  bool enabled = false;
  std::string folder;     // empty: CHistory::DefaultFolder()
  bool required = false;  // setting [History] Required: no campaign unrecorded
  std::string program;
  std::string programVersion;
  bool noSearch = false;
  int64_t retryOf = 0;
};

// Per device, what the table shows beside the report.
struct DeviceExtras {
  std::string hardware;
  std::string measurementBefore;
  std::string measurementAfter;
};

// The history side of one campaign, for the campaign controller: the
// campaign row at its start, each device as it ends, the seal at the end. A
// history that cannot be written never stops a campaign (unless required,
// and then only before it starts); the first problem becomes one notice.
class CCampaignRecorder {
 public:
  void Configure(const HistoryOptions& options) { options_ = options; }
  const HistoryOptions& Options() const { return options_; }

  // False only when the history is required and cannot take the campaign;
  // the reason is in refusal.
  bool Begin(const CCampaignReport& report, const std::vector<DeviceExtras>& extras,
             const CFWUpdater& updater, std::string& refusal);
  void DeviceEnded(const CCampaignReport& report, const std::vector<DeviceExtras>& extras,
                   size_t position);
  void End(const CCampaignReport& report, const std::vector<DeviceExtras>& extras,
           const CFWUpdater& updater, bool stoppedByUser);

  bool Recording() const { return campaign_.id != 0 && !failed_; }
  int64_t CampaignId() const { return campaign_.id; }
  // What the user is to be told, once; empty when nothing.
  std::string TakeNotice();

 private:
  void Fail(const std::string& reason);

  HistoryOptions options_;
  history::CHistory db_;
  history::CampaignRecord campaign_;
  bool failed_ = false;
  std::string notice_;
};

// The history's record of a report device.
history::DeviceRecord ToDeviceRecord(const CCampaignReport::Device& device,
                                     const DeviceExtras& extras, const std::string& endState);

// The login name of the user and the PC's host name.
std::string OperatorName();
std::string PcHostName();

// What is said when a campaign is not being recorded.
constexpr const char* kNotRecordedText = "the campaign is not being recorded in the history";
