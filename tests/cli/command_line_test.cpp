/*
 * Runs command lines through ParseCommandLine and compares the outcome with expected values, and
 * does the same for UsageErrorText, HelpText and platform::ParseTimeScale. A list of words goes
 * through the Parse helper, which fills a CommandLine and an error text; the tests then read the
 * fields of accepted lines, and the error, command and hint of rejected ones. Tables of cases
 * drive the parameterised suites, so a new row is a new test. The plain tests parse several lines
 * in a row into one CommandLine, which works only if a parse leaves nothing over from the one
 * before.
 */
#include "cli/command_line.h"
#include "platform/time_scale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cli/case_name.h"
#include "tests/cli/expected_help.h"

namespace {

// Builds an argument array as main() would get it, so that cases list just the words after the
// program name. Returns the parser's verdict and leaves its results in line and error.
bool Parse(const std::vector<std::string>& words, CommandLine& line, std::string& error) {
  // The program name takes slot 0, so an empty word list still gives an argument count of 1, which
  // is the "no command given" case.
  std::vector<const char*> argv = {"qmt"};
  // The pointers borrow the characters of words, which is often a temporary that is gone by the
  // next statement. The tests read line after that, so whatever the parser keeps there must not
  // point into argv.
  for (const std::string& word : words) argv.push_back(word.c_str());
  // No null pointer closes the array, unlike the argv of main(), so the count is the sole mark of
  // its end.
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
}

// A line that must be rejected, with the outcome expected. Rows that leave out the command expect
// CliCommand::None, which is the hint to the general help.
struct UsageErrorCase {
  const char* name;
  // Words as the shell would pass them, without the program name. One entry is one argument, even
  // if it holds spaces.
  std::vector<std::string> words;
  // The bare cause, without the program name in front or the help hint behind; the test adds both
  // when it checks the full message.
  std::string error;
  // The command the error's hint points to.
  CliCommand command = CliCommand::None;
};

class UsageErrorTest : public testing::TestWithParam<UsageErrorCase> {};

// How a usage error names the program, and the help it points to.
const std::map<CliCommand, std::string> kProgramOf = {
    {CliCommand::None, "qmt"},          {CliCommand::Search, "qmt search"},
    {CliCommand::Check, "qmt check"},   {CliCommand::Import, "qmt import"},
    {CliCommand::Update, "qmt update"}, {CliCommand::Notify, "qmt notify"},
    {CliCommand::Keys, "qmt keys"},     {CliCommand::History, "qmt history"}};

// Checks a rejected line in two stages: first the cause and command that the parser leaves behind,
// then the message UsageErrorText makes of them. The second stage feeds on the parser's own
// output, so a wrong command shows up in both.
TEST_P(UsageErrorTest, NamesTheCauseAndTheHelpToRead) {
  CommandLine line;
  std::string error;
  EXPECT_FALSE(Parse(GetParam().words, line, error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(line.command, GetParam().command);
  // at() throws for a command that is not in the map, so a case for a new command needs an entry
  // there too.
  const std::string program = kProgramOf.at(GetParam().command);
  // For the words {"check"} this gives "qmt check: needs at least one ADDRESS; see 'qmt check
  // --help'".
  EXPECT_EQ(UsageErrorText(line.command, error),
            program + ": " + GetParam().error + "; see '" + program + " --help'");
}

// The rows fix the exact wording, so changing a message means changing its row. Several numbers
// lie just outside their range: 0 and 257 for 1 to 256, 600001 for 0 to 600000, 9 for 0 to 8. A
// value may begin with a dash: in --kind -1 the -1 is refused as a number, not as an unknown
// option. With --time-scale 0.02 search the expected command is None, while --fast check expects
// Check. GoogleTest requires the generated names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Errors, UsageErrorTest,
    testing::Values(
        UsageErrorCase{"NoCommand", {}, "no command given"},
        UsageErrorCase{"OnlyGlobalOptions", {"--debug"}, "no command given"},
        UsageErrorCase{"UnknownCommand", {"serch"}, "unknown command 'serch'"},
        UsageErrorCase{
            "UnknownCommandAfterOption", {"--debug", "serch"}, "unknown command 'serch'"},
        UsageErrorCase{
            "UnknownOption", {"search", "--fast"}, "unknown option '--fast'", CliCommand::Search},
        UsageErrorCase{"UnknownOptionBeforeCommand",
                       {"--fast", "check", "10.0.0.1"},
                       "unknown option '--fast'",
                       CliCommand::Check},
        UsageErrorCase{"TimeScaleIsNoOption",
                       {"--time-scale", "0.02", "search"},
                       "unknown option '--time-scale'"},
        UsageErrorCase{"TimeScaleAfterCommand",
                       {"search", "--time-scale=0.02"},
                       "unknown option '--time-scale'",
                       CliCommand::Search},
        UsageErrorCase{"OptionOfOtherCommand",
                       {"search", "--all"},
                       "--all is an option of update only",
                       CliCommand::Search},
        UsageErrorCase{"OptionOfOtherCommandBeforeCommand",
                       {"--firmware", "f.qn", "search"},
                       "--firmware is an option of update only",
                       CliCommand::Search},
        UsageErrorCase{"FormatForUpdate",
                       {"--format", "json", "update", "--firmware", "f", "--all"},
                       "--format goes with --dry-run",
                       CliCommand::Update},
        UsageErrorCase{"TableFormatForUpdate",
                       {"update", "--format", "table", "--firmware", "f", "--all"},
                       "--format goes with --dry-run",
                       CliCommand::Update},
        UsageErrorCase{"ReportWithDryRun",
                       {"update", "--dry-run", "--report", "r.json", "--firmware", "f", "--all"},
                       "--report goes with a campaign; a dry run prints its list",
                       CliCommand::Update},
        UsageErrorCase{"DryRunOfSearch",
                       {"search", "--dry-run"},
                       "--dry-run is an option of update only",
                       CliCommand::Search},
        UsageErrorCase{"DryRunTakesNoValue",
                       {"update", "--dry-run=1", "--firmware", "f", "--all"},
                       "--dry-run takes no value",
                       CliCommand::Update},
        UsageErrorCase{"CommandOptionWithoutCommand",
                       {"--firmware", "f.qn"},
                       "no command given for --firmware"},
        UsageErrorCase{"MissingValue",
                       {"update", "--all", "--firmware"},
                       "--firmware needs a value",
                       CliCommand::Update},
        UsageErrorCase{
            "ValueOnFlag", {"update", "--all=yes"}, "--all takes no value", CliCommand::Update},
        UsageErrorCase{"BadFormat",
                       {"search", "--format", "xml"},
                       "--format must be table, json or csv, not 'xml'",
                       CliCommand::Search},
        UsageErrorCase{"BadFormatBeforeCommand",
                       {"--format=xml", "search"},
                       "--format must be table, json or csv, not 'xml'",
                       CliCommand::Search},
        UsageErrorCase{"SearchOperand",
                       {"search", "10.0.0.1"},
                       "takes no operands, got '10.0.0.1'",
                       CliCommand::Search},
        UsageErrorCase{
            "CheckWithoutAddress", {"check"}, "needs at least one ADDRESS", CliCommand::Check},
        UsageErrorCase{"ImportWithoutFile", {"import"}, "needs a FILE", CliCommand::Import},
        UsageErrorCase{
            "ImportTwoFiles", {"import", "a.txt", "b.txt"}, "takes one FILE", CliCommand::Import},
        UsageErrorCase{"UpdateWithoutFirmware",
                       {"update", "--all"},
                       "needs --firmware PATH",
                       CliCommand::Update},
        UsageErrorCase{"UpdateAllAndAddresses",
                       {"update", "--firmware", "f", "--all", "10.0.0.1"},
                       "takes --all or addresses, not both",
                       CliCommand::Update},
        UsageErrorCase{"UpdateAllWithoutSearch",
                       {"update", "--firmware", "f", "--all", "--no-search"},
                       "--all needs the search; --no-search goes with addresses",
                       CliCommand::Update},
        UsageErrorCase{"UpdateWithoutDevices",
                       {"update", "--firmware", "f"},
                       "needs --all or at least one ADDRESS",
                       CliCommand::Update},
        UsageErrorCase{"ParallelZero",
                       {"update", "--firmware", "f", "--all", "--parallel", "0"},
                       "--parallel needs a number from 1 to 256, not '0'",
                       CliCommand::Update},
        UsageErrorCase{"ParallelAboveTheBound",
                       {"update", "--firmware", "f", "--all", "--parallel=257"},
                       "--parallel needs a number from 1 to 256, not '257'",
                       CliCommand::Update},
        UsageErrorCase{"ParallelNoNumber",
                       {"update", "--firmware", "f", "--all", "--parallel", "4x"},
                       "--parallel needs a number from 1 to 256, not '4x'",
                       CliCommand::Update},
        UsageErrorCase{"CanaryNegative",
                       {"update", "--firmware", "f", "--all", "--canary=-1"},
                       "--canary needs a number from 1 to 10000, not '-1'",
                       CliCommand::Update},
        UsageErrorCase{"MaxFailuresHuge",
                       {"update", "--firmware", "f", "--all", "--max-failures", "99999999999"},
                       "--max-failures needs a number from 1 to 10000, not '99999999999'",
                       CliCommand::Update},
        UsageErrorCase{"MaxRateWithAUnitOfItsOwn",
                       {"update", "--firmware", "f", "--all", "--max-rate", "2MB"},
                       "--max-rate: the rate must be a number of bytes per second with an "
                       "optional k or M, such as 2M or 500k, not '2MB'",
                       CliCommand::Update},
        UsageErrorCase{"MaxRateBelowOneBlockASecond",
                       {"update", "--firmware", "f", "--all", "--max-rate=500"},
                       "--max-rate: the rate must be 0 (no cap) or from 1k to 10000M bytes per "
                       "second, not '500'",
                       CliCommand::Update},
        UsageErrorCase{"StartIntervalTooLong",
                       {"update", "--firmware", "f", "--all", "--start-interval", "600001"},
                       "--start-interval needs a number from 0 to 600000, not '600001'",
                       CliCommand::Update},
        UsageErrorCase{"MaxRateOfSearch",
                       {"search", "--max-rate", "2M"},
                       "--max-rate is an option of update only",
                       CliCommand::Search},
        UsageErrorCase{"ParallelOfSearch",
                       {"search", "--parallel", "4"},
                       "--parallel is an option of update only",
                       CliCommand::Search},
        UsageErrorCase{"Sha256TooShort",
                       {"update", "--firmware", "f", "--all", "--sha256", "3f2a"},
                       "--sha256 needs the file's SHA-256 (64 hex digits), not '3f2a'",
                       CliCommand::Update},
        UsageErrorCase{"RequireSignatureTakesNoValue",
                       {"update", "--firmware", "f", "--all", "--require-signature=0"},
                       "--require-signature takes no value",
                       CliCommand::Update},
        UsageErrorCase{"KeysWithoutAction",
                       {"keys"},
                       "needs import FILE, list or remove FINGERPRINT",
                       CliCommand::Keys},
        UsageErrorCase{"KeysUnknownAction",
                       {"keys", "add", "k.asc"},
                       "unknown action 'add': import, list or remove",
                       CliCommand::Keys},
        UsageErrorCase{
            "KeysImportWithoutFile", {"keys", "import"}, "import takes one FILE", CliCommand::Keys},
        UsageErrorCase{"KeysRemoveTwo",
                       {"keys", "remove", "A", "B"},
                       "remove takes one FINGERPRINT",
                       CliCommand::Keys},
        UsageErrorCase{
            "KeysListFile", {"keys", "list", "x"}, "list takes no operands", CliCommand::Keys},
        UsageErrorCase{"KeysImportFormat",
                       {"keys", "import", "k.asc", "--format", "json"},
                       "--format goes with list",
                       CliCommand::Keys},
        UsageErrorCase{"NotifyWithoutKind", {"notify"}, "needs --kind N", CliCommand::Notify},
        UsageErrorCase{"NotifyKindTooLarge",
                       {"notify", "--kind", "9"},
                       "--kind needs a number from 0 to 8, not '9'",
                       CliCommand::Notify},
        UsageErrorCase{"NotifyKindNegative",
                       {"notify", "--kind", "-1"},
                       "--kind needs a number from 0 to 8, not '-1'",
                       CliCommand::Notify},
        UsageErrorCase{"RetryWithAll",
                       {"update", "--firmware", "f", "--retry", "3", "--all"},
                       "--retry takes the devices of its campaign, not --all or addresses",
                       CliCommand::Update},
        UsageErrorCase{"RetryWithoutSearch",
                       {"update", "--firmware", "f", "--retry", "3", "--no-search"},
                       "--retry finds its devices by serial number in a search; not with "
                       "--no-search",
                       CliCommand::Update},
        UsageErrorCase{"RetryZero",
                       {"update", "--firmware", "f", "--retry", "0"},
                       "--retry needs a campaign number, not '0'",
                       CliCommand::Update},
        UsageErrorCase{"OtherFirmwareWithoutRetry",
                       {"update", "--firmware", "f", "--all", "--other-firmware"},
                       "--other-firmware goes with --retry",
                       CliCommand::Update},
        UsageErrorCase{"HistoryShowWithoutId",
                       {"history", "show"},
                       "history show needs one campaign ID",
                       CliCommand::History},
        UsageErrorCase{"HistoryShowNoNumber",
                       {"history", "show", "1;DROP"},
                       "history show needs a campaign number, not '1;DROP'",
                       CliCommand::History},
        UsageErrorCase{"HistoryUnknownVerb",
                       {"history", "purge"},
                       "unknown history command 'purge' (show, device, export or verify)",
                       CliCommand::History},
        UsageErrorCase{"HistoryVerifyOperand",
                       {"history", "verify", "1"},
                       "history verify takes no operands, got '1'",
                       CliCommand::History},
        UsageErrorCase{"HistoryBadDate",
                       {"history", "--since", "18.12.2026"},
                       "--since needs a date YYYY-MM-DD or a UTC time YYYY-MM-DDTHH:MM:SSZ, not "
                       "'18.12.2026'",
                       CliCommand::History},
        UsageErrorCase{"HistoryDateOutOfRange",
                       {"history", "--until", "2026-13-01"},
                       "--until needs a date YYYY-MM-DD or a UTC time YYYY-MM-DDTHH:MM:SSZ, not "
                       "'2026-13-01'",
                       CliCommand::History},
        UsageErrorCase{"SinceForUpdate",
                       {"update", "--firmware", "f", "--all", "--since", "2026-12-01"},
                       "--since is an option of history only",
                       CliCommand::Update}),
    clitest::CaseName<UsageErrorCase>);

TEST(CommandLineTest, UpdateWithEveryOption) {
  CommandLine line;
  std::string error;
  // Mixes the forms an option can take: before the command, with = and with a separate value. The
  // lone - must be read as the value of --password-file, and the -- ends the options, so that -x
  // after it is an operand.
  ASSERT_TRUE(Parse({"--debug", "update", "--firmware=fw/firmware1_3_0_12.qn", "--no-search",
                     "--password-file", "-", "--report", "r.json", "10.0.0.5", "--", "-x"},
                    line, error))
      << error;
  EXPECT_EQ(line.command, CliCommand::Update);
  EXPECT_TRUE(line.debug);
  EXPECT_TRUE(line.noSearch);
  EXPECT_EQ(line.firmware, "fw/firmware1_3_0_12.qn");
  EXPECT_EQ(line.passwordFile, "-");
  EXPECT_EQ(line.reportPath, "r.json");
  EXPECT_FALSE(line.all);
  // The -- itself is dropped, and operands from both sides of it form one list in the order given.
  EXPECT_EQ(line.operands, (std::vector<std::string>{"10.0.0.5", "-x"}));
  ASSERT_TRUE(Parse({"update", "--firmware", "f", "--no-search", "10.0.0.5"}, line, error))
      << error;
  EXPECT_TRUE(line.noSearch);
}

// An update accepts --format only together with --dry-run. Here the format comes before the
// command and the flag that permits it, so that rule can be judged only once the whole line has
// been read.
TEST(CommandLineTest, DryRunTakesAFormatOnEitherSide) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(
      Parse({"--format=csv", "update", "--firmware", "f", "--dry-run", "--all"}, line, error))
      << error;
  EXPECT_TRUE(line.dryRun);
  EXPECT_EQ(line.format, OutputFormat::Csv);
  // Parses into the same object on purpose: dryRun is still true from the line before and has to
  // go back to false.
  ASSERT_TRUE(Parse({"update", "--firmware", "f", "--all"}, line, error)) << error;
  EXPECT_FALSE(line.dryRun);
}

// Covers the rollout numbers in three states: not given, given, and given as 0 where 0 is allowed.
TEST(CommandLineTest, UpdateRolloutOptions) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"update", "--firmware", "f", "--all"}, line, error)) << error;
  // Not given: the setting decides, no canary, no failure limit.
  EXPECT_EQ(line.parallel, 0);
  // 0 can stand for "not given" here because the accepted range for --canary and --max-failures
  // starts at 1; an explicit 0 never gets this far.
  EXPECT_EQ(line.canary, 0);
  EXPECT_EQ(line.maxFailures, 0);
  // The rate and the start interval accept 0 as a real value, so they need -1 to mark that the
  // option was absent. Code that reads them must keep the two apart.
  EXPECT_EQ(line.maxRate, -1);
  EXPECT_EQ(line.startIntervalMs, -1);
  // 256 is the highest value --parallel accepts, the counterpart of the rejected 257 in the error
  // table.
  ASSERT_TRUE(Parse({"update", "--parallel", "256", "--firmware", "f", "--canary=2", "--all",
                     "--max-failures", "3", "--max-rate", "1.5M", "--start-interval=250"},
                    line, error))
      << error;
  EXPECT_EQ(line.parallel, 256);
  EXPECT_EQ(line.canary, 2);
  EXPECT_EQ(line.maxFailures, 3);
  // The M is a decimal million and may follow a fraction: 1.5 x 1000000 = 1500000 bytes per
  // second, not a multiple of 1024 x 1024.
  EXPECT_EQ(line.maxRate, 1500000);
  EXPECT_EQ(line.startIntervalMs, 250);
  // 0 lifts a cap the settings set.
  ASSERT_TRUE(Parse({"update", "--firmware", "f", "--all", "--max-rate=0", "--start-interval", "0"},
                    line, error))
      << error;
  // Must be 0 and not -1, or the explicit request would look like an option that was left out.
  EXPECT_EQ(line.maxRate, 0);
  EXPECT_EQ(line.startIntervalMs, 0);
}

