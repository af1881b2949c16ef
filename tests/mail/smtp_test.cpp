/*
 * Checks the mail client CSmtp from three sides: the object on its own, connections that fail, and
 * whole dialogues with a scripted server on loopback. In a dialogue test the server starts first,
 * because its port goes into Prepare, which fills the client with a complete mail. The test then
 * changes what it is about, calls SendMail, and compares the error code and often the transcript
 * of what the client sent. Refused steps, missing fields and line breaks are tables, each run
 * through one parameterised test body.
 */
#include "mail/smtp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mail/mime_encoding.h"
#include "mail_fixture.h"
#include "platform/nic_properties.h"
#include "scripted_smtp_server.h"

namespace {

using mailtest::FactoryFixture;
using mailtest::ScriptedSmtpServer;

// The texts are compared whole, letter for letter, so a changed wording in the client needs the
// same change here. The entries -1 and 407 stand for codes outside the known ranges, which share
// one fallback text.
TEST(SmtpErrorText, EveryCodeHasItsText) {
  const std::map<int32_t, std::string> texts = {
      {0, ""},
      {100, "Unable to initialise winsock2."},
      {101, "Wrong version of the winsock2."},
      {102, "Function send() failed."},
      {103, "Function recv() failed."},
      {104, "Function connect failed."},
      {105, "Functions gethostbyname() or gethostbyaddr() failed."},
      {106, "Invalid winsock2 socket."},
      {107, "Function hostname() failed."},
      {108, "Improper IPv4 address."},
      {200, "Undefined message header."},
      {201, "Undefined from is the mail."},
      {202, "Undefined message subject."},
      {203, "Undefined at least one reciepent."},
      {204, "Undefined user login."},
      {205, "Undefined user password."},
      {206, "Undefined recipent mail."},
      {300, "Server returned error after sending MAIL FROM."},
      {301, "Server returned error after sending EHLO."},
      {302, "Server returned error after sending AUTH LOGIN."},
      {303, "Server returned error after sending DATA."},
      {304, "Server returned error after sending QUIT."},
      {305, "Server returned error after sending RCPT TO."},
      {306, "Error in message body"},
      {400, "Server has closed the connection."},
      {401, "Server is not ready."},
      {402, "File not exist."},
      {403, "Message is too big."},
      {404, "Bad login or password."},
      {405, "Undefined xyz SMTP response."},
      {406, "Lack of memory."},
      {-1, "Undefined error id."},
      {407, "Undefined error id."},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(CSmtp::ErrorText(code), text) << code;
}

// The array is changed after SetSubject: had the object kept the pointer, GetSubject would return
// "Xlant report". Setting null brings back the unset state, which is a null pointer and not an
// empty string.
TEST(SmtpObject, StartsEmptyAndCopiesItsTexts) {
  CSmtp smtp;
  EXPECT_EQ(smtp.GetErrorCode(), 0);
  EXPECT_EQ(smtp.GetPriority(), 3);
  EXPECT_EQ(smtp.GetSubject(), nullptr);
  EXPECT_EQ(smtp.GetFrom(), nullptr);

  char text[] = "Plant report";
  smtp.SetSubject(text);
  text[0] = 'X';
  EXPECT_STREQ(smtp.GetSubject(), "Plant report");
  smtp.SetSubject(nullptr);
  EXPECT_EQ(smtp.GetSubject(), nullptr);
}

// AddTo appends while SetTo replaces: two added recipients make a count of 2, and each SetTo after
// that leaves exactly 1.
TEST(SmtpObject, RecipientListsAndNullMail) {
  CSmtp smtp;
  EXPECT_TRUE(smtp.AddTo("a@example.org", nullptr));
  EXPECT_TRUE(smtp.AddTo("b@example.org", "B"));
  EXPECT_EQ(smtp.GetToCount(), 2u);
  EXPECT_TRUE(smtp.SetTo("c@example.org", nullptr));
  EXPECT_TRUE(smtp.SetTo("d@example.org", nullptr));
  EXPECT_EQ(smtp.GetToCount(), 1u);
  EXPECT_EQ(smtp.GetErrorCode(), 0);

  EXPECT_FALSE(smtp.AddCc(nullptr, "nobody"));
  EXPECT_EQ(smtp.GetErrorCode(), 206);
  EXPECT_EQ(smtp.GetCcCount(), 0u);
  // Clearing the code first proves that the second 206 comes from SetTo and is not left over from
  // AddCc.
  smtp.ClearErrorCode();
  EXPECT_FALSE(smtp.SetTo(nullptr, nullptr));
  EXPECT_EQ(smtp.GetErrorCode(), 206);
  // SetTo empties the list even when it refuses the new address, so the earlier recipient is gone
  // as well.
  EXPECT_EQ(smtp.GetToCount(), 0u);
}

// The limit is on the length of the path: 254 characters pass and 255 fail with 402. No such file
// is created here, so adding an attachment does not require that it exists; only the length
// decides.
TEST(SmtpObject, AttachmentPathMustFitItsBuffer) {
  CSmtp smtp;
  EXPECT_TRUE(smtp.AddAttachment(std::string(254, 'a').c_str()));
  EXPECT_EQ(smtp.GetErrorCode(), 0);
  EXPECT_FALSE(smtp.AddAttachment(std::string(255, 'a').c_str()));
  EXPECT_EQ(smtp.GetErrorCode(), 402);
}

class SmtpConnectTest : public FactoryFixture {};

// The top-level name "invalid" is reserved and never resolves, so the lookup fails on any network.
TEST_F(SmtpConnectTest, UnresolvableServerFailsBeforeAnyConnection) {
  CSmtp smtp;
  smtp.SetServer("no-such-mail-server.invalid", 25);
  smtp.SetFrom("tool@example.org");
  smtp.SetTo("ops@example.org", nullptr);
  EXPECT_FALSE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), 105);
}

