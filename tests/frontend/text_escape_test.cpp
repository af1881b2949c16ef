#include "frontend/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Some literals in the cases are split in two because a hex escape takes in every hex digit that
// follows: written in one piece, "\x9b2J" would be read as the single value 9b2 and a J.
struct EscapeCase {
  const char* name;
  // A std::string and not a char pointer, so that a case can carry a NUL byte together with its
  // length.
  std::string input;
  std::string terminal;
  std::string json;
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, TerminalAndJson) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(EscapeForTerminal(c.input), c.terminal);
  EXPECT_EQ(EscapeForJson(c.input), c.json);
}

// The tag character F3 A0 80 81 is U+E0001. Less 0x10000 that is 0xD0001; its upper ten bits,
// 0x340, give the surrogate DB40 and its lower ten bits, 0x001, give DC01. The backslash is
// doubled in both forms, so an escape made here can be told from a backslash in the input; the
// double quote is escaped in JSON alone.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    testing::Values(
        EscapeCase{"Plain", "QN-13173025", "QN-13173025", "QN-13173025"},
        // A host name that would clear the screen and move the cursor home.
        EscapeCase{"CursorSequence", "a\x1b[2J\x1b[Hb", "a\\e[2J\\e[Hb", "a\\u001b[2J\\u001b[Hb"},
        EscapeCase{"LineBreaks", "x\r\ny\tz", "x\\r\\ny\\tz", "x\\r\\ny\\tz"},
        EscapeCase{"BellAndBackspace", "\a\b\f", "\\x07\\x08\\x0c", "\\u0007\\b\\f"},
        EscapeCase{"Delete", "a\x7f", "a\\x7f", "a\\u007f"},
        EscapeCase{"QuoteAndBackslash", "say \"hi\" \\o/", "say \"hi\" \\\\o/",
                   "say \\\"hi\\\" \\\\o/"},
        EscapeCase{"Utf8Passes", "M\xc3\xbcller \xe2\x82\xac", "M\xc3\xbcller \xe2\x82\xac",
                   "M\xc3\xbcller \xe2\x82\xac"},
        // U+009B is the one-character form of ESC [ on some terminals.
        EscapeCase{"C1ControlAsUtf8",
                   "a\xc2\x9b"
                   "2J",
                   "a\\xc2\\x9b2J", "a\\u009b2J"},
        EscapeCase{"Latin1ByteNoUtf8", "M\xfcller", "M\\xfcller", "M\\u00fcller"},
        EscapeCase{"BareC1Byte",
                   "\x9b"
                   "2J",
                   "\\x9b2J", "\\u009b2J"},
        EscapeCase{"TruncatedSequence", "ab\xe2\x82", "ab\\xe2\\x82", "ab\\u00e2\\u0082"},
        EscapeCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf", "\\u00c0\\u00af"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\u00ed\\u00a0\\u0080"},
        EscapeCase{"EmbeddedNul", std::string("a\0b", 3), "a\\x00b", "a\\u0000b"},
        // U+202E would show the host name "ABC" as "CBA".
        EscapeCase{"RightToLeftOverride",
                   "\xe2\x80\xae"
                   "ABC",
                   "\\xe2\\x80\\xaeABC", "\\u202eABC"},
        EscapeCase{"IsolatesAndMarks",
                   "a\xe2\x81\xa6"
                   "b\xe2\x81\xa9"
                   "c\xe2\x80\x8f"
                   "d\xd8\x9c",
                   "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9c\\xe2\\x80\\x8fd\\xd8\\x9c",
                   "a\\u2066b\\u2069c\\u200fd\\u061c"},
        EscapeCase{"ZeroWidthAndByteOrderMark", "x\xe2\x80\x8by\xef\xbb\xbf",
                   "x\\xe2\\x80\\x8by\\xef\\xbb\\xbf", "x\\u200by\\ufeff"},
        EscapeCase{"LineSeparator",
                   "a\xe2\x80\xa8"
                   "b",
                   "a\\xe2\\x80\\xa8b", "a\\u2028b"},
        // Tag characters lie above U+FFFF: a surrogate pair in JSON.
        EscapeCase{"TagCharacter", "\xf3\xa0\x80\x81", "\\xf3\\xa0\\x80\\x81", "\\udb40\\udc01"},
        // Printable neighbours of the format ranges pass.
        EscapeCase{"NeighboursPass", "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0",
                   "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0", "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xb0"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

struct WindowCase {
  const char* name;
  std::string input;
  std::string shown;
};

class WindowTextTest : public testing::TestWithParam<WindowCase> {};

// Markup passes unchanged, as the "Plain" case shows, so this function does no HTML escaping.
TEST_P(WindowTextTest, FormatCharactersBecomeVisible) {
  EXPECT_EQ(NeutraliseForWindow(GetParam().input), GetParam().shown);
}

// The bytes E2 81 A7 decode to 0x2000 + 0x40 + 0x27 = 0x2067 and show as <U+2067>. A code point
// above FFFF gets as many digits as it needs, as in <U+E0001>.
INSTANTIATE_TEST_SUITE_P(
    Texts, WindowTextTest,
    testing::Values(WindowCase{"Plain", "QN-17 <b>[*]</b>", "QN-17 <b>[*]</b>"},
                    WindowCase{"RightToLeftOverride",
                               "\xe2\x80\xae"
                               "ABC",
                               "<U+202E>ABC"},
                    WindowCase{"IsolateAndPop", "x\xe2\x81\xa7y\xe2\x81\xa9", "x<U+2067>y<U+2069>"},
                    WindowCase{"TagCharacter", "\xf3\xa0\x80\x81", "<U+E0001>"},
                    WindowCase{"Utf8Passes", "M\xc3\xbcller \xe2\x82\xac",
                               "M\xc3\xbcller \xe2\x82\xac"},
                    // Bytes that are no UTF-8 stay for the toolkit's own replacement.
                    WindowCase{"NoUtf8", "M\xfcller", "M\xfcller"}),
    [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(FormatCharacters, BidiControlsAndTheirNeighbours) {
  const uint32_t format[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202E,
                             0x2066, 0x2069, 0x00AD, 0xFEFF, 0xE007F};
  for (uint32_t c : format) EXPECT_TRUE(IsFormatCharacter(c)) << std::hex << c;
  // Several of these touch a format character directly: 00AC and 00AE enclose 00AD, 2010 follows
  // 200F, 202F follows 202E and E0080 follows E007F. A range that is one too long fails here.
  const uint32_t plain[] = {'A', 0x00AC, 0x00AE, 0x2010, 0x202F, 0x2070, 0xFFFD, 0xE0080};
  for (uint32_t c : plain) EXPECT_FALSE(IsFormatCharacter(c)) << std::hex << c;
}

}  // namespace
