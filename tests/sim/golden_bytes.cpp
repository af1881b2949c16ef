/*
 * Builds firmware transfer requests on the shared header builder and cuts quoted values out of web
 * replies.
 */
#include "tests/sim/golden_bytes.h"

#include "tests/support/transfer_bytes.h"

namespace simtest {

testsupport::WireBytes TransferRequest(uint32_t command, const Bytes& payload,
                                       uint32_t commandLength) {
  return testsupport::TransferHeader(commandLength, command, uint32_t(payload.size()))
      .Append(payload);
}

std::string Quoted(const std::string& reply, const std::string& marker) {
  size_t at = reply.find(marker);
  if (at == std::string::npos) return "<none>";
  size_t open = reply.find('"', at + marker.size());
  if (open == std::string::npos) return "<none>";
  size_t close = reply.find('"', open + 1);
  // Without a closing quote, close is npos and substr returns the rest of the reply.
  return reply.substr(open + 1, close == std::string::npos ? close : close - open - 1);
}

}  // namespace simtest
