#include "mail/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <openssl/ssl.h>

#include "mail/mime_encoding.h"
#include "mail/tls_session.h"
#include "platform/nic_properties.h"
#include "platform/secret.h"
#include "platform/socket_wait.h"
#include "platform/time_scale.h"

namespace {

constexpr uint32_t kConnectWaitMs = 5000;
constexpr uint32_t kReplyWaitMs = 5000;
constexpr uint32_t kSendWaitMs = 5000;
constexpr size_t kAttachmentPiece = 54;         // raw bytes per base64 line of 72 characters
constexpr uint32_t kFlushCount = 5120;          // raw bytes plus 2 per line between sends
constexpr uint64_t kAttachmentLimitKiB = 5121;  // all attachments together
constexpr uint16_t kSmtpPort = 25;
constexpr uint16_t kSubmissionsPort = 465;  // RFC 8314 section 7.3

using platform::Wipe;

// The name of the file in an attachment path: after the last separator.
// Backslashes stay separators so paths written on Windows work too.
std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "ddd, dd MMM yyyy HH:mm:ss" in English, UTC, as the en-US patterns give it.
std::string DateLine() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return "Date:  \r\n";
  char line[64];
  // RFC 5322 section 3.3 needs the zone; without it readers take local time.
  snprintf(line, sizeof(line), "Date: %s, %02d %s %04d %02d:%02d:%02d +0000\r\n",
           kDays[utc.tm_wday % 7], utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900,
           utc.tm_hour, utc.tm_min, utc.tm_sec);
  return line;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// RFC 3207 section 5: the keyword on a line of the EHLO reply, any case.
bool OffersStartTls(const std::string& reply) {
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find('\n', start);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.size() != 12) continue;
    std::string keyword = line.substr(4);
    for (char& c : keyword) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (keyword == "STARTTLS") return true;
  }
  return false;
}

}  // namespace

CSmtp::CSmtp(CNICProperties* resolver) : resolver_(resolver) {
  sendBuffer.reset(new (std::nothrow) char[kBufferSize]);
  receiveBuffer.reset(new (std::nothrow) char[kBufferSize]);
  if (!sendBuffer || !receiveBuffer) {
    errorCode = kOutOfMemory;
    return;
  }
  sendBuffer[0] = '\0';
  receiveBuffer[0] = '\0';
  // Linux sockets need no library start, so codes 100 and 101 never arise.
  libraryStarted = true;
}

CSmtp::~CSmtp() {
  CloseSocket();
  if (password) Wipe(*password);
  WipeSendBuffer();
  libraryStarted = false;
}

void CSmtp::Assign(OwnedText& field, const char* text) {
  if (field) Wipe(*field);
  field.reset();
  if (text == nullptr) return;
  try {
    field.emplace(text);
  } catch (const std::bad_alloc&) {
    field.reset();
    errorCode = kOutOfMemory;
  }
}

void CSmtp::SetFrom(const char* mail) {
  Assign(fromMail, mail);
}
void CSmtp::SetFromName(const char* name) {
  Assign(fromName, name);
}
void CSmtp::SetSubject(const char* text) {
  Assign(subject, text);
}
void CSmtp::SetBody(const char* text) {
  Assign(body, text);
}
void CSmtp::SetMailer(const char* text) {
  Assign(mailer, text);
}
void CSmtp::SetReplyTo(const char* mail) {
  Assign(replyTo, mail);
}
void CSmtp::SetLogin(const char* user) {
  Assign(login, user);
}
void CSmtp::SetPassword(const char* text) {
  Assign(password, text);
}

void CSmtp::SetCaFile(const char* path) {
  Assign(caFile_, path);
}

uint16_t CSmtp::EffectivePort() const {
  if (port != 0) return port;
  return tls_ == Tls::Implicit ? kSubmissionsPort : kSmtpPort;
}

void CSmtp::SetServer(const char* host, uint16_t serverPort) {
  Assign(server, host);
  port = serverPort;
}

