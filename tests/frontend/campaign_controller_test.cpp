/*
 * Feeds CCampaignController the messages an update worker would post and compares what arrives in
 * the device table, the campaign report and the sink. The fixture owns three rows, a firmware file
 * and a clock set by hand; after Begin, the order of the Post calls is the course of the campaign.
 * A device is closed when a status for the next one arrives, or at the done message, and several
 * tests depend on that moment. The history tests add a folder to the same fixture and read the
 * records back. The rest check progress text, end notice and transfer rate from plain values.
 */
#include "frontend/campaign_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/device_table.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "record_fixture.h"
#include "tests/history/history_test.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/update_messages.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

namespace {

// Every sink call as one line, in order.
class RecordingSink : public CCampaignSink {
 public:
  void OnCampaignStatus(const UpdateStatusMessage& message) override {
    calls.push_back("status " + std::to_string(message.key) + " " + FieldText(message.text));
  }
  void OnCampaignResult(const UpdateResultMessage& message) override {
    calls.push_back("result " + std::to_string(message.key));
  }
  void OnCampaignProcessing(const UpdateProcessingMessage& message) override {
    calls.push_back("processing " + FieldText(message.text));
  }
  // The prefix separates the report made when the worker turns to another device from the one made
  // by Tick, so the expected lists show which event caused a line.
  void OnCampaignProgress(const CampaignProgress& progress, bool nextDevice) override {
    calls.push_back((nextDevice ? "next " : "tick ") + FormatCampaignProgress(progress));
  }
  void OnCampaignEnded(bool stoppedByUser) override {
    calls.push_back(stoppedByUser ? "ended stopped" : "ended");
  }
  // The history tests look for this prefix to count notices, so no other call may begin with it.
  void OnHistoryNotice(const std::string& text) override { calls.push_back("history " + text); }
  std::vector<std::string> calls;
};

// The kind chooses the table cell the text goes to. Most tests keep the status cell; the
// measurement cell is named explicitly.
PostedRecord Status(uint32_t key, const char* text, uint32_t kind = kUpdateStatusStatusCell) {
  return PostedRecord::Make(testsupport::StatusMessage(key, text).Kind(kind).Build());
}

PostedRecord Result(uint32_t key, const char* firmware) {
  return PostedRecord::Make(
      testsupport::ResultMessage(key)
          .Address(Ip(10, 0, 0, 1 + key))
          .Record(MakeRecord(11, "h" + std::to_string(key), std::to_string(key), 0, firmware))
          .Build());
}

// Three supported rows, the middle one already on the file's release; no
// worker runs: the test posts what the worker would.
class CampaignControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same variable goes through all three calls, and the tests then address the rows by the
    // keys 0, 1 and 2.
    uint32_t key = 0;
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 1), MakeRecord(11, "h0", "0"), false);
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 2), MakeRecord(12, "h1", "1", 0, "2.0.0.0"),
                       false);
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 3), MakeRecord(13, "h2", "2"), false);
    table.ArmGuard();
    ASSERT_TRUE(updater.CheckFirmwareFile(folder.Write("firmware2_0_0_0.qn", "image").c_str()));
  }
  // Prepared with every row checked and marked running, as Start leaves it.
  void Begin() {
    // Prepare refuses a table without checked rows, so the selection has to come first.
    table.OnSelectAll();
    uint32_t checked = 0;
    ASSERT_EQ(campaign.Prepare(&checked), StartCheck::Ready);
    ASSERT_EQ(checked, 3u);
    campaign.Session().Started();
  }
  // Expects the controller to accept the message. The default empty record serves the done
  // message, which needs none.
  void Post(uint32_t message, PostedRecord record = PostedRecord()) {
    EXPECT_TRUE(campaign.Dispatch(message, record));
  }

  // The controller's clock in milliseconds. It moves only when a test sets it, so elapsed times
  // come out exact.
  uint64_t now = 0;
  FirmwareFolder folder;
  CFWUpdater updater;
  CDeviceTable table;
  RecordingSink sink;
  // Declared last because it is built from references to the members above and reads now through
  // the lambda; they must exist before it and go after it.
  CCampaignController campaign{table, updater, sink, [this] { return now; }};
};

