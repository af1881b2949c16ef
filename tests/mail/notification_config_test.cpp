// Reading the notification settings file: what it refuses, with which words,
// and the settings it takes.

#include "mail/notification_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "smtp_test_server.h"

namespace {

// Gives each test a temporary folder of its own. Read puts the test's text there as notify.ini and
// passes that path to the reader, so a test works on a real file and gets back the settings or the
// error text.
class NotificationConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = mailtest::MakeTempDir();
    // A fatal failure here makes gtest skip the test body, so no test goes on without its folder.
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { mailtest::RemoveTree(folder_); }

  bool Read(const std::string& content, NotificationConfig& config, std::string& error) {
    const std::string path = folder_ + "/notify.ini";
    // Binary mode keeps CR and LF as the test wrote them. The stream is a temporary: it is flushed
    // and closed at the end of this statement, before the file is read.
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), 0600);
    return ReadNotificationConfig(path.c_str(), nullptr, config, error);
  }

  std::string folder_;
};

// Leaves out tls and ca_file, so that a test sees their defaults or appends its own. It ends
// inside [notification]; appended keys of another section need that section's header again.
const std::string kValid =
    "[smtp]\nserver = mail.example.org\nport = 587\n"
    "[mail]\nsender = gw@example.org\nrecipient = ops@example.org\nsubject = Plant\n"
    "[notification]\nnetwork = Plant\nsegment = Line 1\n";

struct RefusedCase {
  const char* name;
  std::string content;
  std::string error;  // after the file's path, for the line errors
};

// The base fixture is a plain Test, so the parameter comes in through WithParamInterface instead
// of TestWithParam.
class NotificationConfigRefusal : public NotificationConfigTest,
                                  public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NotificationConfigRefusal, NamesTheKeyOrTheLine) {
  NotificationConfig config;
  std::string error;
  EXPECT_FALSE(Read(GetParam().content, config, error));
  const std::string expected = GetParam().error;
  // The leading blank marks an error that the reader puts after the file's path. The folder
  // differs from run to run, so the table cannot hold the path and it is added here.
  if (expected.rfind(" line ", 0) == 0) {
    EXPECT_EQ(error, folder_ + "/notify.ini" + expected);
  } else {
    EXPECT_EQ(error, expected);
  }
}

// A value with a CR in its middle: one CR or LF would end the header there.
std::string WithCr(const std::string& section, const std::string& key) {
  return "[" + section + "]\n" + key + " = ops@example.org\rBcc: all@example.org\n";
}

