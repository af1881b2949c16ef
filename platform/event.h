#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum class WaitResult { Signalled, TimedOut, Failed };

// Manual-reset event: once Set it stays signalled until Reset, so every
// waiter of a stopping worker returns at once.
class CManualResetEvent {
 public:
  explicit CManualResetEvent(bool initiallySet = false) : signalled_(initiallySet) {}
  CManualResetEvent(const CManualResetEvent&) = delete;
  CManualResetEvent& operator=(const CManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits up to nominalMs (scaled through the time scale). kInfinite waits
  // without a limit.
  WaitResult Wait(uint32_t nominalMs) const;
  // Waits up to realUs of real time, unscaled: for paces set in real units
  // (a byte rate), which the time scale must not change.
  WaitResult WaitRealUs(uint64_t realUs) const;

  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_;
};
