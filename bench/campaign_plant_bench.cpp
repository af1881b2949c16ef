// A plant of 1000 simulated devices with running measurements, in one run:
//   1. one at a time over a few of them, multiplied out to the plant;
//   2. the whole plant, 256 at once: wall time, its ratio to 1, and the
//      process's peak threads, sockets and resident memory;
//   3. the whole plant again (a newer file), 256 at once under a 2 MB/s cap
//      with starts 200 nominal ms apart: the aggregate payload rate from the
//      first byte to the last, as the engine hands the bytes out, and the
//      most any second carried;
//   4. the campaign's overhead per device at 1 and at 256 at once, over 256
//      further devices of the same simulator whose measurement is stopped
//      and which answer at once, so their path is the fixed one of
//      campaign_bench: the time of the campaign's job slots beyond the waits
//      the engine recorded for its jobs, over its devices.
//
// Prints BENCH campaign_plant_*; fails when a device left the clean path or a
// figure misses its limit.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_support.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/fw_update_csock.h"
#include "update/update_messages.h"

namespace {

constexpr double kTimeScale = 0.01;
constexpr uint32_t kPlant = 1000;
constexpr uint32_t kAtOnce = 256;
constexpr uint32_t kOneAtATime = 5;  // devices measured one at a time
constexpr uint32_t kQuiet = 256;     // stopped devices for the overhead
constexpr uint64_t kRate = 2000000;
// Spaced starts under the cap: a fair cap lets jobs that started together
// end their transfers together and then wait for their restarts together,
// leaving the link idle; 256 starts 200 nominal ms apart spread one wave
// over more than those waits.
constexpr uint32_t kStartIntervalMs = 200;
constexpr char kAdminPassword[] = "bench-admin";

long OpenSockets() {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  long sockets = 0;
  while (dirent* entry = readdir(fds)) {
    char path[300];
    char target[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%s", entry->d_name);
    const ssize_t n = readlink(path, target, sizeof(target) - 1);
    if (n > 0 && std::strncmp(target, "socket:", 7) == 0) ++sockets;
  }
  closedir(fds);
  return sockets;
}

// Peak threads and sockets while a campaign runs.
class Peaks {
 public:
  Peaks() : thread_([this] { Watch(); }) {}
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long threads = 0;
  long sockets = 0;

 private:
  void Watch() {
    while (!stop_) {
      threads = std::max(threads, bench::StatusField("Threads"));
      sockets = std::max(sockets, OpenSockets());
      usleep(20000);
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keeps only each row's last status text and the end: a window that records
// every message and scans them all on each one would serialise 256 jobs
// behind its lock and measure itself.
class LastTextWindow : public CWindowLink {
 public:
  bool Post(uint32_t message, PostedRecord record) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (message == WM_APP_UPDATE_STATUS) {
      const UpdateStatusMessage* status = record.as<UpdateStatusMessage>();
      if (status != nullptr && status->kind == kUpdateStatusStatusCell)
        last_[status->key] = FieldText(status->text);
    }
    if (message == WM_APP_UPDATE_DONE) {
      done_ = true;
      ended_.notify_all();
    }
    return true;
  }
  void ShowMessageBox(const std::string&, const std::string&, uint32_t) override {}
  bool WaitForDone(int ms) {
    std::unique_lock<std::mutex> guard(mutex_);
    return ended_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done_; });
  }
  std::string LastText(uint32_t key) {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_[key];
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::map<uint32_t, std::string> last_;
};

struct Sample {
  uint64_t ms;
  uint64_t bytes;
};

struct RunResult {
  bool clean = false;
  uint64_t ms = 0;
  long peakThreads = 0;
  long peakSockets = 0;
  uint64_t waitedUs = 0;     // the jobs' recorded waits, summed
  std::vector<Sample> sent;  // the engine's payload bytes over time
};

// Updates rows [first, first + count) of the plant at atOnce, under rate.
RunResult Run(const std::map<uint32_t, DeviceStateRecord>& records,
              const std::vector<sim::DeviceConfig>& devices, uint32_t first, uint32_t count,
              uint32_t atOnce, uint64_t rate, const campaign::FirmwareFile& file,
              uint32_t startIntervalMs = 0) {
  RunResult result;
  LastTextWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  engine.SetDeviceAdminPassword(kAdminPassword);
  if (!engine.CheckFirmwareFile(file.path.c_str()) || !engine.SetRollout(atOnce, 0, 0) ||
      !engine.SetPacing(rate, startIntervalMs))
    return result;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = records.find(devices[first + i].address);
    if (it == records.end()) return result;
    engine.AddDevice(i, campaign::MakeEntry(it->first, it->second), false, true);
  }
  engine.ResetCounters();
  for (uint32_t i = 0; i < count; ++i) engine.MarkDevice(i, true);
  Peaks peaks;
  const uint64_t begin = platform::MonotonicMs();
  if (!engine.Start()) return result;
  bool done = false;
  while (!done && platform::MonotonicMs() - begin < 900000) {
    done = window.WaitForDone(20);
    result.sent.push_back({platform::MonotonicMs(), engine.BytesSent()});
  }
  result.ms = platform::MonotonicMs() - begin;
  peaks.Stop();
  result.waitedUs = engine.CampaignWaitedUs();
  result.peakThreads = peaks.threads;
  result.peakSockets = peaks.sockets;
  result.clean = done && engine.GetCounters().succeeded == count;
  for (uint32_t i = 0; result.clean && i < count; ++i) {
    result.clean = window.LastText(i) == "Finished";
    if (!result.clean) std::fprintf(stderr, "campaign_plant_bench: row %u left the path\n", i);
  }
  engine.SetWindow(nullptr);
  return result;
}

bool PlantIsClean(sim::Simulator& simulator, const std::vector<sim::DeviceConfig>& devices,
                  uint32_t first, uint32_t count, const campaign::FirmwareFile& file) {
  for (uint32_t i = first; i < first + count; ++i) {
    sim::DeviceReport report = simulator.Query(devices[i].address);
    if (report.badStateRequests != 0 || report.refusedLogins != 0 || report.sha256 != file.sha256 ||
        report.measurementRunning != devices[i].measurementRunning) {
      std::fprintf(stderr, "campaign_plant_bench: %s: %u bad requests, %u refused logins\n",
                   sim::FormatAddress(devices[i].address).c_str(), report.badStateRequests,
                   report.refusedLogins);
      return false;
    }
  }
  return true;
}

// The payload rate from the first byte to the last, and the most bytes any
// second carried.
void RateFigures(const std::vector<Sample>& sent, double& rate, uint64_t& mostInASecond) {
  rate = 0;
  mostInASecond = 0;
  size_t first = 0;
  while (first < sent.size() && sent[first].bytes == 0) ++first;
  if (first == 0 || first >= sent.size()) return;
  --first;  // the last sample before any byte
  size_t last = sent.size() - 1;
  while (last > first && sent[last - 1].bytes == sent[last].bytes) --last;
  const double seconds = static_cast<double>(sent[last].ms - sent[first].ms) / 1000.0;
  if (seconds > 0) rate = static_cast<double>(sent[last].bytes) / seconds;
  size_t end = first;
  for (size_t begin = first; begin <= last; ++begin) {
    while (end + 1 <= last && sent[end + 1].ms - sent[begin].ms <= 1000) ++end;
    mostInASecond = std::max(mostInASecond, sent[end].bytes - sent[begin].bytes);
  }
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "campaign_plant_bench: test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(kTimeScale);
  std::vector<sim::DeviceConfig> devices(kPlant + kQuiet);
  for (uint32_t i = 0; i < devices.size(); ++i) {
    devices[i].address = sim::PlantAddress(0, i);
    devices[i].measurementRunning = i < kPlant;
    devices[i].adminPassword = kAdminPassword;
    devices[i].restartSilentMs = 1000;  // back well before the engine's 3000 ms
  }
  sim::Simulator simulator;
  if (!simulator.Start(devices, kTimeScale)) {
    std::fprintf(stderr, "campaign_plant_bench: simulator did not start\n");
    return 1;
  }
  char dir[] = "/tmp/qmt-plant-bench-XXXXXX";
  campaign::FirmwareFile files[5];
  const char* names[5] = {"firmware2_0_0_0.qn", "firmware2_0_0_1.qn", "firmware2_0_0_2.qn",
                          "firmware2_0_0_3.qn", "firmware2_0_0_4.qn"};
  bool written = mkdtemp(dir) != nullptr;
  for (int i = 0; written && i < 5; ++i)
    written = campaign::WriteFirmwareFile(dir, names[i], 60000, &files[i]);
  if (!written) {
    std::fprintf(stderr, "campaign_plant_bench: cannot write the firmware files\n");
    return 1;
  }
  const long threadsBefore = bench::StatusField("Threads");
  const long socketsBefore = OpenSockets();
  const std::map<uint32_t, DeviceStateRecord> records = campaign::SearchPlant();

  // 1 and 2. The devices of the first run take the newer file again in the
  // second, so every device walks the whole path.
  RunResult single = Run(records, devices, 0, kOneAtATime, 1, 0, files[0]);
  bool clean = single.clean && PlantIsClean(simulator, devices, 0, kOneAtATime, files[0]);
  RunResult wide = Run(records, devices, 0, kPlant, kAtOnce, 0, files[1]);
  clean = clean && wide.clean && PlantIsClean(simulator, devices, 0, kPlant, files[1]);
  const long peakKb = bench::StatusField("VmHWM");
  // 3.
  RunResult capped = Run(records, devices, 0, kPlant, kAtOnce, kRate, files[2], kStartIntervalMs);
  clean = clean && capped.clean && PlantIsClean(simulator, devices, 0, kPlant, files[2]);
  // 4.
  RunResult quietOne = Run(records, devices, kPlant, kOneAtATime, 1, 0, files[3]);
  RunResult quietWide = Run(records, devices, kPlant, kQuiet, kAtOnce, 0, files[4]);
  clean = clean && quietOne.clean && quietWide.clean;
  for (campaign::FirmwareFile& file : files) unlink(file.path.c_str());
  rmdir(dir);
  if (!clean || wide.ms == 0) return 1;

  const double oneAtATimeMs =
      static_cast<double>(single.ms) / kOneAtATime * static_cast<double>(kPlant);
  double rate = 0;
  uint64_t most = 0;
  RateFigures(capped.sent, rate, most);
  const uint64_t mostAllowed = kRate + uint64_t{kAtOnce} * CFwUpdateCSock::kBlockSize;

  bench::Report report;
  char note[160];
  std::snprintf(note, sizeof(note), "%u running devices one at a time (%u measured, %llu ms)",
                kPlant, kOneAtATime, static_cast<unsigned long long>(single.ms));
  report.Shown("campaign_plant_1_ms", std::round(oneAtATimeMs), "ms", note);
  std::snprintf(note, sizeof(note), "%u running devices, %u at once, scale %.2f", kPlant, kAtOnce,
                kTimeScale);
  report.Shown("campaign_plant_256_ms", static_cast<double>(wide.ms), "ms", note);
  report.AtLeast("campaign_plant_ratio", std::round(oneAtATimeMs / wide.ms), "x", 150);
  std::snprintf(note, sizeof(note), "%ld before, %u job threads", threadsBefore, kAtOnce);
  report.Shown("campaign_plant_peak_threads", wide.peakThreads, "threads", note);
  std::snprintf(note, sizeof(note), "%ld before, the simulator's control included", socketsBefore);
  report.Shown("campaign_plant_peak_sockets", wide.peakSockets, "sockets", note);
  report.Shown("campaign_plant_peak_rss", peakKb, "kB", "whole process, 1000 rows, 256 at once");
  report.AtMost("campaign_plant_capped_rate_off",
                std::round(std::fabs(rate - kRate) / kRate * 1000) / 10, "%", 5,
                "of 2 MB/s: " + bench::Report::Number(std::round(rate)) + " B/s");
  report.AtMost("campaign_plant_capped_most_in_1s", static_cast<double>(most), "B",
                static_cast<double>(mostAllowed), "the cap and one block per job");
  std::snprintf(note, sizeof(note), "%u devices x 60 kB under the cap, starts %u ms apart", kPlant,
                kStartIntervalMs);
  report.Shown("campaign_plant_capped_ms", static_cast<double>(capped.ms), "ms", note);
  // The campaign's time beyond the waits its jobs recorded, over its
  // devices. At 256 at once the jobs wait side by side, so the campaign's
  // own time is its wall time less one job's waits; what each job spent
  // beyond its own waits (CPU, locks, the simulator's turn) is shown too.
  const double oneWaitedMs = static_cast<double>(quietOne.waitedUs) / 1000.0;
  const double jobWaitedMs = static_cast<double>(quietWide.waitedUs) / 1000.0 / kQuiet;
  if (oneWaitedMs <= 0 || jobWaitedMs <= 0) {
    report.Unmeasured("campaign_plant_overhead_ms_per_device", "the engine recorded no waits");
  } else {
    report.AtMost("campaign_plant_overhead_1_ms_per_device",
                  (static_cast<double>(quietOne.ms) - oneWaitedMs) / kOneAtATime, "ms", 50);
    const double beyondMs = static_cast<double>(quietWide.ms) - jobWaitedMs;
    std::snprintf(note, sizeof(note), "%u devices; each job %.0f ms beyond its own waits", kQuiet,
                  beyondMs);
    report.AtMost("campaign_plant_overhead_256_ms_per_device", beyondMs / kQuiet, "ms", 50, note);
  }
  return report.ExitCode();
}