// The files hold little more than the faulty key, so the fault must be reported and not the keys
// that are absent. The ca_file message ends at the path: the inline comment is cut off before the
// file is tried. Lines count from 1 with the section header included, and the line error does not
// quote the line, which here holds a password.
INSTANTIATE_TEST_SUITE_P(
    Files, NotificationConfigRefusal,
    ::testing::Values(RefusedCase{"CrInSender", WithCr("mail", "sender"),
                                  "mail.sender must not hold a line break (CR or LF)"},
                      RefusedCase{"CrInRecipient", WithCr("mail", "recipient"),
                                  "mail.recipient must not hold a line break (CR or LF)"},
                      RefusedCase{"CrInSubject", WithCr("mail", "subject"),
                                  "mail.subject must not hold a line break (CR or LF)"},
                      RefusedCase{"CrInServer", WithCr("smtp", "server"),
                                  "smtp.server must not hold a line break (CR or LF)"},
                      RefusedCase{"CrInNetwork", WithCr("notification", "network"),
                                  "notification.network must not hold a line break (CR or LF)"},
                      RefusedCase{"CrInSegment", WithCr("notification", "segment"),
                                  "notification.segment must not hold a line break (CR or LF)"},
                      RefusedCase{"UnknownTls", "[smtp]\ntls = ssl\n",
                                  "smtp.tls must be starttls, implicit or none, not 'ssl'"},
                      RefusedCase{"UnreadableCaFile",
                                  "[smtp]\nca_file = /nonexistent/ca.pem ; plant CA\n",
                                  "smtp.ca_file: cannot read /nonexistent/ca.pem"},
                      RefusedCase{"LineThatIsNoSetting",
                                  "[smtp]\nserver = mail.example.org\npassword secret\n",
                                  " line 3: neither [section] nor key = value"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(NotificationConfigTest, WithoutTheTlsKeyStartTlsWithTheSystemsCas) {
  NotificationConfig config;
  std::string error;
  ASSERT_TRUE(Read(kValid, config, error)) << error;
  // A file that says nothing about tls must still get StartTls, not a plain connection.
  EXPECT_EQ(config.tls, CSmtp::Tls::StartTls);
  EXPECT_EQ(config.caFile, "");
  EXPECT_STREQ(config.record.eMail.server, "mail.example.org");
  EXPECT_STREQ(config.record.eMail.subject, "Plant");
}

TEST_F(NotificationConfigTest, TlsModesAndCaFile) {
  const std::string ca = folder_ + "/ca.pem";
  // The file has to exist, since an unreadable one is refused, but this text is no certificate:
  // the reader does not check the content.
  std::ofstream(ca) << "not read here\n";
  for (const auto& [text, mode] :
       {std::pair{"starttls", CSmtp::Tls::StartTls}, std::pair{"implicit", CSmtp::Tls::Implicit},
        std::pair{"none", CSmtp::Tls::None}}) {
    NotificationConfig config;
    std::string error;
    // This opens [smtp] a second time; the reader adds the keys to those of the first.
    ASSERT_TRUE(Read(kValid + "[smtp]\ntls = " + text + "\nca_file = " + ca + "\n", config, error))
        << error;
    EXPECT_EQ(config.tls, mode) << text;
    EXPECT_EQ(config.caFile, ca);
  }
}

// Inline comments after a blank are comments, also after a section; a ';'
// inside a word stays part of the value. CRLF line ends are fine.
TEST_F(NotificationConfigTest, InlineCommentsAndCrlfLines) {
  NotificationConfig config;
  std::string error;
  ASSERT_TRUE(
      Read("[smtp] ; the server\r\n"
           "server = mail.example.org   ; host name\r\n"
           "port = 25\t; 0 also means 25\r\n"
           "authenticate = 1 ;AUTH LOGIN\r\n"
           "user = gate;way\r\n"
           "password = pa;ss;word ; in clear in this file\r\n"
           "[mail]\r\n"
           "subject = Alarm;Plant ; the subject\r\n",
           config, error))
      << error;
  EXPECT_STREQ(config.record.eMail.server, "mail.example.org");
  // A copy: the packed field may be misaligned for a reference.
  EXPECT_EQ(static_cast<uint32_t>(config.record.eMail.port), 25u);
  EXPECT_EQ(config.record.eMail.authenticate, 1);
  // This line has no comment behind it, so a CR left over from the line end would show up here or
  // get the file refused.
  EXPECT_STREQ(config.record.eMail.user, "gate;way");
  // The first two semicolons follow a letter and stay; the third follows a blank and starts the
  // comment.
  EXPECT_STREQ(config.record.eMail.password, "pa;ss;word");
  EXPECT_STREQ(config.record.eMail.subject, "Alarm;Plant");
}

// The example of docs/mail.md, copied: it must parse as shown.
TEST_F(NotificationConfigTest, TheDocumentedExampleParses) {
  const std::string doc = mailtest::ReadFile(std::string(QMT_SOURCE_DIR) + "/docs/mail.md");
  const size_t start = doc.find("```ini\n");
  ASSERT_NE(start, std::string::npos);
  // 7 is the length of the opening fence with its line feed. Searching from behind it keeps the
  // opening fence from being found as the closing one.
  const size_t end = doc.find("```", start + 7);
  ASSERT_NE(end, std::string::npos);
  NotificationConfig config;
  std::string error;
  ASSERT_TRUE(Read(doc.substr(start + 7, end - start - 7), config, error)) << error;
  EXPECT_STREQ(config.record.eMail.server, "mail.example.org");
  // A copy: the packed field may be misaligned for a reference.
  EXPECT_EQ(static_cast<uint32_t>(config.record.eMail.port), 587u);
  EXPECT_EQ(config.tls, CSmtp::Tls::StartTls);
  EXPECT_STREQ(config.record.eMail.sender, "gateway@example.org");
  EXPECT_EQ(config.kind, 2u);
}

}  // namespace
