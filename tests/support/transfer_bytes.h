#pragma once

// The header of a firmware transfer request, written out from the wire table
// for the tests of both ends (the tool's requests, the simulator's parser).

#include <cstdint>

#include "tests/support/wire_bytes.h"

namespace testsupport {

// 36 bytes: magic and type, command length (12 + payload), reserved, command
// or block number, reserved, payload length.
inline WireBytes TransferHeader(uint32_t commandLength, uint32_t command, uint32_t payloadLength) {
  return WireBytes()
      .Hex("21 42 00 01 80 12 21 18")
      .Be32(commandLength)
      .Zeros(12)
      .Be32(command)
      .Be32(0)
      .Be32(payloadLength);
}

}  // namespace testsupport
