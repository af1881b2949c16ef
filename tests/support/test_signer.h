#pragma once

// A publisher's side of firmware signing for tests: a temporary GnuPG home
// of its own that makes keys and detached signatures with gpg, the way a
// release team would. Nothing reaches a network, and the agent that key
// making starts is ended with the object.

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
