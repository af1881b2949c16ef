#pragma once

#include <cstddef>
#include <cstdint>

class CLocalNetworks;
class IKnownDevices;
struct DeviceStateRecord;

// Result of checking one address.
enum class IPCheckResult : uint32_t {
  Ok = 0,              // a supported device answered
  InvalidAddress = 1,  // the text is no valid IPv4 address
  AlreadyListed = 2,   // the update engine already holds the address
  NoResponse = 3,      // no state message within 1000 ms
  NotSupported = 4,    // a device answered with a HardwareType outside 11 to 14
};

// Checks of one address: parsing, the local subnet test and a unicast probe.
// A checker is used by one thread; ParseIPText and IsOnLocalSubnet read no
// member and may be called from any thread.
class CUnicastIPChecker {
 public:
  static constexpr uint32_t kInvalidAddress = 0xFFFFFFFFu;

  // knownDevices answers whether an address is listed; null: none is.
  explicit CUnicastIPChecker(IKnownDevices* knownDevices = nullptr);
  virtual ~CUnicastIPChecker();

  // Host-order address, or kInvalidAddress (also for 255.255.255.255).
  // Parts with a leading 0 are octal, as inet_addr reads them.
  static uint32_t ParseIPText(const char* text);
  // In the subnet of a local search adapter (first address and mask of
  // each; an interface without an IPv4 address is none). False when the
  // adapter list cannot be read.
  static bool IsOnLocalSubnet(uint32_t address);
  // The same over a view read once by the caller (an import's many lines).
  static bool IsOnLocalSubnet(uint32_t address, const CLocalNetworks& networks);
  // The same test for many addresses over one reading of the adapter list
  // (a search's replies): local[i] answers addresses[i]. False, with every
  // answer false, when the list cannot be read.
  static bool AreOnLocalSubnet(const uint32_t* addresses, size_t count, bool* local);

  // The record output is written only by a successful probe: it holds the
  // device's record after Ok and NotSupported. address is written on Ok.
  // An address that may not be a device (MayBeDeviceAddress) is never
  // probed: CheckIPText calls it InvalidAddress, CheckIP NoResponse.
  IPCheckResult CheckIPText(const char* text, uint32_t& address, DeviceStateRecord& record);
  IPCheckResult CheckIP(uint32_t address, DeviceStateRecord& record);
  // One unicast state request, a 1000 ms wait, the answer into the record
  // output (when one was set by a check). True when an answer came.
  bool Probe(uint32_t address);

 private:
  IPCheckResult CheckKnownAndProbe();

  uint32_t address = 0;
  DeviceStateRecord* recordOutput = nullptr;
  IKnownDevices* knownDevices;
};