// All ones is also the value inet_addr returns for text it cannot parse. Neither sender nor
// recipient is set, yet 108 is expected, so the address has to be judged before the fields of the
// mail.
TEST_F(SmtpConnectTest, AllOnesAddressIsImproper) {
  CSmtp smtp;
  smtp.SetServer("255.255.255.255", 25);
  EXPECT_FALSE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), 108);
}

TEST_F(SmtpConnectTest, RefusedConnectionFails) {
  // A port that was just free on loopback: nobody listens there.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed structure leaves sin_port at 0, which lets bind pick a free port. getsockname then
  // writes the chosen port back in network byte order, hence the ntohs when it is handed to the
  // client.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);

  CSmtp smtp;
  smtp.SetServer("127.0.0.1", ntohs(address.sin_port));
  // The mail has no sender or recipient, so 104 also shows that connecting comes before the check
  // for missing fields.
  EXPECT_FALSE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), 104);
}

// A complete mail to the scripted server, with every kind of recipient. The
// scripted server speaks no TLS.
void Prepare(CSmtp& smtp, uint16_t port) {
  // The client's default is STARTTLS, with which it would stop after the EHLO on a server that
  // does not offer it.
  smtp.SetTls(CSmtp::Tls::None);
  smtp.SetServer("127.0.0.1", port);
  smtp.SetFrom("tool@example.org");
  smtp.SetSubject("Report");
  smtp.SetBody("Hello");
  smtp.SetLogin("mailer");
  smtp.SetPassword("pa55:word");
  // One recipient of each kind, so that a transcript shows whether To, Cc and Bcc all reach the
  // envelope, and in which order.
  smtp.AddTo("ops@example.org", "Ops");
  smtp.AddCc("cc@example.org", nullptr);
  smtp.AddBcc("bcc@example.org", nullptr);
}

class SmtpDialogueTest : public FactoryFixture {};

