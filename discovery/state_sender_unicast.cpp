#include "discovery/state_sender_unicast.h"

#include <algorithm>
#include <cstring>

#include "discovery/device_address.h"
#include "discovery/state_message.h"

CxKAVStateSenderUnicast::CxKAVStateSenderUnicast(const SocketSettings& settings)
    : CxKAVStateSender(settings, kUnicastLocalPort), networks(std::make_shared<CLocalNetworks>()) {
  // An unread view admits no address, so a failure here sends nothing.
  (void)networks->Read();
  // Every probe binds the same port; an answer that missed the previous
  // probe's wait must not be credited to this sender's targets.
  UseTargetRules(&targets, networks);
}

CxKAVStateSenderUnicast::~CxKAVStateSenderUnicast() = default;

bool CxKAVStateSenderUnicast::RequestState() {
  ScopedLock guard(lock);
  memset(buffer.data, 0, sizeof(buffer.data));
  WriteHeader(static_cast<uint32_t>(StateCommand::StateRequest));
  buffer.length = kUnicastStateRequestLength;
  return Transmit(buffer);
}

bool CxKAVStateSenderUnicast::Transmit(const SocketBuffer& message) {
  bool allSent = true;
  for (uint32_t target : targets) {
    if (!socket.SendTo(target, kStateUnicastPort, message)) allSent = false;
  }
  return allSent;
}

bool CxKAVStateSenderUnicast::SendCommand3Short(const Command3Block1& block1,
                                                const Command3Block2& block2,
                                                const Command3Block3& block3,
                                                const Command3Block4& block4, uint32_t address) {
  ScopedLock guard(lock);
  WriteCommand3(block1, block2, block3, block4, nullptr, address);
  return Transmit(buffer);
}

bool CxKAVStateSenderUnicast::AddTarget(uint32_t address) {
  if (!MayBeDeviceAddress(address, *networks)) return false;
  if (std::find(targets.begin(), targets.end(), address) != targets.end()) return false;
  targets.push_back(address);
  return true;
}
