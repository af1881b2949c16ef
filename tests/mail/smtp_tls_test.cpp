// CSmtp's TLS against the real SMTP server on loopback, with certificates
// made for the run: which servers it trusts, and that no password ever
// crosses the wire in clear unless TLS was turned off on purpose.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "mail/mime_encoding.h"
#include "mail/smtp.h"
#include "mail_fixture.h"
#include "platform/nic_properties.h"

namespace {

using mailtest::FactoryFixture;
using mailtest::ReceivedMail;
using mailtest::ServerTls;
using mailtest::SmtpTestServer;
using mailtest::TestCertificates;

// The certificates name mail.plant.example; the test resolves it to loopback.
class PlantResolver : public CNICPropertiesMaintenanceTool {
 public:
  uint32_t ResolveAddress(const char* text) override {
    if (std::string(text) == "mail.plant.example") return INADDR_LOOPBACK;
    return CNICPropertiesMaintenanceTool::ResolveAddress(text);
  }
};

// Which CA file the client is given: none, the test CA's, or the self-signed certificate itself.
enum class Trust { kSystemOnly, kTestCa, kSelfSigned };

// One pairing of server, certificate and client. serverName is what the client connects to and
// therefore also what the certificate has to match.
struct TlsCase {
  const char* name;
  ServerTls server;
  const char* certificate;
  CSmtp::Tls client;
  Trust trust;
  const char* serverName;
  int32_t expectedCode;        // 0: delivered
  const char* expectedDetail;  // part of the TLS layer's reason; "" for none
};

class SmtpTlsTest : public FactoryFixture, public ::testing::WithParamInterface<TlsCase> {};

// Each case starts a server, sends one mail with authentication on and then looks at both ends:
// the client's code and detail, and what the server stored. The recorded bytes are checked last,
// for deliveries and failures alike, since a failed attempt must not leak the password either.
TEST_P(SmtpTlsTest, DeliversOnlyToATrustedServerAndNeverSendsThePasswordInClear) {
  const TlsCase& c = GetParam();
  // Real waits: a TLS server in Python on a loaded machine is not quick.
  platform::SetTimeScale(1.0);
  SmtpTestServer server;
  std::string reason;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &reason, c.server, c.certificate)) << reason;

  // The client is given the address of this object, so it is declared first and destroyed last.
  PlantResolver resolver;
  CSmtp smtp(&resolver);
  smtp.SetServer(c.serverName, server.Port());
  smtp.SetTls(c.client);
  // With kSystemOnly neither branch runs, and the client is left with the certificates the system
  // trusts.
  if (c.trust == Trust::kTestCa) smtp.SetCaFile(TestCertificates::CaFile().c_str());
  if (c.trust == Trust::kSelfSigned) {
    smtp.SetCaFile(TestCertificates::Certificate("self-signed").c_str());
  }
  smtp.SetFrom("tool@example.org");
  smtp.SetTo("ops@example.org", nullptr);
  smtp.SetSubject("Over TLS");
  smtp.SetBody("Hello");
  smtp.SetLogin(SmtpTestServer::kUser);
  smtp.SetPassword(SmtpTestServer::kPassword);
  const bool sent = smtp.SendMail(1);

  const std::string wire = server.ClientWire();
  // Code 0 marks the cases that must be delivered. For the others the server must hold no message,
  // so a refusal that came too late would show.
  if (c.expectedCode == 0) {
    ASSERT_TRUE(sent) << CSmtp::ErrorText(smtp.GetErrorCode()) << " " << smtp.GetErrorDetail();
    EXPECT_EQ(smtp.GetErrorCode(), 0);
    ASSERT_EQ(server.MessageCount(), 1);
    ReceivedMail mail;
    ASSERT_TRUE(server.ReadMessage(1, mail));
    EXPECT_EQ(mail.authUser, SmtpTestServer::kUser);
    // The server's own view of whether the login came through TLS, independent of what the client
    // believes.
    EXPECT_EQ(mail.authInsideTls, c.client == CSmtp::Tls::None ? "no" : "yes");
    EXPECT_EQ(mail.Header("Subject"), "Over TLS");
  } else {
    EXPECT_FALSE(sent);
    EXPECT_EQ(smtp.GetErrorCode(), c.expectedCode) << CSmtp::ErrorText(smtp.GetErrorCode());
    EXPECT_NE(smtp.GetErrorDetail().find(c.expectedDetail), std::string::npos)
        << smtp.GetErrorDetail();
    EXPECT_EQ(server.MessageCount(), 0);
  }
  // Without TLS the login is meant to cross the wire readable, so these checks would fail there by
  // design.
  if (c.client != CSmtp::Tls::None) {
    const std::string password = SmtpTestServer::kPassword;
    EXPECT_EQ(wire.find(password), std::string::npos) << "password in clear on the wire";
    // AUTH LOGIN sends base64, which is as good as clear text to a reader, so searching for the
    // plain password is not enough.
    EXPECT_EQ(wire.find(mail::Base64Encode(password.data(), password.size())), std::string::npos)
        << "password in base64 on the wire";
    // Inside TLS the command is encrypted, so finding the word here means that it was sent before
    // the handshake.
    EXPECT_EQ(wire.find("AUTH"), std::string::npos) << "AUTH outside TLS";
    EXPECT_EQ(wire.find("MAIL FROM"), std::string::npos) << "envelope outside TLS";
  }
}

