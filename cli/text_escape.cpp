/*
 * Makes untrusted text fit to print on a terminal or to place inside a JSON string. Both escapers
 * walk the text with Utf8Sequence, which measures and decodes one character at a time. Valid
 * printable characters are copied unchanged, while control characters and bytes that are not UTF-8
 * become visible escapes.
 */
#include "cli/text_escape.h"

#include <cstdio>

namespace {

// Covers the C0 controls, DEL and the C1 range; terminals may obey U+009B like ESC followed by
// "[".
bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

void AppendHexByte(std::string& out, const char* prefix, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof(text), "%s%02x", prefix, byte);
  out += text;
}

}  // namespace

// Returns the length in bytes, or 0 for the end of the text or an invalid sequence, when
// *codePoint is not written. For C3 A9 the lead gives 3, and 3 * 64 + 0x29 makes 0xE9 with length
// 2.
size_t Utf8Sequence(std::string_view text, size_t pos, uint32_t* codePoint) {
  if (pos >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
  // the view.
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, such as C0 80 for zero, which would bring a control character past a
  // byte check, and also surrogates and values above Unicode's end.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t codePoint = 0;
    size_t length = Utf8Sequence(text, pos, &codePoint);
    if (length == 0) {
      AppendHexByte(out, "\\x", static_cast<unsigned char>(text[pos]));
      // Skips a single byte, so a valid character right after the bad one is still recognised.
      ++pos;
      continue;
    }
    if (IsControl(codePoint)) {
      switch (codePoint) {
        case 0x1B:
          out += "\\e";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          // C1 controls are two bytes in UTF-8; each is shown.
          for (size_t i = 0; i < length; ++i)
            AppendHexByte(out, "\\x", static_cast<unsigned char>(text[pos + i]));
      }
      pos += length;
      continue;
    }
    // Doubled so that a backslash and "n" in the text cannot be mistaken for an escaped line feed.
    if (codePoint == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

// The quotes around the string are left to the caller.
std::string EscapeForJson(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t codePoint = 0;
    size_t length = Utf8Sequence(text, pos, &codePoint);
    if (length == 0) {
      AppendHexByte(out, "\\u00", static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    switch (codePoint) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (IsControl(codePoint)) {
          AppendHexByte(out, "\\u00", static_cast<unsigned char>(codePoint));
        } else {
          out.append(text.substr(pos, length));
        }
    }
    pos += length;
  }
  return out;
}
