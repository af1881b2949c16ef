// qmt check and qmt update name why the address rule refuses an address, in
// the words of the window and the import. Only addresses the rule refuses on
// any machine are given, so qmt sends nothing; the own addresses and
// broadcasts of this PC's subnets are in cli_netns_test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/device_address.h"
#include "discovery/unicast_ip_checker.h"
#include "tests/cli/case_name.h"
#include "tests/cli/qmt_process.h"

namespace {

using clitest::QmtResult;
using clitest::RunQmt;

struct RuleCase {
  const char* name;
  const char* address;
  const char* message;  // the check's Result cell and the update's reason
};

const RuleCase kRuleCases[] = {
    {"Loopback", "127.0.0.1", "Invalid IP address: a loopback address"},
    {"LoopbackNetwork", "127.9.9.9", "Invalid IP address: a loopback address"},
    {"Multicast", "224.0.0.1", "Invalid IP address: a multicast address"},
    {"Reserved", "240.0.0.1", "Invalid IP address: a reserved address"},
    {"ThisNetwork", "0.1.2.3", "Invalid IP address: a reserved address"},
    // Not an address at all: no rule to name. The limited broadcast is the
    // parser's "no address", as in the window.
    {"Malformed", "10.0.0.300", "Invalid IP address"},
    {"LimitedBroadcast", "255.255.255.255", "Invalid IP address"},
};

class AddressRuleTest : public testing::TestWithParam<RuleCase> {
 protected:
  void SetUp() override {
    // Anything else would be probed on this machine's own networks.
    const uint32_t address = CUnicastIPChecker::ParseIPText(GetParam().address);
    ASSERT_TRUE(address == CUnicastIPChecker::kInvalidAddress || IsReservedAddress(address))
        << GetParam().address << " would be asked for its state";
    char pattern[] = "/tmp/qmt-rule-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config = pattern;
    firmware = config + "/firmware2_0_0_1.qn";
    std::ofstream(firmware) << std::string(1000, 'Q');
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(config, error);
  }

  std::string config;
  std::string firmware;
};

TEST_P(AddressRuleTest, CheckGivesTheReason) {
  const RuleCase& c = GetParam();
  const QmtResult result = RunQmt({"check", "--no-search", "--format", "csv", c.address}, config);
  EXPECT_EQ(result.status, 1) << result.err;
  const std::string row = std::string(c.address) + "," + c.message + ",,,,,,,,,\r\n";
  EXPECT_NE(result.out.find("\r\n" + row), std::string::npos) << result.out;

  const QmtResult json = RunQmt({"check", "--no-search", "--format", "json", c.address}, config);
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_NE(json.out.find(std::string("\"message\": \"") + c.message + "\"\n"), std::string::npos)
      << json.out;
}

TEST_P(AddressRuleTest, UpdateGivesTheReason) {
  const RuleCase& c = GetParam();
  const QmtResult result = RunQmt(
      {"update", "--dry-run", "--no-search", "--format", "csv", "--firmware", firmware, c.address},
      config);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find(std::string("qmt update: ") + c.address + ": " + c.message + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find(std::string("\r\n") + c.address + ",,,,refused," + c.message + "\r\n"),
            std::string::npos)
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressRuleTest, testing::ValuesIn(kRuleCases),
                         clitest::CaseName<RuleCase>);

}  // namespace
