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

struct EscapeStyle {
  const char* hexPrefix;                     // before two hex digits
  bool controlAsBytes;                       // a control as its UTF-8 bytes, else as its code point
  const char* (*named)(uint32_t codePoint);  // a short escape, or null
};

}  // namespace

namespace {

std::string Escape(std::string_view text, const EscapeStyle& style) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t codePoint = 0;
    size_t length = Utf8Sequence(text, pos, &codePoint);
    if (length == 0) {
      AppendHexByte(out, style.hexPrefix, static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    std::string_view character = text.substr(pos, length);
    pos += length;
    if (const char* named = style.named(codePoint)) {
      out += named;
    } else if (!IsControl(codePoint)) {
      out.append(character);
    } else if (style.controlAsBytes) {
      for (char byte : character)
        AppendHexByte(out, style.hexPrefix, static_cast<unsigned char>(byte));
    } else {
      AppendHexByte(out, style.hexPrefix, static_cast<unsigned char>(codePoint));
    }
  }
  return out;
}

}  // namespace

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