// Checks the options that put conditions on the firmware file, then the keys command, whose action
// and argument travel as plain operands.
TEST(CommandLineTest, UpdateFirmwareTrustOptionsAndKeys) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"update", "--firmware", "f", "--all"}, line, error)) << error;
  EXPECT_TRUE(line.sha256.empty());
  EXPECT_FALSE(line.requireSignature);
  // 4 + 56 + 4 = 64 hex digits, the length --sha256 demands. The letters are upper case to show
  // that this spelling is accepted too.
  const std::string sum = "3F2A" + std::string(56, '0') + "00C1";
  ASSERT_TRUE(
      Parse({"update", "--firmware", "f", "--all", "--sha256=" + sum, "--require-signature"}, line,
            error))
      << error;
  // The digest comes back as typed, with its upper case letters, so a comparison with a computed
  // digest has to allow for case.
  EXPECT_EQ(line.sha256, sum);
  EXPECT_TRUE(line.requireSignature);
  // The format is valid because the action is list; the same option with keys import is a usage
  // error. It stands before the command, so the check has to wait for the action.
  ASSERT_TRUE(Parse({"--format", "json", "keys", "list"}, line, error)) << error;
  EXPECT_EQ(line.command, CliCommand::Keys);
  EXPECT_EQ(line.format, OutputFormat::Json);
  // The fingerprint is a single word with a space in it, as quoting in a shell would give. It has
  // to stay one operand, since remove takes exactly one.
  ASSERT_TRUE(Parse({"keys", "remove", "5DD3 2AD7"}, line, error)) << error;
  // The action stays in the list as operand 0, and its argument follows as operand 1. The operands
  // of the keys list line before must be gone.
  EXPECT_EQ(line.operands, (std::vector<std::string>{"remove", "5DD3 2AD7"}));
}

