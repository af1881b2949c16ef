#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "discovery/state_sender.h"

// Sends the state request to chosen addresses (UDP port 2365) from local port
// 49162. Only datagrams that come from a target or name one in their trailer
// count as answers (a device may answer from another address of its own),
// so an answer that comes too late for the previous user of the port is not
// taken for one of these targets. The targets may be behind a router; the
// address rules of CLocalNetworks still apply to them.
class CxKAVStateSenderUnicast : public CxKAVStateSender {
 public:
  explicit CxKAVStateSenderUnicast(const SocketSettings& settings);
  ~CxKAVStateSenderUnicast() override;

  // Slots 2, 6 and 8 keep the base behaviour.
  bool RequestState() override;  // the 284-byte form
  // One datagram to every target, each tried; true only when all went out
  // (also with no targets).
  bool Transmit(const SocketBuffer& buffer) override;
  // As SendCommand3 without block 5 (bytes 200 to 220 stay zero), length 221.
  virtual bool SendCommand3Short(const Command3Block1& block1, const Command3Block2& block2,
                                 const Command3Block3& block3, const Command3Block4& block4,
                                 uint32_t address);

  // False, and nothing changes, when the address is already a target or
  // may not be a device (MayBeDeviceAddress): nothing is ever sent there.
  bool AddTarget(uint32_t address);

 private:
  std::vector<uint32_t> targets;
  std::shared_ptr<CLocalNetworks> networks;
};
