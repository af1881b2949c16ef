/*
 * Tests the campaign history, an SQLite file in which ended campaigns are sealed by a chain of
 * hashes. A campaign goes through BeginCampaign, RecordDevice for its devices and EndCampaign, and
 * is then read back through the list, device and Verify calls. To judge what is on the disk,
 * helpers read the raw file or run SQL over a connection of their own. Child processes play a
 * recorder that is killed and two that write at once, and private tmpfs mounts stand in for a
 * read-only and a full disk.
 */
#include "history/history_db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/history/history_test.h"

using history::CampaignRecord;
using history::CHistory;
using history::DeviceRecord;
using historytest::MakeDevice;
using historytest::RecordCampaign;
using historytest::TempFolder;

namespace {

// Binary mode keeps the bytes as they are, so two readings can be compared exactly. A file that
// cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the permission bits alone. A failed stat gives 0, which differs from the modes expected
// here, so a missing file fails the check.
mode_t Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A statement run on the file behind the history's back, as a hand with
// the sqlite3 tool would.
std::string Sql(const std::string& path, const std::string& sql) {
  // Returns the first column of the result, one line per row, with a null as an empty line. A
  // statement without rows, such as an UPDATE, is carried out by the first step, which ends the
  // loop, and gives an empty string. Only the first statement of the text is prepared and run.
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied into the string before the connection
    // closes.
    out = sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out += text ? reinterpret_cast<const char*>(text) : "";
      out += "\n";
    }
  }
  // After a failed prepare the statement is null, and finalising null does nothing, so both
  // branches can end here. It has to come before the close, as sqlite3_close refuses a connection
  // that still has statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

class HistoryTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir / "data/quintor-maintenance-tool"; }
  std::string File() const { return Folder() + "/" + CHistory::kFileName; }
  // A failed ASSERT in here returns from this helper only; the test that called it goes on.
  void OpenDb() {
    std::string error;
    ASSERT_TRUE(db.Open(Folder(), true, true, error)) << error;
  }
  // Declared before db and so destroyed after it: the database is closed while its folder object
  // still exists.
  TempFolder dir;
  CHistory db;
};

