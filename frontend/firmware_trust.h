#pragma once

#include <string>
#include <string_view>
#include <vector>

class CJsonWriter;
class CSettings;

// What a published checksum list says of one file.
struct ChecksumEntry {
  std::string name;    // as listed, escapes undone
  std::string sha256;  // lower-case hex
};

// The lines of a SHA256SUMS file, as sha256sum writes them ("HEX  NAME", or
// "HEX *NAME" for binary mode, a leading backslash when the name holds
// escapes) or in the BSD form "SHA256 (NAME) = HEX". Lines of neither form are
// skipped, as sha256sum --check skips them.
std::vector<ChecksumEntry> ParseChecksumList(std::string_view text);

// What a published sum list says of the file name (as NAME or ./NAME) whose
// SHA-256 is sha256: every line that names it must give that sum.
enum class SumListing { NotListed, Matches, Differs };
struct ListedSum {
  SumListing listing = SumListing::NotListed;
  // Matches: the sum; Differs: the first one listed for the file that is not
  // sha256.
  std::string sha256;
};
ListedSum FindListedSum(std::string_view text, const std::string& name, const std::string& sha256);

// The SHA-256 a user typed or pasted: 64 hex digits, spaces around and
// between groups allowed. Lower-case hex, or empty when it is no SHA-256.
std::string NormalSha256(std::string_view text);

// What the check applies besides the files beside the firmware.
struct FirmwareTrustPolicy {
  std::string givenSha256;  // the sum the user gave; empty: none
  std::string givenSource;  // where it was given: "--sha256", "the SHA-256 field"
  bool requireSignature = false;
  std::string keyringFolder;
};

// The settings' part (RequireSignature, the keyring beside the settings
// file) with what the user gave for this run.
FirmwareTrustPolicy TrustPolicyOf(const CSettings& settings, const std::string& givenSha256,
                                  const std::string& givenSource, bool requireSignature);

struct FirmwareTrustInput {
  std::string path;        // the firmware file
  std::string_view bytes;  // its bytes, as the campaign will send them
  std::string sha256;      // their SHA-256, lower-case hex
  FirmwareTrustPolicy policy;
};

// What is known about the chosen file once the checks ran.
struct FirmwareTrust {
  bool accepted = false;
  std::string sha256;
  // The sources that listed the file and matched it, in the order checked.
  std::vector<std::string> checksumSources;
  bool isSigned = false;
  std::string signerFingerprint;
  std::string signerUserId;
  std::string signatureFile;       // the file whose signature covers the firmware
  std::string refusal;             // why the file is refused, in plain words
  std::vector<std::string> notes;  // what was found but proves nothing

  // "SHA256SUMS and --sha256"; empty when nothing listed the file.
  std::string ChecksumSource() const;
};

// The checks on the bytes the campaign will send, before any device is
// contacted: the sum given, FILE.sha256 and SHA256SUMS beside the file (each
// that lists the file must match), the detached signatures beside the file
// and beside SHA256SUMS (.sig, .asc, .gpg; each found must be good, by a key
// of the tool's keyring), then the policy. The first refusal ends the checks.
FirmwareTrust CheckFirmwareTrust(const FirmwareTrustInput& input);

// The plain-words line of the window (short sums, the fingerprint's start)
// and of the report (full sums and fingerprint): "SHA-256 3f2a...c1,
// matches SHA256SUMS, signed by ..." or "Refused: why (SHA-256 ...)".
std::string FirmwareTrustText(const FirmwareTrust& trust, bool shortForm);
// The same without the sum, for a line that shows it already: "matches
// SHA256SUMS, not signed: anyone could have made this file".
std::string FirmwareTrustWords(const FirmwareTrust& trust, bool shortForm);

// checksumSource, signedBy (null when not signed) and firmwareCheck (the
// line in full), into an object being written.
void WriteFirmwareTrust(CJsonWriter& json, const FirmwareTrust& trust);

constexpr const char* kNotSignedText = "not signed: anyone could have made this file";
// The window's message when "Update FW" meets a refused file; the reason
// follows.
constexpr const char* kFirmwareDistrustedText = "This firmware file is refused: ";
