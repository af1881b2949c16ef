#include "frontend/device_search.h"

#include <gtest/gtest.h>

#include "frontend/device_table.h"
#include "record_fixture.h"
#include "update/fw_updater.h"

namespace {

SearchReply Reply(uint32_t address, const char* serial, const char* host = "QN") {
  return SearchReply{address, MakeRecord(11, host, serial)};
}

TEST(SerialNumberValue, ReadsAsUnsignedLongBase10) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"100", 100},
      {"  42", 42},
      {"007", 7},
      {"12ab", 12},
      {"n.a.", 0},
      {"", 0},
      {"4294967295", 0xFFFFFFFFu},
      {"9999999999", 0xFFFFFFFFu},
      {"999999999", 999999999},
      // A sign is read; a negative number never lands below 999999999.
      {"+100", 100},
      {"-1", 0xFFFFFFFFu},
      {"- 5", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(SerialNumberValue(MakeRecord(11, "h", text)), value) << '"' << text << '"';
  }
}

TEST(OrderBySerial, LowestAddressWinsForEqualSerials) {
  // In address order, as the state map hands them out.
  std::vector<SearchReply> replies = {Reply(Ip(10, 0, 0, 5), "100"), Reply(Ip(10, 0, 0, 7), "100"),
                                      Reply(Ip(10, 0, 0, 9), "200")};
  EXPECT_EQ(OrderBySerial(replies), (std::vector<size_t>{0, 2}));
}

TEST(OrderBySerial, UnlistableSerialsAreLeftOut) {
  std::vector<SearchReply> replies = {
      Reply(Ip(10, 0, 0, 1), "n.a."),      Reply(Ip(10, 0, 0, 2), "0"),
      Reply(Ip(10, 0, 0, 3), "999999999"), Reply(Ip(10, 0, 0, 4), "1000000000"),
      Reply(Ip(10, 0, 0, 5), "999999998"), Reply(Ip(10, 0, 0, 6), "1"),
      Reply(Ip(10, 0, 0, 7), "0001"),
  };
  EXPECT_EQ(OrderBySerial(replies), (std::vector<size_t>{5, 4}));
}

TEST(OrderBySerial, LargePlantIsSortedAndUnique) {
  std::vector<SearchReply> replies;
  for (uint32_t i = 0; i < 5000; ++i) {
    replies.push_back(
        Reply(Ip(10, 1, i >> 8, i & 0xFF), std::to_string(1 + (i * 7919) % 2500).c_str()));
  }
  std::vector<size_t> order = OrderBySerial(replies);
  ASSERT_EQ(order.size(), 2500u);
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(SerialNumberValue(replies[order[i - 1]].record),
              SerialNumberValue(replies[order[i]].record));
  }
}

class ListResultsTest : public ::testing::Test {
 protected:
  CFWUpdater updater;
  CDeviceTable table;
};

TEST_F(ListResultsTest, RowsFollowSerialOrderWithKeysFromZero) {
  std::vector<SearchReply> replies = {Reply(Ip(10, 0, 0, 5), "100", "five"),
                                      Reply(Ip(10, 0, 0, 7), "100", "seven"),
                                      Reply(Ip(10, 0, 0, 9), "200", "nine")};
  SearchOutcome outcome = ListSearchResults(table, updater, replies);
  EXPECT_EQ(outcome.devicesFound, 2u);
  ASSERT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.Cell(0, kColumnAddress), "10.0.0.5");
  EXPECT_EQ(table.Cell(0, kColumnSerial), "100");
  EXPECT_EQ(table.Cell(1, kColumnSerial), "200");
  DeviceEntry entry;
  ASSERT_TRUE(updater.GetDeviceEntry(1, entry));
  EXPECT_EQ(entry.address, Ip(10, 0, 0, 9));
}

