// CSmtp against a real SMTP server on loopback; the server's MIME parser
// decides what arrived.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mail/smtp.h"
#include "mail_fixture.h"
#include "platform/time_scale.h"

namespace {

using mailtest::ReceivedMail;
using mailtest::ServerFixture;
using mailtest::SmtpTestServer;

// "Fri, 18 Dec 2026 16:49:38 +0000": English names, two-digit fields, UTC
// with its zone (RFC 5322 section 3.3). Checked by hand: gcc's std::regex
// trips -Wmaybe-uninitialized under the sanitizers.
bool IsMailDate(const std::string& text) {
  // A 0 stands for any digit, while blanks, commas and colons must match as they are. The loop
  // passes over the letters and the plus sign, which the final expression checks.
  static const std::string kShape = "Www, 00 Mmm 0000 00:00:00 +0000";
  static const std::vector<std::string> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const std::vector<std::string> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Equal length makes every fixed index below valid.
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' && !digit) return false;
    if (kShape[i] == ' ' || kShape[i] == ',' || kShape[i] == ':') {
      if (text[i] != kShape[i]) return false;
    }
  }
  auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Offsets follow kShape: day at 5, month at 8, year at 12, hour at 17, minute at 20, second at
  // 23. Only the tens digits are bounded, and 6 is allowed for the seconds because a leap second
  // is written as 60. The weekday is not compared with the date.
  return listed(kDays, text.substr(0, 3)) && listed(kMonths, text.substr(8, 3)) && text[5] <= '3' &&
         text.compare(12, 2, "20") == 0 && text[17] <= '2' && text[20] <= '5' && text[23] <= '6' &&
         text.compare(25, 6, " +0000") == 0;
}

// Gives each test a temporary folder of its own on top of the server from the base fixture. A test
// calls Prepare on a new CSmtp, overrides the settings it is about and adds its recipients, which
// Prepare leaves out.
class SmtpDeliveryTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    folder_ = mailtest::MakeTempDir();
    // A fatal failure in SetUp makes gtest skip the test body, so WriteFile never builds a path
    // from an empty folder name, which would point at the root directory.
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    mailtest::RemoveTree(folder_);
    ServerFixture::TearDown();
  }

  // Login and password are set for every test, but the argument of SendMail decides whether they
  // are used: MinimalHeader passes 0 and the server sees no user.
  void Prepare(CSmtp& smtp) {
    smtp.SetServer("127.0.0.1", server_.Port());
    smtp.SetCaFile(mailtest::TestCertificates::CaFile().c_str());
    smtp.SetFrom("tool@example.org");
    smtp.SetSubject("Plant report");
    smtp.SetBody("Hello");
    smtp.SetLogin(SmtpTestServer::kUser);
    smtp.SetPassword(SmtpTestServer::kPassword);
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = folder_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller gets its path. Directories in the name must already exist.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string folder_;
};

