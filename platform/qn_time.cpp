/*
 * Turns seconds since 1970 into local date and time texts, and reads the system clock as a time
 * stamp. FormatTime and FormatDate both go through Format and differ only in its date flag. One
 * lock covers building a text, reading the clock and touching the flag that SetTime raises.
 */
#include "platform/qn_time.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr size_t kLocaleTextLimit = 732;
constexpr size_t kTextSize = 733;
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochOffset100ns = 116444736000000000ull;

bool LocalTime(uint32_t seconds, tm& out) {
  const time_t value = static_cast<time_t>(seconds);
  return localtime_r(&value, &out) != nullptr;
}

}  // namespace

// mode 1 has fixed patterns; any other mode takes the locale's.
bool CQNTime::Format(uint32_t seconds, uint32_t mode, char* text, bool date) {
  ScopedLock guard(lock_);
  if (!text) return false;
  tm local;
  if (!LocalTime(seconds, local)) {
    text[0] = '\0';
    return false;
  }
  if (mode == 1) {
    if (date)
      snprintf(text, kTextSize, "%.2d.%.2d.%.4d", local.tm_mday, local.tm_mon + 1,
               local.tm_year + 1900);
    else
      snprintf(text, kTextSize, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
    return true;
  }
  const char* pattern = date ? "%d %b %Y" : "%I:%M:%S %p";
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is
  // emptied; the result is still true.
  if (strftime(text, kLocaleTextLimit, pattern, &local) == 0) text[0] = '\0';
  return true;
}

void CQNTime::SetTime(uint32_t, uint8_t valid) {
  // The PC clock is never set; a valid time only marks the clock as trusted.
  ScopedLock guard(lock_);
  if (valid == 1) timeSet_ = true;
}

bool CQNTime::IsTimeValid() {
  ScopedLock guard(lock_);
  return timeSet_ || time(nullptr) > 0;
}

bool CQNTime::FormatTime(uint32_t seconds, uint32_t mode, char* text) {
  return Format(seconds, mode, text, false);
}

bool CQNTime::FormatDate(uint32_t seconds, uint32_t mode, char* text) {
  return Format(seconds, mode, text, true);
}

QNTimeStamp CPCTime::GetTime() {
  ScopedLock guard(lock_);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  QNTimeStamp stamp;
  stamp.valid = 1;
  stamp.seconds = static_cast<uint32_t>(now.tv_sec);
  const uint64_t since1601 = kEpochOffset100ns + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
                             static_cast<uint64_t>(now.tv_nsec) / 100;
  // 100000 units of 100 ns make 10 ms; 1970-01-01 itself gives 1164447360000.
  stamp.ticks = since1601 / 100000;
  return stamp;
}
