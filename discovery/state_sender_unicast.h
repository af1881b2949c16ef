#pragma once

#include <cstdint>
#include <vector>

#include "discovery/state_sender.h"

// Sends the state request to chosen addresses (UDP port 2365) from local port
// 49162. Only datagrams from a target count as answers, so an answer that
// comes too late for the previous user of the port is not taken for one of
// these targets.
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

  // False, and nothing changes, when the address is already a target.
  bool AddTarget(uint32_t address);

 private:
  std::vector<uint32_t> targets;
};
