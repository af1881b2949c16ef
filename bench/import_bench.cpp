// Import of an address file of 1,000,000 lines that lie outside every local
// subnet (so nothing is probed), in real time:
//   import_1M_lines_ms   the whole import, from the worker's start to its
//                        close message (includes its 1000 ms wait before
//                        reading); limit 5000
//   import_cancel_ms     from the cancel to the worker's end while the file
//                        is being read (includes the 100 ms the stop sleeps)
//
// Runs in the test network, where the adapters are the harness's own.

#include <unistd.h>
#include <cmath>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/address_import.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "tests/support/test_network.h"
#include "update/fw_updater.h"

namespace {

constexpr uint32_t kLines = 1000000;
constexpr double kImportLimitMs = 5000;
// 198.18.0.0/15, the range set aside for benchmarks: on no adapter here.
constexpr uint32_t kFirstAddress = 0xC6120000u;

class CloseWatch : public CWindowLink {
 public:
  bool Post(uint32_t message, PostedRecord) override {
    if (message != WM_APP_CLOSE) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    changed_.notify_all();
    return true;
  }
  void ShowMessageBox(const std::string&, const std::string&, uint32_t) override {}
  void WaitForClose() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
};

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string AddressText(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// False when any address of the file would be probed on this machine.
bool WriteAddressFile(const std::string& path) {
  std::vector<uint32_t> addresses(kLines);
  for (uint32_t i = 0; i < kLines; ++i) addresses[i] = kFirstAddress + i;
  std::unique_ptr<bool[]> answers(new bool[kLines]());
  if (!CUnicastIPChecker::AreOnLocalSubnet(addresses.data(), kLines, answers.get())) return false;
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  for (uint32_t i = 0; i < kLines; ++i) {
    if (answers[i]) {
      std::fclose(file);
      return false;
    }
    std::fprintf(file, "%s\n", AddressText(addresses[i]).c_str());
  }
  return std::fclose(file) == 0;
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "import_bench: needs the test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(1.0);
  char path[] = "/tmp/qmt-import-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  if (!WriteAddressFile(path)) {
    std::fprintf(stderr, "import_bench: cannot write a file of remote addresses\n");
    unlink(path);
    return 1;
  }
  CFWUpdater engine;
  bench::Report report;
  {
    CAddressImport import(DefaultImportChecks(&engine));
    import.SetImportFile(path);
    CloseWatch watch;
    auto start = std::chrono::steady_clock::now();
    import.StartWorker(&watch);
    watch.WaitForClose();
    double total = MsSince(start);
    import.StopImportWorker(nullptr);
    report.AtMost("import_1M_lines_ms", std::round(total), "ms", kImportLimitMs,
                  "1000000 remote lines, 1000 ms wait included; not reachable: " +
                      std::to_string(import.Counts().NotReachableCount));
  }
  {
    CAddressImport import(DefaultImportChecks(&engine));
    import.SetImportFile(path);
    CloseWatch watch;
    import.StartWorker(&watch);
    // Into the reading: past the worker's first wait.
    usleep(1100 * 1000);
    auto start = std::chrono::steady_clock::now();
    import.StopImportWorker(nullptr);
    double stop = MsSince(start);
    if (import.Completed()) {
      report.Unmeasured("import_cancel_ms", "the reading had ended before the cancel");
    } else {
      report.Shown("import_cancel_ms", std::round(stop), "ms",
                   "cancel while reading; 100 ms stop sleep included");
    }
  }
  unlink(path);
  return report.ExitCode();
}
