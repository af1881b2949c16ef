#pragma once

#include <QDialog>
#include <cstdint>

#include "discovery/device_state_record.h"

class CFWUpdater;
class QLineEdit;
class QPushButton;

// Adds one device by its address after a unicast check.
class CAddQuintorDlg : public QDialog {
 public:
  explicit CAddQuintorDlg(CFWUpdater& updater, QWidget* parent = nullptr);

  void SetTitleSuffix(const QString& suffix);
  void EnableButtons(bool enable);

  uint32_t Address() const { return address_; }
  const DeviceStateRecord& Record() const { return record_; }
  QLineEdit* AddressField() const { return addressText_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void accept() override;  // the OK handler: check, then close or explain

 private:
  CFWUpdater& updater_;
  QLineEdit* addressText_;
  QPushButton* ok_;
  QPushButton* cancel_;
  uint32_t address_ = 0;
  DeviceStateRecord record_{};
};
