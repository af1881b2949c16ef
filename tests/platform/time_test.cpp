// Time scale, manual-reset event, worker thread and the clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/event.h"
#include "platform/qn_time.h"
#include "platform/socket_wait.h"
#include "platform/thread.h"
#include "platform/time_scale.h"
#include "tests/platform/scale_guard.h"

namespace {

// A timeout comes out as the scaled value, but not below the smaller of 100 ms and the nominal
// time. With scale 0.01, 3000 scales to 30 and is lifted to 100, while 50 stays 50. A plain sleep
// has no such floor: 50 scales to 0.5 and becomes 1, so a short sleep does not vanish.
TEST(TimeScale, ScalesSleepsAndKeepsAFloorForNetworkTimeouts) {
  ScaleGuard guard(0.01);
  struct Case {
    uint32_t nominal;
    uint32_t sleep;
    uint32_t timeout;
  };
  const Case cases[] = {
      {0, 0, 0},          // 0 stays "look once"
      {3000, 30, 100},    // below the floor: the floor
      {50, 1, 50},        // nominal below the floor: never longer than asked
      {60000, 600, 600},  // above the floor: scaled
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ScaledMs(c.nominal), c.sleep) << c.nominal;
    EXPECT_EQ(platform::ScaledTimeoutMs(c.nominal), c.timeout) << c.nominal;
  }
}

TEST(TimeScale, DefaultIsOneAndNonsenseIsRefused) {
  // Read before the guard changes anything, so it also depends on earlier tests having put the
  // scale back.
  EXPECT_EQ(platform::GetTimeScale(), 1.0);
  EXPECT_EQ(platform::ScaledMs(5000), 5000u);
  ScaleGuard guard(0.5);
  platform::SetTimeScale(-1);
  EXPECT_EQ(platform::GetTimeScale(), 0.5);
  // 4294967295 times 0.5 is 2147483647.5, which comes out as 2147483648: the half is not cut off
  // and nothing wraps at the top of the range.
  EXPECT_EQ(platform::ScaledMs(UINT32_MAX), UINT32_MAX / 2 + 1);
}

// The wait record tells a run's waiting from its work, per thread.
TEST(TimeScale, WaitRecordCountsOnlyTheCallingThreadsWaits) {
  ScaleGuard guard(0.01);
  const uint64_t before = platform::ThreadWaitedUs();
  platform::SleepMs(5000);  // 50 ms
  CManualResetEvent never;
  EXPECT_EQ(never.Wait(5000), WaitResult::TimedOut);  // 50 ms
  // PollUntil takes a point on the monotonic clock, not a duration, so these 30 ms are real time
  // and the scale does not shorten them.
  EXPECT_EQ(platform::PollUntil(nullptr, 0, platform::MonotonicMs() + 30), 0);
  const uint64_t waited = platform::ThreadWaitedUs() - before;
  // The three waits add up to 50 + 50 + 30 = 130 ms; 2 ms are left for the millisecond clock,
  // which may cut the last one short.
  EXPECT_GE(waited, 128000u);

  // Work and another thread's sleep leave the record as it is.
  const uint64_t afterWaits = platform::ThreadWaitedUs();
  // Spins on the clock for 20 ms without sleeping, which has to count as work.
  for (const uint64_t end = platform::MonotonicMs() + 20; platform::MonotonicMs() < end;) {
  }
  CThread sleeper;
  ASSERT_TRUE(sleeper.Start([] { platform::SleepMs(5000); }));
  sleeper.Join();
  // Exact equality also shows that the time blocked in Join is left out of this thread's record.
  EXPECT_EQ(platform::ThreadWaitedUs(), afterWaits);
}

TEST(TimeScale, SleepFollowsTheScale) {
  ScaleGuard guard(0.01);
  const uint64_t start = platform::MonotonicMs();
  platform::SleepMs(10000);
  const uint64_t slept = platform::MonotonicMs() - start;
  // 10000 ms at 0.01 is 100 ms. The upper bound is loose for busy machines yet far below the 10 s
  // of an unscaled sleep.
  EXPECT_GE(slept, 95u);
  EXPECT_LT(slept, 1000u);
}

TEST(ManualResetEvent, StaysSetForEveryWaiterUntilReset) {
  CManualResetEvent event;
  EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
  event.Set();
  EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
  // A second wait succeeds because the first did not use up the signal; if it had, this infinite
  // wait would hang the test.
  EXPECT_EQ(event.Wait(CManualResetEvent::kInfinite), WaitResult::Signalled);
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.Wait(10), WaitResult::TimedOut);
}

