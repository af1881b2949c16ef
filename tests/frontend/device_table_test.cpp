/*
 * Checks how CDeviceTable turns device records into display rows and keeps them in step with the
 * CFWUpdater it fills. AddDeviceRow writes both sides, so a row number in the table is also the
 * key of the device's entry in the engine, and a removed row keeps its slot to hold that pairing.
 * The tests go from the cell texts through adding, duplicates, removal and check marks to the
 * status and refresh writes that arrive during an update.
 */
#include "frontend/device_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "record_fixture.h"
#include "tests/support/device_entries.h"
#include "tests/support/measurement_states.h"
#include "update/fw_updater.h"

namespace {

// Codes beyond 14 must give an empty string and not a null pointer: EXPECT_STREQ treats the two as
// different.
TEST(ProtocolName, EveryCode) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "PROFIBUS"},
      {1, "PROFIBUS"},
      {2, "PROFIBUS"},
      {3, "PROFIBUS"},
      {4, "PROFIBUS"},
      {5, "PROFINET"},
      {6, "INDUSTRIAL-ETHERNET PC"},
      {7, "ETHERNET-IP"},
      {8, "MODBUS"},
      {9, "INDUSTRIAL-ETHERNET"},
      {10, "INDUSTRIAL-ETHERNET PC"},
      {11, "PROFINET"},
      {12, "ETHERNET-IP"},
      {13, "MODBUS"},
      {14, "INDUSTRIAL-ETHERNET"},
      {15, ""},
      {0xFFFFFFFFu, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(ProtocolName(code), text) << code;
}

TEST(MeasurementName, EveryState) {
  for (const testsupport::MeasurementStateCase& c : testsupport::kMeasurementStates) {
    EXPECT_STREQ(MeasurementName(c.state), c.word) << c.state;
  }
}

// A table together with the engine it fills, as the window holds them.
class DeviceTableTest : public ::testing::Test {
 protected:
  // Adds one row after the last. The key that AddDeviceRow writes back is dropped, so tests that
  // need it call the table themselves.
  void Add(uint32_t address, const DeviceStateRecord& record, bool manual) {
    uint32_t key = kRowKeyNotSet;
    table.AddDeviceRow(updater, key, address, record, manual);
  }
  // The calls share one key: each takes it as the row to fill and writes back the next, so the
  // rows are 0, 1 and 2. Types 11 and 12 are supported and type 3 is not, which the selection
  // tests rely on.
  void AddThree() {
    uint32_t key = 0;
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 1), MakeRecord(11, "a", "1"), false);
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 2), MakeRecord(12, "b", "2"), false);
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, 3), MakeRecord(3, "c", "3"), false);
  }

  CFWUpdater updater;
  CDeviceTable table;
};

// One hardware type with the cells and the mark it must produce. The name becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct RowCase {
  const char* name;
  uint32_t hardwareType;
  const char* protocol;
  const char* serial;
  const char* hardware;
  const char* status;
  uint32_t mark;
};

// The fixture derives from plain ::testing::Test, so the parameter support has to be mixed in as a
// second base.
class FillRowTest : public DeviceTableTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(FillRowTest, CellsAndMark) {
  const RowCase& c = GetParam();
  // Apart from the hardware type, the record is the same in each case, so a difference between the
  // cases comes from the type alone. The 9 is the measurement state, shown as "Running".
  Add(Ip(192, 168, 10, 7), MakeRecord(c.hardwareType, "QN-1", "123456", 9, "2.1.0.3", "HW4"),
      false);
  ASSERT_EQ(table.RowCount(), 1);
  const DeviceRow& row = table.Row(0);
  EXPECT_EQ(row.cells[kColumnHostName], "QN-1");
  EXPECT_EQ(row.cells[kColumnProtocol], c.protocol);
  EXPECT_EQ(row.cells[kColumnAddress], "192.168.10.7");
  EXPECT_EQ(row.cells[kColumnSerial], c.serial);
  EXPECT_EQ(row.cells[kColumnHardwareRelease], c.hardware);
  EXPECT_EQ(row.cells[kColumnFirmwareRelease], "2.1.0.3");
  EXPECT_EQ(row.cells[kColumnMeasurement], "Running");
  EXPECT_EQ(row.cells[kColumnStatus], c.status);
  EXPECT_EQ(row.SupportMark, c.mark);
  DeviceEntry entry;
  ASSERT_TRUE(updater.GetDeviceEntry(0, entry));
  // Support reaches the engine too: the entry of a supported type starts in state 2, that of an
  // unsupported one in state 0.
  EXPECT_EQ(entry.updateState, c.mark == kSupportMarkSupported ? 2u : 0u);
  EXPECT_EQ(entry.address, Ip(192, 168, 10, 7));
  EXPECT_FALSE(entry.manual);
}

