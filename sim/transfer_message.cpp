/*
 * Converts between the transfer byte stream and its messages: one function recognises a request at
 * the start of a buffer, the other lays out a reply. Neither keeps state, so the caller tracks how
 * far it has read.
 */
#include "sim/transfer_message.h"

#include <arpa/inet.h>

#include <cstring>

namespace sim {

FrameResult ParseTransferFrame(const uint8_t* data, size_t length, TransferRequest* request,
                               size_t* size) {
  if (length < kTransferHeaderSize) return FrameResult::NeedMore;
  WireTransferHeader h;
  std::memcpy(&h, data, sizeof(h));
  if (ntohs(h.magic) != kTransferMagic || ntohs(h.version) != kTransferVersion ||
      ntohl(h.operation) != kTransferOperation)
    return FrameResult::Invalid;
  uint32_t payloadLength = ntohl(h.payloadLength);
  // Checked before waiting for the payload, so an oversized length is refused at once instead of
  // asking for more bytes.
  if (payloadLength > kTransferMaxPayload) return FrameResult::Invalid;
  if (length < kTransferHeaderSize + payloadLength) return FrameResult::NeedMore;
  request->command = ntohl(h.command);
  request->commandLength = ntohl(h.commandLength);
  // Points into the caller's buffer, so the request is usable only while those bytes stay in
  // place.
  request->payload = data + kTransferHeaderSize;
  request->payloadLength = payloadLength;
  *size = kTransferHeaderSize + payloadLength;
  return FrameResult::Complete;
}

std::string BuildTransferReply(uint32_t status, uint32_t state, const std::string& text) {
  uint32_t payload = uint32_t(text.size() + 1);
  WireTransferHeader h;
  std::memset(&h, 0, sizeof(h));
  h.magic = htons(kTransferMagic);
  h.version = htons(kTransferVersion);
  h.operation = htonl(kTransferOperation);
  // For "Ready" the payload is 6 bytes with its NUL, the command length 18 and the whole reply 42
  // bytes.
  h.commandLength = htonl(12 + payload);
  h.status = htonl(status);
  h.command = htonl(state);
  h.payloadLength = htonl(payload);
  std::string out(reinterpret_cast<const char*>(&h), sizeof(h));
  out += text;
  out += '\0';
  return out;
}

}  // namespace sim
