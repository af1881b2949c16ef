/*
 * Manages the keyring of public keys that lies beside the settings file. RunKeys builds the
 * keyring and hands it to the import, remove or list handler chosen by the first operand. The
 * handlers leave all key handling to the keyring and only turn its KeyInfo records into output.
 * What a key's maker wrote is escaped where a terminal shows it and left as it is in CSV.
 */
#include <ctime>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "frontend/json_writer.h"
#include "frontend/row_output.h"
#include "frontend/text_escape.h"
#include "openpgp/keyring.h"
#include "platform/private_file.h"
#include "platform/settings.h"

namespace {

// Far beyond any public key file a release team hands out.
constexpr size_t kMaxKeyFileBytes = 16 * 1024 * 1024;

// Dates are in UTC, so the output does not depend on the machine's time zone: 86400 gives
// "1970-01-02". Zero or less means the key does not expire.
std::string ExpiryText(const openpgp::KeyInfo& key) {
  if (key.expires <= 0) return "never";
  const time_t when = static_cast<time_t>(key.expires);
  tm utc{};
  char text[16];
  // A date that cannot be converted, or whose year is too long for the 16 bytes, falls back to the
  // plain number of seconds.
  if (gmtime_r(&when, &utc) == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%d", &utc) == 0)
    return std::to_string(key.expires);
  return text;
}

// A key both revoked and expired is shown as revoked, the state that no new expiry date would
// change.
std::string StateText(const openpgp::KeyInfo& key) {
  if (key.revoked) return "revoked";
  return key.expired ? "expired" : "valid";
}

// A key's user id is whatever its maker wrote: escaped for the terminal.
std::string KeyLine(const openpgp::KeyInfo& key) {
  return openpgp::GroupedFingerprint(key.fingerprint) + "  " + EscapeForTerminal(key.userId);
}

int ImportKeys(const CommandLine& line, openpgp::Keyring& keyring) {
  const std::string& path = line.operands[1];
  std::string data, error;
  platform::ReadFileInfo info;
  if (!platform::ReadPrivateFile(path, kMaxKeyFileBytes, data, info, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  // A missing file counts as a successful read with this flag set, so without this test Import
  // would be given empty data.
  if (info.missing) {
    PrintError(line, path + ": no such file");
    return kExitUsage;
  }
  std::vector<openpgp::KeyInfo> imported;
  if (!keyring.Import(data, imported, error)) {
    PrintError(line, path + ": " + error);
    return kExitUsage;
  }
  // Revoked keys are reported but do not fail the import. The blank after "revoked" makes both
  // words eight characters, so the fingerprints line up.
  for (const openpgp::KeyInfo& key : imported)
    std::printf("%s %s\n", key.revoked ? "revoked " : "imported", KeyLine(key).c_str());
  return kExitOk;
}

int ListKeys(const CommandLine& line, openpgp::Keyring& keyring) {
  std::vector<openpgp::KeyInfo> keys;
  std::string error;
  if (!keyring.List(keys, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (line.format == OutputFormat::Json) {
    CJsonWriter json(2);
    json.BeginArray();
    for (const openpgp::KeyInfo& key : keys) {
      json.BeginObject();
      json.Field("fingerprint", key.fingerprint);
      json.Field("userId", key.userId);
      // JSON has null where the table says "never", so a reader finds either a date text or
      // nothing to parse.
      json.Key("expires");
      if (key.expires > 0) {
        json.String(ExpiryText(key));
      } else {
        json.Null();
      }
      json.Field("state", StateText(key));
      json.EndObject();
    }
    json.EndArray();
    std::printf("%s\n", json.Text().c_str());
    return kExitOk;
  }
  const bool csv = line.format == OutputFormat::Csv;
  TextLines lines = {{"Fingerprint", "User ID", "Expires", "State"}};
  for (const openpgp::KeyInfo& key : keys) {
    // CSV carries the fingerprint ungrouped, as other programs compare it; the groups are for
    // reading by eye.
    lines.push_back({csv ? key.fingerprint : openpgp::GroupedFingerprint(key.fingerprint),
                     csv ? key.userId : EscapeForTerminal(key.userId), ExpiryText(key),
                     StateText(key)});
  }
  std::fputs((csv ? FormatCsv(lines) : FormatAligned(lines)).c_str(), stdout);
  // The hint goes to standard error, so standard output holds just the heading row. CSV and JSON
  // stay silent about an empty keyring.
  if (keys.empty() && !csv)
    std::fprintf(stderr, "qmt keys: the keyring %s holds no key\n",
                 EscapeForTerminal(keyring.Folder()).c_str());
  return kExitOk;
}

int RemoveKey(const CommandLine& line, openpgp::Keyring& keyring) {
  openpgp::KeyInfo removed;
  std::string error;
  if (!keyring.Remove(line.operands[1], removed, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  // Shows the key that the keyring reports as removed, not the text typed, so the user can see
  // what it matched.
  std::printf("removed %s\n", KeyLine(removed).c_str());
  return kExitOk;
}

}  // namespace

int RunKeys(const CommandLine& line, const CSettings& settings) {
  openpgp::Keyring keyring(openpgp::Keyring::FolderBeside(settings.Path()));
  const std::string& action = line.operands[0];
  if (action == "import") return ImportKeys(line, keyring);
  if (action == "remove") return RemoveKey(line, keyring);
  // Every action other than import and remove lists the keys, which changes nothing.
  return ListKeys(line, keyring);
}
