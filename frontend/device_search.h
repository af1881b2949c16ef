#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/device_state_record.h"
#include "discovery/state_sender_list.h"

class CDeviceTable;
class CFWUpdater;
class CUnicastIPChecker;

struct SearchReply {
  uint32_t address;
  DeviceStateRecord record;
};

// The serial number text read as the unsigned-long conversion with base 10
// reads it, limited to 32 bits: no digits give 0, too large gives 0xFFFFFFFF.
uint32_t SerialNumberValue(const DeviceStateRecord& record);

// The replies (ascending by address) to list, in listing order: ascending
// serial number, for equal numbers only the lowest address, and nothing whose
// number is 0 or 999999999 or more. O(n log n).
std::vector<size_t> OrderBySerial(const std::vector<SearchReply>& replies);

// An adapter the search sends on: its name, its first IPv4 address and the
// local UDP port its answers come back to.
using SearchedAdapter = CxKAVStateSenderList::Adapter;

// Why a search may have heard nothing: the adapters searched (name and
// address) and the UDP ports a local firewall has to let in. Plain text,
// adapter names as the system gives them (the caller escapes).
std::vector<std::string> EmptySearchHint(const std::vector<SearchedAdapter>& adapters);

struct SearchOutcome {
  uint32_t repliesKept = 0;   // replies from local subnets; none: "No QUINTOR found"
  uint32_t devicesFound = 0;  // rows the search itself appended
  uint32_t manualListed = 0;  // kept manual devices listed again
  uint64_t fillMs = 0;        // from the end of the search's wait to the full table
  std::vector<SearchedAdapter> adapters;
};

// The network half of a search: one sender per adapter, 3 s wait, replies
// from local subnets only, in ascending address order. Touches neither a
// table nor the engine's lists, so a window runs it on a worker thread.
struct SearchReplies {
  std::vector<SearchReply> replies;
  std::vector<SearchedAdapter> adapters;
  uint64_t waitEnded = 0;  // monotonic ms at the end of the wait
};
SearchReplies CollectSearchReplies(CUnicastIPChecker& checker);

// Steps after the replies are in: order them, append the rows and entries,
// then list the kept manual devices that no row shows yet. The manual devices
// are listed also after a search that kept no reply.
SearchOutcome ListSearchResults(CDeviceTable& table, CFWUpdater& updater,
                                const std::vector<SearchReply>& replies);

// A whole search: ClearDeviceList, CollectSearchReplies, ListSearchResults. Empties the engine's
// device list first; the caller empties the table (it does so before the wait, so the window paints
// an empty table while it waits).
SearchOutcome RunDeviceSearch(CDeviceTable& table, CFWUpdater& updater, CUnicastIPChecker& checker);
