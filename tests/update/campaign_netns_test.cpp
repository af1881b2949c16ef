// Whole campaigns against the simulated plant, with time scaled down. One
// simulator plays every device of this binary; each test updates rows of its
// own and leaves the others unselected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/plant_campaign_test.h"
#include "tests/support/row_case.h"
#include "tests/support/sim_control.h"
#include "tests/support/sim_plant.h"
#include "tests/support/test_network.h"
#include "update/discovery_service.h"
#include "update/fw_update_csock.h"

namespace {

constexpr double kScale = 0.02;
constexpr char kAdminPassword[] = "plant-admin-7";
constexpr int kCampaignTimeoutMs = 60000;

enum Row : uint32_t {
  kRunning,
  kStopped,
  kImproper,
  kNewAddress,
  kStaleStop,
  kTrioImproper,
  kTrioUpdated,
  kTrioFailed,
  kWrongPasswordRunning,
  kRefusedStop,
  kWrongPasswordStopped,
  kErrorAtBlock,
  kCloseAtBlock,
  kStallAtBlock,
  kApplyFails,
  kApplyFailsInStatus,
  kNeverBack,
  kLongErrorText,
  kStopInTransfer,
  kStopInWait,
  kStopInPolling,
  kTooLarge,
  kRunningErrorAtBlock,
  kWritingForever,
  kGrowingFile,
  kStopInLogin,
  kStopAfterToggle,
  kStopInRunningTransfer,
  kStopInRestart,
  kBackOnOldRelease,
  kStatusErrorRunning,
  kClosedAfterApply,
  kSecondCampaign,
  kGiveUpInPolling,
  kGiveUpInWait,
  kGiveUpInRestart,
  kStopInReload,  // before kAfterTheStop, which must stay untouched
  kAfterTheStop,
  kStopInRunningPolling,
  kStopAfterFound,
  // Several devices at once.
  kParallelFirst,
  kParallelFailsAtBlock = kParallelFirst + 2,
  kParallelMoves = kParallelFirst + 3,
  kParallelWrongPassword = kParallelFirst + 4,
  kParallelStopFirst = kParallelFirst + 12,
  kCanaryNeverBack = kParallelStopFirst + 5,
  kCanaryFailing,
  kCanaryHeld1,
  kCanaryHeld2,
  kLimitFailing,
  kLimitUpdated,
  kLimitHeld1,
  kLimitHeld2,
  // Canaries that pass: the first two of five, the fourth fails later.
  kPassCanary1,
  kPassCanary2,
  kPassRest1,
  kPassRestFailing,
  kPassRest2,
  // Restarted devices whose old address another host takes.
  kMovesForStranger,
  kGoneForStranger,
  kGiveUpForStranger,
  kRowCount
};
constexpr uint32_t kParallelRows = 12;
constexpr uint32_t kParallelStopRows = 5;

const char kNewVersion[] = "2.0.0.0";
const char kNewFileName[] = "firmware2_0_0_0.qn";
const uint32_t kNewAddressAfterRestart = sim::MakeAddress(10, 201, 1, 200);
const uint32_t kParallelNewAddress = sim::MakeAddress(10, 201, 1, 201);
const uint32_t kSecondCampaignAddress = sim::MakeAddress(10, 201, 1, 202);
const uint32_t kMovedFromStranger = sim::MakeAddress(10, 201, 1, 203);
const uint32_t kGoneFromStranger = sim::MakeAddress(10, 201, 1, 204);
const uint32_t kGiveUpFromStranger = sim::MakeAddress(10, 201, 1, 205);

std::vector<sim::DeviceConfig> PlantSpecs() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kRowCount, kAdminPassword);
  for (sim::DeviceConfig& device : devices) device.firmwareRelease = "1.5.0.0";
  devices[kRunning].measurementRunning = true;
  devices[kImproper].firmwareRelease = kNewVersion;
  devices[kNewAddress].measurementRunning = true;
  devices[kNewAddress].newAddressAfterRestart = kNewAddressAfterRestart;
  devices[kTrioImproper].firmwareRelease = kNewVersion;
  devices[kTrioFailed].errorAtBlock = 2;
  devices[kWrongPasswordRunning].measurementRunning = true;
  devices[kWrongPasswordRunning].wrongPassword = true;
  devices[kRefusedStop].measurementRunning = true;
  devices[kRefusedStop].refusedStop = true;
  devices[kWrongPasswordStopped].wrongPassword = true;
  devices[kErrorAtBlock].errorAtBlock = 2;
  devices[kCloseAtBlock].closeAtBlock = 2;
  devices[kStallAtBlock].stallAtBlock = 2;
  devices[kApplyFails].applyFault = sim::ApplyFault::Fails;
  devices[kApplyFailsInStatus].applyFault = sim::ApplyFault::FailsInStatus;
  devices[kNeverBack].neverBack = true;
  devices[kLongErrorText].errorAtBlock = 1;
  devices[kLongErrorText].transferErrorText = std::string(300, 'x');
  devices[kStopInWait].restartSilentMs = 1000000;  // stays away while the test stops
  devices[kGiveUpInWait].restartSilentMs = 1000000;
  devices[kGiveUpInRestart].measurementRunning = true;
  devices[kRunningErrorAtBlock].measurementRunning = true;
  devices[kRunningErrorAtBlock].errorAtBlock = 2;
  devices[kWritingForever].applyFault = sim::ApplyFault::WritingForever;
  for (Row row : {kStopInLogin, kStopAfterToggle, kStopInRunningTransfer, kStopInRestart,
                  kStopInRunningPolling, kStopAfterFound, kStopInReload}) {
    devices[row].measurementRunning = true;
  }
  // Every other parallel device runs a measurement.
  for (uint32_t row = kParallelFirst; row < kParallelFirst + kParallelRows; row += 2) {
    devices[row].measurementRunning = true;
  }
  devices[kParallelFailsAtBlock].errorAtBlock = 2;
  devices[kParallelMoves].measurementRunning = true;
  devices[kParallelMoves].newAddressAfterRestart = kParallelNewAddress;
  devices[kParallelWrongPassword].wrongPassword = true;
  for (uint32_t row = kParallelStopFirst; row < kParallelStopFirst + kParallelStopRows; ++row) {
    devices[row].measurementRunning = true;
  }
  devices[kBackOnOldRelease].measurementRunning = true;
  devices[kBackOnOldRelease].keepsOldRelease = true;
  devices[kStatusErrorRunning].measurementRunning = true;
  devices[kStatusErrorRunning].applyFault = sim::ApplyFault::FailsInStatus;
  devices[kClosedAfterApply].measurementRunning = true;
  devices[kClosedAfterApply].applyFault = sim::ApplyFault::CloseAfterApply;
  devices[kSecondCampaign].measurementRunning = true;
  devices[kSecondCampaign].newAddressAfterRestart = kSecondCampaignAddress;
  devices[kCanaryFailing].wrongPassword = true;
  devices[kCanaryNeverBack].neverBack = true;
  devices[kLimitFailing].wrongPassword = true;
  devices[kLimitUpdated].measurementRunning = true;
  devices[kPassCanary1].measurementRunning = true;
  devices[kPassRestFailing].wrongPassword = true;
  // Each moves away on its restart (one never comes back), and a stranger
  // with another serial number, its measurement stopped and the same admin
  // password, takes the old address: these come after the rows.
  devices[kMovesForStranger].newAddressAfterRestart = kMovedFromStranger;
  devices[kGoneForStranger].newAddressAfterRestart = kGoneFromStranger;
  devices[kGoneForStranger].neverBack = true;
  devices[kGiveUpForStranger].newAddressAfterRestart = kGiveUpFromStranger;
  devices[kGiveUpForStranger].neverBack = true;
  for (Row row : {kMovesForStranger, kGoneForStranger, kGiveUpForStranger}) {
    devices[row].measurementRunning = true;
    sim::DeviceConfig stranger = devices[row];
    stranger.address = sim::PlantAddress(0, row);
    stranger.serialNumber = "7700" + std::to_string(row);
    stranger.hostName.clear();
    stranger.measurementRunning = false;
    stranger.newAddressAfterRestart = 0;
    stranger.neverBack = false;
    stranger.waitsForAddress = true;
    devices.push_back(stranger);
  }
  return devices;
}

