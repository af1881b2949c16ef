/*
 * Reads and writes lists of simulated devices as text, one device per line of name=value fields,
 * and can generate such a list. One field table drives both directions: reading finds a name and
 * runs its setter, writing runs the getters and leaves out what equals the default. Values are
 * percent-escaped so that a line can be split at blanks. Once a list is read or generated, missing
 * addresses, serial numbers and host names are filled in, and reading then checks for addresses
 * given twice.
 */
#include "sim/device_config.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

namespace sim {

// Steps over host parts 0 and 255: from x.y.1.254 the increment gives 255, and adding 2 lands on
// x.y.2.1. The second test serves a start at 255, which the increment carries to 0.
uint32_t NextPlantAddress(uint32_t a) {
  ++a;
  if ((a & 0xFF) == 0xFF) a += 2;
  if ((a & 0xFF) == 0) ++a;
  return a;
}

// Gives the n-th address directly, in the order NextPlantAddress walks: 254 hosts per block of
// 256, so n = 253 ends in .1.254 and n = 254 in .2.1.
uint32_t PlantAddress(int pair, uint32_t n) {
  uint32_t base = MakeAddress(10, uint8_t(201 + pair), 1, 0);
  return base + (n / 254) * 256 + 1 + n % 254;
}

std::string FormatAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

bool ParseAddress(const std::string& text, uint32_t* address) {
  uint32_t result = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    uint32_t value = 0;
    // At most three digits are taken per part. A fourth stays in the text and fails the test for
    // the next dot or for the end. Leading zeros are read as decimal, so "010" is 10.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
      value = value * 10 + uint32_t(text[pos++] - '0');
    if (pos == start || value > 255) return false;
    result = (result << 8) | value;
  }
  if (pos != text.size()) return false;
  *address = result;
  return true;
}

std::string DefaultSerial(uint32_t address) {
  return std::to_string(address & 0xFFFFFF);
}

namespace {

// The position of a name is the value of its enumerator, as EnumField casts between the two. Both
// name tables must therefore keep the order of their enums.
const char* const kWebFaults[] = {
    "None",      "Silent",    "LongSessionId", "HugeText", "GarbageAfterHeader",
    "Truncated", "Oversized", "Reset"};
const char* const kApplyFaults[] = {"None",           "Fails",          "FailsInStatus",
                                    "SilentInStatus", "WritingForever", "CloseAfterApply"};

bool ParseUint(const std::string& text, uint32_t* value) {
  // Ten digits cannot overflow the 64-bit sum, so the range test after the loop sees the true
  // value and refuses 4294967296.
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + uint64_t(c - '0');
  }
  if (result > 0xFFFFFFFFu) return false;
  *value = uint32_t(result);
  return true;
}

bool ParseBool(const std::string& text, bool* value) {
  if (text == "1" || text == "true") {
    *value = true;
    return true;
  }
  if (text == "0" || text == "false") {
    *value = false;
    return true;
  }
  return false;
}

// An address field: dotted form, or 0 for none.
bool ParseOptionalAddress(const std::string& text, uint32_t* value) {
  if (text == "0") {
    *value = 0;
    return true;
  }
  return ParseAddress(text, value);
}

// One entry of the text format. set returns false for a value it cannot read; get gives the
// unescaped text that WriteConfig compares with the default and writes.
struct Field {
  const char* name;
  std::function<bool(DeviceConfig&, const std::string&)> set;
  std::function<std::string(const DeviceConfig&)> get;
};

template <typename Member>
Field TextField(const char* name, Member member) {
  // The comma assigns and then yields true, since a text field accepts any value, the empty one
  // included.
  return {name, [member](DeviceConfig& s, const std::string& v) { return (s.*member = v, true); },
          [member](const DeviceConfig& s) { return s.*member; }};
}

// The member must be a uint32_t, because ParseUint writes straight into it.
template <typename Member>
Field UintField(const char* name, Member member) {
  return {name,
          [member](DeviceConfig& s, const std::string& v) { return ParseUint(v, &(s.*member)); },
          [member](const DeviceConfig& s) { return std::to_string(s.*member); }};
}

template <typename Member>
Field BoolField(const char* name, Member member) {
  return {name,
          [member](DeviceConfig& s, const std::string& v) { return ParseBool(v, &(s.*member)); },
          [member](const DeviceConfig& s) { return std::string(s.*member ? "1" : "0"); }};
}

template <typename Member>
Field AddressField(const char* name, Member member) {
  return {name,
          [member](DeviceConfig& s, const std::string& v) {
            return ParseOptionalAddress(v, &(s.*member));
          },
          [member](const DeviceConfig& s) {
            // No address is written as "0", the short form that ParseOptionalAddress tests for
            // before it tries the dotted one.
            return s.*member == 0 ? std::string("0") : FormatAddress(s.*member);
          }};
}