std::string RandomBytes(size_t size, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so each run sends the same bytes
  // and a failure can be repeated.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The lines of the raw message from the first empty line on.
std::vector<std::string> BodyLines(const std::string& raw) {
  std::vector<std::string> lines;
  const size_t start = raw.find("\r\n\r\n");
  // The 4 skips the separator itself. Without an empty line the result has no lines at all.
  std::istringstream stream(start == std::string::npos ? "" : raw.substr(start + 4));
  // getline removes only the line feed, so each CRLF line keeps its carriage return; the length
  // checks allow 77 for that reason.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Sets every optional header field once, so the full list of names and its order can be compared
// in one go.
TEST_F(SmtpDeliveryTest, EnvelopeAndEveryHeaderLine) {
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetFromName("Maintenance Tool");
  smtp.SetReplyTo("replies@example.org");
  smtp.SetMailer("QUINTOR Mailer");
  smtp.SetPriority(2);
  smtp.AddTo("anna@example.org", "Anna");
  smtp.AddTo("ben@example.org", nullptr);
  smtp.AddCc("carl@example.org", "Carl");
  smtp.AddBcc("dora@example.org", "Dora");
  ASSERT_TRUE(smtp.SendMail(1)) << smtp.GetErrorCode();
  EXPECT_EQ(smtp.GetErrorCode(), 0);

  const ReceivedMail mail = OnlyMessage();
  char host[256] = {};
  // The last byte stays zero, so the name is terminated even if gethostname had to cut it.
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(mail.ehloName, host);
  EXPECT_EQ(mail.authUser, SmtpTestServer::kUser);
  EXPECT_EQ(mail.mailFrom, "tool@example.org");
  // The envelope lists To, Cc and Bcc recipients alike, in that order.
  EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"anna@example.org", "ben@example.org",
                                                   "carl@example.org", "dora@example.org"}));
  // There is no Bcc entry in this list, and the order matters because the vectors are compared
  // element by element.
  EXPECT_EQ(mail.HeaderNames(),
            (std::vector<std::string>{"Date", "MIME-Version", "To", "From", "Cc", "X-Priority",
                                      "Reply-To", "Subject", "X-Mailer", "Content-type",
                                      "Content-Transfer-Encoding"}));
  EXPECT_TRUE(IsMailDate(mail.Header("Date"))) << mail.Header("Date");
  EXPECT_EQ(mail.Header("MIME-Version"), "1.0");
  // A recipient added with a null name appears as the bare address in angle brackets.
  EXPECT_EQ(mail.Header("To"), "Anna<anna@example.org>,<ben@example.org>");
  // With a name set, the header carries the name alone and the address shows only in the envelope;
  // without one, MinimalHeader expects the address here.
  EXPECT_EQ(mail.Header("From"), "Maintenance Tool");
  EXPECT_EQ(mail.Header("Cc"), "Carl<carl@example.org>");
  EXPECT_EQ(mail.Header("X-Priority"), "2 (High)");
  EXPECT_EQ(mail.Header("Reply-To"), "replies@example.org");
  // The blind copy reached its recipient through the envelope alone.
  EXPECT_EQ(mail.raw.find("dora@example.org"), std::string::npos);
  EXPECT_EQ(mail.Header("Subject"), "Plant report");
  EXPECT_EQ(mail.Header("X-Mailer"), "QUINTOR Mailer");
  EXPECT_EQ(mail.Header("Content-type"), "text/plain; charset=ISO-8859-1");
  EXPECT_EQ(mail.Header("Content-Transfer-Encoding"), "quoted-printable");
  // The end of data adds an empty line after the body.
  EXPECT_EQ(mail.body, "Hello\r\n\r\n");
}

// A value for SetPriority and the X-Priority text it must lead to.
struct PriorityCase {
  int32_t priority;
  const char* header;
};

class SmtpPriorityTest : public SmtpDeliveryTest,
                         public ::testing::WithParamInterface<PriorityCase> {};

// The counterpart to the full header test: with no sender name, copies, reply address or mailer
// set, the Cc, Reply-To and X-Mailer lines must be missing rather than empty.
TEST_P(SmtpPriorityTest, MinimalHeader) {
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetPriority(GetParam().priority);
  ASSERT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();

  const ReceivedMail mail = OnlyMessage();
  // The server records "-" when the client did not log in.
  EXPECT_EQ(mail.authUser, "-");
  EXPECT_EQ(mail.HeaderNames(),
            (std::vector<std::string>{"Date", "MIME-Version", "To", "From", "X-Priority", "Subject",
                                      "Content-type", "Content-Transfer-Encoding"}));
  EXPECT_EQ(mail.Header("From"), "tool@example.org");
  EXPECT_EQ(mail.Header("X-Priority"), GetParam().header);
}

// 2 to 4 have texts of their own; 0 and 5 lie outside that range and must fall back to 3 (Normal).
INSTANTIATE_TEST_SUITE_P(Priorities, SmtpPriorityTest,
                         ::testing::Values(PriorityCase{2, "2 (High)"},
                                           PriorityCase{3, "3 (Normal)"},
                                           PriorityCase{4, "4 (Low)"},
                                           PriorityCase{0, "3 (Normal)"},
                                           PriorityCase{5, "3 (Normal)"}),
                         [](const ::testing::TestParamInfo<PriorityCase>& info) {
                           // gtest needs unique names made of letters, digits or underscores, so a
                           // priority may appear only once in the list above.
                           return "Priority" + std::to_string(info.param.priority);
                         });

