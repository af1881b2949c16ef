/*
 * Holds what one device currently is, apart from how it was configured: its running release and
 * measurement start from the setup and then change on their own. State and TrailerAddress supply
 * the content of its state messages, while the session methods keep a short list of web logins.
 */
#include "sim/sim_device.h"

#include <algorithm>

namespace sim {

CSimDevice::CSimDevice(const DeviceConfig& s)
    : setup(s),
      address(s.address),
      measurementRunning(s.measurementRunning),
      firmwareRelease(s.firmwareRelease) {}

StateFields CSimDevice::State() const {
  StateFields f;
  f.hardwareType = setup.hardwareType;
  f.hostName = setup.hostName;
  f.serialNumber = setup.serialNumber;
  f.firmwareRelease = firmwareRelease;
  f.hardwareRelease = setup.hardwareRelease;
  f.measurementRunning = measurementRunning;
  return f;
}

uint32_t CSimDevice::TrailerAddress() const {
  if (setup.claimsAddress != 0) return setup.claimsAddress;
  if (setup.trailerAddress != 0) return setup.trailerAddress;
  return address;
}

void CSimDevice::RecordRequest(uint32_t from, uint16_t port, bool multicast) {
  if (multicast)
    ++counters.multicastRequests;
  else
    ++counters.unicastRequests;
  // The counters go on past kMaxSources; just the list of sources stops growing.
  if (counters.sources.size() < kMaxSources) counters.sources.push_back({from, port, multicast});
}

void CSimDevice::ResetCounters() {
  counters = DeviceCounters();
}

std::string CSimDevice::OpenSession() {
  ++sessionCounter;
  std::string id;
  if (setup.webFault == WebFault::LongSessionId) {
    id = std::to_string(sessionCounter);
    while (id.size() < 50) id += char('A' + id.size() % 26);
  } else {
    // Differs per device and per session, always 5 digits.
    uint32_t n = ((address * 2654435761u) ^ (sessionCounter * 40503u)) % 90000;
    id = std::to_string(10000 + n);
    // On a clash, step to the next number and wrap from 99999 to 10000. With at most 16 sessions
    // kept, a free one is soon found.
    while (FindSession(id)) {
      n = (n + 1) % 90000;
      id = std::to_string(10000 + n);
    }
  }
  // New sessions go to the end, so the first is the oldest and makes room.
  if (sessions.size() >= kMaxSessions) sessions.erase(sessions.begin());
  sessions.push_back({id, false});
  return id;
}

// The pointer goes into the vector and is invalid after the next OpenSession or DropSession.
WebSession* CSimDevice::FindSession(const std::string& id) {
  for (WebSession& s : sessions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

void CSimDevice::DropSession(const std::string& id) {
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [&](const WebSession& s) { return s.id == id; }),
                 sessions.end());
}

void CSimDevice::ApplyImage() {
  // An image without a version leaves the release as it was, yet still counts as applied.
  if (!image.version.empty() && !setup.keepsOldRelease) firmwareRelease = image.version;
  ++updatesApplied;
}

}  // namespace sim
