#pragma once

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    if (!path_.empty()) std::system(("rm -rf " + path_).c_str());
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What a body run over a private tmpfs gave: Ran with the body's text, or
// Unmounted with the reason the tmpfs could not be made, or Died with how
// the child ended.
struct TmpfsRun {
  enum Outcome { Ran, Unmounted, Died } outcome = Died;
  std::string text;
};

namespace detail {

inline bool WriteFileText(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A mount namespace of the calling process's own, whose mounts reach no
// other: as root a plain one, otherwise inside a user namespace that maps
// only the caller's own ids. False with the reason.
inline bool EnterPrivateMounts(std::string& why) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM) {
      why = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
      return false;
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      // ENOSPC is the limit of user namespaces, 0 where they are turned off;
      // EINVAL a process of more than one thread, as ThreadSanitizer's
      // runtime makes every child of a fork.
      const int cause = errno;
      why = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ");
      if (cause == ENOSPC)
        why += "no user namespace left (user.max_user_namespaces)";
      else if (cause == EINVAL)
        why += "refused to a process of more than one thread (under ThreadSanitizer, run as root)";
      else
        why += strerror(cause);
      return false;
    }
    if (!WriteFileText("/proc/self/setgroups", "deny") ||
        !WriteFileText("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteFileText("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      why = std::string("the user namespace's id maps: ") + strerror(errno);
      return false;
    }
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("making the mounts private: ") + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace detail

// Runs body in a child process with a tmpfs of sizeBytes at path, in mount
// (and, without root, user) namespaces of the child's own: the test process
// and everything outside never see the tmpfs, which goes with the child.
inline TmpfsRun InPrivateTmpfs(const std::string& path, size_t sizeBytes, bool readOnly,
                               const std::function<std::string()>& body) {
  TmpfsRun run;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    run.text = std::string("pipe: ") + strerror(errno);
    return run;
  }
  const pid_t child = fork();
  if (child < 0) {
    run.text = std::string("fork: ") + strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return run;
  }
  if (child == 0) {
    close(pipeFds[0]);
    std::string why, answer;
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0700";
    if (!detail::EnterPrivateMounts(why)) {
      answer = "U" + why;
    } else if (mount("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) !=
               0) {
      answer = "Umounting tmpfs at " + path + ": " + strerror(errno);
    } else {
      answer = "R" + body();
    }
    const bool sent =
        write(pipeFds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    _exit(sent ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string answer;
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], chunk, sizeof(chunk))) > 0)
    answer.append(chunk, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      answer.empty()) {
    run.text = "the child ended with status " + std::to_string(status);
    return run;
  }
  run.outcome = answer[0] == 'R' ? TmpfsRun::Ran : TmpfsRun::Unmounted;
  run.text = answer.substr(1);
  return run;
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
