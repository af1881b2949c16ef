#pragma once

// Shared by the fault binaries: the engine's end state after a campaign.

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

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

// After WM_APP_UPDATE_DONE: the worker has ended and left no thread behind.
inline void ExpectWorkerGone(CFWUpdater& engine, size_t threadsBefore) {
  EXPECT_TRUE(engine.WaitForEnd());
  EXPECT_TRUE(WaitForWorkerGone(engine, threadsBefore));
  EXPECT_FALSE(engine.IsWorkerRunning());
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace faults
