#include "update/device_stream_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "discovery/device_address.h"
#include "platform/time_scale.h"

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

CxDeviceStreamSocket::CxDeviceStreamSocket(uint16_t localPort)
    : CQNSocket(DeviceClientSettings()),
      addressRule_(static_cast<AddressRule>(&MayBeDeviceAddress)) {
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
  // Whoever named the address (a table row, a moved device's new address, a
  // reload), a broadcast, this PC itself or loopback is never connected to.
  if (!addressRule_(address)) return false;
  if (pause_ == nullptr) return Connect(address, port, settings_.receiveTimeoutMs);
  return ConnectCuttable(address, port);
}

bool CxDeviceStreamSocket::Pause(uint32_t nominalMs) {
  if (pause_ == nullptr) {
    platform::SleepMs(nominalMs);
    return true;
  }
  return pause_->Pause(nominalMs);
}

// As CQNSocket::Connect, but the wait is looked at every kCutCheckMs, so a
// stop does not wait out a connect to a device that is restarting.
bool CxDeviceStreamSocket::ConnectCuttable(uint32_t address, uint16_t port) {
  // Without a socket the base tries to open one again.
  if (mainSocket_ < 0) return Connect(address, port, settings_.receiveTimeoutMs);
  if (settings_.bindClientPort) {
    // A taken port is fine: the connect then goes out from a port the system picks.
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(settings_.clientPort);
    (void)bind(mainSocket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
  }
  const uint64_t deadline =
      platform::MonotonicMs() + platform::ScaledTimeoutMs(settings_.receiveTimeoutMs);
  sockaddr_in peer;
  memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(address);
  peer.sin_port = htons(port);
  const int rc = connect(mainSocket_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  if (rc == 0 || ((errno == EINPROGRESS || errno == EAGAIN) && WaitConnected(deadline))) {
    dataSocket_ = mainSocket_;
    return true;
  }
  // Close() resets the socket and reopens it after its pause, as a failed
  // connect of the base does.
  dataSocket_ = mainSocket_;
  Close();
  return false;
}

namespace {

// Real ms between two looks at the pause while a connect waits.
int CutCheckMs(uint64_t left) {
  const uint64_t every = platform::ScaledMs(CxDeviceStreamSocket::kCutCheckMs);
  const uint64_t wait = left < every ? left : every;
  return static_cast<int>(wait < 1 ? 1 : wait);
}

}  // namespace

bool CxDeviceStreamSocket::WaitConnected(uint64_t deadline) {
  for (;;) {
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline || pause_->IsCut()) return false;
    const uint64_t left = deadline - now;
    pollfd entry{mainSocket_, POLLOUT, 0};
    int ready = 0;
    {
      platform::ScopedWaitRecord record;
      ready = poll(&entry, 1, CutCheckMs(left));
    }
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(mainSocket_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      return true;
    }
    // A refused connect is reported when the time-out has run out, so the
    // callers' retry waits keep their length.
    if (pause_->HoldsRefusals()) WaitUntilCut(deadline);
    return false;
  }
}

void CxDeviceStreamSocket::WaitUntilCut(uint64_t deadline) {
  for (uint64_t now = platform::MonotonicMs(); now < deadline && !pause_->IsCut();
       now = platform::MonotonicMs()) {
    platform::ScopedWaitRecord record;
    (void)poll(nullptr, 0, CutCheckMs(deadline - now));
  }
}