TEST_F(CampaignControllerTest, MessagesReachTableReportAndSinkWithTheDeviceCount) {
  Begin();
  now = 1000;
  Post(WM_APP_UPDATE_STATUS, Status(0, "Logging in..."));
  // The same word in the status cell could end the device. Sent to the measurement cell it only
  // fills that column, and device 0 still ends as finished.
  Post(WM_APP_UPDATE_STATUS, Status(0, "Stopped", kUpdateStatusMeasurementCell));
  now = 61000;
  Post(WM_APP_UPDATE_RESULT, Result(0, "2.0.0.0"));
  Post(WM_APP_UPDATE_STATUS, Status(0, "Finished"));
  Post(WM_APP_UPDATE_STATUS, Status(1, "Improper version!"));
  Post(WM_APP_UPDATE_STATUS, Status(2, "Login failed!"));
  Post(WM_APP_UPDATE_STATUS, Status(2, "Stopped", kUpdateStatusMeasurementCell));
  // Key 7 belongs to no row of the campaign: the sink still gets the text, but the device count
  // does not move.
  Post(WM_APP_UPDATE_STATUS, Status(7, "not a selected row"));
  now = 90000;
  Post(WM_APP_UPDATE_DONE);

  // The "next" line precedes the status that caused it, and further messages for the same key
  // cause none. The first device took 61 s, so two more are estimated at 2:02. With two done in
  // those 61 s the pace is 30.5 s, which gives 0:30 for the last one. The improper count is shown
  // only once there is one.
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{
                "next Device 1 of 3: 0 succeeded, 0 failed, elapsed 0:01",
                "status 0 Logging in...",
                "status 0 Stopped",
                "result 0",
                "status 0 Finished",
                "next Device 2 of 3: 1 succeeded, 0 failed, elapsed 1:01, about 2:02 left",
                "status 1 Improper version!",
                "next Device 3 of 3: 1 succeeded, 0 failed, 1 improper, elapsed 1:01, "
                "about 0:30 left",
                "status 2 Login failed!",
                "status 2 Stopped",
                "status 7 not a selected row",
                "ended",
            }));
  EXPECT_EQ(table.Cell(0, kColumnStatus), "Finished");
  EXPECT_EQ(table.Cell(0, kColumnFirmwareRelease), "2.0.0.0");
  EXPECT_EQ(table.Cell(2, kColumnMeasurement), "Stopped");
  EXPECT_EQ(table.Cell(2, kColumnStatus), "Login failed!");
  const auto& devices = campaign.Report().Devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].endState, "finished");
  EXPECT_EQ(devices[1].endState, "improper");
  // The later "Stopped" went to the measurement cell, so the failed login still decides the end
  // state.
  EXPECT_EQ(devices[2].endState, "failed");
  CampaignProgress end = campaign.Progress();
  EXPECT_EQ(end.succeeded, 1u);
  EXPECT_EQ(end.improper, 1u);
  EXPECT_EQ(end.failed, 1u);
  EXPECT_FALSE(campaign.Running());
  EXPECT_FALSE(campaign.LastStopped());
}

// A result whose release is not the file's counts as failed in the progress
// line and the report, although the row shows what the device reads.
TEST_F(CampaignControllerTest, ResultThatIsNotVerifiedCountsAsFailed) {
  Begin();
  Post(WM_APP_UPDATE_STATUS, Status(0, "Finished"));
  // Arrives after "Finished" for the same device and overrides it, so the device must not be
  // counted before the worker has moved on.
  Post(WM_APP_UPDATE_STATUS,
       Status(0, "Not verified: firmware release after the update is 1.0.0.0, expected 2.0.0.0"));
  Post(WM_APP_UPDATE_RESULT, Result(0, "1.0.0.0"));
  // Turning to device 1 closes device 0, and only then do the counts below include it.
  Post(WM_APP_UPDATE_STATUS, Status(1, "Improper version!"));
  EXPECT_EQ(sink.calls.back(), "status 1 Improper version!");
  EXPECT_EQ(campaign.Progress().succeeded, 0u);
  EXPECT_EQ(campaign.Progress().failed, 1u);
  Post(WM_APP_UPDATE_DONE);
  EXPECT_EQ(table.Cell(0, kColumnFirmwareRelease), "1.0.0.0");
  // The report keeps its own word for this case, while the progress line puts the device among the
  // failed.
  EXPECT_EQ(campaign.Report().Devices()[0].endState, "unverified");
}

