// Published sum lists as they may lie beside a firmware file (SHA256SUMS,
// FILE.sha256): anyone may have written them. The real parser and the real
// lookup of the firmware's name run on the text; nothing is read from disk.
//
// Input: the firmware file's name, `\n~\n`, then the list's bytes; without
// the separator the whole input is the list of a fixed name. A name that no
// file can have (empty, longer than NAME_MAX, with a slash or a NUL) takes
// the fixed one as well.

#include <limits.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/firmware_trust.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace {

constexpr const char* kFixedName = "firmware1_3_0_12.qn";
constexpr size_t kSumDigits = 64;

bool IsLowerSum(const std::string& sum) {
  return sum.size() == kSumDigits && std::all_of(sum.begin(), sum.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The line sha256sum writes for an entry, escapes and all.
std::string SumLine(const ChecksumEntry& entry) {
  std::string name;
  bool escaped = false;
  for (char c : entry.name) {
    switch (c) {
      case '\\':
        name += "\\\\";
        break;
      case '\n':
        name += "\\n";
        break;
      case '\r':
        name += "\\r";
        break;
      default:
        name += c;
        continue;
    }
    escaped = true;
  }
  return (escaped ? "\\" : "") + entry.sha256 + "  " + name + "\n";
}

bool SameEntries(const std::vector<ChecksumEntry>& a, const std::vector<ChecksumEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ChecksumEntry& x, const ChecksumEntry& y) {
                      return x.name == y.name && x.sha256 == y.sha256;
                    });
}

// A sum that no entry gives.
std::string UnlistedSum(const std::vector<ChecksumEntry>& entries) {
  std::set<std::string> listed;
  for (const ChecksumEntry& entry : entries) listed.insert(entry.sha256);
  std::string sum(kSumDigits, '0');
  for (;;) {
    if (listed.count(sum) == 0) return sum;
    // The next sum, counting in hex.
    for (size_t i = kSumDigits; i-- > 0;) {
      char& digit = sum[i];
      digit = digit == '9' ? 'a' : static_cast<char>(digit + 1);
      if (digit <= 'f') break;
      digit = '0';
    }
  }
}

void CheckLookup(std::string_view list, const std::vector<ChecksumEntry>& entries,
                 const std::string& name, const std::string& sha256) {
  std::vector<std::string> listedSums;
  for (const ChecksumEntry& entry : entries) {
    // A file in another folder ("old/NAME", "../NAME") is another file.
    if (entry.name == name || entry.name == "./" + name) listedSums.push_back(entry.sha256);
  }
  const ListedSum found = FindListedSum(list, name, sha256);
  if (listedSums.empty()) {
    FUZZ_CHECK(found.listing == SumListing::NotListed, "a file listed under no line of its name");
    return;
  }
  const auto differing = std::find_if(listedSums.begin(), listedSums.end(),
                                      [&sha256](const std::string& sum) { return sum != sha256; });
  if (differing == listedSums.end()) {
    FUZZ_CHECK(found.listing == SumListing::Matches && found.sha256 == sha256,
               "a file every line of its name gives the sum of did not match");
    return;
  }
  FUZZ_CHECK(found.listing == SumListing::Differs && found.sha256 == *differing,
             "a line giving another sum did not refuse the file, or the wrong one was named");
}

}  // namespace

int FuzzChecksumList(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = fuzz::SplitReplies(data, size);
  std::string name = kFixedName;
  std::string_view list(reinterpret_cast<const char*>(data), size);
  if (parts.size() > 1) {
    const std::string& given = parts.front();
    if (!given.empty() && given.size() <= NAME_MAX &&
        given.find_first_of(std::string_view("/\0", 2)) == std::string::npos)
      name = given;
    list.remove_prefix(given.size() + fuzz::kReplySeparator.size());
  }

  const std::vector<ChecksumEntry> entries = ParseChecksumList(list);
  const size_t lines = static_cast<size_t>(std::count(list.begin(), list.end(), '\n')) + 1;
  FUZZ_CHECK(entries.size() <= lines, "more entries than lines");
  std::string written;
  for (const ChecksumEntry& entry : entries) {
    FUZZ_CHECK(IsLowerSum(entry.sha256), "an entry whose sum is not 64 lower-case hex digits");
    FUZZ_CHECK(!entry.name.empty(), "an entry without a name");
    written += SumLine(entry);
  }
  // What the entries say, written as sha256sum writes it, reads back the same.
  FUZZ_CHECK(SameEntries(ParseChecksumList(written), entries), "a written list reads otherwise");

  // The lookup of the product: the file's sum as first listed, then a sum no
  // line gives.
  for (const ChecksumEntry& entry : entries) {
    if (entry.name != name && entry.name != "./" + name) continue;
    CheckLookup(list, entries, name, entry.sha256);
    break;
  }
  CheckLookup(list, entries, name, UnlistedSum(entries));

  // FILE.sha256 may hold the bare sum instead.
  const std::string bare = NormalSha256(list);
  FUZZ_CHECK(bare.empty() || IsLowerSum(bare), "a bare sum that is no sum");
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzChecksumList)
