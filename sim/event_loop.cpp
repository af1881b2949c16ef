/*
 * Waits on epoll and calls the handler of each ready descriptor, running due timers before each
 * wait, all on the thread that called Run. Each Add gives its descriptor a fresh generation that
 * epoll hands back with the event, so Run can drop events meant for an earlier registration of the
 * same number. Stop ends the loop before the next handler, though timers already due in the
 * current pass still run.
 */
#include "sim/event_loop.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

CEventLoop::CEventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

CEventLoop::~CEventLoop() {
  if (epoll_ >= 0) close(epoll_);
}

uint64_t CEventLoop::NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool CEventLoop::Add(int fd, uint32_t events, Handler handler) {
  uint32_t generation = ++generation_;
  epoll_event ev{};
  ev.events = events;
  // Generation in the high half, descriptor in the low half: fd 7 with generation 3 becomes
  // 0x0000000300000007.
  ev.data.u64 = (uint64_t(generation) << 32) | uint32_t(fd);
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  entries_[fd] = Entry{generation, std::make_shared<Handler>(std::move(handler))};
  return true;
}

bool CEventLoop::Modify(int fd, uint32_t events) {
  auto it = entries_.find(fd);
  if (it == entries_.end()) return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = (uint64_t(it->second.generation) << 32) | uint32_t(fd);
  return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

// Call this before closing fd, since epoll_ctl needs an open descriptor. An unknown fd is ignored.
void CEventLoop::Remove(int fd) {
  if (entries_.erase(fd) == 0) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

CEventLoop::TimerId CEventLoop::After(uint64_t realMs, std::function<void()> fn) {
  TimerId id{NowMs() + realMs, ++timerSequence_};
  timers_.emplace(id, std::move(fn));
  return id;
}

void CEventLoop::Cancel(const TimerId& id) {
  timers_.erase(id);
}

void CEventLoop::RunDueTimers() {
  uint64_t now = NowMs();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    // Moved out and erased before the call, because fn may itself add or cancel timers.
    auto fn = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    fn();
  }
}

void CEventLoop::Run() {
  constexpr int kBatch = 256;
  epoll_event events[kBatch];
  while (!stop_) {
    RunDueTimers();
    if (stop_) break;
    int timeout = -1;
    if (!timers_.empty()) {
      uint64_t due = timers_.begin()->first.first;
      uint64_t now = NowMs();
      // The cap keeps the value within an int. A timer 90000 ms away wakes the loop after 60000
      // and again 30000 later.
      timeout = due <= now ? 0 : int(due - now < 60000 ? due - now : 60000);
    }
    int n = epoll_wait(epoll_, events, kBatch, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n && !stop_; ++i) {
      int fd = int(uint32_t(events[i].data.u64));
      uint32_t generation = uint32_t(events[i].data.u64 >> 32);
      auto it = entries_.find(fd);
      // A handler earlier in this batch may have closed fd or reused it.
      if (it == entries_.end() || it->second.generation != generation) continue;
      // The copy keeps the function alive if the handler removes itself.
      std::shared_ptr<Handler> handler = it->second.handler;
      (*handler)(events[i].events);
    }
  }
}

}  // namespace sim
