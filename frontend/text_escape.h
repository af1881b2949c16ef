#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Texts that come from devices reach a terminal or a JSON reader only through
// these functions, so a device cannot move the cursor or break a document.

// Length of the well-formed UTF-8 sequence at pos (1 to 4) and its code point;
// 0 when the bytes there are no such sequence (overlong forms, surrogates and
// values above U+10FFFF included).
size_t Utf8Sequence(std::string_view text, size_t pos, uint32_t* codePoint);

// Invisible characters that change how the text around them shows: the
// Unicode format characters (category Cf: the bidirectional embeddings,
// overrides and isolates U+202A to U+202E and U+2066 to U+2069, the marks
// U+200E, U+200F and U+061C, zero-width characters, tags and the like) and
// the line and paragraph separators U+2028 and U+2029. A host name with
// U+202E would show "ABC" as "CBA".
bool IsFormatCharacter(uint32_t codePoint);

// For a terminal: backslash doubled, ESC as \e, tab, line feed and carriage
// return as \t \n \r, every other C0 or C1 control, DEL and every format
// character as \xNN (per byte), and bytes that form no UTF-8 character as
// \xNN.
std::string EscapeForTerminal(std::string_view text);

// The inside of a JSON string (RFC 8259, section 7): quote and backslash
// escaped, controls as \b \f \n \r \t or \u00XX; DEL and the C1 controls as
// \u00XX too, format characters as \uXXXX (a surrogate pair above U+FFFF).
// A byte that forms no UTF-8 character is read as Latin-1 and written as
// \u00XX, so the document stays valid UTF-8 (RFC 8259, section 8.1).
std::string EscapeForJson(std::string_view text);

// For the window, which shows text rather than escapes: every format
// character as a visible "<U+XXXX>"; everything else as it stands.
std::string NeutraliseForWindow(std::string_view text);