TEST_F(SmtpDialogueTest, CommandsGoOutInOrder) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  ASSERT_TRUE(smtp.SendMail(1)) << smtp.GetErrorCode();
  EXPECT_EQ(smtp.GetErrorCode(), 0);

  // The client introduces itself with the machine's host name. One byte is held back from
  // gethostname so that the zeroed buffer stays terminated even if the name is cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const std::string transcript = server.Transcript();
  // The fixed start of the dialogue runs up to "Date: " and stops there, because the date differs
  // from run to run. User name and password are each a base64 line of their own, and the blind
  // copy shows up as a RCPT TO like the others.
  const std::string opening = "EHLO " + std::string(host) + "\r\nAUTH LOGIN\r\n" +
                              mail::Base64Encode("mailer", 6) + "\r\n" +
                              mail::Base64Encode("pa55:word", 9) +
                              "\r\nMAIL FROM:<tool@example.org>\r\n"
                              "RCPT TO:<ops@example.org>\r\nRCPT TO:<cc@example.org>\r\n"
                              "RCPT TO:<bcc@example.org>\r\nDATA\r\nDate: ";
  EXPECT_EQ(transcript.substr(0, opening.size()), opening);
  const std::string closing = "\r\nHello\r\n\r\n.\r\nQUIT\r\n";
  // Without this guard a short transcript would make the unsigned subtraction below wrap round,
  // and substr would throw instead of the test failing cleanly.
  ASSERT_GE(transcript.size(), closing.size());
  EXPECT_EQ(transcript.substr(transcript.size() - closing.size()), closing);
}

TEST_F(SmtpDialogueTest, NoAuthenticationWithoutTheFlag) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  // Prepare has set a login and a password, so the 0 passed here is all that keeps them from being
  // sent.
  ASSERT_TRUE(smtp.SendMail(0));
  const std::string transcript = server.Transcript();
  EXPECT_EQ(transcript.find("AUTH"), std::string::npos);
  EXPECT_EQ(transcript.find(mail::Base64Encode("pa55:word", 9)), std::string::npos);
}

// One step of the dialogue that goes wrong. The script maps a step, such as "MAIL", "password" or
// "end", to the reply the server gives there; steps not named keep the server's normal reply, so
// the dialogue gets as far as the one under test.
struct Refusal {
  const char* name;
  std::map<std::string, std::string> script;
  uint8_t authenticate;
  int32_t expectedCode;
  // For the way into TLS: the mode, and part of the TLS layer's reason.
  CSmtp::Tls tls = CSmtp::Tls::None;
  // An empty text is found in every string, so cases that leave this out accept whatever detail
  // the client reports.
  const char* expectedDetail = "";
};

class SmtpRefusalTest : public FactoryFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SmtpRefusalTest, FailsWithTheStepsCode) {
  const Refusal& c = GetParam();
  ScriptedSmtpServer server(c.script);
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  // Must come after Prepare, which sets the mode to None.
  smtp.SetTls(c.tls);
  EXPECT_FALSE(smtp.SendMail(c.authenticate));
  EXPECT_EQ(smtp.GetErrorCode(), c.expectedCode);
  EXPECT_NE(smtp.GetErrorDetail().find(c.expectedDetail), std::string::npos)
      << smtp.GetErrorDetail();
  const std::string transcript = server.Transcript();
  if (c.tls != CSmtp::Tls::None) {
    // Failing on the way into TLS, nothing secret went out.
    EXPECT_EQ(transcript.find("AUTH"), std::string::npos);
    EXPECT_EQ(transcript.find(mail::Base64Encode("pa55:word", 9)), std::string::npos);
  }
}

const char* kClose = ScriptedSmtpServer::kClose;

// The offer is in small letters on purpose of the check: the cases built on it expect codes from
// after the STARTTLS command, so the client has to recognise the keyword whatever its case.
const ScriptedSmtpServer::Script kOffersStartTls = {
    {"EHLO", "250-scripted\r\n250-starttls\r\n250 AUTH LOGIN"}};

// Works on a copy, so the shared script stays as it is; the offer in the EHLO reply is kept and
// only the answer to STARTTLS varies.
ScriptedSmtpServer::Script OffersStartTlsAnd(const std::string& reply) {
  ScriptedSmtpServer::Script script = kOffersStartTls;
  script["STARTTLS"] = reply;
  return script;
}

