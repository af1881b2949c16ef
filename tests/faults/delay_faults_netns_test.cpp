// A slow plant link (netns-run --delay: vde hub and wirefilter on every
// plant link, both directions): search, check and a whole campaign must
// behave as on a fast link while every exchange waits a round trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "discovery/unicast_ip_checker.h"
#include "platform/time_scale.h"
#include "tests/faults/fault_support.h"
#include "tests/support/campaign_support.h"
#include "tests/support/plant_campaign_test.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"
#include "update/web_client_simu.h"

namespace {

// The search waits 300 ms and a receive 500 ms: several round trips of the
// link that CMake asks netns-run for (20 +- 5 ms each way).
constexpr double kScale = 0.1;
constexpr uint32_t kDevices = 30;

campaign::PlantSetup ThisPlant() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kDevices, "admin");
  devices[0].measurementRunning = true;
  return {.devices = devices, .timeScale = kScale};
}

class SlowLink : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    campaign::SimPlant* plant = nullptr;
    ASSERT_NO_FATAL_FAILURE(campaign::UsePlant(ThisPlant, &plant));
    simulator = &plant->simulator;
  }

  sim::Simulator* simulator = nullptr;
};

TEST_F(SlowLink, LinkIsReallySlow) {
  // A connect takes one round trip; without the delay it is well under 1 ms.
  CWebClientSimu client;
  uint64_t start = platform::MonotonicMs();
  EXPECT_TRUE(client.IsReachable(sim::PlantAddress(0, 1)));
  EXPECT_GE(platform::MonotonicMs() - start, 25u);
}

TEST_F(SlowLink, SearchAndCheckFindEveryDevice) {
  std::map<uint32_t, DeviceStateRecord> found = campaign::SearchPlant();
  ASSERT_EQ(found.size(), kDevices);
  for (uint32_t row = 0; row < kDevices; ++row) {
    EXPECT_EQ(found.count(sim::PlantAddress(0, row)), 1u) << row;
  }
  CUnicastIPChecker checker(nullptr);
  DeviceStateRecord record{};
  EXPECT_EQ(checker.CheckIP(sim::PlantAddress(0, 3), record), IPCheckResult::Ok);
  EXPECT_EQ(FieldText(record.SerialNumber), std::to_string(sim::PlantAddress(0, 3) & 0xFFFFFF));
}

TEST_F(SlowLink, CampaignDeliversTheWholeImage) {
  std::map<uint32_t, DeviceStateRecord> found = campaign::SearchPlant();
  ASSERT_EQ(found.count(sim::PlantAddress(0, 0)), 1u);
  faults::CampaignRig rig;
  ASSERT_TRUE(rig.UseFirmware("firmware6_0_0_0.qn", 10 * 1200 + 3));
  rig.engine.SetDeviceAdminPassword("admin");
  rig.engine.AddDevice(
      0, campaign::MakeEntry(sim::PlantAddress(0, 0), found[sim::PlantAddress(0, 0)]), false, true);
  ASSERT_TRUE(rig.Run({0}, 1));

  EXPECT_EQ(rig.engine.GetCounters().succeeded, 1u);
  std::vector<std::string> texts = rig.window.Texts(0);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Finished") << testing::PrintToString(texts);
  sim::DeviceReport report = simulator->Query(sim::PlantAddress(0, 0));
  EXPECT_EQ(report.byteCount, rig.file.size);
  EXPECT_EQ(report.sha256, rig.file.sha256);
  EXPECT_TRUE(report.measurementRunning);
  EXPECT_EQ(report.firmwareRelease, "6.0.0.0");
}

}  // namespace
