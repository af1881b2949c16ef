// Campaigns over a plant of a few hundred simulated devices: 256 jobs at
// once, the shared byte-rate cap, paced starts and a stop that reaches every
// job. One simulator plays the plant for the binary; each test selects rows
// of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/plant_campaign_test.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"
#include "update/fw_update_csock.h"

namespace {

constexpr double kScale = 0.05;
constexpr char kAdminPassword[] = "plant-admin-7";
constexpr int kCampaignTimeoutMs = 240000;

// Rows of the plant, by what each test uses them for.
constexpr uint32_t kWideFirst = 0;
constexpr uint32_t kWideRows = 300;  // 256 at once over these
constexpr uint32_t kCapFirst = kWideFirst + kWideRows;
constexpr uint32_t kCapRows = 8;
constexpr uint32_t kPacedFirst = kCapFirst + kCapRows;
constexpr uint32_t kPacedRows = 6;
constexpr uint32_t kStopFirst = kPacedFirst + kPacedRows;
constexpr uint32_t kStopRows = 256;
constexpr uint32_t kRowCount = kStopFirst + kStopRows;

// Faults among the wide rows, so some jobs fail while the rest go on.
bool WrongPassword(uint32_t row) {
  return row < kWideRows && row % 37 == 5;
}
bool FailsAtBlock(uint32_t row) {
  return row < kWideRows && row % 41 == 7;
}
bool Improper(uint32_t row) {
  return row < kWideRows && row % 53 == 11;
}

const char kNewVersion[] = "2.0.0.0";
const char kNewFileName[] = "firmware2_0_0_0.qn";

std::vector<sim::DeviceConfig> PlantSpecs() {
  std::vector<sim::DeviceConfig> devices = campaign::PlantDevices(kRowCount, kAdminPassword);
  for (uint32_t row = 0; row < kRowCount; ++row) {
    sim::DeviceConfig& s = devices[row];
    s.firmwareRelease = Improper(row) ? kNewVersion : "1.5.0.0";
    // Every other device of the wide rows runs a measurement; every one of
    // the stopped rows does, so the stop has something to restore.
    s.measurementRunning = row % 2 == 0 || row >= kStopFirst;
    s.wrongPassword = WrongPassword(row);
    if (FailsAtBlock(row)) s.errorAtBlock = 3;
  }
  return devices;
}

// The firmware files of the plant, by their index in its files.
enum File : uint32_t {
  kSmall,   // 25 blocks
  kMedium,  // 100 blocks, the last one short
  kBig,     // long enough to hold 256 jobs in their transfers
};

campaign::PlantSetup ThisPlant() {
  return {.devices = PlantSpecs(),
          .timeScale = kScale,
          .searchRows = kRowCount,
          .firmware = {{kNewFileName, 29999},
                       {"firmware2_0_0_1.qn", 119999},
                       {"firmware2_0_0_2.qn", 2400000}},
          .folderPrefix = "qmt-plant-scale"};
}

class PlantScale : public campaign::PlantCampaignTest {
 protected:
  void SetUp() override {
    QMT_REQUIRE_TEST_NETWORK();
    ASSERT_NO_FATAL_FAILURE(LoadPlant(ThisPlant, kAdminPassword, kSmall));
  }

  void Mark(const std::set<uint32_t>& rows) {
    engine->ResetCounters();
    for (uint32_t row = 0; row < kRowCount; ++row) engine->MarkDevice(row, rows.count(row) != 0);
  }

