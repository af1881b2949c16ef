#include "discovery/state_sender.h"

#include <algorithm>
#include <cstring>

#include "discovery/device_state_map.h"
#include "discovery/state_message.h"

SocketSettings StateSenderSettings(uint32_t multicastInterface) {
  SocketSettings settings;
  settings.type = 0;
  settings.isServer = false;
  settings.serverAddress = 0;
  settings.serverPort = 0;
  settings.useDefaultTimeout = true;
  settings.ttl = 64;
  settings.isMulticast = false;
  settings.multicastGroup = 0;
  settings.multicastInterface = multicastInterface;
  settings.receiveTimeoutMs = 0;  // receives look once, never wait
  settings.bindClientPort = false;
  settings.clientPort = 0;
  return settings;
}

CxKAVStateSender::CxKAVStateSender(const SocketSettings& settings, uint16_t localPort)
    : socket(settings), buffer{} {
  // A taken port is no failure: the system picks one at the first send and
  // the devices answer there just the same.
  (void)socket.Bind(0, localPort);
}

CxKAVStateSender::~CxKAVStateSender() = default;

void CxKAVStateSender::WriteHeader(uint32_t command) {
  StateMessageHeader header{kStateMagic, kStateVersion, command};
  converter.ConvertHeader(header, header);
  memcpy(buffer.data, &header, sizeof(header));
}

void CxKAVStateSender::WriteCommand3(const Command3Block1& block1, const Command3Block2& block2,
                                     const Command3Block3& block3, const Command3Block4& block4,
                                     const Command3Block5* block5, uint32_t address) {
  Command3Message message{};
  message.header = {kStateMagic, kStateVersion, static_cast<uint32_t>(StateCommand::Command3)};
  converter.ConvertHeader(message.header, message.header);
  converter.ConvertBlock1(block1, message.block1);
  converter.ConvertBlock2(block2, message.block2);
  message.block3 = block3;
  converter.ConvertBlock4(block4, message.block4);
  converter.WriteTrailer(address, message.trailer);
  if (block5) message.block5 = *block5;
  memcpy(buffer.data, &message, sizeof(message));
  buffer.length = kCommand3Length;
}

bool CxKAVStateSender::SendCommand3(const Command3Block1& block1, const Command3Block2& block2,
                                    const Command3Block3& block3, const Command3Block4& block4,
                                    const Command3Block5& block5, uint32_t address) {
  ScopedLock guard(lock);
  WriteCommand3(block1, block2, block3, block4, &block5, address);
  return Transmit(buffer);
}

bool CxKAVStateSender::SendState(const DeviceStateRecord& record, uint32_t address) {
  ScopedLock guard(lock);
  StateMessage message;
  message.header = {kStateMagic, kStateVersion, static_cast<uint32_t>(StateCommand::State)};
  converter.ConvertHeader(message.header, message.header);
  converter.ConvertRecord(record, message.record);
  converter.WriteTrailer(address, message.trailer);
  memcpy(buffer.data, &message, sizeof(message));
  buffer.length = kStateMessageLength;
  return Transmit(buffer);
}

bool CxKAVStateSender::CollectStates(DeviceStateMap& map) {
  ScopedLock guard(lock);
  SocketPeer peer{};
  while (socket.ReceiveFrom(peer, buffer, 0)) {
    if (buffer.length < kStateMessageMinLength) continue;
    if (sourceFilter &&
        std::find(sourceFilter->begin(), sourceFilter->end(), peer.address) == sourceFilter->end())
      continue;
    StateMessage message{};
    memcpy(&message, buffer.data, std::min<size_t>(buffer.length, sizeof(message)));
    converter.ConvertHeader(message.header, message.header);
    if (message.header.magic != kStateMagic || message.header.version != kStateVersion) continue;
    converter.ConvertRecord(message.record, message.record);
    uint32_t address = peer.address;
    if (buffer.length >= kStateMessageLength && message.trailer.flag != 0)
      address = converter.ReadTrailer(message.trailer);
    // The texts reach tables and comparisons: never leave them unterminated.
    TerminateRecordTexts(message.record);
    (void)OnStateReceived(map, address, message.record);
  }
  return true;
}

bool CxKAVStateSender::ReceiveCommand4Reply(Command4ReplyBody& body) {
  SocketPeer peer{};
  while (socket.ReceiveFrom(peer, buffer, 0)) {
    // A shorter reply would convert bytes the device never sent.
    if (buffer.length < kCommand4ReplyLength) continue;
    Command4Reply reply;
    memcpy(&reply, buffer.data, sizeof(reply));
    converter.ConvertHeader(reply.header, reply.header);
    if (reply.header.magic != kStateMagic || reply.header.version != kStateVersion ||
        reply.header.command != static_cast<uint32_t>(StateCommand::Command4))
      continue;
    converter.ConvertCommand4Body(reply.body, body);
    return true;
  }
  return false;
}

bool CxKAVStateSender::RequestState() {
  ScopedLock guard(lock);
  WriteHeader(static_cast<uint32_t>(StateCommand::StateRequest));
  buffer.length = kStateRequestLength;
  return Transmit(buffer);
}

bool CxKAVStateSender::RequestCommand4() {
  WriteHeader(static_cast<uint32_t>(StateCommand::Command4));
  buffer.length = kCommand4RequestLength;
  return Transmit(buffer);
}

bool CxKAVStateSender::Transmit(const SocketBuffer& message) {
  return socket.SendTo(kStateMulticastGroup, kStateMulticastPort, message);
}

bool CxKAVStateSender::OnStateReceived(DeviceStateMap& map, uint32_t address,
                                       DeviceStateRecord record) {
  return map.Insert(address, record);
}
