#pragma once

#include <QDialog>

#include "frontend/campaign_report.h"
#include "frontend/device_table.h"

class QLabel;
class QPlainTextEdit;

// What happened to one device: its row's fields, every text of the current
// campaign with its time, and its end state. Not modal; the main window
// shows it again whenever the row or the campaign moves on.
class CDeviceDetailDlg : public QDialog {
 public:
  explicit CDeviceDetailDlg(QWidget* parent);

  void Show(int row, const DeviceRow& cells, const CCampaignReport::Device* device, bool running);
  int Row() const { return row_; }

  QLabel* Field(int column) const { return fields_[column]; }
  QPlainTextEdit* Texts() const { return texts_; }
  QLabel* EndState() const { return endState_; }

 private:
  int row_ = -1;
  QLabel* fields_[kColumnCount] = {};
  QLabel* checked_ = nullptr;
  QPlainTextEdit* texts_ = nullptr;
  QLabel* endState_ = nullptr;
};