// Similar failures get different codes. A refused user name gives 405 but a refused password 404;
// a refusal of DATA gives 303 but one after the message text 306. With QuitNot221 SendMail fails
// with 304 although the server has already taken the message. Closing the connection after
// STARTTLS counts as a refusal, since no 220 arrived, while a 220 followed by silence is a failed
// handshake.
INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpRefusalTest,
    ::testing::Values(Refusal{"GreetingNot220", {{"greeting", "554 no service"}}, 0, 401},
                      Refusal{"NoGreeting", {{"greeting", ScriptedSmtpServer::kSilent}}, 0, 401},
                      Refusal{"ClosedBeforeGreeting", {{"greeting", kClose}}, 0, 401},
                      Refusal{"EhloRefused", {{"EHLO", "500 what"}}, 0, 301},
                      Refusal{"ClosedAfterEhlo", {{"EHLO", kClose}}, 0, 301},
                      Refusal{"AuthLoginRefused", {{"AUTH", "504 unknown mechanism"}}, 1, 302},
                      Refusal{"UserRefused", {{"user", "535 no"}}, 1, 405},
                      Refusal{"PasswordRefused", {{"password", "535 bad credentials"}}, 1, 404},
                      Refusal{"MailFromRefused", {{"MAIL", "550 sender refused"}}, 0, 300},
                      Refusal{"ClosedAfterMailFrom", {{"MAIL", kClose}}, 0, 300},
                      Refusal{"DataRefused", {{"DATA", "554 no data"}}, 0, 303},
                      Refusal{"MessageRefused", {{"end", "554 rejected"}}, 0, 306},
                      Refusal{"QuitNot221", {{"QUIT", "500 what"}}, 0, 304},
                      Refusal{"StartTlsRefused", OffersStartTlsAnd("454 TLS not available"), 1,
                              CSmtp::kStartTlsRefused, CSmtp::Tls::StartTls},
                      Refusal{"NoHandshakeAnswer", OffersStartTlsAnd("220 go ahead"), 1,
                              CSmtp::kTlsHandshakeFailed, CSmtp::Tls::StartTls,
                              "no answer in time"},
                      Refusal{"ClosedAfterStartTls", OffersStartTlsAnd(kClose), 1,
                              CSmtp::kStartTlsRefused, CSmtp::Tls::StartTls},
                      Refusal{"ImplicitToASilentServer",
                              {{"greeting", ScriptedSmtpServer::kSilent}},
                              1,
                              CSmtp::kTlsHandshakeFailed,
                              CSmtp::Tls::Implicit}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Name resolution of the test's choosing: one name is loopback, and every
// name asked for is remembered.
class FakeResolver : public CNICPropertiesMaintenanceTool {
 public:
  // Answers in host byte order, as INADDR_LOOPBACK is, and 0 stands for a name that was not found.
  // The name is stored before it is compared, so failed lookups are recorded too.
  uint32_t ResolveAddress(const char* text) override {
    asked.emplace_back(text);
    return asked.back() == "mail.plant.example" ? INADDR_LOOPBACK : 0;
  }
  std::vector<std::string> asked;
};

TEST_F(SmtpDialogueTest, ResolvesTheServerThroughTheAdaptersItWasGiven) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  // Declared before the client, which is given its address, so that it is destroyed after the
  // client.
  FakeResolver resolver;
  CSmtp smtp(&resolver);
  Prepare(smtp, server.Port());
  // Replaces the numeric address from Prepare, so that there is a name to look up.
  smtp.SetServer("mail.plant.example", server.Port());
  EXPECT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();
  // Comparing the whole list also shows that the name was asked for exactly once.
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"mail.plant.example"});
  server.Transcript();
}

