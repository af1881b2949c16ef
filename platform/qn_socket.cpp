#include "platform/qn_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/debug_output.h"
#include "platform/socket_wait.h"
#include "platform/time_scale.h"

namespace {

constexpr uint32_t kStreamType = 1;
constexpr uint32_t kDatagramType = 0;
constexpr uint32_t kReopenDelayMs = 200;
constexpr uint32_t kProbeWaitMs = 10000;

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

bool SetIntOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

void SleepUntil(uint64_t deadline) {
  // Real milliseconds: the time-out was scaled before.
  const uint64_t now = platform::MonotonicMs();
  if (now >= deadline) return;
  platform::ScopedWaitRecord record;
  std::this_thread::sleep_for(std::chrono::milliseconds(deadline - now));
}

// One send of length bytes; MSG_NOSIGNAL so a reset peer never raises SIGPIPE.
bool SendOnce(int fd, const char* data, int32_t length) {
  if (fd < 0 || length < 0) return false;
  const ssize_t sent = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return sent == length;
}

}  // namespace

CQNSocket::CQNSocket(SocketSettings settings) : settings_(settings) {
  // Linux needs no socket library start. Only the first Open reports a
  // failure; a reopen after Close or a failed Connect stays silent.
  if (!Open()) DebugOutput("Socket konnte nicht erzeugt werden\n");
}

CQNSocket::~CQNSocket() {
  CloseHandles();
}