bool CSmtp::Append(RecipientList& list, const char* mail, const char* name) {
  if (mail == nullptr) return Fail(kNoRecipientMail);
  try {
    list.push_back(Recipient{name ? name : "", mail});
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
  return true;
}

bool CSmtp::AddTo(const char* mail, const char* name) {
  return Append(toList, mail, name);
}
bool CSmtp::AddCc(const char* mail, const char* name) {
  return Append(ccList, mail, name);
}
bool CSmtp::AddBcc(const char* mail, const char* name) {
  return Append(bccList, mail, name);
}

bool CSmtp::SetTo(const char* mail, const char* name) {
  toList.clear();
  return Append(toList, mail, name);
}

bool CSmtp::AddAttachment(const char* path) {
  // The path must fit the 255-byte path buffer with its terminator.
  if (path == nullptr || strnlen(path, kPathBufferSize) >= kPathBufferSize)
    return Fail(kFileMissing);
  try {
    attachments.emplace_back(path);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
  return true;
}

const char* CSmtp::ErrorText(int32_t code) {
  switch (code) {
    case kNoError:
      return "";
    case kLibraryStartFailed:
      return "Unable to initialise winsock2.";
    case kLibraryVersionWrong:
      return "Wrong version of the winsock2.";
    case kSendFailed:
      return "Function send() failed.";
    case kReceiveFailed:
      return "Function recv() failed.";
    case kConnectFailed:
      return "Function connect failed.";
    case kResolveFailed:
      return "Functions gethostbyname() or gethostbyaddr() failed.";
    case kSocketFailed:
      return "Invalid winsock2 socket.";
    case kHostNameFailed:
      return "Function hostname() failed.";
    case kImproperAddress:
      return "Improper IPv4 address.";
    case kNoHeader:
      return "Undefined message header.";
    case kNoFrom:
      return "Undefined from is the mail.";
    case kNoSubject:
      return "Undefined message subject.";
    case kNoRecipient:
      return "Undefined at least one reciepent.";
    case kNoLogin:
      return "Undefined user login.";
    case kNoPassword:
      return "Undefined user password.";
    case kNoRecipientMail:
      return "Undefined recipent mail.";
    case kMailFromRefused:
      return "Server returned error after sending MAIL FROM.";
    case kEhloRefused:
      return "Server returned error after sending EHLO.";
    case kAuthLoginRefused:
      return "Server returned error after sending AUTH LOGIN.";
    case kDataRefused:
      return "Server returned error after sending DATA.";
    case kQuitRefused:
      return "Server returned error after sending QUIT.";
    case kRcptToRefused:
      return "Server returned error after sending RCPT TO.";
    case kMessageRefused:
      return "Error in message body";
    case kServerClosed:
      return "Server has closed the connection.";
    case kServerNotReady:
      return "Server is not ready.";
    case kFileMissing:
      return "File not exist.";
    case kTooBig:
      return "Message is too big.";
    case kBadLogin:
      return "Bad login or password.";
    case kUnexpectedReply:
      return "Undefined xyz SMTP response.";
    case kOutOfMemory:
      return "Lack of memory.";
    case kStartTlsNotOffered:
      return "Server does not offer STARTTLS.";
    case kStartTlsRefused:
      return "Server returned error after sending STARTTLS.";
    case kTlsHandshakeFailed:
      return "TLS handshake failed.";
    case kCertificateUntrusted:
      return "Server certificate is not trusted.";
    case kCertificateExpired:
      return "Server certificate has expired or is not yet valid.";
    case kCertificateWrongName:
      return "Server certificate is not for this server name.";
    case kCaFileUnreadable:
      return "CA file cannot be read.";
    case kLineBreakInHeader:
      return "Line break in a header field or address.";
    default:
      return "Undefined error id.";
  }
}

bool CSmtp::Fail(Error code) {
  errorCode = code;
  return false;
}

// Waits for the socket to report one of events, up to nominalMs and never
// past the mail's deadline; false on time-out or error.
bool CSmtp::WaitFor(short events, uint32_t nominalMs) {
  const uint64_t now = platform::MonotonicMs();
  // Checked before the wait: a server that floods lines never lets one wait.
  if (mailDeadlineMs_ != 0 && now >= mailDeadlineMs_) return false;
  uint64_t deadline = now + platform::ScaledTimeoutMs(nominalMs);
  if (mailDeadlineMs_ != 0) deadline = std::min(deadline, mailDeadlineMs_);
  pollfd entry{socket, events, 0};
  return platform::PollUntil(&entry, 1, deadline) > 0;
}

bool CSmtp::OpenConnection(const char* host, uint16_t serverPort) {
  CNICPropertiesMaintenanceTool pcResolver;
  CNICProperties& nic = resolver_ ? *resolver_ : pcResolver;
  const uint32_t address = nic.ResolveAddress(host ? host : "");
  if (address == 0xFFFFFFFFu) return Fail(kImproperAddress);
  if (address == 0) return Fail(kResolveFailed);

  socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return Fail(kSocketFailed);
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    CloseSocket();
    return Fail(kSocketFailed);
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(serverPort);
  peer.sin_addr.s_addr = htonl(address);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) return true;
  if (errno != EINPROGRESS) {
    CloseSocket();
    return Fail(kConnectFailed);
  }
  // Linux reports a refused connect as writable; only SO_ERROR tells.
  int error = 0;
  socklen_t length = sizeof(error);
  if (!WaitFor(POLLOUT, kConnectWaitMs) ||
      getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    CloseSocket();
    return Fail(kConnectFailed);
  }
  return true;
}

void CSmtp::CloseTls() {
  mail::FreeTlsClient(ssl_);
  ssl_ = nullptr;
}

void CSmtp::CloseSocket() {
  CloseTls();
  if (socket < 0) return;
  close(socket);
  socket = -1;
}

// Waits for what the TLS layer asked for after result; false when it failed
// for another reason or the wait ran out.
bool CSmtp::WaitForTls(int result, uint32_t nominalMs) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return WaitFor(POLLIN, nominalMs);
    case SSL_ERROR_WANT_WRITE:
      return WaitFor(POLLOUT, nominalMs);
    default:
      return false;
  }
}

