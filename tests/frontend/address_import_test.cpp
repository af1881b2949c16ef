/*
 * Takes CAddressImport from a text file of addresses to rows in a device table, with its checks
 * supplied by the lambdas of FakePlant. The first group calls ReadAddressFile directly and
 * compares the return value and the counts, since reading alone settles which addresses are
 * pending. The ImportWorkerTest cases start the worker, wait for its messages in a RecordingLink,
 * and call StopImportWorker before they read results. Two of them stop it early, and then the
 * import must stay incomplete, without a close message or a summary.
 */
#include "frontend/address_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "frontend/device_table.h"
#include "frontend/import_controller.h"
#include "platform/time_scale.h"
#include "platform/window_link.h"
#include "platform/window_messages.h"
#include "record_fixture.h"
#include "update/fw_updater.h"

namespace {

// A small plant behind the import: 10.0.0.x is local, 10.0.0.5 and .6 answer
// supported, .7 answers as PROFIBUS, .8 is silent, .9 is listed already.
struct FakePlant {
  std::atomic<int> probes{0};
  std::atomic<int> adapterReads{0};
  // Has no lock, unlike the atomic counters beside it, so it is read after StopImportWorker and
  // not while a worker may still be probing.
  std::vector<uint32_t> probed;

  // The lambdas keep a pointer to this plant, so it must outlive each import that holds the
  // checks. Tests therefore take it from the fixture or declare it before the import.
  ImportChecks Checks() {
    ImportChecks checks;
    checks.parse = [](const char* text) { return CUnicastIPChecker::ParseIPText(text); };
    checks.isKnown = [](uint32_t address) { return address == Ip(10, 0, 0, 9); };
    checks.areLocal = [this](const uint32_t* addresses, size_t count, bool* local) {
      ++adapterReads;
      for (size_t i = 0; i < count; ++i) local[i] = (addresses[i] >> 8) == (Ip(10, 0, 0, 0) >> 8);
      return true;
    };
    checks.probe = [this](uint32_t address, DeviceStateRecord& record) {
      ++probes;
      probed.push_back(address);
      if (address == Ip(10, 0, 0, 5) || address == Ip(10, 0, 0, 6)) {
        record = MakeRecord(11, "QN-" + std::to_string(address & 0xFF), "5");
        return IPCheckResult::Ok;
      }
      if (address == Ip(10, 0, 0, 7)) {
        // The record is filled even for a refused device, because the line note later quotes its
        // hardware type 3.
        record = MakeRecord(3, "PB", "7");
        return IPCheckResult::NotSupported;
      }
      return IPCheckResult::NoResponse;
    };
    return checks;
  }
};

class RecordingLink : public CWindowLink {
 public:
  // Runs on the posting thread, hence the lock. The record is dropped: the tests compare message
  // numbers and their order only.
  bool Post(uint32_t message, PostedRecord) override {
    std::lock_guard<std::mutex> guard(mutex);
    messages.push_back(message);
    return true;
  }
  void ShowMessageBox(const std::string&, const std::string&, uint32_t) override {}
  // Returns a copy made under the lock, so a test can poll and compare while the worker goes on
  // posting.
  std::vector<uint32_t> Messages() {
    std::lock_guard<std::mutex> guard(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<uint32_t> messages;
};

class AddressFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterised tests contain slashes, which would be taken as folders in the path.
    // The process id in the name keeps test processes that run side by side from sharing a file.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path = ::testing::TempDir() + "import-" + std::to_string(getpid()) + "-" + name + ".txt";
    // Binary mode keeps carriage returns and bytes such as 0x80 exactly as the case gives them.
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  void TearDown() override {
    // The path stays empty in a test that never calls Write, and then there is nothing to remove.
    if (!path.empty()) unlink(path.c_str());
  }
  std::string path;
  FakePlant plant;
};

// The result is 0 when at least one address is left to probe and -3 when none is. The pending
// number has no getter in use here, so it is checked through the progress step.
struct FileCase {
  const char* name;
  const char* content;
  int result;
  uint32_t invalid, notReachable, alreadyExisting, pending;
};

class ReadAddressFileTest : public AddressFileTest,
                            public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadAddressFileTest, Counts) {
  const FileCase& c = GetParam();
  CAddressImport import(plant.Checks());
  import.SetImportFile(Write(c.content));
  EXPECT_EQ(import.ReadAddressFile(), c.result);
  ImportCounts counts = import.Counts();
  EXPECT_EQ(counts.InvalidCount, c.invalid);
  EXPECT_EQ(counts.NotReachableCount, c.notReachable);
  EXPECT_EQ(counts.AlreadyExistingCount, c.alreadyExisting);
  EXPECT_EQ(counts.ImportedCount, 0u);
  EXPECT_EQ(plant.probes, 0) << "reading the file never probes";
  // Guards the division. The step is a whole number of at least 1: three pending addresses give
  // 33, and more than a hundred would still give 1.
  if (c.pending) {
    EXPECT_EQ(import.ProgressStep(), std::max(1u, 100 / c.pending));
  }
}

// A line is taken in pieces of at most 21 characters, each judged alone: thirty digits make pieces
// of 21 and 9 and count as two invalid entries. An empty line is invalid, while a repeat of a
// pending address raises no count. Blanks or comments after an address make it invalid. A last
// line needs no line end, but a final byte of 0x80 is cut off, so that address still counts as
// pending.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadAddressFileTest,
    ::testing::Values(
        FileCase{"RepeatAndEmptyLine", "10.0.0.5\n10.0.0.5\n\n", 0, 1, 0, 0, 1},
        FileCase{"WindowsLineEnds", "10.0.0.5\r\n10.0.0.6\r\n", 0, 0, 0, 0, 2},
        FileCase{"LastLineWithoutLineEnd", "10.0.0.5\n1.0.0.1", 0, 0, 1, 0, 1},
        FileCase{"BlankOrCommentAfterAddress", "10.0.0.5 \n10.0.0.6#x\n", -3, 2, 0, 0, 0},
        FileCase{"LongLineCountsPerPiece", "10.0.0.5 # a comment here\n", -3, 2, 0, 0, 0},
        FileCase{"ThirtyCharactersAreTwoLines", "123456789012345678901234567890\n", -3, 2, 0, 0, 0},
        FileCase{"ShortLines", "1.2.3\n\n\n", -3, 3, 0, 0, 0},
        FileCase{"OutsideLocalSubnet", "192.168.1.1\n", -3, 0, 1, 0, 0},
        FileCase{"KnownAddress", "10.0.0.9\n", -3, 0, 0, 1, 0},
        FileCase{"HighLastByteIsCut", "10.0.0.5\x80", 0, 0, 0, 0, 1},
        FileCase{"NoValidLine", "x\nnot an address\n300.1.1.1\n", -3, 3, 0, 0, 0},
        FileCase{"ThreePending", "10.0.0.7\n10.0.0.5\n10.0.0.8\n", 0, 0, 0, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// -1 means the file could not be read at all, as opposed to -3 for a file that was read but left
// nothing to probe.
TEST_F(AddressFileTest, MissingFileIsMinusOne) {
  CAddressImport import(plant.Checks());
  import.SetImportFile("/nonexistent/folder/list.txt");
  EXPECT_EQ(import.ReadAddressFile(), -1);
}

TEST_F(AddressFileTest, FolderOrFifoIsMinusOneAtOnce) {
  std::string folder = ::testing::TempDir() + "import-folder-" + std::to_string(getpid());
  std::string fifo = folder + "/list.txt";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {folder, fifo}) {
    CAddressImport import(plant.Checks());
    import.SetImportFile(name);
    // Opening a FIFO for reading normally blocks until a writer appears, so the reading runs on
    // its own thread and the test can time it. The future is declared after the import, and its
    // destructor waits for the thread, so the import is still there while the thread uses it.
    auto read = std::async(std::launch::async, [&import] { return import.ReadAddressFile(); });
    bool ended = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      // Releases a reader that waits for a writer, so the test ends.
      int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing fails when nobody has the FIFO open for reading, so there
      // may be no descriptor to close.
      if (writer >= 0) close(writer);
    }
    EXPECT_TRUE(ended) << name << ": the reading waited on the file";
    EXPECT_EQ(read.get(), -1) << name;
  }
  // The FIFO goes first, because rmdir removes only an empty folder.
  unlink(fifo.c_str());
  rmdir(folder.c_str());
}

TEST(ReadTextLine, TranslatesOnlyCarriageReturnLineFeed) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  // In the second line \r is the whole escape and "ef" are plain letters, so this carriage return
  // is not followed by a line feed and has to survive.
  std::fputs("ab\r\ncd\ref\n", file);
  std::rewind(file);
  char line[22];
  ASSERT_TRUE(ReadTextLine(file, line, sizeof(line)));
  EXPECT_STREQ(line, "ab\n");
  ASSERT_TRUE(ReadTextLine(file, line, sizeof(line)));
  EXPECT_STREQ(line, "cd\ref\n");
  EXPECT_FALSE(ReadTextLine(file, line, sizeof(line)));
  std::fclose(file);
}

