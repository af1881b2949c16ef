#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "app/qt_window_link.h"
#include "discovery/device_state_record.h"
#include "platform/thread.h"

class CFWUpdater;
class QLineEdit;
class QPushButton;

// Adds one device by its address after a unicast check. The check runs on a
// thread of its own, so the dialog and its owner keep drawing meanwhile.
class CAddQuintorDlg : public QDialog {
 public:
  explicit CAddQuintorDlg(CFWUpdater& updater, QWidget* parent = nullptr);
  ~CAddQuintorDlg() override;

  void SetTitleSuffix(const QString& suffix);
  void EnableButtons(bool enable);

  uint32_t Address() const { return address_; }
  const DeviceStateRecord& Record() const { return record_; }
  QLineEdit* AddressField() const { return addressText_; }
  QPushButton* OkButton() const { return ok_; }
  // A check is on the network.
  bool Checking() const { return checkThread_.Joinable(); }

 protected:
  void accept() override;  // the OK handler: check, then close or explain
  void reject() override;  // not while a check runs: it ends within its wait
  bool event(QEvent* event) override;

 private:
  struct CheckDone;
  void OnCheckDone(const CheckDone& done);
  void Refuse(const std::string& message);

  CFWUpdater& updater_;
  QLineEdit* addressText_;
  QPushButton* ok_;
  QPushButton* cancel_;
  uint32_t address_ = 0;
  DeviceStateRecord record_{};
  std::string typed_;  // as the messages name it
  CQtWindowLink link_;
  CThread checkThread_;
};
