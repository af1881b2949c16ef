#include "platform/settings.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kUpdateSection = "Update";
constexpr const char* kDigestKey = "UpdatePasswordDigest";
constexpr const char* kDeviceSection = "Device";
constexpr const char* kAdminKey = "DeviceAdminPassword";
constexpr const char* kWindowSection = "Window";
constexpr const char* kColumnWidthsKey = "ColumnWidths";
// Wider than any screen: a larger stored width is a damaged entry.
constexpr long kMaxColumnWidth = 10000;
constexpr const char* kScheme = "pbkdf2-sha256";
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string ToHex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

bool FromHex(const std::string& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long value = std::strtol(pair, &end, 16);
    if (end != pair + 2) return false;
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            std::vector<unsigned char>& digest) {
  digest.assign(kDigestBytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(digest.size()), digest.data()) == 1;
}

struct StoredDigest {
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> digest;
};

bool ParseDigest(const std::string& text, StoredDigest& out) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, '$')) parts.push_back(part);
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  char* end = nullptr;
  long iterations = std::strtol(parts[1].c_str(), &end, 10);
  if (*end != '\0' || iterations < 1 || iterations > 10000000) return false;
  out.iterations = static_cast<int>(iterations);
  if (!FromHex(parts[2], out.salt) || out.salt.empty()) return false;
  return FromHex(parts[3], out.digest) && out.digest.size() == kDigestBytes;
}

bool MakeFolders(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string folder = path.substr(0, pos);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

CSettings::CSettings(std::string path) : path_(path.empty() ? DefaultPath() : std::move(path)) {}

std::string CSettings::DefaultPath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : ".") + "/.config";
  }
  return base + "/quintor-maintenance-tool/settings.ini";
}

bool CSettings::Load() {
  sections_.clear();
  std::ifstream file(path_);
  if (!file) {
    struct stat info {};
    return stat(path_.c_str(), &info) != 0 && errno == ENOENT;
  }
  std::string line;
  std::string section;
  while (std::getline(file, line)) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = Trim(text.substr(1, text.size() - 2));
      continue;
    }
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    sections_[section][Trim(text.substr(0, equals))] = Trim(text.substr(equals + 1));
  }
  return !file.bad();
}

bool CSettings::Save() {
  if (!MakeFolders(path_)) return false;
  std::string text;
  for (const auto& [section, entries] : sections_) {
    if (entries.empty()) continue;
    if (!section.empty()) text += "[" + section + "]\n";
    for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
    text += "\n";
  }
  // Written beside the target and renamed, so a crash never leaves half a file;
  // the mode is set at creation, before any secret reaches the disk.
  std::string temp = path_ + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path_.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

std::string CSettings::Value(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::string();
  auto k = s->second.find(key);
  return k == s->second.end() ? std::string() : k->second;
}

bool CSettings::HasStoredUpdatePassword() const {
  StoredDigest stored;
  return ParseDigest(Value(kUpdateSection, kDigestKey), stored);
}

bool CSettings::CheckUpdatePassword(const std::string& candidate) const {
  StoredDigest stored;
  if (!ParseDigest(Value(kUpdateSection, kDigestKey), stored)) {
    // No usable digest: the default applies. Both sides go through the same
    // derivation so the comparison takes the same time whatever was typed.
    stored.iterations = 1000;
    stored.salt.assign(kSaltBytes, 0x5A);
    if (!Derive(kDefaultUpdatePassword, stored.salt, stored.iterations, stored.digest)) {
      return false;
    }
  }
  std::vector<unsigned char> digest;
  if (!Derive(candidate, stored.salt, stored.iterations, digest)) return false;
  return CRYPTO_memcmp(digest.data(), stored.digest.data(), kDigestBytes) == 0;
}

bool CSettings::SetUpdatePassword(const std::string& password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
  std::vector<unsigned char> digest;
  if (!Derive(password, salt, kIterations, digest)) return false;
  sections_[kUpdateSection][kDigestKey] = std::string(kScheme) + "$" + std::to_string(kIterations) +
                                          "$" + ToHex(salt) + "$" + ToHex(digest);
  return true;
}

std::string CSettings::DeviceAdminPassword() const {
  auto s = sections_.find(kDeviceSection);
  if (s == sections_.end()) return kDefaultDeviceAdminPassword;
  auto k = s->second.find(kAdminKey);
  return k == s->second.end() ? std::string(kDefaultDeviceAdminPassword) : k->second;
}

void CSettings::SetDeviceAdminPassword(const std::string& password) {
  sections_[kDeviceSection][kAdminKey] = password;
}

std::vector<int> CSettings::ColumnWidths() const {
  std::vector<int> widths;
  std::stringstream stream(Value(kWindowSection, kColumnWidthsKey));
  std::string part;
  while (std::getline(stream, part, ',')) {
    part = Trim(part);
    char* end = nullptr;
    long width = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0' || width < 1 || width > kMaxColumnWidth) return {};
    widths.push_back(static_cast<int>(width));
  }
  return widths;
}

void CSettings::SetColumnWidths(const std::vector<int>& widths) {
  std::string text;
  for (int width : widths) {
    if (!text.empty()) text += ",";
    text += std::to_string(width);
  }
  sections_[kWindowSection][kColumnWidthsKey] = text;
}

bool ReadSecretLine(const char* prompt, std::string& out) {
  out.clear();
  int fd = STDIN_FILENO;
  termios saved{};
  bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (terminal) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok;
}
