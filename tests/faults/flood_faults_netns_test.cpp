// What the window's search makes of answers it cannot trust: one device
// floods a search with 5000 made-up state answers while two others claim one
// address, a quicker impostor claims a real device's address, devices name
// loopback or this PC, a host answers from another subnet, and devices
// break the state format. Every real device must still be listed once, no
// hostile address at all, and a campaign started from that table must find
// its device again in the same flood, also past an impostor that claims its
// serial number for this PC's address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/unicast_ip_checker.h"
#include "frontend/device_search.h"
#include "frontend/device_table.h"
#include "frontend/update_commands.h"
#include "platform/time_scale.h"
#include "tests/faults/fault_support.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kScale = 0.05;
constexpr uint32_t kFlood = 5000;
constexpr uint32_t kReal = 6;
constexpr uint32_t kFloodRow = kReal;
constexpr uint32_t kClaimantA = kReal + 1;
constexpr uint32_t kClaimantB = kReal + 2;
constexpr uint32_t kImpostor = kReal + 3;
constexpr uint32_t kNamesLoopback = kReal + 4;
constexpr uint32_t kNamesThisPC = kReal + 5;
constexpr uint32_t kOffSubnet = kReal + 6;
const uint32_t kClaimed = sim::MakeAddress(10, 201, 1, 100);
const uint32_t kThisPC = sim::MakeAddress(10, 201, 0, 1);

std::vector<sim::DeviceConfig> Devices() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kReal + 7, "admin");
  for (uint32_t row = 0; row < devices.size(); ++row) {
    devices[row].hostName = "real-" + std::to_string(row);
  }
  devices[kFloodRow].floodCount = kFlood;
  devices[kClaimantA].claimsAddress = kClaimed;
  devices[kClaimantB].claimsAddress = kClaimed;
  // A timer's answer: after the impostor's, which the simulator sends while
  // it handles the request, and well within the scaled search wait.
  devices[0].answerDelayMs = 500;
  devices[kImpostor].claimsAddress = devices[0].address;
  devices[kImpostor].hostName = "impostor";
  devices[kNamesLoopback].trailerAddress = sim::MakeAddress(127, 0, 0, 1);
  devices[kNamesThisPC].trailerAddress = kThisPC;
  devices[kOffSubnet].answerSource = sim::MakeAddress(192, 168, 99, 8);
  return devices;
}

// Rows whose address lies in the range the flood makes up.
int FloodRows(const std::map<std::string, int>& rows) {
  int count = 0;
  for (const auto& [text, row] : rows) {
    uint32_t address = 0;
    if (sim::ParseAddress(text, &address) && address >= sim::MakeAddress(10, 201, 128, 0)) ++count;
  }
  return count;
}

class Flood : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    platform::SetTimeScale(kScale);
  }

  // Rows by the address cell; a second row for one address is a fault.
  std::map<std::string, int> RowsByAddress() {
    std::map<std::string, int> rows;
    for (int row = 0; row < table.RowCount(); ++row) {
      EXPECT_TRUE(rows.emplace(table.Cell(row, kColumnAddress), row).second)
          << table.Cell(row, kColumnAddress);
    }
    return rows;
  }

  // Starts the campaign the table prepared and, once it ended, shows its
  // texts and results in the table, as the window does.
  void RunFromTable() {
    rig.NoteThreads();
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(rig.window.WaitForDone(120000));
    rig.ExpectWorkerGone();
    for (const RecordingWindow::Event& e : rig.window.Events()) {
      if (e.message == WM_APP_UPDATE_STATUS) ApplyUpdateStatus(table, e.status);
      if (e.message == WM_APP_UPDATE_RESULT) ApplyUpdateResult(table, e.result);
    }
  }

  sim::Simulator simulator;
  faults::CampaignRig rig;
  CFWUpdater& engine = rig.engine;
  CDeviceTable table;
  CUnicastIPChecker checker{nullptr};
};