TEST_F(ListResultsTest, ManualDeviceComesBackOnceAndYieldsToTheSearchRow) {
  uint32_t key = kRowKeyNotSet;
  table.AddDeviceRow(updater, key, Ip(10, 9, 0, 1), MakeRecord(12, "man", "555"), true);
  table.AddDeviceRow(updater, key = kRowKeyNotSet, Ip(10, 9, 0, 2), MakeRecord(13, "both", "600"),
                     true);

  table.ClearDeviceTable();
  updater.ClearDeviceList();
  std::vector<SearchReply> replies = {Reply(Ip(10, 0, 0, 1), "600", "both"),
                                      Reply(Ip(10, 0, 0, 2), "700", "x")};
  SearchOutcome outcome = ListSearchResults(table, updater, replies);
  EXPECT_EQ(outcome.devicesFound, 2u);
  EXPECT_EQ(outcome.manualListed, 1u);
  ASSERT_EQ(table.RowCount(), 3);
  EXPECT_EQ(table.Cell(0, kColumnHostName), "both");  // the search's row, no "*"
  EXPECT_EQ(table.Cell(2, kColumnHostName), "*man");
  DeviceEntry entry;
  ASSERT_TRUE(updater.GetDeviceEntry(2, entry));
  EXPECT_TRUE(entry.manual);
}

TEST_F(ListResultsTest, EmptySearchStillListsKeptManualDevices) {
  uint32_t key = kRowKeyNotSet;
  table.AddDeviceRow(updater, key, Ip(10, 9, 0, 1), MakeRecord(12, "man", "555"), true);
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  SearchOutcome outcome = ListSearchResults(table, updater, {});
  EXPECT_EQ(outcome.repliesKept, 0u);  // the window shows "No QUINTOR found"
  EXPECT_EQ(outcome.devicesFound, 0u);
  ASSERT_EQ(table.RowCount(), 1);
  EXPECT_EQ(table.Cell(0, kColumnHostName), "*man");
}

// A removed manual device stays gone until the user adds it again, wherever
// its row was when it was removed: the row of the add, or the row a search
// listed it again in (another key than the manual list's).
TEST_F(ListResultsTest, RemovedManualDeviceIsNotListedAgain) {
  const std::vector<SearchReply> replies = {Reply(Ip(10, 0, 0, 1), "100", "a"),
                                            Reply(Ip(10, 0, 0, 2), "200", "b")};
  for (bool relistedFirst : {false, true}) {
    SCOPED_TRACE(relistedFirst ? "removed from the row of a search" : "removed from its own row");
    CFWUpdater engine;
    CDeviceTable rows;
    uint32_t key = kRowKeyNotSet;
    rows.AddDeviceRow(engine, key, Ip(10, 9, 0, 1), MakeRecord(12, "man", "555"), true);
    rows.AddDeviceRow(engine, key = kRowKeyNotSet, Ip(10, 9, 0, 2), MakeRecord(12, "kept", "556"),
                      true);
    int row = 0;
    if (relistedFirst) {
      rows.ClearDeviceTable();
      engine.ClearDeviceList();
      ListSearchResults(rows, engine, replies);
      ASSERT_EQ(rows.Cell(2, kColumnHostName), "*man");
      row = 2;
    }
    rows.RemoveRow(engine, row);
    EXPECT_FALSE(engine.IsKnownDevice(Ip(10, 9, 0, 1))) << "the manual add would refuse it";
    EXPECT_TRUE(engine.IsKnownDevice(Ip(10, 9, 0, 2)));

    for (int search = 0; search < 2; ++search) {
      rows.ClearDeviceTable();
      engine.ClearDeviceList();
      SearchOutcome outcome = ListSearchResults(rows, engine, replies);
      EXPECT_EQ(outcome.manualListed, 1u);
      ASSERT_EQ(rows.RowCount(), 3);
      EXPECT_EQ(rows.Cell(2, kColumnHostName), "*kept");
      EXPECT_FALSE(engine.IsKnownDevice(Ip(10, 9, 0, 1)));
    }

    // Added again, it is a manual device like any other.
    rows.AddDeviceRow(engine, key = kRowKeyNotSet, Ip(10, 9, 0, 1), MakeRecord(12, "man", "555"),
                      true);
    rows.ClearDeviceTable();
    engine.ClearDeviceList();
    EXPECT_EQ(ListSearchResults(rows, engine, replies).manualListed, 2u);
    EXPECT_EQ(rows.Cell(3, kColumnHostName), "*man");
  }
}