TEST_F(HistoryTest, CampaignReadsBackFieldByField) {
  // With a umask of 0 nothing is masked out, so the modes 0700 and 0600 must come from the history
  // itself. The mask holds for the whole process and is put back before the checks.
  const mode_t saved = umask(0);
  OpenDb();
  umask(saved);
  EXPECT_EQ(Mode(Folder()), 0700u);
  EXPECT_EQ(Mode(File()), 0600u);

  CampaignRecord campaign = historytest::MakeCampaign();
  // The three numbers differ, so two columns swapped in a query would show when they are read
  // back.
  campaign.devicesAtOnce = 4;
  campaign.canary = 2;
  campaign.maxFailures = 3;
  campaign.noSearch = true;
  campaign.retryOf = 0;
  // Quotes and SQL in a text a device sent are data, nothing else.
  DeviceRecord hostile = MakeDevice("200", "failed");
  hostile.hostName = "x'); DROP TABLE campaign; --";
  // MakeDevice gives two texts by default, so this one makes the three that are counted at the end
  // of the test.
  hostile.texts.push_back({"2026-12-18T10:00:09.000Z", "Measurement", "Stopped \"now\"\n"});
  std::vector<DeviceRecord> devices = {MakeDevice("100", ""), hostile};
  std::string error;
  ASSERT_TRUE(db.BeginCampaign(campaign, devices, error)) << error;
  EXPECT_GT(campaign.id, 0);

  // Before EndCampaign the campaign reads as running and has no hash: the seal comes with the end.
  CampaignRecord running;
  ASSERT_TRUE(db.GetCampaign(campaign.id, running, error));
  EXPECT_EQ(running.ending, history::kEndingRunning);
  EXPECT_TRUE(running.hash.empty());

  devices[0] = MakeDevice("100", "finished", 3);
  // The device at position 1 gets no RecordDevice call, so what is read back for it must have come
  // in through BeginCampaign or EndCampaign.
  ASSERT_TRUE(db.RecordDevice(campaign.id, 0, devices[0], error)) << error;
  campaign.endTime = "2026-12-18T10:05:00.000Z";
  campaign.ending = history::kEndingStoppedForFailures;
  campaign.selected = 2;
  campaign.succeeded = 1;
  campaign.failed = 1;
  ASSERT_TRUE(db.EndCampaign(campaign, devices, error)) << error;

  CampaignRecord back;
  ASSERT_TRUE(db.GetCampaign(campaign.id, back, error)) << error;
  EXPECT_EQ(back.startTime, campaign.startTime);
  EXPECT_EQ(back.endTime, campaign.endTime);
  EXPECT_EQ(back.operatorName, "operator");
  EXPECT_EQ(back.hostName, "engineering-pc");
  EXPECT_EQ(back.program, "qmt");
  EXPECT_EQ(back.programVersion, "1.0.0");
  EXPECT_EQ(back.firmwareFile, "firmware2_0_0_0.qn");
  EXPECT_EQ(back.firmwareSize, 29999);
  EXPECT_EQ(back.firmwareSha256, std::string(64, 'a'));
  EXPECT_EQ(back.devicesAtOnce, 4);
  EXPECT_EQ(back.canary, 2);
  EXPECT_EQ(back.maxFailures, 3);
  EXPECT_TRUE(back.noSearch);
  EXPECT_EQ(back.ending, history::kEndingStoppedForFailures);
  EXPECT_EQ(back.devices, 2);
  EXPECT_EQ(back.selected, 2);
  EXPECT_EQ(back.succeeded, 1);
  EXPECT_EQ(back.failed, 1);
  EXPECT_EQ(back.hash.size(), 64u);

  std::vector<DeviceRecord> read;
  ASSERT_TRUE(db.CampaignDevices(campaign.id, read, error)) << error;
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < read.size(); ++i) {
    const DeviceRecord& a = read[i];
    const DeviceRecord& b = devices[i];
    EXPECT_EQ(a.serialNumber, b.serialNumber);
    EXPECT_EQ(a.hostName, b.hostName);
    EXPECT_EQ(a.hardware, b.hardware);
    EXPECT_EQ(a.addressBefore, b.addressBefore);
    EXPECT_EQ(a.addressAfter, b.addressAfter);
    EXPECT_EQ(a.releaseBefore, b.releaseBefore);
    EXPECT_EQ(a.releaseAfter, b.releaseAfter);
    EXPECT_EQ(a.measurementBefore, b.measurementBefore);
    EXPECT_EQ(a.measurementAfter, b.measurementAfter);
    EXPECT_EQ(a.endState, b.endState);
    EXPECT_EQ(a.startTime, b.startTime);
    EXPECT_EQ(a.endTime, b.endTime);
    ASSERT_EQ(a.texts.size(), b.texts.size());
    for (size_t t = 0; t < a.texts.size(); ++t) {
      EXPECT_EQ(a.texts[t].time, b.texts[t].time);
      EXPECT_EQ(a.texts[t].cell, b.texts[t].cell);
      EXPECT_EQ(a.texts[t].text, b.texts[t].text);
    }
  }
  std::vector<history::DeviceInCampaign> gateway;
  ASSERT_TRUE(db.DeviceHistory("200", {}, gateway, error)) << error;
  ASSERT_EQ(gateway.size(), 1u);
  EXPECT_EQ(gateway[0].campaign.id, campaign.id);
  EXPECT_EQ(gateway[0].device.hostName, hostile.hostName);
  EXPECT_EQ(gateway[0].device.texts.size(), 3u);
  // The write-ahead log holds the same records as the file, so it needs the same mode. The check
  // has to run while db is open, since SQLite deletes the log when the last connection closes.
  EXPECT_EQ(Mode(File() + "-wal"), 0600u);
}

