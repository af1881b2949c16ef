// The notification client: its texts, its settings and its mails as a real
// SMTP server on loopback receives them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "mail/email_client_pc.h"
#include "mail_fixture.h"

namespace {

using mailtest::ReceivedMail;
using mailtest::ServerFixture;
using mailtest::SmtpTestServer;

constexpr uint32_t kOwnAddress = 0x0A010203;  // 10.1.2.3

// Copies text with its terminator into a fixed field, whose size N the compiler deduces. The text
// must be shorter than N. A longer one fails the test and leaves the field as it was, but the
// assertion returns only from Put, so the caller runs on.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  ASSERT_LT(text.size(), N);
  memcpy(field, text.c_str(), text.size() + 1);
}

// Prepares settings that match the running test server and a factory record with network names and
// language. A test first changes settings_ or the record as it needs, then makes a client, sends,
// and looks at the mail the server kept or at the client's text and error code.
class NotificationTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    Put(settings_.server, "127.0.0.1");
    // The server is started with port 0 and so has its port only once it runs; the base SetUp must
    // come first.
    settings_.port = server_.Port();
    Put(settings_.subject, "QUINTOR notification");
    Put(settings_.sender, "gateway@example.org");
    Put(settings_.recipient, "ops@example.org");
    settings_.authenticate = 1;
    Put(settings_.user, SmtpTestServer::kUser);
    Put(settings_.password, SmtpTestServer::kPassword);
    Configure("Plant", "Line 1", 0);
  }

  // Stores the network names and the language in the factory's record.
  void Configure(const std::string& network1, const std::string& network2, uint32_t language) {
    // The record starts from zero, so each call replaces everything stored before, not only the
    // names and the language.
    ConfigurationRecord record{};
    Put(record.networkName1, network1);
    Put(record.networkName2, network2);
    // The language takes the first four bytes of the notification field, in the machine's own byte
    // order.
    memcpy(record.notification, &language, sizeof(language));
    factory_->GetInformation()->SetConfiguration(record);
  }

  // The caller owns the client. As a local of the test body it is gone before TearDown resets the
  // factory whose services it was given.
  std::unique_ptr<CEMailClientPC> MakeClient(const char* hostName = "gw-host") {
    auto client =
        std::make_unique<CEMailClientPC>(settings_, hostName, kOwnAddress, "ORVANE", Services());
    Trust(client.get());
    return client;
  }

  // The server's certificate comes from the test CA.
  static void Trust(CEMailClient* client) {
    // The factory hands out the base type, but SetTransport is called on the PC client, hence the
    // cast. Without the test CA the client would have no ground to accept the server's
    // certificate.
    auto* pc = dynamic_cast<CEMailClientPC*>(client);
    ASSERT_NE(pc, nullptr);
    pc->SetTransport(CSmtp::Tls::StartTls, mailtest::TestCertificates::CaFile().c_str());
  }

  // The factory's record and name resolution, as the factory hands them out.
  EMailClientServices Services() {
    return EMailClientServices{factory_->GetInformation(), factory_->GetNICProperties()};
  }

  EMailSettings settings_{};
};

// One kind of notification in one language, with the title that opens the mail and the link that
// closes it. In link the digit before the question mark is the language, 0 for English and 1 for
// German, and the number after it depends on the kind alone.
struct KindCase {
  uint32_t kind;
  bool german;
  const char* title;
  const char* link;  // page of the web interface in the last line
};

class NotificationKindTest : public NotificationTest,
                             public ::testing::WithParamInterface<KindCase> {};

