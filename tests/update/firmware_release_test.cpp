/*
 * Checks the order of two release texts, which is numeric part by part when both consist of four
 * numbers and by bytes otherwise. Each pair in the table is compared in both directions.
 */
#include "update/firmware_release.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct OrderCase {
  const char* name;
  std::string a;
  std::string b;
  int order;  // -1, 0 or 1
};

class ReleaseOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ReleaseOrder, ComparesNumbersWhereBothAreFourNumbers) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(CompareFirmwareReleases(c.a, c.b), c.order);
  // Swapping the texts must flip the sign exactly, and equal releases stay 0.
  EXPECT_EQ(CompareFirmwareReleases(c.b, c.a), -c.order);
}

// As numbers 10 comes after 9, but by bytes "1.10.0" comes before "1.9.0", because '1' is less
// than '9'. HighBytesAreLarge needs bytes compared as unsigned: as a signed char, \xff would be
// -1.
const OrderCase kOrderCases[] = {
    {"TenAfterNine", "1.10.0.0", "1.9.0.0", 1},
    {"FirstPartDecides", "10.0.0.0", "9.9.9.9", 1},
    {"LastPart", "1.3.0.12", "1.3.0.2", 1},
    {"Same", "1.3.0.12", "1.3.0.12", 0},
    {"LeadingZerosDoNotCount", "1.03.0.012", "1.3.0.12", 0},
    {"Zeros", "0.0.0.00", "0.0.0.0", 0},
    {"NumbersLongerThanAnyInteger", "1.100000000000000000000.0.0", "1.99999999999999999999.0.0", 1},
    // Either text not four numbers: byte order, as before.
    {"ThreePartsByBytes", "1.9.0", "1.10.0", 1},
    {"LetterByBytes", "1.9.0.0b", "1.10.0.0", 1},
    {"EmptyNumbersByBytes", "...", "1.0.0.0", -1},
    {"FiveParts", "1.0.0.0.1", "1.0.0.0", 1},
    {"TrailingDot", "1.0.0.0.", "1.0.0.0", 1},
    {"Empty", "", "1.0.0.0", -1},
    {"BothEmpty", "", "", 0},
    {"SignOrSpace", "+1.0.0.0", "1.0.0.0", -1},
    {"HighBytesAreLarge", "\xff", "9", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseOrder, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