// The firmware files of the plant, by their index in its files.
enum File : uint32_t {
  kSmall,  // 25 blocks, the last one short
  kBig,    // long enough to stop in the middle
};

// One plant for the binary.
campaign::PlantSetup ThisPlant() {
  return {.devices = PlantSpecs(),
          .timeScale = kScale,
          .searchRows = kRowCount,
          .firmware = {{kNewFileName, 29999}, {"firmware2_0_0_1.qn", 12000000}},
          .folderPrefix = "qmt-campaign"};
}

class Campaign : public campaign::PlantCampaignTest {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    ASSERT_NO_FATAL_FAILURE(LoadPlant(ThisPlant, kAdminPassword, kSmall));
  }

  bool Run(const std::set<uint32_t>& rows) {
    return campaign::RunCampaign(*engine, window, rows, kRowCount, kCampaignTimeoutMs);
  }

  std::string Serial(uint32_t row) const {
    return FieldText(plant->entries[row].record.SerialNumber);
  }
};

TEST_F(Campaign, RunningDeviceIsStoppedUpdatedAndRestarted) {
  testing::internal::CaptureStderr();
  bool done = Run({kRunning});
  std::string debugOutput = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  // Every status text goes to the debug output too, the password never.
  EXPECT_NE(debugOutput.find("Update row 0: Reloading device data..."), std::string::npos);
  EXPECT_EQ(debugOutput.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(
      EngineTexts(kRunning),
      (std::vector<std::string>{
          "Stopping measurement...", "Logging in...", "Stopping measurement...",
          "Measurement stopped", "Starting upload...", "Upload finished", "Waiting for device...",
          "Device found", "Login trial 1", "Starting the measurement...",
          "Restarting measurement...", "Logout", "Reloading device data...", "Finished"}));
  std::vector<std::string> transfer = window.Texts(kRunning);
  EXPECT_NE(std::find(transfer.begin(), transfer.end(), "Update finished successfully"),
            transfer.end());
  EXPECT_EQ(window.Texts(kRunning, kUpdateStatusMeasurementCell),
            std::vector<std::string>{"Stopped"});

  // The result comes last for the row, with the new release.
  std::vector<RecordingWindow::Event> events = window.Events();
  auto result = std::find_if(events.begin(), events.end(),
                             [](const auto& e) { return e.message == WM_APP_UPDATE_RESULT; });
  ASSERT_NE(result, events.end());
  EXPECT_EQ(result->result.key, kRunning);
  EXPECT_EQ(result->result.address, Address(kRunning));
  EXPECT_EQ(FieldText(result->result.record.FirmwareRelease), kNewVersion);
  EXPECT_EQ(FieldText(result->result.record.SerialNumber), Serial(kRunning));
  for (auto it = result + 1; it != events.end(); ++it) {
    EXPECT_FALSE(it->message == WM_APP_UPDATE_STATUS && it->status.key == kRunning);
  }
  EXPECT_EQ(events.back().message, WM_APP_UPDATE_DONE);
  EXPECT_EQ(window.ProcessingTexts().back(), "");

  sim::DeviceReport report = plant->simulator.Query(Address(kRunning));
  EXPECT_EQ(report.sha256, plant->files[kSmall].sha256);
  EXPECT_EQ(report.byteCount, plant->files[kSmall].size);
  EXPECT_EQ(report.uploadedFileName, kNewFileName);
  EXPECT_EQ(report.restarts, 1u);
  EXPECT_TRUE(report.measurementRunning);
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.selected, 1u);
  EXPECT_EQ(counters.succeeded, 1u);
  EXPECT_EQ(counters.failed, 0u);
}

TEST_F(Campaign, StoppedDeviceIsOnlyLoggedInAndNotRestarted) {
  ASSERT_TRUE(Run({kStopped}));
  EXPECT_EQ(EngineTexts(kStopped),
            (std::vector<std::string>{"Logging in...", "Starting upload...", "Upload finished",
                                      "Waiting for device...", "Device found",
                                      "Reloading device data...", "Finished"}));
  EXPECT_TRUE(window.Texts(kStopped, kUpdateStatusMeasurementCell).empty());
  sim::DeviceReport report = plant->simulator.Query(Address(kStopped));
  EXPECT_EQ(report.logins, 1u);
  EXPECT_EQ(report.toggles, 0u);
  EXPECT_FALSE(report.measurementRunning);
  EXPECT_EQ(report.sha256, plant->files[kSmall].sha256);
  EXPECT_EQ(engine->GetCounters().succeeded, 1u);
}

TEST_F(Campaign, DeviceWithTheFilesReleaseIsImproperAndUntouched) {
  ASSERT_TRUE(Run({kImproper}));
  EXPECT_EQ(window.Texts(kImproper), std::vector<std::string>{"Improper version!"});
  sim::DeviceReport report = plant->simulator.Query(Address(kImproper));
  EXPECT_EQ(report.logins, 0u);
  EXPECT_EQ(report.byteCount, 0u);
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.selected, 1u);
  EXPECT_EQ(counters.improper, 1u);
}

