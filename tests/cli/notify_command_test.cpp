// "qmt notify" against the loopback SMTP test server: the e-mail settings
// come from the settings file unless --config names another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "smtp_test_server.h"
#include "tests/cli/qmt_process.h"

namespace {

// Every test has its own running mail server and an empty configuration directory; a test writes
// just the settings it needs.
class NotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    // Its packages are part of the setup: a server that does not start is a fault here.
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, &reason)) << "no SMTP test server: " << reason;
    char dir[] = "/tmp/qmt-notify-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(mkdir((dir_ + "/quintor-maintenance-tool").c_str(), 0700), 0);
  }
  void TearDown() override {
    // The name is empty when SetUp stopped before the directory was made, for instance because the
    // server did not start.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // smtpLines replaces the CA file line, for a server of the test's own.
  void WriteConfig(const std::string& path, const std::string& subject, uint16_t port = 0,
                   const std::string& smtpLines = "") {
    // Port 0 means the fixture's server together with its CA file. With any other port smtpLines
    // stands in place of the CA line, even when it is empty; with port 0 smtpLines is ignored. The
    // file is written anew on each call, so a test can reuse one path.
    std::ofstream(path) << "[smtp]\nserver = 127.0.0.1\nport = " << (port ? port : server_.Port())
                        << "\nauthenticate = 1\nuser = " << mailtest::SmtpTestServer::kUser
                        << "\npassword = " << mailtest::SmtpTestServer::kPassword << "\n"
                        << (port ? smtpLines
                                 : "ca_file = " + mailtest::TestCertificates::CaFile() + "\n")
                        << "\n[mail]\nsender = gateway@example.org\n"
                           "recipient = ops@example.org\nsubject = "
                        << subject << "\n\n[notification]\nnetwork = Plant\nsegment = Line 1\n";
    // The file holds the password, so only its owner may read it.
    chmod(path.c_str(), 0600);
  }

  mailtest::SmtpTestServer server_;
  std::string dir_;
};

TEST_F(NotifyTest, SendsWithTheSettingsFile) {
  WriteConfig(dir_ + "/quintor-maintenance-tool/settings.ini", "From the settings");
  // No --config here: dir_ is the configuration home, and qmt has to find settings.ini in its own
  // directory below it.
  clitest::QmtResult result = clitest::RunQmt({"notify", "--kind", "3"}, dir_);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "sent\n");
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(server_.MessageCount(), 1);
  mailtest::ReceivedMail mail;
  ASSERT_TRUE(server_.ReadMessage(1, mail));
  EXPECT_EQ(mail.Header("Subject"), "From the settings");
  // The body joins the network and segment of the [notification] section.
  EXPECT_NE(mail.body.find("<Plant | Line 1>"), std::string::npos) << mail.body;
}

