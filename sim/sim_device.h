#pragma once

// The state of one simulated device that its protocols share: options,
// measurement, firmware, web sessions, the image being received and the
// counters a test reads back.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_config.h"
#include "sim/sha256.h"
#include "sim/state_message.h"

namespace sim {

struct DeviceCounters {
  uint32_t multicastRequests = 0;
  uint32_t unicastRequests = 0;
  uint32_t badStateRequests = 0;
  std::vector<RequestSource> sources;
  uint32_t logins = 0;
  uint32_t refusedLogins = 0;
  uint32_t toggles = 0;
  uint32_t logouts = 0;
  uint32_t webRequests = 0;
};

struct ImageRecord {
  std::string fileName;
  std::string version;  // from the file name
  uint64_t bytes = 0;
  uint32_t blocks = 0;
  CSha256 sha;
};

struct WebSession {
  std::string id;
  bool admin = false;
};

class CSimDevice {
 public:
  explicit CSimDevice(const DeviceConfig& setup);

  StateFields State() const;
  // The address the trailer names: the claimed one, else the device's own.
  uint32_t TrailerAddress() const;
  void RecordRequest(uint32_t address, uint16_t port, bool multicast);
  void ResetCounters();

  // A new session id (5 digits, or 50 characters under LongSessionId).
  std::string OpenSession();
  WebSession* FindSession(const std::string& id);
  void DropSession(const std::string& id);

  // The uploaded image has been applied: new release, counted; the restart
  // itself is the plant's business.
  void ApplyImage();

  DeviceConfig setup;  // options; changed at run time by the control's SET
  uint32_t address = 0;
  bool online = true;
  bool measurementRunning = false;
  std::string firmwareRelease;
  DeviceCounters counters;
  std::vector<WebSession> sessions;
  uint32_t sessionCounter = 0;
  ImageRecord image;
  uint32_t updatesApplied = 0;
  uint32_t restarts = 0;

  static constexpr size_t kMaxSources = 256;
  static constexpr size_t kMaxSessions = 16;
};

}  // namespace sim
