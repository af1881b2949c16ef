// The exit status of qmt update after its campaign, as a table; the netns
// test runs the same rules through the program against the simulator.
#include <gtest/gtest.h>

#include <string>

#include "cli/commands.h"
#include "tests/cli/case_name.h"

namespace {

// One row of the table: the end of a campaign and the exit status it must give. The name becomes
// the test's suffix.
struct ExitCase {
  const char* name;
  CampaignEnd end;
  int status;
};

class CampaignExitStatusTest : public testing::TestWithParam<ExitCase> {};

TEST_P(CampaignExitStatusTest, FollowsTheRules) {
  EXPECT_EQ(CampaignExitStatus(GetParam().end), GetParam().status);
}

// Fills CampaignEnd by position, so the order here must follow its fields. Rows without a stop
// keep interruptStatus at 130, which shows that the value is ignored unless stopped is set.
CampaignEnd End(unsigned failed, unsigned improper, bool unfinished, bool stoppedForFailures,
                bool reportFailed, bool stopped = false, int interruptStatus = 130) {
  return {failed, improper, unfinished, stoppedForFailures, reportFailed, stopped, interruptStatus};
}

// Each fault alone gives 1, and so do all together. A stop wins over faults: one failed device
// with a stop by SIGTERM gives 128 + 15 = 143, not 1.
const ExitCase kCases[] = {
    {"EveryDeviceUpdated", End(0, 0, false, false, false), 0},
    {"OneFailed", End(1, 0, false, false, false), 1},
    {"OneImproper", End(0, 1, false, false, false), 1},
    {"OneLeftUnfinished", End(0, 0, true, false, false), 1},
    {"StoppedForFailures", End(0, 0, false, true, false), 1},
    {"ReportNotWritten", End(0, 0, false, false, true), 1},
    {"EverythingWrong", End(3, 2, true, true, true), 1},
    {"CtrlC", End(0, 0, false, false, false, true, 130), 130},
    {"SigtermAfterAFailure", End(1, 0, true, false, false, true, 143), 143},
    {"SighupWithReportNotWritten", End(0, 0, false, false, true, true, 129), 129},
};

INSTANTIATE_TEST_SUITE_P(Ends, CampaignExitStatusTest, testing::ValuesIn(kCases),
                         clitest::CaseName<ExitCase>);

}  // namespace
