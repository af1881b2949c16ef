/*
 * Records what the update engine posts so that a test can wait for it and inspect it afterwards.
 * Post copies each record into an event and wakes the waiters, while message boxes go to a list of
 * their own. One mutex guards both lists, and the readers work on copies taken under it, so they
 * can be used while events still arrive. Events stay until Clear, and a wait also matches those
 * that came before it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/device_state_record.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "update/update_messages.h"

// Stands in for the main window: keeps a copy of every posted record in
// arrival order and of every message box, and lets a test wait for them.
class RecordingWindow : public CWindowLink {
 public:
  // One posted message; only the member that belongs to its message id is filled, the others keep
  // their defaults.
  struct Event {
    uint32_t message = 0;
    UpdateStatusMessage status{};
    UpdateResultMessage result{};
    std::string processing;
    uint64_t atMs = 0;  // platform::MonotonicMs() at arrival
  };
  struct Box {
    std::string text;
    std::string caption;
    uint32_t flags = 0;
  };

  bool Post(uint32_t message, PostedRecord record) override {
    Event event;
    event.message = message;
    event.atMs = platform::MonotonicMs();
    // The id decides the record's type, so it is checked before the record is read as that type.
    // Other ids, such as the done message, are kept without content.
    if (message == WM_APP_UPDATE_STATUS) event.status = *record.as<UpdateStatusMessage>();
    if (message == WM_APP_UPDATE_RESULT) event.result = *record.as<UpdateResultMessage>();
    if (message == WM_APP_UPDATE_PROCESSING) {
      event.processing = FieldText(record.as<UpdateProcessingMessage>()->text);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
    changed_.notify_all();
    return true;
  }

  // Wakes no waiter, since WaitFor looks at events only; a test should wait for an event and then
  // read Boxes.
  void ShowMessageBox(const std::string& text, const std::string& caption,
                      uint32_t flags) override {
    std::lock_guard<std::mutex> guard(mutex_);
    boxes_.push_back({text, caption, flags});
  }

  // Waits (real milliseconds) until an event satisfies the test.
  bool WaitFor(const std::function<bool(const Event&)>& test, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every wake-up scans all events from the start, so one posted before the call counts at once.
    // The test runs with the mutex held and must not call this window's own methods, which would
    // lock it again.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Event& event : events_) {
        if (test(event)) return true;
      }
      return false;
    });
  }
  // A done event of an earlier campaign satisfies this too, so call Clear before waiting for a
  // second one.
  bool WaitForDone(int timeoutMs) {
    return WaitFor([](const Event& e) { return e.message == WM_APP_UPDATE_DONE; }, timeoutMs);
  }
  bool WaitForStatus(uint32_t key, const std::string& text, int timeoutMs) {
    return WaitFor(
        [&](const Event& e) {
          return e.message == WM_APP_UPDATE_STATUS && e.status.key == key &&
                 e.status.kind == kUpdateStatusStatusCell && text == e.status.text;
        },
        timeoutMs);
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return boxes_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
    boxes_.clear();
  }

  // Texts of one cell kind for one row, in order; appended texts carry a
  // leading "+".
  std::vector<std::string> Texts(uint32_t key, uint32_t kind = kUpdateStatusStatusCell) {
    std::vector<std::string> texts;
    for (const Event& e : Events()) {
      if (e.message != WM_APP_UPDATE_STATUS || e.status.key != key || e.status.kind != kind) {
        continue;
      }
      // For example, an appended "Cancelled by user!" becomes "+Cancelled by user!", which keeps
      // it apart from a text that replaced the cell.
      texts.push_back((e.status.append ? "+" : "") + std::string(e.status.text));
    }
    return texts;
  }
  std::vector<std::string> ProcessingTexts() {
    std::vector<std::string> texts;
    for (const Event& e : Events()) {
      if (e.message == WM_APP_UPDATE_PROCESSING) texts.push_back(e.processing);
    }
    return texts;
  }
  std::vector<UpdateResultMessage> Results() {
    std::vector<UpdateResultMessage> results;
    for (const Event& e : Events()) {
      if (e.message == WM_APP_UPDATE_RESULT) results.push_back(e.result);
    }
    return results;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<Box> boxes_;
};
