// One campaign over a plant where most devices misbehave: broken web
// replies, transfers cut off or left hanging, devices that never come back or
// come back elsewhere. Every device must end with its own texts and state, a
// fault must never stop the devices after it, and the healthy ones must get
// the whole image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/faults/fault_support.h"
#include "tests/support/campaign_support.h"
#include "tests/support/row_case.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"

namespace {

constexpr double kScale = 0.02;
constexpr char kAdminPassword[] = "fault-admin";
constexpr char kFileName[] = "firmware3_0_0_0.qn";
constexpr char kNewVersion[] = "3.0.0.0";
constexpr uint64_t kImageSize = 25 * 1200 + 7;  // 26 blocks
const uint32_t kMovedTo = sim::MakeAddress(10, 201, 1, 222);

enum Row : uint32_t {
  kHealthyFirst,
  kWebReset,
  kWebSilent,
  kWebTruncated,
  kWebOversized,
  kWebGarbage,
  kWebHugeText,
  kWebLongSession,
  kResetInTransfer,
  kSilentInTransfer,
  kHugeTransferText,
  kSilentInPolling,
  kNeverBack,
  kNewAddress,
  kHealthyLast,
  kRowCount,
  // Not in the shared campaign: its web interface is broken while it restarts.
  kBrokenAfterUpdate = kRowCount,
  kPlantSize
};

std::vector<sim::DeviceConfig> Devices() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kPlantSize, kAdminPassword);
  devices[kHealthyFirst].measurementRunning = true;
  devices[kHealthyLast].measurementRunning = true;
  devices[kWebReset].webFault = sim::WebFault::Reset;
  devices[kWebSilent].webFault = sim::WebFault::Silent;
  devices[kWebTruncated].webFault = sim::WebFault::Truncated;
  devices[kWebOversized].webFault = sim::WebFault::Oversized;
  devices[kWebGarbage].webFault = sim::WebFault::GarbageAfterHeader;
  devices[kWebHugeText].webFault = sim::WebFault::HugeText;
  // The long id answers a running device's stop, so both login paths are hit.
  devices[kWebLongSession].webFault = sim::WebFault::LongSessionId;
  devices[kWebLongSession].measurementRunning = true;
  devices[kResetInTransfer].closeAtBlock = 9;
  devices[kSilentInTransfer].stallAtBlock = 9;
  // A 10 KB error text: far more than one receive and one status record hold.
  devices[kHugeTransferText].errorAtBlock = 3;
  devices[kHugeTransferText].transferErrorText = std::string(10 * 1024, 'E');
  devices[kSilentInPolling].applyFault = sim::ApplyFault::SilentInStatus;
  devices[kNeverBack].neverBack = true;
  devices[kNewAddress].newAddressAfterRestart = kMovedTo;
  devices[kBrokenAfterUpdate].measurementRunning = true;
  return devices;
}

campaign::PlantSetup ThisPlant() {
  return {.devices = Devices(),
          .timeScale = kScale,
          .searchRows = kPlantSize,
          .firmware = {{kFileName, kImageSize}},
          .folderPrefix = "qmt-faults"};
}

// The plant and one campaign over every row, run once for the binary.
struct Outcome {
  campaign::SimPlant* plant = nullptr;
  sim::Simulator* simulator = nullptr;
  const campaign::FirmwareFile* file = nullptr;
  RecordingWindow window;
  CFWUpdater engine;
  CFWUpdater::Counters counters{};
  size_t threadsBefore = 0;
  bool workerGone = false;
  std::string error;
};

Outcome* RunOnce() {
  static std::unique_ptr<Outcome> outcome;
  if (outcome) return outcome.get();
  outcome = std::make_unique<Outcome>();
  Outcome& o = *outcome;
  o.plant = campaign::SharedPlant(ThisPlant);
  o.simulator = &o.plant->simulator;
  if (!o.plant->error.empty()) {
    o.error = o.plant->error;
    return &o;
  }
  o.file = &o.plant->files[0];
  const std::vector<DeviceEntry> rows(o.plant->entries.begin(),
                                      o.plant->entries.begin() + kRowCount);
  if (!campaign::LoadEngine(o.engine, o.window, kAdminPassword, rows, o.file->path)) {
    o.error = "cannot check the firmware file";
    return &o;
  }
  o.threadsBefore = faults::ThreadCount();
  std::set<uint32_t> all;
  for (uint32_t row = 0; row < kRowCount; ++row) all.insert(row);
  if (!campaign::RunCampaign(o.engine, o.window, all, kRowCount, 120000)) {
    o.error = "campaign did not end";
    return &o;
  }
  o.counters = o.engine.GetCounters();
  // Later tests count threads from here on.
  o.workerGone = o.engine.WaitForEnd() && faults::WaitForWorkerGone(o.engine, o.threadsBefore);
  return &o;
}

