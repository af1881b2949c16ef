// Memory of a campaign with the largest image the transfer carries and many
// devices at once: the image is read once and shared by every job, so
// the campaign's peak grows by one copy of it, not one per device.
//
// Prints BENCH campaign_image_* : the peak resident memory of the process,
// its growth over the campaign against the image's size, and the wall time.
// Fails when a device did not get the image or the growth reaches a second
// copy.

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_support.h"
#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/fw_update_csock.h"

namespace {

constexpr double kTimeScale = 0.01;
// The figure asked for: 32 devices at once.
constexpr uint32_t kDevices = 32;
constexpr uint64_t kImageBytes = CFwUpdateCSock::kMaxFileLength;
constexpr char kAdminPassword[] = "bench-admin";

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "campaign_image_bench: test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(kTimeScale);
  std::vector<sim::DeviceConfig> devices(kDevices);
  for (uint32_t i = 0; i < kDevices; ++i) {
    devices[i].address = sim::PlantAddress(0, i);
    devices[i].adminPassword = kAdminPassword;
    devices[i].restartSilentMs = 1000;
  }
  sim::Simulator simulator;
  if (!simulator.Start(devices, kTimeScale)) {
    std::fprintf(stderr, "campaign_image_bench: simulator did not start\n");
    return 1;
  }
  char dir[] = "/tmp/qmt-image-bench-XXXXXX";
  campaign::FirmwareFile file;
  if (mkdtemp(dir) == nullptr ||
      !campaign::WriteFirmwareFile(dir, "firmware2_0_0_0.qn", kImageBytes, &file)) {
    std::fprintf(stderr, "campaign_image_bench: cannot write the firmware file\n");
    return 1;
  }

  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  engine.SetDeviceAdminPassword(kAdminPassword);
  std::vector<DeviceEntry> entries;
  std::string error;
  bool ready = engine.CheckFirmwareFile(file.path.c_str()) && engine.SetRollout(kDevices, 0, 0) &&
               campaign::SearchPlantEntries(kDevices, entries, error);
  std::set<uint32_t> rows;
  for (uint32_t i = 0; ready && i < kDevices; ++i) {
    engine.AddDevice(i, entries[i], false, true);
    rows.insert(i);
  }
  // Everything but the campaign is in place: the growth from here is the
  // campaign's.
  const long beforeKb = bench::StatusField("VmHWM");
  const uint64_t begin = platform::MonotonicMs();
  const bool done = ready && campaign::RunCampaign(engine, window, rows, kDevices, 900000);
  const uint64_t ms = platform::MonotonicMs() - begin;
  const long peakKb = bench::StatusField("VmHWM");
  engine.SetWindow(nullptr);
  unlink(file.path.c_str());
  rmdir(dir);
  if (!done || engine.GetCounters().succeeded != kDevices) {
    std::fprintf(stderr, "campaign_image_bench: campaign did not finish cleanly %s\n",
                 error.c_str());
    return 1;
  }
  for (const sim::DeviceConfig& device : devices) {
    if (simulator.Query(device.address).sha256 != file.sha256) {
      std::fprintf(stderr, "campaign_image_bench: %s did not get the image\n",
                   sim::FormatAddress(device.address).c_str());
      return 1;
    }
  }

  const long imageKb = static_cast<long>(kImageBytes / 1024);
  const long growthKb = peakKb - beforeKb;
  bench::Report report;
  const std::string name = "campaign_image_" + std::to_string(kDevices);
  char note[96];
  std::snprintf(note, sizeof(note), "whole process, %u devices at once, %.1f MB image", kDevices,
                kImageBytes / 1e6);
  report.Shown(name + "_peak_rss", static_cast<double>(peakKb), "kB", note);
  std::snprintf(note, sizeof(note), "over the campaign, image %ld kB + 16384", imageKb);
  report.AtMost(name + "_rss_growth", static_cast<double>(growthKb), "kB",
                static_cast<double>(imageKb + 16384), note);
  std::snprintf(note, sizeof(note), "%u x %.1f MB, scale %.2f", kDevices, kImageBytes / 1e6,
                kTimeScale);
  report.Shown(name + "_ms", static_cast<double>(ms), "ms", note);
  return report.ExitCode();
}