// Found again by its serial number: the restart goes to the address it came
// back under, never to the old one, and the reload reads it there.
TEST_F(Campaign, DeviceBackUnderANewAddressIsRestartedThere) {
  ASSERT_TRUE(Run({kNewAddress}));
  std::vector<std::string> texts = EngineTexts(kNewAddress);
  auto found = std::find(texts.begin(), texts.end(), "Device found");
  ASSERT_NE(found, texts.end());
  EXPECT_EQ(std::vector<std::string>(found + 1, texts.end()),
            (std::vector<std::string>{"Login trial 1", "Starting the measurement...",
                                      "Restarting measurement...", "Logout",
                                      "Reloading device data...", "Finished"}));

  std::vector<UpdateResultMessage> results = window.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].address, kNewAddressAfterRestart);
  EXPECT_EQ(FieldText(results[0].record.SerialNumber), Serial(kNewAddress));
  EXPECT_EQ(FieldText(results[0].record.FirmwareRelease), kNewVersion);
  EXPECT_TRUE(
      CFWUpdater::IsMeasurementRunning(campaign::MakeEntry(results[0].address, results[0].record)));
  EXPECT_TRUE(plant->simulator.Query(kNewAddressAfterRestart).measurementRunning);
  EXPECT_EQ(engine->GetCounters().succeeded, 1u);
}

// A second campaign without a new search starts from what the first read:
// the moved, updated device is improper, and nothing goes to its old address.
TEST_F(Campaign, SecondCampaignStartsFromWhatTheFirstRead) {
  ASSERT_TRUE(Run({kSecondCampaign}));
  ASSERT_EQ(engine->GetCounters().succeeded, 1u);
  DeviceEntry entry;
  ASSERT_TRUE(engine->GetDeviceEntry(kSecondCampaign, entry));
  EXPECT_EQ(entry.address, kSecondCampaignAddress);
  EXPECT_EQ(FieldText(entry.record.FirmwareRelease), kNewVersion);
  EXPECT_TRUE(CFWUpdater::IsMeasurementRunning(entry));
  EXPECT_TRUE(engine->IsKnownDevice(kSecondCampaignAddress));

  window.Clear();
  const uint32_t loginsBefore = plant->simulator.Query(kSecondCampaignAddress).logins;
  ASSERT_TRUE(Run({kSecondCampaign}));
  EXPECT_EQ(window.Texts(kSecondCampaign), std::vector<std::string>{"Improper version!"});
  EXPECT_EQ(engine->GetCounters().improper, 1u);
  EXPECT_EQ(plant->simulator.Query(kSecondCampaignAddress).logins, loginsBefore);
}

// A stop that comes after the worker has ended must not cut the next
// campaign's waits short.
TEST_F(Campaign, StaleStopDoesNotReachTheNextCampaign) {
  ASSERT_TRUE(Run({}));
  EXPECT_TRUE(engine->RequestStop());
  window.Clear();
  ASSERT_TRUE(Run({kStaleStop}));
  EXPECT_EQ(EngineTexts(kStaleStop).back(), "Finished");
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.succeeded, 1u);
  EXPECT_EQ(counters.failed, 0u);
}

TEST_F(Campaign, SummaryOfImproperUpdatedAndFailed) {
  ASSERT_TRUE(Run({kTrioImproper, kTrioUpdated, kTrioFailed}));
  engine->ShowSummary(false);
  std::vector<RecordingWindow::Box> boxes = window.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Update finished\n"
            "   -Selected devices: \t3\n"
            "          -Succeeded: \t1\n"
            "             -Failed: \t1\n"
            "   -Improper version: \t1 ");
  EXPECT_EQ(boxes[0].caption, "Firmware Update");
}

// Block numbers of such a file would reach the command codes. The file check
// refuses it; one that grows past the limit after the check is refused when
// the campaign reads it, before any device hears of it.
TEST_F(Campaign, FileTooLargeIsRefusedAtTheStart) {
  const std::string path = plant->dir + "/firmware2_0_0_3.qn";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("image", file), 0);
  std::fclose(file);
  ASSERT_TRUE(engine->CheckFirmwareFile(path.c_str()));
  ASSERT_EQ(truncate(path.c_str(), CFwUpdateCSock::kMaxFileLength + 1), 0);  // sparse
  const bool started = Run({kTooLarge});
  unlink(path.c_str());
  EXPECT_FALSE(started);
  EXPECT_NE(engine->FirmwareRefusal().find("larger than the 78638400 bytes"), std::string::npos)
      << engine->FirmwareRefusal();
  EXPECT_FALSE(engine->HasFirmware());
  EXPECT_TRUE(window.Texts(kTooLarge).empty());
  EXPECT_EQ(plant->simulator.Query(Address(kTooLarge)).logins, 0u);
  EXPECT_EQ(plant->simulator.Query(Address(kTooLarge)).byteCount, 0u);
}

// The file grows while it goes out: the device gets the image as it was
// read at the start, and the progress never passes 100 %.
TEST_F(Campaign, GrowingFirmwareFileIsSentAsItWasRead) {
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(plant->dir, "firmware2_0_0_4.qn", 12000000, &file));
  ASSERT_TRUE(engine->CheckFirmwareFile(file.path.c_str()));
  engine->ResetCounters();
  for (uint32_t row = 0; row < kRowCount; ++row) engine->MarkDevice(row, row == kGrowingFile);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(window.WaitForStatus(kGrowingFile, "Receiving 5 %", kCampaignTimeoutMs));
  FILE* out = std::fopen(file.path.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  const std::string more(24000000, 'g');
  EXPECT_EQ(std::fwrite(more.data(), 1, more.size(), out), more.size());
  std::fclose(out);
  const bool grewInTime = !window.WaitForStatus(kGrowingFile, "Upload finished", 0);
  const bool done = window.WaitForDone(kCampaignTimeoutMs);
  unlink(file.path.c_str());
  ASSERT_TRUE(done);
  ASSERT_TRUE(grewInTime) << "the transfer ended before the file grew";

  std::vector<std::string> texts = window.Texts(kGrowingFile);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Receiving 100 %"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Receiving 101 %"), texts.end());
  EXPECT_EQ(texts.back(), "Finished");
  sim::DeviceReport report = plant->simulator.Query(Address(kGrowingFile));
  EXPECT_EQ(report.byteCount, file.size);
  EXPECT_EQ(report.sha256, file.sha256);
  EXPECT_EQ(engine->GetCounters().succeeded, 1u);
}

// ---- Failures: texts and end state per simulated fault ----

class CampaignFailure : public Campaign, public testing::WithParamInterface<campaign::RowCase> {};

TEST_P(CampaignFailure, GivesItsTextsAndEndState) {
  const campaign::RowCase& c = GetParam();
  platform::SetTimeScale(c.scale > 0 ? c.scale : kScale);
  ASSERT_TRUE(Run({c.row}));
  ASSERT_NO_FATAL_FAILURE(campaign::ExpectRowEnd(c, window, Address(c.row)));
  // No result for any other row.
  EXPECT_EQ(window.Results().size(), c.result ? 1u : 0u);
  EXPECT_EQ(window.Texts(c.row, kUpdateStatusMeasurementCell), c.measurement);
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.succeeded, c.succeeded);
  EXPECT_EQ(counters.failed, c.failed);
  // A device is left as it was found unless the new firmware was applied.
  sim::DeviceReport report = plant->simulator.Query(Address(c.row));
  if (report.updatesApplied == 0) {
    EXPECT_EQ(report.measurementRunning, PlantSpecs()[c.row].measurementRunning);
  }
  // A device the campaign restarted runs its measurement again.
  if (report.updatesApplied > 0 && c.restarted) {
    EXPECT_TRUE(report.measurementRunning);
  }
}

