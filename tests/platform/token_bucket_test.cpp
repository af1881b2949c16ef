// The shared byte-rate cap and the rate texts, on a fake clock.

#include "platform/token_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// A clock that moves only when a take waits, so a whole run of senders is
// replayed exactly.
struct FakeTime {
  uint64_t nowUs = 1000000;
  TokenBucket::Clock Clock() {
    return [this] { return nowUs; };
  }
};

// Bytes sent at each moment, for the most any window of one second carried.
uint64_t MostInOneSecond(const std::vector<std::pair<uint64_t, uint64_t>>& sends) {
  uint64_t most = 0;
  uint64_t inWindow = 0;
  size_t first = 0;
  for (size_t last = 0; last < sends.size(); ++last) {
    inWindow += sends[last].second;
    while (sends[last].first - sends[first].first >= 1000000) inWindow -= sends[first++].second;
    if (inWindow > most) most = inWindow;
  }
  return most;
}

TEST(TokenBucket, SendersSharingTheCapStayAtItsRate) {
  FakeTime time;
  TokenBucket bucket(time.Clock());
  constexpr uint64_t kRate = 2000000;
  constexpr uint64_t kBlock = 1200;
  bucket.SetRate(kRate, kBlock);
  // Eight stop-and-wait senders: each sends its block when its take returns
  // and asks for the next one a round trip later.
  constexpr uint64_t kRoundTripUs = 300;
  std::vector<uint64_t> readyUs(8, time.nowUs);
  std::vector<std::pair<uint64_t, uint64_t>> sends;
  for (int block = 0; block < 20000; ++block) {
    size_t next = 0;
    for (size_t s = 1; s < readyUs.size(); ++s)
      if (readyUs[s] < readyUs[next]) next = s;
    if (readyUs[next] > time.nowUs) time.nowUs = readyUs[next];
    const uint64_t askedUs = time.nowUs;
    uint64_t sentUs = askedUs;
    ASSERT_TRUE(bucket.Take(kBlock, [&](uint64_t waitUs) {
      sentUs = askedUs + waitUs;
      return true;
    }));
    sends.emplace_back(sentUs, kBlock);
    readyUs[next] = sentUs + kRoundTripUs;
  }
  std::sort(sends.begin(), sends.end());
  const double seconds = static_cast<double>(sends.back().first - sends.front().first) / 1e6;
  const double rate = static_cast<double>(sends.size() * kBlock) / seconds;
  EXPECT_NEAR(rate, static_cast<double>(kRate), kRate * 0.01);
  // Above the rate by the burst at most, never by a block per sender.
  EXPECT_LE(MostInOneSecond(sends), kRate + kBlock);
  EXPECT_EQ(bucket.BytesTaken(), 20000 * kBlock);
}

TEST(TokenBucket, AnIdleBucketSavesUpOnlyItsBurst) {
  FakeTime time;
  TokenBucket bucket(time.Clock());
  bucket.SetRate(10000, 1000);
  uint64_t waitedUs = 0;
  const TokenBucket::Wait wait = [&](uint64_t us) {
    waitedUs += us;
    time.nowUs += us;
    return true;
  };
  ASSERT_TRUE(bucket.Take(1000, wait));
  EXPECT_EQ(waitedUs, 0u) << "a fresh bucket lets its burst through";
  ASSERT_TRUE(bucket.Take(1000, wait));
  EXPECT_EQ(waitedUs, 100000u) << "the next 1000 bytes fall due 0.1 s later";
  // Ten idle seconds would be 100 kB of tokens; only the burst is kept.
  time.nowUs += 10000000;
  waitedUs = 0;
  ASSERT_TRUE(bucket.Take(1000, wait));
  EXPECT_EQ(waitedUs, 0u);
  ASSERT_TRUE(bucket.Take(1000, wait));
  EXPECT_EQ(waitedUs, 100000u);
}

TEST(TokenBucket, ATakeLargerThanTheBurstWaitsForItsWholeSize) {
  FakeTime time;
  TokenBucket bucket(time.Clock());
  bucket.SetRate(1000, 100);
  std::vector<uint64_t> waits;
  const TokenBucket::Wait wait = [&](uint64_t us) {
    waits.push_back(us);
    time.nowUs += us;
    return true;
  };
  ASSERT_TRUE(bucket.Take(1200, wait));
  ASSERT_TRUE(bucket.Take(1200, wait));
  // The first waits for 1100 bytes past its burst, the next for all 1200.
  EXPECT_EQ(waits, (std::vector<uint64_t>{1100000, 1200000}));
}

TEST(TokenBucket, ACutWaitFailsTheTakeAndNoCapNeverWaits) {
  FakeTime time;
  TokenBucket bucket(time.Clock());
  bucket.SetRate(1000, 1000);
  ASSERT_TRUE(bucket.Take(1000, [](uint64_t) { return false; }));  // within the burst
  EXPECT_FALSE(bucket.Take(1000, [](uint64_t) { return false; }));
  EXPECT_EQ(bucket.BytesTaken(), 2000u);

  bucket.SetRate(0, 0);
  EXPECT_EQ(bucket.BytesTaken(), 0u);
  bool waited = false;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(bucket.Take(1200, [&](uint64_t) {
      waited = true;
      return true;
    }));
  }
  EXPECT_FALSE(waited);
  EXPECT_EQ(bucket.BytesTaken(), 1200000u);
}

TEST(ByteRate, ParsesWhatTheUserWritesAndRefusesTheRestWithAReason) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t rate;
  };
  const Case cases[] = {
      {"2M", true, 2000000},
      {"500k", true, 500000},
      {"500K", true, 500000},
      {"1.5M", true, 1500000},
      {"0.001M", true, 1000},
      {"250000", true, 250000},
      {"0", true, 0},
      {"0k", true, 0},
      {"10000M", true, 10000000000ull},
      {"", false, 0},
      {"M", false, 0},
      {"2m", false, 0},  // milli is no byte rate
      {"2MB", false, 0},
      {"-1M", false, 0},
      {"1..5M", false, 0},
      {" 2M", false, 0},
      {"999", false, 0},  // below 1k: a block would wait longer than a second
      {"10001M", false, 0},
      {"99999999999999999999M", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t rate = 12345;
    std::string error;
    EXPECT_EQ(platform::ParseByteRate(c.text, rate, error), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(rate, c.rate) << c.text;
      EXPECT_TRUE(error.empty()) << c.text;
    } else {
      EXPECT_EQ(rate, 12345u) << c.text;
      EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
  }
}

TEST(ByteRate, TextsAndTheSettingReadBack) {
  EXPECT_EQ(platform::FormatByteRate(2000000), "2.00 MB/s");
  EXPECT_EQ(platform::FormatByteRate(1987654), "1.99 MB/s");
  EXPECT_EQ(platform::FormatByteRate(500000), "500.0 kB/s");
  EXPECT_EQ(platform::FormatByteRate(800), "800 B/s");
  for (uint64_t rate :
       {uint64_t{0}, uint64_t{1000}, uint64_t{1500000}, uint64_t{2000000}, uint64_t{123456}}) {
    uint64_t back = 1;
    std::string error;
    ASSERT_TRUE(platform::ParseByteRate(platform::ByteRateSetting(rate), back, error)) << rate;
    EXPECT_EQ(back, rate);
  }
}

}  // namespace
