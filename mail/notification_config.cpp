#include "mail/notification_config.h"

#include <sys/stat.h>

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
  for (std::string_view rest = content; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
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
      PutText(ini, "smtp.server", record.eMail.server, error) &&
      PutNumber(ini, "smtp.port", 65535, port, error) &&
      PutNumber(ini, "smtp.authenticate", 1, authenticate, error) &&
      PutText(ini, "smtp.user", record.eMail.user, error) &&
      PutText(ini, "smtp.password", record.eMail.password, error) &&
      PutText(ini, "mail.sender", record.eMail.sender, error) &&
      PutText(ini, "mail.recipient", record.eMail.recipient, error) &&
      PutText(ini, "mail.subject", record.eMail.subject, error) &&
      PutText(ini, "notification.network", record.networkName1, error) &&
      PutText(ini, "notification.segment", record.networkName2, error) &&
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
    outcome.sent = pc->SendNotification(config.kind);
    outcome.code = pc->GetErrorCode();
    outcome.text = CSmtp::ErrorText(outcome.code);
  }
  client.reset();
  // The factory's copy of the record held the password too.
  factory.GetInformation()->SetConfiguration(config.record);
  return outcome;
}