// Types 10 and 6 hide serial and hardware release behind "n.a.". Type 5 shows the same protocol
// name as type 11 but has no support, so support follows the type code and not the name. Type 15
// has no protocol name, yet keeps its other cells.
INSTANTIATE_TEST_SUITE_P(
    HardwareTypes, FillRowTest,
    ::testing::Values(
        RowCase{"PcVariant10", 10, "INDUSTRIAL-ETHERNET PC", "n.a.", "n.a.", "No Support",
                kSupportMarkUnsupported},
        RowCase{"PcVariant6", 6, "INDUSTRIAL-ETHERNET PC", "n.a.", "n.a.", "No Support",
                kSupportMarkUnsupported},
        RowCase{"EthernetIp12", 12, "ETHERNET-IP", "123456", "HW4", "", kSupportMarkSupported},
        RowCase{"Profinet5", 5, "PROFINET", "123456", "HW4", "No Support", kSupportMarkUnsupported},
        RowCase{"Unknown15", 15, "", "123456", "HW4", "No Support", kSupportMarkUnsupported}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTableTest, UnsetKeysAppendAfterTheLastRow) {
  AddThree();
  uint32_t key = kRowKeyNotSet;
  table.AddDeviceRow(updater, key, Ip(10, 0, 0, 4), MakeRecord(13, "d", "4"), true);
  // The key comes back as the next free one: the device went to row 3, so the caller sees 4.
  EXPECT_EQ(key, 4u);
  // The call before left 4 in the variable. It is set back so that the table has to find the end
  // of the list by itself again.
  key = kRowKeyNotSet;
  table.AddDeviceRow(updater, key, Ip(10, 0, 0, 5), MakeRecord(14, "e", "5"), true);
  EXPECT_EQ(key, 5u);
  ASSERT_EQ(table.RowCount(), 5);
  EXPECT_EQ(table.Cell(3, kColumnHostName), "*d");
  EXPECT_EQ(table.Cell(4, kColumnHostName), "*e");
  DeviceEntry entry;
  ASSERT_TRUE(updater.GetDeviceEntry(3, entry));
  EXPECT_EQ(entry.address, Ip(10, 0, 0, 4));
  ASSERT_TRUE(updater.GetDeviceEntry(4, entry));
  EXPECT_EQ(entry.address, Ip(10, 0, 0, 5));
  EXPECT_TRUE(entry.manual);
}

TEST_F(DeviceTableTest, DuplicateTestIgnoresManualMarksAndComparesShownCells) {
  Add(Ip(10, 0, 0, 1), MakeRecord(11, "QN-7", "700"), true);   // shown as "*QN-7"
  Add(Ip(10, 0, 0, 2), MakeRecord(10, "PC-1", "800"), false);  // serial shown as "n.a."
  struct Case {
    const char* host;
    const char* serial;
    bool listed;
  } cases[] = {
      {"QN-7", "700", true},                            // "*" removed before comparing
      {"*QN-7", "700", false},                          // the record's own name is taken as it is
      {"qn-7", "700", false},                           // case-sensitive
      {"QN-7", "701", false},  {"PC-1", "800", false},  // the cell reads "n.a."
      {"PC-1", "n.a.", true},
  };
  // The probes all use type 11, although "PC-1" was added with type 10: the hardware type plays no
  // part in the comparison.
  for (const Case& c : cases) {
    EXPECT_EQ(table.IsDeviceListed(MakeRecord(11, c.host, c.serial)), c.listed)
        << c.host << " " << c.serial;
  }
  // Only the table is cleared and the engine still holds both devices, so the duplicate test
  // depends on the rows alone.
  table.ClearDeviceTable();
  EXPECT_FALSE(table.IsDeviceListed(MakeRecord(11, "QN-7", "700")));
}

// Every star is taken out of the cell, not just a leading manual mark: "A*B" is compared as "AB".
// The record's own name is not stripped, so "A*B" finds no match.
TEST_F(DeviceTableTest, HostNameWithStarsInsideIsFoundWithoutThem) {
  Add(Ip(10, 0, 0, 1), MakeRecord(11, "A*B", "1"), false);
  EXPECT_TRUE(table.IsDeviceListed(MakeRecord(11, "AB", "1")));
  EXPECT_FALSE(table.IsDeviceListed(MakeRecord(11, "A*B", "1")));
}

TEST_F(DeviceTableTest, ReAddedManualDeviceKeepsItsMarkAndGetsSupportFromItsRecord) {
  // The two hardware types disagree on purpose: 12 is supported and 3 is not. A supported mark and
  // state 2 below can therefore come only from the record.
  const DeviceEntry entry = testsupport::Entry()
                                .Address(Ip(10, 0, 0, 9))
                                .Record(MakeRecord(12, "M", "9"))
                                .StaleHardwareType(3)  // the record decides
                                .Manual();
  uint32_t key = kRowKeyNotSet;
  AddThree();
  table.ReAddManualDevice(updater, key, entry);
  // Three rows were there before, so the device went to row 3 and the key moved on to 4.
  EXPECT_EQ(key, 4u);
  EXPECT_EQ(table.Cell(3, kColumnHostName), "*M");
  EXPECT_EQ(table.Row(3).SupportMark, kSupportMarkSupported);
  DeviceEntry stored;
  ASSERT_TRUE(updater.GetDeviceEntry(3, stored));
  EXPECT_EQ(stored.updateState, 2u);
  EXPECT_TRUE(stored.manual);
}

// A removed row keeps its slot in the table and the engine, so the keys of
// the rows after it hold, but its device is out of every campaign: Select All
// leaves it, and the engine refuses it even when asked directly.
TEST_F(DeviceTableTest, RemovedRowKeepsItsSlotAndIsNeverSelected) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual row" : "found row");
    CFWUpdater engine;
    CDeviceTable rows;
    uint32_t key = 0;
    rows.AddDeviceRow(engine, key, Ip(10, 0, 0, 1), MakeRecord(11, "a", "1"), false);
    rows.AddDeviceRow(engine, key, Ip(10, 0, 0, 2), MakeRecord(12, "b", "2"), manual);
    rows.AddDeviceRow(engine, key, Ip(10, 0, 0, 3), MakeRecord(13, "c", "3"), false);
    rows.RemoveRow(engine, 1);
    rows.OnSelectAll();
    EXPECT_FALSE(rows.IsChecked(1));
    EXPECT_EQ(rows.CheckedCount(), 2);

    // Zeroes the count, so that "selected" holds only what the next loop marks: three requests, of
    // which the one for the removed row is refused.
    engine.ResetCounters();
    for (uint32_t row = 0; row < 3; ++row) engine.MarkDevice(row, true);
    EXPECT_EQ(engine.GetCounters().selected, 2u);
    DeviceEntry entry;
    // The entry can still be fetched by its key after the removal, whereas IsKnownDevice below no
    // longer finds its address.
    ASSERT_TRUE(engine.GetDeviceEntry(1, entry));
    EXPECT_EQ(entry.updateState, uint32_t(kUpdateNotSelected));
    ASSERT_TRUE(engine.GetDeviceEntry(2, entry));
    EXPECT_EQ(entry.address, Ip(10, 0, 0, 3)) << "the row after keeps its key";
    EXPECT_NE(entry.updateState, uint32_t(kUpdateNotSelected));
    EXPECT_FALSE(engine.IsKnownDevice(Ip(10, 0, 0, 2)));
    EXPECT_TRUE(engine.IsKnownDevice(Ip(10, 0, 0, 3)));
  }
}

