#pragma once

#include <cstdint>
#include <string>

// Where a campaign stands, as the status line shows it.
struct CampaignProgress {
  uint32_t current = 0;  // 1-based position of the device worked on; 0 before the first
  uint32_t total = 0;    // selected devices
  uint32_t succeeded = 0;
  uint32_t failed = 0;
  uint32_t improper = 0;
  uint64_t elapsedMs = 0;      // since the start
  uint64_t doneElapsedMs = 0;  // from the start to the end of the last device done
  uint64_t stepWaitMs = 0;     // since the current step's last text
  uint32_t atOnce = 1;         // devices worked on at the same time
  bool stopping = false;
  // With several devices at once: how many jobs are in each phase, in the
  // order of kPhaseNames.
  bool severalAtOnce = false;
  static constexpr uint32_t kPhaseCount = 6;
  uint32_t phases[kPhaseCount] = {};
  // The transfers' aggregate payload rate over the last seconds.
  uint64_t bytesPerSecond = 0;
  uint32_t restarting = 0;  // while stopping: devices still being brought back

  uint32_t Done() const { return succeeded + failed + improper; }
};

// Names of the phases a job is in, as the progress line counts them.
constexpr const char* kPhaseNames[CampaignProgress::kPhaseCount] = {
    "logging in", "stopping", "transferring", "applying", "waiting for restart", "verifying"};

// "Device 2 of 5: 1 succeeded, 0 failed, elapsed 1:02, about 3:06 left". The
// estimate comes from the pace of the devices done, with several at once
// from the pace of the parallel run; before the first one ends, and once
// the devices still running have overrun it, it is left out. A step that
// has waited a second or more adds ", waiting 12 s". With several devices
// at once the phases that hold jobs follow ("; 3 logging in, 200
// transferring"), and a rate while transfers run ("; 1.99 MB/s").
std::string FormatCampaignProgress(const CampaignProgress& progress);

// The aggregate rate of a byte count sampled over time: the bytes added over
// the samples of the last window.
class RateMeter {
 public:
  explicit RateMeter(uint64_t windowMs = 5000) : windowMs_(windowMs) {}
  void Clear() { count_ = 0; }
  void Add(uint64_t nowMs, uint64_t totalBytes);
  uint64_t BytesPerSecond() const;

 private:
  static constexpr uint32_t kSamples = 16;
  struct Sample {
    uint64_t ms;
    uint64_t bytes;
  };
  uint64_t windowMs_;
  Sample samples_[kSamples] = {};
  uint32_t first_ = 0;
  uint32_t count_ = 0;
};
// "Stopping: 3 devices are restarting" (or "1 device is").
std::string RestartingText(uint32_t devices);

// The desktop notice at a campaign's end: its title ("Update finished",
// "Update stopped by user") and the summary's counts ("12 selected: 10
// succeeded, 1 failed, 1 improper version").
struct CampaignEndNotice {
  std::string title;
  std::string body;
};
CampaignEndNotice MakeCampaignEndNotice(uint32_t selected, uint32_t succeeded, uint32_t failed,
                                        uint32_t improper, bool stoppedByUser);

// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(uint64_t ms);
