// Lossy plant links (nftables drops in the plant namespace): what a search,
// an import and a campaign still get right when datagrams and TCP segments
// go missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontend/address_import.h"
#include "frontend/device_table.h"
#include "platform/time_scale.h"
#include "platform/window_messages.h"
#include "tests/faults/fault_support.h"
#include "tests/support/campaign_support.h"
#include "tests/support/link_faults.h"
#include "tests/support/plant_campaign_test.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kScale = 0.02;
constexpr char kAdminPassword[] = "loss-admin";
constexpr uint32_t kDevices = 40;
constexpr uint32_t kSilentRow = kDevices;  // answers nothing at all

std::vector<sim::DeviceConfig> Devices() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kDevices + 1, kAdminPassword);
  for (uint32_t row = 0; row <= kDevices; ++row) devices[row].measurementRunning = row % 2 == 0;
  devices[kSilentRow].silent = true;
  return devices;
}

campaign::PlantSetup ThisPlant() {
  return {.devices = Devices(), .timeScale = kScale};
}

class LossyLink : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    campaign::SimPlant* plant = nullptr;
    ASSERT_NO_FATAL_FAILURE(campaign::UsePlant(ThisPlant, &plant));
    simulator = &plant->simulator;
    ASSERT_TRUE(simulator->ResetCounters());
  }
  void TearDown() override { faults.Clear(); }

  sim::Simulator* simulator = nullptr;
  testnet::LinkFaults faults;
};

// One request, many answers: every answer that got onto the wire must be in
// the result, and nothing else.
TEST_F(LossyLink, SearchListsEveryAnswerThatGotThrough) {
  ASSERT_TRUE(faults.DropStateAnswers(30));
  std::map<uint32_t, DeviceStateRecord> found = campaign::SearchPlant();
  std::set<uint32_t> passed = faults.PassedAnswerSources();
  std::set<uint32_t> listed;
  for (const auto& [address, record] : found) listed.insert(address);
  EXPECT_EQ(listed, passed);
  EXPECT_LT(passed.size(), kDevices) << "no answer was dropped; the rule did not act";
  EXPECT_GT(passed.size(), 0u);
  for (const auto& [address, record] : found) {
    EXPECT_EQ(FieldText(record.SerialNumber), std::to_string(address & 0xFFFFFF));
  }
}

class ImportDialog : public CWindowLink {
 public:
  bool Post(uint32_t message, PostedRecord) override {
    if (message == WM_APP_CLOSE) closed = true;
    if (message == WM_APP_IMPORT_STEP) ++steps;
    return true;
  }
  void ShowMessageBox(const std::string&, const std::string&, uint32_t) override {}
  std::atomic<bool> closed{false};
  std::atomic<int> steps{0};
};