TEST_F(Flood, SearchListsEveryRealDeviceOnceAndTheCampaignStillWorks) {
  ASSERT_TRUE(simulator.Start(Devices(), kScale));
  // Added by hand earlier and offline now: the search must list it again.
  DeviceStateRecord kept{};
  kept.HardwareType = 11;
  CopyFieldText(kept.HostName, "kept-manual");
  CopyFieldText(kept.SerialNumber, "4242");
  const uint32_t keptAddress = sim::MakeAddress(10, 201, 2, 1);
  uint32_t key = kRowKeyNotSet;
  ASSERT_TRUE(table.AddDeviceRow(engine, key, keptAddress, kept, true));
  table.ClearDeviceTable();

  SearchOutcome outcome = RunDeviceSearch(table, engine, checker);
  std::map<std::string, int> rows = RowsByAddress();
  EXPECT_EQ(outcome.devicesFound + outcome.manualListed, static_cast<uint32_t>(table.RowCount()));
  EXPECT_EQ(outcome.manualListed, 1u);
  // The real devices, one row for the claimed address, one for the flood.
  EXPECT_EQ(outcome.devicesFound, kReal + 1 + 1);
  EXPECT_EQ(FloodRows(rows), 1);
  for (uint32_t hostile : {sim::MakeAddress(127, 0, 0, 1), kThisPC, sim::PlantAddress(0, kImpostor),
                           sim::PlantAddress(0, kOffSubnet)})
    EXPECT_EQ(rows.count(sim::FormatAddress(hostile)), 0u) << sim::FormatAddress(hostile);
  auto keptRow = rows.find(sim::FormatAddress(keptAddress));
  ASSERT_NE(keptRow, rows.end());
  EXPECT_EQ(table.Cell(keptRow->second, kColumnHostName), "*kept-manual");
  for (uint32_t row = 0; row < kReal; ++row) {
    auto it = rows.find(sim::FormatAddress(sim::PlantAddress(0, row)));
    ASSERT_NE(it, rows.end()) << row;
    EXPECT_EQ(table.Cell(it->second, kColumnHostName), "real-" + std::to_string(row));
  }
  auto claimed = rows.find(sim::FormatAddress(kClaimed));
  ASSERT_NE(claimed, rows.end());
  std::string claimant = table.Cell(claimed->second, kColumnHostName);
  EXPECT_TRUE(claimant == "real-7" || claimant == "real-8") << claimant;
  EXPECT_EQ(rows.count(sim::FormatAddress(sim::PlantAddress(0, kFloodRow))), 0u);

  // Update the first real device from the table, as the window does.
  auto target = rows.find(sim::FormatAddress(sim::PlantAddress(0, 0)));
  ASSERT_NE(target, rows.end());
  ASSERT_TRUE(rig.UseFirmware("firmware5_0_0_0.qn", 3 * 1200));
  engine.SetDeviceAdminPassword("admin");
  table.SetChecked(target->second, true);
  // Nobody holds the claimed address: its update must fail, not hang.
  table.SetChecked(claimed->second, true);
  uint32_t checked = 0;
  ASSERT_EQ(PrepareCampaign(table, engine, &checked), StartCheck::Ready);
  EXPECT_EQ(checked, 2u);
  ASSERT_NO_FATAL_FAILURE(RunFromTable());
  EXPECT_EQ(table.Cell(target->second, kColumnStatus), "Finished");
  EXPECT_EQ(table.Cell(target->second, kColumnFirmwareRelease), "5.0.0.0");
  EXPECT_EQ(table.Cell(target->second, kColumnAddress),
            sim::FormatAddress(sim::PlantAddress(0, 0)));
  EXPECT_EQ(engine.GetCounters().succeeded, 1u);
  EXPECT_EQ(engine.GetCounters().failed, 1u);
  EXPECT_EQ(table.Cell(claimed->second, kColumnStatus), "cannot connected!");
  EXPECT_EQ(simulator.Query(sim::PlantAddress(0, 0)).sha256, rig.file.sha256);
}