// A greeting kept open by a continuation line well within every reply wait:
// only the deadline of the whole mail ends it, long before the server would.
TEST_F(SmtpDialogueTest, TrickledReplyEndsAtTheMailDeadline) {
  constexpr int kEveryMs = 150;  // well inside the reply wait, 500 ms at this scale
  constexpr int kLines = 400;    // 60 s of trickle, ten times the scaled deadline
  ScriptedSmtpServer server;
  server.SetGreetingTrickle(kEveryMs, kLines);
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  EXPECT_FALSE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), CSmtp::kServerNotReady);
  // The wait for one reply, 500 ms, has room for about three lines at 150 ms each, while the
  // scaled deadline of 6 s has room for about 40. A count above 10 but below 400 therefore means
  // the deadline ended the mail, not a single wait and not the end of the trickle.
  EXPECT_EQ(server.Transcript(), "") << "no command after a greeting that never ended";
  // More lines than one reply wait holds: the reply waits did not end it.
  EXPECT_GT(server.TrickledLines(), 10);
  EXPECT_LT(server.TrickledLines(), kLines) << "the client waited for the whole trickle";
}

// A field to take away from a complete mail, and the code its absence gives. The function pointer
// accepts the lambdas in the table because they capture nothing.
struct MissingField {
  const char* name;
  void (*clear)(CSmtp&);
  uint8_t authenticate;
  int32_t expectedCode;
};

class SmtpMissingFieldTest : public FactoryFixture,
                             public ::testing::WithParamInterface<MissingField> {};

TEST_P(SmtpMissingFieldTest, StopsBeforeTheMessage) {
  const MissingField& c = GetParam();
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  // Runs after Prepare, so the cleared field is the only thing missing and the code can be traced
  // to it.
  c.clear(smtp);
  EXPECT_FALSE(smtp.SendMail(c.authenticate));
  EXPECT_EQ(smtp.GetErrorCode(), c.expectedCode);
  // The dialogue may already have begun when the gap is noticed; what counts is that DATA was
  // never reached.
  EXPECT_EQ(server.Transcript().find("DATA"), std::string::npos);
}

// Login and password are cleared with authentication on, because without it they are not used. In
// the "To" case the Cc and Bcc recipients remain, so those alone are not enough for a mail. SetTo
// itself reports 206 for the null address, and SendMail then has to replace that with 203.
INSTANTIATE_TEST_SUITE_P(
    Fields, SmtpMissingFieldTest,
    ::testing::Values(MissingField{"Login", [](CSmtp& s) { s.SetLogin(nullptr); }, 1, 204},
                      MissingField{"Password", [](CSmtp& s) { s.SetPassword(nullptr); }, 1, 205},
                      MissingField{"From", [](CSmtp& s) { s.SetFrom(nullptr); }, 0, 201},
                      MissingField{"To", [](CSmtp& s) { s.SetTo(nullptr, nullptr); }, 0, 203}),
    [](const ::testing::TestParamInfo<MissingField>& info) { return info.param.name; });

// The first line, "120 wait", already looks like a finished reply, since a blank and not a hyphen
// follows its code. The client must still find the 220 on the second line instead of giving up at
// the first.
TEST_F(SmtpDialogueTest, CodeOnALaterLineOfTheReplyCounts) {
  ScriptedSmtpServer server(ScriptedSmtpServer::Script{{"greeting", "120 wait\r\n220 ready now"}});
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  EXPECT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();
  server.Transcript();
}

TEST_F(SmtpDialogueTest, SlowReaderDoesNotBreakALargeAttachment) {
  // A full send buffer on the non-blocking socket means wait, not fail.
  platform::SetTimeScale(1.0);
  const std::string folder = mailtest::MakeTempDir();
  const std::string path = folder + "/large.bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before it is attached.
  std::ofstream(path, std::ios::binary) << std::string(3 * 1024 * 1024, 'z');
  ScriptedSmtpServer server;
  // While the server pauses, the client goes on sending until the socket buffers are full, which
  // is the state this test needs.
  server.SetDataPause(300);
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  ASSERT_TRUE(smtp.AddAttachment(path.c_str()));
  EXPECT_TRUE(smtp.SendMail(0)) << smtp.GetErrorCode();
  // Base64 turns 3 bytes into 4 characters, so 3 MiB become exactly 4 MiB, and line breaks,
  // headers and commands push the total above that. A smaller transcript would mean lost data.
  EXPECT_GT(server.Transcript().size(), 4u * 1024 * 1024);
  mailtest::RemoveTree(folder);
}

