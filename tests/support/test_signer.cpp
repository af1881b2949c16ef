/*
 * Drives gpg through the shell in a temporary home and leaves keys, revocations and signatures as
 * files. Gpg calls pass through TestSigner::Gpg, which refuses to run without that home, and
 * RunCommand, which takes exit status 0 as success. Publisher builds on this: it makes keys,
 * exports them to numbered files and hands those to the import function, and a key must be made
 * before it can sign or be exported. The helpers at the end read, write and hash files and find
 * agents left running for a home.
 */
#include "tests/support/test_signer.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace testsigner {

namespace {

// The expired key was made then and signed half a day later.
constexpr char kExpiredMadeAt[] = "20200101T000000";
constexpr char kExpiredSignedAt[] = "20200101T120000";

std::string TimeOption(const std::string& madeAt) {
  // The trailing "!" holds the clock at that moment.
  return madeAt.empty() ? std::string() : " --faked-system-time " + madeAt + "!";
}

}  // namespace

// Output is appended to out, which is not cleared first, and whatever arrived stays there even
// when the command fails. The redirection added at the end drops the error text of the last
// command in the line.
bool RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    if (out != nullptr) out->append(buffer, n);
  }
  return pclose(pipe) == 0;
}

TestSigner::TestSigner() {
  // mkdtemp replaces the X characters in place, so this must be a writable array. On failure home_
  // stays empty, which Ready reports.
  char pattern[] = "/tmp/qmt-signer-XXXXXX";
  if (mkdtemp(pattern) != nullptr) home_ = pattern;
}

TestSigner::~TestSigner() {
  if (home_.empty()) return;
  // The home tells gpgconf which agent to end, so this has to come before the home is removed.
  RunCommand("gpgconf --homedir '" + home_ + "' --kill all");
  RunCommand("rm -rf '" + home_ + "'");
}

bool TestSigner::Gpg(const std::string& arguments, std::string* out) {
  // Without a home of its own gpg would use the user's.
  if (home_.empty()) return false;
  // The empty passphrase given through loopback keeps gpg from asking for one, and --yes lets it
  // overwrite an existing output file. Paths and user ids are put between single quotes, so they
  // must not contain one.
  return RunCommand("gpg --batch --no-tty --yes --homedir '" + home_ +
                        "' --passphrase '' --pinentry-mode loopback " + arguments,
                    out);
}

std::string TestSigner::MakeKey(const std::string& userId, const std::string& madeAt) {
  // A key made at a past moment lives one day, so it has expired by now.
  const std::string expiry = madeAt.empty() ? "2y" : "1d";
  if (!Gpg(TimeOption(madeAt) + " --quick-gen-key '" + userId + "' ed25519 sign " + expiry))
    return std::string();
  std::string listing;
  // The "=" asks for an exact match of the whole user id, where gpg would otherwise accept a part
  // of it.
  if (!Gpg(TimeOption(madeAt) + " --with-colons --list-keys '=" + userId + "'", &listing))
    return std::string();
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("fpr:", 0) != 0) continue;
    // fpr:::::::::FINGERPRINT:
    size_t start = 0;
    // Each pass moves start just behind the next colon. In "fpr:::::::::AB12:" nine passes end at
    // index 12, the next colon is at 16, and the four characters between are returned.
    for (int field = 0; field < 9; ++field) start = line.find(':', start) + 1;
    return line.substr(start, line.find(':', start) - start);
  }
  return std::string();
}

bool TestSigner::Sign(const std::string& fingerprint, const std::string& file,
                      const std::string& signature, const std::string& madeAt) {
  // "fw.bin.asc" gives an armoured signature, "fw.bin.sig" a binary one.
  const bool armour = signature.size() > 4 && signature.substr(signature.size() - 4) == ".asc";
  return Gpg(TimeOption(madeAt) + (armour ? " --armor" : "") + " --local-user " + fingerprint +
             " --output '" + signature + "' --detach-sign '" + file + "'");
}

bool TestSigner::ExportPublic(const std::string& fingerprint, const std::string& file) {
  return Gpg("--output '" + file + "' --export " + fingerprint);
}

bool TestSigner::ExportRevocation(const std::string& fingerprint, const std::string& file) {
  // gpg keeps one per key, its armour line guarded by a colon against a
  // careless import.
  std::string text = ReadText(home_ + "/openpgp-revocs.d/" + fingerprint + ".rev");
  const size_t guard = text.find(":-----BEGIN");
  // A revocation file that cannot be read comes back as empty text, so it ends here too.
  if (guard == std::string::npos) return false;
  text.erase(guard, 1);
  return WriteText(file, text);
}

Publisher::Publisher(std::string folder, Import import)
    : folder_(std::move(folder)), import_(std::move(import)) {}

bool Publisher::MakeTeamKey(std::string& error) {
  team = signer_.MakeKey(kTeamUserId);
  if (team.empty()) {
    error = "gpg made no key for the team";
    return false;
  }
  return Trust(team, false, error);
}

bool Publisher::MakeDoubtfulKeys(std::string& error) {
  stranger = signer_.MakeKey(kStrangerUserId);
  expired = signer_.MakeKey(kExpiredUserId, kExpiredMadeAt);
  revoked = signer_.MakeKey(kRevokedUserId);
  if (stranger.empty() || expired.empty() || revoked.empty()) {
    error = "gpg made no doubtful keys";
    return false;
  }
  // The revoked key is imported before its revocation, since a revocation certificate names its
  // key but does not carry it. The first import that fails stops the chain and leaves its own
  // error.
  return Trust(expired, false, error) && Trust(revoked, false, error) &&
         Trust(revoked, true, error);
}

bool Publisher::Trust(const std::string& fingerprint, bool revocation, std::string& error) {
  if (!signer_.Ready()) {
    error = "no GnuPG home for the publisher";
    return false;
  }
  // Exported into the publisher's own home, not beside the files it signs.
  const std::string file = signer_.Home() + "/export" + std::to_string(++exports_);
  if (!(revocation ? signer_.ExportRevocation(fingerprint, file)
                   : signer_.ExportPublic(fingerprint, file))) {
    error =
        "gpg exported no " + std::string(revocation ? "revocation" : "key") + " of " + fingerprint;
    return false;
  }
  return import_(file, error);
}

bool Publisher::Put(const std::string& name, const std::string& text) {
  return WriteText(folder_ + "/" + name, text);
}

bool Publisher::SignBeside(const std::string& fingerprint, const std::string& name,
                           const std::string& extension) {
  const std::string file = folder_ + "/" + name;
  // The expired key lived for one day from midnight, so a signature dated noon falls within its
  // life. Other keys sign at the present time.
  return signer_.Sign(fingerprint, file, file + extension,
                      fingerprint == expired ? kExpiredSignedAt : "");
}

std::vector<int> AgentsFor(const std::string& home) {
  std::vector<int> agents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return agents;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    // Names in /proc that are not numbers, such as "self", convert to 0 and are passed over.
    if (pid <= 0) continue;
    // A process that ends during the scan reads as an empty line and does not match.
    std::string line = ReadText("/proc/" + std::string(entry->d_name) + "/cmdline");
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find("gpg-agent") != std::string::npos && line.find(home) != std::string::npos)
      agents.push_back(pid);
  }
  closedir(proc);
  return agents;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before the check brings out write errors still hidden in the buffer; a file that
  // failed to open gives false as well.
  return static_cast<bool>(out.flush());
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // SHA-256 sets length to 32, so the result has 64 digits. A byte 0xA7 gives "a" from its high
  // half, then "7" from its low half.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace testsigner
