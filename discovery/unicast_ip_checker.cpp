#include "discovery/unicast_ip_checker.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "discovery/device_address.h"
#include "discovery/device_state_map.h"
#include "discovery/known_devices.h"
#include "discovery/state_sender_unicast.h"
#include "platform/time_scale.h"

namespace {

constexpr uint32_t kProbeWaitMs = 1000;

uint32_t HostOrderAddress(const char* text) {
  return ntohl(inet_addr(text));
}

}  // namespace

CUnicastIPChecker::CUnicastIPChecker(IKnownDevices* knownDevices) : knownDevices(knownDevices) {}

CUnicastIPChecker::~CUnicastIPChecker() = default;

uint32_t CUnicastIPChecker::ParseIPText(const char* text) {
  if (!text) return kInvalidAddress;
  const size_t length = strnlen(text, 17);
  if (length < 7 || length > 16) return kInvalidAddress;
  for (size_t i = 0; i < length; ++i) {
    if ((text[i] < '0' || text[i] > '9') && text[i] != '.') return kInvalidAddress;
  }

  int parts = 0;
  const char* part = text;
  for (;;) {
    const char* dot = strchr(part, '.');
    const char* end = dot ? dot : text + length;
    if (end == part) break;
    uint32_t value = 0;
    for (const char* c = part; c < end && value <= 255; ++c) value = value * 10 + (*c - '0');
    if (value > 255) break;
    ++parts;
    if (!dot) break;
    part = dot + 1;
  }
  if (parts < 4) return kInvalidAddress;
  // inet_addr reads a leading 0 as octal and rejects what it cannot read
  // with all bits set, which is the invalid marker in host order as well.
  return HostOrderAddress(text);
}

bool CUnicastIPChecker::IsOnLocalSubnet(uint32_t address) {
  bool local = false;
  return AreOnLocalSubnet(&address, 1, &local) && local;
}

bool CUnicastIPChecker::IsOnLocalSubnet(uint32_t address, const CLocalNetworks& networks) {
  return networks.IsOnLocalSubnet(address);
}

bool CUnicastIPChecker::AreOnLocalSubnet(const uint32_t* addresses, size_t count, bool* local) {
  std::fill(local, local + count, false);
  CLocalNetworks networks;
  if (!networks.Read()) return false;
  for (size_t i = 0; i < count; ++i) local[i] = networks.IsOnLocalSubnet(addresses[i]);
  return true;
}

IPCheckResult CUnicastIPChecker::CheckIPText(const char* text, uint32_t& addressOut,
                                             DeviceStateRecord& record) {
  recordOutput = &record;
  address = ParseIPText(text);
  if (address == kInvalidAddress || !MayBeDeviceAddress(address))
    return IPCheckResult::InvalidAddress;
  const IPCheckResult result = CheckKnownAndProbe();
  if (result != IPCheckResult::Ok) return result;
  addressOut = address;
  return IPCheckResult::Ok;
}

IPCheckResult CUnicastIPChecker::CheckIP(uint32_t checkedAddress, DeviceStateRecord& record) {
  recordOutput = &record;
  address = checkedAddress;
  return CheckKnownAndProbe();
}

IPCheckResult CUnicastIPChecker::CheckKnownAndProbe() {
  // A listed address is answered without any traffic.
  if (knownDevices && knownDevices->IsKnownDevice(address)) return IPCheckResult::AlreadyListed;
  // Probe sends nothing to an address that may not be a device.
  if (!Probe(address)) return IPCheckResult::NoResponse;
  if (!IsSupportedHardwareType(recordOutput->HardwareType)) return IPCheckResult::NotSupported;
  return IPCheckResult::Ok;
}

bool CUnicastIPChecker::Probe(uint32_t probedAddress) {
  CxKAVStateSenderUnicast sender(StateSenderSettings());
  if (!sender.AddTarget(probedAddress) || !sender.RequestState()) return false;
  platform::SleepMs(kProbeWaitMs);

  DeviceStateMap answers;
  (void)sender.CollectStates(answers);
  // The lowest address that answered: a trailer may name another address
  // than the probed one (the sender kept only answers from or naming it).
  uint32_t answerAddress = 0;
  DeviceStateRecord record;
  if (!answers.Next(false, answerAddress, record)) return false;
  if (recordOutput) *recordOutput = record;
  return true;
}
