#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>

#include <memory>
#include "app/control_ids.h"
#include "app/device_detail_dlg.h"
#include "app/qt_window_link.h"

#include "frontend/campaign_controller.h"
#include "frontend/campaign_retry.h"
#include "frontend/device_search.h"
#include "frontend/device_table.h"
#include "frontend/update_commands.h"
#include "platform/thread.h"

class CCheckListCtrl;

class CFWUpdater;
class CSettings;
class CUnicastIPChecker;
class QAction;
class QKeyEvent;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;
struct SearchReplies;
struct UpdateProcessingMessage;
struct UpdateResultMessage;
struct UpdateStatusMessage;

// The main window: search, manual add, import and the update campaign.
class MaintenanceToolDlg : public QDialog, private CCampaignSink {
 public:
  // The settings also keep the table's column widths, saved when the
  // window goes.
  MaintenanceToolDlg(CFWUpdater& updater, CUnicastIPChecker& checker, CSettings& settings,
                     QWidget* parent = nullptr);
  ~MaintenanceToolDlg() override;  // the destroy handler

  // Command handlers, in the order of the message map.
  void OnSearch();
  void OnSearchRequest();
  void OnSelectAll();
  void OnDeselectAll();
  void OnUpdateFirmware();
  void OnBrowseFirmware();
  // kImproperFirmwareText with the engine's reason; the path field is emptied.
  void ShowFirmwareRefusal();
  // Reads the chosen file and checks it against the sums and signatures
  // beside it and the SHA-256 field; the line below the path says what is
  // known. False when the file could not be read (the refusal was shown).
  bool CheckFirmwareTrust();
  void ShowFirmwareTrust();
  void OnAddManually();
  void OnUpdateProcessing(const UpdateProcessingMessage& record);
  void OnClose();
  void OnImportAddresses();
  void OnHistory();
  // Takes again the devices of a campaign of the history that did not
  // finish: a new search, then those found by serial number.
  void RetryCampaign(int64_t id);

  // The table's context menu: rows as tab-separated text with headings,
  // the table as CSV, the last campaign's report as JSON.
  void CopySelectedRows();
  void ExportTableCsv();
  void SaveCampaignReport();
  // The finished campaign's report (the JSON of qmt update --report); empty
  // until a campaign has ended.
  void SetFinishedReport(std::string json);

  // Takes the selected rows off the list (Delete, context menu); not
  // during a campaign.
  void RemoveSelectedRows();
  // The detail view of a table row (double-click, Enter).
  void OpenDetail(int row);
  CDeviceDetailDlg* Detail() const { return detail_; }
  QLineEdit* FilterField() const { return filter_; }
  QLabel* CheckedCount() const { return count_; }

  void StartUpdate();
  void StopUpdate();
  void EnableCommands(WindowPhase phase);

  CDeviceTable& Table() { return table_; }
  CCheckListCtrl* List() const { return list_; }
  QPushButton* Button(int id) const;  // id: a ControlId; null for any other
  QLineEdit* FirmwareField() const { return firmwarePath_; }
  QLabel* FirmwareVersion() const { return firmwareVersion_; }
  // What the checks found out about the chosen file, in plain words.
  QLabel* FirmwareTrustLine() const { return trustLine_; }
  // The SHA-256 the user pasted; the file must have it.
  QLineEdit* Sha256Field() const { return sha256Field_; }
  QLabel* Notice() const { return notice_; }
  // Names the searched adapters and the firewall ports after an empty search.
  QLabel* FirewallHint() const { return hint_; }
  // Shown while a search runs.
  QWidget* SearchIndicator() const { return searching_; }
  // A line under the table for the campaign's progress, hidden until used.
  QLabel* StatusLine() const { return statusLine_; }
  bool Searching() const { return searchThread_.Joinable(); }
  const CUpdateSession& Session() const { return campaign_.Session(); }
  const SearchOutcome& LastSearch() const { return lastSearch_; }

