#include "app/maintenance_tool_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/add_quintor_dlg.h"
#include "app/check_list_ctrl.h"
#include "app/dialog_seam.h"
#include "app/dialog_units.h"
#include "app/import_dialog.h"
#include "app/password_dlg.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/text_escape.h"
#include "platform/time_scale.h"
#include "platform/window_messages.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

namespace {

// The template's size in dialog units; the window may grow, the table takes
// the extra room.
constexpr int kTemplateWidth = 694;
constexpr int kTemplateHeight = 456;  // with the campaign's status line

// Shows the wait cursor for the lifetime of the guard.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* name) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setAutoDefault(false);  // none of the buttons is the default one
  button->setDefault(false);
  return button;
}

// Shrinks a caption's font until it fits its button, as the template's font
// is narrower than most Linux ones.
void FitCaption(QPushButton* button) {
  QFont font = button->font();
  const int room = button->width() - 8;
  while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(button->text()) > room) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
  }
  button->setFont(font);
}

}  // namespace

// Resources of a static library are registered by hand.
static void InitResources() {
  Q_INIT_RESOURCE(quintor);
}

MaintenanceToolDlg::MaintenanceToolDlg(CFWUpdater& updater, CUnicastIPChecker& checker,
                                       const CSettings& settings, QWidget* parent)
    : QDialog(parent), updater_(updater), checker_(checker), settings_(settings), link_(this) {
  setObjectName("MaintenanceToolDlg");
  InitResources();
  BuildControls();
  OnInitDialog();
}

MaintenanceToolDlg::~MaintenanceToolDlg() {
  if (campaign_.Running()) {
    WaitCursor wait;
    campaign_.StopAndWait();
  }
  table_.ClearDeviceTable();
  updater_.SetWindow(nullptr);
  link_.Detach();
  // The list's model watches table_, which goes before the child widgets do.
  delete list_;
  list_ = nullptr;
}

void MaintenanceToolDlg::BuildControls() {
  setWindowTitle(kMainTitle);
  setWindowIcon(QIcon(":/quintor/icon.png"));
  setSizeGripEnabled(false);
  banner_ = new QLabel(this);
  banner_->setObjectName("banner");
  banner_->setPixmap(QPixmap(":/quintor/banner.png"));
  banner_->setScaledContents(true);
  firmwareLabel_ = new QLabel("Firmware:", this);
  firmwarePath_ = new QLineEdit(this);
  firmwarePath_->setObjectName("firmwarePath");
  firmwarePath_->setEnabled(false);  // shows the path; typed text is never taken
  firmwarePath_->setMaxLength(static_cast<int>(kFirmwarePathChars));
  browse_ = MakeButton(this, "...", "browse");
  search_ = MakeButton(this, "Search", "search");
  addManually_ = MakeButton(this, "&Add Manually", "addManually");
  import_ = MakeButton(this, "&Import IP Addresses", "import");
  selectAll_ = MakeButton(this, "&Select All", "selectAll");
  deselectAll_ = MakeButton(this, "&Deselect All", "deselectAll");
  update_ = MakeButton(this, kUpdateButtonFirst, "update");
  close_ = MakeButton(this, "&Close", "close");
  list_ = new CCheckListCtrl(table_, this);
  list_->setObjectName("deviceTable");
  manualNote_ = new QLabel("* Manual entry", this);
  notice_ = new QLabel(kNoDeviceFound, this);
  notice_->setObjectName("notice");
  notice_->setTextFormat(Qt::PlainText);
  notice_->setStyleSheet("color: #b00020; font-weight: bold;");
  notice_->hide();
  BuildCampaignControls();

  connect(search_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnSearch);
  connect(selectAll_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnSelectAll);
  connect(deselectAll_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnDeselectAll);
  connect(update_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnUpdateFirmware);
  connect(browse_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnBrowseFirmware);
  connect(addManually_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnAddManually);
  connect(close_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnClose);
  connect(import_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnImportAddresses);

  QFontMetrics metrics(font());
  QSize base = DialogUnitsToPixels(metrics, 0, 0, kTemplateWidth, kTemplateHeight).size();
  setMinimumSize(base);
  resize(base);
  LayOut();
}

void MaintenanceToolDlg::BuildCampaignControls() {
  campaignStatus_ = new QLabel(this);
  campaignStatus_->setObjectName("campaignStatus");
  campaignStatus_->setTextFormat(Qt::PlainText);
  // A one-second tick, so a long wait of a step is visibly alive.
  campaignTick_ = new QTimer(this);
  campaignTick_->setInterval(1000);
  connect(campaignTick_, &QTimer::timeout, this, [this] { campaign_.Tick(); });
  stopArm_ = new QTimer(this);
  stopArm_->setSingleShot(true);
  connect(stopArm_, &QTimer::timeout, this, [this] {
    if (campaign_.Running() && !campaign_.Stopping()) update_->setEnabled(true);
  });
}