// How a row begins, with its measurement stopped and running.
const std::vector<std::string> kStoppedHead = {"Logging in...", "Starting upload..."};
const std::vector<std::string> kRunningHead = {"Stopping measurement...", "Logging in...",
                                               "Stopping measurement...", "Measurement stopped",
                                               "Starting upload..."};

// A running device whose flash write failed gets its measurement back.
const std::vector<std::string> kFlashErrorRestoredTail = {
    "Flash write error", "Upload failed!", "Logging in...", "Starting the measurement...",
    "Restarting measurement..."};

// A device never found again after its restart.
const std::vector<std::string> kNeverBackTail = {"Upload finished", "Waiting for device...",
                                                 "Finished. Verification failed!", kNotBackText};

// A device stopped before that fails the transfer with `error` after the
// text `last`.
campaign::RowCase FailedTransfer(const char* name, uint32_t row, const char* last,
                                 const char* error) {
  return {.name = name, .row = row, .head = kStoppedHead, .tail = {last, error, "Upload failed!"}};
}

const campaign::RowCase kFailureCases[] = {
    {.name = "LoginBeforeStop",
     .row = kWrongPasswordRunning,
     .head = {"Stopping measurement...", "Logging in..."},
     .tail = {"Logging in...", "Login failed!"},
     .transferStarted = false,
     .measurement = {"Running"}},
    // The toggle was taken, so the measurement is checked and left running.
    {.name = "StopRefused",
     .row = kRefusedStop,
     .head = {"Stopping measurement...", "Logging in...", "Stopping measurement..."},
     .tail = {"Stop failed!", "Logging in...", "Starting the measurement...",
              "Restarting measurement..."},
     .transferStarted = false,
     .measurement = {"Running"}},
    {.name = "ErrorReplyToBlockOfARunningDevice",
     .row = kRunningErrorAtBlock,
     .head = kRunningHead,
     .tail = kFlashErrorRestoredTail,
     .measurement = {"Stopped", "Running"}},
    // The device never reports the end; polling gives up after its bound.
    {.name = "StatusNeverFinishes",
     .row = kWritingForever,
     .head = kStoppedHead,
     .tail = {"Writing flash", CFwUpdateCSock::kPollingGaveUpText, "Upload failed!"},
     .scale = 0.002},
    // The device's own error text stands in for "Login failed!".
    {.name = "LoginWithoutMeasurement",
     .row = kWrongPasswordStopped,
     .head = {"Logging in..."},
     .tail = {"Logging in...", "Wrong password!"},
     .transferStarted = false},
    {.name = "ErrorReplyToBlock",
     .row = kErrorAtBlock,
     .head = {"Logging in...", "Starting upload...", "Receiving 4 %"},
     .tail = {"Receiving 4 %", "Flash write error", "Upload failed!"}},
    FailedTransfer("ClosedAtBlock", kCloseAtBlock, "Receiving 4 %", "Data transmision failed!"),
    FailedTransfer("SilentAtBlock", kStallAtBlock, "Receiving 4 %", "Data transmision failed!"),
    FailedTransfer("ApplyRefused", kApplyFails, "Receiving 100 %", "Flash write error"),
    FailedTransfer("StatusReportsError", kApplyFailsInStatus, "Erasing flash", "Flash write error"),
    // A device text longer than the status record is cut to what it holds.
    {.name = "LongDeviceText",
     .row = kLongErrorText,
     .head = kStoppedHead,
     .tail = {std::string(kUpdateStatusTextSize - 1, 'x'), "Upload failed!"}},
    // Never found again: not counted as updated, and the row says why.
    {.name = "NeverBack",
     .row = kNeverBack,
     .head = kStoppedHead,
     .tail = kNeverBackTail,
     .result = true,
     .emptyRecord = true},
    {.name = "BackOnTheOldRelease",
     .row = kBackOnOldRelease,
     .head = kRunningHead,
     .tail = {"Restarting measurement...", "Logout", "Reloading device data...", "Finished",
              "Not verified: firmware release after the update is 1.5.0.0, expected 2.0.0.0"},
     .result = true,
     .measurement = {"Stopped"},
     .restarted = true},
    // The device gave up on the image: it keeps its old firmware, and the
    // measurement the campaign stopped runs again.
    {.name = "StatusErrorOfARunningDevice",
     .row = kStatusErrorRunning,
     .head = kRunningHead,
     .tail = kFlashErrorRestoredTail,
     .measurement = {"Stopped", "Running"}},
    // The connection went right after the apply: the device is waited for,
    // restarted and verified like one that reported the end.
    {.name = "ConnectionClosedAfterTheApply",
     .row = kClosedAfterApply,
     .head = kRunningHead,
     .tail = {"Connection lost during the update", "Waiting for device...", "Device found",
              "Login trial 1", "Starting the measurement...", "Restarting measurement...", "Logout",
              "Reloading device data...", "Finished"},
     .result = true,
     .measurement = {"Stopped"},
     .succeeded = 1,
     .failed = 0,
     .restarted = true},
};

INSTANTIATE_TEST_SUITE_P(Faults, CampaignFailure, testing::ValuesIn(kFailureCases),
                         campaign::CaseName);

// ---- Stops ----

struct StopCase {
  const char* name;
  uint32_t row;
  bool bigFile;
  std::string trigger;                   // the status text after which the test stops
  bool afterToggle;                      // and then waits for the device to take the toggle
  std::vector<std::string> tail;         // last status texts of the row
  std::vector<std::string> measurement;  // texts of the Measurement cell
  bool restores;                         // the stop is followed by a restore of the measurement
  bool giveUp = false;                   // a second stop follows the first
  double scale = kScale;                 // larger where the waits after the trigger are long
  // The trigger ends a step: the stop may land before the next wait, which
  // then never reports it, and the job ends at the start of its next pass.
  bool betweenSteps = false;
  // After the trigger the test waits for a state request at the row's
  // address (a stranger's there) before it stops; the stranger must get no
  // login and no toggle.
  bool afterProbe = false;
};

const std::vector<std::string> kStoppedTail = {"Cancelled by user"};
const std::vector<std::string> kAppliedTail = {"Cancelled by user", kTransferredNotVerifiedText};

class CampaignStop : public Campaign, public testing::WithParamInterface<StopCase> {};

