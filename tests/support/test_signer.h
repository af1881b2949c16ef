#pragma once

// A publisher's side of firmware signing for tests: a temporary GnuPG home
// of its own that makes keys and detached signatures with gpg, the way a
// release team would. Nothing reaches a network, and the agent that key
// making starts is ended with the object.

#include <functional>
#include <string>
#include <vector>

namespace testsigner {

class TestSigner {
 public:
  TestSigner();
  // Ends the home's agent and removes the home.
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  bool Ready() const { return !home_.empty(); }
  const std::string& Home() const { return home_; }

  // A signing key; returns its fingerprint (empty on failure). With madeAt
  // ("20200101T000000") the key was made then and expired a day later.
  std::string MakeKey(const std::string& userId, const std::string& madeAt = std::string());
  // Writes a detached signature of file into signature (armoured for a name
  // that ends in ".asc"), made at madeAt when given.
  bool Sign(const std::string& fingerprint, const std::string& file, const std::string& signature,
            const std::string& madeAt = std::string());
  // The public key as a file, for the tool's keyring.
  bool ExportPublic(const std::string& fingerprint, const std::string& file);
  // The key's revocation, made with it (as gpg stores one for every key).
  bool ExportRevocation(const std::string& fingerprint, const std::string& file);

 private:
  bool Gpg(const std::string& arguments, std::string* out = nullptr);
  std::string home_;
};

// Who signs in the firmware-trust tests.
inline constexpr char kTeamUserId[] = "Plant Release Team <release@plant.example>";
inline constexpr char kStrangerUserId[] = "Somebody Else <else@elsewhere.example>";
inline constexpr char kExpiredUserId[] = "Old Team <old@plant.example>";
inline constexpr char kRevokedUserId[] = "Lost Laptop <lost@plant.example>";

// A release team that publishes files in one folder, and the tool under
// test that learns of its keys through import (a public key or a
// revocation, as a file). The team's key is the one the tool trusts; the
// doubtful keys are those whose signatures it must refuse.
class Publisher {
 public:
  using Import = std::function<bool(const std::string& file, std::string& error)>;
  Publisher(std::string folder, Import import);

  // The team's key, trusted by the tool.
  bool MakeTeamKey(std::string& error);
  // A stranger's key the tool never sees, a key that has expired and one
  // the tool holds revoked; the tool imports the last two.
  bool MakeDoubtfulKeys(std::string& error);
  // Hands the tool the public key, or its revocation.
  bool Trust(const std::string& fingerprint, bool revocation, std::string& error);
  // Writes text to name in the folder.
  bool Put(const std::string& name, const std::string& text);
  // Signs what is now at name into name + extension. The expired key
  // signs while it was still good: gpg signs with no expired key.
  bool SignBeside(const std::string& fingerprint, const std::string& name,
                  const std::string& extension);

  // Fingerprints; empty until made.
  std::string team;
  std::string stranger;
  std::string expired;
  std::string revoked;

 private:
  TestSigner signer_;
  std::string folder_;
  Import import_;
  int exports_ = 0;
};

// Runs a command line through the shell; its standard output into out.
bool RunCommand(const std::string& command, std::string* out = nullptr);

// Process ids of gpg-agent processes started for home.
std::vector<int> AgentsFor(const std::string& home);

// The whole file; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Writes text to path; false on failure.
bool WriteText(const std::string& path, const std::string& text);

// The SHA-256 of bytes, lower-case hex.
std::string Sha256Hex(const std::string& bytes);

}  // namespace testsigner
