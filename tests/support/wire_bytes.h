#pragma once

// Expected wire bytes, written out by hand field by field: hex, big-endian
// numbers and NUL-padded text. A test writes what it expects with this and
// never with the encoder it checks (the product's or the simulator's), so a
// fault of the encoder cannot turn up in the expected value as well.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// The bytes themselves, so they compare and print as a std::vector<uint8_t>;
// each setter appends and returns the builder.
class WireBytes : public std::vector<uint8_t> {
 public:
  WireBytes() = default;
  explicit WireBytes(std::vector<uint8_t> bytes) : std::vector<uint8_t>(std::move(bytes)) {}

  // "09 6C 00 02" or "096C0002": hex pairs; blanks and line breaks between
  // them are skipped.
  WireBytes& Hex(std::string_view pairs) {
    int high = -1;
    for (char c : pairs) {
      if (c == ' ' || c == '\n') continue;
      const int nibble = Nibble(c);
      if (nibble < 0) Refuse("not a hex digit", pairs);
      if (high < 0) {
        high = nibble;
      } else {
        push_back(static_cast<uint8_t>(high * 16 + nibble));
        high = -1;
      }
    }
    if (high >= 0) Refuse("odd number of hex digits", pairs);
    return *this;
  }
  WireBytes& Byte(uint8_t value) { return Fill(value, 1); }
  WireBytes& Be16(uint16_t value) { return Byte(uint8_t(value >> 8)).Byte(uint8_t(value)); }
  WireBytes& Be32(uint32_t value) { return Be16(uint16_t(value >> 16)).Be16(uint16_t(value)); }
  // The text, then NULs up to width.
  WireBytes& Text(std::string_view text, size_t width) {
    if (text.size() > width) Refuse("text wider than its field", text);
    return Text(text).Zeros(width - text.size());
  }
  // The characters of the text alone, no terminator.
  WireBytes& Text(std::string_view text) {
    insert(end(), text.begin(), text.end());
    return *this;
  }
  WireBytes& Zeros(size_t count) { return Fill(0, count); }
  WireBytes& Fill(uint8_t value, size_t count) {
    insert(end(), count, value);
    return *this;
  }
  WireBytes& Append(const std::vector<uint8_t>& bytes) {
    insert(end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Cuts the bytes to size, or pads them with NULs.
  WireBytes& Resize(size_t size) {
    resize(size);
    return *this;
  }

  const std::vector<uint8_t>& Bytes() const { return *this; }
  size_t Size() const { return size(); }

 private:
  static int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // A mistyped expected value is a fault of the test: it stops here rather
  // than compare against bytes nobody meant.
  [[noreturn]] static void Refuse(const char* why, std::string_view text) {
    std::fprintf(stderr, "WireBytes: %s: \"%.*s\"\n", why, int(text.size()), text.data());
    std::abort();
  }
};

inline WireBytes Hex(std::string_view pairs) {
  return WireBytes().Hex(pairs);
}

// The characters of a string as bytes, and back.
inline WireBytes ToBytes(std::string_view text) {
  return WireBytes().Text(text);
}
inline std::string ToString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline uint32_t ReadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace testsupport
