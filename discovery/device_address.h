#pragma once

#include <cstdint>
#include <vector>

// What this PC's networks say about an address, read once from the system
// and then asked as often as needed: its own addresses (every interface),
// the broadcast addresses of its subnets, and the subnet (first address and
// mask) of every search adapter.
class CLocalNetworks {
 public:
  // Reads the system's lists. False, leaving a view that admits no device,
  // when they cannot be read.
  bool Read();

  // A view of the caller's choosing (tests). An adapter's address counts as
  // one of this PC's addresses, its subnet's broadcast as a broadcast.
  void AddAdapter(uint32_t address, uint32_t mask, uint32_t interfaceIndex);
  // An address of this PC outside the search adapters (loopback, a tunnel,
  // a second address); broadcast 0 when its interface has none.
  void AddOwnAddress(uint32_t address, uint32_t mask, uint32_t broadcast);

  // Whether Read succeeded or the view was filled by hand.
  bool Known() const { return known_; }
  bool IsOwnAddress(uint32_t address) const;
  bool IsSubnetBroadcast(uint32_t address) const;
  // In the subnet of any search adapter.
  bool IsOnLocalSubnet(uint32_t address) const;
  // In the subnet of the search adapter with this interface index.
  bool IsOnAdapterSubnet(uint32_t address, uint32_t interfaceIndex) const;

 private:
  struct Subnet {
    uint32_t address;
    uint32_t mask;
    uint32_t interfaceIndex;
  };

  void AddBroadcasts(uint32_t address, uint32_t mask, uint32_t broadcast);

  bool known_ = false;
  std::vector<Subnet> adapters_;
  std::vector<uint32_t> own_;
  std::vector<uint32_t> broadcasts_;
};

// Addresses that are never a device: 0.0.0.0/8, loopback 127.0.0.0/8, and
// multicast and reserved 224.0.0.0/3 (the limited broadcast included).
bool IsReservedAddress(uint32_t address);

// The one rule for "may this address be a device": every path applies it
// before it lists, probes, logs into or updates an address. False for a
// reserved address, a broadcast of one of this PC's subnets, one of this
// PC's own addresses, and for every address when the view is not known.
bool MayBeDeviceAddress(uint32_t address, const CLocalNetworks& networks);
// The same over a fresh reading of the system's lists.
bool MayBeDeviceAddress(uint32_t address);
