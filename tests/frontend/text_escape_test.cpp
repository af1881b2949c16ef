#include "frontend/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
  const char* name;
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
        EscapeCase{"EmbeddedNul", std::string("a\0b", 3), "a\\x00b", "a\\u0000b"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

}  // namespace