TEST_P(CampaignStop, EndsWithinTheBoundAndLeavesTheDeviceKnown) {
  const StopCase& c = GetParam();
  platform::SetTimeScale(c.scale);
  if (c.bigFile) {
    ASSERT_TRUE(engine->CheckFirmwareFile(plant->files[kBig].path.c_str()));
  }
  const uint32_t togglesBefore = plant->simulator.Query(Address(c.row)).toggles;
  engine->ResetCounters();
  for (uint32_t row = 0; row < kRowCount; ++row) engine->MarkDevice(row, row == c.row);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(window.WaitForStatus(c.row, c.trigger, kCampaignTimeoutMs));
  for (int i = 0; c.afterToggle && i < 10000; ++i) {
    if (plant->simulator.Query(Address(c.row)).toggles > togglesBefore) break;
    usleep(200);
  }
  for (int i = 0; c.afterProbe && i < 10000; ++i) {
    const sim::DeviceReport report = plant->simulator.Query(Address(c.row));
    if (report.online && report.restarts == 0 && report.unicastRequests > 0) break;
    usleep(200);
  }
  uint64_t stopAt = platform::MonotonicMs();
  ASSERT_TRUE(engine->RequestStop());
  if (c.giveUp) {
    ASSERT_EQ(engine->RestartingDevices(), 1u);
    ASSERT_TRUE(engine->RequestStop());
    EXPECT_TRUE(engine->GivingUp());
  }
  ASSERT_TRUE(window.WaitForDone(kCampaignTimeoutMs));
  uint64_t took = platform::MonotonicMs() - stopAt;
  EXPECT_TRUE(engine->WaitForEnd());
  platform::SetTimeScale(kScale);

  // What may still run after the stop: a receive already waiting, and the
  // logout's connect and receive, each a 5000 ms network time-out, plus the
  // reopen after its close; a restore adds its own bound and the receives of
  // its requests; a second of slack for a busy machine.
  // A restore is allowed 25 s of its own.
  uint64_t bound = 3 * platform::ScaledTimeoutMs(5000) + platform::ScaledMs(200) + 1000;
  if (c.restores) {
    bound += platform::ScaledMs(25000) + 8 * platform::ScaledTimeoutMs(5000);
  }
  EXPECT_LE(took, bound);

  std::vector<std::string> texts = window.Texts(c.row);
  ASSERT_GE(texts.size(), c.tail.size()) << testing::PrintToString(texts);
  EXPECT_EQ(std::vector<std::string>(texts.end() - c.tail.size(), texts.end()), c.tail)
      << testing::PrintToString(texts);
  // The logout after the stop says whether the device took it, so it is
  // not part of the tails.
  auto cancelled = std::find(texts.begin(), texts.end(), "+Cancelled by user!");
  if (c.betweenSteps && cancelled == texts.end()) {
    cancelled = std::find(texts.begin(), texts.end(), c.trigger);
  }
  ASSERT_NE(cancelled, texts.end()) << testing::PrintToString(texts);
  std::vector<std::string> after(cancelled + 1, texts.end());
  const std::vector<std::string> restore = {"Starting the measurement...",
                                            "Restarting measurement..."};
  EXPECT_EQ(std::search(after.begin(), after.end(), restore.begin(), restore.end()) != after.end(),
            c.restores)
      << testing::PrintToString(texts);
  EXPECT_EQ(window.Texts(c.row, kUpdateStatusMeasurementCell), c.measurement);
  EXPECT_EQ(window.ProcessingTexts().back(), "");
  // The device the stop reached counts once, as failed.
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.selected, 1u);
  EXPECT_EQ(counters.failed, 1u);
  EXPECT_EQ(counters.succeeded, 0u);
  sim::DeviceReport report = plant->simulator.Query(Address(c.row));
  if (c.afterProbe) {
    // The stop's logout still goes to the old address (with the session id
    // of before the restart, no password): it is no login and no toggle.
    EXPECT_EQ(report.logins, 0u);
    EXPECT_EQ(report.refusedLogins, 0u);
    EXPECT_EQ(report.toggles, 0u);
  }
  if (c.bigFile) {
    EXPECT_LT(report.byteCount, plant->files[kBig].size);
  }
  if (c.tail == kAppliedTail) {
    // The device took the apply and restarts by itself: the tool leaves a
    // measurement it stopped as it is.
    EXPECT_FALSE(report.measurementRunning);
  } else {
    EXPECT_EQ(report.measurementRunning, PlantSpecs()[c.row].measurementRunning);
  }
}

