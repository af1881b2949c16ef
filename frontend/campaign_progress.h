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
  bool stopping = false;

  uint32_t Done() const { return succeeded + failed + improper; }
};

// "Device 2 of 5: 1 succeeded, 0 failed, elapsed 1:02, about 3:06 left". The
// estimate comes from the devices done; before the first one it is left out.
// A step that has waited a second or more adds ", waiting 12 s".
std::string FormatCampaignProgress(const CampaignProgress& progress);

// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(uint64_t ms);