TEST_F(NotifyTest, NamedConfigAndItsErrors) {
  WriteConfig(dir_ + "/mail.ini", "Named");
  // This test writes no settings.ini, so the mail's settings can only come from the named file.
  clitest::QmtResult sent =
      clitest::RunQmt({"notify", "--kind", "0", "--config", dir_ + "/mail.ini"}, dir_);
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(server_.MessageCount(), 1);

  clitest::QmtResult missing =
      clitest::RunQmt({"notify", "--kind", "0", "--config", dir_ + "/none.ini"}, dir_);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "qmt notify: cannot read " + dir_ + "/none.ini: No such file or directory\n");

  // The port is above 65535, the highest a port can be. The file also lacks the mail section, yet
  // the port is the error that must be named.
  std::ofstream(dir_ + "/bad.ini") << "[smtp]\nserver = 127.0.0.1\nport = 70000\n";
  clitest::QmtResult bad =
      clitest::RunQmt({"notify", "--kind", "0", "--config", dir_ + "/bad.ini"}, dir_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "qmt notify: smtp.port must be a number up to 65535\n");
  // Still the one mail from the first call: a refused configuration must not send anything.
  EXPECT_EQ(server_.MessageCount(), 1);

  // A FIFO in place of the file must not hold qmt.
  ASSERT_EQ(mkfifo((dir_ + "/fifo.ini").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and none comes. If qmt hung there, it
  // would be killed after 10000 ms and the status would be 137 instead of 2.
  clitest::QmtResult fifo =
      clitest::RunQmt({"notify", "--kind", "0", "--config", dir_ + "/fifo.ini"}, dir_, "", 10000);
  EXPECT_EQ(fifo.status, 2);
  EXPECT_EQ(fifo.err, "qmt notify: cannot read " + dir_ + "/fifo.ini: it is a FIFO\n");
  EXPECT_EQ(server_.MessageCount(), 1);
}

// A server without STARTTLS gets neither the password nor the mail unless
// the file says tls = none; the error says so, and names the server tried.
TEST_F(NotifyTest, NotSentNamesTheServerAndTheSettingToChange) {
  mailtest::SmtpTestServer plain;
  std::string reason;
  ASSERT_TRUE(plain.Start("127.0.0.1", 0, &reason, mailtest::ServerTls::kNone)) << reason;
  const std::string where = "Server 127.0.0.1 port " + std::to_string(plain.Port()) + ".";
  const std::string path = dir_ + "/plain.ini";
  // Without smtpLines the file has neither a tls nor a ca_file line, so this run shows what qmt
  // does by default.
  WriteConfig(path, "Plain", plain.Port());
  clitest::QmtResult refused = clitest::RunQmt({"notify", "--kind", "2", "--config", path}, dir_);
  // Status 1 means that the mail was not sent; the configuration errors in the test above give 2.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "qmt notify: not sent: 500 Server does not offer STARTTLS. " + where +
                " No password or mail was sent in clear. To send without TLS on purpose, set "
                "tls = none under [smtp]; for TLS from the connect on, tls = implicit (usually "
                "port 465).\n");
  EXPECT_EQ(plain.MessageCount(), 0);
  // Looks at what the client really sent: the login must not even have been started.
  EXPECT_EQ(plain.ClientWire().find("AUTH"), std::string::npos);

  // Overwrites the same file. The words after the semicolon are a comment, which must not become
  // part of the value.
  WriteConfig(path, "Plain", plain.Port(), "tls = none ; on purpose\n");
  clitest::QmtResult sent = clitest::RunQmt({"notify", "--kind", "2", "--config", path}, dir_);
  EXPECT_EQ(sent.status, 0) << sent.err;
  ASSERT_EQ(plain.MessageCount(), 1);
  mailtest::ReceivedMail mail;
  ASSERT_TRUE(plain.ReadMessage(1, mail));
  // The server saw the login, so with tls = none the password is used as well.
  EXPECT_EQ(mail.authUser, mailtest::SmtpTestServer::kUser);

  // The fixture's server has a certificate from the test CA, which the
  // system does not know.
  WriteConfig(path, "Untrusted", server_.Port());
  // Naming the port explicitly leaves out the ca_file line that WriteConfig adds for this same
  // server by default, and so the certificate has no known issuer.
  clitest::QmtResult untrusted = clitest::RunQmt({"notify", "--kind", "2", "--config", path}, dir_);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_EQ(untrusted.err,
            "qmt notify: not sent: 503 Server certificate is not trusted. (unable to get local "
            "issuer certificate) Server 127.0.0.1 port " +
                std::to_string(server_.Port()) +
                ". For a plant's own mail server, name its CA with ca_file under [smtp]; tls = "
                "none sends without TLS.\n");
  EXPECT_EQ(server_.MessageCount(), 0);

  // Read before Stop and kept for the expected text. Once the server is gone nothing listens on
  // that port, so the connect itself fails.
  const uint16_t closed = plain.Port();
  plain.Stop();
  WriteConfig(path, "Closed", closed, "tls = none\n");
  clitest::QmtResult unreachable =
      clitest::RunQmt({"notify", "--kind", "2", "--config", path}, dir_);
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.err,
            "qmt notify: not sent: 104 Function connect failed. Server 127.0.0.1 port " +
                std::to_string(closed) + ".\n");
}

}  // namespace