void MaintenanceToolDlg::LayOut() {
  QFontMetrics metrics(font());
  auto at = [&](int x, int y, int w, int h) { return DialogUnitsToPixels(metrics, x, y, w, h); };
  QSize base = at(0, 0, kTemplateWidth, kTemplateHeight).size();
  int dx = std::max(0, width() - base.width());
  int dy = std::max(0, height() - base.height());
  banner_->setGeometry(at(7, 9, 677, 58).adjusted(0, 0, dx, 0));
  firmwareLabel_->setGeometry(at(7, 79, 70, 10));
  firmwarePath_->setGeometry(at(87, 78, 535, 15).adjusted(0, 0, dx, 0));
  browse_->setGeometry(at(629, 78, 54, 15).translated(dx, 0));
  search_->setGeometry(at(7, 100, 73, 15));
  addManually_->setGeometry(at(7, 120, 73, 15));
  import_->setGeometry(at(8, 140, 73, 15));
  selectAll_->setGeometry(at(7, 160, 73, 15));
  deselectAll_->setGeometry(at(7, 180, 73, 15));
  update_->setGeometry(at(7, 200, 73, 15));
  close_->setGeometry(at(7, 406, 73, 15).translated(0, dy));
  list_->setGeometry(at(87, 100, 596, 321).adjusted(0, 0, dx, dy));
  manualNote_->setGeometry(at(94, 425, 329, 10).translated(0, dy));
  notice_->setGeometry(at(430, 425, 253, 10).translated(dx, dy));
  campaignStatus_->setGeometry(at(87, 438, 596, 10).adjusted(0, 0, dx, 0).translated(0, dy));
  for (QPushButton* button :
       {search_, addManually_, import_, selectAll_, deselectAll_, update_, close_}) {
    FitCaption(button);
  }
}

void MaintenanceToolDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!searchWhenShown_) return;
  searchWhenShown_ = false;
  link_.Post(WM_APP_SEARCH, PostedRecord());
}

void MaintenanceToolDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

void MaintenanceToolDlg::OnInitDialog() {
  list_->SetColumnWidths(list_->width() - 2 * list_->frameWidth());
  list_->Initialise();
  OnSearch();
  updater_.SetWindow(&link_);
}

QPushButton* MaintenanceToolDlg::Button(int id) const {
  switch (id) {
    case ControlId::kSearch:
      return search_;
    case ControlId::kSelectAll:
      return selectAll_;
    case ControlId::kDeselectAll:
      return deselectAll_;
    case ControlId::kUpdate:
      return update_;
    case ControlId::kBrowse:
      return browse_;
    case ControlId::kAddManually:
      return addManually_;
    case ControlId::kImport:
      return import_;
    case ControlId::kClose:
      return close_;
    default:
      return nullptr;
  }
}

void MaintenanceToolDlg::EnableCommands(WindowPhase phase) {
  phase_ = phase;
  CommandState state = DeriveCommandState(phase);
  for (QPushButton* button : {search_, selectAll_, deselectAll_, browse_, addManually_, import_}) {
    button->setEnabled(state.commands);
  }
  update_->setEnabled(state.updateButton);
  list_->setEnabled(state.table);
}

bool MaintenanceToolDlg::event(QEvent* event) {
  auto* posted = CPostedMessageEvent::From(event);
  if (posted == nullptr) return QDialog::event(event);
  // The record belongs to the event and is freed with it, whatever happens here.
  switch (posted->Message()) {
    case WM_APP_SEARCH:
      OnSearchRequest();
      break;
    default:
      campaign_.Dispatch(posted->Message(), posted->Record());
      // A confirmed Close waited for the worker's end and its summary.
      if (closeAfterEnd_ && !campaign_.Running()) FinishClose();
      break;
  }
  return true;
}

void MaintenanceToolDlg::OnSearch() {
  list_->setUpdatesEnabled(false);
  table_.ClearDeviceTable();
  list_->setUpdatesEnabled(true);
  list_->viewport()->update();
  // The search proper runs once the window has painted the empty table.
  link_.Post(WM_APP_SEARCH, PostedRecord());
}

void MaintenanceToolDlg::OnSearchRequest() {
  if (!isVisible()) {
    // The first request can come before the window is up: it runs once the
    // window shows, so the user never waits in front of nothing.
    searchWhenShown_ = true;
    return;
  }
  EnableCommands(WindowPhase::Searching);
  repaint();  // the emptied table and the disabled commands show during the wait
  list_->SetEmptyNotice(QString());
  list_->setUpdatesEnabled(false);
  lastSearch_ = RunDeviceSearch(table_, updater_, checker_);
  list_->setUpdatesEnabled(true);
  bool none = lastSearch_.repliesKept == 0;
  notice_->setVisible(none);
  list_->SetEmptyNotice(none ? QString(kNoDeviceFound) : QString());
  EnableCommands(WindowPhase::Idle);
}

void MaintenanceToolDlg::OnSelectAll() {
  table_.OnSelectAll();
}

void MaintenanceToolDlg::OnDeselectAll() {
  table_.OnDeselectAll();
}

void MaintenanceToolDlg::OnUpdateFirmware() {
  if (campaign_.Running()) {
    StopUpdate();
    return;
  }
  StartUpdate();
}

