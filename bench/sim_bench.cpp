// How fast the pieces under a search answer, in real time: the simulator's
// 1000 devices answering one multicast request, and the state sender's
// collect over a socket with nothing queued.
//
// Prints BENCH sim_answers_1000_ms (at most 500 ms: a few on an idle machine)
// and state_sender_empty_collect_ms (worst of 1000 collects, at most 50 ms:
// nothing queued means no wait).

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "bench/bench_report.h"
#include "discovery/device_state_map.h"
#include "discovery/state_sender.h"
#include "platform/time_scale.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

constexpr uint32_t kDevices = 1000;
constexpr uint32_t kGroup = 0xE0000580;  // 224.0.5.128
constexpr uint16_t kRequestPort = 2364;
constexpr uint16_t kAnswerPort = 49153;
constexpr int kQuietMs = 1000;
constexpr int kCollects = 1000;

// Sends one multicast state request and counts the devices that answer;
// elapsedMs is the time to the last answer.
size_t AnswersToOneRequest(uint64_t* elapsedMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kAnswerPort);
  ip_mreqn interface {};
  interface.imr_ifindex = static_cast<int>(if_nametoindex("tool0"));
  int buffer = 8 << 20;  // a thousand answers arrive at once
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0) {
    close(fd);
    return 0;
  }
  const uint8_t request[] = {0x09, 0x6C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02};
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kRequestPort);
  group.sin_addr.s_addr = htonl(kGroup);
  const uint64_t start = platform::MonotonicMs();
  uint64_t last = start;
  std::set<uint32_t> sources;
  if (sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group)) ==
      static_cast<ssize_t>(sizeof(request))) {
    while (sources.size() < kDevices) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, kQuietMs) <= 0) break;
      uint8_t answer[1500];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      if (recvfrom(fd, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
        break;
      sources.insert(ntohl(from.sin_addr.s_addr));
      last = platform::MonotonicMs();
    }
  }
  close(fd);
  *elapsedMs = last - start;
  return sources.size();
}

}  // namespace

int main() {
  std::string reason;
  if (!testnet::Available(&reason)) {
    std::fprintf(stderr, "sim_bench: needs the test network: %s\n", reason.c_str());
    return 77;
  }
  bench::Report report;
  {
    sim::Simulator simulator;
    if (!simulator.Start(sim::MakePlant(kDevices, sim::PlantAddress(0, 0)), 0.01)) {
      std::fprintf(stderr, "sim_bench: the simulator did not start\n");
      return 1;
    }
    uint64_t elapsedMs = 0;
    const size_t answered = AnswersToOneRequest(&elapsedMs);
    if (answered < kDevices) {
      report.Unmeasured("sim_answers_1000_ms", std::to_string(answered) + " of " +
                                                   std::to_string(kDevices) + " devices answered");
    } else {
      report.AtMost("sim_answers_1000_ms", static_cast<double>(elapsedMs), "ms", 500,
                    "one multicast request to the last answer");
    }
  }

  CxKAVStateSender sender(StateSenderSettings(), 0);
  DeviceStateMap map;
  uint64_t worstMs = 0;
  for (int i = 0; i < kCollects; ++i) {
    const uint64_t start = platform::MonotonicMs();
    sender.CollectStates(map);
    worstMs = std::max<uint64_t>(worstMs, platform::MonotonicMs() - start);
  }
  report.AtMost("state_sender_empty_collect_ms", static_cast<double>(worstMs), "ms", 50,
                "nothing queued, worst of 1000");
  return report.ExitCode();
}
