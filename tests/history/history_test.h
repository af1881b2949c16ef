#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "history/history_db.h"

namespace historytest {

// A folder of its own under /tmp, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    char path[] = "/tmp/qmt-history-XXXXXX";
    if (mkdtemp(path)) path_ = path;
  }
  ~TempFolder() {
    if (!path_.empty())
      std::system(("umount -l " + path_ + "/mnt 2>/dev/null; rm -rf " + path_).c_str());
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A tmpfs of sizeBytes at path, in a mount namespace of this process only,
// so nothing outside the test sees it. Needs root.
inline bool MountPrivateTmpfs(const std::string& path, size_t sizeBytes, bool readOnly) {
  static bool unshared = false;
  if (!unshared) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    unshared = true;
  }
  const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0700";
  return mount("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

inline history::DeviceRecord MakeDevice(const std::string& serial, const std::string& endState,
                                        size_t texts = 2) {
  history::DeviceRecord device;
  device.serialNumber = serial;
  device.hostName = "qn-" + serial;
  device.hardware = "HW2";
  device.addressBefore = "192.0.2." + serial.substr(serial.size() > 2 ? serial.size() - 2 : 0);
  device.releaseBefore = "1.0.0.0";
  device.measurementBefore = "Running";
  device.endState = endState;
  device.startTime = "2026-12-18T10:00:00.000Z";
  device.endTime = "2026-12-18T10:01:00.000Z";
  if (endState == "finished") {
    device.addressAfter = device.addressBefore;
    device.releaseAfter = "2.0.0.0";
    device.measurementAfter = "Running";
  }
  for (size_t i = 0; i < texts; ++i)
    device.texts.push_back({"2026-12-18T10:00:0" + std::to_string(i % 10) + ".000Z", "Status",
                            "step " + std::to_string(i)});
  return device;
}

inline history::CampaignRecord MakeCampaign(const std::string& start = "2026-12-18T10:00:00.000Z") {
  history::CampaignRecord campaign;
  campaign.startTime = start;
  campaign.operatorName = "operator";
  campaign.hostName = "engineering-pc";
  campaign.program = "qmt";
  campaign.programVersion = "1.0.0";
  campaign.firmwareFile = "firmware2_0_0_0.qn";
  campaign.firmwareSize = 29999;
  campaign.firmwareSha256 = std::string(64, 'a');
  return campaign;
}

// Records a whole campaign; its id, or 0.
inline int64_t RecordCampaign(history::CHistory& db,
                              const std::vector<history::DeviceRecord>& devices,
                              const std::string& start = "2026-12-18T10:00:00.000Z") {
  history::CampaignRecord campaign = MakeCampaign(start);
  std::string error;
  if (!db.BeginCampaign(campaign, devices, error)) return 0;
  campaign.endTime = "2026-12-18T10:05:00.000Z";
  campaign.ending = history::kEndingFinished;
  campaign.selected = static_cast<int64_t>(devices.size());
  campaign.succeeded = campaign.selected;
  if (!db.EndCampaign(campaign, devices, error)) return 0;
  return campaign.id;
}

}  // namespace historytest
