/*
 * Feeds pieces of one fuzz input to a real TCP client over loopback and reports broken properties
 * by aborting. Run queues the replies, then calls the client on its own thread while Serve accepts
 * connections on another and hands each one to the handler, which pulls replies through NextReply.
 * The queue and the busy and stop flags are shared between the two threads under one mutex. The
 * socket helpers signal timeout, close and error alike with false, so a handler cannot hang on a
 * silent client.
 */
#include "fuzz_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

// The clients send small commands back to back; a delayed acknowledgement of
// ours would hold each second one back for tens of milliseconds.
ssize_t ReceiveSome(int fd, char* buffer, size_t size, int flags = 0) {
  // Linux does not keep quick acknowledgement switched on, so it is set again before each receive.
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
  return recv(fd, buffer, size, flags);
}

}  // namespace

void PropertyFailed(const char* file, int line, const char* what) {
  fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  abort();
}

std::vector<std::string> SplitReplies(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> replies;
  size_t start = 0;
  for (;;) {
    const size_t separator = input.find(kReplySeparator, start);
    // The search resumes behind the separator, so matches never overlap: "\n~\n~\n" gives "" and
    // "~\n". Empty input still gives one empty reply.
    if (separator == std::string_view::npos) {
      replies.emplace_back(input.substr(start));
      return replies;
    }
    replies.emplace_back(input.substr(start, separator - start));
    start = separator + kReplySeparator.size();
  }
}

std::string InputText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    // Hang-up and error also count as readable; the receive that follows reports them. A signal
    // restarts the full timeout.
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool WaitReadableUs(int fd, int timeoutUs) {
  pollfd entry{fd, POLLIN, 0};
  const timespec limit{timeoutUs / 1000000, (timeoutUs % 1000000) * 1000L};
  return ppoll(&entry, 1, &limit, nullptr) > 0;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a client that has already closed would end the process with SIGPIPE.
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool ReadUntil(int fd, std::string_view terminator, int timeoutMs, std::string* text) {
  text->clear();
  char chunk[2048];
  // Only the end of the text is tested, so bytes arriving behind the terminator in the same chunk
  // keep the loop reading. The timeout applies to each wait, not to the whole read.
  while (!std::string_view(*text).ends_with(terminator)) {
    if (!WaitReadable(fd, timeoutMs)) return false;
    const ssize_t got = ReceiveSome(fd, chunk, sizeof(chunk));
    if (got <= 0) return false;
    text->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

bool ReadExact(int fd, size_t count, int timeoutMs, std::string* out) {
  out->clear();
  char chunk[2048];
  while (out->size() < count) {
    if (!WaitReadable(fd, timeoutMs)) return false;
    // Never asks for more than is missing, so later bytes stay in the socket: a count of 3000 asks
    // for at most 2048 first.
    const size_t want = std::min(count - out->size(), sizeof(chunk));
    const ssize_t got = ReceiveSome(fd, chunk, want);
    if (got <= 0) return false;
    out->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

void DrainAvailable(int fd) {
  char chunk[4096];
  while (ReceiveSome(fd, chunk, sizeof(chunk), MSG_DONTWAIT) > 0) {
  }
}

void FinishConnection(int fd, int timeoutMs) {
  shutdown(fd, SHUT_WR);
  char chunk[4096];
  while (WaitReadable(fd, timeoutMs)) {
    if (ReceiveSome(fd, chunk, sizeof(chunk)) <= 0) return;
  }
}

StreamPeer::StreamPeer(Handler handler) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  sockaddr_in local;
  memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(local);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(local.sin_port);
  // Started last, because Serve uses the listener at once.
  thread_ = std::thread([this] { Serve(); });
}

StreamPeer::~StreamPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // The listener is closed only after the join, since Serve still polls it; a running handler is
  // waited for.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

void StreamPeer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    // The short wait bounds how long a stop request goes unnoticed.
    if (!WaitReadable(listener_, 20)) continue;
    int fd = -1;
    {
      // Accepting under the lock lets Run tell "idle" from "about to serve".
      std::lock_guard<std::mutex> lock(mutex_);
      fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      busy_ = true;
    }
    {
      const int on = 1;
      (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    // Runs without the lock, because NextReply takes the same mutex.
    handler_(fd, *this);
    close(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

// The caller holds the mutex. A connection still waiting to be accepted counts as work.
bool StreamPeer::IdleLocked() {
  return !busy_ && !WaitReadable(listener_, 0);
}

void StreamPeer::Run(std::vector<std::string> replies, const std::function<void()>& client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  client();
  // The client has closed every connection; a handler may still be finishing.
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!IdleLocked() && std::chrono::steady_clock::now() < deadline)
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  // Leftover replies are dropped even when the deadline passed, so a late handler gets false from
  // NextReply until the next Run fills the queue.
  replies_.clear();
}

bool StreamPeer::NextReply(std::string* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (replies_.empty()) return false;
  *reply = std::move(replies_.front());
  replies_.pop_front();
  return true;
}

}  // namespace fuzz
