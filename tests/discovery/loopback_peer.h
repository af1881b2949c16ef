#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// A plain UDP socket on a loopback address of its own (127.x.y.z), so
// datagrams reach a sender's bound port from a chosen source address.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(uint32_t sourceAddress) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(sourceAddress);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPeer() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  bool Valid() const { return fd_ >= 0; }

  bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_ = -1;
};

// The local port a socket is bound to (0 when unbound).
inline uint16_t BoundPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// Loopback delivers within sendto; the poll only guards against a slow
// scheduler before a collection that must not wait.
inline bool WaitReadable(int fd, int timeoutMs = 1000) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, timeoutMs) == 1;
}
