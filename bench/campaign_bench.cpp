// A whole campaign over simulated devices with time scaled down: what the
// campaign costs per device beyond the sleeps and waits it is told to make.
//
// Prints BENCH campaign_overhead_ms_per_device.
//
// The prescribed part. Every device has its measurement stopped, answers at
// once and is back before the engine looks for it, so no network time-out
// runs out and the path is fixed. Its nominal sleeps and waits:
//   login: session 1000 + close 200 + 1000 + 1000 + close 200, then
//          1000 before the login, 1000 after it, close 200        =  5600
//   upload: 1000 before it, 3 status polls 2000 apart (the device
//          reports 4, 5, 6, then 7), close 200                     =  7200
//   waiting: 3000 down, reachable at once (close 200), 25000 settle = 28200
//   reload: one search, 3000                                       =  3000
// together 44000 nominal ms; each close reopens its socket after 200 ms.
// Real time = nominal x time scale. The overhead per device is the measured
// time from Start to the end message, less devices x 44000 x scale, divided
// by the number of devices.

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kTimeScale = 0.01;
constexpr uint32_t kDevices = 10;
constexpr uint32_t kPrescribedNominalMs = 44000;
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

  double prescribedMs = kDevices * kPrescribedNominalMs * kTimeScale;
  double overhead = (static_cast<double>(took) - prescribedMs) / kDevices;
  std::printf("BENCH campaign_total_ms %llu ms %u devices, time scale %.2f\n",
              static_cast<unsigned long long>(took), kDevices, kTimeScale);
  std::printf("BENCH campaign_prescribed_ms %.0f ms 44000 nominal per device\n", prescribedMs);
  std::printf("BENCH campaign_overhead_ms_per_device %.1f ms limit 50\n", overhead);
  return overhead < 50.0 ? 0 : 1;
}
