#include "discovery/state_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "discovery/device_address.h"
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

void CxKAVStateSender::UseSearchRules(std::shared_ptr<const CLocalNetworks> localNetworks) {
  networks = std::move(localNetworks);
  searchRules = true;
  targets = nullptr;
  // The arrival interface decides which subnet a source must be on.
  const int on = 1;
  if (socket.DataSocket() >= 0)
    (void)setsockopt(socket.DataSocket(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
}

void CxKAVStateSender::UseTargetRules(const std::vector<uint32_t>* targetList,
                                      std::shared_ptr<const CLocalNetworks> localNetworks) {
  networks = std::move(localNetworks);
  searchRules = false;
  targets = targetList;
}

bool CxKAVStateSender::ReceiveAnswer(SocketPeer& peer, uint32_t& arrival) {
  arrival = 0;
  const int fd = socket.DataSocket();
  if (fd < 0) return false;
  sockaddr_in from;
  memset(&from, 0, sizeof(from));
  iovec data{buffer.data, sizeof(buffer.data)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message;
  memset(&message, 0, sizeof(message));
  message.msg_name = &from;
  message.msg_namelen = sizeof(from);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // A longer datagram is cut to the buffer, as a plain receive would.
  buffer.length = static_cast<int32_t>(recvmsg(fd, &message, MSG_DONTWAIT));
  // An empty datagram is one (for the caller to skip), not an empty queue:
  // one sent to the port would otherwise end every drain before the answers.
  if (buffer.length != 0 && !socket.IsReceiveLengthValid(buffer.length)) return false;
  peer.address = ntohl(from.sin_addr.s_addr);
  peer.port = ntohs(from.sin_port);
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
    if (entry->cmsg_level != IPPROTO_IP || entry->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    memcpy(&info, CMSG_DATA(entry), sizeof(info));
    arrival = static_cast<uint32_t>(info.ipi_ifindex);
  }
  return true;
}

bool CxKAVStateSender::Admits(uint32_t source, uint32_t address, uint32_t arrival) const {
  if (!networks) return true;
  if (!MayBeDeviceAddress(source, *networks) || !MayBeDeviceAddress(address, *networks))
    return false;
  if (searchRules) {
    // The request went out with TTL 1: its answers come from the link.
    return networks->IsOnAdapterSubnet(source, arrival) && networks->IsOnLocalSubnet(address);
  }
  if (!targets) return true;
  auto isTarget = [this](uint32_t a) {
    return std::find(targets->begin(), targets->end(), a) != targets->end();
  };
  return isTarget(source) || isTarget(address);
}

void CxKAVStateSender::FileAnswer(DeviceStateMap& map, uint32_t source, uint32_t address,
                                  const DeviceStateRecord& record) {
  // A source speaks for one device: one host cannot fill a table with
  // made-up rows, and its first answer is the one that counts.
  if (map.HasRowFrom(source)) return;
  if (OnStateReceived(map, address, record)) {
    map.NoteAnswer(source, address);
    return;
  }
  // An answer from the address itself beats a trailer that only named it,
  // so a quicker impostor cannot take a device's row.
  if (source != address || map.IsOwnAnswer(address)) return;
  if (map.Update(address, record)) map.NoteAnswer(source, address);
}

bool CxKAVStateSender::CollectStates(DeviceStateMap& map) {
  ScopedLock guard(lock);
  SocketPeer peer{};
  uint32_t arrival = 0;
  // Every check runs before anything is stored: a flood of foreign
  // datagrams costs no memory.
  while (ReceiveAnswer(peer, arrival)) {
    if (buffer.length < kStateMessageMinLength) continue;
    StateMessage message{};
    memcpy(&message, buffer.data, std::min<size_t>(buffer.length, sizeof(message)));
    converter.ConvertHeader(message.header, message.header);
    if (message.header.magic != kStateMagic || message.header.version != kStateVersion) continue;
    uint32_t address = peer.address;
    if (buffer.length >= kStateMessageLength && message.trailer.flag != 0)
      address = converter.ReadTrailer(message.trailer);
    if (!Admits(peer.address, address, arrival)) continue;
    converter.ConvertRecord(message.record, message.record);
    // The texts reach tables and comparisons: never leave them unterminated.
    TerminateRecordTexts(message.record);
    FileAnswer(map, peer.address, address, message.record);
  }
  return true;
}

bool CxKAVStateSender::ReceiveCommand4Reply(Command4ReplyBody& body) {
  SocketPeer peer{};
  for (;;) {
    // An empty datagram is skipped like any short one; only an empty queue ends.
    if (!socket.ReceiveFrom(peer, buffer, 0) && buffer.length != 0) return false;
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