// After its update the device comes back under a new address; an impostor
// that speaks up only then claims the device's serial number for this PC's
// address. The re-finding must take the device: the row (and any later
// campaign, with its login) must not move to this PC.
TEST_F(Flood, RefindingAfterTheRestartPassesAnImpostorNamingThisPC) {
  sim::DeviceConfig device;
  device.address = sim::PlantAddress(0, 0);
  device.hostName = "moving";
  device.serialNumber = "777001";
  device.measurementRunning = false;
  device.restartSilentMs = 2000;
  device.newAddressAfterRestart = sim::PlantAddress(0, 40);
  sim::DeviceConfig impostor;
  impostor.address = sim::PlantAddress(0, 41);
  impostor.serialNumber = device.serialNumber;
  impostor.trailerAddress = kThisPC;
  impostor.silent = true;
  ASSERT_TRUE(simulator.Start({device, impostor}, kScale));

  RunDeviceSearch(table, engine, checker);
  std::map<std::string, int> rows = RowsByAddress();
  ASSERT_EQ(rows.size(), 1u);
  auto target = rows.find(sim::FormatAddress(device.address));
  ASSERT_NE(target, rows.end());
  ASSERT_TRUE(simulator.SetOption(impostor.address, "silent", "0"));

  ASSERT_TRUE(rig.UseFirmware("firmware5_0_0_0.qn", 3 * 1200));
  engine.SetDeviceAdminPassword("admin");
  table.SetChecked(target->second, true);
  ASSERT_EQ(PrepareCampaign(table, engine, nullptr), StartCheck::Ready);
  ASSERT_NO_FATAL_FAILURE(RunFromTable());
  EXPECT_EQ(table.Cell(target->second, kColumnStatus), "Finished");
  EXPECT_EQ(table.Cell(target->second, kColumnAddress),
            sim::FormatAddress(device.newAddressAfterRestart));
  EXPECT_EQ(table.Cell(target->second, kColumnFirmwareRelease), "5.0.0.0");
  EXPECT_EQ(simulator.Query(device.newAddressAfterRestart).updatesApplied, 1u);
  EXPECT_GT(simulator.Query(impostor.address).multicastRequests, 0u) << "the impostor was asked";
}

// Answers that break the state format, mixed with good ones: what the
// receiving side accepts is listed once, the rest leaves no row.
TEST_F(Flood, MalformedAnswersLeaveOnlyTheValidRows) {
  enum : uint32_t { kGood, kWrongMagic, kWrongVersion, kNoTrailer, kDuplicate, kOther, kCount };
  std::vector<sim::DeviceConfig> devices(kCount);
  for (uint32_t row = 0; row < kCount; ++row) {
    devices[row].address = sim::PlantAddress(0, row);
    devices[row].hostName = "dev-" + std::to_string(row);
  }
  devices[kWrongMagic].wrongMagic = true;
  devices[kWrongVersion].wrongVersion = true;
  devices[kNoTrailer].noTrailer = true;  // stored under the datagram's source
  devices[kDuplicate].duplicateAnswer = true;
  devices[kOther].trailerAddress = sim::MakeAddress(10, 201, 9, 9);
  ASSERT_TRUE(simulator.Start(devices, kScale));

  SearchOutcome outcome = RunDeviceSearch(table, engine, checker);
  std::map<std::string, int> rows = RowsByAddress();
  std::map<std::string, std::string> expected = {
      {sim::FormatAddress(sim::PlantAddress(0, kGood)), "dev-0"},
      {sim::FormatAddress(sim::PlantAddress(0, kNoTrailer)), "dev-3"},
      {sim::FormatAddress(sim::PlantAddress(0, kDuplicate)), "dev-4"},
      {"10.201.9.9", "dev-5"}};
  std::map<std::string, std::string> listed;
  for (const auto& [address, row] : rows) listed[address] = table.Cell(row, kColumnHostName);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(outcome.devicesFound, expected.size());

  // The probe takes no malformed answer either.
  for (uint32_t row : {kWrongMagic, kWrongVersion}) {
    DeviceStateRecord record{};
    CUnicastIPChecker probe(nullptr);
    EXPECT_EQ(probe.CheckIP(sim::PlantAddress(0, row), record), IPCheckResult::NoResponse) << row;
    EXPECT_EQ(simulator.Query(sim::PlantAddress(0, row)).unicastRequests, 1u) << row;
  }
}

}  // namespace
