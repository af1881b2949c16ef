/*
 * Paces senders through one due time, which each capped take pushes forward by the time its bytes
 * need at the current rate. That bookkeeping is done under the mutex and the waiting after its
 * release, so a waiting sender does not stop others from reserving their turn. The remaining
 * functions turn byte rates from text to numbers and back.
 */
#include "platform/token_bucket.h"

#include <time.h>

#include <cmath>
#include <cstdio>

TokenBucket::TokenBucket(Clock clock) : clock_(clock ? std::move(clock) : Clock(NowUs)) {}

uint64_t TokenBucket::NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void TokenBucket::SetRate(uint64_t bytesPerSecond, uint64_t burstBytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  rate_ = bytesPerSecond;
  // The burst is kept as time: 64,000 bytes at 1,000,000 bytes per second are 64,000 us. Rate 0 is
  // kept out of the division.
  burstUs_ = rate_ == 0 ? 0 : static_cast<double>(burstBytes) * 1e6 / static_cast<double>(rate_);
  // A due time of 0 lies in the past, so the bucket starts full. A sender already waiting keeps
  // the wait worked out at the old rate.
  dueUs_ = 0;
  taken_ = 0;
}

uint64_t TokenBucket::Rate() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return rate_;
}

uint64_t TokenBucket::BytesTaken() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return taken_;
}

bool TokenBucket::Take(uint64_t bytes, const Wait& wait) {
  double goUs = 0;
  double nowUs = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    taken_ += bytes;
    if (rate_ == 0) return true;
    nowUs = static_cast<double>(clock_());
    // Everything taken before has fallen due by dueUs_; an idle bucket
    // (dueUs_ in the past) is full, holding its burst and no more.
    const double startUs = dueUs_ > nowUs ? dueUs_ : nowUs;
    // With 1,000,000 bytes per second and a burst of 100,000 bytes, two takes of 80,000 at time T
    // fall due at T+80,000 and T+160,000 us. The first goes at once, the second waits 60,000 us.
    dueUs_ = startUs + static_cast<double>(bytes) * 1e6 / static_cast<double>(rate_);
    // The take may go once what is still owed after it fits in the burst.
    goUs = dueUs_ - burstUs_;
  }
  if (goUs <= nowUs) return true;
  // Rounded up, so that the fraction of a microsecond lost in the cast does not let the message go
  // early.
  return wait(static_cast<uint64_t>(std::ceil(goUs - nowUs)));
}

namespace platform {

bool ParseByteRate(const std::string& text, uint64_t& bytesPerSecond, std::string& error) {
  size_t end = text.size();
  uint64_t unit = 1;
  if (end > 0 && (text[end - 1] == 'k' || text[end - 1] == 'K')) {
    unit = 1000;
    --end;
  } else if (end > 0 && text[end - 1] == 'M') {
    unit = 1000000;
    --end;
  }
  // Whole and fraction digits, kept exact: "1.5M" is 1,500,000, never 1,499,999.
  uint64_t whole = 0;
  uint64_t fraction = 0;
  uint64_t fractionScale = 1;
  size_t digits = 0;
  bool point = false;
  bool valid = end > 0 && end <= 20;
  for (size_t i = 0; valid && i < end; ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    ++digits;
    if (!point) {
      whole = whole * 10 + static_cast<uint64_t>(c - '0');
    } else if (fractionScale < 1000000) {
      // Six fraction digits reach single bytes even with M; further ones are checked but dropped.
      fraction = fraction * 10 + static_cast<uint64_t>(c - '0');
      fractionScale *= 10;
    }
  }
  // With whole bounded here, whole * unit is at most 10^16 and fits in 64 bits.
  if (!valid || digits == 0 || whole > kMaxByteRate) {
    error =
        "the rate must be a number of bytes per second with an optional k or M, such as 2M "
        "or 500k, not '" +
        text + "'";
    return false;
  }
  // "1.5M" gives 1 * 1000000 + 5 * 1000000 / 10; multiplying before dividing keeps the fraction.
  const uint64_t value = whole * unit + fraction * unit / fractionScale;
  if (value == 0) {
    bytesPerSecond = 0;
    return true;
  }
  if (value < kMinByteRate || value > kMaxByteRate) {
    error = "the rate must be 0 (no cap) or from 1k to 10000M bytes per second, not '" + text + "'";
    return false;
  }
  bytesPerSecond = value;
  return true;
}

std::string FormatByteRate(uint64_t bytesPerSecond) {
  char text[48];
  if (bytesPerSecond >= 1000000) {
    std::snprintf(text, sizeof(text), "%.2f MB/s", static_cast<double>(bytesPerSecond) / 1e6);
  } else if (bytesPerSecond >= 1000) {
    std::snprintf(text, sizeof(text), "%.1f kB/s", static_cast<double>(bytesPerSecond) / 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%llu B/s", static_cast<unsigned long long>(bytesPerSecond));
  }
  return text;
}

std::string ByteRateSetting(uint64_t bytesPerSecond) {
  // Takes the largest suffix that divides evenly, so nothing is rounded: 1,500,000 becomes "1500k"
  // and 1,234,567 stays plain.
  if (bytesPerSecond != 0 && bytesPerSecond % 1000000 == 0)
    return std::to_string(bytesPerSecond / 1000000) + "M";
  if (bytesPerSecond != 0 && bytesPerSecond % 1000 == 0)
    return std::to_string(bytesPerSecond / 1000) + "k";
  return std::to_string(bytesPerSecond);
}

}  // namespace platform
