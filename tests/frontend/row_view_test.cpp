/*
 * Pins the rules by which rows are filtered, ordered, counted and removed. The first tests call
 * free functions on rows built by hand from cell texts, so they need neither updater nor table.
 * The last one drives a real CDeviceTable with its CFWUpdater and follows the removal of one row
 * through the checks, the counts and the device lookup.
 */
#include "frontend/row_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/device_table.h"
#include "record_fixture.h"
#include "update/fw_updater.h"

namespace {

// The protocol is fixed to PROFINET, which lets the filter test look for a word that is in the row
// and still must not match.
DeviceRow Row(const std::string& host, const std::string& address, const std::string& serial,
              const std::string& status, const std::string& firmware = "1.0.0.0") {
  DeviceRow row;
  row.cells[kColumnHostName] = host;
  row.cells[kColumnProtocol] = "PROFINET";
  row.cells[kColumnAddress] = address;
  row.cells[kColumnSerial] = serial;
  row.cells[kColumnFirmwareRelease] = firmware;
  row.cells[kColumnStatus] = status;
  return row;
}

// The filter is split at blanks, and each word may be found in a different cell: "17 4711" finds
// 17 in the address and 4711 in the serial. An empty or blank filter has no word that could fail,
// so it matches.
TEST(RowMatchesFilter, EveryWordInTheSearchedCells) {
  const DeviceRow row = Row("*QN-Press-7", "10.0.0.17", "4711", "Transfer failed");
  struct Case {
    const char* filter;
    bool match;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"qn-press", true},          // letter case ignored
      {"10.0.0.17", true},         // address
      {"471", true},               // part of the serial
      {"failed transfer", true},   // both words, any order
      {"failed finished", false},  // one word missing
      {"profinet", false},         // the protocol is not searched
      {"17 4711", true},
  };
  for (const Case& c : cases) EXPECT_EQ(RowMatchesFilter(row, c.filter), c.match) << c.filter;
}

TEST(CompareRowsBy, NumbersAsNumbersAndTextsWithoutCase) {
  struct Case {
    int column;
    DeviceRow before;
    DeviceRow after;
  } cases[] = {
      {kColumnAddress, Row("a", "10.0.0.9", "", ""), Row("a", "10.0.0.10", "", "")},
      {kColumnAddress, Row("a", "9.255.0.1", "", ""), Row("a", "10.0.0.1", "", "")},
      {kColumnSerial, Row("a", "", "99", ""), Row("a", "", "100", "")},
      {kColumnSerial, Row("a", "", "100", ""), Row("a", "", "n.a.", "")},
      {kColumnFirmwareRelease, Row("a", "", "", "", "1.9.0.0"), Row("a", "", "", "", "1.10.0.0")},
      {kColumnHostName, Row("alpha", "", "", ""), Row("Beta", "", "", "")},
      {kColumnHostName, Row("*alpha", "", "", ""), Row("beta", "", "", "")},  // "*" ignored
      {kColumnStatus, Row("a", "", "", ""), Row("a", "", "", "No Support")},
  };
  // Sorting needs a consistent order, so each pair is compared both ways, and a row against itself
  // must tie.
  for (const Case& c : cases) {
    EXPECT_LT(CompareRowsBy(c.before, c.after, c.column), 0) << c.column;
    EXPECT_GT(CompareRowsBy(c.after, c.before, c.column), 0) << c.column;
    EXPECT_EQ(CompareRowsBy(c.before, c.before, c.column), 0) << c.column;
  }
  // Leading zeros do not order a number, and equal numbers tie.
  EXPECT_EQ(CompareRowsBy(Row("a", "", "007", ""), Row("a", "", "7", ""), kColumnSerial), 0);
}

TEST(CheckedCountText, Format) {
  EXPECT_EQ(CheckedCountText(12, 300), "12 of 300 checked");
  EXPECT_EQ(CheckedCountText(0, 0), "0 of 0 checked");
}

TEST(RemoveRow, KeepsTheKeysAndTakesTheRowOutOfEveryCount) {
  CFWUpdater updater;
  CDeviceTable table;
  table.ArmGuard();
  uint32_t key = 0;
  for (int i = 0; i < 3; ++i) {
    // Row i gets serial i + 1, so the row 1 removed below is host "QN-1" with serial "2", the
    // record looked up near the end.
    table.AddDeviceRow(updater, key, Ip(10, 0, 0, uint8_t(i + 1)),
                       MakeRecord(11, "QN-" + std::to_string(i), std::to_string(i + 1)), false);
  }
  table.OnSelectAll();
  table.RemoveRow(updater, 1);
  table.RemoveRow(updater, 1);  // twice is once
  EXPECT_EQ(table.RowCount(), 3) << "rows keep their index: it is the engine's key";
  EXPECT_EQ(table.ShownRowCount(), 2);
  EXPECT_TRUE(table.IsRemoved(1));
  EXPECT_FALSE(table.IsChecked(1));
  EXPECT_EQ(table.CheckedCount(), 2);
  // Neither a direct check nor OnSelectAll may check the removed row again, or a device that is no
  // longer shown could be selected.
  table.SetChecked(1, true);
  table.OnSelectAll();
  EXPECT_FALSE(table.IsChecked(1));
  // Another search or add may list the device again.
  EXPECT_FALSE(table.IsDeviceListed(MakeRecord(11, "QN-1", "2")));
  EXPECT_TRUE(table.IsDeviceListed(MakeRecord(11, "QN-2", "3")));
  table.ClearDeviceTable();
  EXPECT_EQ(table.ShownRowCount(), 0);
}

}  // namespace
