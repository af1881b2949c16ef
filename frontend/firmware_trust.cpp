/*
 * Decides whether a firmware file is accepted, from the sums and signatures beside it, and puts
 * the outcome into words. CheckFirmwareTrust creates one FirmwareTrust and RunChecks passes it
 * through the helpers, which add sources or notes to it, or set its refusal and return false to
 * end the checks. The sums are compared before the signatures are verified, because a signature of
 * SHA256SUMS counts for the firmware only once that list is known to name it. The text and JSON
 * functions at the end work from the finished result alone.
 */
#include "frontend/firmware_trust.h"

#include <cstddef>

#include "frontend/json_writer.h"
#include "openpgp/keyring.h"
#include "platform/private_file.h"
#include "platform/settings.h"

namespace {

constexpr const char* kSumsName = "SHA256SUMS";
constexpr size_t kSha256HexDigits = 64;
// Far more than any list of firmware sums; a larger file is no such list.
constexpr size_t kMaxListBytes = 4 * 1024 * 1024;
constexpr size_t kMaxSignatureBytes = 1024 * 1024;
// Added to the whole file name: fw.bin is looked up as fw.bin.sig, fw.bin.asc and fw.bin.gpg. The
// order decides which of several good signatures names the signer.
constexpr const char* kSignatureExtensions[] = {".sig", ".asc", ".gpg"};
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An empty result means no SHA-256: a wrong length or a single other character rejects the whole
// text. Sums are compared as plain strings, so every one has to be brought to lower case first.
std::string LowerHex(std::string_view text) {
  if (text.size() != kSha256HexDigits) return std::string();
  std::string hex;
  for (char c : text) {
    if (!IsHex(c)) return std::string();
    hex += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return hex;
}

// sha256sum's escapes of a name that holds a backslash or a line end.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the escaped character for the switch; a backslash at the very end has none, which
    // makes the name invalid.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Reads one line of either form. On false the entry may be partly filled and must not be used.
bool ParseLine(std::string_view line, ChecksumEntry& entry) {
  // A list with CRLF line ends leaves its \r here, where it would become part of the name or a
  // 65th character of a BSD sum.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The mark stands before either form, so it has to go before the form is recognised.
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  std::string_view name;
  static constexpr std::string_view kTag = "SHA256 (";
  static constexpr std::string_view kTagEnd = ") = ";
  if (line.substr(0, kTag.size()) == kTag) {
    // The last ") = " ends the name, so a file called "a) = b" keeps its whole name.
    const size_t end = line.rfind(kTagEnd);
    if (end == std::string_view::npos || end < kTag.size()) return false;
    name = line.substr(kTag.size(), end - kTag.size());
    entry.sha256 = LowerHex(line.substr(end + kTagEnd.size()));
  } else {
    // 64 digits, a space, the mode character and one character of name make at least 67. The
    // length is tested first because line[64] is read next.
    if (line.size() < kSha256HexDigits + 3 || line[kSha256HexDigits] != ' ') return false;
    const char mode = line[kSha256HexDigits + 1];
    if (mode != ' ' && mode != '*') return false;
    entry.sha256 = LowerHex(line.substr(0, kSha256HexDigits));
    name = line.substr(kSha256HexDigits + 2);
  }
  if (entry.sha256.empty() || name.empty()) return false;
  // Without the leading mark a backslash is an ordinary character of the name.
  if (!escaped) {
    entry.name.assign(name);
    return true;
  }
  return Unescape(name, entry.name);
}

// Each entry of a list in order, until visit returns false.
template <typename Visit>
void ForEachEntry(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // After the last line end, end is npos: substr then takes the rest and all of text is removed,
    // so a last line without \n still counts.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Fresh for each line, since a failed parse can leave it half filled and visit may move its
    // strings out.
    ChecksumEntry entry;
    if (ParseLine(line, entry) && !visit(entry)) return;
  }
}

std::string BaseName(const std::string& path) {
  std::string folder, name;
  platform::SplitPath(path, folder, name);
  return name;
}

std::string Beside(const std::string& path, const std::string& name) {
  std::string folder, file;
  platform::SplitPath(path, folder, file);
  // The root folder is its own slash: "/" and "x" give "/x", not "//x".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// NAME, or ./NAME as sha256sum writes it when run on the folder.
bool NamesFile(const ChecksumEntry& entry, const std::string& name) {
  std::string_view listed = entry.name;
  if (listed == name) return true;
  // The count of substr is clamped, so a one-character name is compared without an exception.
  return listed.substr(0, 2) == "./" && listed.substr(2) == name;
}

// A file beside the firmware: false with a refusal when it is there but
// cannot be read as it should (a FIFO, too large, unreadable); missing is
// no error.
bool ReadBeside(const std::string& path, size_t maxBytes, std::string& text, bool& present,
                FirmwareTrust& trust) {
  platform::ReadFileInfo info;
  std::string error;
  if (!platform::ReadPrivateFile(path, maxBytes, text, info, error)) {
    trust.refusal = error;
    return false;
  }
  // A missing file returns true as well, so callers have to look at present before they use text.
  present = !info.missing;
  return true;
}

// Keeps the first and last four characters; a text under eight is returned whole, as the two parts
// would overlap.
std::string ShortSum(const std::string& sha256) {
  if (sha256.size() < 8) return sha256;
  return sha256.substr(0, 4) + kEllipsis + sha256.substr(sha256.size() - 4);
}

// Every whole SHA-256 of a text in its short form, so a refusal fits a line.
std::string ShortSums(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Measures the longest run of hex digits from here. Only a run of exactly 64 is shortened; one
    // of 65, or a word such as "bad", is copied unchanged.
    size_t run = 0;
    while (i + run < text.size() && IsHex(text[i + run])) ++run;
    if (run == kSha256HexDigits) {
      out += ShortSum(text.substr(i, run));
    } else {
      // An empty run still copies one character, and i moves by one below, or the loop would not
      // end.
      out += text.substr(i, run == 0 ? 1 : run);
    }
    i += run == 0 ? 1 : run;
  }
  return out;
}

std::string ShownFingerprint(const std::string& fingerprint, bool shortForm) {
  if (!shortForm || fingerprint.size() <= 8) return openpgp::GroupedFingerprint(fingerprint);
  return openpgp::GroupedFingerprint(fingerprint.substr(0, 8)) + " " + kEllipsis;
}

// Both sums go in at full length; ShortSums finds and shortens them when a short line is wanted.
std::string Mismatch(const std::string& source, const std::string& listed,
                     const std::string& actual) {
  return "the file's SHA-256 is " + actual + ", but " + source + " gives " + listed;
}

// A sum list beside the firmware: every line that names the file must match.
// False with the refusal on a mismatch; listed tells whether any line named it.
bool CheckList(const std::string& source, std::string_view text, const std::string& name,
               FirmwareTrust& trust, bool& listed) {
  // One differing line refuses the file even when another line for the same name matches.
  const ListedSum found = FindListedSum(text, name, trust.sha256);
  listed = found.listing != SumListing::NotListed;
  if (found.listing == SumListing::Differs) {
    trust.refusal = Mismatch(source, found.sha256, trust.sha256);
    return false;
  }
  if (listed) trust.checksumSources.push_back(source);
  return true;
}

// FILE.sha256 may also hold the bare sum, without a name.
bool CheckSumFile(const FirmwareTrustInput& input, const std::string& name, FirmwareTrust& trust) {
  const std::string source = name + ".sha256";
  std::string text;
  bool present = false;
  if (!ReadBeside(Beside(input.path, source), kMaxListBytes, text, present, trust)) return false;
  if (!present) return true;
  bool listed = false;
  if (!CheckList(source, text, name, trust, listed)) return false;
  if (listed) return true;
  // Reached only when no line named the file; the whole text is then tried as a single sum.
  const std::string bare = NormalSha256(text);
  if (bare.empty()) {
    trust.notes.push_back(source + " does not list " + name);
    return true;
  }
  if (bare != trust.sha256) {
    trust.refusal = Mismatch(source, bare, trust.sha256);
    return false;
  }
  trust.checksumSources.push_back(source);
  return true;
}

// Holds only a view, so the firmware bytes or the SHA256SUMS text must outlive the check.
struct SignedBytes {
  std::string name;  // of the file the signatures cover
  std::string_view bytes;
};

// Every signature beside one file; the first good one names the signer when
// it covers the firmware. Anything but a good signature refuses the file.
bool CheckSignatures(const FirmwareTrustInput& input, const SignedBytes& target,
                     bool coversFirmware, openpgp::Keyring& keyring, bool& opened,
                     FirmwareTrust& trust) {
  // The loop goes on after a good signature, so a bad one under a later extension still refuses
  // the file.
  for (const char* extension : kSignatureExtensions) {
    const std::string signatureName = target.name + extension;
    std::string signature;
    bool present = false;
    if (!ReadBeside(Beside(input.path, signatureName), kMaxSignatureBytes, signature, present,
                    trust))
      return false;
    if (!present) continue;
    std::string error;
    // The keyring is opened at the first signature found. The caller owns opened, so the second
    // call does not open it again, and a file without signatures does not need a keyring that
    // opens.
    if (!opened && !keyring.Open(error)) {
      trust.refusal = error;
      return false;
    }
    opened = true;
    openpgp::SignatureCheck check;
    if (!keyring.Verify(signature, target.bytes, check, error)) {
      trust.refusal = signatureName + ": " + error;
      return false;
    }
    if (check.verdict != openpgp::Verdict::Good) {
      trust.refusal = signatureName + ": " + check.reason;
      return false;
    }
    // A good signature of a list that does not name this firmware says nothing about it, so it
    // leaves a note and no signer.
    if (!coversFirmware) {
      trust.notes.push_back(signatureName + " is good, but " + target.name + " does not list " +
                            BaseName(input.path));
      continue;
    }
    if (trust.isSigned) continue;
    trust.isSigned = true;
    trust.signerFingerprint = check.fingerprint;
    trust.signerUserId = check.userId;
    trust.signatureFile = signatureName;
  }
  return true;
}

// Compares each sum with trust.sha256, which therefore has to be set before the call.
bool RunChecks(const FirmwareTrustInput& input, FirmwareTrust& trust) {
  const std::string name = BaseName(input.path);
  const FirmwareTrustPolicy& policy = input.policy;
  if (!policy.givenSha256.empty()) {
    const std::string given = NormalSha256(policy.givenSha256);
    // A mistyped sum refuses the file, as ignoring it would silently drop a check the user asked
    // for.
    if (given.empty()) {
      trust.refusal =
          policy.givenSource + " '" + policy.givenSha256 + "' is no SHA-256 (64 hex digits)";
      return false;
    }
    if (given != trust.sha256) {
      trust.refusal = Mismatch(policy.givenSource, given, trust.sha256);
      return false;
    }
    trust.checksumSources.push_back(policy.givenSource);
  }
  if (!CheckSumFile(input, name, trust)) return false;

  std::string sums;
  bool sumsPresent = false;
  if (!ReadBeside(Beside(input.path, kSumsName), kMaxListBytes, sums, sumsPresent, trust))
    return false;
  // Kept for the signature step, where it tells whether a signature of SHA256SUMS covers the
  // firmware.
  bool sumsList = false;
  if (sumsPresent) {
    if (!CheckList(kSumsName, sums, name, trust, sumsList)) return false;
    if (!sumsList) trust.notes.push_back(std::string(kSumsName) + " does not list " + name);
  }

  openpgp::Keyring keyring(policy.keyringFolder);
  bool opened = false;
  // The firmware's own signatures go first, so their signer is kept over the signer of SHA256SUMS.
  if (!CheckSignatures(input, {name, input.bytes}, true, keyring, opened, trust)) return false;
  // Verifies the same text the sum was looked up in, without reading the file a second time.
  if (sumsPresent && !CheckSignatures(input, {kSumsName, sums}, sumsList, keyring, opened, trust))
    return false;

  // Has to come last, since either call above can set isSigned.
  if (policy.requireSignature && !trust.isSigned) {
    trust.refusal = "not signed by a key of the tool's keyring, and a signature is required";
    return false;
  }
  return true;
}

}  // namespace

