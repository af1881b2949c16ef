#pragma once

// Wire bytes of the simulator's tests that only these tests need: a whole
// transfer request and the reading of a web reply. The bytes themselves are
// built with the shared builder of tests/support/wire_bytes.h.

#include <cstdint>
#include <string>

#include "tests/support/wire_bytes.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// A firmware transfer request as the tool lays it out: header, command part
// (command or block number), payload.
testsupport::WireBytes TransferRequest(uint32_t command, const Bytes& payload,
                                       uint32_t commandLength);

// What the tool takes from a web reply: the text between the first two
// double quotes after the marker; "<none>" without the marker.
std::string Quoted(const std::string& reply, const std::string& marker);

}  // namespace simtest