// A check sends one request and waits once, so a device whose answer was
// lost counts as not reachable; every answer that arrived must be imported.
TEST_F(LossyLink, ImportTakesEveryDeviceWhoseAnswerArrived) {
  ASSERT_TRUE(faults.DropStateAnswers(30));
  char path[] = "/tmp/qmt-import-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  constexpr uint32_t kImported = 8;
  std::string lines;
  for (uint32_t row = 0; row < kImported; ++row) {
    lines += sim::FormatAddress(sim::PlantAddress(0, row)) + "\r\n";
  }
  lines += sim::FormatAddress(sim::PlantAddress(0, kSilentRow)) + "\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(fd);

  CFWUpdater engine;
  CAddressImport import(DefaultImportChecks(&engine));
  import.SetImportFile(path);
  ImportDialog dialog;
  size_t threadsBefore = faults::ThreadCount();
  ASSERT_TRUE(import.StartWorker(&dialog));
  for (int i = 0; i < 3000 && !dialog.closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(dialog.closed);
  import.StopImportWorker(nullptr);
  unlink(path);
  EXPECT_LE(faults::ThreadCount(), threadsBefore) << "the import left a thread";

  ASSERT_TRUE(import.Completed());
  std::set<uint32_t> passed = faults.PassedAnswerSources();
  ImportCounts counts = import.Counts();
  EXPECT_EQ(counts.ImportedCount, passed.size());
  EXPECT_EQ(counts.ImportedCount + counts.NotReachableCount, kImported + 1);
  EXPECT_EQ(counts.InvalidCount, 0u);
  EXPECT_EQ(dialog.steps, static_cast<int>(kImported + 1));
  std::set<uint32_t> imported;
  for (uint32_t i = 0; i < import.GetImportResultCount(); ++i) {
    uint32_t address = 0;
    DeviceStateRecord record{};
    ASSERT_TRUE(import.GetImportResult(i, address, record));
    EXPECT_EQ(FieldText(record.SerialNumber), std::to_string(address & 0xFFFFFF));
    imported.insert(address);
  }
  EXPECT_EQ(imported, passed);
  EXPECT_EQ(passed.count(sim::PlantAddress(0, kSilentRow)), 0u);
}

// TCP repairs lost segments; the image must arrive whole, and the lost state
// datagrams must not cost the search for the device after its restart. A
// retransmission can take a few hundred ms, so the receive time-outs are
// scaled less here than elsewhere: at the floor they would cut it off.
TEST_F(LossyLink, CampaignDeliversTheWholeImageOverALossyLink) {
  constexpr double kCampaignScale = 0.2;
  const uint32_t address = sim::PlantAddress(0, 0);  // running: stop, transfer, restart
  DeviceStateRecord record{};
  CUnicastIPChecker checker(nullptr);
  ASSERT_EQ(checker.CheckIP(address, record), IPCheckResult::Ok);
  faults::CampaignRig rig;
  ASSERT_TRUE(rig.UseFirmware("firmware4_0_0_0.qn", 60 * 1200 + 1));
  ASSERT_TRUE(rig.engine.SetDeviceAdminPassword(kAdminPassword));
  rig.engine.AddDevice(0, campaign::MakeEntry(address, record), false, true);
  ASSERT_TRUE(testnet::LinkFaults::FastRetransmit());
  ASSERT_TRUE(faults.DropTcpData(5));
  ASSERT_TRUE(faults.DropStateDatagrams(20));
  platform::SetTimeScale(kCampaignScale);
  ASSERT_TRUE(rig.Run({0}, 1));
  platform::SetTimeScale(kScale);

  CFWUpdater::Counters counters = rig.engine.GetCounters();
  EXPECT_EQ(counters.succeeded, 1u);
  EXPECT_EQ(counters.failed, 0u);
  sim::DeviceReport report = simulator->Query(address);
  EXPECT_EQ(report.byteCount, rig.file.size);
  EXPECT_EQ(report.sha256, rig.file.sha256);
  EXPECT_EQ(report.firmwareRelease, "4.0.0.0");
  EXPECT_TRUE(report.measurementRunning);
  std::vector<std::string> texts = rig.window.Texts(0);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Finished") << testing::PrintToString(texts);
}

// Without multicast the device is not found by its serial number after the
// restart; the probe at its address must stand in, and the row must get the
// new record, not "Finished. Verification failed!".
TEST_F(LossyLink, CampaignWithoutMulticastReloadsByProbe) {
  const uint32_t address = sim::PlantAddress(0, 5);
  DeviceStateRecord record{};
  CUnicastIPChecker checker(nullptr);
  ASSERT_EQ(checker.CheckIP(address, record), IPCheckResult::Ok);
  faults::CampaignRig rig;
  ASSERT_TRUE(rig.UseFirmware("firmware7_0_0_0.qn", 2 * 1200));
  ASSERT_TRUE(rig.engine.SetDeviceAdminPassword(kAdminPassword));
  rig.engine.AddDevice(0, campaign::MakeEntry(address, record), false, true);
  ASSERT_TRUE(faults.BlockMulticastRequests());
  EXPECT_TRUE(campaign::SearchPlant().empty());
  ASSERT_TRUE(simulator->ResetCounters());
  ASSERT_TRUE(rig.Run({0}, 1));

  std::vector<std::string> texts = rig.window.Texts(0);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"Reloading device data...", "Finished"}));
  std::vector<UpdateResultMessage> results = rig.window.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(uint32_t{results[0].address}, address);
  EXPECT_EQ(FieldText(results[0].record.FirmwareRelease), "7.0.0.0");
  sim::DeviceReport report = simulator->Query(address);
  EXPECT_EQ(report.multicastRequests, 0u);
  EXPECT_GE(report.unicastRequests, 1u);
  EXPECT_EQ(report.sha256, rig.file.sha256);
}

}  // namespace