TEST_F(DeviceTableTest, GuardUndoesCheckOfUnsupportedRowOnceArmed) {
  AddThree();  // row 2 is PROFIBUS
  table.SetChecked(2, true);
  EXPECT_TRUE(table.IsChecked(2)) << "before the list is initialised nothing is guarded";
  // Cleared by hand so that the check after arming starts from an unchecked row and a false result
  // can only be the guard's work.
  table.SetChecked(2, false);
  table.ArmGuard();
  table.SetChecked(2, true);
  EXPECT_FALSE(table.IsChecked(2));
  // The guard must leave supported rows alone.
  table.SetChecked(0, true);
  EXPECT_TRUE(table.IsChecked(0));
}

TEST_F(DeviceTableTest, SelectAllSkipsUnsupportedAndDeselectAllClearsEveryRow) {
  AddThree();
  table.SetChecked(2, true);  // unguarded: an unsupported row can hold a check
  table.OnSelectAll();
  EXPECT_TRUE(table.IsChecked(0));
  EXPECT_TRUE(table.IsChecked(1));
  // Row 2 still carries the check set by hand, so this shows that clearing reaches unsupported
  // rows as well.
  table.OnDeselectAll();
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(table.IsChecked(row)) << row;
  // Run again with all rows clear: only now does an unchecked row 2 prove that Select All passes
  // it over.
  table.OnSelectAll();
  EXPECT_FALSE(table.IsChecked(2));
}

