/*
 * Carries messages from the threads that post them to the one that takes them, through a queue
 * under a mutex in order of arrival, and prints message boxes as plain text.
 */
#include "cli/cli_window_link.h"

#include <chrono>
#include <utility>

#include "platform/event.h"
#include "platform/time_scale.h"

bool CCliWindowLink::Post(uint32_t message, PostedRecord record) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back({message, std::move(record)});
  }
  posted_.notify_one();
  return true;
}

void CCliWindowLink::ShowMessageBox(const std::string& text, const std::string& caption,
                                    uint32_t flags) {
  (void)caption;
  (void)flags;
  // The box texts are the system's own; printed as they stand.
  std::fprintf(boxOutput_, "%s\n", text.c_str());
  std::fflush(boxOutput_);
}

bool CCliWindowLink::Take(uint32_t nominalMs, uint32_t& message, PostedRecord& record) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Both waits test the queue itself, so a post made before the wait began is seen and a wakeup
  // without a message is not taken for one.
  auto ready = [this] { return !queue_.empty(); };
  // kInfinite stands for no limit, so it must not be scaled like a number of milliseconds.
  if (nominalMs == CManualResetEvent::kInfinite) {
    posted_.wait(lock, ready);
  } else if (!posted_.wait_for(lock, std::chrono::milliseconds(platform::ScaledMs(nominalMs)),
                               ready)) {
    return false;
  }
  message = queue_.front().message;
  record = std::move(queue_.front().record);
  queue_.pop_front();
  return true;
}

bool CCliWindowLink::TakeWaiting(uint32_t& message, PostedRecord& record) {
  return Take(0, message, record);
}
