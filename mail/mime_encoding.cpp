/*
 * Turns raw bytes into base64 and 8-bit text into quoted-printable, so that both can travel as
 * ASCII. Body text takes two steps: Utf8ToLatin1 reduces it to one byte per character, then
 * QuotedPrintableEncode escapes what may not stand literally. The functions share no state and
 * each returns a new string.
 */
#include "mail/mime_encoding.h"

#include <cstdint>

namespace mail {

std::string Base64Encode(const void* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const size_t rest = size - i;
  if (rest == 0) return out;
  // One byte left gives two characters and "==", two give three and "=": "M" (0x4D) becomes
  // "TQ==".
  uint32_t group = bytes[i] << 16;
  if (rest == 2) group |= bytes[i + 1] << 8;
  out += kAlphabet[(group >> 18) & 63];
  out += kAlphabet[(group >> 12) & 63];
  out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  out += '=';
  return out;
}

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not a valid sequence.
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t& codePoint) {
  const auto lead = static_cast<uint8_t>(text[i]);
  size_t length = 0;
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Overlong three- and four-byte forms are not valid UTF-8.
  if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000)) return 0;
  return length;
}

}  // namespace

std::string Utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    uint32_t codePoint = 0;
    // ASCII and invalid bytes both get length 0 and are copied unchanged, so the loop moves on by
    // at least one byte.
    const size_t length = byte < 0x80 ? 0 : DecodeUtf8(text, i, codePoint);
    if (length == 0) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // The bytes C3 A9 decode to U+00E9 and become the single byte E9; the euro sign, U+20AC,
    // becomes "?".
    out += codePoint <= 0xFF ? static_cast<char>(codePoint) : '?';
    i += length;
  }
  return out;
}

std::string QuotedPrintableEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr size_t kMaxLine = 76;
  std::string out;
  out.reserve(text.size() * 3 / 2);
  size_t lineLength = 0;
  // Takes a literal or a whole escape as one piece, so a soft break never splits "=3D". Lines stop
  // at 75 characters, and the "=" makes 76.
  auto put = [&](std::string_view piece) {
    // Keep room for the "=" of a soft break.
    if (lineLength + piece.size() > kMaxLine - 1) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      // Skips the CR of a pair so that one break is written; a lone CR falls through and is
      // escaped as "=0D".
      if (byte == '\r') ++i;
      out += "\r\n";
      lineLength = 0;
      continue;
    }
    // A blank at the end of a line is written as "=20" or "=09", since mail transport may strip
    // trailing white space.
    const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n' ||
                          (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    const bool literal =
        (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !lineEnds);
    // A soft break can also put the dot at the start of a line.
    const bool opensLine = lineLength == 0 || lineLength + 1 > kMaxLine - 1;
    if (literal && !(byte == '.' && opensLine)) {
      put(text.substr(i, 1));
      continue;
    }
    const char escaped[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
    put(std::string_view(escaped, 3));
  }
  return out;
}

}  // namespace mail
