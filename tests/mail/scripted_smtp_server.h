#pragma once

#include <atomic>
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
  // "DATA", "end" (after the final dot), "QUIT" and "STARTTLS" (after a 220
  // the server answers nothing more). Missing keys get the usual positive
  // reply.
  explicit ScriptedSmtpServer(Script script = {});
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  // After answering DATA, stop reading for ms milliseconds behind a small
  // receive buffer, so that the client's sends back up.
  void SetDataPause(int ms) { dataPauseMs_ = ms; }

  // Before the greeting, send up to lines continuation lines "220-...", one
  // every everyMs milliseconds, as a server that keeps a reply open forever
  // would; stops early when the client hangs up.
  void SetGreetingTrickle(int everyMs, int lines) {
    trickleEveryMs_ = everyMs;
    trickleLines_ = lines;
  }
  // How many continuation lines went out before the client hung up or the
  // trickle ended.
  int TrickledLines() const { return trickled_.load(); }

  bool Start();
  uint16_t Port() const { return port_; }
  // Everything the client sent, once the connection has ended.
  std::string Transcript();

 private:
  void Serve();
  bool Trickle(int client);
  std::string Reply(const std::string& key) const;

  std::map<std::string, std::string> script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  int dataPauseMs_ = 0;
  int trickleEveryMs_ = 0;
  int trickleLines_ = 0;
  std::atomic<int> trickled_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::string transcript_;
};

}  // namespace mailtest
