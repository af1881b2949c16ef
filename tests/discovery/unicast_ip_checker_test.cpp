/*
 * Checks how address texts are parsed and that a check ending early leaves its outputs alone.
 * Parsing is driven by a table of texts and expected values. The checker tests use a known list
 * that claims every address, so each check stops at an invalid text or at the list, before any
 * device would have to answer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "discovery/device_state_record.h"
#include "discovery/known_devices.h"
#include "discovery/unicast_ip_checker.h"

namespace {

constexpr uint32_t kInvalid = CUnicastIPChecker::kInvalidAddress;

struct ParseCase {
  const char* name;
  const char* text;
  uint32_t expected;
};

class ParseIPTextTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIPTextTest, Parses) {
  EXPECT_EQ(CUnicastIPChecker::ParseIPText(GetParam().text), GetParam().expected)
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIPTextTest,
    testing::Values(
        ParseCase{"Dotted", "192.168.0.1", 0xC0A80001},
        ParseCase{"SevenCharacters", "1.2.3.4", 0x01020304},
        ParseCase{"TrailingBlank", "192.168.100.200 ", kInvalid},
        ParseCase{"SixteenCharactersOctal", "010.010.010.0100", 0x08080840},
        ParseCase{"LongestValid", "255.255.255.254", 0xFFFFFFFE},
        ParseCase{"ThreeParts", "1.2.3", kInvalid}, ParseCase{"FiveParts", "1.2.3.4.5", kInvalid},
        ParseCase{"PartAbove255", "256.1.1.1", kInvalid},
        ParseCase{"LastPartAbove255", "1.1.1.256", kInvalid},
        ParseCase{"EmptyPart", "1..2.3", kInvalid}, ParseCase{"TrailingDot", "1.2.3.4.", kInvalid},
        ParseCase{"OctalPart", "010.0.0.1", 0x08000001},
        ParseCase{"BadOctalPart", "08.1.1.1", kInvalid}, ParseCase{"Blank", "1.2.3. 4", kInvalid},
        ParseCase{"Letter", "1.2.3.a", kInvalid}, ParseCase{"HexPrefix", "0x1.2.3.4", kInvalid},
        ParseCase{"Zero", "0.0.0.0", 0}, ParseCase{"Broadcast", "255.255.255.255", kInvalid},
        ParseCase{"TooLong", "0001.0002.0003.04", kInvalid}, ParseCase{"Empty", "", kInvalid}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ParseIPTextTest, NullIsInvalid) {
  EXPECT_EQ(CUnicastIPChecker::ParseIPText(nullptr), kInvalid);
}

// Remembers the last address it was asked about; 0 means that it has not been asked.
class ListedEverything : public IKnownDevices {
 public:
  bool IsKnownDevice(uint32_t address) override {
    asked = address;
    return true;
  }
  uint32_t asked = 0;
};

TEST(UnicastIPCheckerTest, InvalidAndListedLeaveTheOutputsAlone) {
  ListedEverything known;
  CUnicastIPChecker checker(&known);
  DeviceStateRecord record{};
  CopyFieldText(record.HostName, "untouched");
  // An arbitrary value that neither check may overwrite.
  uint32_t address = 77;

  EXPECT_EQ(checker.CheckIPText("1.2.3", address, record), IPCheckResult::InvalidAddress);
  // An invalid text must be refused before the known list is consulted.
  EXPECT_EQ(known.asked, 0u);
  EXPECT_EQ(checker.CheckIPText("10.1.2.3", address, record), IPCheckResult::AlreadyListed);
  EXPECT_EQ(known.asked, 0x0A010203u);
  EXPECT_EQ(checker.CheckIP(0x0A010204, record), IPCheckResult::AlreadyListed);
  EXPECT_EQ(known.asked, 0x0A010204u);
  EXPECT_EQ(address, 77u);
  EXPECT_EQ(FieldText(record.HostName), "untouched");
}

}  // namespace
