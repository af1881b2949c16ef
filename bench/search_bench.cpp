// Multicast search over 1000 simulated devices on one plant, in real time:
// every device must be listed, and the search must end close to its fixed
// 3000 ms wait.
//
// Prints BENCH search_found and search_overhead_ms (the worst of the rounds).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "discovery/device_state_record.h"
#include "discovery/state_sender_list.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr uint32_t kDevices = 1000;
constexpr int kRounds = 3;
constexpr uint32_t kSearchWaitMs = 3000;

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    fprintf(stderr, "search_bench: needs the test network: %s\n", reason.c_str());
    return 77;
  }
  platform::SetTimeScale(1.0);

  const std::vector<sim::DeviceConfig> plant = sim::MakePlant(kDevices, sim::PlantAddress(0, 0));
  std::set<uint32_t> simulated;
  for (const sim::DeviceConfig& device : plant) simulated.insert(device.address);
  sim::Simulator simulator;
  if (!simulator.Start(plant, 1.0)) {
    fprintf(stderr, "search_bench: the simulator did not start\n");
    return 1;
  }

  size_t worstFound = simulated.size();
  int64_t worstOverheadMs = 0;
  for (int round = 0; round < kRounds; ++round) {
    CxKAVStateSenderList list;
    list.Build();
    std::set<uint32_t> found;
    uint32_t address = 0;
    DeviceStateRecord record;
    const uint64_t start = platform::MonotonicMs();
    for (bool more = list.Search(true, address, record); more;
         more = list.Search(false, address, record)) {
      if (simulated.count(address)) found.insert(address);
    }
    const uint64_t elapsed = platform::MonotonicMs() - start;  // the read-out included
    const int64_t overhead = static_cast<int64_t>(elapsed) - kSearchWaitMs;
    fprintf(stderr, "round %d: %zu of %zu devices, %llu ms\n", round + 1, found.size(),
            simulated.size(), static_cast<unsigned long long>(elapsed));
    worstFound = std::min(worstFound, found.size());
    worstOverheadMs = std::max(worstOverheadMs, overhead);
  }

  printf("BENCH search_found %zu/%zu devices\n", worstFound, simulated.size());
  printf("BENCH search_overhead_ms %lld ms\n", static_cast<long long>(worstOverheadMs));
  return worstFound == simulated.size() ? 0 : 1;
}