TEST_F(HistoryTest, ListsNewestFirstWithinTheDates) {
  OpenDb();
  const int64_t a = RecordCampaign(db, {MakeDevice("1", "finished")}, "2026-12-01T08:00:00.000Z");
  const int64_t b = RecordCampaign(db, {MakeDevice("1", "failed")}, "2026-12-10T08:00:00.000Z");
  const int64_t c = RecordCampaign(db, {MakeDevice("2", "failed")}, "2026-12-20T08:00:00.000Z");
  std::vector<CampaignRecord> list;
  std::string error;
  // An empty range leaves the dates open at both ends.
  ASSERT_TRUE(db.ListCampaigns({}, list, error));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, c);
  EXPECT_EQ(list[2].id, a);
  // The end of the range is exclusive: campaign c starts exactly at it and is left out, a starts
  // before the range, and so b alone remains.
  ASSERT_TRUE(
      db.ListCampaigns({"2026-12-05T00:00:00.000Z", "2026-12-20T08:00:00.000Z"}, list, error));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, b);
  std::vector<history::DeviceInCampaign> gateway;
  ASSERT_TRUE(db.DeviceHistory("1", {}, gateway, error));
  ASSERT_EQ(gateway.size(), 2u);
  EXPECT_EQ(gateway[0].campaign.id, b);
  EXPECT_EQ(gateway[0].device.endState, "failed");
  EXPECT_FALSE(db.GetCampaign(99, list[0], error));
  EXPECT_EQ(error, "no campaign 99 in the history");
}

TEST_F(HistoryTest, OlderFileIsMigratedKeepingRecordsAndChain) {
  std::string error;
  // The last argument makes Open build the file with schema 1, so that OpenDb further down finds
  // an older file and has to migrate it.
  ASSERT_TRUE(db.Open(Folder(), true, true, error, 1)) << error;
  EXPECT_EQ(db.SchemaVersion(), 1);
  const int64_t first = RecordCampaign(db, {MakeDevice("100", "finished")});
  const int64_t second = RecordCampaign(db, {MakeDevice("100", "failed")});
  db.Close();

  OpenDb();
  EXPECT_EQ(db.SchemaVersion(), CHistory::kSchemaVersion);
  // Besides the version number, the object device_serial must be there, so a migration that only
  // raised the number would fail here.
  EXPECT_EQ(Sql(File(), "SELECT name FROM sqlite_schema WHERE name = 'device_serial'"),
            "device_serial\n");
  std::vector<CampaignRecord> list;
  ASSERT_TRUE(db.ListCampaigns({}, list, error));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, second);
  EXPECT_EQ(list[1].id, first);
  history::VerifyOutcome outcome;
  // Had the migration altered anything that went into a hash, the two older campaigns would no
  // longer verify.
  ASSERT_TRUE(db.Verify(outcome, error));
  EXPECT_TRUE(outcome.intact) << outcome.reason;
  EXPECT_EQ(outcome.checked, 2);
}

TEST_F(HistoryTest, NewerFileIsRefusedAndLeftUntouched) {
  OpenDb();
  RecordCampaign(db, {MakeDevice("100", "finished")});
  db.Close();
  // The file keeps its schema number in user_version; 7 lies above the 2 this program knows.
  Sql(File(), "PRAGMA user_version = 7");
  // Sql held the last connection, and closing that one moves the write-ahead log into the main
  // file, so these bytes are the full content to compare with.
  const std::string before = ReadAll(File());
  std::string error;
  EXPECT_FALSE(db.Open(Folder(), true, true, error));
  EXPECT_NE(error.find("written by a newer version of this program (schema 7, this one knows 2)"),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadAll(File()), before);
  EXPECT_FALSE(db.IsOpen());
}

// What is at the path is no database: it goes aside, named in the notice,
// and the history starts anew.
struct DamageCase {
  const char* name;
  std::string bytes;
};

