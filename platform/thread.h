#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// A joinable worker thread. The owner stops the work cooperatively (flag and
// event); the destructor only joins, it never kills.
class CThread {
 public:
  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // False when a thread is still attached (call Join first) or none could be
  // made. stackBytes 0 takes the system's default (8 MiB reserved on Linux);
  // many threads that only wait on sockets take a smaller stack.
  bool Start(std::function<void()> body, size_t stackBytes = 0);
  bool IsRunning() const;  // started and its body has not returned yet
  bool Joinable() const { return joinable_; }

  // Waits up to nominalMs (scaled) for the body to return, then joins it.
  // True when the thread has ended and was joined (also when none ran).
  bool WaitForEnd(uint32_t nominalMs);
  void Join();

 private:
  static void* RunBody(void* argument);

  pthread_t thread_{};
  bool joinable_ = false;
  struct State;
  std::shared_ptr<State> state_;
};
