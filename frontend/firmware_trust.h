#pragma once

#include <string>
#include <string_view>
#include <vector>

class CJsonWriter;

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

// The SHA-256 a user typed or pasted: 64 hex digits, spaces around and
// between groups allowed. Lower-case hex, or empty when it is no SHA-256.
std::string NormalSha256(std::string_view text);

struct FirmwareTrustInput {
  std::string path;         // the firmware file
  std::string_view bytes;   // its bytes, as the campaign will send them
  std::string sha256;       // their SHA-256, lower-case hex
  std::string givenSha256;  // the sum the user gave; empty: none
  std::string givenSource;  // where it was given: "--sha256", "the SHA-256 field"
  bool requireSignature = false;
  std::string keyringFolder;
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
// and of qmt (full sums and fingerprint).
std::string FirmwareTrustText(const FirmwareTrust& trust, bool shortForm);

// firmwareSha256, checksumSource and signedBy, into an object being written.
void WriteFirmwareTrust(CJsonWriter& json, const FirmwareTrust& trust);

constexpr const char* kNotSignedText = "not signed: anyone could have made this file";
