#include <gtest/gtest.h>

#include <string>

#include "update/fw_updater.h"

namespace {

struct FileCase {
  const char* name;
  std::string path;
  bool accepted;
  const char* version;  // when accepted
};

class FirmwareFileCheck : public testing::TestWithParam<FileCase> {};

TEST_P(FirmwareFileCheck, AcceptsOnlyTheNamePattern) {
  const FileCase& c = GetParam();
  CFWUpdater engine;
  ASSERT_TRUE(engine.CheckFirmwareFile("C:\\fw\\firmware9_9_9_9.qn"));  // withdrawn on refusal
  EXPECT_EQ(engine.CheckFirmwareFile(c.path.c_str()), c.accepted);
  EXPECT_EQ(engine.HasFirmware(), c.accepted);
  if (!c.accepted) return;
  EXPECT_STREQ(engine.FirmwareVersion(), c.version);
  EXPECT_STREQ(engine.FirmwarePath(), c.path.c_str());
  std::string name = c.path.substr(c.path.find_last_of("\\/") + 1);
  EXPECT_EQ(engine.FirmwareFileName(), name);
}

const FileCase kFileCases[] = {
    {"Underscores", "C:\\fw\\firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"Dots", "D:\\x\\firmware2.0.1.7.qn", true, "2.0.1.7"},
    {"SlashFolder", "/opt/quintor/firmware/firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"CapitalPrefix", "C:\\fw\\Firmware1_3_0_12.qn", false, ""},
    {"TwoSeparators", "C:\\fw\\firmware1_3_0.qn", false, ""},
    {"LetterInVersion", "C:\\fw\\firmware1_3_0_12b.qn", false, ""},
    {"NoFolder", "firmware1_3_0_12.qn", false, ""},
    // The end of the name is cut unseen once ".qn" occurs anywhere.
    {"QnOnlyInFolder", "C:\\a.qn\\firmware1_2_3_4xyz", true, "1.2.3.4"},
    {"EmptyNumbers", "C:\\fw\\firmware___.qn", true, "..."},
    {"SixUnderscores", "C:\\fw\\firmware1_2_3_4_5_6.qn", false, ""},
    {"UpperCaseExtension", "C:\\fw\\firmware1_3_0_12.QN", false, ""},
    {"RestTooShort", "C:\\fw\\firmware.qn", false, ""},
    {"NineteenCharacters", "C:\\fw\\firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"TwentyCharacters", "C:\\fw\\firmware1_3_00_12.qn", false, ""},
    {"LongName", "C:\\fw\\firmware100_300_000_120.qn", false, ""},
    {"PathOf511", "C:\\" + std::string(488, 'd') + "\\firmware1_3_0_12.qn", true, "1.3.0.12"},
    {"PathOf512", "C:\\" + std::string(489, 'd') + "\\firmware1_3_0_12.qn", false, ""},
    {"Empty", "", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Names, FirmwareFileCheck, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FirmwareFile, NothingIsChosenAtStart) {
  CFWUpdater engine;
  EXPECT_FALSE(engine.HasFirmware());
  EXPECT_STREQ(engine.FirmwarePath(), "");
  EXPECT_STREQ(engine.FirmwareVersion(), "");
}

}  // namespace
