/*
 * Builds the state message a simulated device sends and checks incoming state requests. Both go
 * through packed wire structs and memcpy, so the byte buffers need no alignment, and numbers
 * change byte order at that boundary. The options spoil an otherwise normal message, by swapped
 * header bytes or a missing trailer.
 */
#include "sim/state_message.h"

#include <arpa/inet.h>

#include <cstring>

namespace sim {

namespace {

// On a little-endian host both the halves and the bytes within them must change places:
// 0x0102030405060708 becomes 0x0807060504030201, which lies in memory as 01 02 up to 08.
uint64_t BigEndian64(uint64_t v) {
  return (uint64_t(htonl(uint32_t(v))) << 32) | htonl(uint32_t(v >> 32));
}

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // Longer text is cut to leave room for the NUL, so the 10-byte serial number keeps at most 9
  // characters.
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

uint16_t Swap16(uint16_t v) {
  return uint16_t((v >> 8) | (v << 8));
}

}  // namespace

size_t BuildStateMessage(const StateFields& fields, uint32_t trailerAddress,
                         const StateOptions& options, uint8_t* out) {
  WireStateMessage m;
  std::memset(&m, 0, sizeof(m));
  // Swapped before htons, so the magic goes out as 6C 09 instead of 09 6C.
  uint16_t magic = options.wrongMagic ? Swap16(kStateMagic) : kStateMagic;
  uint16_t version = options.wrongVersion ? Swap16(kStateVersion) : kStateVersion;
  m.header.magic = htons(magic);
  m.header.version = htons(version);
  m.header.command = htonl(kStateCommandState);
  WireStateRecord& r = m.record;
  r.hardwareType = htonl(fields.hardwareType);
  // Fields the tool only carries along get distinct bytes, so a byte order
  // slip on the tool's side shows.
  r.field4 = htonl(0x01020304);
  r.field8 = 0x05;
  CopyText(r.hostName, fields.hostName);
  CopyText(r.serialNumber, fields.serialNumber);
  CopyText(r.firmwareRelease, fields.firmwareRelease);
  CopyText(r.hardwareRelease, fields.hardwareRelease);
  r.field239 = htonl(0x0A0B0C0D);
  r.measurementState = htonl(fields.measurementRunning ? kMeasurementRunning : kMeasurementStopped);
  r.field247 = htonl(0x11121314);
  r.field251 = htonl(0x21222324);
  r.field255 = BigEndian64(0x0102030405060708ull);
  r.field263 = BigEndian64(0x1112131415161718ull);
  if (trailerAddress != 0) {
    m.trailerFlag = 1;
    m.trailerAddress = htonl(trailerAddress);
  }
  // Copies all 284 bytes even when 279 is returned, so out needs the full size either way.
  std::memcpy(out, &m, sizeof(m));
  return options.noTrailer ? kStateMessageNoTrailerSize : kStateMessageSize;
}

bool IsStateRequest(const uint8_t* data, size_t length, size_t expectedSize) {
  if (length != expectedSize || length < sizeof(WireStateHeader)) return false;
  WireStateHeader h;
  std::memcpy(&h, data, sizeof(h));
  if (ntohs(h.magic) != kStateMagic || ntohs(h.version) != kStateVersion) return false;
  if (ntohl(h.command) != kStateCommandRequest) return false;
  for (size_t i = sizeof(h); i < length; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

}  // namespace sim
