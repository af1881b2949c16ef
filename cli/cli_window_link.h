#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/window_link.h"

// A message of the command line itself: Ctrl-C was pressed. Outside the
// range of the system's window messages.
constexpr uint32_t kCliInterruptMessage = 0x8F00;

// The command line's window: posted messages wait in a queue for the main
// thread, message boxes are printed as text.
class CCliWindowLink : public CWindowLink {
 public:
  explicit CCliWindowLink(FILE* boxOutput = stdout) : boxOutput_(boxOutput) {}

  bool Post(uint32_t message, PostedRecord record) override;
  void ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;

  // Waits up to nominalMs (scaled; CManualResetEvent::kInfinite: no limit)
  // for the next message. False when none came.
  bool Take(uint32_t nominalMs, uint32_t& message, PostedRecord& record);
  // The next message if one is waiting, without waiting.
  bool TakeWaiting(uint32_t& message, PostedRecord& record);

 private:
  struct Posted {
    uint32_t message;
    PostedRecord record;
  };

  FILE* boxOutput_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Posted> queue_;
};