TEST(NextProgress, StepsStopBelowTheEnd) {
  // Three pending addresses: 5, 38, 71 and then it stays.
  int position = CAddressImport::kFirstProgress;
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(position = CAddressImport::NextProgress(position, 33));
  EXPECT_EQ(seen, (std::vector<int>{38, 71, 71}));
  // A step that would pass 100 is not taken: 5 + 100 is 105, so the position stays at 5. Landing
  // exactly on 100 is allowed, as 99 + 1 shows.
  EXPECT_EQ(CAddressImport::NextProgress(5, 100), 5);
  EXPECT_EQ(CAddressImport::NextProgress(99, 1), 100);
}

TEST(ImportSummaryText, ExactLayout) {
  ImportCounts counts;
  counts.ImportedCount = 1;
  counts.NotSupportedCount = 2;
  counts.AlreadyExistingCount = 3;
  counts.NotReachableCount = 4;
  counts.InvalidCount = 5;
  // Five different counts reveal swapped rows. The labels are padded so that their colons share
  // one column, and the text ends in a blank without a line end.
  EXPECT_EQ(ImportSummaryText(counts),
            "IP Addresses Import:\n"
            "         -Imported: \t1\n"
            "    -Not supported: \t2\n"
            " -Already existing: \t3\n"
            "    -Not reachable: \t4\n"
            "          -Invalid: \t5 ");
}

