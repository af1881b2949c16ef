#pragma once

// The devices' side of the UDP state protocol: the requests a device accepts
// and the state message it answers with. Numbers are big-endian on the wire.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

constexpr uint16_t kStateMagic = 0x096C;
constexpr uint16_t kStateVersion = 2;
constexpr uint32_t kStateCommandState = 1;
constexpr uint32_t kStateCommandRequest = 2;
constexpr uint32_t kStateGroup = 0xE0000580;  // 224.0.5.128
constexpr uint16_t kMulticastPort = 2364;
constexpr uint16_t kUnicastPort = 2365;
constexpr size_t kMulticastRequestSize = 8;
constexpr size_t kUnicastRequestSize = 284;
constexpr size_t kStateMessageSize = 284;
constexpr size_t kStateMessageNoTrailerSize = 279;

#pragma pack(push, 1)
struct WireStateHeader {
  uint16_t magic;
  uint16_t version;
  uint32_t command;
};
static_assert(sizeof(WireStateHeader) == 8);

struct WireStateRecord {
  uint32_t hardwareType;
  uint32_t field4;
  uint8_t field8;
  char hostName[50];
  char serialNumber[10];
  char firmwareRelease[10];
  char hardwareRelease[160];
  uint32_t field239;
  uint32_t measurementState;
  uint32_t field247;
  uint32_t field251;
  uint64_t field255;
  uint64_t field263;
};
static_assert(sizeof(WireStateRecord) == 271);
static_assert(offsetof(WireStateRecord, hostName) == 9);
static_assert(offsetof(WireStateRecord, serialNumber) == 59);
static_assert(offsetof(WireStateRecord, firmwareRelease) == 69);
static_assert(offsetof(WireStateRecord, hardwareRelease) == 79);
static_assert(offsetof(WireStateRecord, field239) == 239);
static_assert(offsetof(WireStateRecord, measurementState) == 243);
static_assert(offsetof(WireStateRecord, field255) == 255);
static_assert(offsetof(WireStateRecord, field263) == 263);

struct WireStateMessage {
  WireStateHeader header;
  WireStateRecord record;
  uint8_t trailerFlag;
  uint32_t trailerAddress;
};
static_assert(sizeof(WireStateMessage) == kStateMessageSize);
static_assert(offsetof(WireStateMessage, record) == 8);
static_assert(offsetof(WireStateMessage, trailerFlag) == 279);
static_assert(offsetof(WireStateMessage, trailerAddress) == 280);
#pragma pack(pop)

// What a device puts into its state record.
struct StateFields {
  uint32_t hardwareType = 0;
  std::string hostName;
  std::string serialNumber;
  std::string firmwareRelease;
  std::string hardwareRelease;
  bool measurementRunning = false;
};

// Measurement codes a device reports: bit 1 clear while running.
constexpr uint32_t kMeasurementRunning = 1;
constexpr uint32_t kMeasurementStopped = 3;

struct StateOptions {
  bool wrongMagic = false;    // magic bytes swapped
  bool wrongVersion = false;  // version bytes swapped
  bool noTrailer = false;     // 279 bytes
};

// Fills out (kStateMessageSize bytes) and returns the length to send. A
// trailer address of 0 sends flag 0.
size_t BuildStateMessage(const StateFields& fields, uint32_t trailerAddress,
                         const StateOptions& options, uint8_t* out);

// True for a state request of exactly the given size: magic, version 2,
// command 2, and for the 284-byte form zeros after the header.
bool IsStateRequest(const uint8_t* data, size_t length, size_t expectedSize);

}  // namespace sim
