#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Parse(const std::vector<std::string>& words, CommandLine& line, std::string& error) {
  std::vector<const char*> argv = {"qmt"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
}

struct UsageErrorCase {
  const char* name;
  std::vector<std::string> words;
  std::string error;
};

class UsageErrorTest : public testing::TestWithParam<UsageErrorCase> {};

TEST_P(UsageErrorTest, NamesTheCause) {
  CommandLine line;
  std::string error;
  EXPECT_FALSE(Parse(GetParam().words, line, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UsageErrorTest,
    testing::Values(
        UsageErrorCase{"NoCommand", {}, "no command given (try 'qmt --help')"},
        UsageErrorCase{"UnknownCommand", {"serch"}, "unknown command 'serch'"},
        UsageErrorCase{"UnknownOption", {"search", "--fast"}, "unknown option '--fast'"},
        UsageErrorCase{"OptionOfOtherCommand", {"search", "--all"}, "search does not take --all"},
        UsageErrorCase{"CommandOptionBeforeCommand",
                       {"--firmware", "f.qn", "update"},
                       "qmt does not take --firmware"},
        UsageErrorCase{
            "MissingValue", {"update", "--all", "--firmware"}, "--firmware needs a value"},
        UsageErrorCase{"ValueOnFlag", {"update", "--all=yes"}, "--all takes no value"},
        UsageErrorCase{"BadFormat",
                       {"search", "--format", "xml"},
                       "--format must be table, json or csv, not 'xml'"},
        UsageErrorCase{"ZeroTimeScale",
                       {"--time-scale", "0", "search"},
                       "--time-scale needs a positive number, not '0'"},
        UsageErrorCase{"TextTimeScale",
                       {"--time-scale=fast", "search"},
                       "--time-scale needs a positive number, not 'fast'"},
        UsageErrorCase{
            "SearchOperand", {"search", "10.0.0.1"}, "search takes no operands, got '10.0.0.1'"},
        UsageErrorCase{"CheckWithoutAddress", {"check"}, "check needs at least one ADDRESS"},
        UsageErrorCase{"ImportWithoutFile", {"import"}, "import needs a FILE"},
        UsageErrorCase{"ImportTwoFiles", {"import", "a.txt", "b.txt"}, "import takes one FILE"},
        UsageErrorCase{
            "UpdateWithoutFirmware", {"update", "--all"}, "update needs --firmware PATH"},
        UsageErrorCase{"UpdateAllAndAddresses",
                       {"update", "--firmware", "f", "--all", "10.0.0.1"},
                       "update takes --all or addresses, not both"},
        UsageErrorCase{"UpdateWithoutDevices",
                       {"update", "--firmware", "f"},
                       "update needs --all or at least one ADDRESS"},
        UsageErrorCase{"UpdateAllWithoutSearch",
                       {"update", "--firmware", "f", "--all", "--no-search"},
                       "update --all needs the search; --no-search takes addresses"},
        UsageErrorCase{"NotifyWithoutKind", {"notify"}, "notify needs --kind N"},
        UsageErrorCase{"NotifyKindTooLarge",
                       {"notify", "--kind", "9"},
                       "--kind needs a number from 0 to 8, not '9'"},
        UsageErrorCase{"NotifyKindNegative",
                       {"notify", "--kind", "-1"},
                       "--kind needs a number from 0 to 8, not '-1'"}),
    [](const testing::TestParamInfo<UsageErrorCase>& info) { return info.param.name; });

TEST(CommandLineTest, UpdateWithEveryOption) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"--time-scale", "0.01", "update", "--firmware=fw/firmware1_3_0_12.qn",
                     "--password-file", "-", "--report", "r.json", "10.0.0.5", "--", "-x"},
                    line, error))
      << error;
  EXPECT_EQ(line.command, CliCommand::Update);
  EXPECT_DOUBLE_EQ(line.timeScale, 0.01);
  EXPECT_EQ(line.firmware, "fw/firmware1_3_0_12.qn");
  EXPECT_EQ(line.passwordFile, "-");
  EXPECT_EQ(line.reportPath, "r.json");
  EXPECT_FALSE(line.all);
  EXPECT_FALSE(line.noSearch);
  EXPECT_EQ(line.operands, (std::vector<std::string>{"10.0.0.5", "-x"}));
  ASSERT_TRUE(Parse({"update", "--firmware", "f", "--no-search", "10.0.0.5"}, line, error))
      << error;
  EXPECT_TRUE(line.noSearch);
}

TEST(CommandLineTest, HelpNeedsNoOtherArgument) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"update", "--help"}, {"help", "update"}, {"-h"}}) {
    CommandLine line;
    std::string error;
    EXPECT_TRUE(Parse(words, line, error)) << error;
    EXPECT_TRUE(line.help);
    EXPECT_FALSE(HelpText(line.command).empty());
  }
}

TEST(CommandLineTest, FormatsAndNotify) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"check", "--format", "csv", "--no-search", "10.0.0.1", "x"}, line, error));
  EXPECT_EQ(line.format, OutputFormat::Csv);
  EXPECT_TRUE(line.noSearch);
  EXPECT_EQ(line.operands.size(), 2u);
  ASSERT_TRUE(Parse({"notify", "--kind", "8", "--config", "mail.ini"}, line, error));
  EXPECT_EQ(line.kind, 8);
  EXPECT_EQ(line.configPath, "mail.ini");
}

}  // namespace