// Checks that the history bounds are turned into full UTC times with milliseconds, and that a
// retry is accepted without --all or addresses.
TEST(CommandLineTest, HistoryBoundsAndRetry) {
  CommandLine line;
  std::string error;
  // The last day of a year is used as the upper bound, so moving on to the next day has to carry
  // into the month and the year: 2026-12-31 becomes 2027-01-01.
  ASSERT_TRUE(Parse({"history", "device", "100", "--since", "2026-12-01", "--until=2026-12-31",
                     "--format", "csv"},
                    line, error))
      << error;
  EXPECT_EQ(line.command, CliCommand::History);
  EXPECT_EQ(line.operands, (std::vector<std::string>{"device", "100"}));
  // A bare date as the lower bound becomes midnight at the start of that day, so the day itself is
  // included.
  EXPECT_EQ(line.since, "2026-12-01T00:00:00.000Z");
  // A date as the upper bound takes in the whole day.
  EXPECT_EQ(line.until, "2027-01-01T00:00:00.000Z");
  ASSERT_TRUE(Parse({"history", "--until", "2026-12-18T10:30:00Z"}, line, error)) << error;
  // A bound with a time of day is not moved forward as a bare date is; it only gains the .000 for
  // the milliseconds.
  EXPECT_EQ(line.until, "2026-12-18T10:30:00.000Z");
  // --retry stands in for the device list, so the rule that an update needs --all or an address
  // must not apply. --other-firmware is accepted only alongside it.
  ASSERT_TRUE(
      Parse({"update", "--firmware", "f", "--retry", "12", "--other-firmware"}, line, error))
      << error;
  EXPECT_EQ(line.retry, 12);
  EXPECT_TRUE(line.otherFirmware);
}