class ImportWorkerTest : public AddressFileTest {
 protected:
  // Shortens the waits that go through the platform's time scale. The setting outlives the
  // fixture, so TearDown has to put 1.0 back for the tests that follow.
  void SetUp() override { platform::SetTimeScale(0.01); }
  // Hides the base version, so it must call it, or the address file would be left behind.
  void TearDown() override {
    platform::SetTimeScale(1.0);
    AddressFileTest::TearDown();
  }
  // Polls up to 500 times with 10 ms between, about five seconds. usleep runs in real time, so the
  // time scale does not shorten this limit.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      usleep(10000);
    }
    return false;
  }
  RecordingLink link;
};

TEST_F(ImportWorkerTest, ProbesInAddressOrderAndAppendsResults) {
  CAddressImport import(plant.Checks());
  import.SetImportFile(Write("10.0.0.8\n10.0.0.6\n10.0.0.7\n10.0.0.5\n10.0.0.5\n\n10.0.0.9\n"));
  ASSERT_TRUE(import.StartWorker(&link));
  ASSERT_TRUE(WaitFor([&] { return link.Messages().size() == 5; }));
  import.StopImportWorker(nullptr);
  EXPECT_EQ(link.Messages(),
            (std::vector<uint32_t>{WM_APP_IMPORT_STEP, WM_APP_IMPORT_STEP, WM_APP_IMPORT_STEP,
                                   WM_APP_IMPORT_STEP, WM_APP_CLOSE}));
  EXPECT_EQ(plant.probed, (std::vector<uint32_t>{Ip(10, 0, 0, 5), Ip(10, 0, 0, 6), Ip(10, 0, 0, 7),
                                                 Ip(10, 0, 0, 8)}));
  ASSERT_TRUE(import.Completed());
  EXPECT_EQ(import.SummaryText(),
            "IP Addresses Import:\n"
            "         -Imported: \t2\n"
            "    -Not supported: \t1\n"
            " -Already existing: \t1\n"
            "    -Not reachable: \t1\n"
            "          -Invalid: \t1 ");

  CFWUpdater updater;
  CDeviceTable table;
  uint32_t key = 0;
  table.AddDeviceRow(updater, key, Ip(10, 0, 0, 1), MakeRecord(11, "first", "1"), false);
  import.AppendResults(table, updater);
  // One row was there before, and the two supported devices are added after it. The unsupported
  // and the silent one give no row.
  ASSERT_EQ(table.RowCount(), 3);
  EXPECT_EQ(table.Cell(1, kColumnHostName), "*QN-5");
  EXPECT_EQ(table.Cell(2, kColumnHostName), "*QN-6");
  EXPECT_TRUE(updater.IsKnownDevice(Ip(10, 0, 0, 6)));
}