TEST_F(CampaignControllerTest, TickShowsHowLongTheStepHasWaited) {
  Begin();
  now = 2000;
  Post(WM_APP_UPDATE_STATUS, Status(0, "Waiting for device..."));
  // The step began at 2000, so it has waited 30.5 s, shown as 30; the campaign's own 32.5 s appear
  // as 0:32. Both are rounded down.
  now = 32500;
  campaign.Tick();
  ASSERT_FALSE(sink.calls.empty());
  EXPECT_EQ(sink.calls.back(),
            "tick Device 1 of 3: 0 succeeded, 0 failed, elapsed 0:32, waiting 30 s");
  // No tick once the worker has ended.
  Post(WM_APP_UPDATE_DONE);
  size_t calls = sink.calls.size();
  campaign.Tick();
  EXPECT_EQ(sink.calls.size(), calls);
}

TEST_F(CampaignControllerTest, StopEndsAtTheWorkersDoneMessageWithTheStoppedSummary) {
  Begin();
  Post(WM_APP_UPDATE_STATUS, Status(0, "Starting upload..."));
  campaign.RequestStop();
  // Asked, not ended: the front end waits for the worker's end.
  EXPECT_TRUE(campaign.Running());
  EXPECT_TRUE(campaign.Stopping());
  EXPECT_NE(FormatCampaignProgress(campaign.Progress()).find(", stopping"), std::string::npos);
  Post(WM_APP_UPDATE_STATUS, Status(0, "Cancelled by user"));
  Post(WM_APP_UPDATE_DONE);
  EXPECT_EQ(sink.calls.back(), "ended stopped");
  EXPECT_FALSE(campaign.Running());
  EXPECT_FALSE(campaign.Stopping());
  EXPECT_TRUE(campaign.LastStopped());
  const auto& devices = campaign.Report().Devices();
  // The cancel text ends the device that was running as stopped. Rows the worker never reached are
  // reported as not processed, so they cannot be mistaken for failures.
  EXPECT_EQ(devices[0].endState, "stopped");
  EXPECT_EQ(devices[2].endState, "not processed");
  // A second done message (a late one) changes nothing.
  size_t calls = sink.calls.size();
  Post(WM_APP_UPDATE_DONE);
  EXPECT_EQ(sink.calls.size(), calls);
}

// The second stop is a give-up, asked once; with no device being brought
// back there is nothing to give up on.
TEST_F(CampaignControllerTest, SecondStopGivesUpOnce) {
  Begin();
  campaign.GiveUp();
  EXPECT_FALSE(campaign.GivingUp()) << "no give-up before a stop";
  campaign.RequestStop();
  // CanGiveUp is false because no device is restarting, yet GiveUp below still records the request
  // after a stop. The done message then clears it.
  EXPECT_FALSE(campaign.CanGiveUp());
  EXPECT_EQ(campaign.Progress().restarting, 0u);
  campaign.GiveUp();
  EXPECT_TRUE(campaign.GivingUp());
  Post(WM_APP_UPDATE_DONE);
  EXPECT_FALSE(campaign.GivingUp());
  EXPECT_TRUE(campaign.LastStopped());
}