class CampaignFaults : public testing::Test {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    outcome = RunOnce();
    ASSERT_TRUE(outcome->error.empty()) << outcome->error;
    platform::SetTimeScale(kScale);
  }
  Outcome* outcome = nullptr;
};

TEST_F(CampaignFaults, EndsWithEveryDeviceCountedAndNoWorkerLeft) {
  EXPECT_TRUE(outcome->workerGone);
  faults::ExpectWorkerGone(outcome->engine, outcome->threadsBefore);
  EXPECT_EQ(outcome->counters.selected, kRowCount);
  EXPECT_EQ(outcome->counters.succeeded, 3u);  // both healthy and the moved one
  EXPECT_EQ(outcome->counters.failed, kRowCount - 3u);
  EXPECT_EQ(outcome->counters.improper, 0u);
  std::vector<RecordingWindow::Event> events = outcome->window.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, WM_APP_UPDATE_DONE);
  EXPECT_EQ(outcome->window.ProcessingTexts().back(), "");
  // Every text fits its record, terminated.
  for (const RecordingWindow::Event& e : events) {
    if (e.message != WM_APP_UPDATE_STATUS) continue;
    EXPECT_LT(strnlen(e.status.text, sizeof(e.status.text)), sizeof(e.status.text));
  }
}

TEST_F(CampaignFaults, HealthyDevicesAfterFaultsGetTheWholeImage) {
  for (uint32_t row : {kHealthyFirst, kHealthyLast}) {
    sim::DeviceReport report = outcome->simulator->Query(sim::PlantAddress(0, row));
    EXPECT_EQ(report.byteCount, outcome->file->size) << row;
    EXPECT_EQ(report.sha256, outcome->file->sha256) << row;
    EXPECT_EQ(report.firmwareRelease, kNewVersion) << row;
    EXPECT_TRUE(report.measurementRunning) << row;
    std::vector<std::string> texts = outcome->window.Texts(row);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Finished") << row;
  }
}

class CampaignFaultRow : public CampaignFaults,
                         public testing::WithParamInterface<campaign::RowCase> {};

TEST_P(CampaignFaultRow, EndsWithItsTexts) {
  const campaign::RowCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(campaign::ExpectRowEnd(c, outcome->window, sim::PlantAddress(0, c.row)));
  sim::DeviceReport report = outcome->simulator->Query(sim::PlantAddress(0, c.row));
  if (!c.transferStarted) {
    EXPECT_EQ(report.logins, 0u);
    EXPECT_EQ(report.byteCount, 0u);
    EXPECT_EQ(report.updatesApplied, 0u);
  }
}

// A device whose web interface breaks the login: nothing of the update
// starts, and the row ends with the client's text.
campaign::RowCase BrokenLogin(const char* name, uint32_t row, const char* text) {
  return {.name = name, .row = row, .tail = {"Logging in...", text}, .transferStarted = false};
}

const campaign::RowCase kRowCases[] = {
    BrokenLogin("WebReset", kWebReset, "No response!"),
    BrokenLogin("WebSilent", kWebSilent, "No response!"),
    BrokenLogin("WebTruncated", kWebTruncated, "Login failed!"),
    BrokenLogin("WebOversized", kWebOversized, "Login failed!"),
    BrokenLogin("WebGarbageAfterHeader", kWebGarbage, "Login failed!"),
    BrokenLogin("WebHugeText", kWebHugeText, "Login failed!"),
    BrokenLogin("WebLongSessionId", kWebLongSession, "Login failed!"),
    {.name = "ResetInTransfer",
     .row = kResetInTransfer,
     .tail = {"Receiving 31 %", "Data transmision failed!", "Upload failed!"}},
    {.name = "SilentInTransfer",
     .row = kSilentInTransfer,
     .tail = {"Receiving 31 %", "Data transmision failed!", "Upload failed!"}},
    // No reply to a status query: the device is waited for as one that
    // restarts, and the reload tells that it never took the image.
    {.name = "SilentInStatusPolling",
     .row = kSilentInPolling,
     .tail = {"Reloading device data...", "Finished",
              "Not verified: firmware release after the update is 1.0.0.0, expected 3.0.0.0"},
     .result = true},
    {.name = "NeverBack",
     .row = kNeverBack,
     .tail = {"Upload finished", "Waiting for device...", "Finished. Verification failed!",
              kNotBackText},
     .result = true},
    {.name = "NewAddress",
     .row = kNewAddress,
     .tail = {"Reloading device data...", "Finished"},
     .result = true},
};

INSTANTIATE_TEST_SUITE_P(Faults, CampaignFaultRow, testing::ValuesIn(kRowCases),
                         campaign::CaseName);

