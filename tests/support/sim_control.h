#pragma once

// Test-side control of the device simulator `quintor-sim`: describe a plant,
// start the program inside the plant namespace, read what each device saw.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Addresses are host order, highest byte first in dotted form (10.201.1.1 is
// 0x0AC90101).
constexpr uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}
// The n-th simulated device (n from 0) on plant pair 0 or 1: 10.201.1.1, ...
uint32_t PlantAddress(int pair, uint32_t n);
std::string FormatAddress(uint32_t address);

// How a device's web interface misbehaves.
enum class WebFault : uint8_t {
  None = 0,
  Silent,              // accepts connections, never answers
  LongSessionId,       // session id of 50 characters
  HugeText,            // every reply is 10 KB of text without the expected patterns
  GarbageAfterHeader,  // valid header, then binary garbage instead of the body
  Truncated,           // header announces more body than is sent, then close
  Oversized,           // a reply of 1 MB
  Reset,               // connection reset (RST) instead of a reply
};

// How the firmware transfer ends when its fault is at the given block.
enum class ApplyFault : uint8_t {
  None = 0,
  Fails,  // the apply command reports an error state with its text
};

struct DeviceSpec {
  std::string interface = "plant0";
  uint32_t address = 0;  // 0: the next free PlantAddress
  uint32_t hardwareType = 11;
  std::string hostName;      // empty: "QN-<serial>"
  std::string serialNumber;  // empty: derived from the address
  std::string firmwareRelease = "1.0.0.0";
  std::string hardwareRelease = "1.0";
  bool measurementRunning = true;
  std::string adminPassword = "admin";

  // State protocol faults.
  uint32_t answerDelayMs = 0;  // nominal, multiplied by the time scale
  bool silent = false;         // no state, web or transfer answers at all
  bool noTrailer = false;      // 279-byte state messages
  bool wrongMagic = false;
  bool wrongVersion = false;
  bool duplicateAnswer = false;  // every state message sent twice
  uint32_t trailerAddress = 0;   // non-zero: the trailer names this address
  // Non-zero: the device claims to be X (trailer names X); give two devices
  // the same X to have them claim one address. Wins over trailerAddress.
  uint32_t claimsAddress = 0;
  uint32_t floodCount = 0;  // non-zero: a multicast request gets this many
                            // state messages, each naming a made-up address

  // Web faults.
  bool wrongPassword = false;  // every login refused, whatever is sent
  bool refusedStop = false;    // the toggle answers success but stays running
  WebFault webFault = WebFault::None;

  // Transfer faults; blocks count from 1, 0 means never.
  uint32_t errorAtBlock = 0;  // an error status in reply to block k
  uint32_t closeAtBlock = 0;  // connection reset on block k
  uint32_t stallAtBlock = 0;  // no reply from block k on
  ApplyFault applyFault = ApplyFault::None;

  // Restart after an applied update.
  uint32_t restartSilentMs = 3000;  // nominal
  bool neverBack = false;
  uint32_t newAddressAfterRestart = 0;  // non-zero: comes back under this
};

struct RequestSource {
  uint32_t address = 0;
  uint16_t port = 0;
  bool multicast = false;
};

struct DeviceReport {
  bool found = false;  // false when the simulator does not know the address
  uint32_t multicastRequests = 0;
  uint32_t unicastRequests = 0;
  std::vector<RequestSource> requestSources;  // in arrival order, at most 256
  uint32_t logins = 0;                        // accepted administrator logins
  uint32_t refusedLogins = 0;
  uint32_t toggles = 0;
  bool measurementRunning = false;
  std::string firmwareRelease;
  std::string uploadedFileName;
  uint64_t byteCount = 0;
  std::string sha256;  // lower-case hex of the received image
  uint32_t updatesApplied = 0;
  uint32_t restarts = 0;
  uint32_t currentAddress = 0;
  bool online = false;  // false while restarting or never back
};

// A plant of n devices of mixed supported and unsupported hardware types,
// addresses from firstAddress on.
std::vector<DeviceSpec> MakePlant(uint32_t n, uint32_t firstAddress);

// The config text the program reads (one device per line).
std::string WriteConfig(const std::vector<DeviceSpec>& devices);

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts quintor-sim in the plant namespace and waits for "READY".
  bool Start(const std::vector<DeviceSpec>& devices, double timeScale);
  void Stop();
  bool Running() const;

  DeviceReport Query(uint32_t address);
  // Zeroes every device's counters and recorded sources.
  bool ResetCounters();
  // Sends one raw control line and returns the answer line (empty on failure).
  std::string Command(const std::string& line);

  const std::vector<DeviceSpec>& Devices() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