bool CQNSocket::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
  if (settings_.type != kStreamType) return false;
  if (settings_.bindClientPort) {
    // A taken port is fine: the connect then goes out from a port the system picks.
    const sockaddr_in local = MakeAddress(INADDR_ANY, settings_.clientPort);
    (void)bind(mainSocket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
  }
  const uint32_t waitMs = platform::ScaledTimeoutMs(timeoutMs);
  const uint64_t deadline = platform::MonotonicMs() + waitMs;
  const sockaddr_in peer = MakeAddress(address, port);
  const int rc = connect(mainSocket_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  if (rc == 0) {
    dataSocket_ = mainSocket_;
    return true;
  }
  if (errno == EINPROGRESS || errno == EAGAIN) {
    const int revents = platform::PollFor(mainSocket_, POLLOUT, waitMs);
    if (revents > 0) {
      int error = 0;
      socklen_t length = sizeof(error);
      if (getsockopt(mainSocket_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        dataSocket_ = mainSocket_;
        return true;
      }
      // Linux marks a refused connect writable. It is a failure, and it is
      // reported when the time-out has run out, so callers' retry waits keep
      // their length.
      SleepUntil(deadline);
    }
  }
  CloseHandles();
  platform::SleepMs(kReopenDelayMs);
  Open();
  return false;
}

bool CQNSocket::Bind(uint32_t address, uint16_t port) {
  if (settings_.type != kDatagramType) return false;
  dataSocket_ = mainSocket_;
  if (mainSocket_ < 0) return false;
  const sockaddr_in local = MakeAddress(address, port);
  return bind(mainSocket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

bool CQNSocket::SendTo(uint32_t address, uint16_t port, const SocketBuffer& buffer) {
  if (port == 0 || dataSocket_ < 0) return false;
  if (buffer.length < 0 || buffer.length > kSocketBufferSize) return false;
  const sockaddr_in peer = MakeAddress(address, port);
  const ssize_t sent = sendto(dataSocket_, buffer.data, static_cast<size_t>(buffer.length),
                              MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  return sent == buffer.length;
}

bool CQNSocket::Send(const char* data, int32_t length) {
  return SendOnce(dataSocket_, data, length);
}

bool CQNSocket::SendBuffer(const SocketBuffer& buffer) {
  // Not through the virtual Send: subclasses override Send for their own use.
  if (buffer.length > kSocketBufferSize) return false;
  return SendOnce(dataSocket_, buffer.data, buffer.length);
}

bool CQNSocket::ReceiveFrom(SocketPeer& peer, SocketBuffer& buffer, uint32_t timeoutMs) {
  if (dataSocket_ < 0) return false;
  // The outcome of the wait does not matter: the receive below tells.
  (void)platform::PollFor(dataSocket_, POLLIN, WaitMs(timeoutMs));
  sockaddr_in from;
  memset(&from, 0, sizeof(from));
  socklen_t fromLength = sizeof(from);
  buffer.length = static_cast<int32_t>(recvfrom(dataSocket_, buffer.data, kSocketBufferSize, 0,
                                                reinterpret_cast<sockaddr*>(&from), &fromLength));
  if (!IsReceiveLengthValid(buffer.length)) return false;
  peer.address = ntohl(from.sin_addr.s_addr);
  peer.port = ntohs(from.sin_port);
  return true;
}

bool CQNSocket::Receive(SocketBuffer& buffer, uint32_t timeoutMs) {
  if (dataSocket_ < 0) return false;
  (void)platform::PollFor(dataSocket_, POLLIN, WaitMs(timeoutMs));
  buffer.length = static_cast<int32_t>(recv(dataSocket_, buffer.data, kSocketBufferSize, 0));
  return IsReceiveLengthValid(buffer.length);
}

void CQNSocket::Close() {
  if (settings_.type != kStreamType || dataSocket_ < 0) return;
  if (settings_.isServer) {
    if (dataSocket_ != mainSocket_) close(dataSocket_);
    dataSocket_ = -1;
    return;
  }
  CloseHandles();
  platform::SleepMs(kReopenDelayMs);
  Open();
}

bool CQNSocket::ProbeReadFailure() {
  if (dataSocket_ < 0) return false;
  const int revents =
      platform::PollFor(dataSocket_, POLLIN, platform::ScaledTimeoutMs(kProbeWaitMs));
  if (revents <= 0) return false;
  char scratch[kSocketBufferSize];
  return recv(dataSocket_, scratch, sizeof(scratch), 0) == -1;
}

bool CQNSocket::IsReceiveLengthValid(int32_t length) {
  return length > 0;
}

void CQNSocket::SetClientLocalPort(bool enable, uint16_t port) {
  settings_.bindClientPort = enable;
  settings_.clientPort = port;
}

bool CQNSocket::Accept() {
  if (settings_.type != kStreamType) return dataSocket_ > 0;
  // A connection accepted before and never closed would otherwise leak.
  if (dataSocket_ >= 0 && dataSocket_ != mainSocket_) close(dataSocket_);
  // Linux does not pass the non-blocking mode on to the accepted socket.
  dataSocket_ = accept4(mainSocket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (dataSocket_ < 0) dataSocket_ = -1;
  return dataSocket_ > 0;
}

bool CQNSocket::JoinMulticastGroup(uint32_t interfaceAddress) {
  if (mainSocket_ < 0) return false;
  ip_mreq request;
  memset(&request, 0, sizeof(request));
  request.imr_multiaddr.s_addr = htonl(settings_.multicastGroup);
  request.imr_interface.s_addr = htonl(interfaceAddress);
  return setsockopt(mainSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
}

bool CQNSocket::BindToInterface(uint32_t interfaceIndex) {
  if (mainSocket_ < 0) return false;
  // Linux takes socket-level options as int, never as one byte.
  if (!SetIntOption(mainSocket_, SOL_SOCKET, SO_DONTROUTE, 1)) return false;
  const uint32_t index = htonl(interfaceIndex);
  return setsockopt(mainSocket_, IPPROTO_IP, IP_UNICAST_IF, &index, sizeof(index)) == 0;
}

bool CQNSocket::SetReceiveBufferSize(int bytes) {
  if (mainSocket_ < 0 || bytes <= 0) return false;
  auto current = [this] {
    int size = 0;
    socklen_t length = sizeof(size);
    if (getsockopt(mainSocket_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
    return size;
  };
  // Linux reports twice the requested size for its bookkeeping.
  if (SetIntOption(mainSocket_, SOL_SOCKET, SO_RCVBUF, bytes) && current() / 2 >= bytes)
    return true;
  // Capped by net.core.rmem_max; privileged processes may pass the cap.
  if (SetIntOption(mainSocket_, SOL_SOCKET, SO_RCVBUFFORCE, bytes) && current() / 2 >= bytes)
    return true;
  return false;
}

bool CQNSocket::Open() {
  auto closeAndFail = [this] {
    CloseHandles();
    return false;
  };

  if (settings_.type == kDatagramType || settings_.type == kStreamType) {
    const int kind = settings_.type == kDatagramType ? SOCK_DGRAM : SOCK_STREAM;
    // Close-on-exec: test helpers start programs, which must not inherit sockets.
    mainSocket_ = socket(AF_INET, kind | SOCK_CLOEXEC, 0);
    if (mainSocket_ < 0) {
      mainSocket_ = -1;
      return false;
    }
    if (settings_.type == kDatagramType) dataSocket_ = mainSocket_;
  } else {
    return true;
  }

  // Two kinds of failure, two outcomes. A socket that cannot be made
  // non-blocking, or a server that cannot bind or listen, would hang every
  // wait or miss every peer, so it is closed. The options below only refine a
  // working socket (its TTL, multicast interface, abortive close, address
  // reuse): without one it still sends and receives with the system's
  // default, so it stays open, Open reports false and the rest is skipped.
  const int flags = fcntl(mainSocket_, F_GETFL, 0);
  if (flags < 0 || fcntl(mainSocket_, F_SETFL, flags | O_NONBLOCK) != 0) return closeAndFail();

  if (settings_.isMulticast) {
    if (!SetIntOption(mainSocket_, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<int>(settings_.ttl)))
      return false;
  } else {
    if (!SetIntOption(mainSocket_, IPPROTO_IP, IP_TTL, static_cast<int>(settings_.ttl)))
      return false;
    if (settings_.multicastInterface != 0) {
      // Linux reads a bare 4-byte value as an address, so an index needs ip_mreqn.
      ip_mreqn request;
      memset(&request, 0, sizeof(request));
      if (settings_.multicastInterface < (1u << 24))
        request.imr_ifindex = static_cast<int>(settings_.multicastInterface);
      else
        request.imr_address.s_addr = htonl(settings_.multicastInterface);
      if (setsockopt(mainSocket_, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0)
        return false;
    }
  }

  if (settings_.type == kStreamType && !settings_.isServer && settings_.bindClientPort) {
    // Abortive close: the port is free again at once for the next connect.
    const linger abortive{1, 0};
    if (setsockopt(mainSocket_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive)) != 0)
      return false;
    // Exclusive address use needs nothing: Linux binds exclusively unless
    // SO_REUSEADDR is set.
  }

  if (!settings_.isServer) return true;

  if (settings_.type == kStreamType) {
    // Only to bind over connections in TIME_WAIT, as Windows allows; a port
    // with a live listener stays taken.
    if (!SetIntOption(mainSocket_, SOL_SOCKET, SO_REUSEADDR, 1)) return false;
  }
  const sockaddr_in local = MakeAddress(settings_.serverAddress, settings_.serverPort);
  if (bind(mainSocket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    CloseHandles();
    DebugOutput("There is already an application listening on port %d\n", settings_.serverPort);
    return false;
  }
  if (settings_.type == kStreamType && listen(mainSocket_, 1) != 0) return closeAndFail();
  return true;
}

void CQNSocket::CloseHandles() {
  if (dataSocket_ >= 0 && dataSocket_ != mainSocket_) close(dataSocket_);
  if (mainSocket_ >= 0) close(mainSocket_);
  dataSocket_ = -1;
  mainSocket_ = -1;
}

uint32_t CQNSocket::WaitMs(uint32_t timeoutMs) const {
  const uint32_t nominal = settings_.useDefaultTimeout ? settings_.receiveTimeoutMs : timeoutMs;
  return platform::ScaledTimeoutMs(nominal);
}
