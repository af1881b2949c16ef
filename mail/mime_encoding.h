#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Transfer encodings of the mail client.
namespace mail {

// RFC 4648 base64 with "=" padding, no line breaks.
std::string Base64Encode(const void* data, size_t size);

// UTF-8 to ISO-8859-1. Characters beyond U+00FF become "?"; bytes that are not
// valid UTF-8 are taken as ISO-8859-1 already.
std::string Utf8ToLatin1(std::string_view text);

// Quoted-printable (RFC 2045 section 6.7) of 8-bit text. CR LF and a bare LF
// are line breaks (written as CR LF); lines are broken softly at 76
// characters. A "." that opens a line is encoded too, so that no line of the
// body can end the SMTP data early.
std::string QuotedPrintableEncode(std::string_view text);

}  // namespace mail
