/*
 * Filters and orders device rows by their cell texts, without changing the rows. RowMatchesFilter
 * searches four cells joined into one lowered string; CompareRowsBy hands a single column to
 * CompareNatural, which walks both texts in step and stops at the first difference.
 */
#include "frontend/row_view.h"

#include <cctype>
#include <sstream>

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF, and bytes above 0x7F are negative where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Runs of digits compare as numbers, everything else by character: "10.0.0.9"
// before "10.0.0.10", "1.9" before "1.10".
int CompareNatural(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (digitA && digitB) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      // Leading zeros do not make a number larger.
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      // Without leading zeros the longer run is the larger number; equal lengths compare digit by
      // digit. No run is converted to an integer, so long ones cannot overflow. "007" and "7" tie.
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      const int order = a.compare(i, endA - i, b, j, endB - j);
      if (order != 0) return order;
      i = endA;
      j = endB;
      continue;
    }
    const unsigned char ca =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
    const unsigned char cb =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[j])));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // No difference was found up to here, so the text that ran out comes first: "10.0" before
  // "10.0.1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool RowMatchesFilter(const DeviceRow& row, const std::string& filter) {
  std::string haystack;
  for (int column : {kColumnHostName, kColumnAddress, kColumnSerial, kColumnStatus}) {
    haystack += Lower(row.cells[column]);
    haystack.push_back('\n');  // words hold no blank: none matches across two cells
  }
  std::istringstream words(Lower(filter));
  std::string word;
  while (words >> word) {
    // One missing word rejects the row; the words may stand in different cells and in any order.
    if (haystack.find(word) == std::string::npos) return false;
  }
  return true;
}

int CompareRowsBy(const DeviceRow& a, const DeviceRow& b, int column) {
  if (column < 0 || column >= kColumnCount) return 0;
  if (column == kColumnHostName) {
    // The manual mark does not move a host name to the front.
    return CompareNatural(WithoutManualMarks(a.cells[column]), WithoutManualMarks(b.cells[column]));
  }
  return CompareNatural(a.cells[column], b.cells[column]);
}

std::string CheckedCountText(int checked, int rows) {
  return std::to_string(checked) + " of " + std::to_string(rows) + " checked";
}