// A command line, named.
struct WordsCase {
  const char* name;
  // Shared by the placement, version and help suites. The expected outcome is not part of the row
  // but is written in each test, so all rows of a suite must mean the same.
  std::vector<std::string> words;
};

// Where an option stands does not change what the line means.
class OptionPlacementTest : public testing::TestWithParam<WordsCase> {};

// The expected values are fixed here, so a new row must spell out this one check command: JSON
// format, debug on, search off, and the same two addresses.
TEST_P(OptionPlacementTest, GivesTheSameCommandLine) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse(GetParam().words, line, error)) << error;
  EXPECT_EQ(line.command, CliCommand::Check);
  EXPECT_EQ(line.format, OutputFormat::Json);
  EXPECT_TRUE(line.debug);
  EXPECT_TRUE(line.noSearch);
  // The order of the addresses counts, and options standing between them, as in AllAfter, must not
  // break up the list.
  EXPECT_EQ(line.operands, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// In AllBefore the word json comes ahead of check. The parser has to know that --format takes a
// value, or it would take json for the command.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionPlacementTest,
    testing::Values(
        WordsCase{"AllAfter",
                  {"check", "10.0.0.1", "--format", "json", "--debug", "--no-search", "10.0.0.2"}},
        WordsCase{"AllBefore",
                  {"--format", "json", "--debug", "--no-search", "check", "10.0.0.1", "10.0.0.2"}},
        WordsCase{"Mixed",
                  {"--debug", "--format=json", "check", "--no-search", "10.0.0.1", "10.0.0.2"}},
        WordsCase{
            "OperandsAfterDoubleDash",
            {"--format", "json", "--debug", "check", "--no-search", "--", "10.0.0.1", "10.0.0.2"}}),
    clitest::CaseName<WordsCase>);

