#include "frontend/campaign_progress.h"

#include <cstdio>

#include "platform/token_bucket.h"

namespace {

// The time the devices not yet done will take at the pace of those done,
// less what has passed since the last one ended. With several at once the
// pace is the parallel run's: while the first devices of the slots end, one
// device took about the time elapsed; later, the slots share it.
uint64_t EstimateLeftMs(const CampaignProgress& progress) {
  uint32_t done = progress.Done();
  if (done == 0 || done >= progress.total) return 0;
  uint64_t slots = progress.atOnce == 0 ? 1 : progress.atOnce;
  if (slots > progress.total) slots = progress.total;
  uint64_t perDevice = progress.doneElapsedMs * (done < slots ? done : slots) / done;
  uint64_t left = perDevice * (progress.total - done) / slots;
  uint64_t sinceLastDone =
      progress.elapsedMs > progress.doneElapsedMs ? progress.elapsedMs - progress.doneElapsedMs : 0;
  return left > sinceLastDone ? left - sinceLastDone : 0;
}

}  // namespace

std::string RestartingText(uint32_t devices) {
  return "Stopping: " + std::to_string(devices) +
         (devices == 1 ? " device is restarting" : " devices are restarting");
}

std::string FormatDuration(uint64_t ms) {
  uint64_t seconds = ms / 1000;
  char text[40];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

std::string FormatCampaignProgress(const CampaignProgress& progress) {
  uint32_t shown = progress.current == 0 ? 1 : progress.current;
  if (shown > progress.total) shown = progress.total;
  std::string text = "Device " + std::to_string(shown) + " of " + std::to_string(progress.total) +
                     ": " + std::to_string(progress.succeeded) + " succeeded, " +
                     std::to_string(progress.failed) + " failed";
  if (progress.improper > 0) text += ", " + std::to_string(progress.improper) + " improper";
  text += ", elapsed " + FormatDuration(progress.elapsedMs);
  // An estimate the running devices have overrun says nothing: "about 0:00
  // left" while devices still run would mislead.
  const uint64_t leftMs = EstimateLeftMs(progress);
  if (progress.Done() > 0 && progress.Done() < progress.total && leftMs >= 1000)
    text += ", about " + FormatDuration(leftMs) + " left";
  if (progress.stepWaitMs >= 1000)
    text += ", waiting " + std::to_string(progress.stepWaitMs / 1000) + " s";
  if (progress.stopping && progress.restarting == 0) text += ", stopping";
  if (progress.severalAtOnce) {
    std::string phases;
    for (uint32_t phase = 0; phase < CampaignProgress::kPhaseCount; ++phase) {
      if (progress.phases[phase] == 0) continue;
      phases += (phases.empty() ? "; " : ", ") + std::to_string(progress.phases[phase]) + " " +
                kPhaseNames[phase];
    }
    text += phases;
  }
  if (progress.bytesPerSecond > 0) text += "; " + platform::FormatByteRate(progress.bytesPerSecond);
  // Said first: what a stop still waits for.
  if (progress.stopping && progress.restarting > 0)
    return RestartingText(progress.restarting) + "; " + text;
  return text;
}

void RateMeter::Add(uint64_t nowMs, uint64_t totalBytes) {
  if (count_ == kSamples) {
    first_ = (first_ + 1) % kSamples;
    --count_;
  }
  samples_[(first_ + count_) % kSamples] = {nowMs, totalBytes};
  ++count_;
  // Keep one sample at or before the window's start, so the span covers it.
  while (count_ > 2 && nowMs - samples_[(first_ + 1) % kSamples].ms >= windowMs_) {
    first_ = (first_ + 1) % kSamples;
    --count_;
  }
}

uint64_t RateMeter::BytesPerSecond() const {
  if (count_ < 2) return 0;
  const Sample& oldest = samples_[first_];
  const Sample& newest = samples_[(first_ + count_ - 1) % kSamples];
  if (newest.ms <= oldest.ms || newest.bytes < oldest.bytes) return 0;
  return (newest.bytes - oldest.bytes) * 1000 / (newest.ms - oldest.ms);
}

CampaignEndNotice MakeCampaignEndNotice(uint32_t selected, uint32_t succeeded, uint32_t failed,
                                        uint32_t improper, bool stoppedByUser) {
  CampaignEndNotice notice;
  notice.title = stoppedByUser ? "Update stopped by user" : "Update finished";
  notice.body = std::to_string(selected) + " selected: " + std::to_string(succeeded) +
                " succeeded, " + std::to_string(failed) + " failed, " + std::to_string(improper) +
                " improper version";
  return notice;
}
