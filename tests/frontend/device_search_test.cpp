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

TEST_F(ListResultsTest, AnswersWithoutListableSerialAreNoEmptySearch) {
  SearchOutcome outcome = ListSearchResults(
      table, updater, {Reply(Ip(10, 0, 0, 1), "n.a."), Reply(Ip(10, 0, 0, 2), "0")});
  EXPECT_EQ(outcome.repliesKept, 2u);  // answered: no "No QUINTOR found"
  EXPECT_EQ(outcome.devicesFound, 0u);
  EXPECT_EQ(table.RowCount(), 0);
}

}  // namespace