const StopCase kStopCases[] = {
    {"DuringTheLoginBeforeTheStop",
     kStopInLogin,
     false,
     "Logging in...",
     false,
     kStoppedTail,
     {"Running"},
     false},
    {"AfterTheMeasurementWasToggled",
     kStopAfterToggle,
     false,
     "Stopping measurement...",
     true,
     kStoppedTail,
     {"Running"},
     true},
    {"DuringTransfer", kStopInTransfer, true, "Receiving 5 %", false, kStoppedTail, {}, false},
    {"DuringTransferOfARunningDevice",
     kStopInRunningTransfer,
     true,
     "Receiving 5 %",
     false,
     kStoppedTail,
     {"Stopped", "Running"},
     true},
    // A second stop gives up on a device that applies or restarts: its row
    // says the firmware was sent but not verified.
    {"GiveUpDuringStatusPolling",
     kGiveUpInPolling,
     false,
     "Erasing flash",
     false,
     kAppliedTail,
     {},
     false,
     true},
    {"GiveUpDuringWaiting",
     kGiveUpInWait,
     false,
     "Waiting for device...",
     false,
     kAppliedTail,
     {},
     false,
     true},
    {"GiveUpDuringTheLoginForTheRestart",
     kGiveUpInRestart,
     false,
     "Login trial 1",
     false,
     kAppliedTail,
     {"Stopped"},
     false,
     true},
    // The apply was accepted on a running device: it restarts by itself, so
    // giving up leaves its measurement stopped, with no restore.
    {"GiveUpDuringStatusPollingOfARunningDevice",
     kStopInRunningPolling,
     false,
     "Erasing flash",
     false,
     kAppliedTail,
     {"Stopped"},
     false,
     true},
    // The 25 s settle wait and the restart logins come after "Device found";
    // at this scale the settle wait alone (5 s) is past the stop bound.
    {"GiveUpAfterDeviceFoundWithLongWaits",
     kStopAfterFound,
     false,
     "Device found",
     false,
     kAppliedTail,
     {"Stopped"},
     false,
     true,
     0.2,
     true},
    // A stranger holds the old address: the give-up reaches the job in the
    // probe that finds the stranger or in the search by serial number after
    // it, which posts nothing of its own.
    {"GiveUpWhileAStrangerHoldsTheOldAddress",
     kGiveUpForStranger,
     false,
     "Waiting for device...",
     false,
     kAppliedTail,
     {"Stopped"},
     false,
     true,
     kScale,
     true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Stops, CampaignStop, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// A first stop while the device applies or restarts: the job waits for the
// device, restarts its measurement where it ran, verifies it and only then
// ends; nothing else starts.
struct BringBackCase {
  const char* name;
  uint32_t row;
  std::string trigger;
  std::vector<std::string> tail;
  uint32_t succeeded;
  double scale = kScale;  // larger where the step after the trigger is short
};

class CampaignStopBringsBack : public Campaign,
                               public testing::WithParamInterface<BringBackCase> {};

TEST_P(CampaignStopBringsBack, WaitsRestartsAndVerifies) {
  const BringBackCase& c = GetParam();
  platform::SetTimeScale(c.scale);
  engine->ResetCounters();
  // A later row stays untouched: the stop starts no further device.
  for (uint32_t row = 0; row < kRowCount; ++row)
    engine->MarkDevice(row, row == c.row || row == kAfterTheStop);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(window.WaitForStatus(c.row, c.trigger, kCampaignTimeoutMs));
  ASSERT_TRUE(engine->RequestStop());
  EXPECT_EQ(engine->RestartingDevices(), 1u);
  EXPECT_FALSE(engine->GivingUp());
  ASSERT_TRUE(window.WaitForDone(kCampaignTimeoutMs));
  platform::SetTimeScale(kScale);
  EXPECT_EQ(engine->RestartingDevices(), 0u);

  std::vector<std::string> texts = window.Texts(c.row);
  ASSERT_GE(texts.size(), c.tail.size()) << testing::PrintToString(texts);
  EXPECT_EQ(std::vector<std::string>(texts.end() - c.tail.size(), texts.end()), c.tail)
      << testing::PrintToString(texts);
  EXPECT_EQ(std::find(texts.begin(), texts.end(), kTransferredNotVerifiedText), texts.end());
  EXPECT_TRUE(window.Texts(kAfterTheStop).empty());
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.succeeded, c.succeeded);
  EXPECT_EQ(counters.failed, 1u - c.succeeded);
  sim::DeviceReport report = plant->simulator.Query(Address(c.row));
  EXPECT_EQ(report.measurementRunning, PlantSpecs()[c.row].measurementRunning);
  // A device counted as succeeded holds the new release itself.
  if (c.succeeded == 1) {
    EXPECT_EQ(report.firmwareRelease, kNewVersion);
  }
}

const BringBackCase kBringBackCases[] = {
    {"DuringStatusPolling",
     kStopInPolling,
     "Erasing flash",
     {"Reloading device data...", "Finished"},
     1},
    // Never back within the waits: the truth, not a silent stop.
    {"DuringWaiting",
     kStopInWait,
     "Waiting for device...",
     {"Finished. Verification failed!", kNotBackText},
     0},
    {"DuringTheLoginForTheRestart",
     kStopInRestart,
     "Login trial 1",
     {"Restarting measurement...", "Logout", "Reloading device data...", "Finished"},
     1},
    // The reload's search is short: a slower scale keeps the stop inside it.
    {"DuringTheReload",
     kStopInReload,
     "Reloading device data...",
     {"Reloading device data...", "Finished"},
     1,
     0.2},
};

INSTANTIATE_TEST_SUITE_P(Stops, CampaignStopBringsBack, testing::ValuesIn(kBringBackCases),
                         [](const testing::TestParamInfo<BringBackCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Another host at the old address ----

// Whoever answers at the old address after the restart is the device only
// when it answers with the device's serial number: the stranger there gets
// no request of the web interface (no login, so no admin password, and no
// toggle), and the device is restarted and verified only where its serial
// number answers.
struct StrangerCase {
  campaign::RowCase row;
  uint32_t backAt;  // where the device answers after its restart; 0: nowhere
};

void PrintTo(const StrangerCase& c, std::ostream* out) {
  *out << c.row.name;
}

class CampaignStranger : public Campaign, public testing::WithParamInterface<StrangerCase> {};

TEST_P(CampaignStranger, GetsNothingAndTheDeviceCountsOnlyWhereItAnswers) {
  const StrangerCase& c = GetParam();
  const uint32_t oldAddress = Address(c.row.row);
  ASSERT_TRUE(Run({c.row.row}));
  ASSERT_NO_FATAL_FAILURE(
      campaign::ExpectRowEnd(c.row, window, c.backAt != 0 ? c.backAt : oldAddress));
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.succeeded, c.row.succeeded);
  EXPECT_EQ(counters.failed, c.row.failed);

  sim::DeviceReport stranger = plant->simulator.Query(oldAddress);
  ASSERT_TRUE(stranger.online) << "the stranger never took the old address";
  EXPECT_EQ(stranger.currentAddress, oldAddress);
  EXPECT_EQ(stranger.webRequests, 0u);
  EXPECT_EQ(stranger.logins, 0u);
  EXPECT_EQ(stranger.refusedLogins, 0u);
  EXPECT_EQ(stranger.toggles, 0u);
  EXPECT_FALSE(stranger.measurementRunning);
  EXPECT_EQ(stranger.updatesApplied, 0u);
  if (c.backAt == 0) return;

  std::vector<UpdateResultMessage> results = window.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].address, c.backAt);
  EXPECT_EQ(FieldText(results[0].record.SerialNumber), Serial(c.row.row));
  EXPECT_EQ(FieldText(results[0].record.FirmwareRelease), kNewVersion);
  sim::DeviceReport device = plant->simulator.Query(c.backAt);
  EXPECT_EQ(device.currentAddress, c.backAt);
  EXPECT_EQ(device.firmwareRelease, kNewVersion);
  EXPECT_TRUE(device.measurementRunning);
}

const StrangerCase kStrangerCases[] = {
    // Found by its serial number at the new address, with the texts of a
    // device that came back at its own.
    {{.name = "DeviceMovedAway",
      .row = kMovesForStranger,
      .head = kRunningHead,
      .tail = {"Upload finished", "Waiting for device...", "Device found", "Login trial 1",
               "Starting the measurement...", "Restarting measurement...", "Logout",
               "Reloading device data...", "Finished"},
      .result = true,
      .succeeded = 1,
      .failed = 0},
     kMovedFromStranger},
    // Nowhere else: it did not come back.
    {{.name = "DeviceNeverBack",
      .row = kGoneForStranger,
      .head = kRunningHead,
      .tail = kNeverBackTail,
      .result = true,
      .emptyRecord = true},
     0},
};

INSTANTIATE_TEST_SUITE_P(OldAddress, CampaignStranger, testing::ValuesIn(kStrangerCases),
                         [](const testing::TestParamInfo<StrangerCase>& info) {
                           return std::string(info.param.row.name);
                         });

// ---- Several devices at once ----

using campaign::kRunningTexts;
using campaign::kStoppedTexts;

