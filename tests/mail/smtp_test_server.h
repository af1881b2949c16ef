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
  std::string authUser;       // "-" without AUTH
  std::string authInsideTls;  // "yes", "no", or "-" without AUTH
  std::string raw;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<std::string> parts;                            // "type\tencoding\tcharset\tfilename"
  std::string body;                                          // decoded text part, UTF-8
  std::map<std::string, std::string> files;                  // attachment name -> decoded bytes

  // Value of the first header called name; empty when there is none.
  std::string Header(const std::string& name) const;
  std::vector<std::string> HeaderNames() const;
};

// The certificates of make_test_certificates.sh, made once per test program
// in a temporary folder that is removed at its end.
class TestCertificates {
 public:
  // False with the reason when openssl failed.
  static bool Ready(std::string* reason);
  static std::string CaFile();
  // name: "valid", "wrong-name", "expired" or "self-signed".
  static std::string Certificate(const std::string& name);
  static std::string Key(const std::string& name);
};

enum class ServerTls { kNone, kStartTls, kImplicit };

// The Python SMTP server of tests/mail, run as a child process. It accepts
// AUTH LOGIN for user "mailer" with kPassword (with TLS only inside it) and
// refuses recipients whose address contains "refuse". By default it offers
// STARTTLS with the valid test certificate.
class SmtpTestServer {
 public:
  SmtpTestServer() = default;
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  // port 0 picks a free port. False (with reason) when it does not come up.
  bool Start(const std::string& host = "127.0.0.1", uint16_t port = 0,
             std::string* reason = nullptr, ServerTls tls = ServerTls::kStartTls,
             const std::string& certificate = "valid");
  void Stop();

  uint16_t Port() const { return port_; }
  int MessageCount() const;
  // index counts from 1 in arrival order.
  bool ReadMessage(int index, ReceivedMail& out) const;
  // Every byte the clients sent so far, as it crossed the socket.
  std::string ClientWire() const;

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