// The search's own row of a device that is also a manual one: taking it off
// the list takes the device off, as for its manual row.
TEST_F(ListResultsTest, RemovingTheSearchRowOfAManualDeviceForgetsTheManualEntry) {
  uint32_t key = kRowKeyNotSet;
  table.AddDeviceRow(updater, key, Ip(10, 9, 0, 1), MakeRecord(11, "both", "600"), true);
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  ListSearchResults(table, updater, {Reply(Ip(10, 9, 0, 1), "600", "both")});
  ASSERT_EQ(table.RowCount(), 1);
  ASSERT_EQ(table.Cell(0, kColumnHostName), "both");
  table.RemoveRow(updater, 0);
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  EXPECT_EQ(ListSearchResults(table, updater, {}).manualListed, 0u);
  EXPECT_EQ(table.RowCount(), 0);
}

// A found device whose row was removed is listed again by a search it
// answers, and by none it does not answer.
TEST_F(ListResultsTest, RemovedFoundDeviceComesBackWhenItAnswersAgain) {
  const SearchReply found = Reply(Ip(10, 0, 0, 1), "100", "found");
  ListSearchResults(table, updater, {found});
  table.RemoveRow(updater, 0);
  EXPECT_FALSE(updater.IsKnownDevice(found.address));
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  EXPECT_EQ(ListSearchResults(table, updater, {found}).devicesFound, 1u);
  ASSERT_EQ(table.RowCount(), 1);
  EXPECT_FALSE(table.IsRemoved(0));
  table.RemoveRow(updater, 0);
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  ListSearchResults(table, updater, {});
  EXPECT_EQ(table.RowCount(), 0);
}

// A manual device added at a key that an older manual entry still holds (its
// row key before a search moved it) is kept as well.
TEST_F(ListResultsTest, ManualDeviceAddedAtTheKeyOfAnOlderOneIsKept) {
  std::vector<SearchReply> replies;
  for (uint8_t i = 1; i <= 2; ++i)
    replies.push_back(Reply(Ip(10, 0, 0, i), std::to_string(i).c_str()));
  ListSearchResults(table, updater, replies);
  uint32_t key = kRowKeyNotSet;
  table.AddDeviceRow(updater, key, Ip(10, 9, 0, 1), MakeRecord(12, "old", "501"), true);
  ASSERT_EQ(key, 3u);  // the manual list holds it at key 2
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  ListSearchResults(table, updater, {});  // "*old" moves to row 0
  table.AddDeviceRow(updater, key = kRowKeyNotSet, Ip(10, 9, 0, 2), MakeRecord(12, "new1", "502"),
                     true);
  table.AddDeviceRow(updater, key = kRowKeyNotSet, Ip(10, 9, 0, 3), MakeRecord(12, "new2", "503"),
                     true);  // key 2, as "*old" in the manual list
  table.ClearDeviceTable();
  updater.ClearDeviceList();
  EXPECT_EQ(ListSearchResults(table, updater, {}).manualListed, 3u);
  ASSERT_EQ(table.RowCount(), 3);
  EXPECT_EQ(table.Cell(0, kColumnHostName), "*new1");
  EXPECT_EQ(table.Cell(1, kColumnHostName), "*old");
  EXPECT_EQ(table.Cell(2, kColumnHostName), "*new2");
}

TEST_F(ListResultsTest, AnswersWithoutListableSerialAreNoEmptySearch) {
  SearchOutcome outcome = ListSearchResults(
      table, updater, {Reply(Ip(10, 0, 0, 1), "n.a."), Reply(Ip(10, 0, 0, 2), "0")});
  EXPECT_EQ(outcome.repliesKept, 2u);  // answered: no "No QUINTOR found"
  EXPECT_EQ(outcome.devicesFound, 0u);
  EXPECT_EQ(table.RowCount(), 0);
}

}  // namespace
