/*
 * Tests the logic behind the window's commands without a window: which controls a phase enables,
 * the checks before a campaign starts, how status messages reach the table, and how a run stopped
 * by the user is told from one that finished. The campaign tests share a firmware folder, an
 * updater and a table. The updater holds the chosen file, the table holds the checked rows, and
 * PrepareCampaign brings both together. It wants rows first, then a firmware file, then a checked
 * row, and answers with a different StartCheck for each one missing.
 */
#include "frontend/update_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "frontend/device_table.h"
#include "record_fixture.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/update_messages.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

namespace {

// A search locks the commands and the update button but leaves the table usable. A campaign does
// the reverse for button and table: the button has to stay enabled because it also stops the
// update.
TEST(DeriveCommandState, PhasesEnableTheirControls) {
  struct Case {
    WindowPhase phase;
    bool commands, updateButton, table;
  } cases[] = {
      {WindowPhase::Idle, true, true, true},
      {WindowPhase::Searching, false, false, true},
      {WindowPhase::Campaign, false, true, false},
  };
  for (const Case& c : cases) {
    CommandState state = DeriveCommandState(c.phase);
    EXPECT_EQ(state.commands, c.commands);
    EXPECT_EQ(state.updateButton, c.updateButton);
    EXPECT_EQ(state.table, c.table);
  }
}

TEST(ProcessingTitle, NamesTheDeviceOrFallsBack) {
  EXPECT_EQ(ProcessingTitle("QN-17"), "Maintenance Tool: Processing 'QN-17'");
  EXPECT_EQ(ProcessingTitle(""), "Maintenance Tool");
}

// The folder is the part before the last separator, which may be a slash or a backslash:
// /srv/fw/firmware1_0_0_1.qn gives /srv/fw. A separator at the first character would leave an
// empty folder, so the default takes over, as it does for a path without a separator.
TEST(FirmwareStartFolder, FolderOfThePathOrTheDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "./firmware"},
      {"/firmware1_0_0_1.qn", "./firmware"},  // separator at the first character
      {"/srv/fw/firmware1_0_0_1.qn", "/srv/fw"},
      {"C:\\fw\\firmware1_0_0_1.qn", "C:\\fw"},
      {"noseparator.qn", "./firmware"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(FirmwareStartFolder(path), folder) << path;
}

class CampaignTest : public ::testing::Test {
 protected:
  // Row 0 and row 1 match the updater's device entries 0 and 1, which the tests rely on when they
  // check a row and then read the entry with the same number.
  void AddRows() {
    uint32_t key = 0;
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 1), MakeRecord(11, "a", "1"), false);
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 2), MakeRecord(12, "b", "2"), false);
    table.ArmGuard();
  }
  FirmwareFolder folder;
  CFWUpdater updater;
  CDeviceTable table;
};

