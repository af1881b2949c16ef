// quintor-notify: sends one notification e-mail with the settings of an INI
// file. Usage: quintor-notify CONFIG.ini [--kind N]

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "mail/email_client_pc.h"
#include "mail/smtp.h"
#include "platform/factory.h"

namespace {

using IniFile = std::map<std::string, std::string>;  // "section.key" -> value

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool ReadIni(const char* path, IniFile& out) {
  std::ifstream file(path);
  if (!file) return false;
  std::string section;
  std::string line;
  while (std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    out[section + "." + Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
  }
  return true;
}

std::string Get(const IniFile& ini, const char* key) {
  const auto found = ini.find(key);
  return found == ini.end() ? std::string() : found->second;
}

// Copies an INI value into a fixed text field; a value that does not fit is
// refused rather than cut.
template <size_t N>
bool PutText(const IniFile& ini, const char* key, char (&field)[N]) {
  const std::string value = Get(ini, key);
  if (value.size() >= N) {
    fprintf(stderr, "quintor-notify: %s is longer than %zu characters\n", key, N - 1);
    return false;
  }
  memcpy(field, value.c_str(), value.size() + 1);
  return true;
}

bool PutNumber(const IniFile& ini, const char* key, unsigned long max, unsigned long& out) {
  const std::string value = Get(ini, key);
  if (value.empty()) {
    out = 0;
    return true;
  }
  char* end = nullptr;
  out = strtoul(value.c_str(), &end, 10);
  if (*end == '\0' && out <= max) return true;
  fprintf(stderr, "quintor-notify: %s must be a number up to %lu\n", key, max);
  return false;
}

int Usage() {
  fprintf(stderr, "usage: quintor-notify CONFIG.ini [--kind N]   (N = 0 to 8)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return Usage();
  if (argc == 4 && strcmp(argv[2], "--kind") != 0) return Usage();
  IniFile ini;
  if (!ReadIni(argv[1], ini)) {
    fprintf(stderr, "quintor-notify: cannot read %s\n", argv[1]);
    return 2;
  }
  struct stat info {};
  if (!Get(ini, "smtp.password").empty() && stat(argv[1], &info) == 0 &&
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    fprintf(stderr, "quintor-notify: warning: %s holds a password and is readable by others\n",
            argv[1]);
  }

  ConfigurationRecord record{};
  unsigned long port = 0;
  unsigned long authenticate = 0;
  unsigned long language = 0;
  unsigned long kind = 0;
  if (argc == 4) ini["notification.kind"] = argv[3];
  const bool valid = PutText(ini, "smtp.server", record.eMail.server) &&
                     PutNumber(ini, "smtp.port", 65535, port) &&
                     PutNumber(ini, "smtp.authenticate", 1, authenticate) &&
                     PutText(ini, "smtp.user", record.eMail.user) &&
                     PutText(ini, "smtp.password", record.eMail.password) &&
                     PutText(ini, "mail.sender", record.eMail.sender) &&
                     PutText(ini, "mail.recipient", record.eMail.recipient) &&
                     PutText(ini, "mail.subject", record.eMail.subject) &&
                     PutText(ini, "notification.network", record.networkName1) &&
                     PutText(ini, "notification.segment", record.networkName2) &&
                     PutNumber(ini, "notification.language", 0xFFFFFFFFul, language) &&
                     PutNumber(ini, "notification.kind", CEMailClientPC::kKindCount - 1, kind);
  if (!valid) return 2;
  record.eMail.port = static_cast<uint32_t>(port);
  record.eMail.authenticate = static_cast<uint8_t>(authenticate);
  const auto languageValue = static_cast<uint32_t>(language);
  memcpy(record.notification, &languageValue, sizeof(languageValue));

  auto factory = std::make_unique<CFactoryMaintenanceTool>(MakeEMailClientPC);
  g_pFactory = factory.get();
  // Returns false because nothing persists the record; it is stored anyway.
  factory->GetInformation()->SetConfiguration(record);
  std::unique_ptr<CEMailClient> client(factory->CreateEMailClient(&record.eMail));
  explicit_bzero(record.eMail.password, sizeof(record.eMail.password));
  auto* pc = dynamic_cast<CEMailClientPC*>(client.get());
  if (pc == nullptr) {
    fprintf(stderr, "quintor-notify: no e-mail client\n");
    g_pFactory = nullptr;
    return 1;
  }
  const bool sent = pc->SendNotification(static_cast<uint32_t>(kind));
  const int32_t code = pc->GetErrorCode();
  client.reset();
  g_pFactory = nullptr;
  if (!sent) {
    fprintf(stderr, "quintor-notify: not sent: %d %s\n", code, CSmtp::ErrorText(code));
    return 1;
  }
  if (code != 0) printf("sent (note: %d %s)\n", code, CSmtp::ErrorText(code));
  if (code == 0) printf("sent\n");
  return 0;
}
