/*
 * Runs TransferPercent over a table of texts: a number counts only at the end, with a blank before
 * it and before the percent sign, and 250 is refused as above 100.
 */
#include "cli/progress_display.h"

#include <gtest/gtest.h>

#include "tests/cli/case_name.h"

namespace {

struct PercentCase {
  const char* name;
  const char* text;
  bool isPercent;
  int percent;
};

class TransferPercentTest : public testing::TestWithParam<PercentCase> {};

TEST_P(TransferPercentTest, ReadsTheTrailingNumber) {
  int percent = -1;
  EXPECT_EQ(TransferPercent(GetParam().text, &percent), GetParam().isPercent);
  if (GetParam().isPercent) {
    // The number is compared only where one is expected; the 0 in the refused cases is a filler
    // and says nothing about what the function leaves in percent.
    EXPECT_EQ(percent, GetParam().percent);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, TransferPercentTest,
                         testing::Values(PercentCase{"WithReplyText", "Uploading 40 %", true, 40},
                                         PercentCase{"EmptyReplyText", " 100 %", true, 100},
                                         PercentCase{"NoBlankBeforeNumber", "file5 %", false, 0},
                                         PercentCase{"AboveHundred", "x 250 %", false, 0},
                                         PercentCase{"NoNumber", "Upload finished", false, 0},
                                         PercentCase{"PercentWithoutBlank", "x 40%", false, 0}),
                         clitest::CaseName<PercentCase>);

}  // namespace
