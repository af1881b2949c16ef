#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sends one e-mail per SendMail call over plain SMTP: greeting, optional AUTH
// LOGIN, envelope, a MIME message with a quoted-printable ISO-8859-1 body and
// optional base64 attachments, QUIT. Used by one thread at a time; its waits
// (5 s connect, 5000 ms per read) block that thread.
class CSmtp {
 public:
  CSmtp();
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

  // A null mail gives errorCode 206 and false; a null name is the empty text.
  bool AddTo(const char* mail, const char* name);
  bool AddCc(const char* mail, const char* name);
  bool AddBcc(const char* mail, const char* name);
  bool SetTo(const char* mail, const char* name);

  // False with errorCode 402 for a null path or one that does not fit the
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
  int32_t GetErrorCode() const { return errorCode; }
  void ClearErrorCode() { errorCode = 0; }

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
  bool TakeReply(int code, bool& matched);
  bool AwaitReplyCode(int code);
  bool AwaitAnyReply();
  bool SendPending();
  bool SendText(const char* text);
  bool Command(int32_t overflowCode, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool Expect(int code, int32_t refusalCode);
  bool Fail(int32_t code);
  bool Dialogue(uint8_t authenticate);
  bool Authenticate();
  bool SendRecipients();
  bool BuildHeader();
  bool SendBody();
  bool SendAttachments();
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
  RecipientList toList;
  RecipientList ccList;
  RecipientList bccList;
  std::vector<std::string> attachments;
};