bool CSmtp::ReadReply() {
  if (!receiveBuffer) return false;
  // A line that fills the whole buffer can never complete; drop it.
  if (pendingLength >= kBufferSize - 1) pendingLength = 0;
  receiveBuffer[pendingLength] = '\0';
  if (ssl_ != nullptr) {
    // Read first: a record may already sit decrypted in the session.
    for (;;) {
      const int n = SSL_read(ssl_, receiveBuffer.get() + pendingLength,
                             static_cast<int>(kBufferSize - 1 - pendingLength));
      if (n > 0) {
        pendingLength += static_cast<size_t>(n);
        receiveBuffer[pendingLength] = '\0';
        return true;
      }
      const int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return Fail(kServerClosed);
      if (error == SSL_ERROR_SYSCALL && errno == 0) return Fail(kServerClosed);
      if (!WaitForTls(n, kReplyWaitMs)) return Fail(kReceiveFailed);
    }
  }
  if (!WaitFor(POLLIN, kReplyWaitMs)) return Fail(kReceiveFailed);
  ssize_t received;
  do {
    received =
        recv(socket, receiveBuffer.get() + pendingLength, kBufferSize - 1 - pendingLength, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return Fail(kReceiveFailed);
  if (received == 0) return Fail(kServerClosed);
  pendingLength += static_cast<size_t>(received);
  receiveBuffer[pendingLength] = '\0';
  return true;
}

bool CSmtp::TakeReply(int code, bool& matched, std::string* reply) {
  matched = false;
  if (reply != nullptr) reply->clear();
  char* text = receiveBuffer.get();
  for (size_t start = 0; start < pendingLength;) {
    const char* end = static_cast<const char*>(memchr(text + start, '\n', pendingLength - start));
    if (end == nullptr) return false;
    const char* line = text + start;
    const size_t length = static_cast<size_t>(end - line);
    if (length >= 3 && (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') == code) {
      matched = true;
    }
    if (reply != nullptr) reply->append(line, length + 1);
    start += length + 1;
    // "250-" continues a reply; any other line ends it.
    if (length >= 4 && line[3] == '-') continue;
    memmove(text, text + start, pendingLength - start);
    pendingLength -= start;
    text[pendingLength] = '\0';
    return true;
  }
  return false;
}

bool CSmtp::AwaitReplyCode(int code, std::string* reply) {
  // Replies are taken whole, so the rest of a reply that arrived in pieces is
  // never mistaken for the answer to the next command. A reply with another
  // code is no refusal by itself: the wait goes on until the read times out.
  for (;;) {
    bool matched = false;
    while (TakeReply(code, matched, reply)) {
      if (matched) return true;
    }
    if (!ReadReply()) return false;
  }
}

bool CSmtp::AwaitAnyReply() {
  for (;;) {
    bool matched = false;
    if (TakeReply(0, matched, nullptr)) return true;
    if (!ReadReply()) return false;
  }
}

bool CSmtp::Expect(int code, Error refusalCode) {
  if (AwaitReplyCode(code)) return true;
  return Fail(refusalCode);
}

bool CSmtp::SendPending() {
  const char* data = sendBuffer.get();
  const size_t length = strnlen(data, kBufferSize);
  size_t sent = 0;
  while (ssl_ != nullptr && sent < length) {
    const int n = SSL_write(ssl_, data + sent, static_cast<int>(length - sent));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (!WaitForTls(n, kSendWaitMs)) return Fail(kSendFailed);
  }
  while (sent < length) {
    const ssize_t n = send(socket, data + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Non-blocking: a full kernel buffer is not an error, wait until it drains.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, kSendWaitMs)) {
      continue;
    }
    if (n < 0) return Fail(kSendFailed);
    if (n == 0) break;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool CSmtp::SendText(const char* text) {
  const size_t length = strlen(text);
  // Longer texts go out in pieces that fit the send buffer.
  for (size_t offset = 0; offset < length;) {
    const size_t piece = std::min(length - offset, kBufferSize - 1);
    memcpy(sendBuffer.get(), text + offset, piece);
    sendBuffer[piece] = '\0';
    if (!SendPending()) return false;
    offset += piece;
  }
  return true;
}

bool CSmtp::Command(Error overflowCode, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(sendBuffer.get(), kBufferSize, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= kBufferSize) {
    sendBuffer[0] = '\0';
    return Fail(overflowCode);
  }
  return SendPending();
}

void CSmtp::WipeSendBuffer() {
  if (sendBuffer) Wipe(sendBuffer.get(), kBufferSize);
}

bool CSmtp::Authenticate() {
  if (!Command(kTooBig, "AUTH LOGIN\r\n")) return false;
  if (!Expect(334, kAuthLoginRefused)) return false;
  if (!login) return Fail(kNoLogin);
  std::string line = mail::Base64Encode(login->data(), login->size());
  bool sent = Command(kTooBig, "%s\r\n", line.c_str());
  Wipe(line);
  WipeSendBuffer();
  if (!sent || !Expect(334, kUnexpectedReply)) return false;
  if (!password) return Fail(kNoPassword);
  line = mail::Base64Encode(password->data(), password->size());
  sent = Command(kTooBig, "%s\r\n", line.c_str());
  Wipe(line);
  WipeSendBuffer();
  return sent && Expect(235, kBadLogin);
}

// A CR or LF would end the header line or the command and start another:
// a header, a recipient or a command the user never configured.
bool CSmtp::HeaderFieldsHoldLineBreak() const {
  for (const OwnedText* field : {&fromMail, &fromName, &subject, &mailer, &replyTo}) {
    if (*field && HasLineBreak(**field)) return true;
  }
  for (const RecipientList* list : {&toList, &ccList, &bccList}) {
    for (const Recipient& entry : *list) {
      if (HasLineBreak(entry.mail) || HasLineBreak(entry.name)) return true;
    }
  }
  return false;
}

bool CSmtp::SendRecipients() {
  if (toList.empty()) return Fail(kNoRecipient);
  size_t accepted = 0;
  for (const Recipient& to : toList) {
    if (!Command(kTooBig, "RCPT TO:<%s>\r\n", to.mail.c_str())) return false;
    if (AwaitReplyCode(250)) {
      ++accepted;
      continue;
    }
    errorCode = kRcptToRefused;
  }
  if (accepted == 0) return false;
  // Copies are a courtesy: their replies are read whatever the code, so a
  // refused copy never stops the mail to the main recipients.
  for (const RecipientList* list : {&ccList, &bccList}) {
    for (const Recipient& copy : *list) {
      if (!Command(kTooBig, "RCPT TO:<%s>\r\n", copy.mail.c_str())) return false;
      if (!AwaitAnyReply()) return false;
    }
  }
  return true;
}

bool CSmtp::BuildHeader() {
  if (toList.empty()) return Fail(kNoRecipient);
  if (!fromMail) return Fail(kNoFrom);
  auto join = [](const RecipientList& list) {
    std::string text;
    for (const Recipient& entry : list) {
      if (!text.empty()) text += ",";
      text += entry.name + "<" + entry.mail + ">";
    }
    return text;
  };
  std::string header = DateLine();
  header += "MIME-Version: 1.0\r\n";
  header += "To: " + join(toList) + "\r\n";
  header += "From: " + (fromName ? *fromName : *fromMail) + "\r\n";
  if (!ccList.empty()) header += "Cc: " + join(ccList) + "\r\n";
  if (priority == 2) {
    header += "X-Priority: 2 (High)\r\n";
  } else if (priority == 4) {
    header += "X-Priority: 4 (Low)\r\n";
  } else {
    header += "X-Priority: 3 (Normal)\r\n";
  }
  if (replyTo) header += "Reply-To: " + *replyTo + "\r\n";
  // Blind copies go out in the envelope only: a Bcc line in the message would
  // show them to every recipient (RFC 5322 section 3.6.3).
  if (subject) {
    header += "Subject: " + *subject + "\r\n";
  } else {
    header += "Subject:  \r\n";
    errorCode = kNoSubject;
  }
  if (mailer) header += "X-Mailer: " + *mailer + "\r\n";
  if (!attachments.empty()) {
    header += "Content-Type: multipart/mixed; boundary=\"";
    header += kBoundary;
    header += "\"\r\n\r\n--";
    header += kBoundary;
    header += "\r\n";
  }
  header += "Content-type: text/plain; charset=ISO-8859-1\r\n";
  header += "Content-Transfer-Encoding: quoted-printable\r\n";
  header += "\r\n";
  // Refused rather than cut: a truncated header would corrupt the message.
  if (header.size() >= kBufferSize) return false;
  memcpy(sendBuffer.get(), header.c_str(), header.size() + 1);
  return true;
}

bool CSmtp::SendBody() {
  std::string encoded = mail::QuotedPrintableEncode(mail::Utf8ToLatin1(body ? *body : ""));
  encoded += "\r\n";
  return SendText(encoded.c_str());
}

// Sends one opened file of size bytes as base64 lines, kFlushCount raw bytes
// at a time; false when a send failed.
bool CSmtp::StreamAttachment(FILE* file, uint64_t size, char* piece) {
  size_t used = 0;
  uint32_t count = 0;
  bool sent = true;
  for (uint64_t reads = size / kAttachmentPiece + 1; reads > 0 && sent; --reads) {
    const size_t n = fread(piece, 1, kAttachmentPiece, file);
    if (n == 0) break;
    const std::string line = mail::Base64Encode(piece, n) + "\r\n";
    assert(used + line.size() < kBufferSize && "attachment lines overran the send buffer");
    memcpy(sendBuffer.get() + used, line.c_str(), line.size() + 1);
    used += line.size();
    count += static_cast<uint32_t>(n) + 2;
    if (count >= kFlushCount) {
      sent = SendPending();
      used = 0;
      count = 0;
    }
  }
  if (sent && used > 0) sent = SendPending();
  return sent;
}

bool CSmtp::SendAttachments() {
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kAttachmentPiece]);
  if (!piece) return Fail(kOutOfMemory);
  uint64_t totalBytes = 0;
  for (const std::string& path : attachments) {
    const std::string name = FileName(path);
    if (!Command(kTooBig,
                 "--%s\r\nContent-Type: application/x-msdownload; name=\"%s\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n"
                 "Content-Disposition: attachment; filename=\"%s\"\r\n\r\n",
                 kBoundary, name.c_str(), name.c_str())) {
      return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
      // The message is still finished, without the remaining attachments.
      errorCode = kFileMissing;
      return true;
    }
    struct stat info {};
    const bool measured = fstat(fileno(file), &info) == 0;
    const uint64_t size = measured ? static_cast<uint64_t>(info.st_size) : 0;
    totalBytes += size;
    if (totalBytes / 1024 >= kAttachmentLimitKiB) {
      // Its part header is out already; the part stays empty so the message
      // keeps its structure, and the code tells the caller.
      errorCode = kTooBig;
      fclose(file);
      continue;
    }
    const bool sent = StreamAttachment(file, size, piece.get());
    fclose(file);
    if (!sent) return false;
  }
  return true;
}

// Makes the connection a TLS session and runs the handshake, each step
// within the reply wait and the mail's deadline.
bool CSmtp::StartTls() {
  mail::TlsSetup setup;
  ssl_ = mail::NewTlsClient(socket, Text(server) ? Text(server) : "", Text(caFile_), setup,
                            errorDetail_);
  if (ssl_ == nullptr) {
    return Fail(setup == mail::TlsSetup::kCaFileUnreadable ? kCaFileUnreadable
                                                           : kTlsHandshakeFailed);
  }
  for (;;) {
    const int result = SSL_connect(ssl_);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl_, result);
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
        WaitForTls(result, kReplyWaitMs)) {
      continue;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      errorDetail_ = "no answer in time";
      return Fail(kTlsHandshakeFailed);
    }
    switch (mail::ClassifyHandshakeFailure(ssl_, errorDetail_)) {
      case mail::TlsFailure::kUntrusted:
        return Fail(kCertificateUntrusted);
      case mail::TlsFailure::kExpired:
        return Fail(kCertificateExpired);
      case mail::TlsFailure::kWrongName:
        return Fail(kCertificateWrongName);
      case mail::TlsFailure::kHandshake:
        if (errorDetail_.empty()) errorDetail_ = "the server ended the handshake";
        return Fail(kTlsHandshakeFailed);
    }
  }
}

