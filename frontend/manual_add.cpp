/*
 * Turns the result of an address check into the words shown to the user. IPCheckMessage gives the
 * base text, and the two longer forms append to it: IPCheckMessageFor works out the reason itself
 * through AddressRuleReason, while ManualAddMessage takes the reason from its caller.
 */
#include "frontend/manual_add.h"

#include "discovery/device_address.h"

const char* IPCheckMessage(IPCheckResult result) {
  switch (result) {
    case IPCheckResult::Ok:
      return "";
    case IPCheckResult::InvalidAddress:
      return "Invalid IP address";
    case IPCheckResult::AlreadyListed:
      return "IP address is already in list";
    case IPCheckResult::NoResponse:
      return "No response from specified IP address";
    case IPCheckResult::NotSupported:
      return "Hardware type is not supported";
  }
  return "";
}

const char* AddressRuleReason(uint32_t address, const CLocalNetworks& networks) {
  const uint32_t first = address >> 24;
  if (first == 127) return "a loopback address";
  if (address == 0xFFFFFFFFu) return "a broadcast address";
  if (first >= 224 && first < 240) return "a multicast address";
  if (IsReservedAddress(address)) return "a reserved address";
  // The tests above need only the address, so they give their reason even when the networks cannot
  // be read; those below depend on networks.
  if (!networks.Known()) return "not checkable: this PC's networks cannot be read";
  if (networks.IsOwnAddress(address)) return "this PC's own address";
  if (networks.IsSubnetBroadcast(address)) return "a broadcast address";
  return MayBeDeviceAddress(address, networks) ? nullptr : "not a device address";
}

std::string IPCheckMessageFor(IPCheckResult result, const std::string& typed) {
  std::string text = IPCheckMessage(result);
  if (result != IPCheckResult::InvalidAddress) return text;
  const uint32_t address = CUnicastIPChecker::ParseIPText(typed.c_str());
  // Text that does not parse has no address to explain, so the base message stands alone.
  if (address == CUnicastIPChecker::kInvalidAddress) return text;
  CLocalNetworks networks;
  (void)networks.Read();  // an unread view refuses, and says so
  if (const char* reason = AddressRuleReason(address, networks)) text += std::string(": ") + reason;
  return text;
}

std::string ManualAddMessage(IPCheckResult result, const std::string& typed,
                             const char* ruleReason) {
  std::string text = IPCheckMessage(result);
  if (typed.empty()) return text;
  text += ": " + typed;
  if (ruleReason) text += std::string(" is ") + ruleReason;
  return text;
}
