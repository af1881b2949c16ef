#pragma once

#include <cstdint>

// Every sleep, cancellable wait and network time-out of the system goes
// through these functions. They take nominal milliseconds and multiply them by
// a process-wide scale that is 1 in the product; only tests (and the
// simulator, which follows the tests) change it, so a whole campaign with all
// its waits can run in seconds.
namespace platform {

void SetTimeScale(double scale);
double GetTimeScale();

// Nominal milliseconds to real milliseconds for sleeps and event waits.
uint32_t ScaledMs(uint32_t nominalMs);

// As ScaledMs, but a non-zero network time-out never drops below a floor
// (or its own nominal value when that is smaller), so a busy machine does not
// turn a scaled test into a flaky one. 0 stays 0 ("look once").
uint32_t ScaledTimeoutMs(uint32_t nominalMs);

// Sleeps for ScaledMs(nominalMs).
void SleepMs(uint32_t nominalMs);

// Monotonic real milliseconds, for measuring elapsed time.
uint64_t MonotonicMs();

// Real microseconds the calling thread has spent so far in SleepMs, in event
// waits and in socket polls: what a run waited, beside what it worked, so a
// benchmark can tell the two apart.
uint64_t ThreadWaitedUs();

// Adds the real time of its own life to the calling thread's ThreadWaitedUs;
// placed around each wait of the platform layer.
class ScopedWaitRecord {
 public:
  ScopedWaitRecord();
  ~ScopedWaitRecord();
  ScopedWaitRecord(const ScopedWaitRecord&) = delete;
  ScopedWaitRecord& operator=(const ScopedWaitRecord&) = delete;

 private:
  uint64_t startUs_;
};

constexpr uint32_t kTimeoutFloorMs = 100;

// The environment variable through which the tests (and the demo's
// screenshots) scale every wait and time-out of both programs; never set in use.
constexpr const char* kTimeScaleVariable = "QMT_TIME_SCALE";
// Its value: unset or empty gives 1; false for anything but a positive number.
bool ParseTimeScale(const char* text, double& out);

}  // namespace platform