// EHLO with the host's name; reply gets the server's answer.
bool CSmtp::Greet(std::string& reply) {
  char hostName[256] = {};
  if (gethostname(hostName, 255) != 0) {
    errorCode = kHostNameFailed;
    snprintf(hostName, sizeof(hostName), "domain");
  }
  hostName[255] = '\0';
  localHostName = hostName;
  if (!Command(kTooBig, "EHLO %s\r\n", hostName)) return false;
  return AwaitReplyCode(250, &reply) || Fail(kEhloRefused);
}

bool CSmtp::Dialogue(uint8_t authenticate) {
  if (!Expect(220, kServerNotReady)) return false;
  std::string extensions;
  if (!Greet(extensions)) return false;
  if (tls_ == Tls::StartTls) {
    // Nothing more goes out in clear, neither the password nor the mail.
    if (!OffersStartTls(extensions)) return Fail(kStartTlsNotOffered);
    if (!Command(kTooBig, "STARTTLS\r\n") || !Expect(220, kStartTlsRefused)) return false;
    // RFC 3207 section 4.2: what came before the handshake is forgotten,
    // including any bytes a man in the middle queued behind the 220.
    pendingLength = 0;
    if (!StartTls() || !Greet(extensions)) return false;
  }
  if (authenticate == 1 && !Authenticate()) return false;
  if (!fromMail) return Fail(kNoFrom);
  if (!Command(kTooBig, "MAIL FROM:<%s>\r\n", fromMail->c_str()) || !Expect(250, kMailFromRefused))
    return false;
  if (!SendRecipients()) return false;
  if (!Command(kTooBig, "DATA\r\n") || !Expect(354, kDataRefused)) return false;
  if (!BuildHeader()) return Fail(kNoHeader);
  if (!SendPending() || !SendBody()) return false;
  if (!attachments.empty()) {
    if (!SendAttachments() || !Command(kTooBig, "\r\n--%s--\r\n", kBoundary)) return false;
  }
  if (!Command(kTooBig, "\r\n.\r\n") || !Expect(250, kMessageRefused)) return false;
  return Command(kTooBig, "QUIT\r\n") && Expect(221, kQuitRefused);
}

bool CSmtp::SendMail(uint8_t authenticate) {
  if (!sendBuffer || !receiveBuffer) return Fail(kOutOfMemory);
  mailDeadlineMs_ = platform::MonotonicMs() + platform::ScaledTimeoutMs(kMailDeadlineMs);
  errorDetail_.clear();
  bool sent = false;
  if (HeaderFieldsHoldLineBreak()) {
    errorCode = kLineBreakInHeader;
  } else if (OpenConnection(Text(server), EffectivePort()) &&
             (tls_ != Tls::Implicit || StartTls())) {
    pendingLength = 0;
    try {
      sent = Dialogue(authenticate);
    } catch (const std::bad_alloc&) {
      errorCode = kOutOfMemory;
    }
  }
  CloseSocket();
  mailDeadlineMs_ = 0;
  return sent;
}
