#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mailtest {

// One message as the test server's MIME parser stored it.
struct ReceivedMail {
  std::string mailFrom;
  std::vector<std::string> rcptTo;
  std::string ehloName;
  std::string authUser;  // "-" without AUTH
  std::string raw;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<std::string> parts;                            // "type\tencoding\tcharset\tfilename"
  std::string body;                                          // decoded text part, UTF-8
  std::map<std::string, std::string> files;                  // attachment name -> decoded bytes

  // Value of the first header called name; empty when there is none.
  std::string Header(const std::string& name) const;
  std::vector<std::string> HeaderNames() const;
};

// The Python SMTP server of tests/mail, run as a child process. It accepts
// AUTH LOGIN for user "mailer" with kPassword and refuses recipients whose
// address contains "refuse".
class SmtpTestServer {
 public:
  SmtpTestServer() = default;
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  // port 0 picks a free port. False (with reason) when it does not come up.
  bool Start(const std::string& host = "127.0.0.1", uint16_t port = 0,
             std::string* reason = nullptr);
  void Stop();

  uint16_t Port() const { return port_; }
  int MessageCount() const;
  // index counts from 1 in arrival order.
  bool ReadMessage(int index, ReceivedMail& out) const;

  static constexpr const char* kUser = "mailer";
  static constexpr const char* kPassword = "Secr3t=pass";

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  uint16_t port_ = 0;
  std::string spool_;
};

std::string ReadFile(const std::string& path);
// A fresh folder under the temporary directory; removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& path);

}  // namespace mailtest
