#include "update/device_stream_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

SocketSettings DeviceClientSettings() {
  SocketSettings settings;
  settings.type = 1;
  settings.isServer = false;
  settings.useDefaultTimeout = true;
  settings.ttl = 64;
  settings.isMulticast = false;
  settings.receiveTimeoutMs = CxDeviceStreamSocket::kReceiveTimeoutMs;
  settings.bindClientPort = true;
  settings.clientPort = 0;
  return settings;
}

}  // namespace

CxDeviceStreamSocket::CxDeviceStreamSocket(uint16_t localPort) : CQNSocket(DeviceClientSettings()) {
  settings_.clientPort = localPort;
  SetReceiveTimeout(kReceiveTimeoutMs);
}

bool CxDeviceStreamSocket::SendTo(uint32_t address, uint16_t port, const SocketBuffer& buffer) {
  // Unlike the base, port 0 is handed to the system as it is.
  if (dataSocket_ < 0) return false;
  if (buffer.length < 0 || buffer.length > kSocketBufferSize) return false;
  sockaddr_in peer;
  memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(address);
  peer.sin_port = htons(port);
  const ssize_t sent = sendto(dataSocket_, buffer.data, static_cast<size_t>(buffer.length),
                              MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  return sent == buffer.length;
}

bool CxDeviceStreamSocket::Send(const char* data, int32_t length) {
  if (length < 0 || length > kSocketBufferSize) return false;
  memcpy(sendData_, data, static_cast<size_t>(length));
  return CQNSocket::Send(sendData_, length);
}

bool CxDeviceStreamSocket::SendBuffer(const SocketBuffer& buffer) {
  return Send(buffer.data, buffer.length);
}

bool CxDeviceStreamSocket::ConnectDefault(uint32_t address, uint16_t port) {
  return Connect(address, port, settings_.receiveTimeoutMs);
}
