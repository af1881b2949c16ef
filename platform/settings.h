#pragma once

#include <map>
#include <string>
#include <vector>

// The tool's two settings, kept in one per-user INI file (mode 0600):
//   [Update]  UpdatePasswordDigest = pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>
//   [Device]  DeviceAdminPassword  = <text>
//   [Window]  ColumnWidths         = <pixels>,<pixels>,...
// The update password is never stored in clear; the device admin password has
// to reach the devices in clear, so it lives only in this file. Neither is
// ever written to the debug output.
constexpr const char* kDefaultUpdatePassword = "KRW60718";
constexpr const char* kDefaultDeviceAdminPassword = "31608+2049517";

class CSettings {
 public:
  // An empty path means DefaultPath().
  explicit CSettings(std::string path = std::string());

  // $XDG_CONFIG_HOME/quintor-maintenance-tool/settings.ini, falling back to
  // ~/.config when the variable is unset or not absolute.
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }

  // A missing file is no error: the defaults apply. False only when the file
  // exists and cannot be read.
  bool Load();
  // Writes the file atomically with mode 0600 (its folder 0700).
  bool Save();

  // Constant-time comparison with the stored digest, or with the default
  // password when no digest is stored. Case-sensitive.
  bool CheckUpdatePassword(const std::string& candidate) const;
  bool HasStoredUpdatePassword() const;
  // Stores a fresh salt and digest (not yet saved).
  bool SetUpdatePassword(const std::string& password);

  std::string DeviceAdminPassword() const;
  void SetDeviceAdminPassword(const std::string& password);

  // The device table's column widths as the user left them, in column order;
  // empty when none are stored or the entry is not a list of widths.
  std::vector<int> ColumnWidths() const;
  void SetColumnWidths(const std::vector<int>& widths);

 private:
  std::string Value(const std::string& section, const std::string& key) const;

  std::string path_;
  // section -> key -> value; unknown entries are kept when saving.
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Reads one line from the controlling terminal with echo switched off (plain
// standard input when that is no terminal). False at end of input.
bool ReadSecretLine(const char* prompt, std::string& out);
