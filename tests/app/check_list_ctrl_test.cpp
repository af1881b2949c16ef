// The device list: what it shows of a device's texts, and which Status
// texts draw as a progress bar.
#include "app/check_list_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

#include "discovery/device_state_record.h"
#include "update/fw_updater.h"

namespace {

TEST(DeviceTableModel, FormatCharactersInDeviceTextsAreShownNotObeyed) {
  CFWUpdater updater;
  CDeviceTable table;
  DeviceStateRecord record{};
  record.HardwareType = 11;
  // U+202E would show "ABC" as "CBA".
  CopyFieldText(record.HostName,
                "\xe2\x80\xae"
                "ABC");
  CopyFieldText(record.FirmwareRelease, "1.0\xe2\x81\xa6");
  uint32_t key = 0;
  table.AddDeviceRow(updater, key, 0x0A000001, record, false);
  CDeviceTableModel model(table);
  QModelIndex host = model.index(0, kColumnHostName);
  EXPECT_EQ(model.data(host, Qt::DisplayRole).toString().toStdString(), "<U+202E>ABC");
  EXPECT_NE(model.data(host, Qt::ToolTipRole).toString().toStdString().find("&lt;U+202E&gt;ABC"),
            std::string::npos);
  for (int column = 0; column < kColumnCount; ++column) {
    QString shown = model.data(model.index(0, column), Qt::DisplayRole).toString();
    for (QChar c : shown) EXPECT_NE(c.category(), QChar::Other_Format) << column;
  }
}

// With many devices at once the rows whose jobs run are tinted; a change
// repaints only the rows that came or went, so 1000 rows stay cheap, and the
// end of the campaign (unlock) clears the tint.
TEST(DeviceTableModel, RunningRowsAreTintedAndOnlyChangesRepaint) {
  CFWUpdater updater;
  CDeviceTable table;
  DeviceStateRecord record{};
  record.HardwareType = 11;
  for (uint32_t row = 0; row < 1000; ++row) {
    uint32_t key = 0;
    table.AddDeviceRow(updater, key, 0x0A000001 + row, record, false);
  }
  CDeviceTableModel model(table);
  model.SetLocked(true);
  std::vector<int> repainted;
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& top, const QModelIndex& bottom) {
                     for (int row = top.row(); row <= bottom.row(); ++row) repainted.push_back(row);
                   });
  const auto tinted = [&](int row) {
    return model.data(model.index(row, kColumnStatus), Qt::BackgroundRole).isValid();
  };
  std::vector<uint32_t> running;
  for (uint32_t row = 100; row < 356; ++row) running.push_back(row);
  model.MarkRunningRows(running);
  EXPECT_EQ(repainted.size(), 256u);
  EXPECT_TRUE(tinted(100));
  EXPECT_TRUE(tinted(355));
  EXPECT_FALSE(tinted(99));
  EXPECT_FALSE(tinted(356));
  // One job ended, another began: two rows repaint.
  repainted.clear();
  running.erase(running.begin());
  running.push_back(356);
  model.MarkRunningRows(running);
  EXPECT_EQ(repainted, (std::vector<int>{100, 356}));
  EXPECT_FALSE(tinted(100));
  EXPECT_TRUE(tinted(356));
  model.SetLocked(false);
  for (int row : {101, 356}) EXPECT_FALSE(tinted(row)) << row;
}

struct PercentCase {
  const char* name;
  const char* text;
  int percent;  // -1: no bar
};

class TransferPercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(TransferPercentTest, ReadsTheTransfersTail) {
  EXPECT_EQ(TransferPercent(QString::fromUtf8(GetParam().text)), GetParam().percent);
}

const PercentCase kCases[] = {
    {"Start", "Receiving 0 %", 0},
    {"Middle", "Receiving 42 %", 42},
    {"End", "Receiving 100 %", 100},
    {"AppendedAfterOtherTexts", "Stopping measurement... Receiving 7 %", 7},
    {"AnyDeviceText", "Empfange 55 %", 55},
    {"AboveHundred", "Receiving 101 %", -1},
    {"Negative", "Receiving -3 %", -1},
    {"NoBlankBeforeSign", "Receiving 42%", -1},
    {"TextAfterThePercentage", "Receiving 42 % Cancelled by user", -1},
    {"NoNumber", "Receiving %", -1},
    {"Plain", "Finished", -1},
    {"Empty", "", -1},
    {"Huge", "Receiving 99999999999999999999 %", -1},
};

INSTANTIATE_TEST_SUITE_P(StatusTexts, TransferPercentTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
