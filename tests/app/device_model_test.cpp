// What the device list shows of a device's texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "app/check_list_ctrl.h"
#include "discovery/device_state_record.h"
#include "update/fw_updater.h"

namespace {

// Puts invisible format characters into two text fields of one row and reads the row back through
// the model, as a view would.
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
  // The tip has the same marker with its angle brackets escaped, because Qt may take a tip for
  // rich text and would then read it as a tag.
  EXPECT_NE(model.data(host, Qt::ToolTipRole).toString().toStdString().find("&lt;U+202E&gt;ABC"),
            std::string::npos);
  // Goes over every column, so a new one is covered too.
  for (int column = 0; column < kColumnCount; ++column) {
    QString shown = model.data(model.index(0, column), Qt::DisplayRole).toString();
    for (QChar c : shown) EXPECT_NE(c.category(), QChar::Other_Format) << column;
  }
}

}  // namespace
