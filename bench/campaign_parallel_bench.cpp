// Devices at once against one after the other: the same plant of simulated
// devices with running measurements, updated twice in one run, first with
// one device at a time, then with every device at once (a newer file the
// second time, so each device takes the whole path again).
//
// Prints BENCH campaign_parallel_* : both wall times (real ms at the time
// scale below), their ratio, and the engine's peak threads and peak resident
// memory. Fails when a device left the clean path or the simulator saw a
// request it could not take (a bad state request or a refused login).

#include <unistd.h>
#include <cmath>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_support.h"
#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kTimeScale = 0.01;
constexpr uint32_t kDevices = 20;
constexpr char kAdminPassword[] = "bench-admin";

// The highest thread count while a campaign runs.
class ThreadPeak {
 public:
  ThreadPeak() : thread_([this] { Watch(); }) {}
  long Stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  void Watch() {
    while (!stop_) {
      long threads = bench::StatusField("Threads");
      if (threads > peak_) peak_ = threads;
      usleep(2000);
    }
  }
  std::atomic<bool> stop_{false};
  long peak_ = 0;
  std::thread thread_;
};

struct RunResult {
  bool clean = false;
  uint64_t ms = 0;
  long peakThreads = 0;
};

RunResult RunOnce(uint32_t atOnce, const campaign::FirmwareFile& file,
                  const std::vector<sim::DeviceConfig>& devices) {
  RunResult result;
  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  engine.SetDeviceAdminPassword(kAdminPassword);
  if (!engine.CheckFirmwareFile(file.path.c_str()) || !engine.SetRollout(atOnce, 0, 0))
    return result;
  std::map<uint32_t, DeviceStateRecord> records = campaign::SearchPlant();
  std::set<uint32_t> rows;
  for (uint32_t i = 0; i < kDevices; ++i) {
    auto it = records.find(devices[i].address);
    if (it == records.end()) return result;
    engine.AddDevice(i, campaign::MakeEntry(it->first, it->second), false, true);
    rows.insert(i);
  }
  ThreadPeak threads;
  const uint64_t begin = platform::MonotonicMs();
  const bool done = campaign::RunCampaign(engine, window, rows, kDevices, 600000);
  result.ms = platform::MonotonicMs() - begin;
  result.peakThreads = threads.Stop();
  result.clean = done && engine.GetCounters().succeeded == kDevices;
  for (uint32_t i = 0; result.clean && i < kDevices; ++i) {
    std::vector<std::string> texts = window.Texts(i);
    result.clean = !texts.empty() && texts.back() == "Finished";
    if (!result.clean)
      std::fprintf(stderr, "campaign_parallel_bench: device %u left the path\n", i);
  }
  engine.SetWindow(nullptr);
  return result;
}

// Every device took the file and runs its measurement again; none saw a
// request it could not take.
bool PlantIsClean(sim::Simulator& simulator, const std::vector<sim::DeviceConfig>& devices,
                  const campaign::FirmwareFile& file) {
  for (const sim::DeviceConfig& device : devices) {
    sim::DeviceReport report = simulator.Query(device.address);
    if (report.badStateRequests != 0 || report.refusedLogins != 0 || report.sha256 != file.sha256 ||
        !report.measurementRunning) {
      std::fprintf(stderr, "campaign_parallel_bench: %s: %u bad requests, %u refused logins\n",
                   device.hostName.c_str(), report.badStateRequests, report.refusedLogins);
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "campaign_parallel_bench: test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(kTimeScale);
  std::vector<sim::DeviceConfig> devices(kDevices);
  for (uint32_t i = 0; i < kDevices; ++i) {
    devices[i].address = sim::PlantAddress(0, i);
    devices[i].measurementRunning = true;
    devices[i].adminPassword = kAdminPassword;
    devices[i].restartSilentMs = 1000;  // back well before the engine's 3000 ms
  }
  sim::Simulator simulator;
  if (!simulator.Start(devices, kTimeScale)) {
    std::fprintf(stderr, "campaign_parallel_bench: simulator did not start\n");
    return 1;
  }
  char dir[] = "/tmp/qmt-parallel-bench-XXXXXX";
  campaign::FirmwareFile first, second;
  if (mkdtemp(dir) == nullptr ||
      !campaign::WriteFirmwareFile(dir, "firmware2_0_0_0.qn", 120000, &first) ||
      !campaign::WriteFirmwareFile(dir, "firmware2_0_0_1.qn", 120000, &second)) {
    std::fprintf(stderr, "campaign_parallel_bench: cannot write the firmware files\n");
    return 1;
  }
  const long threadsBefore = bench::StatusField("Threads");
  RunResult sequential = RunOnce(1, first, devices);
  bool clean = sequential.clean && PlantIsClean(simulator, devices, first);
  simulator.ResetCounters();
  RunResult parallel = RunOnce(kDevices, second, devices);
  clean = clean && parallel.clean && PlantIsClean(simulator, devices, second);
  const long peakKb = bench::StatusField("VmHWM");
  unlink(first.path.c_str());
  unlink(second.path.c_str());
  rmdir(dir);
  if (!clean || parallel.ms == 0) return 1;

  const double ratio = static_cast<double>(sequential.ms) / static_cast<double>(parallel.ms);
  bench::Report report;
  char note[96];
  std::snprintf(note, sizeof(note), "%u running devices one at a time, scale %.2f", kDevices,
                kTimeScale);
  report.Shown("campaign_parallel_1_ms", static_cast<double>(sequential.ms), "ms", note);
  std::snprintf(note, sizeof(note), "all at once, scale %.2f", kTimeScale);
  report.Shown("campaign_parallel_" + std::to_string(kDevices) + "_ms",
               static_cast<double>(parallel.ms), "ms", note);
  report.AtLeast("campaign_parallel_ratio", std::round(ratio * 10) / 10, "x", 10, "goal 15");
  std::snprintf(note, sizeof(note), "%ld before, %ld with one at once", threadsBefore,
                sequential.peakThreads);
  report.Shown("campaign_parallel_peak_threads", static_cast<double>(parallel.peakThreads),
               "threads", note);
  report.Shown("campaign_parallel_peak_rss", static_cast<double>(peakKb), "kB",
               "whole process, both runs");
  return report.ExitCode();
}
