#pragma once

// Messages of the firmware transfer on TCP port 1100, device side. Every
// message is a 36-byte header and a payload; numbers are big-endian.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

constexpr uint16_t kTransferPort = 1100;
constexpr uint16_t kTransferMagic = 0x2142;
constexpr uint16_t kTransferVersion = 1;
constexpr uint32_t kTransferOperation = 0x80122118;
constexpr uint32_t kTransferSetFileName = 0xFFFD;
constexpr uint32_t kTransferUpdate = 0xFFFE;
constexpr uint32_t kTransferStatus = 0xFFFF;
constexpr size_t kTransferHeaderSize = 36;
constexpr size_t kTransferMaxBlock = 1200;
// The tool's send buffer holds 1464 bytes, header included.
constexpr size_t kTransferMaxPayload = 1464 - kTransferHeaderSize;
constexpr uint32_t kTransferStateFinished = 7;

#pragma pack(push, 1)
struct WireTransferHeader {
  uint16_t magic;
  uint16_t version;
  uint32_t operation;
  uint32_t commandLength;  // 12 + payload, counted from offset 24
  uint32_t reserved12;
  uint32_t status;  // replies only; zero in requests
  uint32_t reserved20;
  uint32_t command;  // requests: command or block number; replies: state
  uint32_t reserved28;
  uint32_t payloadLength;
};
static_assert(sizeof(WireTransferHeader) == kTransferHeaderSize);
static_assert(offsetof(WireTransferHeader, commandLength) == 8);
static_assert(offsetof(WireTransferHeader, status) == 16);
static_assert(offsetof(WireTransferHeader, command) == 24);
static_assert(offsetof(WireTransferHeader, payloadLength) == 32);
#pragma pack(pop)

struct TransferRequest {
  uint32_t command = 0;
  uint32_t commandLength = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
};

enum class FrameResult : uint8_t { Complete, NeedMore, Invalid };

// Looks at the start of a byte stream: a complete request (its total size in
// *size), not enough bytes yet, or a header no device would take (wrong
// magic, version or operation, or a payload longer than the tool can send).
FrameResult ParseTransferFrame(const uint8_t* data, size_t length, TransferRequest* request,
                               size_t* size);

// A reply: status, state code and a NUL-terminated text after the header.
std::string BuildTransferReply(uint32_t status, uint32_t state, const std::string& text);

}  // namespace sim