// Samples the UDP sockets of the process's network while a campaign runs:
// how many exist at one moment, and any local port of the discovery range
// held by two. A bind of a taken port fails, and such a socket goes out from
// a port of the system's, so the peak is what shows two binds at once.
class UdpPortWatch {
 public:
  UdpPortWatch() : thread_([this] { Watch(); }) {}
  ~UdpPortWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::set<unsigned> Doubled() const { return doubled_; }
  std::set<unsigned> Seen() const { return seen_; }
  size_t Peak() const { return peak_; }
  // The sockets one search holds: one per adapter.
  static size_t SearchSockets() {
    CxKAVStateSenderList list;
    list.Build();
    return list.SenderCount() > 0 ? list.SenderCount() : 1;
  }

 private:
  static constexpr unsigned kFirstPort = 49152;
  static constexpr unsigned kLastPort = 49152 + 64;
  void Watch() {
    while (!stop_) {
      Sample();
      usleep(1000);
    }
  }
  void Sample() {
    FILE* table = std::fopen("/proc/self/net/udp", "r");
    if (table == nullptr) return;
    std::map<unsigned, int> holders;
    size_t sockets = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), table) != nullptr) {
      unsigned slot = 0, address = 0, port = 0;
      if (std::sscanf(line, " %u: %x:%x", &slot, &address, &port) != 3) continue;
      ++sockets;
      if (port < kFirstPort || port > kLastPort) continue;
      seen_.insert(port);
      if (++holders[port] > 1) doubled_.insert(port);
    }
    std::fclose(table);
    if (sockets > peak_) peak_ = sockets;
  }
  std::atomic<bool> stop_{false};
  std::set<unsigned> doubled_;
  std::set<unsigned> seen_;
  size_t peak_ = 0;
  std::thread thread_;
};

class ParallelCampaign : public Campaign {
 protected:
  // The rows that got any status text.
  std::set<uint32_t> Touched() {
    std::set<uint32_t> rows;
    for (const RecordingWindow::Event& e : window.Events()) {
      const uint32_t key = e.status.key;  // a packed field: copied before it is bound
      if (e.message == WM_APP_UPDATE_STATUS) rows.insert(key);
    }
    return rows;
  }
};

// Five at once over twelve: each row has the texts of a device updated
// alone, the counters add up, the moved device is found by its serial
// number, and no discovery port is ever held twice.
TEST_F(ParallelCampaign, FiveAtOnceOverTwelveDevices) {
  ASSERT_TRUE(engine->SetRollout(5, 0, 0));
  const size_t searchSockets = UdpPortWatch::SearchSockets();
  UdpPortWatch watch;
  ASSERT_TRUE(Run(Rows(kParallelFirst, kParallelRows)));
  watch.Stop();
  EXPECT_TRUE(watch.Doubled().empty()) << testing::PrintToString(watch.Doubled());
  EXPECT_LE(watch.Peak(), searchSockets);
  EXPECT_FALSE(watch.Seen().empty()) << "the watch saw no discovery socket";

  for (uint32_t row = kParallelFirst; row < kParallelFirst + kParallelRows; ++row) {
    std::vector<std::string> texts = EngineTexts(row);
    if (row == kParallelFailsAtBlock) {
      // Running before, so its measurement is restored after the failure.
      EXPECT_EQ(texts,
                (std::vector<std::string>{
                    "Stopping measurement...", "Logging in...", "Stopping measurement...",
                    "Measurement stopped", "Starting upload...", "Upload failed!", "Logging in...",
                    "Starting the measurement...", "Restarting measurement..."}));
    } else if (row == kParallelWrongPassword) {
      EXPECT_EQ(texts, (std::vector<std::string>{"Stopping measurement...", "Logging in...",
                                                 "Login failed!"}));
    } else if (row == kParallelMoves) {
      // Restarted where it came back.
      EXPECT_EQ(texts, kRunningTexts);
      EXPECT_TRUE(plant->simulator.Query(kParallelNewAddress).measurementRunning);
    } else {
      EXPECT_EQ(texts, PlantSpecs()[row].measurementRunning ? kRunningTexts : kStoppedTexts)
          << "row " << row;
      EXPECT_EQ(plant->simulator.Query(Address(row)).sha256, plant->files[kSmall].sha256) << row;
    }
  }
  std::map<uint32_t, UpdateResultMessage> results;
  for (const UpdateResultMessage& result : window.Results()) {
    const uint32_t key = result.key;  // a packed field: copied before it is bound
    results[key] = result;
  }
  EXPECT_EQ(results.size(), kParallelRows - 2);
  ASSERT_EQ(results.count(kParallelMoves), 1u);
  EXPECT_EQ(results[kParallelMoves].address, kParallelNewAddress);
  EXPECT_EQ(FieldText(results[kParallelMoves].record.SerialNumber), Serial(kParallelMoves));

  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.selected, kParallelRows);
  EXPECT_EQ(counters.succeeded, kParallelRows - 2);
  EXPECT_EQ(counters.failed, 2u);
  EXPECT_FALSE(engine->StoppedForFailures());
  std::vector<std::string> titles = window.ProcessingTexts();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "5 devices"), titles.end());
  EXPECT_EQ(titles.back(), "");
}

// Jobs that search or probe at the same moment share the sockets: one
// search serves those that waited for it, and no port is held twice.
TEST_F(ParallelCampaign, ConcurrentSearchesAndProbesShareTheirPorts) {
  CDiscoveryService service;
  const size_t searchSockets = UdpPortWatch::SearchSockets();
  constexpr int kJobs = 8;
  std::vector<size_t> answers(kJobs);
  std::vector<int> probed(kJobs);
  UdpPortWatch watch;
  std::vector<std::thread> jobs;
  for (int job = 0; job < kJobs; ++job) {
    jobs.emplace_back([&, job] {
      std::vector<CDiscoveryService::Answer> found;
      service.Search(found);
      answers[job] = found.size();
      DeviceStateRecord record{};
      const auto wait = [](uint32_t ms) {
        usleep(platform::ScaledMs(ms) * 1000);
        return true;
      };
      probed[job] = service.Probe(Address(kRunning), CFWUpdater::kProbeAnswerMs, wait, record) &&
                    FieldText(record.SerialNumber) == Serial(kRunning);
    });
  }
  for (std::thread& job : jobs) job.join();
  watch.Stop();
  EXPECT_TRUE(watch.Doubled().empty()) << testing::PrintToString(watch.Doubled());
  EXPECT_LE(watch.Peak(), searchSockets);
  EXPECT_EQ(watch.Seen().count(49162), 1u);
  EXPECT_LE(service.SearchesSent(), 2u);
  for (int job = 0; job < kJobs; ++job) {
    EXPECT_GE(answers[job], static_cast<size_t>(kRowCount)) << job;
    EXPECT_TRUE(probed[job]) << job;
  }
}

