#pragma once

#include <QDialog>
#include <cstdint>

#include "app/control_ids.h"
#include "app/qt_window_link.h"
#include "frontend/campaign_controller.h"
#include "frontend/device_search.h"
#include "frontend/device_table.h"
#include "frontend/update_commands.h"

class CCheckListCtrl;
class CFWUpdater;
class CSettings;
class CUnicastIPChecker;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
struct UpdateProcessingMessage;
struct UpdateResultMessage;
struct UpdateStatusMessage;

// The main window: search, manual add, import and the update campaign.
class MaintenanceToolDlg : public QDialog, private CCampaignSink {
 public:
  MaintenanceToolDlg(CFWUpdater& updater, CUnicastIPChecker& checker, const CSettings& settings,
                     QWidget* parent = nullptr);
  ~MaintenanceToolDlg() override;  // the destroy handler

  // Command handlers, in the order of the message map.
  void OnSearch();
  void OnSearchRequest();
  void OnSelectAll();
  void OnDeselectAll();
  void OnUpdateFirmware();
  void OnBrowseFirmware();
  void OnAddManually();
  void OnUpdateProcessing(const UpdateProcessingMessage& record);
  void OnClose();
  void OnImportAddresses();

  void StartUpdate();
  void StopUpdate();
  void EnableCommands(WindowPhase phase);

  CDeviceTable& Table() { return table_; }
  CCheckListCtrl* List() const { return list_; }
  QPushButton* Button(int id) const;  // id: a ControlId; null for any other
  QLineEdit* FirmwareField() const { return firmwarePath_; }
  QLabel* Notice() const { return notice_; }
  QLabel* CampaignStatus() const { return campaignStatus_; }
  const CUpdateSession& Session() const { return campaign_.Session(); }
  const SearchOutcome& LastSearch() const { return lastSearch_; }

 protected:
  bool event(QEvent* event) override;
  void reject() override;  // "&Close", Escape and the close box
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void BuildCampaignControls();
  void OnInitDialog();
  void LayOut();
  // The campaign's sink: the worker's messages after the table took them.
  void OnCampaignStatus(const UpdateStatusMessage&) override {}
  void OnCampaignResult(const UpdateResultMessage&) override {}
  void OnCampaignProcessing(const UpdateProcessingMessage& message) override {
    OnUpdateProcessing(message);
  }
  void OnCampaignProgress(const CampaignProgress& progress, bool nextDevice) override;
  void OnCampaignEnded(bool stoppedByUser) override;
  void FinishClose();

  CFWUpdater& updater_;
  CUnicastIPChecker& checker_;
  const CSettings& settings_;
  CDeviceTable table_;
  CQtWindowLink link_;
  CCampaignController campaign_{table_, updater_, *this};
  SearchOutcome lastSearch_;
  WindowPhase phase_ = WindowPhase::Idle;
  bool closing_ = false;
  bool closeAfterEnd_ = false;  // Close was confirmed during a campaign
  bool searchWhenShown_ = false;

  QLabel* banner_ = nullptr;
  QLabel* firmwareLabel_ = nullptr;
  QLineEdit* firmwarePath_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* addManually_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* deselectAll_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* close_ = nullptr;
  CCheckListCtrl* list_ = nullptr;
  QLabel* manualNote_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* campaignStatus_ = nullptr;
  QTimer* campaignTick_ = nullptr;
  QTimer* stopArm_ = nullptr;
};