// The lambdas hold the name table by reference, so it must outlive the Field; the tables above are
// static.
template <typename Enum, size_t N>
Field EnumField(const char* name, Enum DeviceConfig::*member, const char* const (&names)[N]) {
  return {name,
          [member, &names](DeviceConfig& s, const std::string& v) {
            for (size_t i = 0; i < N; ++i) {
              if (v != names[i]) continue;
              s.*member = Enum(i);
              return true;
            }
            return false;
          },
          [member, &names](const DeviceConfig& s) {
            size_t i = size_t(s.*member);
            // The bound keeps a value outside the table from reading past its end. The setter does
            // not accept "?" back.
            return std::string(i < N ? names[i] : "?");
          }};
}

// Built once, on the first call. The names are the words used in the file, so renaming one makes
// existing files fail to load, and the order here is the order within a written line. A
// DeviceConfig member without an entry is neither saved nor read.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      TextField("interface", &DeviceConfig::interface),
      AddressField("address", &DeviceConfig::address),
      UintField("hardwareType", &DeviceConfig::hardwareType),
      TextField("hostName", &DeviceConfig::hostName),
      TextField("serialNumber", &DeviceConfig::serialNumber),
      TextField("firmwareRelease", &DeviceConfig::firmwareRelease),
      TextField("hardwareRelease", &DeviceConfig::hardwareRelease),
      BoolField("measurementRunning", &DeviceConfig::measurementRunning),
      TextField("adminPassword", &DeviceConfig::adminPassword),
      UintField("answerDelayMs", &DeviceConfig::answerDelayMs),
      BoolField("silent", &DeviceConfig::silent),
      BoolField("ignoresMulticast", &DeviceConfig::ignoresMulticast),
      BoolField("noTrailer", &DeviceConfig::noTrailer),
      BoolField("wrongMagic", &DeviceConfig::wrongMagic),
      BoolField("wrongVersion", &DeviceConfig::wrongVersion),
      BoolField("duplicateAnswer", &DeviceConfig::duplicateAnswer),
      AddressField("trailerAddress", &DeviceConfig::trailerAddress),
      AddressField("claimsAddress", &DeviceConfig::claimsAddress),
      UintField("floodCount", &DeviceConfig::floodCount),
      AddressField("answerSource", &DeviceConfig::answerSource),
      BoolField("wrongPassword", &DeviceConfig::wrongPassword),
      BoolField("refusedStop", &DeviceConfig::refusedStop),
      EnumField("webFault", &DeviceConfig::webFault, kWebFaults),
      UintField("errorAtBlock", &DeviceConfig::errorAtBlock),
      UintField("closeAtBlock", &DeviceConfig::closeAtBlock),
      UintField("stallAtBlock", &DeviceConfig::stallAtBlock),
      EnumField("applyFault", &DeviceConfig::applyFault, kApplyFaults),
      TextField("transferErrorText", &DeviceConfig::transferErrorText),
      BoolField("refuseWhileRunning", &DeviceConfig::refuseWhileRunning),
      UintField("restartSilentMs", &DeviceConfig::restartSilentMs),
      BoolField("neverBack", &DeviceConfig::neverBack),
      BoolField("keepsOldRelease", &DeviceConfig::keepsOldRelease),
      AddressField("newAddressAfterRestart", &DeviceConfig::newAddressAfterRestart),
      BoolField("waitsForAddress", &DeviceConfig::waitsForAddress),
  };
  return fields;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte from 0x80 up shifts to an index of 8 to 15 and not to a negative one.
  for (unsigned char c : value) {
    // A blank would split the word and a bare '%' would read as an escape: "a b%" becomes
    // "a%20b%25".
    if (c > ' ' && c < 0x7F && c != '%' && c != '=') {
      out += char(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

bool UnescapeValue(const std::string& text, std::string* value) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape cut off by the end of the text counts as a bad digit, so "%4" is refused without
    // reading past the end.
    int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += char(high * 16 + low);
    // Together with the loop's own step this passes all three characters of the escape.
    i += 2;
  }
  *value = out;
  return true;
}

// A run of blanks or tabs counts as one separator and no word is ever empty; ReadConfig relies on
// that when it looks at words[0][0].
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t w = 0;
  while (w < line.size()) {
    while (w < line.size() && (line[w] == ' ' || line[w] == '\t')) ++w;
    size_t start = w;
    while (w < line.size() && line[w] != ' ' && line[w] != '\t') ++w;
    if (w > start) words.push_back(line.substr(start, w - start));
  }
  return words;
}

// An unknown name and an unreadable value both give false, so the caller cannot tell them apart. A
// name set twice keeps the later value.
bool SetField(DeviceConfig* setup, const std::string& name, const std::string& value) {
  for (const Field& field : Fields()) {
    if (name == field.name) return field.set(*setup, value);
  }
  return false;
}