// Lines that ask for the version or the help.
class VersionOptionTest : public testing::TestWithParam<WordsCase> {};

TEST_P(VersionOptionTest, NeedsNoCommand) {
  CommandLine line;
  std::string error;
  // A version request must win over the checks of the command: -V update names no firmware and no
  // devices, which would otherwise be a usage error.
  EXPECT_TRUE(Parse(GetParam().words, line, error)) << error;
  EXPECT_TRUE(line.version);
}

INSTANTIATE_TEST_SUITE_P(Lines, VersionOptionTest,
                         testing::Values(WordsCase{"Long", {"--version"}},
                                         WordsCase{"Short", {"-V"}},
                                         WordsCase{"AfterCommand", {"search", "--version"}},
                                         WordsCase{"BeforeCommand", {"-V", "update"}}),
                         clitest::CaseName<WordsCase>);

// A text for ParseTimeScale with its expected verdict. The scale counts only in valid rows; the 0
// in the others is a filler that is not compared.
struct ScaleCase {
  const char* name;
  const char* text;  // nullptr: unset
  bool valid;
  double scale;
};

class TimeScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(TimeScaleTest, ReadsOnlyPositiveNumbers) {
  // Starts from a value that no row expects, so a valid case passes only if the function writes
  // the result. That includes the unset and empty texts, which have to store 1.0 and not just
  // return true.
  double scale = -7.0;
  EXPECT_EQ(platform::ParseTimeScale(GetParam().text, scale), GetParam().valid);
  // After a rejection only the return value is checked; what is left in scale is not part of this
  // test.
  if (GetParam().valid) {
    EXPECT_DOUBLE_EQ(scale, GetParam().scale);
  }
}

