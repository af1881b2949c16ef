#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The tool's two settings, kept in one per-user INI file (mode 0600):
//   [Update]  UpdatePasswordDigest = pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>
//   [Device]  DeviceAdminPassword  = <text>
//   [Window]  ColumnWidths         = <pixels>,<pixels>,...
//   [Window]  LastFirmwareFolder, LastImportFolder = <folder>
//   [Update]  DevicesAtOnce        = <1 to 256>
//   [Update]  MaxRate              = <bytes per second, k or M suffix; 0 = no cap>
//   [Update]  StartIntervalMs      = <0 to 600000>
//   [Firmware] RequireSignature    = 1
//   [History] Required             = 1: no campaign starts that cannot be recorded
// The update password is never stored in clear; the device admin password has
// to reach the devices in clear, so it lives only in this file. Neither is
// ever written to the debug output.
constexpr const char* kDefaultUpdatePassword = "KRW60718";
constexpr const char* kDefaultDeviceAdminPassword = "31608+2049517";

enum class UpdatePasswordSetting {
  Default,  // no digest stored: the default password applies
  Stored,   // a usable digest
  Broken,   // a digest that cannot be used, or a password in clear: none is accepted
};

class CSettings {
 public:
  // An empty path means DefaultPath().
  explicit CSettings(std::string path = std::string());
  // Every value read from the file is wiped from memory.
  ~CSettings();
  CSettings(const CSettings&) = delete;
  CSettings& operator=(const CSettings&) = delete;

  // $XDG_CONFIG_HOME/quintor-maintenance-tool/settings.ini, falling back to
  // ~/.config when the variable is unset or not absolute.
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }

  // A missing file is no error: the defaults apply. False, with the reason in
  // Error(), when the file exists and cannot be read, or is no regular file
  // (never blocks on a FIFO).
  bool Load();
  // Writes the file atomically with mode 0600 (a missing folder is made with
  // 0700). A symlinked file keeps its link: the target is written. False,
  // with the reason in Error() and nothing written, when the folder that
  // holds the file is not this user's own or group or others may write it.
  bool Save();
  const std::string& Error() const { return error_; }

  // The loaded file may be read by group or others (it holds a password).
  bool ReadableByOthers() const { return readableByOthers_; }

  // Constant-time comparison with the stored digest, or with the default
  // password when no digest is stored. Case-sensitive. Always false while
  // the setting is broken.
  bool CheckUpdatePassword(const std::string& candidate) const;
  bool HasStoredUpdatePassword() const;
  UpdatePasswordSetting UpdatePasswordState() const;
  // What the password prompt says while the setting is broken: why nothing
  // is accepted and how to reset it. Empty otherwise.
  std::string UpdatePasswordProblem() const;
  // Stores a fresh salt and digest (not yet saved) and drops a password kept
  // in clear.
  bool SetUpdatePassword(const std::string& password);

  // The stored value or the default; valid while the object lives.
  const std::string& DeviceAdminPassword() const;
  void SetDeviceAdminPassword(const std::string& password);

  // Accepted iteration counts of a stored digest: fewer is too weak, more
  // would hold the prompt for seconds.
  static constexpr long kMinIterations = 10000;
  static constexpr long kMaxIterations = 1000000;
  // The device table's column widths as the user left them, in column order;
  // empty when none are stored or the entry is not a list of widths.
  std::vector<int> ColumnWidths() const;
  void SetColumnWidths(const std::vector<int>& widths);
  // The folders the file dialogs last chose a file in; empty when unset or
  // not a plain absolute path (a line break or other control character, a
  // relative path).
  std::string LastFirmwareFolder() const;
  void SetLastFirmwareFolder(const std::string& folder);
  std::string LastImportFolder() const;
  void SetLastImportFolder(const std::string& folder);
  // How many devices a campaign updates at the same time, 1 to
  // kMaxDevicesAtOnce; 1 when unset or not such a number.
  static constexpr int kMaxDevicesAtOnce = 256;
  int DevicesAtOnce() const;
  // False, and nothing changes, when the count is out of range.
  bool SetDevicesAtOnce(int count);
  // Only firmware signed by a key of the tool's keyring may be sent. Unset,
  // 0, false or no: unsigned files are allowed; any other value requires a
  // signature, so a policy written in other words still holds.
  bool RequireSignature() const;
  // No campaign starts that cannot be recorded in the history; read as
  // RequireSignature reads its value.
  bool HistoryRequired() const;
  // The cap on the sum of a campaign's transfers in bytes per second; 0 (no
  // cap) when unset. False, with the reason, when the stored text is no rate
  // (the campaign must not run uncapped by a typo).
  bool MaxRate(uint64_t& bytesPerSecond, std::string& error) const;
  void SetMaxRate(uint64_t bytesPerSecond);
  // The stored text as it stands, for a field that shows it.
  std::string MaxRateText() const;
  // Nominal ms between the starts of a campaign's jobs; 0 when unset or not
  // such a number.
  static constexpr int kMaxStartIntervalMs = 600000;
  int StartIntervalMs() const;
  bool SetStartIntervalMs(int ms);

 private:
  void Parse(std::string_view text);
  void Clear();
  std::string Value(const std::string& section, const std::string& key) const;
  bool HoldsPlainPassword() const;
  bool HoldsMisplacedDigest() const;

  std::string path_;
  std::string error_;
  bool readableByOthers_ = false;
  // section -> key -> value; unknown entries are kept when saving.
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Reads one line from the controlling terminal with echo switched off (plain
// standard input when that is no terminal). False at end of input.
bool ReadSecretLine(const char* prompt, std::string& out);