// Each line that gave no row, by its number in the file, its text and why,
// whichever step refused it.
TEST_F(ImportWorkerTest, LineNotesNameEveryLineNotTaken) {
  ImportChecks checks = plant.Checks();
  // The check is a factory: calling it yields the rule, and the rule returns a reason to refuse an
  // address or null to accept it.
  checks.addressRule = [] {
    return std::function<const char*(uint32_t)>([](uint32_t address) {
      return address == Ip(10, 0, 0, 1) ? "this PC's own address" : nullptr;
    });
  };
  CAddressImport import(checks);
  import.SetImportFile(
      Write("10.0.0.8\n10.0.0.6\r\n10.0.0.7\n10.0.0.5\n10.0.0.5\n\n10.0.0.9\n10.0.0.1\n"
            "192.168.1.1\n10.0.0.5 # a comment here\n"));
  ASSERT_TRUE(import.StartWorker(&link));
  // Waits for the close as the last message instead of a fixed number, so the test does not depend
  // on how many lines reach a probe.
  ASSERT_TRUE(
      WaitFor([&] { return !link.Messages().empty() && link.Messages().back() == WM_APP_CLOSE; }));
  import.StopImportWorker(nullptr);
  ASSERT_TRUE(import.Completed());
  std::vector<std::string> lines;
  for (const ImportLineNote& note : import.LineNotes()) {
    lines.push_back(FormatImportLineNote(note, nullptr));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Line 1: 10.0.0.8: no answer",
                       "Line 3: 10.0.0.7: not supported (hardware type 3)",
                       "Line 5: 10.0.0.5: duplicate of line 4",
                       "Line 6: (empty line): invalid address",
                       "Line 7: 10.0.0.9: already in the list",
                       "Line 8: 10.0.0.1: refused: this PC's own address",
                       "Line 9: 192.168.1.1: not reachable: outside every local subnet",
                       "Line 10: 10.0.0.5 # a comment : invalid address",
                       "Line 10: here: invalid address",
                   }));
  // The counts are those of the summary: each refused line in one of them.
  ImportCounts counts = import.Counts();
  EXPECT_EQ(counts.ImportedCount, 2u);
  EXPECT_EQ(counts.InvalidCount, 4u);
  EXPECT_EQ(counts.NotReachableCount, 2u);
  // The text is escaped by the front end's rule.
  ImportLineNote hostile{4, "1.2.3.4\x1b[2J", "invalid address"};
  EXPECT_EQ(FormatImportLineNote(hostile, [](const std::string&) { return std::string("X"); }),
            "Line 4: X: invalid address");
}

// The front ends' side: the bar starts at its first position, moves on
// with the steps and never passes 100; the worker's close ends the import.
TEST_F(ImportWorkerTest, ControllerMovesTheBarAndEndsAtTheWorkersClose) {
  struct Sink : CImportSink {
    void OnImportProgress(int position) override { positions.push_back(position); }
    void OnImportEnded() override { ++ends; }
    std::vector<int> positions;
    int ends = 0;
  } sink;
  CAddressImport import(plant.Checks());
  CImportController controller(import, sink);
  import.SetImportFile(Write("10.0.0.8\n10.0.0.6\n10.0.0.7\n10.0.0.5\n"));
  ASSERT_TRUE(controller.Start(&link));
  ASSERT_TRUE(WaitFor([&] { return link.Messages().size() == 5; }));
  // The test plays the front end's message loop, handing over the recorded messages on its own
  // thread once all five have arrived.
  for (uint32_t message : link.Messages()) EXPECT_TRUE(controller.Dispatch(message));
  EXPECT_FALSE(controller.Dispatch(WM_APP_SEARCH));
  controller.Stop(nullptr);
  // Start reports the first position and each of the four steps one more. The close reports none
  // and ends the import instead.
  ASSERT_EQ(sink.positions.size(), 5u);
  EXPECT_EQ(sink.positions.front(), CAddressImport::kFirstProgress);
  EXPECT_GT(sink.positions[1], sink.positions[0]);
  for (size_t i = 1; i < sink.positions.size(); ++i) {
    // Equal neighbours are allowed: four pending addresses give a step of 25, so the bar goes 5,
    // 30, 55, 80 and then stays, because 105 would pass the end.
    EXPECT_GE(sink.positions[i], sink.positions[i - 1]) << i;
    EXPECT_LE(sink.positions[i], 100) << i;
  }
  EXPECT_EQ(controller.Position(), sink.positions.back());
  EXPECT_EQ(sink.ends, 1);
  EXPECT_TRUE(import.Completed());
}