  void ExpectNoJobInAnyPhase() {
    const CFWUpdater::PhaseCounts phases = engine->GetPhaseCounts();
    for (uint32_t phase = 0; phase < CFWUpdater::kPhaseCount; ++phase)
      EXPECT_EQ(phases.jobs[phase], 0u) << "phase " << phase;
  }
};

using campaign::kRunningTexts;
using campaign::kStoppedTexts;

// 256 jobs over 300 devices, some of them failing: every row gets the texts
// it would get alone, the counters add up and the engine's phases empty.
TEST_F(PlantScale, TwoHundredFiftySixAtOnceOverThreeHundredDevices) {
  // The restore after a failed transfer has its own bound; at this scale it
  // outlasts 256 jobs sharing the simulator on a busy machine.
  platform::SetTimeScale(0.2);
  ASSERT_TRUE(engine->SetRollout(256, 0, 0));
  const std::set<uint32_t> rows = Rows(kWideFirst, kWideRows);
  Mark(rows);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(window.WaitForDone(kCampaignTimeoutMs));
  EXPECT_TRUE(engine->WaitForEnd());

  uint32_t improper = 0, wrongPassword = 0, failsAtBlock = 0;
  for (uint32_t row : rows) {
    const bool running = PlantSpecs()[row].measurementRunning;
    std::vector<std::string> texts = EngineTexts(row);
    if (Improper(row)) {
      ++improper;
      EXPECT_EQ(texts, std::vector<std::string>{"Improper version!"}) << row;
      continue;
    }
    if (WrongPassword(row)) {
      ++wrongPassword;
      const std::vector<std::string> expected =
          running ? std::vector<std::string>{"Stopping measurement...", "Logging in...",
                                             "Login failed!"}
                  : std::vector<std::string>{"Logging in...", "Wrong password!"};
      EXPECT_EQ(texts, expected) << row;
      continue;
    }
    if (FailsAtBlock(row)) {
      ++failsAtBlock;
      ASSERT_GE(texts.size(), 2u) << row;
      EXPECT_NE(std::find(texts.begin(), texts.end(), "Upload failed!"), texts.end()) << row;
      // A running device gets its measurement back after the failure.
      if (running) {
        EXPECT_EQ(texts.back(), "Restarting measurement...") << row;
      }
      continue;
    }
    EXPECT_EQ(texts, running ? kRunningTexts : kStoppedTexts) << "row " << row;
    const sim::DeviceReport report = plant->simulator.Query(Address(row));
    EXPECT_EQ(report.sha256, plant->files[kSmall].sha256) << row;
    EXPECT_EQ(report.measurementRunning, running) << row;
  }
  ASSERT_GT(improper, 0u);
  ASSERT_GT(wrongPassword, 0u);
  ASSERT_GT(failsAtBlock, 0u);
  const CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.selected, kWideRows);
  EXPECT_EQ(counters.improper, improper);
  EXPECT_EQ(counters.failed, wrongPassword + failsAtBlock);
  EXPECT_EQ(counters.succeeded, kWideRows - improper - wrongPassword - failsAtBlock);
  std::vector<std::string> titles = window.ProcessingTexts();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "256 devices"), titles.end());
  EXPECT_EQ(titles.back(), "");
  ExpectNoJobInAnyPhase();
}

// The sum of eight transfers at once, as the simulator counts the bytes it
// received, never runs ahead of the cap by more than a block per job in any
// stretch of the run.
TEST_F(PlantScale, TheCapHoldsOverSeveralTransfersAtOnce) {
  constexpr uint64_t kRate = 200000;
  ASSERT_TRUE(engine->CheckFirmwareFile(plant->files[kMedium].path.c_str()));
  ASSERT_TRUE(engine->SetRollout(kCapRows, 0, 0));
  ASSERT_TRUE(engine->SetPacing(kRate, 0));
  const std::set<uint32_t> rows = Rows(kCapFirst, kCapRows);
  Mark(rows);
  struct Sample {
    uint64_t beforeMs;  // real ms before the first query of the sample
    uint64_t afterMs;   // and after the last
    uint64_t bytes;     // image bytes received by all devices
  };
  std::vector<Sample> samples;
  ASSERT_TRUE(engine->Start());
  const uint64_t total = plant->files[kMedium].size * kCapRows;
  const uint64_t deadline = platform::MonotonicMs() + kCampaignTimeoutMs;
  for (;;) {
    Sample sample{platform::MonotonicMs(), 0, 0};
    for (uint32_t row : rows) {
      const sim::DeviceReport report = plant->simulator.Query(Address(row));
      // A device that has not yet had the file name still counts its old image.
      if (report.uploadedFileName == "firmware2_0_0_1.qn") sample.bytes += report.byteCount;
    }
    sample.afterMs = platform::MonotonicMs();
    samples.push_back(sample);
    if (sample.bytes >= total || sample.afterMs > deadline) break;
    usleep(50000);
  }
  ASSERT_EQ(samples.back().bytes, total);
  ASSERT_TRUE(window.WaitForDone(kCampaignTimeoutMs));
  // Bytes counted between two samples arrived between the start of the
  // first and the end of the second.
  constexpr uint64_t kSlack = (kCapRows + 1) * CFwUpdateCSock::kBlockSize;
  for (size_t first = 0; first < samples.size(); ++first) {
    for (size_t last = first + 1; last < samples.size(); ++last) {
      const uint64_t bytes = samples[last].bytes - samples[first].bytes;
      const uint64_t spanMs = samples[last].afterMs - samples[first].beforeMs;
      EXPECT_LE(bytes, kRate * spanMs / 1000 + kSlack)
          << "samples " << first << " to " << last << " over " << spanMs << " ms";
    }
  }
  EXPECT_EQ(engine->GetCounters().succeeded, kCapRows);
  EXPECT_EQ(engine->BytesSent(), total);
}

