#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CNICProperties;
typedef struct ssl_st SSL;

// Sends one e-mail per SendMail call over SMTP: greeting, TLS (STARTTLS or
// implicit) unless turned off, optional AUTH LOGIN, envelope, a MIME message
// with a quoted-printable ISO-8859-1 body and optional base64 attachments,
// QUIT. Used by one thread at a time; its waits (5 s connect, 5000 ms per
// read, send or handshake step, 60 s for the whole mail) block that thread.
class CSmtp {
 public:
  // Why a call failed, as GetErrorCode reports it; ErrorText gives the text.
  enum Error : int32_t {
    kNoError = 0,
    kLibraryStartFailed = 100,   // never on Linux: sockets need no library start
    kLibraryVersionWrong = 101,  // never on Linux
    kSendFailed = 102,
    kReceiveFailed = 103,  // a wait that ran out included
    kConnectFailed = 104,
    kResolveFailed = 105,
    kSocketFailed = 106,
    kHostNameFailed = 107,
    kImproperAddress = 108,
    kNoHeader = 200,
    kNoFrom = 201,
    kNoSubject = 202,
    kNoRecipient = 203,
    kNoLogin = 204,
    kNoPassword = 205,
    kNoRecipientMail = 206,
    kMailFromRefused = 300,
    kEhloRefused = 301,
    kAuthLoginRefused = 302,
    kDataRefused = 303,
    kQuitRefused = 304,
    kRcptToRefused = 305,
    kMessageRefused = 306,
    kServerClosed = 400,
    kServerNotReady = 401,
    kFileMissing = 402,
    kTooBig = 403,
    kBadLogin = 404,
    kUnexpectedReply = 405,
    kOutOfMemory = 406,
    kStartTlsNotOffered = 500,
    kStartTlsRefused = 501,
    kTlsHandshakeFailed = 502,
    kCertificateUntrusted = 503,
    kCertificateExpired = 504,
    kCertificateWrongName = 505,
    kCaFileUnreadable = 506,
    kLineBreakInHeader = 507,
  };

  // How the connection is protected. StartTls (the default) upgrades after
  // EHLO (RFC 3207) and sends nothing further to a server that does not offer
  // it; Implicit speaks TLS from the connect on (RFC 8314); None is plain
  // text, only when chosen on purpose.
  enum class Tls { StartTls, Implicit, None };

  // The whole of one SendMail, connect to QUIT, nominal milliseconds. Each
  // wait also keeps its own 5000 ms, so a server that trickles a reply line
  // by line cannot hold the caller for longer than this.
  static constexpr uint32_t kMailDeadlineMs = 60000;

  // resolver: resolves the server name; null means the PC's own resolution.
  explicit CSmtp(CNICProperties* resolver = nullptr);
  ~CSmtp();
  CSmtp(const CSmtp&) = delete;
  CSmtp& operator=(const CSmtp&) = delete;

  void SetFrom(const char* mail);
  void SetFromName(const char* name);
  void SetSubject(const char* text);
  void SetBody(const char* text);
  void SetMailer(const char* text);
  void SetReplyTo(const char* mail);
  void SetLogin(const char* user);
  void SetPassword(const char* password);
  void SetServer(const char* host, uint16_t port);
  void SetPriority(int32_t value) { priority = value; }
  void SetTls(Tls mode) { tls_ = mode; }
  // A PEM file of further trusted CAs, besides the system's; null for none.
  void SetCaFile(const char* path);

  // A null mail gives kNoRecipientMail and false; a null name is the empty text.
  bool AddTo(const char* mail, const char* name);
  bool AddCc(const char* mail, const char* name);
  bool AddBcc(const char* mail, const char* name);
  bool SetTo(const char* mail, const char* name);

  // False with kFileMissing for a null path or one that does not fit the
  // 255-byte path buffer.
  bool AddAttachment(const char* path);

