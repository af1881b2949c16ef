// The firmware file changes while a campaign runs: every device still gets
// the bytes read at the start, whose digest the engine shows, and no job
// waits on what the file became.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/plant_campaign_test.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"
#include "update/fw_updater.h"

namespace {

constexpr double kScale = 0.02;
constexpr char kAdminPassword[] = "plant-admin-7";
constexpr int kCampaignTimeoutMs = 60000;
// Per case: a canary alone, then two devices at once.
constexpr uint32_t kRowsPerCase = 3;
constexpr uint32_t kCases = 3;
constexpr uint32_t kRowCount = kRowsPerCase * kCases;
constexpr uint64_t kImageBytes = 3000000;

struct ChangeCase {
  const char* name;
  bool (*change)(const std::string& path);
};

const ChangeCase kChanges[kCases] = {
    {"Truncated", [](const std::string& p) { return truncate(p.c_str(), kImageBytes / 3) == 0; }},
    {"Grown",
     [](const std::string& p) {
       FILE* out = std::fopen(p.c_str(), "ab");
       if (out == nullptr) return false;
       const std::string more(2 * kImageBytes, 'g');
       const bool written = std::fwrite(more.data(), 1, more.size(), out) == more.size();
       return std::fclose(out) == 0 && written;
     }},
    // The jobs of the old way opened the file by name again and waited there
    // for a writer that never came.
    {"ReplacedByFifo",
     [](const std::string& p) { return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0644) == 0; }},
};

campaign::PlantSetup ThisPlant() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kRowCount, kAdminPassword);
  for (uint32_t row = 0; row < kRowCount; ++row) {
    devices[row].firmwareRelease = "1.5.0.0";
    devices[row].measurementRunning = row % 2 == 0;
  }
  return {.devices = devices, .timeScale = kScale, .searchRows = kRowCount};
}

class ChangedFirmwareFile : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    ASSERT_NO_FATAL_FAILURE(campaign::UsePlant(ThisPlant, &plant));
  }
  campaign::SimPlant* plant = nullptr;
};

TEST_P(ChangedFirmwareFile, EveryDeviceGetsTheBytesReadAtTheStart) {
  const uint32_t index = GetParam();
  const ChangeCase& c = kChanges[index];
  const uint32_t canary = index * kRowsPerCase;
  FirmwareFolder folder;
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(folder.Path(), "firmware2_0_0_0.qn", kImageBytes, &file));

  RecordingWindow window;
  CFWUpdater engine;
  ASSERT_TRUE(campaign::LoadEngine(engine, window, kAdminPassword, plant->entries, file.path));
  ASSERT_TRUE(engine.SetRollout(2, 1, 0));
  engine.ResetCounters();
  for (uint32_t row = 0; row < kRowCount; ++row) {
    engine.MarkDevice(row, row >= canary && row < canary + kRowsPerCase);
  }
  ASSERT_TRUE(engine.Start());
  EXPECT_EQ(engine.FirmwareSha256(), file.sha256);
  EXPECT_EQ(engine.FirmwareSize(), kImageBytes);
  // The canary is under way alone; the other two open nothing before it ends.
  ASSERT_TRUE(window.WaitForStatus(canary, "Receiving 5 %", kCampaignTimeoutMs));
  ASSERT_TRUE(c.change(file.path));
  const bool done = window.WaitForDone(kCampaignTimeoutMs);
  if (!done) engine.RequestStop();
  ASSERT_TRUE(done) << "a job waits on the changed file";

  EXPECT_EQ(engine.GetCounters().succeeded, kRowsPerCase);
  for (uint32_t row = canary; row < canary + kRowsPerCase; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const sim::DeviceReport report = plant->simulator.Query(plant->entries[row].address);
    EXPECT_EQ(report.byteCount, kImageBytes);
    EXPECT_EQ(report.sha256, engine.FirmwareSha256());
  }
  unlink(file.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFirmwareFile, testing::Range(0u, kCases),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return std::string(kChanges[info.param].name);
                         });

}  // namespace