// Sends one notification through the server and checks the login, the envelope, the headers and
// then the body from its first line to its last.
TEST_P(NotificationKindTest, ArrivesAsConfigured) {
  const KindCase& c = GetParam();
  Configure("Plant", "Line 1", c.german ? 1 : 0);
  auto client = MakeClient();
  ASSERT_TRUE(client->SendNotification(c.kind)) << client->GetErrorCode();
  EXPECT_EQ(client->GetErrorCode(), 0);

  // OnlyMessage also fails the test if the server holds more or fewer than one mail.
  const ReceivedMail mail = OnlyMessage();
  EXPECT_EQ(mail.authUser, SmtpTestServer::kUser);
  EXPECT_EQ(mail.mailFrom, "gateway@example.org");
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(mail.Header("To"), "<ops@example.org>");
  EXPECT_EQ(mail.Header("From"), "gateway@example.org");
  EXPECT_EQ(mail.Header("Reply-To"), "gateway@example.org");
  EXPECT_EQ(mail.Header("Subject"), "QUINTOR notification");
  EXPECT_EQ(mail.Header("X-Mailer"), "QUINTOR Mailer");
  EXPECT_EQ(mail.Header("X-Priority"), "3 (Normal)");

  // The decoded body is the UTF-8 text of the client, umlauts included.
  EXPECT_EQ(mail.body, std::string(client->GetMessageText()) + "\r\n\r\n");
  EXPECT_EQ(mail.body.substr(0, mail.body.find("\r\n")), c.title);
  EXPECT_NE(mail.body.find("<Plant | Line 1>"), std::string::npos);
  EXPECT_NE(mail.body.find("ORVANE <gw-host | 10.1.2.3>"), std::string::npos);
  const std::string link = std::string("\r\nhttp://10.1.2.3/QUINTOR/HTML5/index.html?") + c.link;
  // The 4 skips the two line breaks that close the body, so the link must be the last line of
  // text. The comparison starts with the CRLF before the link, which proves that it stands on a
  // line of its own.
  EXPECT_EQ(mail.body.substr(mail.body.size() - link.size() - 4), link + "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotificationKindTest,
                         ::testing::Values(KindCase{0, false, "ORVANE: Start measurement", "0?193"},
                                           KindCase{0, true, "ORVANE: Start der Messung", "1?193"},
                                           KindCase{1, false, "ORVANE: Stop measurement", "0?193"},
                                           KindCase{1, true, "ORVANE: Stopp der Messung", "1?193"},
                                           KindCase{2, false, "Test email", "0?193"},
                                           KindCase{2, true, "Test E-Mail", "1?193"},
                                           KindCase{3, false, "All clear", "0?165"},
                                           KindCase{3, true, "Gutmeldung", "1?165"},
                                           KindCase{4, false, "Diagnostics", "0?174"},
                                           KindCase{4, true, "Diagnose", "1?174"},
                                           KindCase{5, false, "Device failure", "0?174"},
                                           KindCase{5, true, "Device Ausfall", "1?174"},
                                           KindCase{6, false, "Controller failure", "0?174"},
                                           KindCase{6, true, "Controller Ausfall", "1?174"},
                                           KindCase{7, false, "Changed settings", "0?193"},
                                           KindCase{7, true, "Einstellungsänderung", "1?193"},
                                           KindCase{8, false, "Network device failure", "0?174"},
                                           KindCase{8, true, "Netzwerkgeräteausfall", "1?174"}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           // Each kind occurs twice in the table, so the name needs the language
                           // to be unique: Kind0English, Kind0German.
                           return "Kind" + std::to_string(info.param.kind) +
                                  (info.param.german ? "German" : "English");
                         });

// Compares the body twice: decoded to UTF-8 as a reader sees it, and in the raw mail, where ü is
// the single Latin-1 byte FC and Ä is C4.
TEST_F(NotificationTest, GermanTextWithUmlautsInFull) {
  Configure("Plant", "Line 1", 1);
  auto client = MakeClient();
  ASSERT_TRUE(client->SendNotification(0));
  const ReceivedMail mail = OnlyMessage();
  EXPECT_EQ(mail.body,
            "ORVANE: Start der Messung\r\n\r\nDie Messung für das Netzwerk <Plant | Line 1> mit "
            "dem ORVANE <gw-host | 10.1.2.3> wurde gestartet. Zum Prüfen oder Ändern der "
            "Einstellungen klicken Sie bitte hier:\r\n"
            "http://10.1.2.3/QUINTOR/HTML5/index.html?1?193\r\n\r\n");
  // On the wire the body is ISO-8859-1, quoted-printable.
  EXPECT_NE(mail.raw.find("f=FCr"), std::string::npos);
  // The phrase is found only while no soft line break falls inside it. A longer or shorter text
  // before it can move the break and fail this check with the encoding still right.
  EXPECT_NE(mail.raw.find("Pr=FCfen oder =C4ndern"), std::string::npos);
}

// Runs with the record from SetUp, whose language 0 gives English.
TEST_F(NotificationTest, EnglishTextInFull) {
  auto client = MakeClient();
  ASSERT_TRUE(client->SendNotification(8));
  EXPECT_EQ(OnlyMessage().body,
            "Network device failure\r\n\r\nAt least one network device in the network <Plant | "
            "Line 1> with the ORVANE <gw-host | 10.1.2.3> has failed. For more information please "
            "click here:\r\nhttp://10.1.2.3/QUINTOR/HTML5/index.html?0?174\r\n\r\n");
}

// Text-only cases: the server name does not resolve, so nothing is sent, but
// the text is built first.
struct TextCase {
  const char* name;
  std::string network1;
  std::string network2;
  const char* hostName;
  uint32_t language;
  const char* expectedStart;
};

// Checks how the names and the language shape the text, without any mail being delivered.
class NotificationTextTest : public NotificationTest,
                             public ::testing::WithParamInterface<TextCase> {};

TEST_P(NotificationTextTest, NamesAndLanguage) {
  const TextCase& c = GetParam();
  Configure(c.network1, c.network2, c.language);
  // The top-level domain .invalid is reserved and never resolves, so the sending stops at the name
  // lookup, which the client reports as error 105.
  Put(settings_.server, "mail.invalid");
  auto client = MakeClient(c.hostName);
  EXPECT_FALSE(client->SendNotification(3));
  EXPECT_EQ(client->GetErrorCode(), 105);
  const std::string text = client->GetMessageText();
  // Only as much of the text is compared as the row gives, so a row can stop at the part it is
  // about.
  EXPECT_EQ(text.substr(0, strlen(c.expectedStart)), c.expectedStart) << text;
}

// An empty name takes its separator with it: "Plant" and "" give <Plant>, not <Plant | >, and an
// empty host name leaves the address alone in the brackets. Only language 1 gives German; 2 and
// the value with all bits set fall back to English.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTextTest,
    ::testing::Values(
        TextCase{"BothNetworkTexts", "Plant", "Line 1", "gw", 0,
                 "All clear\r\n\r\nThe network <Plant | Line 1> with the ORVANE <gw | 10.1.2.3>"},
        TextCase{"SecondNetworkTextEmpty", "Plant", "", "gw", 0,
                 "All clear\r\n\r\nThe network <Plant> with the ORVANE <gw | 10.1.2.3>"},
        TextCase{"FirstNetworkTextEmpty", "", "Line 1", "gw", 0,
                 "All clear\r\n\r\nThe network <Line 1> with"},
        TextCase{"NoHostName", "Plant", "Line 1", "", 0,
                 "All clear\r\n\r\nThe network <Plant | Line 1> with the ORVANE <10.1.2.3>"},
        TextCase{"LanguageOneIsGerman", "Plant", "", "gw", 1,
                 "Gutmeldung\r\n\r\nDas Netzwerk <Plant> mit dem ORVANE <gw | 10.1.2.3>"},
        TextCase{"LanguageTwoIsEnglish", "Plant", "", "gw", 2, "All clear"},
        TextCase{"LanguageAllOnesIsEnglish", "Plant", "", "gw", 0xFFFFFFFFu, "All clear"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST_F(NotificationTest, FullNetworkNamesAreCutAtTheTextLimit) {
  // Texts that fill their fields without a terminator stay within them, and
  // the message stays within its 1023 characters.
  ConfigurationRecord record{};
  // memset fills the fields to their last byte, which Put would refuse for want of a terminator.
  memset(record.networkName1, 'A', sizeof(record.networkName1));
  memset(record.networkName2, 'B', sizeof(record.networkName2));
  // The C marks a foreign field: one in the message would mean that reading a name ran on into
  // text315.
  memset(record.text315, 'C', sizeof(record.text315));
  factory_->GetInformation()->SetConfiguration(record);
  Put(settings_.server, "mail.invalid");
  auto client = MakeClient();
  // The result is not checked, because the server name does not resolve; the text is what counts.
  client->SendNotification(1);
  const std::string text = client->GetMessageText();
  // Between the angle brackets stand 32 + 3 + 251 = 286 characters, the 3 being the separator.
  EXPECT_NE(text.find("<" + std::string(32, 'A') + " | " + std::string(251, 'B') + ">"),
            std::string::npos);
  EXPECT_EQ(text.find('C'), std::string::npos);
  EXPECT_LE(text.size(), 1023u);
}

// Kind 9 has no text of its own and does not fail. Sent first, it finds no earlier text and the
// mail holds just the closing line breaks; sent after kind 3, it repeats the "All clear" text.
TEST_F(NotificationTest, UnknownKindResendsThePreviousText) {
  auto client = MakeClient();
  ASSERT_TRUE(client->SendNotification(9));
  ASSERT_TRUE(client->SendNotification(3));
  ASSERT_TRUE(client->SendNotification(9));
  ReceivedMail mail;
  // The server counts its messages from 1, so the second mail of kind 9 is number 3.
  ASSERT_TRUE(server_.ReadMessage(1, mail));
  EXPECT_EQ(mail.body, "\r\n\r\n");
  ASSERT_TRUE(server_.ReadMessage(3, mail));
  // 11 is the nine characters of "All clear" and its CRLF.
  EXPECT_EQ(mail.body.substr(0, 11), "All clear\r\n");
  ReceivedMail previous;
  ASSERT_TRUE(server_.ReadMessage(2, previous));
  EXPECT_EQ(mail.body, previous.body);
}

TEST_F(NotificationTest, WithoutTheAuthenticationByteNoLogin) {
  settings_.authenticate = 0;
  Put(settings_.password, "never sent");
  auto client = MakeClient();
  ASSERT_TRUE(client->SendNotification(2)) << client->GetErrorCode();
  const ReceivedMail mail = OnlyMessage();
  // The server notes "-" as the user of a mail that came without a login.
  EXPECT_EQ(mail.authUser, "-");
}

// Uses one client for both mails, so a recipient list that grew from one sending to the next would
// show as a second entry in the later mail.
TEST_F(NotificationTest, TwoNotificationsGoToTheOneRecipient) {
  auto client = MakeClient();
  ASSERT_TRUE(client->SendNotification(0));
  ASSERT_TRUE(client->SendNotification(1));
  ASSERT_EQ(server_.MessageCount(), 2);
  for (int index = 1; index <= 2; ++index) {
    ReceivedMail mail;
    ASSERT_TRUE(server_.ReadMessage(index, mail));
    EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"ops@example.org"});
    EXPECT_EQ(mail.Header("To"), "<ops@example.org>");
  }
}

// Starts with a server name that cannot resolve, so that there is an error to clear and a later
// success can only come from the new settings.
TEST_F(NotificationTest, SetSettingsReplacesThemAndClearsTheError) {
  EMailSettings broken = settings_;
  Put(broken.server, "mail.invalid");
  auto client =
      std::make_unique<CEMailClientPC>(broken, "gw-host", kOwnAddress, "ORVANE", Services());
  Trust(client.get());
  EXPECT_FALSE(client->SendNotification(2));
  EXPECT_EQ(client->GetErrorCode(), 105);

  uint8_t part[kEMailClientSettingsSize];
  // SetSettings takes raw bytes, and the first kEMailClientSettingsSize bytes of the settings are
  // what it gets.
  memcpy(part, &settings_, sizeof(part));
  EXPECT_TRUE(client->SetSettings(part));
  // Read before the next sending, so it is SetSettings that has to clear the 105.
  EXPECT_EQ(client->GetErrorCode(), 0);
  // Trust is not called again: the TLS mode and the CA file must outlast the change of settings.
  ASSERT_TRUE(client->SendNotification(2)) << client->GetErrorCode();
  EXPECT_EQ(OnlyMessage().mailFrom, "gateway@example.org");
}

TEST_F(NotificationTest, FactoryMakesAWorkingClient) {
  // The pointer from CreateEMailClient belongs to the caller, here to the unique_ptr.
  std::unique_ptr<CEMailClient> client(factory_->CreateEMailClient(&settings_));
  ASSERT_NE(client, nullptr);
  Trust(client.get());
  ASSERT_TRUE(client->SendNotification(2));
  char host[32] = {};
  factory_->GetInformation()->GetHostName(host);
  // Ends the string even if the host name filled the whole buffer.
  host[31] = '\0';
  // The factory takes the host name from the information object, so the expected text is built
  // from the same source and holds on any machine.
  EXPECT_NE(OnlyMessage().body.find("with the ORVANE <" + std::string(host)), std::string::npos);
}

TEST_F(NotificationTest, StoredClientUsesTheRecordsSettings) {
  ConfigurationRecord record{};
  Put(record.networkName1, "Stored");
  // The settings travel inside the record, which has to be stored before CreateStoredEMailClient
  // makes the client from it.
  record.eMail = settings_;
  factory_->GetInformation()->SetConfiguration(record);
  factory_->CreateStoredEMailClient();
  // Unlike the client from CreateEMailClient, this one stays with the factory and is not deleted
  // here.
  CEMailClient* client = factory_->GetEMailClient();
  ASSERT_NE(client, nullptr);
  Trust(client);
  ASSERT_TRUE(client->SendNotification(5));
  const ReceivedMail mail = OnlyMessage();
  EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"ops@example.org"});
  // The second network name is empty in this record, so the first stands alone.
  EXPECT_NE(mail.body.find("<Stored>"), std::string::npos);
}