// Jobs start at least the interval apart. A job's first text (before its
// login) comes after its start, so the k-th first text is at least k
// intervals after the campaign's start, however late each was posted.
TEST_F(PlantScale, PacedStartsShowInTheLoginTimes) {
  constexpr uint32_t kIntervalMs = 4000;  // nominal
  ASSERT_TRUE(engine->SetRollout(kPacedRows, 0, 0));
  ASSERT_TRUE(engine->SetPacing(0, kIntervalMs));
  const std::set<uint32_t> rows = Rows(kPacedFirst, kPacedRows);
  std::map<uint32_t, uint32_t> loginsBefore;
  for (uint32_t row : rows) loginsBefore[row] = plant->simulator.Query(Address(row)).logins;
  Mark(rows);
  const uint64_t startMs = platform::MonotonicMs();
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(window.WaitForDone(kCampaignTimeoutMs));
  std::map<uint32_t, uint64_t> firstTextMs;
  for (const RecordingWindow::Event& event : window.Events()) {
    const uint32_t key = event.status.key;  // a packed field: copied before it is bound
    if (event.message == WM_APP_UPDATE_STATUS && firstTextMs.count(key) == 0)
      firstTextMs[key] = event.atMs;
  }
  std::vector<uint64_t> starts;
  for (uint32_t row : rows) {
    ASSERT_EQ(firstTextMs.count(row), 1u) << row;
    starts.push_back(firstTextMs[row]);
    EXPECT_GT(plant->simulator.Query(Address(row)).logins, loginsBefore[row]) << row;
  }
  std::sort(starts.begin(), starts.end());
  for (size_t k = 0; k < starts.size(); ++k) {
    EXPECT_GE(starts[k], startMs + k * platform::ScaledMs(kIntervalMs)) << "start " << k;
  }
  EXPECT_EQ(engine->GetCounters().succeeded, kPacedRows);
}

// A stop while 256 jobs transfer ends every one of them within the window's
// wait for the end, and every device gets its measurement back.
TEST_F(PlantScale, StopDuring256TransfersEndsThemAllAndRestoresEveryMeasurement) {
  // Unscaled: the restores' bound must leave room for 256 of them at once.
  platform::SetTimeScale(1.0);
  ASSERT_TRUE(engine->CheckFirmwareFile(plant->files[kBig].path.c_str()));
  ASSERT_TRUE(engine->SetRollout(kStopRows, 0, 0));
  // The cap keeps every job in its transfer until the stop.
  ASSERT_TRUE(engine->SetPacing(2000000, 0));
  const std::set<uint32_t> rows = Rows(kStopFirst, kStopRows);
  Mark(rows);
  ASSERT_TRUE(engine->Start());
  for (uint32_t row : rows)
    ASSERT_TRUE(window.WaitForStatus(row, "Starting upload...", kCampaignTimeoutMs)) << row;
  const uint64_t stopMs = platform::MonotonicMs();
  ASSERT_TRUE(engine->RequestStop());
  ASSERT_TRUE(window.WaitForDone(static_cast<int>(platform::ScaledMs(CFWUpdater::kEndWaitMs))))
      << "not ended " << platform::MonotonicMs() - stopMs << " ms after the stop";
  EXPECT_TRUE(engine->WaitForEnd());
  for (uint32_t row : rows) {
    const std::vector<std::string> texts = window.Texts(row);
    EXPECT_EQ(texts.back(), "Cancelled by user") << row << testing::PrintToString(texts);
    EXPECT_EQ(window.Texts(row, kUpdateStatusMeasurementCell),
              (std::vector<std::string>{"Stopped", "Running"}))
        << row;
    const sim::DeviceReport report = plant->simulator.Query(Address(row));
    EXPECT_TRUE(report.measurementRunning) << row;
    EXPECT_EQ(report.updatesApplied, 0u) << row;
  }
  const CFWUpdater::Counters counters = engine->GetCounters();
  EXPECT_EQ(counters.failed, kStopRows);
  EXPECT_EQ(counters.succeeded, 0u);
  EXPECT_LT(engine->BytesSent(), plant->files[kBig].size * kStopRows)
      << "the cap let the transfers end";
  ExpectNoJobInAnyPhase();
}

}  // namespace