// Sends twice from one object, which also shows that the recipient list survives a send: the AddTo
// after the first mail extends it.
TEST_F(SmtpDeliveryTest, SetToReplacesAndAddToJoins) {
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("first@example.org", nullptr);
  smtp.SetTo("second@example.org", "Second");
  ASSERT_TRUE(smtp.SendMail(0));
  ReceivedMail mail;
  ASSERT_TRUE(server_.ReadMessage(1, mail));
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"second@example.org"});
  EXPECT_EQ(mail.Header("To"), "Second<second@example.org>");

  smtp.AddTo("third@example.org", "Third");
  ASSERT_TRUE(smtp.SendMail(0));
  // Messages are numbered from 1, so this is the second mail, and it reuses the variable of the
  // first.
  ASSERT_TRUE(server_.ReadMessage(2, mail));
  EXPECT_EQ(mail.rcptTo, (std::vector<std::string>{"second@example.org", "third@example.org"}));
  EXPECT_EQ(mail.Header("To"), "Second<second@example.org>,Third<third@example.org>");
}

// The name becomes the suffix of the test name, so it may hold only letters, digits and
// underscores.
struct BodyCase {
  const char* name;
  std::string body;
};

class SmtpBodyTest : public SmtpDeliveryTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SmtpBodyTest, ArrivesUnchanged) {
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetBody(GetParam().body.c_str());
  ASSERT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();

  const ReceivedMail mail = OnlyMessage();
  // The body is compared after decoding, so escapes, soft line breaks and doubled dots must all
  // have been undone. The two CRLFs are what sending adds.
  EXPECT_EQ(mail.body, GetParam().body + "\r\n\r\n");
  // Each part is described by content type, transfer encoding, charset and file name, separated by
  // tabs, with "-" for a missing value.
  EXPECT_EQ(mail.parts, std::vector<std::string>{"text/plain\tquoted-printable\tiso-8859-1\t-"});
  for (const std::string& line : BodyLines(mail.raw)) {
    // Quoted-printable allows 76 characters a line; the 77th is the carriage return that BodyLines
    // leaves on.
    EXPECT_LE(line.size(), 77u) << "encoded line over 76 characters";
  }
}

std::string LongText() {
  std::string text;
  for (int line = 0; line < 400; ++line) {
    // Each line is well over 100 characters and contains an equals sign, so the encoder has to
    // break and escape in all 400 of them, for more than 40,000 bytes in total.
    text += "Zeile " + std::to_string(line) + ": Prüfen für Ändern = " + std::string(90, 'x');
    text += "\r\n";
  }
  return text + "Ende";
}

// Each text targets one rule of the transport. A line holding a single dot would end the DATA
// phase unless the client doubles it, an equals sign is the escape character of quoted-printable,
// blanks at a line end must be encoded to survive, and 300 letters without a break need soft line
// breaks.
INSTANTIATE_TEST_SUITE_P(
    Texts, SmtpBodyTest,
    ::testing::Values(BodyCase{"Umlauts", "Zum Prüfen oder Ändern für Größe"},
                      BodyCase{"LoneDotLine", "first\r\n.\r\nafter the dot"},
                      BodyCase{"DotOpensLines", ".hidden\r\n..two"},
                      BodyCase{"EqualsAndTrailingBlanks", "a=b \r\ntab\t\r\nend "},
                      BodyCase{"LongLine", std::string(300, 'q')},
                      BodyCase{"LargerThanTheSendBuffer", LongText()}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST_F(SmtpDeliveryTest, OneOfTwoRecipientsRefused) {
  // A refused To recipient costs the client its full reply wait, so the waits are shortened.
  ScaleWaitsDown();
  CSmtp smtp;
  Prepare(smtp);
  smtp.AddTo("refuse-me@example.org", nullptr);
  smtp.AddTo("ops@example.org", nullptr);
  ASSERT_TRUE(smtp.SendMail(0));
  // SendMail succeeds because one recipient was accepted, yet the code still reports the refused
  // one.
  EXPECT_EQ(smtp.GetErrorCode(), 305);
  const ReceivedMail mail = OnlyMessage();
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"ops@example.org"});
}