// Runs the built program as a process of its own, with a settings file that leads it to the test
// server. The file asks for kind 2 and the command line for kind 7; the title of the mail shows
// that the command line wins, and its language comes from the file.
TEST_F(NotificationTest, CommandLineProgramSendsOneNotification) {
  const std::string folder = mailtest::MakeTempDir();
  const std::string config = folder + "/notify.ini";
  // The stream is a temporary and closes with this statement, so the program finds the file
  // complete.
  std::ofstream(config) << "[smtp]\nserver = 127.0.0.1\nport = " << server_.Port()
                        << "\nauthenticate = 1\nuser = " << SmtpTestServer::kUser
                        << "\npassword = " << SmtpTestServer::kPassword
                        << "\nca_file = " << mailtest::TestCertificates::CaFile()
                        << "\n\n[mail]\nsender = gateway@example.org\n"
                           "recipient = ops@example.org\nsubject = From the program\n\n"
                           "[notification]\nkind = 2\nlanguage = 1\nnetwork = Plant\n"
                           "segment = Line 1\n";
  chmod(config.c_str(), 0600);
  const std::string command =
      std::string(QMT_NOTIFY_PROGRAM) + " " + config + " --kind 7 > " + folder + "/out.txt 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = mailtest::ReadFile(folder + "/out.txt");
  // The output is read first and the folder removed before the first assertion, so a failing run
  // leaves nothing behind.
  mailtest::RemoveTree(folder);
  // system returns a wait status, not the exit code, so it has to be taken apart with the wait
  // macros.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output, "sent\n");
  // Already implied by the exact comparison above, but it names the rule on its own: the password
  // must not appear in what the program prints.
  EXPECT_EQ(output.find(SmtpTestServer::kPassword), std::string::npos);
  const ReceivedMail mail = OnlyMessage();
  EXPECT_EQ(mail.Header("Subject"), "From the program");
  // rfind with position 0 matches only at the very start, so the title must open the body.
  EXPECT_EQ(mail.body.rfind("Einstellungsänderung\r\n", 0), 0u);
  EXPECT_NE(mail.body.find("<Plant | Line 1>"), std::string::npos);
}

}  // namespace
