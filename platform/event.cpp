/*
 * Keeps one flag under a mutex and lets threads sleep on a condition variable until it is true.
 * Set raises the flag and wakes the sleepers, Reset lowers it, and both waits test it under the
 * same mutex, so a Set made before a wait starts is not missed.
 */
#include "platform/event.h"

#include <chrono>

#include "platform/time_scale.h"

void CManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

// A waiter woken by Set that has not rechecked the flag before this clears it goes on waiting.
void CManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = false;
}

bool CManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return signalled_;
}

WaitResult CManualResetEvent::Wait(uint32_t nominalMs) const {
  platform::ScopedWaitRecord record;
  std::unique_lock<std::mutex> lock(mutex_);
  if (nominalMs == kInfinite) {
    changed_.wait(lock, [this] { return signalled_; });
    return WaitResult::Signalled;
  }
  const auto limit = std::chrono::milliseconds(platform::ScaledMs(nominalMs));
  if (changed_.wait_for(lock, limit, [this] { return signalled_; })) return WaitResult::Signalled;
  return WaitResult::TimedOut;
}

WaitResult CManualResetEvent::WaitRealUs(uint64_t realUs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (changed_.wait_for(lock, std::chrono::microseconds(realUs), [this] { return signalled_; }))
    return WaitResult::Signalled;
  return WaitResult::TimedOut;
}
