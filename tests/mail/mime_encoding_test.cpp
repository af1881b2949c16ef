/*
 * Checks the mail code's Base64, Latin-1 and quoted-printable conversions against tables of input
 * and expected output. The three suites share one case type and one naming function, and gtest
 * runs a suite's test body once for each row of its table. The quoted-printable test also measures
 * every line it gets back, whatever the row expects.
 */
#include "mail/mime_encoding.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

struct Case {
  const char* name;
  // A std::string with its own length can hold a zero byte, as the HighBytes row needs.
  std::string input;
  std::string expected;
};

// gtest takes only letters, digits and underscores here, and a name may occur once per suite.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class Base64Test : public ::testing::TestWithParam<Case> {};

TEST_P(Base64Test, Encodes) {
  const Case& c = GetParam();
  EXPECT_EQ(mail::Base64Encode(c.input.data(), c.input.size()), c.expected);
}

// RFC 4648 section 10, and bytes that reach both ends of the alphabet.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Test,
    ::testing::Values(Case{"Empty", "", ""}, Case{"One", "f", "Zg=="}, Case{"Two", "fo", "Zm8="},
                      Case{"Three", "foo", "Zm9v"}, Case{"Four", "foob", "Zm9vYg=="},
                      Case{"Five", "fooba", "Zm9vYmE="}, Case{"Six", "foobar", "Zm9vYmFy"},
                      Case{"HighBytes", std::string("\xFF\xFE\x00", 3), "//4A"}),
    CaseName);

class Latin1Test : public ::testing::TestWithParam<Case> {};

TEST_P(Latin1Test, Converts) {
  const Case& c = GetParam();
  EXPECT_EQ(mail::Utf8ToLatin1(c.input), c.expected);
}

// A character beyond Latin-1 becomes one '?', however many bytes it had: the three of the euro
// sign and the four of the emoji give one each. Bytes that form no valid UTF-8 pass through
// unchanged. The literals are split after \xFC where a hex digit follows, since the escape would
// otherwise swallow the "fe" of "fen".
INSTANTIATE_TEST_SUITE_P(Texts, Latin1Test,
                         ::testing::Values(Case{"Ascii", "Plant 1", "Plant 1"},
                                           Case{"Umlauts", "Prüfen für Ändern ß",
                                                "Pr\xFC"
                                                "fen f\xFCr \xC4ndern \xDF"},
                                           Case{"BeyondLatin1", "5 €", "5 ?"},
                                           Case{"FourByte", "a😀b", "a?b"},
                                           Case{"LoneLatin1Byte", "f\xFCr", "f\xFCr"},
                                           Case{"TruncatedSequence", "ab\xC3", "ab\xC3"},
                                           Case{"OverlongForm", "\xE0\x80\xAF", "\xE0\x80\xAF"}),
                         CaseName);

class QuotedPrintableTest : public ::testing::TestWithParam<Case> {};

TEST_P(QuotedPrintableTest, Encodes) {
  const Case& c = GetParam();
  const std::string encoded = mail::QuotedPrintableEncode(c.input);
  EXPECT_EQ(encoded, c.expected);
  std::istringstream lines(encoded);
  for (std::string line; std::getline(lines, line);) {
    // getline cuts at the LF and leaves the CR on the line, hence 77 and not 76.
    EXPECT_LE(line.size(), 77u) << "line longer than 76 characters plus CR";
  }
}

// A soft break leaves 75 characters and the '=' on a line, 76 together. After 74 characters "=FC"
// would no longer fit before that '=', so the escape moves to the next line whole. A dot is
// escaped only where it opens a line, also one begun by a soft break, because SMTP gives a leading
// dot a meaning of its own.
INSTANTIATE_TEST_SUITE_P(
    Rules, QuotedPrintableTest,
    ::testing::Values(
        Case{"PlainText", "All clear", "All clear"},
        Case{"EightBit",
             "Pr\xFC"
             "fen",
             "Pr=FCfen"},
        Case{"EqualsSign", "a=b", "a=3Db"}, Case{"LineBreakKept", "a\r\n\r\nb", "a\r\n\r\nb"},
        Case{"BareLineFeed", "a\nb", "a\r\nb"}, Case{"BareCarriageReturn", "a\rb", "a=0Db"},
        Case{"SpaceBeforeBreak", "end \r\nnext", "end=20\r\nnext"},
        Case{"TabAtEnd", "end\t", "end=09"}, Case{"InnerSpace", "a b", "a b"},
        Case{"DotOpensLine", ".\r\n..x", "=2E\r\n=2E.x"},
        Case{"SoftBreak", std::string(100, 'x'),
             std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
        Case{"EscapeNotSplit", std::string(74, 'x') + "\xFC", std::string(74, 'x') + "=\r\n=FC"},
        Case{"DotAfterSoftBreak", std::string(75, 'x') + ".", std::string(75, 'x') + "=\r\n=2E"}),
    CaseName);

}  // namespace
