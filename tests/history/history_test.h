#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "history/history_db.h"
#include "tests/history/history_records.h"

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
