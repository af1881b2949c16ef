#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace history {

// How a campaign ended, as the history names it.
constexpr const char* kEndingRunning = "running";
constexpr const char* kEndingFinished = "finished";
constexpr const char* kEndingStoppedByUser = "stopped by the user";
constexpr const char* kEndingStoppedForFailures = "stopped for failures";
constexpr const char* kEndingInterrupted = "interrupted";
// The end state of a device whose campaign died before the device ended.
constexpr const char* kDeviceInterrupted = "interrupted";

struct StatusText {
  std::string time;  // UTC, ISO 8601 with milliseconds
  std::string cell;  // "Status" or "Measurement"
  std::string text;
};

struct DeviceRecord {
  std::string serialNumber;
  std::string hostName;
  std::string hardware;
  std::string addressBefore;
  std::string addressAfter;
  std::string releaseBefore;
  std::string releaseAfter;
  std::string measurementBefore;
  std::string measurementAfter;
  std::string endState;  // the report's words; empty while the device runs
  std::string startTime;
  std::string endTime;
  std::vector<StatusText> texts;
};

struct CampaignRecord {
  int64_t id = 0;
  std::string startTime;
  std::string endTime;
  std::string operatorName;
  std::string hostName;
  std::string program;
  std::string programVersion;
  std::string firmwareFile;
  int64_t firmwareSize = 0;
  std::string firmwareSha256;
  int devicesAtOnce = 1;
  int canary = 0;
  int maxFailures = 0;
  bool noSearch = false;
  int64_t retryOf = 0;  // the campaign this one retries, 0 for none
  std::string ending = kEndingRunning;
  int64_t devices = 0;
  int64_t selected = 0;
  int64_t succeeded = 0;
  int64_t failed = 0;
  int64_t improper = 0;
  std::string hash;  // empty until the campaign is sealed
};

// A device's line in another campaign: for the history of one gateway.
struct DeviceInCampaign {
  CampaignRecord campaign;
  DeviceRecord device;
};

// What a walk over the hash chain found.
struct VerifyOutcome {
  bool intact = true;
  int64_t checked = 0;
  int64_t firstBad = 0;  // the first campaign whose record does not match
  std::string reason;
  int64_t unsealed = 0;  // campaigns still running, not yet in the chain
};

// Filter of a listing: start times from since (inclusive) to before until
// (exclusive), both ISO 8601 UTC texts; empty for no bound.
struct TimeRange {
  std::string since;
  std::string until;
};

// The campaign history: one SQLite file, owned by this class with its schema
// and every statement. A connection is used by one thread.
class CHistory {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr uint32_t kBusyTimeoutMs = 5000;
  static constexpr const char* kFileName = "history.sqlite";

  CHistory() = default;
  ~CHistory();
  CHistory(const CHistory&) = delete;
  CHistory& operator=(const CHistory&) = delete;

  // $XDG_DATA_HOME/quintor-maintenance-tool, falling back to ~/.local/share
  // when the variable is unset or not absolute.
  static std::string DefaultFolder();

  // Opens (with create, makes) the file in folder; the folder is made 0700,
  // the file 0600. A newer schema is refused and left as it is; an older one
  // is migrated in one transaction. A file that is no database, or with
  // checkIntegrity fails the quick check, is moved aside with a time stamp
  // and a new one started; Notice() then says where the old one went.
  // Campaigns of this host whose process is gone are sealed as interrupted.
  // Without create a missing file is no error: Exists() is false.
  // targetVersion is for tests that build an older file.
  bool Open(const std::string& folder, bool create, bool checkIntegrity, std::string& error,
            int targetVersion = kSchemaVersion);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  bool Exists() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& Notice() const { return notice_; }
  int SchemaVersion();

  // The campaign row at the start, with the devices it selected (ended or
  // not); campaign.id is set.
  bool BeginCampaign(CampaignRecord& campaign, const std::vector<DeviceRecord>& devices,
                     std::string& error);
  // One device, as it is now (replacing what was recorded of it), with its texts.
  bool RecordDevice(int64_t campaignId, size_t position, const DeviceRecord& device,
                    std::string& error);
  // The end: every device as it ended, the counts and the ending, and the
  // campaign's hash over its content and the previous campaign's hash.
  bool EndCampaign(const CampaignRecord& campaign, const std::vector<DeviceRecord>& devices,
                   std::string& error);

  // Newest first.
  bool ListCampaigns(const TimeRange& range, std::vector<CampaignRecord>& out, std::string& error);
  // False with "no campaign N" when there is none.
  bool GetCampaign(int64_t id, CampaignRecord& out, std::string& error);
  bool CampaignDevices(int64_t id, std::vector<DeviceRecord>& out, std::string& error);
  // Newest first.
  bool DeviceHistory(const std::string& serial, const TimeRange& range,
                     std::vector<DeviceInCampaign>& out, std::string& error);
  bool Verify(VerifyOutcome& outcome, std::string& error);

 private:
  bool OpenFile(bool create, std::string& error);
  bool Prepare(bool checkIntegrity, int targetVersion, std::string& error);
  bool MoveAside(const std::string& why, std::string& error);
  bool Migrate(int targetVersion, std::string& error);
  void SealInterrupted();
  bool Seal(int64_t id, std::string& error);
  bool LoadDevices(int64_t id, std::vector<DeviceRecord>& out, std::string& error);
  bool WriteDevice(int64_t campaignId, size_t position, const DeviceRecord& device,
                   std::string& error);

  sqlite3* db_ = nullptr;
  std::string folder_;
  std::string path_;
  std::string notice_;
};

// The canonical text a campaign's hash covers, without the hash itself.
std::string CanonicalContent(const CampaignRecord& campaign,
                             const std::vector<DeviceRecord>& devices);
// Lowercase hex SHA-256 of previousHash followed by content.
std::string ChainHash(const std::string& content, const std::string& previousHash);
// Lowercase hex SHA-256 and size of a file; false with the reason.
bool FileSha256(const std::string& path, std::string& sha256, int64_t& size, std::string& error);

}  // namespace history
