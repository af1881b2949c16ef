#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testpeer {

namespace {

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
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
  script_ = std::move(script);
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_) {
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
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

std::string ReadUntil(int fd, const std::string& terminator, int timeoutMs) {
  std::string text;
  char chunk[2048];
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
    const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

void WaitForClose(int fd, int timeoutMs) {
  char chunk[2048];
  while (WaitReadable(fd, timeoutMs)) {
    if (recv(fd, chunk, sizeof(chunk), 0) <= 0) return;
  }
}

}  // namespace testpeer