void ResolveDefaults(std::vector<DeviceConfig>* devices) {
  std::set<uint32_t> used;
  // Collects the given addresses first, so that an automatic one cannot take the address of a
  // device further down the list.
  for (const DeviceConfig& d : *devices) used.insert(d.address);
  std::map<std::string, uint32_t> next;  // per interface
  for (DeviceConfig& d : *devices) {
    if (d.address == 0) {
      int pair = d.interface == "plant1" ? 1 : 0;
      // The map remembers where each interface's search stopped, so a long list is not searched
      // from the start for each device. Interfaces other than "plant1" share one range, and the
      // used set keeps them apart.
      auto it = next.try_emplace(d.interface, PlantAddress(pair, 0)).first;
      while (used.count(it->second)) it->second = NextPlantAddress(it->second);
      d.address = it->second;
      used.insert(d.address);
    }
    // The order matters: the serial number comes from the address just settled, and the host name
    // from the serial number, given or derived.
    if (d.serialNumber.empty()) d.serialNumber = DefaultSerial(d.address);
    if (d.hostName.empty()) d.hostName = "QN-" + d.serialNumber;
  }
}

std::vector<DeviceConfig> MakePlant(uint32_t n, uint32_t firstAddress) {
  // Mostly updatable types, with some that the tool must leave alone.
  static const uint32_t kTypes[] = {11, 12, 13, 14, 11, 5, 12, 13, 14, 6};
  static const char* const kReleases[] = {"1.2.0.3", "1.2.0.4", "1.3.0.0"};
  std::vector<DeviceConfig> plant(n);
  uint32_t address = firstAddress;
  for (uint32_t i = 0; i < n; ++i) {
    DeviceConfig& d = plant[i];
    // Second part 202 is the range PlantAddress gives for pair 1. Other addresses keep the default
    // interface.
    if ((address >> 16 & 0xFF) == 202) d.interface = "plant1";
    d.address = address;
    d.hardwareType = kTypes[i % 10];
    d.firmwareRelease = kReleases[i % 3];
    d.hardwareRelease = d.hardwareType >= 11 ? "2.1" : "1.4";
    // Uses the same i % 3 as the release, so the devices not measuring are those with the last
    // release in the table.
    d.measurementRunning = i % 3 != 2;
    address = NextPlantAddress(address);
  }
  ResolveDefaults(&plant);
  return plant;
}

std::string WriteConfig(const std::vector<DeviceConfig>& devices) {
  const DeviceConfig defaults;
  std::string text = "# quintor-sim plant: one device per line\n";
  for (const DeviceConfig& d : devices) {
    text += "device";
    for (const Field& field : Fields()) {
      std::string value = field.get(d);
      // Compared as text with a default device. A line thus depends on the defaults in force when
      // it is read, and changing one changes what saved files mean.
      if (value == field.get(defaults)) continue;
      text += ' ';
      text += field.name;
      text += '=';
      text += EscapeValue(value);
    }
    text += '\n';
  }
  return text;
}

bool ReadConfig(const std::string& text, std::vector<DeviceConfig>* devices, std::string* error) {
  devices->clear();
  size_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Without a final line break this goes one past the end, which still stops the loop.
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = SplitWords(line);
    // Skipped lines are counted above, so error messages match the file. A '#' starts a comment
    // only at the first word of a line.
    if (words.empty() || words[0][0] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (words[0] != "device") return fail("expected 'device'");
    DeviceConfig setup;
    for (size_t i = 1; i < words.size(); ++i) {
      // Splits at the first '='; the name is taken as it stands and just the value is unescaped.
      size_t eq = words[i].find('=');
      if (eq == std::string::npos) return fail("expected name=value: " + words[i]);
      std::string value;
      if (!UnescapeValue(words[i].substr(eq + 1), &value)) return fail("bad escape: " + words[i]);
      if (!SetField(&setup, words[i].substr(0, eq), value)) return fail("bad field: " + words[i]);
    }
    // Reached once the whole line has parsed. After a failure the list holds the devices of the
    // earlier lines, with their defaults not filled in.
    devices->push_back(setup);
  }
  // Must come before the duplicate check, or two devices without an address would both count as 0.
  ResolveDefaults(devices);
  // A device waiting for an address shares it with the one that holds it.
  std::set<uint32_t> seen[2];
  for (const DeviceConfig& d : *devices) {
    // The flag picks the set: 0 for devices that hold their address, 1 for those waiting. One of
    // each may share an address; two of the same kind may not.
    if (seen[d.waitsForAddress].insert(d.address).second) continue;
    *error = "address " + FormatAddress(d.address) + " given twice";
    return false;
  }
  return true;
}

}  // namespace sim
