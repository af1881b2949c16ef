#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/window_link.h"

// One event class for every posted window message; it owns the record, so
// the record is freed exactly once whether or not the event is delivered.
class CPostedMessageEvent : public QEvent {
 public:
  CPostedMessageEvent(uint32_t message, PostedRecord record)
      : QEvent(EventType()), message_(message), record_(std::move(record)) {}
  ~CPostedMessageEvent() override;
  static QEvent::Type EventType();
  // The event as a posted message, or null for any other event. Windows read
  // their posted messages through this so the hand-over stays visible.
  static CPostedMessageEvent* From(QEvent* event);
  uint32_t Message() const { return message_; }
  const PostedRecord& Record() const { return record_; }

 private:
  uint32_t message_;
  PostedRecord record_;
};

// Turns posts from worker threads into events of one window. The window
// detaches the link before it goes away; later posts fail and free their
// record.
class CQtWindowLink : public CWindowLink {
 public:
  // Made on the window's thread.
  explicit CQtWindowLink(QWidget* window);
  ~CQtWindowLink() override;
  void Detach();

  bool Post(uint32_t message, PostedRecord record) override;
  // Runs on the window's thread (queued and waited for from any other).
  void ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;

 private:
  class MessageBoxRelay;

  std::mutex mutex_;
  QWidget* window_;
  std::unique_ptr<MessageBoxRelay> relay_;  // on the window's thread
};