TEST_F(CampaignFaults, CutTransfersLeaveThePartialImageUnapplied) {
  for (uint32_t row : {kResetInTransfer, kSilentInTransfer}) {
    sim::DeviceReport report = outcome->simulator->Query(sim::PlantAddress(0, row));
    EXPECT_EQ(report.blocks, 8u) << row;
    EXPECT_EQ(report.byteCount, 8u * 1200u) << row;
    EXPECT_EQ(report.updatesApplied, 0u) << row;
    EXPECT_EQ(report.firmwareRelease, "1.0.0.0") << row;
  }
}

TEST_F(CampaignFaults, HugeTransferErrorTextIsShownCut) {
  std::vector<std::string> texts = outcome->window.Texts(kHugeTransferText);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.back(), "Upload failed!");
  const std::string& shown = texts[texts.size() - 2];
  EXPECT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), sizeof(UpdateStatusMessage{}.text));
  EXPECT_EQ(shown, std::string(shown.size(), 'E'));
  EXPECT_EQ(outcome->simulator->Query(sim::PlantAddress(0, kHugeTransferText)).blocks, 2u);
}

TEST_F(CampaignFaults, DeviceThatNeverComesBackGetsTheEmptyRecord) {
  std::vector<UpdateResultMessage> results = outcome->window.Results();
  auto it = std::find_if(results.begin(), results.end(),
                         [](const UpdateResultMessage& r) { return r.key == kNeverBack; });
  ASSERT_NE(it, results.end());
  EXPECT_EQ(FieldText(it->record.HardwareRelease), "???");
  EXPECT_EQ(FieldText(it->record.SerialNumber), "");
  EXPECT_EQ(uint32_t{it->address}, sim::PlantAddress(0, kNeverBack));
}

TEST_F(CampaignFaults, DeviceBackUnderANewAddressIsReportedThere) {
  std::vector<UpdateResultMessage> results = outcome->window.Results();
  auto it = std::find_if(results.begin(), results.end(),
                         [](const UpdateResultMessage& r) { return r.key == kNewAddress; });
  ASSERT_NE(it, results.end());
  EXPECT_EQ(uint32_t{it->address}, kMovedTo);
  EXPECT_EQ(FieldText(it->record.FirmwareRelease), kNewVersion);
  EXPECT_EQ(FieldText(it->record.SerialNumber),
            FieldText(outcome->plant->entries[kNewAddress].record.SerialNumber));
  EXPECT_EQ(outcome->simulator->Query(kMovedTo).sha256, outcome->file->sha256);
}

// The web interface hangs (accepts, never answers) from the moment the image
// is in: the port answers, so the device counts as back, but all ten login
// trials fail. The firmware is updated, so the job ends as succeeded; the
// texts and the Measurement state must not claim a restart.
TEST_F(CampaignFaults, WebInterfaceHangingAfterTheUpdateIsReported) {
  const uint32_t address = outcome->plant->entries[kBrokenAfterUpdate].address;
  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  ASSERT_TRUE(engine.SetDeviceAdminPassword(kAdminPassword));
  engine.AddDevice(0, outcome->plant->entries[kBrokenAfterUpdate], false, true);
  ASSERT_TRUE(engine.CheckFirmwareFile(outcome->file->path.c_str()));
  size_t threadsBefore = faults::ThreadCount();
  engine.ResetCounters();
  engine.MarkDevice(0, true);
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(window.WaitForStatus(0, "Upload finished", 60000));
  ASSERT_TRUE(outcome->simulator->SetOption(address, "webFault", "Silent"));
  ASSERT_TRUE(window.WaitForDone(60000));
  faults::ExpectWorkerGone(engine, threadsBefore);
  outcome->simulator->SetOption(address, "webFault", "None");

  std::vector<std::string> texts = window.Texts(0);
  auto found = std::find(texts.begin(), texts.end(), "Device found");
  ASSERT_NE(found, texts.end()) << testing::PrintToString(texts);
  std::vector<std::string> after(found + 1, texts.end());
  std::vector<std::string> expected;
  for (int trial = 1; trial <= 10; ++trial) {
    std::string text = "Login trial " + std::to_string(trial);
    // A trial posts the client's error text of its own.
    expected.insert(expected.end(),
                    {text, "No response!", text + " -> failed", "Waiting for next login trial..."});
  }
  expected.insert(expected.end(), {"Login failed!", "Reloading device data...", "Finished"});
  EXPECT_EQ(after, expected);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Starting the measurement..."), 0);

  std::vector<UpdateResultMessage> results = window.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(
      CFWUpdater::IsMeasurementRunning(campaign::MakeEntry(results[0].address, results[0].record)));
  EXPECT_EQ(FieldText(results[0].record.FirmwareRelease), kNewVersion);
  sim::DeviceReport report = outcome->simulator->Query(address);
  EXPECT_FALSE(report.measurementRunning);
  EXPECT_EQ(report.sha256, outcome->file->sha256);
  EXPECT_EQ(engine.GetCounters().succeeded, 1u);
}

}  // namespace
