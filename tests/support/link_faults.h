#pragma once

// Packet faults on the plant side of the test network, made with nftables in
// the plant namespace. Everything is removed again on destruction.

#include <cstdint>
#include <set>
#include <string>

namespace testnet {

class LinkFaults {
 public:
  LinkFaults() = default;
  ~LinkFaults();
  LinkFaults(const LinkFaults&) = delete;
  LinkFaults& operator=(const LinkFaults&) = delete;

  // Drops about percent % of the UDP datagrams of the state protocol (ports
  // 2364 and 2365), both directions.
  bool DropStateDatagrams(int percent);
  // Drops about percent % of the answers the devices send (source port 2365)
  // and records the source of every answer that passed.
  bool DropStateAnswers(int percent);
  // The device addresses of answers that passed DropStateAnswers.
  std::set<uint32_t> PassedAnswerSources();
  // Drops every multicast state request, as a switch that filters multicast
  // would; unicast still passes.
  bool BlockMulticastRequests();
  // Drops about percent % of the TCP segments that carry data on ports 80 and
  // 1100, both directions; connection set-up and resets always pass, so a
  // drop costs a retransmission and not a connect time-out.
  bool DropTcpData(int percent);
  // Lowers the retransmission floor of both ends of pair 0 so a dropped
  // segment is sent again well within a scaled receive time-out.
  static bool FastRetransmit();

  void Clear();

 private:
  bool EnsureTable();
  bool table_ = false;
};

// Runs a shell command inside the plant namespace; its standard output.
std::string PlantOutput(const std::string& command);

}  // namespace testnet
