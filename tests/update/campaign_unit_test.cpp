// Campaign rules that need no device: marking, counting, the summary text and
// the walk over rows that take no part.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/time_scale.h"
#include "tests/support/device_entries.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/measurement_states.h"
#include "tests/support/recording_window.h"
#include "update/fw_updater.h"

namespace {

// A supported device on loopback, marked for the update; each test adds its
// name, release and measurement. A release of ten characters fills its field
// without a terminator.
const testsupport::EntryBuilder kRow =
    testsupport::Entry().Address(0x7F000001).HardwareType(11).State(kUpdateStopMeasurement);

struct MarkCase {
  const char* name;
  const char* fileVersion;
  const char* deviceRelease;
  uint32_t measurementState;
  bool selected;
  uint32_t state;
  bool restart;
  CFWUpdater::Counters counters;
};

class MarkDevice : public testing::TestWithParam<MarkCase> {};

TEST_P(MarkDevice, SetsTheJobAndCounts) {
  const MarkCase& c = GetParam();
  CFWUpdater engine;
  std::string path = std::string("C:\\fw\\firmware") + c.fileVersion + ".qn";
  ASSERT_TRUE(engine.CheckFirmwareName(path.c_str())) << path;
  engine.AddDevice(0, kRow.Host("dev").Release(c.deviceRelease).Measurement(c.measurementState),
                   false, false);
  engine.ResetCounters();
  ASSERT_TRUE(engine.MarkDevice(0, c.selected));
  DeviceEntry entry;
  ASSERT_TRUE(engine.GetDeviceEntry(0, entry));
  EXPECT_EQ(entry.updateState, c.state);
  EXPECT_EQ(entry.restartMeasurement, c.restart);
  CFWUpdater::Counters counters = engine.GetCounters();
  EXPECT_EQ(counters.selected, c.counters.selected);
  EXPECT_EQ(counters.improper, c.counters.improper);
  EXPECT_EQ(counters.succeeded, 0u);
  EXPECT_EQ(counters.failed, 0u);
}

const MarkCase kMarkCases[] = {
    {"NotSelected", "2.0.0.0", "1.0.0.0", 0, false, kUpdateNotSelected, false, {0, 0, 0, 0}},
    {"SameRelease", "1.3.0.12", "1.3.0.12", 0, true, kUpdateImproperVersion, false, {1, 0, 0, 1}},
    {"Older", "1.3.0.11", "1.3.0.12", 6, true, kUpdateImproperVersion, false, {1, 0, 0, 1}},
    // Releases of four numbers compare as numbers: 1.10 follows 1.9.
    {"NumericOrder", "1.10.0.0", "1.9.0.0", 0, true, kUpdateStopMeasurement, true, {1, 0, 0, 0}},
    {"NumericDowngrade",
     "1.9.0.0",
     "1.10.0.0",
     6,
     true,
     kUpdateImproperVersion,
     false,
     {1, 0, 0, 1}},
    {"LeadingZeroIsTheSameRelease",
     "1.3.0.12",
     "1.3.0.012",
     6,
     true,
     kUpdateImproperVersion,
     false,
     {1, 0, 0, 1}},
    {"ReleaseIsPrefix", "1.3.0.12", "1.3.0.1", 6, true, kUpdateLogin, false, {1, 0, 0, 0}},
    {"NewerRunning", "2.0.0.0", "1.0.0.0", 13, true, kUpdateStopMeasurement, true, {1, 0, 0, 0}},
    {"NewerStopped", "2.0.0.0", "1.0.0.0", 6, true, kUpdateLogin, false, {1, 0, 0, 0}},
    {"NewerDeactivated", "2.0.0.0", "1.0.0.0", 16, true, kUpdateLogin, false, {1, 0, 0, 0}},
    // A release that fills its field without a terminator is read within it.
    {"UnterminatedRelease", "1.2.4.0", "1.2.3.4567", 6, true, kUpdateLogin, false, {1, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MarkDevice, testing::ValuesIn(kMarkCases),
                         [](const testing::TestParamInfo<MarkCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MarkDevice, CountsOnlyChangesAndIgnoresPositionsPastTheEnd) {
  CFWUpdater engine;
  ASSERT_TRUE(engine.CheckFirmwareName("C:\\fw\\firmware1_0_0_0.qn"));
  engine.AddDevice(0, kRow.Host("dev").Release("1.0.0.0"), false, false);
  engine.ResetCounters();
  ASSERT_TRUE(engine.MarkDevice(0, true));
  ASSERT_TRUE(engine.MarkDevice(0, true));  // already improper: not counted again
  EXPECT_TRUE(engine.MarkDevice(1, true));
  CFWUpdater::Counters counters = engine.GetCounters();
  EXPECT_EQ(counters.selected, 2u);
  EXPECT_EQ(counters.improper, 1u);
  engine.ResetCounters();
  counters = engine.GetCounters();
  EXPECT_EQ(counters.selected + counters.improper, 0u);
}

TEST(MeasurementState, RunningValues) {
  for (const testsupport::MeasurementStateCase& c : testsupport::kMeasurementStates) {
    EXPECT_EQ(CFWUpdater::IsMeasurementRunning(kRow.Host("d").Release("1").Measurement(c.state)),
              c.running)
        << c.state << " " << c.word;
  }
}

TEST(Summary, TextAndBox) {
  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  engine.ShowSummary(true);
  char text[256];
  CFWUpdater::FormatSummary({3, 1, 1, 1}, false, text, sizeof(text));
  EXPECT_STREQ(text,
               "Update finished\n"
               "   -Selected devices: \t3\n"
               "          -Succeeded: \t1\n"
               "             -Failed: \t1\n"
               "   -Improper version: \t1 ");
  std::vector<RecordingWindow::Box> boxes = window.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Firmware Update");
  EXPECT_EQ(boxes[0].flags, 0u);
  EXPECT_EQ(boxes[0].text,
            "Update stopped by user\n"
            "   -Selected devices: \t0\n"
            "          -Succeeded: \t0\n"
            "             -Failed: \t0\n"
            "   -Improper version: \t0 ");
}

TEST(Campaign, EmptyListStartsNoWorker) {
  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  EXPECT_TRUE(engine.Start());
  EXPECT_FALSE(engine.RequestStop());  // no worker handle
  EXPECT_TRUE(engine.WaitForEnd());
  EXPECT_TRUE(window.Events().empty());
}

// Rows that take no part, an improper one and one whose code no step knows
// are passed in key order; only the improper one gets a text.
TEST(Campaign, PassesRowsWithoutWorkInKeyOrder) {
  platform::SetTimeScale(0.01);
  RecordingWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  FirmwareFolder folder;
  ASSERT_TRUE(engine.CheckFirmwareFile(folder.Write("firmware1_0_0_0.qn", "image").c_str()));
  engine.AddDevice(4, kRow.Host("four").Release("1.0.0.0"), false, false);
  engine.AddDevice(1, kRow.Host("one").Release("2.0.0.0"), false, false);
  DeviceEntry odd = kRow.Host("odd").Release("0.1");
  odd.updateState = 12;
  engine.AddDevice(9, odd, false, false);
  engine.ResetCounters();
  ASSERT_TRUE(engine.MarkDevice(0, false));
  ASSERT_TRUE(engine.MarkDevice(1, true));  // key 4: same release, improper

  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(window.WaitForDone(10000));
  EXPECT_EQ(window.ProcessingTexts(), (std::vector<std::string>{"one", "four", "odd", ""}));
  EXPECT_TRUE(window.Texts(1).empty());
  EXPECT_EQ(window.Texts(4), std::vector<std::string>{"Improper version!"});
  EXPECT_TRUE(window.Texts(9).empty());
  EXPECT_EQ(window.Events().back().message, WM_APP_UPDATE_DONE);
  CFWUpdater::Counters counters = engine.GetCounters();
  EXPECT_EQ(counters.selected, 1u);
  EXPECT_EQ(counters.improper, 1u);
  // A second campaign after the first has ended starts as well.
  window.Clear();
  ASSERT_TRUE(engine.Start());
  ASSERT_TRUE(window.WaitForDone(10000));
  platform::SetTimeScale(1.0);
}

// The window may be gone at the end of the program: nothing is posted then.
TEST(Campaign, RunsWithoutWindow) {
  platform::SetTimeScale(0.01);
  CFWUpdater engine;
  engine.AddDevice(0, kRow.Host("zero").Release("1.0.0.0"), false, false);
  engine.MarkDevice(0, false);
  ASSERT_TRUE(engine.Start());
  for (int i = 0; i < 5000 && engine.IsWorkerRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(engine.IsWorkerRunning());
  platform::SetTimeScale(1.0);
}

// The engine may go while its worker waits: it stops the worker and waits
// for it, so the worker never outlives the parts it uses.
TEST(Campaign, DestructionStopsAndWaitsForTheWorker) {
  platform::SetTimeScale(1.0);
  RecordingWindow window;
  auto engine = std::make_unique<CFWUpdater>();
  engine->SetWindow(&window);
  DeviceEntry waiting = kRow.Host("waiting").Release("1.0.0.0");
  waiting.updateState = kUpdateWaitForDevice;  // its first wait lasts 3 s
  engine->AddDevice(0, waiting, false, false);
  ASSERT_TRUE(engine->Start());
  ASSERT_TRUE(window.WaitForStatus(0, "Waiting for device...", 5000));

  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  EXPECT_EQ(window.Texts(0),
            (std::vector<std::string>{"Waiting for device...", "+Cancelled by user!", "Logout",
                                      "Logout failed!", "Cancelled by user",
                                      kTransferredNotVerifiedText}));
  ASSERT_FALSE(window.Events().empty());
  EXPECT_EQ(window.Events().back().message, WM_APP_UPDATE_DONE);
}

}  // namespace

namespace {

// A window that holds its second post until the test lets it go, to catch a
// post still under way when the window is withdrawn.
class GatedWindow : public CWindowLink {
 public:
  bool Post(uint32_t, PostedRecord) override {
    if (++posts != 2) return true;
    inPost = true;
    entered.Set();
    (void)release.Wait(30000);
    inPost = false;
    postEnded = ++order;
    return true;
  }
  void ShowMessageBox(const std::string&, const std::string&, uint32_t) override {}
  std::atomic<bool> inPost{false};
  std::atomic<int> posts{0};
  CManualResetEvent entered;
  CManualResetEvent release;
  std::atomic<int> order{0};
  std::atomic<int> postEnded{0};
};

// The state letter of one thread of this process (R running, S sleeping).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

TEST(Campaign, WithdrawnWindowHasNoPostUnderWay) {
  platform::SetTimeScale(1.0);
  GatedWindow window;
  CFWUpdater engine;
  engine.SetWindow(&window);
  for (uint32_t key = 0; key < 20; ++key) {
    engine.AddDevice(key, kRow.Host("row").Release("1.0.0.0"), false, false);
    engine.MarkDevice(key, false);
  }
  ASSERT_TRUE(engine.Start());
  ASSERT_EQ(window.entered.Wait(30000), WaitResult::Signalled);

  std::atomic<pid_t> withdrawer{0};
  std::atomic<int> withdrawn{0};
  std::thread withdraw([&] {
    withdrawer = static_cast<pid_t>(syscall(SYS_gettid));
    engine.SetWindow(nullptr);
    withdrawn = ++window.order;
  });
  // The withdrawal must block while the post is held: it either sleeps on
  // the engine's lock or, wrongly, comes back at once.
  while (withdrawn == 0 && (withdrawer == 0 || ThreadState(withdrawer) != 'S')) {
    std::this_thread::yield();
  }
  EXPECT_EQ(withdrawn, 0) << "the window was withdrawn with a post under way";
  EXPECT_TRUE(window.inPost);
  window.release.Set();
  withdraw.join();
  EXPECT_LT(window.postEnded, withdrawn);
  EXPECT_FALSE(window.inPost);
  EXPECT_TRUE(engine.WaitForEnd());
}

}  // namespace
