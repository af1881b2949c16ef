#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// An owned heap record that travels with a posted message. Whoever ends up
// holding it frees it, exactly once, also when nobody receives the message.
class PostedRecord {
 public:
  PostedRecord() = default;
  template <typename T>
  static PostedRecord Make(const T& value) {
    return PostedRecord(new T(value), [](void* p) { delete static_cast<T*>(p); });
  }
  void* get() const { return holder_.get(); }
  template <typename T>
  T* as() const {
    return static_cast<T*>(holder_.get());
  }
  explicit operator bool() const { return holder_ != nullptr; }

 private:
  PostedRecord(void* p, void (*deleter)(void*)) : holder_(p, deleter) {}
  std::unique_ptr<void, void (*)(void*)> holder_{nullptr, [](void*) {}};
};

// How a worker reaches a window: post a message with its owned record, or
// show a message box that belongs to the window. The Qt windows implement it
// with posted events; tests implement it with a recorder.
class CWindowLink {
 public:
  virtual ~CWindowLink() = default;

  // Queues the message for the window's thread. The record is owned by the
  // link from here on; on failure it is freed and false is returned.
  virtual bool Post(uint32_t message, PostedRecord record) = 0;

  // Shows a modal message box owned by the window. Icon flags follow the
  // classic values (0x40 information, 0x30 warning, 0x10 error).
  virtual void ShowMessageBox(const std::string& text, const std::string& caption,
                              uint32_t flags) = 0;
};
