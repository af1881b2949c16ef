// Port 0 means the SMTP port 25, or 465 with implicit TLS. Runs inside the
// test network, where the tool namespace's loopback is ours and a server may
// listen on the well-known ports.

#include <gtest/gtest.h>

#include <string>

#include "mail/mime_encoding.h"
#include "mail/smtp.h"
#include "mail_fixture.h"
#include "tests/support/test_network.h"

namespace {

using mailtest::FactoryFixture;
using mailtest::ReceivedMail;
using mailtest::ServerTls;
using mailtest::SmtpTestServer;

// One run of the test: the server listens on a fixed port and speaks one kind of TLS, and the
// client is set to the matching mode but never told the port.
struct PortCase {
  const char* name;
  ServerTls server;
  CSmtp::Tls client;
  uint16_t port;  // where the server listens
};

class SmtpPort25Test : public FactoryFixture, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SmtpPort25Test, PortZeroReachesTheServerOnItsPort) {
  QMT_REQUIRE_TEST_NETWORK();
  const PortCase& c = GetParam();
  // Full-length waits, because a real server process answers here, with a TLS handshake on top.
  platform::SetTimeScale(1.0);
  SmtpTestServer server;
  std::string reason;
  ASSERT_TRUE(server.Start("127.0.0.1", c.port, &reason, c.server)) << reason;
  ASSERT_EQ(server.Port(), c.port);

  CSmtp smtp;
  // This 0 is what is being tested. The server listens on c.port alone, so a delivered mail shows
  // that StartTls turned 0 into 25 and Implicit turned it into 465.
  smtp.SetServer("127.0.0.1", 0);
  smtp.SetTls(c.client);
  // The server presents a certificate signed by the test CA, which the system does not know;
  // without this file the client would refuse it.
  smtp.SetCaFile(mailtest::TestCertificates::CaFile().c_str());
  smtp.SetFrom("tool@example.org");
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetSubject("Port check");
  smtp.SetBody("Sent to port 0.");
  smtp.SetLogin(SmtpTestServer::kUser);
  smtp.SetPassword(SmtpTestServer::kPassword);
  ASSERT_TRUE(smtp.SendMail(1)) << CSmtp::ErrorText(smtp.GetErrorCode());

  ReceivedMail mail;
  ASSERT_EQ(server.MessageCount(), 1);
  ASSERT_TRUE(server.ReadMessage(1, mail));
  EXPECT_EQ(mail.Header("Subject"), "Port check");
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(mail.authInsideTls, "yes");
  const std::string password = SmtpTestServer::kPassword;
  // AUTH LOGIN carries the password in base64, so that is the form to look for among the bytes
  // sent.
  EXPECT_EQ(server.ClientWire().find(mail::Base64Encode(password.data(), password.size())),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SmtpPort25Test,
    ::testing::Values(PortCase{"StartTlsOn25", ServerTls::kStartTls, CSmtp::Tls::StartTls, 25},
                      PortCase{"ImplicitOn465", ServerTls::kImplicit, CSmtp::Tls::Implicit, 465}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

}  // namespace
