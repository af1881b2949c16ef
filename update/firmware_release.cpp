#include "update/firmware_release.h"

#include <array>
#include <cstddef>

namespace {

constexpr size_t kParts = 4;

// The four numbers of a release, without their leading zeros; false when the
// text is not four dot-separated runs of digits.
bool SplitRelease(std::string_view text, std::array<std::string_view, kParts>& parts) {
  size_t part = 0;
  size_t start = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] >= '0' && text[at] <= '9') continue;
    if (at < text.size() && text[at] != '.') return false;
    if (at == start || part == kParts) return false;
    std::string_view number = text.substr(start, at - start);
    while (number.size() > 1 && number[0] == '0') number.remove_prefix(1);
    parts[part++] = number;
    start = at + 1;
  }
  return part == kParts;
}

// Numbers of any length: the longer is the larger, else digit by digit.
int CompareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

}  // namespace

int CompareFirmwareReleases(std::string_view a, std::string_view b) {
  std::array<std::string_view, kParts> aParts;
  std::array<std::string_view, kParts> bParts;
  if (!SplitRelease(a, aParts) || !SplitRelease(b, bParts)) {
    // std::string_view compares as unsigned char, as the devices' texts are bytes.
    return Sign(a.compare(b));
  }
  for (size_t part = 0; part < kParts; ++part) {
    const int order = CompareNumbers(aParts[part], bParts[part]);
    if (order != 0) return Sign(order);
  }
  return 0;
}
