#include "mail/notification_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "mail/email_client_pc.h"
#include "mail/smtp.h"
#include "platform/factory.h"
#include "platform/private_file.h"
#include "platform/secret.h"

namespace {

using IniFile = std::map<std::string, std::string>;  // "section.key" -> value

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string_view();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Far more than the settings of one notification need.
constexpr size_t kMaxConfigBytes = 64 * 1024;

// A ';' after a blank opens a comment; one inside a word (a password such as
// "pa;ss") does not.
std::string_view WithoutComment(std::string_view line) {
  for (size_t at = line.find(';'); at != std::string_view::npos; at = line.find(';', at + 1)) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return Trim(line.substr(0, at));
  }
  return line;
}

// The file holds the SMTP password: read without blocking and without a
// copy of its bytes left behind (the values are wiped by the caller).
bool ReadIni(const char* path, IniFile& out, std::string& error) {
  std::string content;
  platform::ReadFileInfo info;
  if (!platform::ReadPrivateFile(path, kMaxConfigBytes, content, info, error)) return false;
  if (info.missing) {
    error = std::string("cannot read ") + path;
    return false;
  }
  std::string section;
  size_t number = 0;
  for (std::string_view rest = content; !rest.empty();) {
    const size_t end = rest.find('\n');
    ++number;
    const std::string_view line = WithoutComment(Trim(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      // Silently skipped, a mistyped line would send with a default instead.
      error = std::string(path) + " line " + std::to_string(number) +
              ": neither [section] nor key = value";
      platform::Wipe(content);
      return false;
    }
    std::string& value = out[section + "." + std::string(Trim(line.substr(0, equals)))];
    platform::Wipe(value);
    value.assign(Trim(line.substr(equals + 1)));
  }
  platform::Wipe(content);
  return true;
}

void WipeIni(IniFile& ini) {
  for (auto& [key, value] : ini) platform::Wipe(value);
}

// A reference, so no copy of the password is made.
const std::string& Get(const IniFile& ini, const char* key) {
  static const std::string kNone;
  const auto found = ini.find(key);
  return found == ini.end() ? kNone : found->second;
}

// Copies an INI value into a fixed text field; a value that does not fit is
// refused rather than cut.
template <size_t N>
bool PutText(const IniFile& ini, const char* key, char (&field)[N], std::string& error) {
  const std::string& value = Get(ini, key);
  if (value.size() >= N) {
    error = std::string(key) + " is longer than " + std::to_string(N - 1) + " characters";
    return false;
  }
  memcpy(field, value.c_str(), value.size() + 1);
  return true;
}

// For the values that reach a header or a command line: a CR or LF would
// start a header or a recipient of its own.
template <size_t N>
bool PutLine(const IniFile& ini, const char* key, char (&field)[N], std::string& error) {
  if (Get(ini, key).find_first_of("\r\n") != std::string::npos) {
    error = std::string(key) + " must not hold a line break (CR or LF)";
    return false;
  }
  return PutText(ini, key, field, error);
}

bool PutTls(const IniFile& ini, CSmtp::Tls& out, std::string& error) {
  const std::string& value = Get(ini, "smtp.tls");
  // A file from before the setting gets the default.
  if (value.empty() || value == "starttls") {
    out = CSmtp::Tls::StartTls;
  } else if (value == "implicit") {
    out = CSmtp::Tls::Implicit;
  } else if (value == "none") {
    out = CSmtp::Tls::None;
  } else {
    error = "smtp.tls must be starttls, implicit or none, not '" + value + "'";
    return false;
  }
  return true;
}

bool PutCaFile(const IniFile& ini, std::string& out, std::string& error) {
  out = Get(ini, "smtp.ca_file");
  if (out.empty() || access(out.c_str(), R_OK) == 0) return true;
  error = "smtp.ca_file: cannot read " + out;
  return false;
}

bool PutNumber(const IniFile& ini, const char* key, unsigned long max, unsigned long& out,
               std::string& error) {
  const std::string& value = Get(ini, key);
  if (value.empty()) {
    out = 0;
    return true;
  }
  char* end = nullptr;
  out = strtoul(value.c_str(), &end, 10);
  if (*end == '\0' && out <= max) return true;
  error = std::string(key) + " must be a number up to " + std::to_string(max);
  return false;
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// What to change after a failure on the way to the server; null when the
// code is no such failure, "" when only the server and port help.
const char* Advice(int32_t code) {
  switch (code) {
    case CSmtp::kConnectFailed:
    case CSmtp::kResolveFailed:
    case CSmtp::kImproperAddress:
      return "";
    case CSmtp::kStartTlsNotOffered:
    case CSmtp::kStartTlsRefused:
      return " No password or mail was sent in clear. To send without TLS on purpose, set "
             "tls = none under [smtp]; for TLS from the connect on, tls = implicit (usually "
             "port 465).";
    case CSmtp::kCertificateUntrusted:
      return " For a plant's own mail server, name its CA with ca_file under [smtp]; tls = "
             "none sends without TLS.";
    case CSmtp::kCertificateExpired:
    case CSmtp::kCertificateWrongName:
      return " tls = none under [smtp] sends without TLS.";
    case CSmtp::kTlsHandshakeFailed:
      return " Check that port and tls go together (tls = implicit usually on port 465, "
             "starttls on 587 or 25); tls = none under [smtp] sends without TLS.";
    default:
      return nullptr;
  }
}

// The code's text, and for a failure on the way to the server which server
// was tried and which setting changes the outcome.
std::string OutcomeText(int32_t code, const std::string& detail, const std::string& server,
                        uint16_t port) {
  std::string text = CSmtp::ErrorText(code);
  if (!detail.empty()) text += " (" + detail + ")";
  if (const char* advice = Advice(code)) {
    text += " Server " + server + " port " + std::to_string(port) + "." + advice;
  }
  return text;
}

}  // namespace

bool ReadNotificationConfig(const char* path, const char* kindOverride, NotificationConfig& config,
                            std::string& error) {
  IniFile ini;
  if (!ReadIni(path, ini, error)) {
    WipeIni(ini);
    return false;
  }
  struct stat info {};
  config.passwordReadableByOthers = !Get(ini, "smtp.password").empty() && stat(path, &info) == 0 &&
                                    (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
  if (kindOverride != nullptr) ini["notification.kind"] = kindOverride;

  ConfigurationRecord& record = config.record;
  record = ConfigurationRecord{};
  unsigned long port = 0;
  unsigned long authenticate = 0;
  unsigned long language = 0;
  unsigned long kind = 0;
  const bool valid =
      PutLine(ini, "smtp.server", record.eMail.server, error) &&
      PutNumber(ini, "smtp.port", 65535, port, error) &&
      PutNumber(ini, "smtp.authenticate", 1, authenticate, error) &&
      PutText(ini, "smtp.user", record.eMail.user, error) &&
      PutText(ini, "smtp.password", record.eMail.password, error) &&
      PutTls(ini, config.tls, error) && PutCaFile(ini, config.caFile, error) &&
      PutLine(ini, "mail.sender", record.eMail.sender, error) &&
      PutLine(ini, "mail.recipient", record.eMail.recipient, error) &&
      PutLine(ini, "mail.subject", record.eMail.subject, error) &&
      PutLine(ini, "notification.network", record.networkName1, error) &&
      PutLine(ini, "notification.segment", record.networkName2, error) &&
      PutNumber(ini, "notification.language", 0xFFFFFFFFul, language, error) &&
      PutNumber(ini, "notification.kind", CEMailClientPC::kKindCount - 1, kind, error);
  WipeIni(ini);
  if (!valid) {
    platform::Wipe(record.eMail.password);
    return false;
  }
  record.eMail.port = static_cast<uint32_t>(port);
  record.eMail.authenticate = static_cast<uint8_t>(authenticate);
  const auto languageValue = static_cast<uint32_t>(language);
  memcpy(record.notification, &languageValue, sizeof(languageValue));
  config.kind = static_cast<uint32_t>(kind);
  return true;
}

NotificationOutcome SendConfiguredNotification(NotificationConfig& config) {
  NotificationOutcome outcome;
  CFactoryMaintenanceTool factory(MakeEMailClientPC);
  // Returns false because nothing persists the record; it is stored anyway.
  factory.GetInformation()->SetConfiguration(config.record);
  std::unique_ptr<CEMailClient> client(factory.CreateEMailClient(&config.record.eMail));
  platform::Wipe(config.record.eMail.password);
  auto* pc = dynamic_cast<CEMailClientPC*>(client.get());
  if (pc == nullptr) {
    outcome.text = "no e-mail client";
  } else {
    pc->SetTransport(config.tls, config.caFile.empty() ? nullptr : config.caFile.c_str());
    outcome.sent = pc->SendNotification(config.kind);
    outcome.code = pc->GetErrorCode();
    outcome.text = OutcomeText(outcome.code, pc->GetErrorDetail(),
                               FieldText(config.record.eMail.server), pc->GetServerPort());
  }
  client.reset();
  // The factory's copy of the record held the password too.
  factory.GetInformation()->SetConfiguration(config.record);
  return outcome;
}
