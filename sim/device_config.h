#pragma once

// What one simulated device is and how it misbehaves, and the config text
// that carries a plant of them to the simulator program.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Addresses are host order, highest byte first in dotted form (10.201.1.1 is
// 0x0AC90101).
constexpr uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}
// The n-th simulated device (n from 0) on plant pair 0 or 1: 10.201.1.1 ...
// 10.201.1.254, 10.201.2.1, ...; host parts 0 and 255 are skipped.
uint32_t PlantAddress(int pair, uint32_t n);
// The address after a in the same sequence.
uint32_t NextPlantAddress(uint32_t a);
std::string FormatAddress(uint32_t address);
// Dotted form to address; false for anything else.
bool ParseAddress(const std::string& text, uint32_t* address);

// How a device's web interface misbehaves.
enum class WebFault : uint8_t {
  None = 0,
  Silent,              // accepts connections, never answers
  LongSessionId,       // session id of 50 characters
  HugeText,            // every reply is 10 KB of text without the expected patterns
  GarbageAfterHeader,  // valid header, then binary garbage instead of the body
  Truncated,           // header announces the whole body, half is sent, then close
  Oversized,           // 1 MB of padding before the real body
  Reset,               // connection reset (RST) instead of a reply
};

// How applying an uploaded image goes wrong.
enum class ApplyFault : uint8_t {
  None = 0,
  Fails,            // the apply command gets an error reply (status 1, state 8)
  FailsInStatus,    // the second status query reports state 8
  SilentInStatus,   // no reply to the second status query or anything after it
  WritingForever,   // every status query from the second on answers state 5 "Writing flash"
  CloseAfterApply,  // the apply is accepted, then the connection closes and the device
                    // applies the image and restarts
};

struct DeviceConfig {
  std::string interface = "plant0";
  uint32_t address = 0;  // 0: the next free PlantAddress of the interface
  uint32_t hardwareType = 11;
  std::string hostName;      // empty: "QN-<serial>"
  std::string serialNumber;  // empty: derived from the address
  std::string firmwareRelease = "1.0.0.0";
  std::string hardwareRelease = "1.0";
  bool measurementRunning = true;
  std::string adminPassword = "admin";

  // State protocol faults.
  uint32_t answerDelayMs = 0;     // nominal, multiplied by the time scale
  bool silent = false;            // no state, web or transfer answers at all
  bool ignoresMulticast = false;  // the multicast search gets no answer; unicast does
  bool noTrailer = false;         // 279-byte state messages
  bool wrongMagic = false;        // magic with its bytes swapped
  bool wrongVersion = false;      // version with its bytes swapped
  bool duplicateAnswer = false;   // every state message sent twice
  uint32_t trailerAddress = 0;    // non-zero: the trailer names this address
  // Non-zero: the device claims to be X (trailer names X); give two devices
  // the same X to have them claim one address. Wins over trailerAddress.
  uint32_t claimsAddress = 0;
  uint32_t floodCount = 0;  // non-zero: a multicast request gets this many
                            // state messages, each naming a made-up address
  // Non-zero: the state answers leave from this address (added to the
  // device's interface), e.g. one of another subnet, or another device's.
  uint32_t answerSource = 0;

  // Web faults.
  bool wrongPassword = false;  // every login refused, whatever is sent
  bool refusedStop = false;    // the toggle answers success but stays running
  WebFault webFault = WebFault::None;

  // Transfer faults; blocks count from 1, 0 means never.
  uint32_t errorAtBlock = 0;  // an error status in reply to block k
  uint32_t closeAtBlock = 0;  // connection reset on block k
  uint32_t stallAtBlock = 0;  // no reply from block k on
  ApplyFault applyFault = ApplyFault::None;
  std::string transferErrorText = "Flash write error";  // text of those errors
  bool refuseWhileRunning = false;                      // file name refused while measuring

  // Restart after an applied update.
  uint32_t restartSilentMs = 5000;  // nominal
  bool neverBack = false;
  bool keepsOldRelease = false;         // restarts after the apply, still on its old release
  uint32_t newAddressAfterRestart = 0;  // non-zero: comes back under this
  // Absent (no address, no answers) until a device holding this address
  // leaves it for its newAddressAfterRestart; then this one takes it.
  bool waitsForAddress = false;
};

// One state request a device saw, as its report lists them.
struct RequestSource {
  uint32_t address = 0;
  uint16_t port = 0;
  bool multicast = false;
};

// Serial "13172993" for 10.201.1.1: the low 24 bits in decimal.
std::string DefaultSerial(uint32_t address);
// Fills address (0), host name and serial number where they are left empty.
void ResolveDefaults(std::vector<DeviceConfig>* devices);

// A plant of n devices of mixed supported and unsupported hardware types,
// addresses from firstAddress on (NextPlantAddress order).
std::vector<DeviceConfig> MakePlant(uint32_t n, uint32_t firstAddress);

// One line per device: "device" and the fields that differ from the
// defaults, as name=value with the value percent-escaped.
std::string WriteConfig(const std::vector<DeviceConfig>& devices);
// Parses a config text; on failure false with the line and reason in error.
bool ReadConfig(const std::string& text, std::vector<DeviceConfig>* devices, std::string* error);
// Sets one field by its config name (for the control's SET command).
bool SetField(DeviceConfig* setup, const std::string& name, const std::string& value);

// Percent-escaping for values on config and control lines: '%', blanks,
// '=' and bytes outside printable ASCII become %XX.
std::string EscapeValue(const std::string& value);
bool UnescapeValue(const std::string& text, std::string* value);
// The blank- or tab-separated words of a config or control line.
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace sim