class HistoryDamageTest : public HistoryTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(HistoryDamageTest, MovedAsideAndStartedAnew) {
  // No Open has run yet, and ofstream makes no folders, so the folder is made here first.
  ASSERT_EQ(system(("mkdir -p -m 0700 " + Folder()).c_str()), 0);
  std::ofstream(File(), std::ios::binary) << GetParam().bytes;
  OpenDb();
  const std::string notice = db.Notice();
  const std::string marker = "it was moved to ";
  const size_t at = notice.find(marker);
  ASSERT_NE(at, std::string::npos) << notice;
  // The path is cut from the end of the marker to the next blank, so the folder's own path must
  // not contain a blank.
  const std::string aside =
      notice.substr(at + marker.size(), notice.find(' ', at + marker.size()) - at - marker.size());
  // Searching backwards from position 0 can match at the very start only, which makes this a test
  // for a prefix.
  EXPECT_EQ(aside.rfind(File() + ".damaged-", 0), 0u) << aside;
  EXPECT_EQ(ReadAll(aside), GetParam().bytes);
  EXPECT_GT(RecordCampaign(db, {MakeDevice("100", "finished")}), 0);
  EXPECT_EQ(Sql(File(), "PRAGMA integrity_check"), "ok\n");
}

std::string BrokenPages() {
  // The literal has 15 characters, so a length of 16 takes in its terminating NUL, which belongs
  // to SQLite's file header. The first 16 bytes therefore pass as a database, and the damage shows
  // only in what follows.
  std::string bytes("SQLite format 3", 16);
  bytes += std::string(4096 - 16, '\x5a');
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Files, HistoryDamageTest,
                         ::testing::Values(DamageCase{"Text", "these are not the records\n"},
                                           DamageCase{"Garbage", std::string(8192, '\x7f')},
                                           DamageCase{"HeaderOnly", BrokenPages()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A few bytes of a sealed record changed behind the history's back: the
// first campaign whose record no longer matches is named.
struct TamperCase {
  const char* name;
  const char* sql;
  int64_t firstBad;  // of three campaigns 1, 2, 3
  const char* reason;
};

class HistoryTamperTest : public HistoryTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(HistoryTamperTest, VerifyNamesTheFirstCampaignThatDoesNotMatch) {
  OpenDb();
  // A new file numbers its campaigns from 1, which the SQL and firstBad of the cases count on. In
  // each campaign the failed device 100 is at position 0 and device 101 at position 1.
  for (int i = 0; i < 3; ++i)
    ASSERT_GT(RecordCampaign(db, {MakeDevice("100", "failed"), MakeDevice("101", "finished")}), 0);
  history::VerifyOutcome outcome;
  std::string error;
  // The chain must hold before the change, so the later failure can be put down to the SQL alone.
  ASSERT_TRUE(db.Verify(outcome, error));
  ASSERT_TRUE(outcome.intact);
  // Closed before the change and opened again after it, so Verify has to work from what the file
  // now holds.
  db.Close();
  Sql(File(), GetParam().sql);
  OpenDb();
  ASSERT_TRUE(db.Verify(outcome, error)) << error;
  EXPECT_FALSE(outcome.intact);
  EXPECT_EQ(outcome.firstBad, GetParam().firstBad);
  EXPECT_EQ(outcome.reason, GetParam().reason);
}

// A changed or added row spoils the hash of its own campaign, so that campaign is named. A removed
// campaign has no record left to name: with 2 gone, the break first shows at 3, whose predecessor
// is missing. The text added to campaign 1 shows that extra rows are noticed as well as altered
// ones.
INSTANTIATE_TEST_SUITE_P(
    Changes, HistoryTamperTest,
    ::testing::Values(
        // "step 1" becomes "step 2": one byte of one stored text.
        TamperCase{"OneByteOfAText",
                   "UPDATE status_text SET text = 'step 2' WHERE campaign_id = 2 AND position = 1"
                   " AND ordinal = 1",
                   2, "its record does not match its hash"},
        TamperCase{"EndState", "UPDATE device SET end_state = 'finished' WHERE campaign_id = 1", 1,
                   "its record does not match its hash"},
        TamperCase{"FirmwareSum",
                   "UPDATE campaign SET firmware_sha256 = replace(firmware_sha256, 'a', 'b')"
                   " WHERE id = 3",
                   3, "its record does not match its hash"},
        TamperCase{"RemovedCampaign", "DELETE FROM campaign WHERE id = 2", 3,
                   "the chain has a gap before it (a campaign was removed)"},
        TamperCase{"AddedText",
                   "INSERT INTO status_text VALUES (1, 0, 9, '2026-12-18T10:09:00.000Z',"
                   " 'Status', 'Finished')",
                   1, "its record does not match its hash"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program holds the write lock past the busy time-out: the write
// fails with the reason, and nothing is half written.
TEST_F(HistoryTest, LockedDatabaseFailsTheWriteWithTheReason) {
  OpenDb();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
  char* message = nullptr;
  // BEGIN EXCLUSIVE takes the write lock at once, whereas a plain BEGIN would take none before its
  // first write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, &message), SQLITE_OK);
  // The scale cuts the wait for the lock to a hundredth. It holds for the whole process, so it is
  // set back to 1.0 right after the call.
  platform::SetTimeScale(0.01);
  CampaignRecord campaign = historytest::MakeCampaign();
  std::string error;
  // The result is only kept here and judged further down, when the time scale is back and the
  // other connection has let go of the lock.
  const bool recorded = db.BeginCampaign(campaign, {MakeDevice("100", "")}, error);
  platform::SetTimeScale(1.0);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(recorded);
  EXPECT_NE(error.find("locked"), std::string::npos) << error;
  std::vector<CampaignRecord> list;
  // Once the lock is gone, the list shows that the failed call left no campaign behind.
  ASSERT_TRUE(db.ListCampaigns({}, list, error));
  EXPECT_TRUE(list.empty());
}

// A process killed while its campaign runs: the next opener seals it as
// interrupted, keeps the device that had ended, and the file is sound.
TEST_F(HistoryTest, KilledCampaignStaysAsInterrupted) {
  OpenDb();
  const int64_t before = RecordCampaign(db, {MakeDevice("1", "finished")});
  // Closed before the fork, because an SQLite connection must not be carried over into a child
  // process; the child opens its own.
  db.Close();
  // The pipe tells the parent that the campaign has begun and its first device is stored. Without
  // it the kill could land before there is anything to interrupt.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CHistory own;
    std::string error;
    CampaignRecord campaign = historytest::MakeCampaign();
    // Only a campaign of this host can be known to have lost its process.
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    campaign.hostName = host;
    std::vector<DeviceRecord> devices = {MakeDevice("100", ""), MakeDevice("101", ""),
                                         MakeDevice("102", "")};
    if (!own.Open(Folder(), true, true, error) || !own.BeginCampaign(campaign, devices, error) ||
        !own.RecordDevice(campaign.id, 0, MakeDevice("100", "finished", 4), error))
      _exit(1);
    // Writes in flight when the kill lands.
    (void)!write(ready[1], "x", 1);
    // Runs until the kill. The position alternates between 1 and 2 and the number of texts goes
    // from 50 to 99 and round again, so there is always something new to write. The end state
    // stays empty, so neither device counts as ended.
    for (size_t i = 0;; ++i)
      own.RecordDevice(campaign.id, 1 + i % 2, MakeDevice("101", "", 50 + i % 50), error);
  }
  // The parent gives up its own write end. If the child leaves before it writes, the read then
  // returns 0 and the test fails; with this end still open it would wait forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // Leaves the child 20 ms to write, so the kill falls among its writes.
  usleep(20000);
  kill(child, SIGKILL);
  int status = 0;
  // A killed child keeps its process id until it is waited for. After this call the process is
  // really gone when OpenDb judges the campaign.
  waitpid(child, &status, 0);
  close(ready[0]);

  OpenDb();
  std::vector<CampaignRecord> list;
  std::string error;
  ASSERT_TRUE(db.ListCampaigns({}, list, error));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ending, history::kEndingInterrupted);
  // This is a fixed time from the test data, so the end was taken from what had been recorded and
  // not from the clock at the time of sealing.
  EXPECT_EQ(list[0].endTime, "2026-12-18T10:01:00.000Z");
  std::vector<DeviceRecord> devices;
  ASSERT_TRUE(db.CampaignDevices(list[0].id, devices, error));
  ASSERT_EQ(devices.size(), 3u);
  // Device 0 was stored with its end state and four texts before the kill and must keep them. The
  // other two never got an end state and are marked as interrupted.
  EXPECT_EQ(devices[0].endState, "finished");
  EXPECT_EQ(devices[0].texts.size(), 4u);
  EXPECT_EQ(devices[1].endState, history::kDeviceInterrupted);
  EXPECT_EQ(devices[2].endState, history::kDeviceInterrupted);
  EXPECT_EQ(list[1].id, before);
  db.Close();
  EXPECT_EQ(Sql(File(), "PRAGMA integrity_check"), "ok\n");
  OpenDb();
  history::VerifyOutcome outcome;
  ASSERT_TRUE(db.Verify(outcome, error));
  EXPECT_TRUE(outcome.intact) << outcome.reason;
  // The count takes in the interrupted campaign, so it was sealed into the chain like the finished
  // one before it.
  EXPECT_EQ(outcome.checked, 2);
}

// Two programs (the window and qmt) recording at once: every campaign and
// device arrives, and the chain holds them all.
TEST_F(HistoryTest, TwoProgramsRecordAtOnceAndNothingIsLost) {
  OpenDb();
  // Opening once creates the file and its schema, so the children do not have to do it at the same
  // moment. Closing keeps the connection from crossing the fork.
  db.Close();
  constexpr int kCampaigns = 25;
  constexpr int kDevices = 4;
  std::vector<pid_t> children;
  for (int program = 0; program < 2; ++program) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CHistory own;
      std::string error;
      // Each failing step leaves with its own exit code, from 2 to 5. By using _exit the child
      // does not run the exit handlers it inherited from the test program.
      if (!own.Open(Folder(), true, false, error)) _exit(2);
      for (int c = 0; c < kCampaigns; ++c) {
        std::vector<DeviceRecord> devices;
        // Program 0 uses the serials 0 to 3 and program 1 uses 100 to 103, so the two never record
        // the same device.
        for (int d = 0; d < kDevices; ++d)
          devices.push_back(MakeDevice(std::to_string(100 * program + d), "finished"));
        CampaignRecord campaign = historytest::MakeCampaign();
        campaign.program = program == 0 ? "quintor-maintenance-tool" : "qmt";
        if (!own.BeginCampaign(campaign, devices, error)) _exit(3);
        for (int d = 0; d < kDevices; ++d) {
          if (!own.RecordDevice(campaign.id, static_cast<size_t>(d), devices[d], error)) _exit(4);
        }
        campaign.ending = history::kEndingFinished;
        if (!own.EndCampaign(campaign, devices, error)) _exit(5);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failure prints the raw wait status, which on Linux holds the exit code in its second byte:
    // code 3 shows as 768.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  OpenDb();
  std::vector<CampaignRecord> list;
  std::string error;
  ASSERT_TRUE(db.ListCampaigns({}, list, error));
  ASSERT_EQ(list.size(), 2u * kCampaigns);
  int window = 0;
  for (const CampaignRecord& campaign : list) {
    window += campaign.program == "quintor-maintenance-tool";
    EXPECT_EQ(campaign.devices, kDevices);
    EXPECT_EQ(campaign.ending, history::kEndingFinished);
  }
  EXPECT_EQ(window, kCampaigns);
  // Counted with SQL, past the history's own reading: 2 programs with 25 campaigns of 4 devices
  // make 200 rows.
  EXPECT_EQ(Sql(File(), "SELECT COUNT(*) FROM device"),
            std::to_string(2 * kCampaigns * kDevices) + "\n");
  history::VerifyOutcome outcome;
  ASSERT_TRUE(db.Verify(outcome, error));
  EXPECT_TRUE(outcome.intact) << outcome.reason;
  EXPECT_EQ(outcome.checked, 2 * kCampaigns);
}

TEST_F(HistoryTest, ReadingMakesNoFile) {
  std::string error;
  // Opened for reading alone, a missing history is no error: Open succeeds, and the list is simply
  // empty.
  ASSERT_TRUE(db.Open(Folder(), false, false, error)) << error;
  EXPECT_FALSE(db.Exists());
  std::vector<CampaignRecord> list;
  EXPECT_TRUE(db.ListCampaigns({}, list, error));
  EXPECT_TRUE(list.empty());
  // The parent folder must exist, or the missing folder checked next would prove nothing.
  EXPECT_NE(access(dir.Path().c_str(), F_OK), -1);
  EXPECT_EQ(access(Folder().c_str(), F_OK), -1);
}

// A tmpfs that could not be made is a failure as root, who can always make
// one, and a skip with the reason otherwise.
bool TmpfsUnavailable(const historytest::TmpfsRun& run) {
  return run.outcome == historytest::TmpfsRun::Unmounted && geteuid() != 0;
}
constexpr const char* kNoTmpfs = "mounting a private tmpfs needs root or user namespaces: ";

// Root passes every mode bit, so the folder is a read-only mount.
TEST_F(HistoryTest, ReadOnlyFolderIsRefusedWithTheReason) {
  ASSERT_EQ(mkdir((dir / "mnt").c_str(), 0700), 0);
  const std::string folder = dir / "mnt/quintor-maintenance-tool";
  // The function reports through a string, and the expectations are applied to run.text
  // afterwards. "opened" or "refused" comes first, so an unexpected success can be told from a
  // failure.
  const historytest::TmpfsRun run =
      historytest::InPrivateTmpfs(dir / "mnt", 1 << 20, true, [&folder] {
        CHistory db;
        std::string error;
        const bool opened = db.Open(folder, true, true, error);
        return std::string(opened ? "opened" : "refused") + ": " + error;
      });
  // The skip has to be decided before the assertion, which would count a missing mount as a
  // failure for ordinary users as well.
  if (TmpfsUnavailable(run)) GTEST_SKIP() << kNoTmpfs << run.text;
  ASSERT_EQ(run.outcome, historytest::TmpfsRun::Ran) << run.text;
  EXPECT_EQ(run.text.rfind("refused: ", 0), 0u) << run.text;
  EXPECT_NE(run.text.find("Read-only file system"), std::string::npos) << run.text;
}

TEST_F(HistoryTest, FullDiskFailsTheWriteWithTheReason) {
  ASSERT_EQ(mkdir((dir / "mnt").c_str(), 0700), 0);
  const std::string folder = dir / "mnt/quintor-maintenance-tool";
  // The lambda names its return type because it returns both std::string and a plain literal, from
  // which no common type is deduced.
  const historytest::TmpfsRun run =
      historytest::InPrivateTmpfs(dir / "mnt", 256 * 1024, false, [&folder]() -> std::string {
        CHistory db;
        std::string error;
        if (!db.Open(folder, true, true, error)) return "open failed: " + error;
        CampaignRecord campaign = historytest::MakeCampaign();
        if (!db.BeginCampaign(campaign, {MakeDevice("100", "")}, error))
          return "begin failed: " + error;
        // 400 devices with 60 texts each make 24,000 texts. Spread over 262,144 bytes that leaves
        // under 11 bytes for each, less than its 24-character time alone takes, so the disk fills
        // up before the loop ends.
        for (size_t i = 0; i < 400; ++i) {
          if (!db.RecordDevice(campaign.id, i, MakeDevice(std::to_string(1000 + i), "failed", 60),
                               error))
            return "record failed: " + error;
        }
        return "every record written";
      });
  if (TmpfsUnavailable(run)) GTEST_SKIP() << kNoTmpfs << run.text;
  ASSERT_EQ(run.outcome, historytest::TmpfsRun::Ran) << run.text;
  // The failure has to come from the loop: an empty database and the start of a campaign must
  // still fit on the small disk.
  ASSERT_EQ(run.text.rfind("record failed: ", 0), 0u) << run.text;
  EXPECT_NE(run.text.find("full"), std::string::npos) << run.text;
}

}  // namespace
