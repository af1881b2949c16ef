// The devices' administrator password reaches every device of a campaign
// alike, with one device at a time as with several at once, whatever the
// setting holds (an empty one too).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"
#include "update/fw_updater.h"

namespace {

constexpr double kScale = 0.02;
constexpr int kCampaignTimeoutMs = 60000;
constexpr uint32_t kDevices = 3;

struct PasswordCase {
  const char* name;
  const char* setting;  // what SetDeviceAdminPassword is given; null: never called
  const char* devices;  // what the devices take
};

const PasswordCase kCases[] = {
    {"NotSet", nullptr, "31608+2049517"},
    {"Set", "plant-admin-7", "plant-admin-7"},
    // An empty setting is sent as it stands by the first job; the others
    // once sent the built-in default instead.
    {"Empty", "", ""},
};

class DeviceAdminPassword : public testing::TestWithParam<PasswordCase> {
 protected:
  void SetUp() override { QMT_REQUIRE_TEST_NETWORK(); }
};

TEST_P(DeviceAdminPassword, EveryJobSendsTheSame) {
  const PasswordCase& c = GetParam();
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kDevices, c.devices);
  for (sim::DeviceConfig& device : devices) {
    device.firmwareRelease = "1.5.0.0";
    device.measurementRunning = true;
  }
  campaign::SimPlant plant;
  ASSERT_TRUE(plant.Start({.devices = devices, .timeScale = kScale, .searchRows = kDevices}))
      << plant.error;
  const std::vector<DeviceEntry>& entries = plant.entries;
  sim::Simulator& simulator = plant.simulator;
  FirmwareFolder folder;

  for (uint32_t atOnce : {1u, kDevices}) {
    // A newer release each round: the devices took the last one.
    const std::string path =
        folder.Write("firmware" + std::to_string(atOnce + 1) + "_0_0_0.qn", std::string(5000, 'f'));
    SCOPED_TRACE(std::to_string(atOnce) + " at once");
    simulator.ResetCounters();
    RecordingWindow window;
    CFWUpdater engine;
    engine.SetWindow(&window);
    if (c.setting != nullptr) {
      ASSERT_TRUE(engine.SetDeviceAdminPassword(c.setting));
    }
    std::set<uint32_t> rows;
    for (uint32_t row = 0; row < kDevices; ++row) {
      engine.AddDevice(row, entries[row], false, true);
      rows.insert(row);
    }
    ASSERT_TRUE(engine.CheckFirmwareFile(path.c_str()));
    ASSERT_TRUE(engine.SetRollout(atOnce, 0, 0));
    ASSERT_TRUE(campaign::RunCampaign(engine, window, rows, kDevices, kCampaignTimeoutMs));
    for (uint32_t row = 0; row < kDevices; ++row) {
      const sim::DeviceReport report = simulator.Query(entries[row].address);
      EXPECT_EQ(report.refusedLogins, 0u) << "row " << row;
      EXPECT_GT(report.logins, 0u) << "row " << row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, DeviceAdminPassword, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PasswordCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