TEST_F(DeviceTableTest, StatusCellAppendJoinsWithOneBlank) {
  AddThree();
  EXPECT_EQ(table.SetStatusCell(0, "Waiting for device...", false), "Waiting for device...");
  // The return value is the whole text of the cell after joining, not just the part added. With
  // false the new text replaces the old one.
  EXPECT_EQ(table.SetStatusCell(0, "Cancelled by user!", true),
            "Waiting for device... Cancelled by user!");
  EXPECT_EQ(table.Cell(0, kColumnStatus), "Waiting for device... Cancelled by user!");
  table.SetStatusCell(0, "Finished", false);
  EXPECT_EQ(table.Cell(0, kColumnStatus), "Finished");
}

TEST_F(DeviceTableTest, StatusTextReachesTheDebugOutputAsOneEscapedLine) {
  AddThree();
  ::testing::internal::CaptureStderr();
  // The text holds four control bytes: 1b, 0d, 0a and 7f. Each must come out as \x and two hex
  // digits, so that the only real line break is the one ending the line.
  table.SetStatusCell(0, "Upload failed! \x1b[2J\rok\nnext\x7f", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Upload failed! \\x1b[2J\\x0dok\\x0anext\\x7f\n");
  EXPECT_EQ(table.Cell(0, kColumnStatus), "Upload failed! \x1b[2J\rok\nnext\x7f")
      << "the cell keeps the text as it stands";
}

TEST_F(DeviceTableTest, ProgressForARowBeyondTheTableChangesNothing) {
  AddThree();
  Add(Ip(10, 0, 0, 4), MakeRecord(11, "d", "4"), false);
  // Copies, not references, so that they keep the old cells whatever the calls below do to the
  // table.
  std::vector<DeviceRow> before(4);
  for (int row = 0; row < 4; ++row) before[size_t(row)] = table.Row(row);
  // Rows 0 to 3 exist, so row 5 has no cell to write or to join with. The caller still gets its
  // text back, unchanged even though append is set.
  EXPECT_EQ(table.SetStatusCell(5, "Finished", true), "Finished");
  table.SetMeasurementCell(5, "Stopped");
  table.RefreshUpdatedRow(5, Ip(1, 2, 3, 4), MakeRecord(11, "x", "9", 2, "9.9.9.9"));
  table.SetStatusCell(-1, "x", false);
  ASSERT_EQ(table.RowCount(), 4);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < kColumnCount; ++column) {
      EXPECT_EQ(table.Cell(row, column), before[size_t(row)].cells[column]);
    }
  }
}

TEST_F(DeviceTableTest, RefreshChangesOnlyAddressFirmwareAndMeasurement) {
  Add(Ip(10, 0, 0, 1), MakeRecord(11, "QN-1", "1", 0, "1.0.0.0", "HW1"), false);
  table.SetStatusCell(0, "Finished", false);
  // Each field of this record differs from the row's. Type 3 would turn the protocol into PROFIBUS
  // and take the support away if the refresh used more than the address, the firmware release and
  // the measurement state.
  table.RefreshUpdatedRow(0, Ip(10, 0, 0, 77), MakeRecord(3, "other", "99", 6, "2.0.0.0", "X"));
  const DeviceRow& row = table.Row(0);
  EXPECT_EQ(row.cells[kColumnAddress], "10.0.0.77");
  EXPECT_EQ(row.cells[kColumnFirmwareRelease], "2.0.0.0");
  EXPECT_EQ(row.cells[kColumnMeasurement], "Stopped");
  EXPECT_EQ(row.cells[kColumnHostName], "QN-1");
  EXPECT_EQ(row.cells[kColumnProtocol], "PROFINET");
  EXPECT_EQ(row.cells[kColumnSerial], "1");
  EXPECT_EQ(row.cells[kColumnHardwareRelease], "HW1");
  EXPECT_EQ(row.cells[kColumnStatus], "Finished");
  EXPECT_EQ(row.SupportMark, kSupportMarkSupported);
}

TEST_F(DeviceTableTest, UnterminatedFieldsStayInsideTheirSpan) {
  DeviceStateRecord record = MakeRecord(11, "", "");
  // Fills the fields to their last byte, leaving no terminating zero. Reading on to the next zero
  // would pull neighbouring fields into the cell, so the expected lengths of 50, 10 and 10 are the
  // limits of the fields.
  std::memset(record.HostName, 'H', sizeof(record.HostName));
  std::memset(record.SerialNumber, '7', sizeof(record.SerialNumber));
  std::memset(record.FirmwareRelease, 'F', sizeof(record.FirmwareRelease));
  Add(Ip(10, 0, 0, 1), record, false);
  EXPECT_EQ(table.Cell(0, kColumnHostName), std::string(50, 'H'));
  EXPECT_EQ(table.Cell(0, kColumnSerial), std::string(10, '7'));
  EXPECT_EQ(table.Cell(0, kColumnFirmwareRelease), std::string(10, 'F'));
}

}  // namespace
