// Multicast search over 1000 simulated devices on one plant, in real time:
// every device must be listed, and the search must end close to its fixed
// 3000 ms wait. Then one search while a host on the link, answering from an
// address of another subnet, floods it with 200,000 state messages: every
// real device must still be listed, none of the foreign ones, and the
// search's peak resident memory may grow by less than 10 MB.
//
// Prints BENCH search_found and search_overhead_ms (the worst of the rounds),
// then the search_flood_* figures.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "discovery/device_state_record.h"
#include "discovery/state_sender_list.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr uint32_t kDevices = 1000;
constexpr int kRounds = 3;
constexpr uint32_t kSearchWaitMs = 3000;
constexpr uint32_t kFloodDevices = 200;
constexpr uint32_t kFloodDatagrams = 200000;
constexpr double kFloodGrowthLimitMB = 10.0;
constexpr double kOverheadLimitMs = 50;
const uint32_t kForeignSource = sim::MakeAddress(192, 168, 99, 8);

// A field of /proc/self/status in kB, 0 when it cannot be read.
uint64_t StatusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::stoull(line.substr(length + 1));
  }
  return 0;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

// Every address one new search of a fresh list hands out.
std::vector<uint32_t> SearchOnce(uint64_t* elapsedMs) {
  CxKAVStateSenderList list;
  list.Build();
  std::vector<uint32_t> found;
  uint32_t address = 0;
  DeviceStateRecord record;
  const uint64_t start = platform::MonotonicMs();
  for (bool more = list.Search(true, address, record); more;
       more = list.Search(false, address, record))
    found.push_back(address);
  *elapsedMs = platform::MonotonicMs() - start;  // the read-out included
  return found;
}

bool PlainRounds(sim::Simulator& simulator, bench::Report& report) {
  const std::vector<sim::DeviceConfig> plant = sim::MakePlant(kDevices, sim::PlantAddress(0, 0));
  std::set<uint32_t> simulated;
  for (const sim::DeviceConfig& device : plant) simulated.insert(device.address);
  if (!simulator.Start(plant, 1.0)) {
    fprintf(stderr, "search_bench: the simulator did not start\n");
    return false;
  }
  size_t worstFound = simulated.size();
  int64_t worstOverheadMs = 0;
  for (int round = 0; round < kRounds; ++round) {
    uint64_t elapsed = 0;
    std::set<uint32_t> found;
    for (uint32_t address : SearchOnce(&elapsed)) {
      if (simulated.count(address)) found.insert(address);
    }
    const int64_t overhead = static_cast<int64_t>(elapsed) - kSearchWaitMs;
    fprintf(stderr, "round %d: %zu of %zu devices, %llu ms\n", round + 1, found.size(),
            simulated.size(), static_cast<unsigned long long>(elapsed));
    worstFound = std::min(worstFound, found.size());
    worstOverheadMs = std::max(worstOverheadMs, overhead);
  }
  simulator.Stop();
  report.AtLeast("search_found", static_cast<double>(worstFound), "devices",
                 static_cast<double>(simulated.size()), "fewest of the rounds");
  report.AtMost("search_overhead_ms", static_cast<double>(worstOverheadMs), "ms", kOverheadLimitMs,
                "past the 3000 ms wait, worst of the rounds");
  return worstFound == simulated.size();
}

bool FloodRound(sim::Simulator& simulator, bench::Report& report) {
  // The flooding host comes first, so the real answers arrive behind it.
  std::vector<sim::DeviceConfig> plant(1);
  plant[0].address = sim::PlantAddress(0, kFloodDevices);
  plant[0].answerSource = kForeignSource;
  plant[0].floodCount = kFloodDatagrams;
  std::set<uint32_t> real;
  for (const sim::DeviceConfig& device : sim::MakePlant(kFloodDevices, sim::PlantAddress(0, 0))) {
    plant.push_back(device);
    real.insert(device.address);
  }
  if (!simulator.Start(plant, 1.0)) {
    fprintf(stderr, "search_bench: the flood simulator did not start\n");
    return false;
  }
  const uint64_t residentBefore = StatusKB("VmRSS");
  const bool peakReset = ResetPeakResident();
  uint64_t elapsed = 0;
  const std::vector<uint32_t> found = SearchOnce(&elapsed);
  const uint64_t peak = peakReset ? StatusKB("VmHWM") : StatusKB("VmRSS");
  simulator.Stop();

  size_t realFound = 0;
  for (uint32_t address : found) realFound += real.count(address);
  const size_t foreign = found.size() - realFound;
  const double growthMB = peak > residentBefore ? (peak - residentBefore) / 1024.0 : 0.0;
  fprintf(stderr, "flood: %zu of %zu devices, %zu foreign rows, %llu ms, %.1f MB\n", realFound,
          real.size(), foreign, static_cast<unsigned long long>(elapsed), growthMB);
  report.AtLeast("search_flood_found", static_cast<double>(realFound), "devices",
                 static_cast<double>(real.size()),
                 std::to_string(kFloodDatagrams) + " foreign datagrams");
  report.AtMost("search_flood_foreign_rows", static_cast<double>(foreign), "rows", 0);
  report.AtMost("search_flood_rss_growth_MB", std::round(growthMB * 10) / 10, "MB",
                kFloodGrowthLimitMB, "peak");
  return realFound == real.size() && foreign == 0 && growthMB < kFloodGrowthLimitMB;
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    fprintf(stderr, "search_bench: needs the test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(1.0);
  sim::Simulator simulator;
  bench::Report report;
  const bool plain = PlainRounds(simulator, report);
  const bool flood = FloodRound(simulator, report);
  return plain && flood ? report.ExitCode() : 1;
}