TEST_F(SmtpDialogueTest, OverlongHeaderIsRefusedNotCut) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  // The value alone is as long as the whole buffer, which leaves no room for the header's name in
  // front of it.
  smtp.SetSubject(std::string(CSmtp::kBufferSize, 's').c_str());
  EXPECT_FALSE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), 200);
  const std::string transcript = server.Transcript();
  EXPECT_EQ(transcript.find("Subject"), std::string::npos);
  // The lone dot ends a message, so without it the server cannot take the unfinished mail for a
  // complete one.
  EXPECT_EQ(transcript.find("\r\n.\r\n"), std::string::npos);
}

// With the default STARTTLS, a server that does not offer it hears the EHLO
// and nothing more: no AUTH, no envelope, no message.
TEST_F(SmtpDialogueTest, WithoutStartTlsOnOfferNothingFollowsTheEhlo) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  CSmtp smtp;
  Prepare(smtp, server.Port());
  smtp.SetTls(CSmtp::Tls::StartTls);
  // Authentication is asked for and the credentials are set, so the client has something to
  // withhold.
  EXPECT_FALSE(smtp.SendMail(1));
  EXPECT_EQ(smtp.GetErrorCode(), CSmtp::kStartTlsNotOffered);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(server.Transcript(), "EHLO " + std::string(host) + "\r\n");
}

// The function puts a given text into one field of the mail, so that one test body serves every
// field in the table.
struct LineBreakCase {
  const char* name;
  void (*set)(CSmtp&, const char*);
};

class SmtpLineBreakTest : public FactoryFixture,
                          public ::testing::WithParamInterface<LineBreakCase> {};

// A line break in any header text or address would add a header or a
// recipient; the mail is refused before any connection.
TEST_P(SmtpLineBreakTest, RefusedBeforeConnecting) {
  // Carriage return and line feed are tried together and each alone, because a check for the pair
  // only would let the single ones through.
  for (const char* text : {"a@example.org\r\nBcc: x@example.org", "a\rb", "a\nb"}) {
    // A new client for each text, so that neither the code nor the recipients of the round before
    // can carry over.
    CSmtp smtp;
    Prepare(smtp, 9);  // nobody listens: a connection would give 104
    GetParam().set(smtp, text);
    EXPECT_FALSE(smtp.SendMail(0));
    EXPECT_EQ(smtp.GetErrorCode(), CSmtp::kLineBreakInHeader) << text;
  }
}

// The cases for a recipient's name pass a valid address along with it, so the name is the only
// thing that can be refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, SmtpLineBreakTest,
    ::testing::Values(
        LineBreakCase{"From", [](CSmtp& s, const char* t) { s.SetFrom(t); }},
        LineBreakCase{"FromName", [](CSmtp& s, const char* t) { s.SetFromName(t); }},
        LineBreakCase{"Subject", [](CSmtp& s, const char* t) { s.SetSubject(t); }},
        LineBreakCase{"Mailer", [](CSmtp& s, const char* t) { s.SetMailer(t); }},
        LineBreakCase{"ReplyTo", [](CSmtp& s, const char* t) { s.SetReplyTo(t); }},
        LineBreakCase{"ToMail", [](CSmtp& s, const char* t) { s.SetTo(t, nullptr); }},
        LineBreakCase{"ToName", [](CSmtp& s, const char* t) { s.SetTo("a@example.org", t); }},
        LineBreakCase{"CcMail", [](CSmtp& s, const char* t) { s.AddCc(t, nullptr); }},
        LineBreakCase{"BccName", [](CSmtp& s, const char* t) { s.AddBcc("a@example.org", t); }}),
    [](const ::testing::TestParamInfo<LineBreakCase>& info) { return info.param.name; });

}  // namespace
