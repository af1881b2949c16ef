/*
 * Decodes text as UTF-8 and replaces characters that could act on a terminal, a JSON reader or a
 * window instead of being shown. Utf8Sequence validates one sequence, ForEachCharacter walks a
 * text with it, and each output routine supplies what to do with a valid character or a stray
 * byte. Terminal and JSON output share Escape and differ only in their EscapeStyle;
 * NeutraliseForWindow has its own handlers and rewrites format characters alone.
 */
#include "frontend/text_escape.h"

#include <cstdio>

namespace {

bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

void AppendHexByte(std::string& out, const char* prefix, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof(text), "%s%02x", prefix, byte);
  out += text;
}

// \uXXXX, as a surrogate pair above the first plane (RFC 8259, section 7).
void AppendJsonCodePoint(std::string& out, uint32_t codePoint) {
  char text[16];
  if (codePoint < 0x10000) {
    std::snprintf(text, sizeof(text), "\\u%04x", static_cast<unsigned>(codePoint));
  } else {
    uint32_t offset = codePoint - 0x10000;
    std::snprintf(text, sizeof(text), "\\u%04x\\u%04x",
                  static_cast<unsigned>(0xD800 + (offset >> 10)),
                  static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
  }
  out += text;
}

// Calls onByte(byte) for each byte that starts no UTF-8 sequence and
// onCharacter(codePoint, bytes) for each character, in order.
template <typename OnByte, typename OnCharacter>
void ForEachCharacter(std::string_view text, OnByte onByte, OnCharacter onCharacter) {
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t codePoint = 0;
    size_t length = Utf8Sequence(text, pos, &codePoint);
    if (length == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one: in C3 41 the C3 is
      // reported as a byte and the 41 still comes out as A.
      onByte(static_cast<unsigned char>(text[pos++]));
      continue;
    }
    onCharacter(codePoint, text.substr(pos, length));
    pos += length;
  }
}

struct EscapeStyle {
  const char* hexPrefix;                     // before two hex digits
  bool controlAsBytes;                       // a control as its UTF-8 bytes, else as its code point
  const char* (*named)(uint32_t codePoint);  // a short escape, or null
};

std::string Escape(std::string_view text, const EscapeStyle& style) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(
      text, [&](unsigned char byte) { AppendHexByte(out, style.hexPrefix, byte); },
      [&](uint32_t codePoint, std::string_view character) {
        // The short escapes come first because they also cover characters that are no controls,
        // such as the backslash, which would otherwise be copied unchanged.
        if (const char* named = style.named(codePoint)) {
          out += named;
        } else if (!IsControl(codePoint) && !IsFormatCharacter(codePoint)) {
          out.append(character);
        } else if (style.controlAsBytes) {
          for (char byte : character)
            AppendHexByte(out, style.hexPrefix, static_cast<unsigned char>(byte));
        } else {
          AppendJsonCodePoint(out, codePoint);
        }
      });
  return out;
}

struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

// Unicode category Cf (format) as of Unicode 15.1, with U+2065, the one
// unassigned code point amid the invisible operators and bidi isolates, and
// the line and paragraph separators U+2028 and U+2029.
constexpr CodePointRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

bool IsFormatCharacter(uint32_t codePoint) {
  for (const CodePointRange& range : kFormatCharacters) {
    // The early exit needs kFormatCharacters sorted ascending without overlaps; a range added out
    // of order could be missed. U+2030 stops at the range that starts with 0x2060.
    if (codePoint < range.first) return false;
    if (codePoint <= range.last) return true;
  }
  return false;
}

std::string NeutraliseForWindow(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(
      // Not UTF-8: the window shows a replacement character for it anyway.
      text, [&](unsigned char byte) { out += static_cast<char>(byte); },
      [&](uint32_t codePoint, std::string_view character) {
        // Controls such as tab and line feed are not format characters and pass through.
        if (!IsFormatCharacter(codePoint)) {
          out.append(character);
          return;
        }
        char name[16];
        std::snprintf(name, sizeof(name), "<U+%04X>", static_cast<unsigned>(codePoint));
        out += name;
      });
  return out;
}

// *codePoint is written only on success, so a caller must look at the length first. For C3 A9 the
// lead gives 3, and 3 shifted left by 6 with 0x29 added is 0xE9, length 2.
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
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // C0 AF decodes to 0x2F, below the smallest value that needs two bytes, and is refused as
  // overlong; F4 90 80 80 gives 0x110000, past the last code point.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

std::string EscapeForTerminal(std::string_view text) {
  return Escape(text, {"\\x", true, [](uint32_t codePoint) -> const char* {
                         switch (codePoint) {
                           case 0x1B:
                             return "\\e";
                           case '\t':
                             return "\\t";
                           case '\n':
                             return "\\n";
                           case '\r':
                             return "\\r";
                           // Doubling keeps a backslash in the text apart from the escapes: a real
                           // line feed shows as \n, a backslash followed by the letter n as \\n.
                           case '\\':
                             return "\\\\";
                         }
                         return nullptr;
                       }});
}

std::string EscapeForJson(std::string_view text) {
  return Escape(text, {"\\u00", false, [](uint32_t codePoint) -> const char* {
                         switch (codePoint) {
                           case '"':
                             return "\\\"";
                           case '\\':
                             return "\\\\";
                           case '\b':
                             return "\\b";
                           case '\f':
                             return "\\f";
                           case '\n':
                             return "\\n";
                           case '\r':
                             return "\\r";
                           case '\t':
                             return "\\t";
                         }
                         return nullptr;
                       }});
}