TEST_F(CampaignTest, ChecksComeInOrder) {
  // Firmware and checked rows are missing here too, but the missing rows are reported first. The
  // count is optional, so null may be passed for it.
  EXPECT_EQ(PrepareCampaign(table, updater, nullptr), StartCheck::NoRows);
  AddRows();
  EXPECT_EQ(PrepareCampaign(table, updater, nullptr), StartCheck::NoFirmware);
  // The version is taken from the file name, so three bytes of content are enough for an image.
  const std::string path = folder.Write("firmware9_0_0_0.qn", "abc");
  ASSERT_TRUE(updater.CheckFirmwareFile(path.c_str()));
  // No count in this test can be 99, so the 0 found afterwards shows that the count is written
  // even when the start is turned down.
  uint32_t checked = 99;
  EXPECT_EQ(PrepareCampaign(table, updater, &checked), StartCheck::NoneChecked);
  EXPECT_EQ(checked, 0u);
  table.SetChecked(1, true);
  EXPECT_EQ(PrepareCampaign(table, updater, &checked), StartCheck::Ready);
  EXPECT_EQ(checked, 1u);
  // Preparing sets the status of the checked row to a single blank, while the unchecked row keeps
  // its empty text.
  EXPECT_EQ(table.Cell(1, kColumnStatus), " ");
  EXPECT_EQ(table.Cell(0, kColumnStatus), "");
  DeviceEntry entry;
  ASSERT_TRUE(updater.GetDeviceEntry(0, entry));
  EXPECT_EQ(entry.updateState, 0u);
  ASSERT_TRUE(updater.GetDeviceEntry(1, entry));
  EXPECT_EQ(entry.updateState, 2u);  // newer, measurement running
  // The image was read for the campaign; its digest is the one shown.
  ASSERT_NE(updater.LoadedFirmware(), nullptr);
  EXPECT_EQ(updater.FirmwareSize(), 3u);
  // This is the well-known SHA-256 test value for the three bytes "abc", so the expectation does
  // not lean on the program's own hashing.
  EXPECT_EQ(FirmwareDigestText(updater),
            "Firmware firmware9_0_0_0.qn, 3 bytes, SHA-256 "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The file is read when the campaign is prepared: a file that became unfit
// since it was chosen is refused with its reason and no longer chosen.
TEST_F(CampaignTest, FileThatBecameUnfitIsRefusedAtTheStart) {
  struct Case {
    const char* name;
    // Returns false if the change to the file itself failed, so the test stops there and does not
    // blame PrepareCampaign. The lambdas capture nothing, which lets them convert to a plain
    // function pointer.
    bool (*spoil)(const std::string& path);
    const char* reason;
  } cases[] = {
      {"emptied", [](const std::string& p) { return truncate(p.c_str(), 0) == 0; }, "is empty"},
      {"replaced by a FIFO",
       [](const std::string& p) { return unlink(p.c_str()) == 0 && mkfifo(p.c_str(), 0644) == 0; },
       "is no regular file"},
      {"removed", [](const std::string& p) { return unlink(p.c_str()) == 0; }, "No such file"},
  };
  AddRows();
  table.SetChecked(0, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("firmware9_0_0_0.qn", "abc");
    // The file passes the check while it is still sound and is spoiled only afterwards, so the
    // refusal below can come only from the reading at the start.
    ASSERT_TRUE(updater.CheckFirmwareFile(path.c_str()));
    ASSERT_TRUE(c.spoil(path));
    EXPECT_EQ(PrepareCampaign(table, updater, nullptr), StartCheck::FirmwareRefused);
    EXPECT_NE(updater.FirmwareRefusal().find(c.reason), std::string::npos)
        << updater.FirmwareRefusal();
    EXPECT_EQ(updater.LoadedFirmware(), nullptr);
    EXPECT_EQ(PrepareCampaign(table, updater, nullptr), StartCheck::NoFirmware);
    // The rounds share one path, so what a round leaves there has to go. A FIFO above all: opening
    // it for writing would wait for a reader. In the "removed" round there is nothing left to
    // unlink, and the failure does not matter.
    unlink(path.c_str());
  }
}

TEST_F(CampaignTest, StatusMessagesByKind) {
  AddRows();
  using testsupport::StatusMessage;
  ApplyUpdateStatus(table, StatusMessage(1, "Waiting for device..."));
  // The flag stays set in the messages after this one, as it did in one
  // message changed in place.
  const auto appended = StatusMessage(1, "Cancelled by user!").Appended();
  // The text is joined to the one already in the cell with a blank between them.
  ApplyUpdateStatus(table, appended);
  EXPECT_EQ(table.Cell(1, kColumnStatus), "Waiting for device... Cancelled by user!");
  // The append flag is still set, yet the measurement cell is expected to hold "Stopped" alone.
  ApplyUpdateStatus(table, appended.MeasurementCell().Text("Stopped"));
  EXPECT_EQ(table.Cell(1, kColumnMeasurement), "Stopped");
  // A message of this kind changes neither cell.
  ApplyUpdateStatus(table, appended.Kind(5).Text("ignored"));
  EXPECT_EQ(table.Cell(1, kColumnMeasurement), "Stopped");
  EXPECT_EQ(table.Cell(1, kColumnStatus), "Waiting for device... Cancelled by user!");
  // Outside the table: nothing changes.
  ApplyUpdateStatus(table, appended.Key(0xFFFFFFF0u).Text("ignored"));
  EXPECT_EQ(table.Cell(0, kColumnStatus), "");
  // A text without terminator stays within its field.
  UpdateStatusMessage unterminated = StatusMessage(0, "").Build();
  std::memset(unterminated.text, 'x', sizeof(unterminated.text));
  ApplyUpdateStatus(table, unterminated);
  // The expected text is as long as the whole field, so the last byte counts as text and is not
  // given up for a terminator.
  EXPECT_EQ(table.Cell(0, kColumnStatus), std::string(sizeof(unterminated.text), 'x'));
}

// TakeEnd tells whether the run ended through the user's stop. The worker's end can be handled in
// the middle of the stop, between StopRequested and Stopped, or after it; both orders must be
// reported as stopped.
TEST(UpdateSession, StopByUserIsReportedAsSuch) {
  struct Case {
    const char* name;
    bool stopRequested;  // the user pressed "Stop Update"
    bool endInsideStop;  // the worker's end was handled while stopping
    bool stoppedSummary;
  } cases[] = {
      {"finished", false, false, false},
      {"end queued before the stop was handled", true, true, true},
      {"end after the stop", true, false, true},
  };
  for (const Case& c : cases) {
    CUpdateSession session;
    session.Started();
    bool stopped = false;
    if (c.stopRequested) {
      session.StopRequested();
      if (c.endInsideStop) stopped = session.TakeEnd();
      session.Stopped();
      if (!c.endInsideStop) stopped = session.TakeEnd();
    } else {
      stopped = session.TakeEnd();
    }
    EXPECT_EQ(stopped, c.stoppedSummary) << c.name;
    // When the end is taken inside the stop, Stopped still follows it and must not leave the
    // session marked as running.
    EXPECT_FALSE(session.UpdateRunning()) << c.name;
  }
}

}  // namespace

// A part in the parentheses appears only if it says something: 3 improper, 4 at once and canary 1
// are all named, while 0 improper, 1 at once and canary 0 leave out the parentheses altogether.
// One device is written in the singular.
TEST(CampaignConfirmationText, SaysWhatWillHappen) {
  EXPECT_EQ(CampaignConfirmationText(12, "1.3.0.12", 3, 4, 1),
            "Update 12 devices to 1.3.0.12 (3 improper version, 4 at once, canary 1)?");
  EXPECT_EQ(CampaignConfirmationText(1, "2.0.0.0", 0, 1, 0), "Update 1 device to 2.0.0.0?");
  EXPECT_EQ(CampaignConfirmationText(5, "2.0.0.0", 0, 2, 0),
            "Update 5 devices to 2.0.0.0 (2 at once)?");
  EXPECT_EQ(FirmwareVersionText("1.3.0.12"), "Version 1.3.0.12 (from the file name)");
  EXPECT_EQ(FirmwareVersionText(""), "");
}