struct RolloutCase {
  const char* name;
  uint32_t atOnce, canary, maxFailures;
  std::set<uint32_t> rows;
  std::set<uint32_t> touched;  // rows that got texts
  uint32_t failed, succeeded;
};

class CampaignRollout : public ParallelCampaign, public testing::WithParamInterface<RolloutCase> {};

// Devices held back get no text and see no login; the summary says why.
TEST_P(CampaignRollout, HoldsBackTheRestAfterFailures) {
  const RolloutCase& c = GetParam();
  std::map<uint32_t, uint32_t> loginsBefore;
  for (uint32_t row : c.rows) loginsBefore[row] = plant->simulator.Query(Address(row)).logins;
  ASSERT_TRUE(engine->SetRollout(c.atOnce, c.canary, c.maxFailures));
  ASSERT_TRUE(Run(c.rows));
  EXPECT_EQ(Touched(), c.touched);
  for (uint32_t row : c.rows) {
    if (c.touched.count(row) != 0) continue;
    EXPECT_EQ(plant->simulator.Query(Address(row)).logins, loginsBefore[row]) << row;
  }
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.failed, c.failed);
  EXPECT_EQ(counters.succeeded, c.succeeded);
  EXPECT_TRUE(engine->StoppedForFailures());
  engine->ShowSummary(false);
  std::vector<RecordingWindow::Box> boxes = window.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Update finished\n", 0), 0u);
  EXPECT_NE(boxes[0].text.find("\nStopped for failures: no further device was started"),
            std::string::npos);
}

const RolloutCase kRolloutCases[] = {
    {"CanaryFailsAtOnce",
     4,
     1,
     0,
     {kCanaryFailing, kCanaryHeld1, kCanaryHeld2},
     {kCanaryFailing},
     1,
     0},
    // The canary never comes back: it is not verified, so the rest stay as
    // they were.
    {"CanaryNeverBack",
     3,
     1,
     0,
     {kCanaryNeverBack, kCanaryHeld1, kCanaryHeld2},
     {kCanaryNeverBack},
     1,
     0},
    {"CanaryFailsOneAtATime",
     1,
     1,
     0,
     {kCanaryFailing, kCanaryHeld1, kCanaryHeld2},
     {kCanaryFailing},
     1,
     0},
    // The running device finishes; the two after the failure never start.
    {"FailureLimitAtOnce",
     2,
     0,
     1,
     {kLimitFailing, kLimitUpdated, kLimitHeld1, kLimitHeld2},
     {kLimitFailing, kLimitUpdated},
     1,
     1},
    {"FailureLimitOneAtATime",
     1,
     0,
     1,
     {kLimitFailing, kLimitUpdated, kLimitHeld1},
     {kLimitFailing},
     1,
     0},
};

INSTANTIATE_TEST_SUITE_P(Rollout, CampaignRollout, testing::ValuesIn(kRolloutCases),
                         [](const testing::TestParamInfo<RolloutCase>& info) {
                           return std::string(info.param.name);
                         });

class CampaignRolloutPasses : public ParallelCampaign,
                              public testing::WithParamInterface<RolloutCase> {};

// Canaries that succeed let every other device start; a failure among the
// rest stays under a limit above 1, so nothing is held back.
TEST_P(CampaignRolloutPasses, StartsEveryDevice) {
  const RolloutCase& c = GetParam();
  ASSERT_TRUE(engine->SetRollout(c.atOnce, c.canary, c.maxFailures));
  ASSERT_TRUE(Run(c.rows));
  EXPECT_EQ(Touched(), c.touched);
  for (uint32_t row : c.rows) {
    const std::vector<std::string> texts = window.Texts(row);
    ASSERT_FALSE(texts.empty()) << row;
    EXPECT_EQ(texts.back(), row == kPassRestFailing ? "Wrong password!" : "Finished")
        << row << " " << testing::PrintToString(texts);
  }
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.failed, c.failed);
  EXPECT_EQ(counters.succeeded, c.succeeded);
  EXPECT_FALSE(engine->StoppedForFailures());
  engine->ShowSummary(false);
  std::vector<RecordingWindow::Box> boxes = window.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.find("Stopped for failures"), std::string::npos) << boxes[0].text;
}

const std::set<uint32_t> kPassRows = {kPassCanary1, kPassCanary2, kPassRest1, kPassRestFailing,
                                      kPassRest2};

const RolloutCase kPassingRolloutCases[] = {
    {"TwoCanariesLimitTwoAtOnce", 3, 2, 2, kPassRows, kPassRows, 1, 4},
    {"TwoCanariesLimitTwoOneAtATime", 1, 2, 2, kPassRows, kPassRows, 1, 4},
    {"ThreeCanariesLimitThreeAtOnce", 2, 3, 3, kPassRows, kPassRows, 1, 4},
};

INSTANTIATE_TEST_SUITE_P(Rollout, CampaignRolloutPasses, testing::ValuesIn(kPassingRolloutCases),
                         [](const testing::TestParamInfo<RolloutCase>& info) {
                           return std::string(info.param.name);
                         });

// A stop during five transfers at once: every job ends as failed and every
// device gets its measurement back.
TEST_F(ParallelCampaign, StopDuringFiveTransfersRestoresFiveMeasurements) {
  ASSERT_TRUE(engine->CheckFirmwareFile(plant->files[kBig].path.c_str()));
  ASSERT_TRUE(engine->SetRollout(kParallelStopRows, 0, 0));
  engine->ResetCounters();
  const std::set<uint32_t> rows = Rows(kParallelStopFirst, kParallelStopRows);
  for (uint32_t row = 0; row < kRowCount; ++row) engine->MarkDevice(row, rows.count(row) != 0);
  ASSERT_TRUE(engine->Start());
  for (uint32_t row : rows)
    ASSERT_TRUE(window.WaitForStatus(row, "Receiving 5 %", kCampaignTimeoutMs));
  ASSERT_TRUE(engine->RequestStop());
  ASSERT_TRUE(window.WaitForDone(kCampaignTimeoutMs));
  EXPECT_TRUE(engine->WaitForEnd());
  for (uint32_t row : rows) {
    std::vector<std::string> texts = window.Texts(row);
    EXPECT_EQ(texts.back(), "Cancelled by user") << testing::PrintToString(texts);
    EXPECT_EQ(window.Texts(row, kUpdateStatusMeasurementCell),
              (std::vector<std::string>{"Stopped", "Running"}))
        << row;
    sim::DeviceReport report = plant->simulator.Query(Address(row));
    EXPECT_TRUE(report.measurementRunning) << row;
    EXPECT_EQ(report.updatesApplied, 0u) << row;
  }
  CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.failed, kParallelStopRows);
  EXPECT_EQ(counters.succeeded, 0u);
  EXPECT_EQ(window.ProcessingTexts().back(), "");
}

}  // namespace
