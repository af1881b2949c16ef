// Replies of a mail server, through the SMTP client's whole dialogue on
// loopback: greeting, EHLO, AUTH LOGIN, envelope, data, QUIT.
//
// Input: byte 0 picks the options (bit 0: AUTH LOGIN; bit 1: an attachment;
// bit 2: STARTTLS as by default, which reads the EHLO reply's keywords and
// starts a handshake with whatever follows the server's 220; else plain);
// the rest is what the server sends, in pieces split at
// fuzz::kReplySeparator. Each of the first pieces goes out after the
// client's previous command, or after a short pause when the client sends
// none (a reply cut in the middle of a line).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "mail/smtp.h"
#include "platform/time_scale.h"

namespace {

constexpr int kPeerWaitMs = 2000;
// Long enough for the client to answer a whole reply on loopback.
constexpr int kPieceWaitUs = 300;
// A whole dialogue with AUTH LOGIN and a few cut lines takes fewer pieces;
// later ones go out back to back, so an input costs a bounded time.
constexpr int kWaitedPieces = 24;

void ServePieces(int fd, fuzz::StreamPeer& peer) {
  std::string piece;
  for (int sent = 0; peer.NextReply(&piece); ++sent) {
    if (!fuzz::WriteAll(fd, piece)) return;
    if (sent < kWaitedPieces && fuzz::WaitReadableUs(fd, kPieceWaitUs)) fuzz::DrainAvailable(fd);
  }
  fuzz::FinishConnection(fd, kPeerWaitMs);
}

struct SmtpFixture {
  SmtpFixture() : peer(ServePieces) {
    platform::SetTimeScale(0.0);
    attachment = memfd_create("attachment", MFD_CLOEXEC);
    const std::string content(300, 'A');
    FUZZ_CHECK(peer.Listening() && attachment >= 0 &&
                   write(attachment, content.data(), content.size()) ==
                       static_cast<ssize_t>(content.size()),
               "loopback listener and attachment");
    snprintf(attachmentPath, sizeof(attachmentPath), "/proc/self/fd/%d", attachment);
  }
  ~SmtpFixture() { close(attachment); }

  fuzz::StreamPeer peer;
  int attachment = -1;
  char attachmentPath[64] = {};
};

SmtpFixture& Fixture() {
  static SmtpFixture fixture;
  return fixture;
}

}  // namespace

int FuzzSmtpReply(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SmtpFixture& fixture = Fixture();
  const bool authenticate = data[0] & 1;
  const bool withAttachment = data[0] & 2;
  const bool startTls = data[0] & 4;

  CSmtp smtp;
  smtp.SetTls(startTls ? CSmtp::Tls::StartTls : CSmtp::Tls::None);
  smtp.SetServer("127.0.0.1", fixture.peer.Port());
  smtp.SetFrom("tool@plant.example");
  smtp.SetFromName("Maintenance Tool");
  smtp.SetSubject("Network state");
  smtp.SetBody("The network is fine.");
  smtp.SetLogin("operator");
  smtp.SetPassword("secret");
  (void)smtp.AddTo("first@plant.example", "First");
  (void)smtp.AddTo("second@plant.example", "Second");
  (void)smtp.AddCc("copy@plant.example", "Copy");
  (void)smtp.AddBcc("hidden@plant.example", "Hidden");
  if (withAttachment) (void)smtp.AddAttachment(fixture.attachmentPath);

  fixture.peer.Run(fuzz::SplitReplies(data + 1, size - 1),
                   [&] { (void)smtp.SendMail(authenticate ? 1 : 0); });
  const int32_t code = smtp.GetErrorCode();
  FUZZ_CHECK(strcmp(CSmtp::ErrorText(code), "Undefined error id.") != 0,
             "a failure without a known error code");
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzSmtpReply)