  size_t GetToCount() const { return toList.size(); }
  size_t GetCcCount() const { return ccList.size(); }
  size_t GetBccCount() const { return bccList.size(); }
  const char* GetFrom() const { return Text(fromMail); }
  const char* GetFromName() const { return Text(fromName); }
  const char* GetSubject() const { return Text(subject); }
  const char* GetBody() const { return Text(body); }
  const char* GetMailer() const { return Text(mailer); }
  const char* GetReplyTo() const { return Text(replyTo); }
  int32_t GetPriority() const { return priority; }
  Tls GetTls() const { return tls_; }
  int32_t GetErrorCode() const { return errorCode; }
  // What the TLS layer said about the last TLS failure ("certificate has
  // expired"); empty otherwise.
  const std::string& GetErrorDetail() const { return errorDetail_; }
  // The port SendMail connects to: the set one, else 465 for implicit TLS
  // and 25 otherwise.
  uint16_t EffectivePort() const;
  void ClearErrorCode() {
    errorCode = 0;
    errorDetail_.clear();
  }

  static const char* ErrorText(int32_t code);

  // authenticate 1 means AUTH LOGIN. True only when the server acknowledged
  // the QUIT.
  bool SendMail(uint8_t authenticate);

  static constexpr size_t kBufferSize = 10240;
  static constexpr size_t kPathBufferSize = 255;
  static constexpr const char* kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";

 private:
  using OwnedText = std::optional<std::string>;
  struct Recipient {
    std::string name;
    std::string mail;
  };
  using RecipientList = std::vector<Recipient>;

  static const char* Text(const OwnedText& text) { return text ? text->c_str() : nullptr; }
  void Assign(OwnedText& field, const char* text);
  bool Append(RecipientList& list, const char* mail, const char* name);

  bool OpenConnection(const char* host, uint16_t serverPort);
  void CloseSocket();
  bool ReadReply();
  bool TakeReply(int code, bool& matched, std::string* text);
  bool AwaitReplyCode(int code, std::string* text = nullptr);
  bool AwaitAnyReply();
  bool SendPending();
  bool SendText(const char* text);
  bool WaitFor(short events, uint32_t nominalMs);
  bool WaitForTls(int result, uint32_t nominalMs);
  bool StartTls();
  bool Greet(std::string& reply);
  bool HeaderFieldsHoldLineBreak() const;
  void CloseTls();
  bool Command(Error overflowCode, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool Expect(int code, Error refusalCode);
  bool Fail(Error code);
  bool Dialogue(uint8_t authenticate);
  bool Authenticate();
  bool SendRecipients();
  bool BuildHeader();
  bool SendBody();
  bool SendAttachments();
  bool StreamAttachment(std::FILE* file, uint64_t size, char* piece);
  void WipeSendBuffer();

  int32_t errorCode = 0;
  OwnedText localHostName;
  OwnedText fromMail;
  OwnedText fromName;
  OwnedText subject;
  OwnedText body;
  OwnedText mailer;
  OwnedText replyTo;
  OwnedText login;
  OwnedText password;
  OwnedText server;
  uint16_t port = 0;
  int32_t priority = 3;
  std::unique_ptr<char[]> sendBuffer;
  std::unique_ptr<char[]> receiveBuffer;
  size_t pendingLength = 0;     // received bytes not yet taken as a reply
  bool libraryStarted = false;  // nothing to start on Linux; kept for the lifecycle
  int socket = -1;
  SSL* ssl_ = nullptr;  // set while the connection speaks TLS
  Tls tls_ = Tls::StartTls;
  OwnedText caFile_;
  std::string errorDetail_;
  CNICProperties* resolver_ = nullptr;
  uint64_t mailDeadlineMs_ = 0;  // real MonotonicMs; 0 outside SendMail
  RecipientList toList;
  RecipientList ccList;
  RecipientList bccList;
  std::vector<std::string> attachments;
};
