// A whole campaign over simulated devices with time scaled down: what the
// campaign costs per device beyond the sleeps and waits it made.
//
// Every device has its measurement stopped, answers at once and is back
// before the engine looks for it, so no network time-out runs out and the
// path is fixed (about 44000 nominal ms of sleeps and waits per device). The
// waits are not counted by hand: the engine records the real time its jobs
// spent in sleeps, pauses and socket waits (CampaignWaitedUs). The overhead
// per device is the time from Start to the end message less those waits,
// divided by the number of devices; it must stay at or under 50 ms.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kTimeScale = 0.01;
constexpr uint32_t kDevices = 10;
constexpr double kOverheadLimitMs = 50;
constexpr char kAdminPassword[] = "bench-admin";

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "campaign_bench: test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(kTimeScale);

  std::vector<sim::DeviceConfig> devices(kDevices);
  for (uint32_t i = 0; i < kDevices; ++i) {
    devices[i].address = sim::PlantAddress(0, i);
    devices[i].measurementRunning = false;
    devices[i].adminPassword = kAdminPassword;
    devices[i].restartSilentMs = 1000;  // back well before the engine's 3000 ms
  }
  sim::Simulator simulator;
  if (!simulator.Start(devices, kTimeScale)) {
    std::fprintf(stderr, "campaign_bench: simulator did not start\n");
    return 1;
  }
  char dir[] = "/tmp/qmt-campaign-bench-XXXXXX";
  campaign::FirmwareFile file;
  if (mkdtemp(dir) == nullptr ||
      !campaign::WriteFirmwareFile(dir, "firmware2_0_0_0.qn", 12000, &file)) {
    std::fprintf(stderr, "campaign_bench: cannot write the firmware file\n");
    return 1;
  }

  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  engine.SetDeviceAdminPassword(kAdminPassword);
  engine.CheckFirmwareFile(file.path.c_str());
  std::map<uint32_t, DeviceStateRecord> records = campaign::SearchPlant();
  std::set<uint32_t> rows;
  for (uint32_t i = 0; i < kDevices; ++i) {
    auto it = records.find(devices[i].address);
    if (it == records.end()) {
      std::fprintf(stderr, "campaign_bench: device %u not found\n", i);
      return 1;
    }
    engine.AddDevice(i, campaign::MakeEntry(it->first, it->second), false, true);
    rows.insert(i);
  }

  uint64_t begin = platform::MonotonicMs();
  bool done = campaign::RunCampaign(engine, window, rows, kDevices, 600000);
  uint64_t took = platform::MonotonicMs() - begin;
  CFWUpdater::Counters counters = engine.GetCounters();
  unlink(file.path.c_str());
  rmdir(dir);
  if (!done || counters.succeeded != kDevices) {
    std::fprintf(stderr, "campaign_bench: %u of %u devices updated\n", counters.succeeded,
                 kDevices);
    return 1;
  }
  // A device whose path left the fixed one (a time-out, a retry) would make
  // the figure meaningless.
  for (uint32_t i = 0; i < kDevices; ++i) {
    std::vector<std::string> texts = window.Texts(i);
    if (texts.empty() || texts.back() != "Finished") {
      std::fprintf(stderr, "campaign_bench: device %u ended with \"%s\"\n", i,
                   texts.empty() ? "" : texts.back().c_str());
      return 1;
    }
  }

  bench::Report report;
  const double waitedMs = static_cast<double>(engine.CampaignWaitedUs()) / 1000.0;
  char note[96];
  std::snprintf(note, sizeof(note), "%u devices, time scale %.2f", kDevices, kTimeScale);
  report.Shown("campaign_total_ms", static_cast<double>(took), "ms", note);
  std::snprintf(note, sizeof(note), "%.0f nominal per device, as the engine recorded them",
                waitedMs / kDevices / kTimeScale);
  report.Shown("campaign_waited_ms", std::round(waitedMs), "ms", note);
  if (waitedMs <= 0 || waitedMs > static_cast<double>(took)) {
    report.Unmeasured("campaign_overhead_ms_per_device", "the engine recorded no usable waits");
  } else {
    report.AtMost("campaign_overhead_ms_per_device",
                  (static_cast<double>(took) - waitedMs) / kDevices, "ms", kOverheadLimitMs);
  }
  return report.ExitCode();
}
