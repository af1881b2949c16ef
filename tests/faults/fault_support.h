#pragma once

// Shared by the fault binaries: the engine's end state after a campaign, and
// one engine with its window and firmware file for a campaign of a test.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/support/campaign_support.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/recording_window.h"
#include "update/fw_updater.h"

namespace faults {

inline size_t ThreadCount() {
  // ThreadSanitizer starts its helper thread with the program's first thread;
  // have it running before the first count so it is in every count.
  static const bool helperStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helperStarted;
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// DONE is the worker's last post; its thread ends a moment later. True once
// the thread has ended and no more threads run than `threads`.
inline bool WaitForWorkerGone(CFWUpdater& engine, size_t threads) {
  for (int i = 0; i < 400; ++i) {
    if (!engine.IsWorkerRunning() && ThreadCount() <= threads) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// After WM_APP_UPDATE_DONE: the worker has ended and left no thread behind
// (a thread of an earlier step may have ended meanwhile, hence at most).
inline void ExpectWorkerGone(CFWUpdater& engine, size_t threadsBefore) {
  EXPECT_TRUE(engine.WaitForEnd());
  EXPECT_TRUE(WaitForWorkerGone(engine, threadsBefore));
  EXPECT_FALSE(engine.IsWorkerRunning());
  EXPECT_LE(ThreadCount(), threadsBefore);
}

class CampaignRig {
 public:
  CampaignRig() { engine.SetWindow(&window); }
  CampaignRig(const CampaignRig&) = delete;
  CampaignRig& operator=(const CampaignRig&) = delete;

  // Writes the firmware file into a folder of its own, removed with the
  // rig; the engine checks it.
  bool UseFirmware(const std::string& name, uint64_t size) {
    folder_ = std::make_unique<FirmwareFolder>("qmt-faults");
    return !folder_->Path().empty() &&
           campaign::WriteFirmwareFile(folder_->Path(), name, size, &file) &&
           engine.CheckFirmwareFile(file.path.c_str());
  }

  void NoteThreads() { threads_ = ThreadCount(); }
  void ExpectWorkerGone() { faults::ExpectWorkerGone(engine, threads_); }

  // One campaign over `rows` rows with `selected` checked, to its end.
  bool Run(const std::set<uint32_t>& selected, uint32_t rows) {
    NoteThreads();
    if (!campaign::RunCampaign(engine, window, selected, rows, 120000)) return false;
    ExpectWorkerGone();
    return true;
  }

  RecordingWindow window;
  CFWUpdater engine;
  campaign::FirmwareFile file;

 private:
  size_t threads_ = 0;
  std::unique_ptr<FirmwareFolder> folder_;  // last: gone before the engine
};

}  // namespace faults
