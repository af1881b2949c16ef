#pragma once

// Test-side control of the device simulator `quintor-sim`: describe a plant,
// start the program inside the plant namespace, read what each device saw.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_config.h"  // DeviceConfig, RequestSource, MakePlant, PlantAddress, WriteConfig

namespace sim {

struct DeviceReport {
  bool found = false;  // false when the simulator does not know the address
  uint32_t multicastRequests = 0;
  uint32_t unicastRequests = 0;
  uint32_t badStateRequests = 0;              // datagrams to 2364/2365 that were no valid request
  std::vector<RequestSource> requestSources;  // in arrival order, at most 256
  uint32_t logins = 0;                        // accepted administrator logins
  uint32_t refusedLogins = 0;
  uint32_t toggles = 0;
  uint32_t logouts = 0;
  uint32_t webRequests = 0;  // every request on port 80, understood or not
  bool measurementRunning = false;
  std::string firmwareRelease;
  std::string uploadedFileName;
  uint64_t byteCount = 0;  // image bytes of the last transfer
  uint32_t blocks = 0;     // data blocks accepted in the last transfer
  std::string sha256;      // lower-case hex of the received image
  uint32_t updatesApplied = 0;
  uint32_t restarts = 0;
  uint32_t currentAddress = 0;
  bool online = false;  // false while restarting or never back
};

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts quintor-sim in the plant namespace and waits for "READY".
  bool Start(const std::vector<DeviceConfig>& devices, double timeScale);
  void Stop();
  bool Running() const;

  DeviceReport Query(uint32_t address);
  // Zeroes every device's counters and recorded sources.
  bool ResetCounters();
  // Changes one option of a running device by its config name.
  bool SetOption(uint32_t address, const std::string& name, const std::string& value);
  // Sends one raw control line and returns the answer line (empty on failure).
  std::string Command(const std::string& line);

  const std::vector<DeviceConfig>& Devices() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
