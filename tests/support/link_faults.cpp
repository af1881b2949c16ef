/*
 * Injects packet loss on the plant side by running nft through a shell in the plant namespace. The
 * fault methods first have EnsureTable create one table with an input and an output chain, then
 * append rules to it, so faults add up until Clear deletes the table. Percentages become a random
 * number from 0 to 99 compared with the limit: 30 drops on 0 to 29, 0 drops nothing and 100
 * everything.
 */
#include "tests/support/link_faults.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_network.h"

namespace testnet {
namespace {

constexpr char kTable[] = "inet qmtfaults";

int Plant(const std::string& command) {
  return RunInPlant({"sh", "-c", command});
}

// Both hooks see every packet of the plant's links, in and out.
std::string Chains() {
  std::string t = kTable;
  return "nft add table " + t + " && nft 'add chain " + t +
         " in { type filter hook input priority 0; }' && nft 'add chain " + t +
         " out { type filter hook output priority 0; }'";
}

}  // namespace

LinkFaults::~LinkFaults() {
  Clear();
}

// Created on first use and remembered in table_, which turns true only when the table and both
// chains were accepted.
bool LinkFaults::EnsureTable() {
  if (table_) return true;
  table_ = Plant(Chains()) == 0;
  return table_;
}

bool LinkFaults::DropStateDatagrams(int percent) {
  if (!EnsureTable()) return false;
  std::string t = kTable;
  std::string drop = " numgen random mod 100 '<' " + std::to_string(percent) + " drop";
  return Plant("nft add rule " + t + " in udp dport '{ 2364, 2365 }'" + drop + " && nft add rule " +
               t + " out udp sport 2365" + drop) == 0;
}

// Rule order matters: a dropped answer never reaches the second rule, so the passed set holds only
// sources whose answer got through.
bool LinkFaults::DropStateAnswers(int percent) {
  if (!EnsureTable()) return false;
  std::string t = kTable;
  return Plant("nft 'add set " + t +
               " passed { type ipv4_addr; flags dynamic; size 65535; }' && nft add rule " + t +
               " out udp sport 2365 numgen random mod 100 '<' " + std::to_string(percent) +
               " drop && nft add rule " + t + " out udp sport 2365 add @passed '{ ip saddr }'") ==
         0;
}

std::set<uint32_t> LinkFaults::PassedAnswerSources() {
  std::set<uint32_t> sources;
  std::string listing = PlantOutput(std::string("nft list set ") + kTable + " passed");
  // Every run of digits and dots that parses as a dotted address.
  const std::string allowed = "0123456789.";
  for (size_t start = listing.find_first_of(allowed); start != std::string::npos;) {
    const size_t end = listing.find_first_not_of(allowed, start);
    const std::string word = listing.substr(start, end == std::string::npos ? end : end - start);
    in_addr parsed{};
    if (inet_pton(AF_INET, word.c_str(), &parsed) == 1) sources.insert(ntohl(parsed.s_addr));
    start = end == std::string::npos ? end : listing.find_first_of(allowed, end);
  }
  return sources;
}

bool LinkFaults::BlockMulticastRequests() {
  if (!EnsureTable()) return false;
  return Plant(std::string("nft add rule ") + kTable + " in udp dport 2364 drop") == 0;
}

bool LinkFaults::DropTcpData(int percent) {
  if (!EnsureTable()) return false;
  std::string t = kTable;
  // An IPv4 header of 20 bytes and the longest TCP header of 60 make 80, so a longer packet must
  // carry data. Bare acknowledgements pass, as do data segments short enough to stay within 80
  // bytes.
  std::string match = " tcp flags '&' '(syn|rst)' == 0 meta length '>' 80";
  std::string drop = " numgen random mod 100 '<' " + std::to_string(percent) + " drop";
  return Plant("nft add rule " + t + " in tcp dport '{ 80, 1100 }'" + match + drop +
               " && nft add rule " + t + " out tcp sport '{ 80, 1100 }'" + match + drop) == 0;
}

bool LinkFaults::FastRetransmit() {
  // Connected routes of pair 0; the tool side runs in this namespace.
  const char* tool =
      "ip route change 10.201.0.0/16 dev tool0 proto kernel scope link "
      "src 10.201.0.1 rto_min 5ms";
  const char* plant =
      "ip route change 10.201.0.0/16 dev plant0 proto kernel scope link "
      "src 10.201.0.2 rto_min 5ms";
  return std::system(tool) == 0 && Plant(plant) == 0;
}

// Deleting the table takes its chains, rules and the passed set along; the next fault builds a new
// one.
void LinkFaults::Clear() {
  if (!table_) return;
  Plant(std::string("nft delete table ") + kTable);
  table_ = false;
}

// The command is wrapped in single quotes, so it must not contain any itself. Errors are
// discarded, and a failed command gives whatever it printed, possibly nothing.
std::string PlantOutput(const std::string& command) {
  std::string line = "ip netns exec " + PlantNamespace() + " sh -c '" + command + "' 2>/dev/null";
  std::string output;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

}  // namespace testnet