constexpr CSmtp::Tls kStartTls = CSmtp::Tls::StartTls;
constexpr CSmtp::Tls kImplicit = CSmtp::Tls::Implicit;
constexpr CSmtp::Tls kNone = CSmtp::Tls::None;

// Several cases differ in one point only. The same self-signed certificate is refused with the
// test CA and accepted when it is named as the CA itself. The certificate with the wrong name
// fails both for a host name and for an IP address, with a different detail for each.
// ImplicitToAPlainServer uses a server that starts in clear text and waits for STARTTLS, so a
// client that opens with a handshake gets no TLS answer.
INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpTlsTest,
    ::testing::Values(
        TlsCase{"StartTlsByAddress", ServerTls::kStartTls, "valid", kStartTls, Trust::kTestCa,
                "127.0.0.1", 0, ""},
        TlsCase{"StartTlsByName", ServerTls::kStartTls, "valid", kStartTls, Trust::kTestCa,
                "mail.plant.example", 0, ""},
        TlsCase{"Implicit", ServerTls::kImplicit, "valid", kImplicit, Trust::kTestCa,
                "mail.plant.example", 0, ""},
        TlsCase{"CaUnknownToTheSystem", ServerTls::kStartTls, "valid", kStartTls,
                Trust::kSystemOnly, "mail.plant.example", CSmtp::kCertificateUntrusted,
                "unable to get local issuer certificate"},
        TlsCase{"WrongName", ServerTls::kStartTls, "wrong-name", kStartTls, Trust::kTestCa,
                "mail.plant.example", CSmtp::kCertificateWrongName, "hostname mismatch"},
        TlsCase{"WrongAddress", ServerTls::kStartTls, "wrong-name", kStartTls, Trust::kTestCa,
                "127.0.0.1", CSmtp::kCertificateWrongName, "IP address mismatch"},
        TlsCase{"Expired", ServerTls::kStartTls, "expired", kStartTls, Trust::kTestCa,
                "mail.plant.example", CSmtp::kCertificateExpired, "certificate has expired"},
        TlsCase{"ExpiredImplicit", ServerTls::kImplicit, "expired", kImplicit, Trust::kTestCa,
                "mail.plant.example", CSmtp::kCertificateExpired, "certificate has expired"},
        TlsCase{"SelfSigned", ServerTls::kStartTls, "self-signed", kStartTls, Trust::kTestCa,
                "mail.plant.example", CSmtp::kCertificateUntrusted, "self-signed certificate"},
        TlsCase{"SelfSignedNamedAsCa", ServerTls::kStartTls, "self-signed", kStartTls,
                Trust::kSelfSigned, "mail.plant.example", 0, ""},
        TlsCase{"NoStartTlsOffered", ServerTls::kNone, "valid", kStartTls, Trust::kTestCa,
                "127.0.0.1", CSmtp::kStartTlsNotOffered, ""},
        TlsCase{"ImplicitToAPlainServer", ServerTls::kStartTls, "valid", kImplicit, Trust::kTestCa,
                "127.0.0.1", CSmtp::kTlsHandshakeFailed, ""},
        TlsCase{"PlainOnPurpose", ServerTls::kNone, "valid", kNone, Trust::kSystemOnly, "127.0.0.1",
                0, ""}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

// The server offers STARTTLS and the client uses it by default, so the CA file matters although no
// TLS mode is set here. The code must name the file and not blame the server's certificate.
TEST_F(FactoryFixture, MissingCaFileIsNamedAsSuch) {
  SmtpTestServer server;
  std::string reason;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, &reason)) << reason;
  CSmtp smtp;
  smtp.SetServer("127.0.0.1", server.Port());
  smtp.SetCaFile("/nonexistent/ca.pem");
  smtp.SetFrom("tool@example.org");
  smtp.SetTo("ops@example.org", nullptr);
  EXPECT_FALSE(smtp.SendMail(0));
  EXPECT_EQ(smtp.GetErrorCode(), CSmtp::kCaFileUnreadable);
  EXPECT_EQ(server.MessageCount(), 0);
}

// Needs no server, because EffectivePort works from the settings alone. A port other than 0 wins
// over the TLS mode, as 2465 does here with implicit TLS, and going back to 0 lets the mode decide
// again.
TEST(SmtpPorts, PortZeroIs465ForImplicitTlsAnd25Otherwise) {
  CSmtp smtp;
  EXPECT_EQ(smtp.EffectivePort(), 25);
  smtp.SetTls(CSmtp::Tls::Implicit);
  EXPECT_EQ(smtp.EffectivePort(), 465);
  smtp.SetServer("mail.example.org", 2465);
  EXPECT_EQ(smtp.EffectivePort(), 2465);
  smtp.SetTls(CSmtp::Tls::None);
  smtp.SetServer("mail.example.org", 0);
  EXPECT_EQ(smtp.EffectivePort(), 25);
}

}  // namespace
