/*
 * Searches the network for devices and lists the answers in the table and the engine.
 * RunDeviceSearch empties the engine's list, collects the replies, drops those from other subnets
 * and then appends rows in serial number order, followed by the kept manual devices. Listing
 * numbers its keys from 0, so both the table and the engine's list have to be empty before it
 * starts.
 */
#include "frontend/device_search.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "discovery/state_message.h"
#include "discovery/state_sender_list.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/device_table.h"
#include "platform/time_scale.h"
#include "update/fw_updater.h"

namespace {
constexpr uint32_t kNoSerialYet = 999999999;
// As the sender list reads the adapter list: the size of its text buffers and
// the adapters it leaves out.
}  // namespace

uint32_t SerialNumberValue(const DeviceStateRecord& record) {
  // The field need not hold a NUL; parse a terminated copy.
  char text[sizeof(record.SerialNumber) + 1];
  std::memcpy(text, record.SerialNumber, sizeof(record.SerialNumber));
  text[sizeof(record.SerialNumber)] = '\0';
  // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would be
  // taken for this conversion's.
  errno = 0;
  unsigned long long value = std::strtoull(text, nullptr, 10);
  // The 64-bit result is limited here: "4294967296" is one above the 32-bit range and gives
  // 0xFFFFFFFF. OrderBySerial then leaves such a number out, as it is above kNoSerialYet.
  if (errno == ERANGE || value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

std::vector<size_t> OrderBySerial(const std::vector<SearchReply>& replies) {
  struct Candidate {
    uint32_t serial;
    size_t index;
  };
  // Serials 500, 0, 300, 500 at indexes 0 to 3 leave the candidates (500,0), (300,2), (500,3).
  // Sorted they are (300,2), (500,0), (500,3), and the second 500 is skipped, so the result is 2,
  // 0.
  std::vector<Candidate> candidates;
  candidates.reserve(replies.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    uint32_t serial = SerialNumberValue(replies[i].record);
    if (serial == 0 || serial >= kNoSerialYet) continue;
    candidates.push_back({serial, i});
  }
  // Index order is address order, so the first of equal serials is the lowest.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.serial != b.serial ? a.serial < b.serial : a.index < b.index;
  });
  std::vector<size_t> order;
  order.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && candidates[i].serial == candidates[i - 1].serial) continue;
    order.push_back(candidates[i].index);
  }
  return order;
}

SearchOutcome ListSearchResults(CDeviceTable& table, CFWUpdater& updater,
                                const std::vector<SearchReply>& replies) {
  SearchOutcome outcome;
  outcome.repliesKept = static_cast<uint32_t>(replies.size());
  // AddDeviceRow and ReAddManualDevice advance the key by one for each row they append, while
  // skipped devices use none. In a table that starts empty, key and row index therefore stay
  // equal, which CDeviceTable::RemoveRow relies on.
  uint32_t nextKey = 0;
  for (size_t index : OrderBySerial(replies)) {
    const SearchReply& reply = replies[index];
    if (table.IsDeviceListed(reply.record)) continue;
    table.AddDeviceRow(updater, nextKey, reply.address, reply.record, false);
    ++outcome.devicesFound;
  }
  DeviceEntry entry{};
  bool first = true;
  // This runs after the replies so that IsDeviceListed already sees their rows.
  while (updater.NextManualDevice(entry, first)) {
    if (table.IsDeviceListed(entry.record)) continue;
    table.ReAddManualDevice(updater, nextKey, entry);
    ++outcome.manualListed;
  }
  return outcome;
}

std::vector<std::string> EmptySearchHint(const std::vector<SearchedAdapter>& adapters) {
  if (adapters.empty()) return {"No network adapter to search on was found."};
  std::string searched = "Searched on ";
  std::string ports;
  for (size_t i = 0; i < adapters.size(); ++i) {
    const char* separator = i == 0 ? "" : ", ";
    searched += separator + adapters[i].name + " (" + adapters[i].address + ")";
    ports += separator + std::to_string(adapters[i].port);
  }
  return {searched + ".", "A local firewall must let the UDP answers in: port " + ports +
                              (adapters.size() == 1 ? " (search)" : " (search, one per adapter)") +
                              " and port " + std::to_string(kUnicastLocalPort) +
                              " (address probes)."};
}

SearchReplies CollectSearchReplies(CUnicastIPChecker& checker) {
  SearchReplies out;
  CxKAVStateSenderList senders;
  senders.Build();
  out.adapters = senders.Adapters();
  // The state map keeps the first record per address and hands them out in
  // ascending address order, which OrderBySerial relies on.
  std::vector<SearchReply>& replies = out.replies;
  SearchReply reply{};
  bool newSearch = true;
  while (senders.Search(newSearch, reply.address, reply.record)) {
    // The first call to Search includes the wait, so the time is taken once, when it returns with
    // the first reply. If it returns none, newSearch is still true after the loop and the time is
    // taken there.
    if (newSearch) out.waitEnded = platform::MonotonicMs();
    newSearch = false;
    replies.push_back(reply);
  }
  if (newSearch) out.waitEnded = platform::MonotonicMs();
  // Replies from outside every local subnet are dropped; one reading of the
  // adapter list serves them all.
  std::vector<uint32_t> addresses(replies.size());
  for (size_t i = 0; i < replies.size(); ++i) addresses[i] = replies[i].address;
  // A plain array is used because std::vector<bool> packs its elements and cannot supply a bool
  // pointer. The extra element keeps the size above zero when there are no replies.
  std::unique_ptr<bool[]> local(new bool[replies.size() + 1]);
  checker.AreOnLocalSubnet(addresses.data(), addresses.size(), local.get());
  // Compacts in place: kept never passes i, so no unread reply is overwritten and the address
  // order survives. With the flags true, false, true, reply 2 moves to slot 1 and two remain.
  size_t kept = 0;
  for (size_t i = 0; i < replies.size(); ++i) {
    if (local[i]) replies[kept++] = replies[i];
  }
  replies.resize(kept);
  return out;
}

SearchOutcome RunDeviceSearch(CDeviceTable& table, CFWUpdater& updater,
                              CUnicastIPChecker& checker) {
  updater.ClearDeviceList();
  SearchReplies found = CollectSearchReplies(checker);
  SearchOutcome outcome = ListSearchResults(table, updater, found.replies);
  // Covers the subnet filter as well as the filling of the table, but not the wait for answers.
  outcome.fillMs = platform::MonotonicMs() - found.waitEnded;
  outcome.adapters = std::move(found.adapters);
  return outcome;
}
