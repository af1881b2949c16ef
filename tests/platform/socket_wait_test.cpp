// The one socket wait: its deadline holds across signals, it looks once when
// the deadline has passed, and it reports what became ready.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/socket_wait.h"
#include "platform/time_scale.h"

namespace {

std::atomic<int> g_signals{0};

void CountSignal(int) {
  g_signals.fetch_add(1);
}

// A pipe whose read end is watched; nothing is written unless a test does.
class Pipe {
 public:
  Pipe() { ok_ = pipe(fds_) == 0; }
  ~Pipe() {
    if (!ok_) return;
    close(fds_[0]);
    close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool Ok() const { return ok_; }
  int ReadEnd() const { return fds_[0]; }
  bool Write() const { return write(fds_[1], "x", 1) == 1; }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// Interrupts one thread with SIGUSR1 every few milliseconds until stopped, or
// for at most kSignalForMs, so that a wait which restarts its full time-out
// after each signal ends too, only much later.
class Interrupter {
 public:
  static constexpr int kEveryMs = 5;
  static constexpr uint64_t kSignalForMs = 4000;

  explicit Interrupter(pthread_t target) : target_(target) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the poll
    sigaction(SIGUSR1, &action, &saved_);
    g_signals = 0;
    thread_ = std::thread([this] {
      const uint64_t end = platform::MonotonicMs() + kSignalForMs;
      while (!stop_ && platform::MonotonicMs() < end) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(kEveryMs));
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &saved_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  pthread_t target_;
  struct sigaction saved_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr uint32_t kWaitMs = 200;

TEST(SocketWait, SignalsNeitherCutTheWaitShortNorLengthenIt) {
  Pipe quiet;
  ASSERT_TRUE(quiet.Ok());
  const uint64_t start = platform::MonotonicMs();
  int result = -2;
  {
    Interrupter interrupter(pthread_self());
    result = platform::PollFor(quiet.ReadEnd(), POLLIN, kWaitMs);
  }
  const uint64_t elapsed = platform::MonotonicMs() - start;
  EXPECT_EQ(result, 0) << "a time-out, not an error, after interrupted polls";
  EXPECT_GE(g_signals.load(), 2) << "the wait was interrupted";
  EXPECT_GE(elapsed, kWaitMs) << "a signal cut the wait short";
  // A wait that started its time-out anew after every signal would only end
  // once the signals stop, kSignalForMs after the start.
  EXPECT_LT(elapsed, Interrupter::kSignalForMs) << "signals lengthened the wait";
}

TEST(SocketWait, DataArrivingDuringInterruptedWaitIsReported) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Ok());
  Interrupter interrupter(pthread_self());
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(pipe.Write());
  });
  const int revents = platform::PollFor(pipe.ReadEnd(), POLLIN, 10000);
  writer.join();
  EXPECT_TRUE(revents & POLLIN) << revents;
}

TEST(SocketWait, PassedDeadlineLooksOnce) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Ok());
  pollfd entry{pipe.ReadEnd(), POLLIN, 0};
  const uint64_t passed = platform::MonotonicMs() - 1;
  EXPECT_EQ(platform::PollUntil(&entry, 1, passed), 0) << "nothing to read yet";
  ASSERT_TRUE(pipe.Write());
  entry.revents = 0;
  EXPECT_EQ(platform::PollUntil(&entry, 1, passed), 1) << "ready data is seen without waiting";
  EXPECT_TRUE(entry.revents & POLLIN);
  EXPECT_EQ(platform::PollFor(pipe.ReadEnd(), POLLIN, 0) & POLLIN, POLLIN);
}

TEST(SocketWait, ReportsWhichOfSeveralEntriesIsReady) {
  Pipe first;
  Pipe second;
  ASSERT_TRUE(first.Ok() && second.Ok());
  ASSERT_TRUE(second.Write());
  pollfd entries[] = {{first.ReadEnd(), POLLIN, 0}, {-1, POLLIN, 0}, {second.ReadEnd(), POLLIN, 0}};
  EXPECT_EQ(platform::PollUntil(entries, 3, platform::MonotonicMs() + 1000), 1);
  EXPECT_EQ(entries[0].revents, 0);
  EXPECT_EQ(entries[1].revents, 0) << "a negative descriptor is skipped";
  EXPECT_TRUE(entries[2].revents & POLLIN);
}

TEST(SocketWait, WithOnlySkippedEntriesItWaitsOutTheDeadline) {
  pollfd none{-1, POLLIN, 0};
  const uint64_t deadline = platform::MonotonicMs() + 50;
  EXPECT_EQ(platform::PollUntil(&none, 1, deadline), 0);
  EXPECT_GE(platform::MonotonicMs(), deadline);
}

}  // namespace