// An unset or empty text means normal speed, not an error. The whole text must be a number, so
// 0.5x fails despite its valid start. The C library's number parsing accepts inf, so that needs a
// check for finite values as well as one for values above 0.
INSTANTIATE_TEST_SUITE_P(
    Values, TimeScaleTest,
    testing::Values(ScaleCase{"Unset", nullptr, true, 1.0}, ScaleCase{"Empty", "", true, 1.0},
                    ScaleCase{"Fraction", "0.02", true, 0.02}, ScaleCase{"Zero", "0", false, 0},
                    ScaleCase{"Negative", "-1", false, 0}, ScaleCase{"Text", "fast", false, 0},
                    ScaleCase{"TrailingText", "0.5x", false, 0},
                    ScaleCase{"Infinite", "inf", false, 0}),
    clitest::CaseName<ScaleCase>);

// Pairs a command with the stored text its help must equal; None stands for the general help of
// the program.
struct HelpCase {
  CliCommand command;
  // Given without the .txt ending. It also serves as the name of the test, so it has to be unique
  // and may hold only letters, digits and underscores.
  const char* file;  // in tests/cli/help/
};

class HelpTextTest : public testing::TestWithParam<HelpCase> {};

// Compares the help with a stored text character for character, so a change to the help, even in
// spacing, has to be made in both places.
TEST_P(HelpTextTest, IsTheWrittenText) {
  const std::string expected = clitest::ExpectedHelp(GetParam().file);
  // Stops on an empty expected text, which would otherwise match an empty help and let the test
  // pass without comparing anything. The message says which file to look at.
  ASSERT_FALSE(expected.empty()) << "tests/cli/help/" << GetParam().file << ".txt";
  EXPECT_EQ(HelpText(GetParam().command), expected);
}

