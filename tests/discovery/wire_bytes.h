#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Builds expected datagrams by hand, field by field, from hex and padded text.
class WireBytes {
 public:
  WireBytes& Hex(const char* hex) {
    for (const char* c = hex; *c; ++c) {
      if (*c == ' ') continue;
      const int high = Nibble(c[0]);
      const int low = Nibble(c[1]);
      bytes_.push_back(static_cast<uint8_t>(high * 16 + low));
      ++c;
    }
    return *this;
  }
  // The text, then NULs up to width.
  WireBytes& Text(const char* text, size_t width) {
    const size_t length = strlen(text);
    bytes_.insert(bytes_.end(), text, text + length);
    bytes_.insert(bytes_.end(), width - length, 0);
    return *this;
  }
  WireBytes& Append(const WireBytes& other) {
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
  }
  WireBytes& Zeros(size_t count) { return Fill(0, count); }
  WireBytes& Fill(uint8_t value, size_t count) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  WireBytes& Resize(size_t size) {
    bytes_.resize(size);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  static int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  }
  std::vector<uint8_t> bytes_;
};

// The 271-byte record of the golden state message, written from the field
// table: every number big-endian, texts padded with NULs.
inline WireBytes GoldenRecordBytes() {
  WireBytes record;
  record
      .Hex("0000000B")                // 0 HardwareType 11
      .Hex("01020304")                // 4
      .Hex("05")                      // 8
      .Text("QN-Hall-3", 50)          // 9 HostName
      .Text("20190042", 10)           // 59 SerialNumber
      .Text("2.1.0.7", 10)            // 69 FirmwareRelease
      .Text("HW 1.2", 150)            // 79 HardwareRelease text...
      .Hex("AABBCCDD 0000000000 FF")  // ...and raw bytes to the end of its span
      .Hex("11223344")                // 239
      .Hex("0000000D")                // 243 MeasurementState 13
      .Hex("A0B0C0D0")                // 247
      .Hex("00000100")                // 251
      .Hex("0000000000000001")        // 255: the 64-bit value 1
      .Hex("0102030405060708");       // 263
  return record;
}

// State message: header (magic 0x096C, version 2, command 1), the golden
// record, trailer naming 10.0.0.7.
inline WireBytes GoldenStateMessageBytes() {
  WireBytes message;
  message.Hex("096C 0002 00000001").Append(GoldenRecordBytes()).Hex("01 0A000007");
  return message;
}
