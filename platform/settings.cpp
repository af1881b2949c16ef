/*
 * Holds an INI file in memory as sections of key and value texts, and gives typed access to it.
 * Load follows the path's links, checks who may change them, reads the file and parses it into the
 * map; getters interpret the map's texts on each call and fall back to a default. Setters change
 * the map alone, so a change lasts only once Save has written the whole map back. The update
 * password is kept as a salted digest, the device admin password as plain text, which is why
 * values and file texts are wiped before their memory is freed.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/private_file.h"
#include "platform/secret.h"
#include "platform/token_bucket.h"

namespace {

constexpr const char* kUpdateSection = "Update";
constexpr const char* kDigestKey = "UpdatePasswordDigest";
constexpr const char* kPlainKey = "UpdatePassword";
constexpr const char* kDeviceSection = "Device";
constexpr const char* kAdminKey = "DeviceAdminPassword";
constexpr const char* kDevicesAtOnceKey = "DevicesAtOnce";
constexpr const char* kFirmwareSection = "Firmware";
constexpr const char* kRequireSignatureKey = "RequireSignature";
constexpr const char* kMaxRateKey = "MaxRate";
constexpr const char* kStartIntervalKey = "StartIntervalMs";
constexpr const char* kWindowSection = "Window";
constexpr const char* kHistorySection = "History";
constexpr const char* kRequiredKey = "Required";
constexpr const char* kColumnWidthsKey = "ColumnWidths";
constexpr const char* kLastFirmwareFolderKey = "LastFirmwareFolder";
constexpr const char* kLastImportFolderKey = "LastImportFolder";
constexpr size_t kMaxFolderChars = 4096;
// Wider than any screen: a larger stored width is a damaged entry.
constexpr long kMaxColumnWidth = 10000;
constexpr const char* kScheme = "pbkdf2-sha256";
// Used for new digests only. A stored digest carries its own count, so changing this leaves
// existing ones usable.
constexpr int kIterations = 100000;
// Both the size of a new salt and the least ParseDigest accepts, so raising it would turn existing
// digests with 16-byte salts into broken ones.
constexpr size_t kSaltBytes = 16;
constexpr size_t kMaxSaltBytes = 64;
constexpr size_t kDigestBytes = 32;
// Far more than two settings ever need; a larger file is refused unread.
constexpr size_t kMaxFileBytes = 64 * 1024;
// Bounds the walk in FollowLinks, so links that point at each other end in an error and not in an
// endless loop.
constexpr int kMaxLinks = 40;

// Keys that differ only in case name the same setting to whoever wrote them.
bool SameKey(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // tolower is undefined for negative values, hence the casts for bytes above 0x7F.
    if (std::tolower(static_cast<unsigned char>(key[i])) !=
        std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

// The result is a view into text, so it must not outlive it. Text of white space alone gives an
// empty view; stripping \r lets files with CRLF line ends parse alike.
std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return std::string_view();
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts either case: "5A" gives 5 * 16 + 10 = 90. Empty text succeeds with no bytes, and a bad
// digit leaves the bytes before it in out, so callers check both the result and the size.
bool FromHex(const std::string& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<unsigned char>(high * 16 + low));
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

// Plain digits only, without sign or spaces. At most nine of them keep the value below 1000000000,
// which fits a 32-bit long, so the sum cannot overflow before the range check.
bool ParseIterations(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < CSettings::kMinIterations || value > CSettings::kMaxIterations) return false;
  out = static_cast<int>(value);
  return true;
}

// Expects scheme$iterations$salt$digest, the last two in hex: a 16-byte salt takes 32 digits, the
// digest 64. On false, out may be partly filled and must not be used.
bool ParseDigest(const std::string& text, StoredDigest& out) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, '$')) parts.push_back(part);
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  if (!ParseIterations(parts[1], out.iterations)) return false;
  if (!FromHex(parts[2], out.salt) || out.salt.size() < kSaltBytes ||
      out.salt.size() > kMaxSaltBytes) {
    return false;
  }
  return FromHex(parts[3], out.digest) && out.digest.size() == kDigestBytes;
}

bool MakeFolders(const std::string& path) {
  // Creates every folder above the last slash, outermost first, and leaves the last name alone:
  // "/a/b/c.ini" makes "/a" and "/a/b". Starting at 1 skips the root. Folders that already exist
  // keep their mode.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string folder = path.substr(0, pos);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The folder at path belongs to this user and neither group nor others may
// write it.
bool IsPrivateFolderAt(const std::string& folder, std::string& error) {
  // The check runs on the open descriptor, so it concerns the very folder that was opened even if
  // the path is renamed meanwhile. O_DIRECTORY makes anything but a folder fail here.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = platform::IsPrivateFolder(fd, folder, error);
  close(fd);
  return ok;
}

// A link decides where the passwords go: it must be this user's own, in a
// folder nobody else may change, or another user could point it at a file of
// theirs, or at one of this user's files to be overwritten.
bool IsTrustedLink(const std::string& link, const struct stat& info, std::string& error) {
  // info must come from lstat: stat would give the owner of the file the link leads to, not of the
  // link.
  if (info.st_uid != geteuid()) {
    error = link + " is a link that belongs to another user";
    return false;
  }
  std::string folder, name;
  platform::SplitPath(link, folder, name);
  return IsPrivateFolderAt(folder, error);
}

// The file a chain of symlinks at path ends in (path itself when it is no
// link); the end need not exist yet. Every link on the way must be trusted.
bool FollowLinks(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int depth = 0; depth < kMaxLinks; ++depth) {
    struct stat info {};
    // A name that cannot be looked up ends the chain as well, so a first Save can create the file
    // there. Other causes of failure show up when the file is opened.
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (!IsTrustedLink(target, info, error)) return false;
    char link[4096];
    // readlink adds no terminating zero, so the text is built from the returned length.
    ssize_t length = readlink(target.c_str(), link, sizeof(link) - 1);
    if (length < 0) {
      error = "cannot read the link " + target + ": " + std::strerror(errno);
      return false;
    }
    std::string next(link, static_cast<size_t>(length));
    // A relative link counts from the folder that holds it: "/a/b/s.ini" pointing to "../c/s.ini"
    // becomes "/a/b/../c/s.ini". PlainFolder removes the dots later.
    if (next.empty() || next[0] != '/') {
      std::string folder, name;
      platform::SplitPath(target, folder, name);
      next = folder + "/" + next;
    }
    target = next;
  }
  error = path + ": too many levels of symbolic links";
  return false;
}

// path with its folder written without links and dots, when the folder exists.
std::string PlainFolder(const std::string& path) {
  std::string folder, name;
  platform::SplitPath(path, folder, name);
  // Only the folder is resolved, because realpath fails on a missing name and the file may not
  // exist yet. The result is allocated by realpath and freed below.
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return path;
  // The root already ends in a slash; adding another would give "//name".
  std::string out = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
  std::free(real);
  return out;
}

}  // namespace

// Only chooses the path. Until Load runs the map is empty and the getters return their defaults.
CSettings::CSettings(std::string path) : path_(path.empty() ? DefaultPath() : std::move(path)) {}

CSettings::~CSettings() {
  Clear();
}

void CSettings::Clear() {
  for (auto& [section, entries] : sections_) {
    // Wiped before the map frees the strings, since clear alone would leave the passwords readable
    // in freed memory. Keys are not secret and are not wiped.
    for (auto& [key, value] : entries) platform::Wipe(value);
  }
  sections_.clear();
}

std::string CSettings::DefaultPath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME. With HOME unset or empty too, the
  // path starts at the working directory.
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : ".") + "/.config";
  }
  return base + "/quintor-maintenance-tool/settings.ini";
}

bool CSettings::Load() {
  // The old entries go first, so a failed load leaves an empty map. The getters cannot tell that
  // from a file without entries, so callers have to look at the result.
  Clear();
  error_.clear();
  readableByOthers_ = false;
  // A linked file is read only where Save would write it.
  std::string target;
  if (!FollowLinks(path_, target, error_)) return false;
  if (target != path_) {
    target = PlainFolder(target);
    std::string folder, name;
    platform::SplitPath(target, folder, name);
    // A link into a folder that does not exist yet points at no file.
    struct stat info {};
    // Only a missing folder skips the check. Any other failure of stat, such as a denied search,
    // counts as existing, so that IsPrivateFolderAt refuses it and fills in the error.
    const bool exists = stat(folder.c_str(), &info) == 0 || errno != ENOENT;
    if (exists && !IsPrivateFolderAt(folder, error_)) return false;
  }
  std::string text;
  platform::ReadFileInfo info;
  bool ok = platform::ReadPrivateFile(target, kMaxFileBytes, text, info, error_);
  // Taken over before the result is looked at, so it reflects what the read reported even when the
  // load fails.
  readableByOthers_ = info.readableByOthers;
  if (ok) Parse(text);
  platform::Wipe(text);
  return ok;
}

// Comments, blank lines and lines without an equals sign are skipped and not kept, so the next
// Save drops them from the file. When a key is repeated in a section, the last value wins.
void CSettings::Parse(std::string_view text) {
  std::string section;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline leaves an empty rest, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // One character cannot be both brackets, so the line has at least two here and the size below
    // cannot wrap around.
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // The first equals sign splits the line, so "a = b=c" stores "b=c" under "a".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Assigned in place: no temporary copy of a value is left behind.
    std::string& value = sections_[section][std::string(Trim(line.substr(0, equals)))];
    platform::Wipe(value);
    value.assign(Trim(line.substr(equals + 1)));
  }
}

// Writes the whole map, not just what changed. The links are followed anew, so the file a link
// leads to is replaced and the link itself stays.
bool CSettings::Save() {
  error_.clear();
  std::string target;
  if (!FollowLinks(path_, target, error_)) return false;
  target = PlainFolder(target);
  std::string folder, name;
  platform::SplitPath(target, folder, name);
  if (!MakeFolders(target)) {
    error_ = "cannot create the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Sized before it is filled, so growing leaves no copy of a password in
  // freed memory.
  size_t length = 0;
  for (const auto& [section, entries] : sections_) {
    // Four more characters for the two brackets, the newline after them and the blank line that
    // closes the section: "Update" takes 6 + 4 = 10. Each entry adds 2 for the equals sign and its
    // newline. Change these with the layout below, or the text may grow and leave a copy behind.
    length += section.size() + 4;
    for (const auto& [key, value] : entries) length += key.size() + value.size() + 2;
  }
  std::string text;
  text.reserve(length);
  for (const auto& [section, entries] : sections_) {
    if (entries.empty()) continue;
    if (!section.empty()) text += "[" + section + "]\n";
    // Appended piece by piece, because joining with + would create temporary strings holding the
    // value.
    for (const auto& [key, value] : entries)
      text.append(key).append("=").append(value).append("\n");
    text += "\n";
  }
  bool ok = platform::WriteFileAtomically(target, text, true, error_);
  platform::Wipe(text);
  return ok;
}

// Returns a copy, empty both for a missing entry and for one with an empty value. Looking up with
// find keeps a read from creating entries.
std::string CSettings::Value(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::string();
  auto k = s->second.find(key);
  return k == s->second.end() ? std::string() : k->second;
}

// Looks in every section and ignores case. The key alone counts, even when its value is empty.
bool CSettings::HoldsPlainPassword() const {
  for (const auto& [section, entries] : sections_) {
    for (const auto& [key, value] : entries) {
      if (SameKey(key, kPlainKey)) return true;
    }
  }
  return false;
}

// A digest anywhere but at its one place was meant as the password: read as
// absent, it would let the default password in.
bool CSettings::HoldsMisplacedDigest() const {
  for (const auto& [section, entries] : sections_) {
    for (const auto& [key, value] : entries) {
      // Section and key must both match exactly: "updatepassworddigest" in [Update] counts as
      // misplaced, and so does the right key in [update].
      if (SameKey(key, kDigestKey) && (section != kUpdateSection || key != kDigestKey)) return true;
    }
  }
  return false;
}

UpdatePasswordSetting CSettings::UpdatePasswordState() const {
  // Tested before the digest itself, so a valid digest does not hide a stray line next to it.
  if (HoldsPlainPassword() || HoldsMisplacedDigest()) return UpdatePasswordSetting::Broken;
  auto s = sections_.find(kUpdateSection);
  if (s == sections_.end() || s->second.count(kDigestKey) == 0) {
    return UpdatePasswordSetting::Default;
  }
  StoredDigest stored;
  return ParseDigest(s->second.at(kDigestKey), stored) ? UpdatePasswordSetting::Stored
                                                       : UpdatePasswordSetting::Broken;
}

bool CSettings::HasStoredUpdatePassword() const {
  return UpdatePasswordState() == UpdatePasswordSetting::Stored;
}

std::string CSettings::UpdatePasswordProblem() const {
  if (UpdatePasswordState() != UpdatePasswordSetting::Broken) return std::string();
  // Asks in the same order as UpdatePasswordState, so the text names the first reason that
  // applies; with neither stray line, the digest failed to parse.
  std::string why = HoldsPlainPassword()     ? "holds an UpdatePassword line in clear"
                    : HoldsMisplacedDigest() ? "holds an UpdatePasswordDigest outside [Update] "
                                               "or spelt otherwise"
                                             : "holds an UpdatePasswordDigest that cannot be used";
  return "The settings file " + path_ + " " + why +
         ", so no update password is accepted. Set a new one with "
         "\"quintor-maintenance-tool --set-update-password\".";
}

bool CSettings::CheckUpdatePassword(const std::string& candidate) const {
  StoredDigest stored;
  switch (UpdatePasswordState()) {
    case UpdatePasswordSetting::Broken:
      return false;
    case UpdatePasswordSetting::Stored:
      // The result can be ignored: UpdatePasswordState has just parsed this same text with
      // success.
      ParseDigest(Value(kUpdateSection, kDigestKey), stored);
      break;
    case UpdatePasswordSetting::Default:
      // Both sides go through the same derivation so the comparison takes
      // the same time whatever was typed.
      stored.iterations = 1000;
      // Salt and count are not stored anywhere; they only have to be the same for the default and
      // the candidate, so that equal passwords give equal digests.
      stored.salt.assign(kSaltBytes, 0x5A);
      if (!Derive(kDefaultUpdatePassword, stored.salt, stored.iterations, stored.digest)) {
        return false;
      }
      break;
  }
  std::vector<unsigned char> digest;
  if (!Derive(candidate, stored.salt, stored.iterations, digest)) return false;
  // Compares all 32 bytes whatever differs, so the time taken does not tell how many matched. Both
  // sides have that length: Derive sets it and ParseDigest demands it.
  return CRYPTO_memcmp(digest.data(), stored.digest.data(), kDigestBytes) == 0;
}

// Random bytes and digest are made before the map is touched, so a failure leaves the old password
// in force. The new one reaches the file with the next Save.
bool CSettings::SetUpdatePassword(const std::string& password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
  std::vector<unsigned char> digest;
  if (!Derive(password, salt, kIterations, digest)) return false;
  // Every line that spoke for the password gives way to the new digest.
  for (auto& [section, entries] : sections_) {
    for (auto entry = entries.begin(); entry != entries.end();) {
      if (!SameKey(entry->first, kPlainKey) && !SameKey(entry->first, kDigestKey)) {
        ++entry;
        continue;
      }
      platform::Wipe(entry->second);
      // erase returns the entry after the removed one, so the loop steps forward itself only when
      // it keeps an entry.
      entry = entries.erase(entry);
    }
  }
  sections_[kUpdateSection][kDigestKey] = std::string(kScheme) + "$" + std::to_string(kIterations) +
                                          "$" + ToHex(salt) + "$" + ToHex(digest);
  return true;
}

// Returns a reference so that reading makes no further copy of the password. It points into the
// map unless the default applies, so it must not be used after Clear, Load or a new password. An
// entry with an empty value is returned as empty, not replaced by the default.
const std::string& CSettings::DeviceAdminPassword() const {
  static const std::string kDefault = kDefaultDeviceAdminPassword;
  auto s = sections_.find(kDeviceSection);
  if (s == sections_.end()) return kDefault;
  auto k = s->second.find(kAdminKey);
  return k == s->second.end() ? kDefault : k->second;
}

void CSettings::SetDeviceAdminPassword(const std::string& password) {
  std::string& value = sections_[kDeviceSection][kAdminKey];
  // Assigning may move the string to a larger block and free the old one, so the old password is
  // wiped first.
  platform::Wipe(value);
  value = password;
}

// One bad part voids the whole list, so the caller never gets widths shifted to the wrong columns:
// "120, 80" gives 120 and 80, "120,80px" gives nothing.
std::vector<int> CSettings::ColumnWidths() const {
  std::vector<int> widths;
  std::stringstream stream(Value(kWindowSection, kColumnWidthsKey));
  std::string part;
  while (std::getline(stream, part, ',')) {
    part = Trim(part);
    char* end = nullptr;
    long width = std::strtol(part.c_str(), &end, 10);
    // The part must be used up to its end. A number too large for long comes back as the largest
    // long and fails the upper limit.
    if (part.empty() || *end != '\0' || width < 1 || width > kMaxColumnWidth) return {};
    widths.push_back(static_cast<int>(width));
  }
  return widths;
}

// Widths are stored as given. One outside 1 to kMaxColumnWidth would make ColumnWidths reject the
// whole list when read.
void CSettings::SetColumnWidths(const std::vector<int>& widths) {
  std::string text;
  for (int width : widths) {
    if (!text.empty()) text += ",";
    text += std::to_string(width);
  }
  sections_[kWindowSection][kColumnWidthsKey] = text;
}

namespace {

// A folder the file is allowed to name: absolute, one line, no control
// characters (the INI line could not hold them, a dialog need not see them).
bool IsPlainFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/' || folder.size() > kMaxFolderChars) return false;
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as
  // control characters.
  return std::none_of(folder.begin(), folder.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A decimal count from low to high, or fallback.
int CountOr(const std::string& value, long low, long high, int fallback) {
  const std::string text(Trim(value));
  char* end = nullptr;
  long count = std::strtol(text.c_str(), &end, 10);
  // A value out of range gives the fallback and is not moved to the nearest limit; text after the
  // number is refused too.
  if (text.empty() || *end != '\0' || count < low || count > high) return fallback;
  return static_cast<int>(count);
}

}  // namespace

// Checked again on reading, since the file can be edited by hand; an entry that fails counts as
// not set.
std::string CSettings::LastFirmwareFolder() const {
  std::string folder(Trim(Value(kWindowSection, kLastFirmwareFolderKey)));
  return IsPlainFolder(folder) ? folder : std::string();
}

void CSettings::SetLastFirmwareFolder(const std::string& folder) {
  // An unfit folder is ignored without notice and the former entry stays.
  if (IsPlainFolder(folder)) sections_[kWindowSection][kLastFirmwareFolderKey] = folder;
}

std::string CSettings::LastImportFolder() const {
  std::string folder(Trim(Value(kWindowSection, kLastImportFolderKey)));
  return IsPlainFolder(folder) ? folder : std::string();
}

void CSettings::SetLastImportFolder(const std::string& folder) {
  if (IsPlainFolder(folder)) sections_[kWindowSection][kLastImportFolderKey] = folder;
}

int CSettings::DevicesAtOnce() const {
  // An entry of 0, or one above the limit, means one device at a time.
  return CountOr(Value(kUpdateSection, kDevicesAtOnceKey), 1, kMaxDevicesAtOnce, 1);
}

bool CSettings::SetDevicesAtOnce(int count) {
  // Refused without touching the entry, so what is stored here always passes the check in
  // DevicesAtOnce.
  if (count < 1 || count > kMaxDevicesAtOnce) return false;
  sections_[kUpdateSection][kDevicesAtOnceKey] = std::to_string(count);
  return true;
}

namespace {

// Unset, 0, false or no: off; any other value requires, so a policy
// written in other words still holds.
bool Requires(std::string_view value) {
  std::string text(Trim(value));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Even "off" counts as required, since only the listed words switch it off; "No" does as well,
  // after lower-casing.
  return !(text.empty() || text == "0" || text == "false" || text == "no");
}

}  // namespace

bool CSettings::RequireSignature() const {
  return Requires(Value(kFirmwareSection, kRequireSignatureKey));
}

bool CSettings::HistoryRequired() const {
  return Requires(Value(kHistorySection, kRequiredKey));
}

// No entry is a success with 0. An entry that cannot be parsed gives false and an error naming the
// setting, so a mistyped limit is reported and not taken as unset.
bool CSettings::MaxRate(uint64_t& bytesPerSecond, std::string& error) const {
  const std::string text(Trim(Value(kUpdateSection, kMaxRateKey)));
  bytesPerSecond = 0;
  if (text.empty()) return true;
  if (platform::ParseByteRate(text, bytesPerSecond, error)) return true;
  error = std::string("setting ") + kMaxRateKey + ": " + error;
  return false;
}

// The text as stored, not parsed, so it is available even when MaxRate refuses it.
std::string CSettings::MaxRateText() const {
  return std::string(Trim(Value(kUpdateSection, kMaxRateKey)));
}

void CSettings::SetMaxRate(uint64_t bytesPerSecond) {
  sections_[kUpdateSection][kMaxRateKey] = platform::ByteRateSetting(bytesPerSecond);
}

int CSettings::StartIntervalMs() const {
  // 0 is both a valid entry and the fallback, so an unusable entry acts like none.
  return CountOr(Value(kUpdateSection, kStartIntervalKey), 0, kMaxStartIntervalMs, 0);
}

bool CSettings::SetStartIntervalMs(int ms) {
  if (ms < 0 || ms > kMaxStartIntervalMs) return false;
  sections_[kUpdateSection][kStartIntervalKey] = std::to_string(ms);
  return true;
}

// Reads one line with the echo off when input comes from a terminal. Piped input is read the same
// way, without prompt or terminal changes.
bool ReadSecretLine(const char* prompt, std::string& out) {
  out.clear();
  int fd = STDIN_FILENO;
  termios saved{};
  bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    // Prompt and newline go to stderr, so they do not mix with output a caller may redirect.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards what was typed before the prompt, so it does not become part of the
    // secret.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (terminal) {
    // Done whether or not a line was read, or the shell would be left without echo. The newline
    // stands in for the Enter key that was not shown.
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  // A last line without a newline still counts as read; false means that nothing could be read at
  // all.
  return ok;
}
