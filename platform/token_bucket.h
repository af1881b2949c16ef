#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// One cap on the sum of many senders' payload bytes. A sender takes the bytes
// of a whole message before it sends it and waits until they fall due, so a
// message is never split and the cap holds however many senders share it.
// Takes are served in the order they came (no sender starves), and an idle
// bucket saves up no more than its burst, so a pause never turns into a
// flood above the rate afterwards.
//
// The rate is real bytes per real second: a network's capacity does not
// follow the time scale the tests set.
class TokenBucket {
 public:
  using Clock = std::function<uint64_t()>;  // monotonic real microseconds
  // Waits up to realUs; false when the wait was cut short (a stop).
  using Wait = std::function<bool(uint64_t realUs)>;

  explicit TokenBucket(Clock clock = nullptr);

  // 0 bytes per second turns the cap off. burstBytes is what an idle bucket
  // may let through at once.
  void SetRate(uint64_t bytesPerSecond, uint64_t burstBytes);
  uint64_t Rate() const;

  // Takes bytes, waiting as long as the rate asks. False when the wait was
  // cut: the bytes stay taken, since a stopped sender sends no more.
  bool Take(uint64_t bytes, const Wait& wait);

  // Payload bytes taken since the last SetRate, cap or none: the senders'
  // aggregate, for a rate shown while they run.
  uint64_t BytesTaken() const;

  static uint64_t NowUs();

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  uint64_t rate_ = 0;
  double burstUs_ = 0;
  // The time at which everything taken so far has fallen due.
  double dueUs_ = 0;
  uint64_t taken_ = 0;
};

namespace platform {

// A byte rate as the user writes it: a decimal number, optionally with a
// fraction, and an optional k (1000) or M (1,000,000) suffix: "2M", "500k",
// "1.5M", "250000". "0" is no cap. False, with the reason, for anything else
// or a rate outside kMinByteRate to kMaxByteRate.
bool ParseByteRate(const std::string& text, uint64_t& bytesPerSecond, std::string& error);
// "2.00 MB/s", "500.0 kB/s", "800 B/s".
std::string FormatByteRate(uint64_t bytesPerSecond);
// The setting's form, which ParseByteRate reads back: "2M", "1500k", "800".
std::string ByteRateSetting(uint64_t bytesPerSecond);

constexpr uint64_t kMinByteRate = 1000;
constexpr uint64_t kMaxByteRate = 10000000000ull;

}  // namespace platform
