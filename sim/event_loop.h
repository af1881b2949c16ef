#pragma once

// A single-threaded epoll loop with timers: the simulator serves every
// device's sockets from one thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace sim {

class CEventLoop {
 public:
  using Handler = std::function<void(uint32_t events)>;
  using TimerId = std::pair<uint64_t, uint64_t>;  // due time, sequence

  CEventLoop();
  ~CEventLoop();
  CEventLoop(const CEventLoop&) = delete;
  CEventLoop& operator=(const CEventLoop&) = delete;

  bool Valid() const { return epoll_ >= 0; }
  bool Add(int fd, uint32_t events, Handler handler);
  bool Modify(int fd, uint32_t events);
  // Forgets fd; a handler may remove itself or others while running.
  void Remove(int fd);

  TimerId After(uint64_t realMs, std::function<void()> fn);
  void Cancel(const TimerId& id);

  // Runs until Stop.
  void Run();
  void Stop() { stop_ = true; }

  static uint64_t NowMs();

 private:
  struct Entry {
    uint32_t generation;
    std::shared_ptr<Handler> handler;
  };
  void RunDueTimers();

  int epoll_ = -1;
  bool stop_ = false;
  uint32_t generation_ = 0;
  uint64_t timerSequence_ = 0;
  std::unordered_map<int, Entry> entries_;
  std::map<TimerId, std::function<void()>> timers_;
};

}  // namespace sim