FirmwareTrustPolicy TrustPolicyOf(const CSettings& settings, const std::string& givenSha256,
                                  const std::string& givenSource, bool requireSignature) {
  FirmwareTrustPolicy policy;
  policy.givenSha256 = givenSha256;
  policy.givenSource = givenSource;
  // A run can add the requirement but cannot lift the one in the settings.
  policy.requireSignature = requireSignature || settings.RequireSignature();
  policy.keyringFolder = openpgp::Keyring::FolderBeside(settings.Path());
  return policy;
}

std::vector<ChecksumEntry> ParseChecksumList(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  ForEachEntry(text, [&entries](ChecksumEntry& entry) {
    // ForEachEntry does not read the entry after the visit, so it can be moved out.
    entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

ListedSum FindListedSum(std::string_view text, const std::string& name, const std::string& sha256) {
  ListedSum found;
  ForEachEntry(text, [&](ChecksumEntry& entry) {
    if (!NamesFile(entry, name)) return true;
    if (entry.sha256 != sha256) {
      found = {SumListing::Differs, std::move(entry.sha256)};
      return false;
    }
    // A match does not end the search: a later line for the same name may differ and then replaces
    // this result.
    found = {SumListing::Matches, std::move(entry.sha256)};
    return true;
  });
  return found;
}

// Drops the blanks and leaves length and digits to LowerHex: eight groups of eight digits pass,
// while 63 digits give an empty string.
std::string NormalSha256(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    hex += c;
  }
  return LowerHex(hex);
}

std::string FirmwareTrust::ChecksumSource() const {
  std::string text;
  for (size_t i = 0; i < checksumSources.size(); ++i) {
    // Two sources read "a and b", three read "a, b and c".
    if (i > 0) text += i + 1 == checksumSources.size() ? " and " : ", ";
    text += checksumSources[i];
  }
  return text;
}

FirmwareTrust CheckFirmwareTrust(const FirmwareTrustInput& input) {
  FirmwareTrust trust;
  trust.sha256 = input.sha256;
  trust.accepted = RunChecks(input, trust);
  if (!trust.accepted) {
    // A refused file vouches for nothing.
    trust.isSigned = false;
    trust.checksumSources.clear();
  }
  return trust;
}

// Matching sources take precedence over notes, and only the first note is shown.
std::string FirmwareTrustWords(const FirmwareTrust& trust, bool shortForm) {
  if (!trust.accepted) return "refused: " + (shortForm ? ShortSums(trust.refusal) : trust.refusal);
  std::string text;
  if (!trust.checksumSources.empty()) {
    text = "matches " + trust.ChecksumSource();
  } else if (!trust.notes.empty()) {
    text = trust.notes.front();
  } else {
    text = "no published sum beside it";
  }
  if (!trust.isSigned) return text + ", " + kNotSignedText;
  std::string signer = trust.signerUserId.empty() ? std::string() : trust.signerUserId + " ";
  return text + ", signed by " + signer + "(" +
         ShownFingerprint(trust.signerFingerprint, shortForm) + ")";
}

std::string FirmwareTrustText(const FirmwareTrust& trust, bool shortForm) {
  const std::string sum = "SHA-256 " + (shortForm ? ShortSum(trust.sha256) : trust.sha256);
  // A refusal is worded here and not by FirmwareTrustWords, as it starts with a capital and
  // carries the sum at its end.
  if (!trust.accepted)
    return "Refused: " + (shortForm ? ShortSums(trust.refusal) : trust.refusal) + " (" + sum + ")";
  return sum + ", " + FirmwareTrustWords(trust, shortForm);
}

// For a refused file both checksumSource and signedBy are null, because CheckFirmwareTrust cleared
// them; the reason is then in firmwareCheck.
void WriteFirmwareTrust(CJsonWriter& json, const FirmwareTrust& trust) {
  json.Key("checksumSource");
  if (trust.checksumSources.empty()) {
    json.Null();
  } else {
    json.String(trust.ChecksumSource());
  }
  json.Key("signedBy");
  if (trust.isSigned) {
    json.BeginObject();
    json.Field("fingerprint", trust.signerFingerprint);
    json.Field("userId", trust.signerUserId);
    json.Field("signatureFile", trust.signatureFile);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Field("firmwareCheck", FirmwareTrustText(trust, false));
}