TEST(ManualResetEvent, SetFromAnotherThreadEndsAScaledWaitEarly) {
  ScaleGuard guard(0.01);
  CManualResetEvent event;
  CThread setter;
  // The lambda holds a reference to event, so event is declared before setter and outlives it.
  ASSERT_TRUE(setter.Start([&event] {
    platform::SleepMs(2000);  // 20 ms
    event.Set();
  }));
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(event.Wait(1000000), WaitResult::Signalled);  // 10 s scaled
  // Half of the scaled 10 s, so a wait that ran to its timeout cannot pass.
  EXPECT_LT(platform::MonotonicMs() - start, 5000u);
  EXPECT_TRUE(setter.WaitForEnd(CManualResetEvent::kInfinite));
}

TEST(Thread, WaitForEndTimesOutWhileRunningThenJoins) {
  CManualResetEvent release;
  std::atomic<bool> ran{false};
  CThread worker;
  EXPECT_TRUE(worker.WaitForEnd(0)) << "no thread: nothing to wait for";
  // The worker blocks on release, which keeps it running for as long as the checks below need it.
  ASSERT_TRUE(worker.Start([&] {
    release.Wait(CManualResetEvent::kInfinite);
    ran = true;
  }));
  EXPECT_FALSE(worker.Start([] {})) << "one thread at a time";
  EXPECT_TRUE(worker.IsRunning());
  // The timeout must leave the thread unjoined, or the later wait would have nothing to wait for.
  EXPECT_FALSE(worker.WaitForEnd(20));
  release.Set();
  EXPECT_TRUE(worker.WaitForEnd(5000));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_FALSE(worker.Joinable());
  EXPECT_TRUE(worker.Start([] {})) << "startable again after the join";
}

// Pins the process to UTC, because the expected texts would otherwise shift with the machine's
// zone. TZ belongs to the whole process, so it is put back after each test.
class UtcClock : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied, since the setenv below may invalidate the pointer that getenv returned.
    if (hadTz_) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one select different zones, so an unset one is removed again
    // instead of being set to "".
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  CPCTime clock_;
  char text_[733];

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(UtcClock, FormatsInBothModes) {
  struct Case {
    uint32_t time;
    uint32_t mode;
    const char* date;
    const char* clockTime;
  };
  const Case cases[] = {
      {0, 1, "01.01.1970", "00:00:00"},          {0, 0, "01 Jan 1970", "12:00:00 AM"},
      {1700000000, 1, "14.11.2023", "22:13:20"}, {1700000000, 2, "14 Nov 2023", "10:13:20 PM"},
      {UINT32_MAX, 1, "07.02.2106", "06:28:15"},  // unsigned: beyond 2038
  };
  // Mode 1 gives the dotted date and 24-hour time; modes 0 and 2 give the month name and 12-hour
  // time, where midnight reads 12:00:00 AM.
  for (const Case& c : cases) {
    ASSERT_TRUE(clock_.FormatDate(c.time, c.mode, text_));
    EXPECT_STREQ(text_, c.date) << c.time << " mode " << c.mode;
    ASSERT_TRUE(clock_.FormatTime(c.time, c.mode, text_));
    EXPECT_STREQ(text_, c.clockTime) << c.time << " mode " << c.mode;
  }
}

TEST_F(UtcClock, SetTimeWithValidOneMarksTheClockValid) {
  clock_.SetTime(0, 0);
  EXPECT_TRUE(clock_.IsTimeValid()) << "the host clock is past 1970";
  clock_.SetTime(12345, 1);
  EXPECT_TRUE(clock_.IsTimeValid());
}

TEST_F(UtcClock, GetTimeCountsSecondsAndTicksFromTheirEpochs) {
  // The clock's own source: time() reads a coarser clock that may lag it by a
  // tick, which near a second's turn looks like a stamp from the future.
  auto now = [] {
    timespec spec{};
    clock_gettime(CLOCK_REALTIME, &spec);
    return spec.tv_sec;
  };
  // Two readings bracket the stamp, so the test also holds when a second turns between the calls.
  const time_t before = now();
  const QNTimeStamp stamp = clock_.GetTime();
  const time_t after = now();
  // Copies: gtest binds references, which packed fields do not allow.
  const uint32_t seconds = stamp.seconds;
  const uint64_t ticks = stamp.ticks;
  EXPECT_EQ(stamp.valid, 1);
  EXPECT_GE(seconds, static_cast<uint32_t>(before));
  EXPECT_LE(seconds, static_cast<uint32_t>(after));
  // 10 ms ticks since 1601: 11644473600 s between the epochs.
  const uint64_t expected = (static_cast<uint64_t>(seconds) + 11644473600ull) * 100;
  EXPECT_GE(ticks, expected);
  // The ticks carry the fraction that the seconds drop, at most 99. For 1700000000.25 s, expected
  // is 1334447360000 and ticks is 25 more.
  EXPECT_LT(ticks, expected + 100);
}

}  // namespace
