/*
 * Decides whether an IPv4 address could belong to a device, comparing addresses as host-order
 * integers. Read fills three lists from two system sources: the search adapters give the subnets,
 * the IPv4 address list gives own addresses and broadcasts. MayBeDeviceAddress then rejects by
 * first octet and by lookup in the own and broadcast lists, and admits nothing until the view is
 * known.
 */
#include "discovery/device_address.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/nic_properties.h"

namespace {

bool Contains(const std::vector<uint32_t>& addresses, uint32_t address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

uint32_t DottedToHost(const char* text) {
  in_addr address;
  if (inet_pton(AF_INET, text, &address) != 1) return 0;
  return ntohl(address.s_addr);
}

}  // namespace

bool CLocalNetworks::Read() {
  *this = CLocalNetworks();
  // Collected locally and moved into adapters_ only after both lists are read, so a failure leaves
  // the view empty and unknown.
  std::vector<Subnet> adapters;
  const bool listed = CNICPropertiesMaintenanceTool::ForEachAdapter([&](const AdapterInfo& info) {
    adapters.push_back(
        {DottedToHost(info.addressText), DottedToHost(info.maskText), info.interfaceIndex});
    return true;
  });
  std::vector<IPv4AddressInfo> addresses;
  if (!listed || !CNICPropertiesMaintenanceTool::ReadIPv4Addresses(addresses)) return false;
  adapters_ = std::move(adapters);
  for (const IPv4AddressInfo& info : addresses)
    AddOwnAddress(info.address, info.mask, info.broadcast);
  // Needed for an empty address list, where AddOwnAddress never runs to set it.
  known_ = true;
  return true;
}

void CLocalNetworks::AddAdapter(uint32_t address, uint32_t mask, uint32_t interfaceIndex) {
  adapters_.push_back({address, mask, interfaceIndex});
  AddOwnAddress(address, mask, 0);
}

void CLocalNetworks::AddOwnAddress(uint32_t address, uint32_t mask, uint32_t broadcast) {
  known_ = true;
  if (!Contains(own_, address)) own_.push_back(address);
  AddBroadcasts(address, mask, broadcast);
}

void CLocalNetworks::AddBroadcasts(uint32_t address, uint32_t mask, uint32_t broadcast) {
  if (broadcast != 0 && !Contains(broadcasts_, broadcast)) broadcasts_.push_back(broadcast);
  // A /31 or /32 has no broadcast address of its own.
  if ((~mask) < 3) return;
  const uint32_t directed = (address & mask) | ~mask;
  if (!Contains(broadcasts_, directed)) broadcasts_.push_back(directed);
}

bool CLocalNetworks::IsOwnAddress(uint32_t address) const {
  return Contains(own_, address);
}

bool CLocalNetworks::IsSubnetBroadcast(uint32_t address) const {
  return Contains(broadcasts_, address);
}

bool CLocalNetworks::IsOnLocalSubnet(uint32_t address) const {
  return std::any_of(adapters_.begin(), adapters_.end(), [address](const Subnet& subnet) {
    return (subnet.address & subnet.mask) == (address & subnet.mask);
  });
}

bool CLocalNetworks::IsOnAdapterSubnet(uint32_t address, uint32_t interfaceIndex) const {
  return std::any_of(adapters_.begin(), adapters_.end(), [&](const Subnet& subnet) {
    return subnet.interfaceIndex == interfaceIndex &&
           (subnet.address & subnet.mask) == (address & subnet.mask);
  });
}

bool IsReservedAddress(uint32_t address) {
  const uint32_t first = address >> 24;
  return first == 0 || first == 127 || first >= 224;
}

bool MayBeDeviceAddress(uint32_t address, const CLocalNetworks& networks) {
  if (!networks.Known() || IsReservedAddress(address)) return false;
  return !networks.IsOwnAddress(address) && !networks.IsSubnetBroadcast(address);
}

// Reads the system lists on every call; to check many addresses, pass one CLocalNetworks to the
// other overload.
bool MayBeDeviceAddress(uint32_t address) {
  CLocalNetworks networks;
  (void)networks.Read();  // an unread view admits nothing
  return MayBeDeviceAddress(address, networks);
}
