// The list's progress cell: which Status texts draw as a progress bar.
#include "app/check_list_ctrl.h"

#include <gtest/gtest.h>

namespace {

struct PercentCase {
  const char* name;
  const char* text;
  int percent;  // -1: no bar
};

class TransferPercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(TransferPercentTest, ReadsTheTransfersTail) {
  EXPECT_EQ(TransferPercent(QString::fromUtf8(GetParam().text)), GetParam().percent);
}

const PercentCase kCases[] = {
    {"Start", "Receiving 0 %", 0},
    {"Middle", "Receiving 42 %", 42},
    {"End", "Receiving 100 %", 100},
    {"AppendedAfterOtherTexts", "Stopping measurement... Receiving 7 %", 7},
    {"AnyDeviceText", "Empfange 55 %", 55},
    {"AboveHundred", "Receiving 101 %", -1},
    {"Negative", "Receiving -3 %", -1},
    {"NoBlankBeforeSign", "Receiving 42%", -1},
    {"TextAfterThePercentage", "Receiving 42 % Cancelled by user", -1},
    {"NoNumber", "Receiving %", -1},
    {"Plain", "Finished", -1},
    {"Empty", "", -1},
    {"Huge", "Receiving 99999999999999999999 %", -1},
};

INSTANTIATE_TEST_SUITE_P(StatusTexts, TransferPercentTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
