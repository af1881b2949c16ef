// Texts a device sends (host name, releases, status texts) on their way to a
// terminal, a JSON document or the window. The terminal form must hold no
// control and no format character and give the exact bytes back when
// unescaped; the JSON form must be a valid string body without a format
// character that decodes to the text (bytes outside UTF-8 as Latin-1); the
// window form must hold no format character.
//
// Input: the text.

#include <string>
#include <string_view>
#include <vector>

#include "frontend/text_escape.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace {

// A strict UTF-8 reader of our own, so the check does not share the code
// under test: the code point at pos and its length, or length 0.
size_t ReadUtf8(std::string_view text, size_t pos, uint32_t* codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                  : lead >= 0xE0                 ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 0;
  if (lead >= 0xF5 || (lead >= 0x80 && lead < 0xC2)) length = 0;
  if (length == 0 || text.size() - pos < length) return 0;
  uint32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *codePoint = value;
  return length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at pos, which moves past them.
uint32_t ReadHex4(const std::string& out, size_t& pos) {
  FUZZ_CHECK(pos + 4 <= out.size(), "\\u without four hex digits");
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(out[pos++]);
    FUZZ_CHECK(digit >= 0, "\\u without four hex digits");
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// Our own list, not the code's: the bidirectional controls, the marks and
// the zero-width and other invisible characters that must never pass.
bool IsBidiOrInvisible(uint32_t point) {
  return point == 0x00AD || point == 0x061C || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x2028 && point <= 0x202E) || (point >= 0x2060 && point <= 0x206F) ||
         point == 0xFEFF || (point >= 0xFFF9 && point <= 0xFFFB) || point == 0xE0001 ||
         (point >= 0xE0020 && point <= 0xE007F);
}

void CheckWindow(std::string_view text) {
  const std::string out = NeutraliseForWindow(text);
  for (size_t pos = 0; pos < out.size();) {
    uint32_t point = 0;
    const size_t length = ReadUtf8(out, pos, &point);
    FUZZ_CHECK(length == 0 || !IsBidiOrInvisible(point), "format character in window form");
    pos += length == 0 ? 1 : length;
  }
  FUZZ_CHECK(out.size() >= text.size(), "the window form lost part of the text");
}

// Code points of the input as the JSON form should carry them.
std::vector<uint32_t> ExpectedCodePoints(std::string_view text) {
  std::vector<uint32_t> points;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t point = 0;
    const size_t length = ReadUtf8(text, pos, &point);
    points.push_back(length == 0 ? static_cast<unsigned char>(text[pos]) : point);
    pos += length == 0 ? 1 : length;
  }
  return points;
}

void CheckTerminal(std::string_view text) {
  const std::string out = EscapeForTerminal(text);
  std::string back;
  for (size_t pos = 0; pos < out.size();) {
    uint32_t point = 0;
    const size_t length = ReadUtf8(out, pos, &point);
    FUZZ_CHECK(length != 0, "terminal form is not UTF-8");
    FUZZ_CHECK(point >= 0x20 && !(point >= 0x7F && point <= 0x9F), "control in terminal form");
    FUZZ_CHECK(!IsBidiOrInvisible(point), "format character in terminal form");
    if (point != '\\') {
      back.append(out, pos, length);
      pos += length;
      continue;
    }
    FUZZ_CHECK(pos + 1 < out.size(), "terminal form ends in a lone backslash");
    const char kind = out[pos + 1];
    pos += 2;
    switch (kind) {
      case '\\':
        back += '\\';
        break;
      case 'e':
        back += '\x1B';
        break;
      case 't':
        back += '\t';
        break;
      case 'n':
        back += '\n';
        break;
      case 'r':
        back += '\r';
        break;
      case 'x': {
        FUZZ_CHECK(pos + 2 <= out.size() && HexValue(out[pos]) >= 0 && HexValue(out[pos + 1]) >= 0,
                   "\\x without two hex digits");
        back += static_cast<char>(HexValue(out[pos]) * 16 + HexValue(out[pos + 1]));
        pos += 2;
        break;
      }
      default:
        FUZZ_CHECK(false, "unknown escape in terminal form");
    }
  }
  FUZZ_CHECK(back == text, "terminal form does not give the text back");
}

void CheckJson(std::string_view text) {
  const std::string out = EscapeForJson(text);
  std::vector<uint32_t> decoded;
  for (size_t pos = 0; pos < out.size();) {
    uint32_t point = 0;
    const size_t length = ReadUtf8(out, pos, &point);
    FUZZ_CHECK(length != 0, "JSON form is not UTF-8");
    FUZZ_CHECK(point >= 0x20 && point != '"' && !(point >= 0x7F && point <= 0x9F),
               "unescaped quote or control in JSON form");
    FUZZ_CHECK(!IsBidiOrInvisible(point), "format character in JSON form");
    pos += length;
    if (point != '\\') {
      decoded.push_back(point);
      continue;
    }
    FUZZ_CHECK(pos < out.size(), "JSON form ends in a lone backslash");
    const char kind = out[pos++];
    static constexpr std::string_view kNamed = "\"\\/bfnrt";
    static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
    if (const size_t named = kNamed.find(kind); named != std::string_view::npos) {
      decoded.push_back(static_cast<unsigned char>(kMeaning[named]));
      continue;
    }
    FUZZ_CHECK(kind == 'u' && pos + 4 <= out.size(), "invalid escape in JSON form");
    uint32_t value = ReadHex4(out, pos);
    if (value >= 0xD800 && value <= 0xDBFF) {
      FUZZ_CHECK(pos + 6 <= out.size() && out[pos] == '\\' && out[pos + 1] == 'u',
                 "lone high surrogate escape in JSON form");
      pos += 2;
      const uint32_t low = ReadHex4(out, pos);
      FUZZ_CHECK(low >= 0xDC00 && low <= 0xDFFF, "high surrogate without a low one");
      value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
    }
    FUZZ_CHECK(value < 0xD800 || value > 0xDFFF, "lone surrogate escape in JSON form");
    decoded.push_back(value);
  }
  FUZZ_CHECK(decoded == ExpectedCodePoints(text), "JSON form does not decode to the text");
}

}  // namespace

int FuzzDeviceText(const uint8_t* data, size_t size) {
  const std::string text = fuzz::InputText(data, size);
  CheckTerminal(text);
  CheckJson(text);
  CheckWindow(text);
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzDeviceText)
