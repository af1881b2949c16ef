#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <vector>

#include "history/history_db.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The campaign history: the campaigns above, the selected campaign's devices
// below with the report's columns, the selected device's status texts under
// them; copy, export as CSV or JSON, and a retry of what did not finish.
class CHistoryDlg : public QDialog {
 public:
  // retry gets the campaign's id; "Retry failed" is off while it is null or
  // retryAllowed is false.
  CHistoryDlg(std::function<void(int64_t)> retry, bool retryAllowed, QWidget* parent = nullptr);

  // Reads the history again; false with the reason shown when it cannot.
  bool Reload();
  QTableWidget* Campaigns() const { return campaigns_; }
  QTableWidget* Devices() const { return devices_; }
  QPlainTextEdit* Texts() const { return texts_; }
  QPushButton* RetryButton() const { return retry_; }
  int64_t SelectedCampaign() const;

  void CopySelection();
  void ExportCsv();
  void ExportJson();

 private:
  void ShowCampaign();
  void ShowTexts();

  std::function<void(int64_t)> onRetry_;
  bool retryAllowed_;
  std::vector<history::CampaignRecord> list_;
  std::vector<history::DeviceRecord> shown_;
  QLabel* summary_ = nullptr;
  QTableWidget* campaigns_ = nullptr;
  QTableWidget* devices_ = nullptr;
  QPlainTextEdit* texts_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* exportCsv_ = nullptr;
  QPushButton* exportJson_ = nullptr;
  QPushButton* retry_ = nullptr;
};
