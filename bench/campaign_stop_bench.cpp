// Time from a stop request to the campaign worker's end, at each step of a
// device's job, against simulated devices with time scaled down. A stop must
// act within 1 s, or after a receive already waiting (5 s); the steps where
// the measurement had been stopped then restore it, within its own bound.
// From the apply on a first stop brings the device back, so those steps are
// measured with the second stop that gives up on it, right after the first.
//
// Prints, per step, BENCH stop_<step>_acted_ms (stop to the first text that
// reports it) and BENCH stop_<step>_end_ms (stop to the end message), both in
// nominal ms: the measured real time divided by the time scale.

#include <unistd.h>
#include <cmath>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "platform/factory.h"
#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kTimeScale = 0.1;
constexpr char kAdminPassword[] = "bench-admin";
// A stop acts within 1 s, or after one receive already waiting (5 s).
constexpr double kActLimitMs = 6000;

struct Step {
  const char* name;
  bool running;            // the device's measurement runs, so the job stops it
  bool bigFile;            // long enough to stop in the middle of the transfer
  const char* trigger;     // the status text after which the stop comes
  bool afterToggle;        // and then the device's toggle
  uint32_t delayMs;        // and then this many nominal ms
  uint32_t restartSilent;  // nominal ms the device stays away after the update
  bool giveUp;             // the device applies or restarts: stopped twice
};

const Step kSteps[] = {
    {"login", true, false, "Logging in...", false, 0, 5000, false},
    {"measurement_stop", true, false, "Stopping measurement...", true, 0, 5000, false},
    {"transfer", false, true, "Receiving 5 %", false, 0, 5000, false},
    {"transfer_running", true, true, "Receiving 5 %", false, 0, 5000, false},
    {"status_polling", false, false, "Erasing flash", false, 0, 5000, true},
    // After the 3 s down wait: the device refuses connects while it is away.
    {"waiting_connect", false, false, "Waiting for device...", false, 4000, 1000000, true},
    {"restart_login", true, false, "Login trial 1", false, 0, 1000, true},
    {"reload", false, false, "Reloading device data...", false, 0, 1000, true},
};
constexpr uint32_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

double Nominal(uint64_t realMs) {
  return static_cast<double>(realMs) / kTimeScale;
}

// The first text after the stop that reports it.
uint64_t ActedAt(RecordingWindow& window, uint32_t key, uint64_t stopAt) {
  for (const RecordingWindow::Event& e : window.Events()) {
    if (e.atMs < stopAt || e.message != WM_APP_UPDATE_STATUS || e.status.key != key) continue;
    const std::string text = e.status.text;
    if (text == "Cancelled by user!" || text == "Cancelled by user") return e.atMs;
  }
  return 0;
}

bool RunStep(uint32_t key, const Step& step, sim::Simulator& simulator, uint32_t address,
             const campaign::FirmwareFile& small, const campaign::FirmwareFile& big,
             bench::Report& report) {
  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  engine.SetDeviceAdminPassword(kAdminPassword);
  engine.CheckFirmwareFile((step.bigFile ? big : small).path.c_str());
  std::map<uint32_t, DeviceStateRecord> records = campaign::SearchPlant();
  auto it = records.find(address);
  if (it == records.end()) return false;
  engine.AddDevice(key, campaign::MakeEntry(it->first, it->second), false, true);
  const uint32_t toggles = simulator.Query(address).toggles;
  engine.ResetCounters();
  engine.MarkDevice(0, true);
  if (!engine.Start() || !window.WaitForStatus(key, step.trigger, 600000)) return false;
  for (int i = 0; step.afterToggle && i < 100000; ++i) {
    if (simulator.Query(address).toggles > toggles) break;
    usleep(100);
  }
  platform::SleepMs(step.delayMs);
  const uint64_t stopAt = platform::MonotonicMs();
  engine.RequestStop();
  if (step.giveUp) engine.RequestStop();
  if (!window.WaitForDone(600000)) return false;
  const uint64_t endAt = platform::MonotonicMs();
  engine.WaitForEnd();
  const uint64_t actedAt = ActedAt(window, key, stopAt);
  const std::string name = std::string("stop_") + step.name;
  if (actedAt == 0) {
    report.Unmeasured(name + "_acted_ms", "no text reported the stop");
  } else {
    report.AtMost(name + "_acted_ms", std::round(Nominal(actedAt - stopAt)), "ms", kActLimitMs,
                  "nominal");
  }
  report.Shown(name + "_end_ms", std::round(Nominal(endAt - stopAt)), "ms", "nominal");
  return true;
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "campaign_stop_bench: test network: %s\n", reason.c_str());
    return 77;
  }
  g_pFactory = new CFactoryMaintenanceTool();
  platform::SetTimeScale(kTimeScale);

  std::vector<sim::DeviceConfig> devices(kStepCount);
  for (uint32_t i = 0; i < kStepCount; ++i) {
    devices[i].address = sim::PlantAddress(0, i);
    devices[i].measurementRunning = kSteps[i].running;
    devices[i].adminPassword = kAdminPassword;
    devices[i].restartSilentMs = kSteps[i].restartSilent;
  }
  sim::Simulator simulator;
  if (!simulator.Start(devices, kTimeScale)) {
    std::fprintf(stderr, "campaign_stop_bench: simulator did not start\n");
    return 1;
  }
  char dir[] = "/tmp/qmt-stop-bench-XXXXXX";
  campaign::FirmwareFile small;
  campaign::FirmwareFile big;
  if (mkdtemp(dir) == nullptr ||
      !campaign::WriteFirmwareFile(dir, "firmware2_0_0_0.qn", 12000, &small) ||
      !campaign::WriteFirmwareFile(dir, "firmware2_0_0_1.qn", 60000000, &big)) {
    std::fprintf(stderr, "campaign_stop_bench: cannot write the firmware files\n");
    return 1;
  }
  int status = 0;
  bench::Report report;
  for (uint32_t i = 0; i < kStepCount; ++i) {
    if (!RunStep(0, kSteps[i], simulator, devices[i].address, small, big, report)) {
      std::fprintf(stderr, "campaign_stop_bench: step %s did not run\n", kSteps[i].name);
      status = 1;
    }
  }
  unlink(small.path.c_str());
  unlink(big.path.c_str());
  rmdir(dir);
  return status != 0 ? status : report.ExitCode();
}
