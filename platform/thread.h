#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// A joinable worker thread. The owner stops the work cooperatively (flag and
// event); the destructor only joins, it never kills.
class CThread {
 public:
  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // False when a thread is still attached (call Join first).
  bool Start(std::function<void()> body);
  bool IsRunning() const;  // started and its body has not returned yet
  bool Joinable() const { return thread_.joinable(); }

  // Waits up to nominalMs (scaled) for the body to return, then joins it.
  // True when the thread has ended and was joined (also when none ran).
  bool WaitForEnd(uint32_t nominalMs);
  void Join();

 private:
  std::thread thread_;
  struct State;
  std::shared_ptr<State> state_;
};
