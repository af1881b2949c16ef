/*
 * Plays the server side of TCP conversations for tests, over IPv4 sockets. Start binds a listener
 * and starts a thread that accepts a client, runs the caller's script on its socket and closes it
 * before taking the next one. The free functions are the steps a script can use: reads with a time
 * limit, a full write and two waits for the client. WaitUntilRead polls FarEnd, which asks the
 * kernel over netlink about the client's own socket. Stop must come before a second Start, since
 * assigning to a std::thread that is still joinable ends the process.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace testpeer {

namespace {

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

// The kernel's TCP_ESTABLISHED; <netinet/tcp.h>, which names it, clashes
// with <linux/tcp.h>, which has the whole tcp_info.
constexpr uint8_t kEstablished = 1;

// The other end's socket of a loopback connection as the kernel counts it.
enum class Far { Reading, Done, Unknown };

// Swaps the two addresses of fd to name the client's socket, then makes one netlink query about
// it. written is the total sent on the connection so far, not the size of the last chunk.
Far FarEnd(int fd, uint64_t written) {
  sockaddr_in near{}, far{};
  socklen_t length = sizeof(near);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&near), &length) != 0) return Far::Unknown;
  length = sizeof(far);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&far), &length) != 0) return Far::Done;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  // Attribute type n is asked for by bit n - 1.
  ask.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  // The far socket: its own address first.
  ask.request.id.idiag_sport = far.sin_port;
  ask.request.id.idiag_dport = near.sin_port;
  ask.request.id.idiag_src[0] = far.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = near.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return Far::Unknown;
  alignas(nlmsghdr) char answer[8192];
  ssize_t got = -1;
  if (send(diag, &ask, sizeof(ask), 0) == static_cast<ssize_t>(sizeof(ask)))
    got = recv(diag, answer, sizeof(answer), 0);
  close(diag);
  if (got <= 0) return Far::Unknown;

  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(header, static_cast<uint32_t>(got))) return Far::Unknown;
  if (header->nlmsg_type == NLMSG_ERROR) {
    // No such socket: the client has closed it.
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    return error->error == -ENOENT ? Far::Done : Far::Unknown;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return Far::Unknown;
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // Closing or closed: the client reads no more.
  if (message->idiag_state != kEstablished) return Far::Done;
  int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
  for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type != INET_DIAG_INFO) continue;
    tcp_info info{};
    // The kernel's tcp_info may be shorter or longer than this header's; fields it does not send
    // stay zero.
    memcpy(&info, RTA_DATA(attribute), std::min(sizeof(info), size_t{RTA_PAYLOAD(attribute)}));
    // Received up to the last byte written, and nothing left unread.
    const bool read = info.tcpi_bytes_received >= written && message->idiag_rqueue == 0;
    // Both conditions count: with 15 bytes written, 10 received and an empty queue means 5 are
    // still on the way, and 15 received with 5 queued means the program has yet to read them.
    return read ? Far::Done : Far::Reading;
  }
  return Far::Unknown;
}

}  // namespace

bool ScriptedPeer::Start(uint32_t address, uint16_t port, Script script) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in local;
  memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(listener_, 8) != 0) {
    close(listener_);
    listener_ = -1;
    return false;
  }
  // Set before the thread starts, because it reads both.
  script_ = std::move(script);
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_) {
      // Waking every 20 ms lets the loop see stop_ when no client comes.
      if (!WaitReadable(listener_, 20)) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      script_(fd);
      close(fd);
    }
  });
  return true;
}

void ScriptedPeer::Stop() {
  // The thread polls listener_ until it ends, so the join has to come before the close. A running
  // script is not interrupted; the join waits for it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

std::string ReadUntil(int fd, const std::string& terminator, int timeoutMs) {
  std::string text;
  char chunk[2048];
  // The size test comes first: for a text shorter than the terminator the subtraction would wrap.
  while (text.size() < terminator.size() ||
         text.compare(text.size() - terminator.size(), terminator.size(), terminator) != 0) {
    if (!WaitReadable(fd, timeoutMs)) break;
    const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

bool ReadExact(int fd, std::string* out, size_t n, int timeoutMs) {
  out->clear();
  char chunk[2048];
  while (out->size() < n) {
    if (!WaitReadable(fd, timeoutMs)) return false;
    // Asks for no more than is missing, so bytes after the n-th stay in the socket for the next
    // read.
    const size_t want = n - out->size() < sizeof(chunk) ? n - out->size() : sizeof(chunk);
    const ssize_t got = recv(fd, chunk, want, 0);
    if (got <= 0) return false;
    out->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // Without MSG_NOSIGNAL a client that has gone would raise SIGPIPE and end the test process.
    const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

bool WaitUntilRead(int fd, uint64_t written, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    switch (FarEnd(fd, written)) {
      case Far::Done:
        return true;
      case Far::Unknown:
        return false;
      case Far::Reading:
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        break;
    }
  }
  return false;
}

void WaitForClose(int fd, int timeoutMs) {
  char chunk[2048];
  while (WaitReadable(fd, timeoutMs)) {
    // Takes in and drops what the client still sends, as closing a socket with unread data resets
    // the connection.
    if (recv(fd, chunk, sizeof(chunk), 0) <= 0) return;
  }
}

}  // namespace testpeer
