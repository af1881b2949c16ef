#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace openpgp {

// One public key of the keyring.
struct KeyInfo {
  std::string fingerprint;  // of the primary key, upper-case hex
  std::string userId;       // its first user id, as the key gives it
  int64_t expires = 0;      // seconds since 1970; 0: never
  bool expired = false;
  bool revoked = false;
};

enum class Verdict {
  Good,              // made by a key of the keyring that is neither expired nor revoked
  BadSignature,      // the bytes are not what was signed
  UnknownKey,        // made by a key that is not in the keyring
  ExpiredKey,        // the key has expired
  RevokedKey,        // the key was revoked
  ExpiredSignature,  // the signature itself has expired
  NotASignature,     // the file holds no OpenPGP signature
  Failed,            // the check could not be made
};

// The outcome of one detached signature over some bytes.
struct SignatureCheck {
  Verdict verdict = Verdict::Failed;
  std::string fingerprint;  // of the signing key, or the key id the signature names
  std::string userId;       // empty when the key is unknown
  std::string reason;       // plain words when the verdict is not Good
};

// The tool's own OpenPGP keyring: a folder of the user's (0700) used as a
// GnuPG home, so the user's own keyring is never read or changed. Its
// gpg.conf forbids starting an agent or a key server client, and every key in
// it counts as approved: the user put it there.
class Keyring {
 public:
  explicit Keyring(std::string folder);

  // "firmware-keys" in the folder that holds the settings file.
  static std::string FolderBeside(const std::string& settingsPath);
  const std::string& Folder() const { return folder_; }

  // Makes the folder with mode 0700 when it is missing. False with the reason
  // when it is not a folder of this user's own or group or others may use it
  // (someone else could add a key).
  bool Open(std::string& error);

  // Adds the public keys (and revocations) of an armoured or binary key file.
  bool Import(std::string_view keyData, std::vector<KeyInfo>& imported, std::string& error);
  bool List(std::vector<KeyInfo>& keys, std::string& error);
  // Removes the key of that full fingerprint (spaces and case do not count).
  bool Remove(const std::string& fingerprint, KeyInfo& removed, std::string& error);

  // Verifies a detached signature over data. True when the check could be
  // made (the verdict says how it went); false with the reason otherwise.
  // With several signatures in the file every one must be good.
  bool Verify(std::string_view signature, std::string_view data, SignatureCheck& check,
              std::string& error);

 private:
  std::string folder_;
};

// "ABCD 1234 ..." as key tools print a fingerprint: groups of four.
std::string GroupedFingerprint(const std::string& fingerprint);
// A fingerprint as typed: hex digits with optional spaces. Upper-case hex, or
// empty when it is not 40 or 64 hex digits.
std::string NormalFingerprint(const std::string& text);

}  // namespace openpgp