// The lambda names each test after its file, for example
// Commands/HelpTextTest.IsTheWrittenText/search. A new command needs a row here and a text of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Commands, HelpTextTest,
    testing::Values(HelpCase{CliCommand::None, "qmt"}, HelpCase{CliCommand::Search, "search"},
                    HelpCase{CliCommand::Check, "check"}, HelpCase{CliCommand::Import, "import"},
                    HelpCase{CliCommand::Update, "update"}, HelpCase{CliCommand::Notify, "notify"},
                    HelpCase{CliCommand::Keys, "keys"}, HelpCase{CliCommand::History, "history"}),
    [](const testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.file); });

class HelpOptionTest : public testing::TestWithParam<WordsCase> {};

TEST_P(HelpOptionTest, NeedsNoOtherArgument) {
  CommandLine line;
  std::string error;
  // Help must be granted before the command's own requirements are checked: update --help has
  // neither firmware nor devices and still has to succeed.
  EXPECT_TRUE(Parse(GetParam().words, line, error)) << error;
  EXPECT_TRUE(line.help);
  // A bare --help or -h names no command, so there has to be a text for that case too. This does
  // not check which command's help was chosen.
  EXPECT_FALSE(HelpText(line.command).empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, HelpOptionTest,
                         testing::Values(WordsCase{"Long", {"--help"}},
                                         WordsCase{"AfterCommand", {"update", "--help"}},
                                         WordsCase{"Word", {"help", "update"}},
                                         WordsCase{"Short", {"-h"}}),
                         clitest::CaseName<WordsCase>);

TEST(CommandLineTest, FormatsAndNotify) {
  CommandLine line;
  std::string error;
  // The second operand, x, is no IP address, yet the line must be accepted: parsing does not judge
  // the form of an address. As --no-search takes no value, both words after it count as operands.
  ASSERT_TRUE(Parse({"check", "--format", "csv", "--no-search", "10.0.0.1", "x"}, line, error));
  EXPECT_EQ(line.format, OutputFormat::Csv);
  EXPECT_TRUE(line.noSearch);
  EXPECT_EQ(line.operands.size(), 2u);
  // 8 is the highest kind accepted, next to the 9 that the error table rejects.
  ASSERT_TRUE(Parse({"notify", "--kind", "8", "--config", "mail.ini"}, line, error));
  EXPECT_EQ(line.kind, 8);
  EXPECT_EQ(line.configPath, "mail.ini");
}

}  // namespace
