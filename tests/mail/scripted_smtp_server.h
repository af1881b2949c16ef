#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace mailtest {

// A one-connection SMTP server on loopback that answers every command verb
// with a reply from its script, for the replies a real server never gives.
// A reply of kClose closes the connection instead; kSilent sends nothing.
class ScriptedSmtpServer {
 public:
  using Script = std::map<std::string, std::string>;
  static constexpr const char* kClose = "<close>";
  static constexpr const char* kSilent = "<silent>";

  // Keys: "greeting", "EHLO", "AUTH", "user", "password", "MAIL", "RCPT",
  // "DATA", "end" (after the final dot) and "QUIT". Missing keys get the
  // usual positive reply.
  explicit ScriptedSmtpServer(Script script = {});
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  // After answering DATA, stop reading for ms milliseconds behind a small
  // receive buffer, so that the client's sends back up.
  void SetDataPause(int ms) { dataPauseMs_ = ms; }

  bool Start();
  uint16_t Port() const { return port_; }
  // Everything the client sent, once the connection has ended.
  std::string Transcript();

 private:
  void Serve();
  std::string Reply(const std::string& key) const;

  std::map<std::string, std::string> script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  int dataPauseMs_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string transcript_;
};

}  // namespace mailtest