TEST_F(SmtpDeliveryTest, RefusedCopyRecipientIsPassedOver) {
  // Copies take one reply whatever it says; the dialogue stays in step.
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  smtp.AddCc("refuse-cc@example.org", nullptr);
  smtp.AddBcc("audit@example.org", nullptr);
  ASSERT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();
  // A refused copy leaves no error code, unlike the 305 for a refused To recipient. The blind copy
  // that follows it must still be accepted, which would fail if the replies had slipped by one.
  EXPECT_EQ(smtp.GetErrorCode(), 0);
  EXPECT_EQ(OnlyMessage().rcptTo,
            (std::vector<std::string>{"ops@example.org", "audit@example.org"}));
}

TEST_F(SmtpDeliveryTest, OnlyRecipientRefusedFailsAfterTheReplyWait) {
  ScaleWaitsDown();
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("refuse-me@example.org", nullptr);
  // A monotonic clock keeps changes of the system time out of the measurement.
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(smtp.SendMail(0));
  const uint64_t elapsed = platform::MonotonicMs() - start;
  EXPECT_EQ(smtp.GetErrorCode(), 305);
  // The bound goes through the same scaling as the waits, so it still holds after ScaleWaitsDown.
  // Only a lower bound is checked, as a loaded machine may take longer.
  EXPECT_GE(elapsed, platform::ScaledTimeoutMs(5000));
  EXPECT_EQ(server_.MessageCount(), 0);
}

TEST_F(SmtpDeliveryTest, MissingSubjectStillSends) {
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetSubject(nullptr);
  smtp.SetTo("ops@example.org", nullptr);
  ASSERT_TRUE(smtp.SendMail(0));
  // The code is a notice here, not a failure: SendMail has already returned true.
  EXPECT_EQ(smtp.GetErrorCode(), 202);
  // Searches the raw text because the exact blanks after the colon matter. The leading CRLF ties
  // the match to the start of a line.
  EXPECT_NE(OnlyMessage().raw.find("\r\nSubject:  \r\n"), std::string::npos);
}

// A failed login must deliver nothing and leave the object fit for a second try with the right
// password.
TEST_F(SmtpDeliveryTest, AuthenticationAgainstTheServer) {
  ScaleWaitsDown();
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetPassword("wrong");
  EXPECT_FALSE(smtp.SendMail(1));
  EXPECT_EQ(smtp.GetErrorCode(), 404);
  EXPECT_EQ(server_.MessageCount(), 0);

  smtp.SetPassword(SmtpTestServer::kPassword);
  // Drops the 404 so that the 0 expected below belongs to the second attempt.
  smtp.ClearErrorCode();
  ASSERT_TRUE(smtp.SendMail(1));
  EXPECT_EQ(smtp.GetErrorCode(), 0);
  EXPECT_EQ(OnlyMessage().authUser, SmtpTestServer::kUser);
}

