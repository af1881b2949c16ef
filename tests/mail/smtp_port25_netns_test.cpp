// Port 0 means the SMTP port 25. Runs inside the test network, where the
// tool namespace's loopback is ours and a server may listen on port 25.

#include <gtest/gtest.h>

#include <string>

#include "mail/smtp.h"
#include "mail_fixture.h"
#include "tests/support/test_network.h"

namespace {

using mailtest::FactoryFixture;
using mailtest::ReceivedMail;
using mailtest::SmtpTestServer;

class SmtpPort25Test : public FactoryFixture {};

TEST_F(SmtpPort25Test, PortZeroReachesTheServerOnPort25) {
  QMT_REQUIRE_TEST_NETWORK();
  SmtpTestServer server;
  std::string reason;
  ASSERT_TRUE(server.Start("127.0.0.1", 25, &reason)) << reason;
  ASSERT_EQ(server.Port(), 25);

  CSmtp smtp;
  smtp.SetServer("127.0.0.1", 0);
  smtp.SetCaFile(mailtest::TestCertificates::CaFile().c_str());
  smtp.SetFrom("tool@example.org");
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetSubject("Port check");
  smtp.SetBody("Sent to port 0.");
  ASSERT_TRUE(smtp.SendMail(0)) << CSmtp::ErrorText(smtp.GetErrorCode());

  ReceivedMail mail;
  ASSERT_EQ(server.MessageCount(), 1);
  ASSERT_TRUE(server.ReadMessage(1, mail));
  EXPECT_EQ(mail.Header("Subject"), "Port check");
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"ops@example.org"});
}

}  // namespace