TEST_F(ImportWorkerTest, UnreadableFileCompletesWithZeroCounts) {
  CAddressImport import(plant.Checks());
  import.SetImportFile("/nonexistent/list.txt");
  ASSERT_TRUE(import.StartWorker(&link));
  ASSERT_TRUE(WaitFor([&] { return !link.Messages().empty(); }));
  import.StopImportWorker(nullptr);
  // With nothing to probe the close is the only message. The import still counts as completed, so
  // the summary shows zeros, whereas a cancelled import has an empty one.
  EXPECT_EQ(link.Messages(), (std::vector<uint32_t>{WM_APP_CLOSE}));
  EXPECT_TRUE(import.Completed());
  EXPECT_EQ(import.SummaryText(), ImportSummaryText(ImportCounts{}));
}

TEST_F(ImportWorkerTest, CancelDuringProbesAddsNothingAndShowsNoSummary) {
  FakePlant slow;
  ImportChecks checks = slow.Checks();
  std::string content;
  for (int i = 10; i < 60; ++i) content += "10.0.0." + std::to_string(i) + "\n";
  CAddressImport import(checks);
  import.SetImportFile(Write(content));
  ASSERT_TRUE(import.StartWorker(&link));
  // The first step message proves that probing has begun, so the stop falls among the fifty
  // addresses and not into the reading.
  ASSERT_TRUE(WaitFor([&] { return !link.Messages().empty(); }));
  bool dispatched = false;
  import.StopImportWorker([&] { dispatched = true;
});
EXPECT_TRUE(dispatched);
EXPECT_FALSE(import.Completed());
EXPECT_EQ(import.SummaryText(), "");
std::vector<uint32_t> messages = link.Messages();
// Fifty steps would mean that every address was probed in spite of the stop.
EXPECT_LT(messages.size(), 50u);
for (uint32_t message : messages) EXPECT_EQ(message, WM_APP_IMPORT_STEP);
CFWUpdater updater;
CDeviceTable table;
import.AppendResults(table, updater);
EXPECT_EQ(table.RowCount(), 0);
}  // namespace

TEST_F(AddressFileTest, ReadsTheAdapterListOnceForTheWholeFile) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "10.0." + std::to_string(i % 4) + "." + "7\n";
  content += "10.0.0.9\nbad\n";
  CAddressImport import(plant.Checks());
  import.SetImportFile(Write(content));
  EXPECT_EQ(import.ReadAddressFile(), 0);
  EXPECT_EQ(plant.adapterReads, 1);
  ImportCounts counts = import.Counts();
  EXPECT_EQ(counts.NotReachableCount, 2250u);  // 10.0.1.7 to 10.0.3.7, each 750 times
  EXPECT_EQ(counts.AlreadyExistingCount, 1u);
  EXPECT_EQ(counts.InvalidCount, 1u);
  EXPECT_EQ(import.ProgressStep(), 100u) << "10.0.0.7 is pending once";
}

// A cancel (the button, Ctrl-C in qmt) while a long file is read acts at the
// next line, not at the end of the file.
TEST_F(ImportWorkerTest, CancelWhileReadingStopsAtTheNextLine) {
  constexpr int kLines = 100000;
  constexpr int kHeldLine = 10;
  std::string content;
  for (int i = 0; i < kLines; ++i) content += "192.168.1.1\n";
  // The parse lambda refers to these two flags from the worker's thread, so they are declared
  // before the import and outlive it.
  std::atomic<int> parsed{0};
  std::atomic<bool> stopAsked{false};
  ImportChecks checks = plant.Checks();
  // The reading is held at one line until the stop has set the cancel event.
  checks.parse = [&](const char* text) {
    if (++parsed == kHeldLine) {
      while (!stopAsked) usleep(1000);
    }
    return CUnicastIPChecker::ParseIPText(text);
  };
  CAddressImport import(checks);
  import.SetImportFile(Write(content));
  ASSERT_TRUE(import.StartWorker(&link));
  ASSERT_TRUE(WaitFor([&] { return parsed >= kHeldLine; }));
  import.StopImportWorker([&] { stopAsked = true;
});
// The held line is the tenth, and one more may be parsed before the cancel is noticed.
EXPECT_LE(parsed, kHeldLine + 1);
EXPECT_FALSE(import.Completed());
EXPECT_EQ(import.SummaryText(), "");
EXPECT_TRUE(link.Messages().empty()) << "no close message after a cancel";
// The local check takes all addresses in one call after the reading, so a cancel during the
// reading never gets that far.
EXPECT_EQ(plant.adapterReads, 0);
}

}  // namespace