 protected:
  bool event(QEvent* event) override;
  void reject() override;  // "&Close", Escape and the close box
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void BuildCampaignControls();
  // The campaign's sink: the worker's messages after the table took them.
  void OnCampaignStatus(const UpdateStatusMessage&) override { RefreshDetail(); }
  void OnCampaignResult(const UpdateResultMessage&) override { RefreshDetail(); }
  void OnCampaignProcessing(const UpdateProcessingMessage& message) override {
    OnUpdateProcessing(message);
  }
  void OnCampaignProgress(const CampaignProgress& progress, bool nextDevice) override;
  void OnCampaignEnded(bool stoppedByUser) override;
  void OnHistoryNotice(const std::string& text) override;
  void FinishClose();
  bool ConfirmCampaign(uint32_t checked);
  void ShowFirmwareVersion();
  void RememberFolder(const QString& path, void (CSettings::*set)(const std::string&));
  void RefreshDetail();
  void ScheduleCount();
  void ShowCount();
  void BuildNotices();
  void BuildRolloutControls();
  void BuildTrustControls();
  QBoxLayout* RolloutRow();
  void AddPaceFields(QBoxLayout* row);
  void ApplyRollout(uint64_t maxRate);
  // The rate field as a rate; false, with the box shown, when it is none.
  bool ReadMaxRate(uint64_t& bytesPerSecond);
  void BuildActions();
  void LayOut();
  void FitToScreen();
  void OnInitDialog();
  void StartRetry();
  void OnSearchDone(const SearchReplies& found);
  void ShowSearchResult();
  void FitColumns();
  void KeepColumnWidths();
  bool WriteTextFile(const QString& path, const std::string& text);
  QString AskSavePath(const char* title, const char* filter, const char* suffix);

  CFWUpdater& updater_;
  CUnicastIPChecker& checker_;
  CSettings& settings_;
  CDeviceTable table_;
  CQtWindowLink link_;
  CCampaignController campaign_{table_, updater_, *this};
  SearchOutcome lastSearch_;
  WindowPhase phase_ = WindowPhase::Idle;
  bool closing_ = false;
  bool closeAfterEnd_ = false;  // Close was confirmed during a campaign
  bool searchWhenShown_ = false;
  bool columnsFromSettings_ = false;  // the user's widths: never sized to content
  std::string finishedReport_;
  HistoryOptions historyOptions_;
  std::unique_ptr<RetryPlan> pendingRetry_;  // waits for its search
  std::unique_ptr<RetryPlan> retry_;         // the campaign being started
  bool retryOtherFirmware_ = false;
  CThread searchThread_;

  QWidget* banner_ = nullptr;
  QLabel* firmwareLabel_ = nullptr;
  QLineEdit* firmwarePath_ = nullptr;
  QLabel* firmwareVersion_ = nullptr;
  QLabel* trustLine_ = nullptr;
  QLabel* sha256Label_ = nullptr;
  QLineEdit* sha256Field_ = nullptr;
  QString sha256Checked_;  // the field's text the last check used
  QPushButton* browse_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* addManually_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* deselectAll_ = nullptr;
  QPushButton* update_ = nullptr;
  QSpinBox* devicesAtOnce_ = nullptr;
  QSpinBox* canary_ = nullptr;
  QSpinBox* maxFailures_ = nullptr;
  QLineEdit* maxRate_ = nullptr;
  QSpinBox* startInterval_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* history_ = nullptr;
  CCheckListCtrl* list_ = nullptr;
  QLabel* manualNote_ = nullptr;
  QLabel* notice_ = nullptr;
  QTimer* campaignTick_ = nullptr;
  QTimer* stopArm_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QWidget* searching_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* reportAction_ = nullptr;
  QAction* removeAction_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* count_ = nullptr;
  bool countPending_ = false;
  QPointer<CDeviceDetailDlg> detail_;
};