TEST_F(CampaignControllerTest, OtherMessagesAreNotTheCampaigns) {
  Begin();
  // False tells the caller that the message belongs to someone else, such as the search or the
  // import.
  EXPECT_FALSE(campaign.Dispatch(WM_APP_SEARCH, PostedRecord()));
  EXPECT_FALSE(campaign.Dispatch(WM_APP_IMPORT_STEP, PostedRecord()));
  // A campaign message without its record is taken and ignored.
  EXPECT_TRUE(campaign.Dispatch(WM_APP_UPDATE_STATUS, PostedRecord()));
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(CampaignControllerTest, PrepareRefusesAsTheWindowDoes) {
  EXPECT_EQ(campaign.Prepare(), StartCheck::NoneChecked);
  // A refused Prepare must leave the report empty, or rows that were never started would appear in
  // it.
  EXPECT_TRUE(campaign.Report().Devices().empty());
  CDeviceTable empty;
  // Built without a clock argument, so it uses the default; no time is read back here.
  CCampaignController none(empty, updater, sink);
  EXPECT_EQ(none.Prepare(), StartCheck::NoRows);
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits or
// underscores.
struct ProgressCase {
  const char* name;
  CampaignProgress progress;
  const char* text;
};

class FormatCampaignProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(FormatCampaignProgressTest, Text) {
  EXPECT_EQ(FormatCampaignProgress(GetParam().progress), GetParam().text);
}

// doneElapsedMs is the campaign time at which the last finished device ended, and succeeded plus
// failed is the number done. The two give the pace for the estimate; the time since then,
// elapsedMs less doneElapsedMs, is taken off it.
CampaignProgress Make(uint32_t current, uint32_t total, uint32_t succeeded, uint32_t failed,
                      uint64_t elapsedMs, uint64_t doneElapsedMs, uint64_t stepWaitMs = 0) {
  CampaignProgress progress;
  progress.current = current;
  progress.total = total;
  progress.succeeded = succeeded;
  progress.failed = failed;
  progress.elapsedMs = elapsedMs;
  progress.doneElapsedMs = doneElapsedMs;
  progress.stepWaitMs = stepWaitMs;
  return progress;
}

// The position in the list selects the phase: logging in, stopping, transferring, applying,
// waiting for restart, verifying. A shorter list leaves the remaining phases at zero, and a longer
// one would write past the array.
CampaignProgress WithPhases(CampaignProgress progress, bool severalAtOnce,
                            std::vector<uint32_t> phases, uint64_t bytesPerSecond) {
  progress.severalAtOnce = severalAtOnce;
  for (size_t phase = 0; phase < phases.size(); ++phase) progress.phases[phase] = phases[phase];
  progress.bytesPerSecond = bytesPerSecond;
  return progress;
}

// One device done in a minute leaves three, so each of these cases shows about 3:00. Only the
// wording for the stop depends on the argument: with restarting devices it leads the line, with
// none it is a short ending.
CampaignProgress Stopping(uint32_t restarting) {
  CampaignProgress progress = Make(2, 4, 1, 0, 60000, 60000);
  progress.stopping = true;
  progress.restarting = restarting;
  return progress;
}

// Sets how many devices share the time. While fewer have ended than run at once, the estimate is
// divided by the slots: eleven left at 60 s each over four slots is 2:45.
CampaignProgress Parallel(CampaignProgress progress, uint32_t atOnce) {
  progress.atOnce = atOnce;
  return progress;
}

// A current device of 0 is shown as 1, since the line counts from the first. An estimate appears
// only while devices remain and the pace leaves time over: in the overrun case 60 s less 440 s is
// negative, so it is left out. Waits are cut to whole seconds, 38400 ms to 38 s, and 999 ms is not
// shown. Phases with no device are skipped. Rates are decimal: 118000 reads 118.0 kB/s and 1987654
// reads 1.99 MB/s.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCampaignProgressTest,
    testing::Values(
        ProgressCase{"BeforeTheFirstDevice", Make(0, 10, 0, 0, 400, 0),
                     "Device 1 of 10: 0 succeeded, 0 failed, elapsed 0:00"},
        // Two devices took 4 min: eight more take 16 min, less the 1 min
        // the third has used.
        ProgressCase{"EstimateFromTheDevicesDone", Make(3, 10, 1, 1, 300000, 240000),
                     "Device 3 of 10: 1 succeeded, 1 failed, elapsed 5:00, about 15:00 left"},
        // Overrun: no "about 0:00 left" while a device still runs.
        ProgressCase{"CurrentSlowerThanThePaceHasNoEstimate", Make(2, 2, 1, 0, 500000, 60000),
                     "Device 2 of 2: 1 succeeded, 0 failed, elapsed 8:20"},
        // Four at once, the first ended after a minute: the other eleven
        // take about eleven minutes shared by four slots, not eleven.
        ProgressCase{"ParallelFirstBatch", Parallel(Make(4, 12, 1, 0, 60000, 60000), 4),
                     "Device 4 of 12: 1 succeeded, 0 failed, elapsed 1:00, about 2:45 left"},
        // Eight done in two minutes with four slots: four more take a minute.
        ProgressCase{"ParallelSteadyPace", Parallel(Make(12, 12, 7, 1, 130000, 120000), 4),
                     "Device 12 of 12: 7 succeeded, 1 failed, elapsed 2:10, about 0:50 left"},
        ProgressCase{"AllDoneHasNoEstimate", Make(2, 2, 2, 0, 125000, 125000),
                     "Device 2 of 2: 2 succeeded, 0 failed, elapsed 2:05"},
        ProgressCase{"HoursAndTheStepsWait", Make(1, 40, 0, 0, 3725000, 0, 38400),
                     "Device 1 of 40: 0 succeeded, 0 failed, elapsed 1:02:05, waiting 38 s"},
        ProgressCase{"WaitUnderASecondIsNotShown", Make(1, 1, 0, 0, 900, 0, 999),
                     "Device 1 of 1: 0 succeeded, 0 failed, elapsed 0:00"},
        // 250 done in 5 min: 750 more at that pace take 15 min.
        ProgressCase{"SeveralAtOnceCountTheBusyPhasesAndTheRate",
                     WithPhases(Make(500, 1000, 248, 2, 300000, 300000), true,
                                {3, 0, 200, 1, 40, 6}, 1987654),
                     "Device 500 of 1000: 248 succeeded, 2 failed, elapsed 5:00, about 15:00 "
                     "left; 3 logging in, 200 transferring, 1 applying, 40 waiting for restart, "
                     "6 verifying; 1.99 MB/s"},
        ProgressCase{"EveryPhaseHasItsName",
                     WithPhases(Make(6, 6, 0, 0, 1000, 0), true, {1, 1, 1, 1, 1, 1}, 0),
                     "Device 6 of 6: 0 succeeded, 0 failed, elapsed 0:01; 1 logging in, "
                     "1 stopping, 1 transferring, 1 applying, 1 waiting for restart, "
                     "1 verifying"},
        ProgressCase{"OneAtATimeShowsTheRateButNoPhases",
                     WithPhases(Make(1, 3, 0, 0, 4000, 0), false, {0, 0, 1}, 118000),
                     "Device 1 of 3: 0 succeeded, 0 failed, elapsed 0:04; 118.0 kB/s"},
        ProgressCase{"StoppingWithThreeRestarting", Stopping(3),
                     "Stopping: 3 devices are restarting; Device 2 of 4: 1 succeeded, 0 failed, "
                     "elapsed 1:00, about 3:00 left"},
        ProgressCase{"StoppingWithOneRestarting", Stopping(1),
                     "Stopping: 1 device is restarting; Device 2 of 4: 1 succeeded, 0 failed, "
                     "elapsed 1:00, about 3:00 left"},
        ProgressCase{
            "StoppingWithNoneRestarting", Stopping(0),
            "Device 2 of 4: 1 succeeded, 0 failed, elapsed 1:00, about 3:00 left, stopping"}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST(CampaignEndNotice, NamesTheSummarysCounts) {
  CampaignEndNotice finished = MakeCampaignEndNotice(12, 10, 1, 1, false);
  EXPECT_EQ(finished.title, "Update finished");
  EXPECT_EQ(finished.body, "12 selected: 10 succeeded, 1 failed, 1 improper version");
  // The last argument alone decides the title; the counts have no say in it.
  EXPECT_EQ(MakeCampaignEndNotice(3, 1, 0, 0, true).title, "Update stopped by user");
}

// The controller records what it sees: the campaign row at the start, each
// device as the worker turns to the next, the seal at the end.
class CampaignHistoryTest : public CampaignControllerTest {
 protected:
  void SetUp() override {
    CampaignControllerTest::SetUp();
    // Replaces the base fixture's file with one of the same name whose content is known here,
    // because the size and hash in the record are compared with fixed values.
    firmware = dir / "firmware2_0_0_0.qn";
    std::ofstream(firmware) << "image";
    ASSERT_TRUE(updater.CheckFirmwareName(firmware.c_str()));
    options.enabled = true;
    // Only named here, not created, which lets a test put something else at this path before the
    // history is opened.
    options.folder = dir / "history";
    options.program = "test";
    options.programVersion = "9.9";
  }
  // Opens the folder anew on each call and so sees what has been stored, not what the controller
  // holds in memory. It is also called while the campaign is still running.
  std::vector<history::CampaignRecord> Campaigns() {
    history::CHistory db;
    std::string error;
    std::vector<history::CampaignRecord> list;
    EXPECT_TRUE(db.Open(options.folder, false, false, error)) << error;
    EXPECT_TRUE(db.ListCampaigns({}, list, error)) << error;
    return list;
  }
  // The id is the one of a campaign record from Campaigns. A failed read is reported and leaves
  // the list empty.
  std::vector<history::DeviceRecord> Devices(int64_t id) {
    history::CHistory db;
    std::string error;
    std::vector<history::DeviceRecord> devices;
    EXPECT_TRUE(db.Open(options.folder, false, false, error)) << error;
    EXPECT_TRUE(db.CampaignDevices(id, devices, error)) << error;
    return devices;
  }
  historytest::TempFolder dir;
  std::string firmware;
  HistoryOptions options;
};

TEST_F(CampaignHistoryTest, RecordsEachDeviceAsItEndsAndSealsTheEnd) {
  options.retryOf = 7;
  campaign.SetHistory(options);
  Begin();
  // Must follow Begin, which prepares the rows that are recorded. The campaign is stored as
  // running at this point, before any device message.
  ASSERT_TRUE(campaign.RecordStart());
  std::vector<history::CampaignRecord> list = Campaigns();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ending, history::kEndingRunning);
  // The stored name is without its folder, although the updater was given the full path.
  EXPECT_EQ(list[0].firmwareFile, "firmware2_0_0_0.qn");
  EXPECT_EQ(list[0].firmwareSize, 5);
  // sha256("image")
  EXPECT_EQ(list[0].firmwareSha256,
            "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d");
  EXPECT_EQ(list[0].program, "test");
  EXPECT_EQ(list[0].retryOf, 7);
  // Both values depend on the machine the test runs on, so they are compared with the functions
  // that supply them.
  EXPECT_EQ(list[0].operatorName, OperatorName());
  EXPECT_EQ(list[0].hostName, PcHostName());
  const int64_t id = list[0].id;

  Post(WM_APP_UPDATE_STATUS, Status(0, "Logging in..."));
  Post(WM_APP_UPDATE_RESULT, Result(0, "2.0.0.0"));
  Post(WM_APP_UPDATE_STATUS, Status(0, "Finished"));
  std::vector<history::DeviceRecord> devices = Devices(id);
  // A row exists for every selected device from the start; an empty end state marks one that has
  // not ended.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].endState, "") << "the worker has not turned to the next device yet";
  Post(WM_APP_UPDATE_STATUS, Status(1, "Improper version!"));
  devices = Devices(id);
  EXPECT_EQ(devices[0].endState, "finished");
  EXPECT_EQ(devices[0].releaseAfter, "2.0.0.0");
  // The two status messages are kept in order. The result between them adds no text but sets the
  // release after the update.
  ASSERT_EQ(devices[0].texts.size(), 2u);
  EXPECT_EQ(devices[0].texts[1].text, "Finished");
  EXPECT_EQ(devices[1].endState, "");
  Post(WM_APP_UPDATE_STATUS, Status(2, "Login failed!"));
  // No further device follows, so the done message has to close the last one as well as seal the
  // campaign.
  Post(WM_APP_UPDATE_DONE);

  list = Campaigns();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ending, history::kEndingFinished);
  // The seal is a 64-character text, and it is there once the campaign has ended.
  EXPECT_EQ(list[0].hash.size(), 64u);
  devices = Devices(id);
  ASSERT_EQ(devices.size(), 3u);
  const char* states[] = {"finished", "improper", "failed"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(devices[i].endState, states[i]);
    EXPECT_EQ(devices[i].serialNumber, std::to_string(i));
    EXPECT_EQ(devices[i].hardware, "HW2");
    EXPECT_EQ(devices[i].addressBefore, "10.0.0." + std::to_string(i + 1));
  }
  EXPECT_EQ(devices[2].texts.back().text, "Login failed!");
  EXPECT_EQ(std::count(sink.calls.begin(), sink.calls.end(), std::string("ended")), 1);
  // rfind with position 0 matches at the start only, which makes it a prefix test. A campaign that
  // is recorded properly must give the user no history notice.
  for (const std::string& call : sink.calls) EXPECT_NE(call.rfind("history", 0), 0u) << call;
}

// A history that cannot be written: the campaign goes on and the user hears
// it once; required, the campaign does not start.
TEST_F(CampaignHistoryTest, UnwritableHistoryIsToldOnceOrRefusesWhenRequired) {
  // A plain file at this path keeps the history folder from being created or opened there.
  std::ofstream(dir / "history") << "a file where the folder goes";
  campaign.SetHistory(options);
  Begin();
  // The start succeeds even though nothing can be stored, because the history is not required yet.
  ASSERT_TRUE(campaign.RecordStart());
  EXPECT_TRUE(campaign.HistoryRefusal().empty());
  Post(WM_APP_UPDATE_STATUS, Status(0, "Logging in..."));
  Post(WM_APP_UPDATE_STATUS, Status(1, "Improper version!"));
  Post(WM_APP_UPDATE_DONE);
  int notices = 0;
  for (const std::string& call : sink.calls) {
    if (call.rfind("history ", 0) != 0) continue;
    ++notices;
    EXPECT_NE(call.find(kNotRecordedText), std::string::npos) << call;
    EXPECT_NE(call.find(dir / "history"), std::string::npos) << call;
  }
  // The start, each change of device and the end could all run into the same failure; the user is
  // told of it once.
  EXPECT_EQ(notices, 1);

  // The earlier done message ended the first campaign, so the same controller can prepare a
  // second. This time the failure stops the start, and the reason is kept in HistoryRefusal for
  // the front end.
  options.required = true;
  campaign.SetHistory(options);
  Begin();
  EXPECT_FALSE(campaign.RecordStart());
  EXPECT_NE(campaign.HistoryRefusal().find("the history is required and cannot record the "
                                           "campaign: "),
            std::string::npos)
      << campaign.HistoryRefusal();
}

// The rate over the last five seconds of samples: older bytes drop out, and
// a single sample or a clock that did not move gives no rate.
TEST(RateMeter, RateOverTheLastSeconds) {
  // The argument is the window in milliseconds. Add takes a time and the running total of bytes,
  // not the amount since the last call.
  RateMeter meter(5000);
  EXPECT_EQ(meter.BytesPerSecond(), 0u);
  meter.Add(0, 0);
  EXPECT_EQ(meter.BytesPerSecond(), 0u);
  // 10 MB in the first second, then 2 MB/s.
  uint64_t bytes = 10000000;
  meter.Add(1000, bytes);
  EXPECT_EQ(meter.BytesPerSecond(), 10000000u);
  for (uint64_t second = 2; second <= 12; ++second) {
    bytes += 2000000;
    meter.Add(second * 1000, bytes);
  }
  // The window now reaches from 7 s to 12 s and holds 10 MB, which is 2 MB/s. Had the fast first
  // second stayed in, the rate would be higher.
  EXPECT_EQ(meter.BytesPerSecond(), 2000000u);
  // A second sample at the same time still counts its bytes: 10000005 over 5 s is 2000001. The
  // older samples supply the time span, so nothing is divided by zero.
  meter.Add(12000, bytes + 5);
  EXPECT_EQ(meter.BytesPerSecond(), 2000001u);
  // Forgets the old samples, so the next one stands alone and gives no rate until another follows.
  meter.Clear();
  meter.Add(13000, bytes);
  EXPECT_EQ(meter.BytesPerSecond(), 0u);
}

}  // namespace