TEST_F(SmtpDeliveryTest, AttachmentsDecodeToTheirBytes) {
  // ofstream does not create directories, so this one has to exist before WriteFile uses it. The
  // mail must carry notes.txt without the directory.
  mkdir((folder_ + "/sub").c_str(), 0700);
  const std::string text = "line one\r\nline two\r\n";
  // 1000 is not a multiple of 3, so the base64 text ends in padding; the 540 bytes of the next
  // file divide evenly and need none.
  const std::string binary = RandomBytes(1000, 1);
  const std::string even = RandomBytes(54 * 10, 2);
  // Sent in several pieces: over 5120 raw bytes between sends.
  const std::string large = RandomBytes(20000, 3);
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetBody("See the files.");
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("sub/notes.txt", text).c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("image.bin", binary).c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("even.bin", even).c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("large.bin", large).c_str()));
  // A Windows path: the name is what follows the last backslash.
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("C:\\logs\\win.log", "w").c_str()));
  ASSERT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();
  EXPECT_EQ(smtp.GetErrorCode(), 0);

  const ReceivedMail mail = OnlyMessage();
  EXPECT_EQ(mail.Header("Content-Type"),
            "multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"");
  // In a multipart mail the text comes back without the two CRLFs that follow a plain body.
  EXPECT_EQ(mail.body, "See the files.");
  const std::string attachment = "application/x-msdownload\tbase64\t-\t";
  EXPECT_EQ(mail.parts, (std::vector<std::string>{
                            "text/plain\tquoted-printable\tiso-8859-1\t-", attachment + "notes.txt",
                            attachment + "image.bin", attachment + "even.bin",
                            attachment + "large.bin", attachment + "win.log"}));
  EXPECT_EQ(mail.files.at("notes.txt"), text);
  EXPECT_EQ(mail.files.at("image.bin"), binary);
  EXPECT_EQ(mail.files.at("even.bin"), even);
  EXPECT_EQ(mail.files.at("large.bin"), large);
  // On POSIX systems a backslash is an ordinary character in a file name, so the file on disk
  // really has the whole Windows path as its name.
  EXPECT_EQ(mail.files.at("win.log"), "w");
  // The two dashes after the boundary mark the end of the last part, as MIME requires.
  EXPECT_NE(mail.raw.find("\r\n--__MESSAGE__ID__54yg6f6h6y456345--\r\n"), std::string::npos);
  for (const std::string& line : BodyLines(mail.raw)) EXPECT_LE(line.size(), 77u);
}

TEST_F(SmtpDeliveryTest, MissingAttachmentEndsTheListButNotTheMail) {
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("first.txt", "first").c_str()));
  // AddAttachment accepts a path that does not exist; the error shows up only when the mail is
  // sent.
  ASSERT_TRUE(smtp.AddAttachment((folder_ + "/missing.txt").c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("third.txt", "third").c_str()));
  ASSERT_TRUE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), 402);

  const ReceivedMail mail = OnlyMessage();
  const std::string attachment = "application/x-msdownload\tbase64\t-\t";
  // The missing file still gets its part, with no content, while third.txt after it gets none.
  EXPECT_EQ(mail.parts,
            (std::vector<std::string>{"text/plain\tquoted-printable\tiso-8859-1\t-",
                                      attachment + "first.txt", attachment + "missing.txt"}));
  EXPECT_EQ(mail.files.at("first.txt"), "first");
  EXPECT_EQ(mail.files.at("missing.txt"), "");
}

TEST_F(SmtpDeliveryTest, AttachmentsFromTheOneReaching5121KiBOnAreLeftEmpty) {
  // 5120 KiB + 1023 bytes still pass; one more byte reaches 5121 KiB.
  const std::string first = RandomBytes(3000 * 1024, 4);
  // The first two files add up to 3,072,000 + 2,171,903 = 5,243,903 bytes, one below 5121 * 1024 =
  // 5,243,904. The single byte of third.bin therefore reaches the limit.
  const std::string second = RandomBytes(2120 * 1024 + 1023, 5);
  CSmtp smtp;
  Prepare(smtp);
  smtp.SetTo("ops@example.org", nullptr);
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("first.bin", first).c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("second.bin", second).c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("third.bin", "x").c_str()));
  ASSERT_TRUE(smtp.AddAttachment(WriteFile("fourth.bin", "y").c_str()));
  ASSERT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();
  EXPECT_EQ(smtp.GetErrorCode(), 403);

  const ReceivedMail mail = OnlyMessage();
  // The text and all four attachments: past the size limit the parts are still written, only
  // empty, whereas a missing file cuts the list short.
  EXPECT_EQ(mail.parts.size(), 5u);
  EXPECT_EQ(mail.files.at("first.bin"), first);
  EXPECT_EQ(mail.files.at("second.bin"), second);
  EXPECT_EQ(mail.files.at("third.bin"), "");
  EXPECT_EQ(mail.files.at("fourth.bin"), "");
}

}  // namespace
