/*
 * Multiplies nominal waits by one process-wide atomic factor and keeps a per-thread total of the
 * real time waited. A sleep is scaled first and then timed by a scoped record, whose destructor
 * adds the span to the total. Clock readings are real time and are not scaled.
 */
#include "platform/time_scale.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

std::atomic<double> g_scale{1.0};
thread_local uint64_t t_waitedUs = 0;

uint64_t MonotonicUs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void SetTimeScale(double scale) {
  // A negative or non-finite scale would turn every wait into nonsense.
  if (!(scale >= 0.0) || !std::isfinite(scale)) return;
  g_scale.store(scale);
}

double GetTimeScale() {
  return g_scale.load();
}

uint32_t ScaledMs(uint32_t nominalMs) {
  const double scaled = std::round(static_cast<double>(nominalMs) * g_scale.load());
  // Compared before the cast, since converting a double outside the range of uint32_t is
  // undefined.
  if (scaled >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(scaled);
}

uint32_t ScaledTimeoutMs(uint32_t nominalMs) {
  if (nominalMs == 0) return 0;
  // At scale 0.01, 5000 scales to 50 and is raised to 100, while 40 scales to 0 and comes back as
  // 40.
  return std::max(ScaledMs(nominalMs), std::min(nominalMs, kTimeoutFloorMs));
}

void SleepMs(uint32_t nominalMs) {
  const uint32_t ms = ScaledMs(nominalMs);
  if (ms == 0) return;
  ScopedWaitRecord record;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t ThreadWaitedUs() {
  return t_waitedUs;
}

ScopedWaitRecord::ScopedWaitRecord() : startUs_(MonotonicUs()) {}

ScopedWaitRecord::~ScopedWaitRecord() {
  t_waitedUs += MonotonicUs() - startUs_;
}

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool ParseTimeScale(const char* text, double& out) {
  if (text == nullptr || *text == '\0') {
    out = 1.0;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // A text without a number leaves end at its start, so the *end test refuses it as it does "2x".
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0) return false;
  out = value;
  return true;
}

}  // namespace platform