void MaintenanceToolDlg::StartUpdate() {
  switch (campaign_.Prepare()) {
    case StartCheck::NoRows:
      return;
    case StartCheck::NoFirmware:
      CDialogSeam::ShowMessage(this, kNoFirmwareText, kUpdateTitle, 0);
      return;
    case StartCheck::NoneChecked:
      CDialogSeam::ShowMessage(this, kNoDeviceText, kUpdateTitle, 0);
      return;
    case StartCheck::Ready:
      break;
  }
  if (!Session().PasswordAccepted()) {
    CPasswordDlg prompt(settings_, this);
    if (prompt.exec() != QDialog::Accepted) return;
    campaign_.Session().AcceptPassword();
  }
  EnableCommands(WindowPhase::Campaign);
  if (!campaign_.Start(&link_)) {
    EnableCommands(WindowPhase::Idle);
    return;
  }
  update_->setText(kStopButton);
  // Clicks queued while the start ran land on a disabled button.
  update_->setEnabled(false);
  stopArm_->start(static_cast<int>(platform::ScaledMs(kStopArmMs)));
  OnCampaignProgress(campaign_.Progress(), false);
  campaignTick_->start();
}

// The worker stops at its next check; its done message ends the campaign.
void MaintenanceToolDlg::StopUpdate() {
  campaign_.RequestStop();
  update_->setText(kStoppingButton);
  update_->setEnabled(false);
  OnCampaignProgress(campaign_.Progress(), false);
}

void MaintenanceToolDlg::OnCampaignProgress(const CampaignProgress& progress, bool) {
  campaignStatus_->setText(QString::fromStdString(FormatCampaignProgress(progress)));
}

void MaintenanceToolDlg::OnCampaignEnded(bool) {
  campaignTick_->stop();
  stopArm_->stop();
  EnableCommands(WindowPhase::Idle);
  update_->setText(kUpdateButton);
  OnCampaignProgress(campaign_.Progress(), false);
}

void MaintenanceToolDlg::OnUpdateProcessing(const UpdateProcessingMessage& record) {
  std::string host = NeutraliseForWindow(FieldText(record.text));
  QString title = QString::fromStdString(ProcessingTitle(host.c_str()));
  // Qt reads "[*]" in a title as the unsaved-changes mark; doubled, a host
  // name shows as it stands.
  title.replace("[*]", "[*][*]");
  setWindowTitle(title);
}

void MaintenanceToolDlg::OnBrowseFirmware() {
  FileDialogCall call{
      this, kFirmwareDialogTitle,
      QString::fromStdString(FirmwareStartFolder(firmwarePath_->text().toStdString())),
      CDialogSeam::QtFilter(kFirmwareFilter), kFirmwareExtension};
  QString path = CDialogSeam::GetOpenFileName(call);
  if (path.isEmpty()) return;
  firmwarePath_->setText(path);
  std::string shown = firmwarePath_->text().left(int(kFirmwarePathChars)).toStdString();
  if (updater_.CheckFirmwareFile(shown.c_str())) return;
  QString text = kImproperFirmwareText;
  const std::string& refusal = updater_.FirmwareRefusal();
  if (!refusal.empty()) text += "\n\n" + QString::fromStdString(refusal);
  CDialogSeam::ShowMessage(this, text, kUpdateTitle, 0);
  firmwarePath_->clear();
}

void MaintenanceToolDlg::OnAddManually() {
  CAddQuintorDlg dialog(updater_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  uint32_t key = kRowKeyNotSet;
  table_.AddDeviceRow(updater_, key, dialog.Address(), dialog.Record(), true);
}

void MaintenanceToolDlg::OnImportAddresses() {
  FileDialogCall call{this, kImportDialogTitle, QString(), CDialogSeam::QtFilter(kImportFilter),
                      kImportExtension};
  QString path = CDialogSeam::GetOpenFileName(call);
  if (path.isEmpty()) return;
  CImportDialog dialog(updater_, this);
  dialog.SetImportFile(path);
  dialog.exec();
  dialog.Import().AppendResults(table_, updater_);
  std::string summary = dialog.Import().SummaryText();
  if (!summary.empty()) {
    CDialogSeam::ShowMessage(nullptr, QString::fromStdString(summary), kSummaryTitle, 0);
  }
}

void MaintenanceToolDlg::OnClose() {
  if (closing_) return;
  if (!campaign_.Running()) {
    FinishClose();
    return;
  }
  // The window closes once the worker has ended, and stays responsive until then.
  if (closeAfterEnd_) return;
  if (!CDialogSeam::Ask(this, kStopAndCloseText, kUpdateTitle)) return;
  closeAfterEnd_ = true;
  StopUpdate();
}

void MaintenanceToolDlg::FinishClose() {
  closing_ = true;
  closeAfterEnd_ = false;
  table_.ClearDeviceTable();
  QDialog::reject();
}

void MaintenanceToolDlg::reject() {
  OnClose();
}

void MaintenanceToolDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  OnClose();
}
