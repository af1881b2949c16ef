#pragma once

// A device stand-in for tests: a thread that listens on a loopback port,
// accepts one connection at a time and hands it to a script.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace testpeer {

class ScriptedPeer {
 public:
  using Script = std::function<void(int fd)>;

  ScriptedPeer() = default;
  ~ScriptedPeer() { Stop(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Listens on address:port (host order); false when the port is taken.
  bool Start(uint32_t address, uint16_t port, Script script);
  void Stop();
  int Connections() const { return connections_; }

 private:
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  Script script_;
  std::thread thread_;
};

// Reads until the text ends with terminator, the peer closes or timeoutMs
// (real) passes.
std::string ReadUntil(int fd, const std::string& terminator, int timeoutMs);
// Reads exactly n bytes; false on close or time-out.
bool ReadExact(int fd, std::string* out, size_t n, int timeoutMs);
bool WriteAll(int fd, const std::string& data);
// Waits until the client has received every one of the `written` bytes sent
// on fd so far and its program has read them all, so the next write can only
// arrive in a later receive than the last of them (the client's sockets are
// non-blocking, so a receive in progress takes nothing that comes after).
// The kernel's count of the client socket's received and unread bytes
// (sock_diag; the client is in this network namespace) tells, not a guess
// of time. True as well once the client has closed or is going; false
// when timeoutMs (real) passes first or the count cannot be read.
bool WaitUntilRead(int fd, uint64_t written, int timeoutMs);
// Waits for the client to close its side, so replies are not cut by our close.
void WaitForClose(int fd, int timeoutMs);

}  // namespace testpeer
