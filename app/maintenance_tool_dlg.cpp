#include "app/maintenance_tool_dlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/add_quintor_dlg.h"
#include "app/check_list_ctrl.h"
#include "app/desktop_notice.h"
#include "app/device_detail_dlg.h"
#include "app/dialog_seam.h"
#include "app/history_dlg.h"
#include "app/import_dialog.h"
#include "app/password_dlg.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/firmware_trust.h"
#include "frontend/row_output.h"
#include "frontend/row_view.h"
#include "frontend/text_escape.h"
#include "platform/private_file.h"
#include "platform/settings.h"
#include "platform/time_scale.h"
#include "platform/token_bucket.h"
#include "platform/window_messages.h"
#include "qmt_version.h"
#include "update/fw_updater.h"
#include "update/update_messages.h"

#ifndef QMT_FIREWALL_DOC
#define QMT_FIREWALL_DOC "/usr/share/doc/quintor-maintenance-tool/firewall.md"
#endif

namespace {

// Posted by the search thread with its replies; the window's own number,
// clear of the engine's messages.
constexpr uint32_t kSearchDoneMessage = WM_APP_BASE + 201;

// The size the window asks for at first, in units of the font's height, and
// the share of the screen it may take at most.
constexpr int kPreferredWidthLines = 80;
constexpr int kPreferredHeightLines = 52;
constexpr double kScreenShare = 0.92;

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

// The banner at a fixed height, its aspect kept; room to its right takes the
// colour of its right edge, so a wide window shows one band.
class BannerWidget : public QWidget {
 public:
  explicit BannerWidget(QWidget* parent) : QWidget(parent), image_(":/quintor/banner.png") {
    setObjectName("banner");
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(std::max(32, fontMetrics().height() * 3));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize shown = image_.size().scaled(size(), Qt::KeepAspectRatio);
    QImage edge = image_.toImage();
    painter.fillRect(rect(), edge.pixelColor(edge.width() - 1, edge.height() / 2));
    painter.drawPixmap(QRect(QPoint(0, 0), shown), image_);
  }

 private:
  QPixmap image_;
};

// The busy sign of a running search: a moving bar and its word.
QWidget* MakeSearchIndicator(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("searching");
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel("Searching...", box);
  auto* bar = new QProgressBar(box);
  bar->setRange(0, 0);  // no end known: the bar moves to and fro
  bar->setTextVisible(false);
  bar->setMaximumWidth(box->fontMetrics().averageCharWidth() * 16);
  bar->setMaximumHeight(box->fontMetrics().height());
  layout->addWidget(label);
  layout->addWidget(bar);
  box->hide();
  return box;
}

// Rows as a spreadsheet takes them from the clipboard: the headings first,
// tab between cells. The cells are escaped as for a terminal, so a device
// text never adds a cell or a line.
std::string FormatRowsTabbed(const CDeviceTable& table, const std::vector<int>& rows) {
  TextLines lines = {RowHeadings()};
  for (int row : rows) lines.push_back(RowCells(table.Row(row)));
  std::string text;
  for (const auto& line : lines) {
    for (size_t column = 0; column < line.size(); ++column) {
      text += (column == 0 ? "" : "\t") + line[column];
    }
    text += "\n";
  }
  return text;
}

QString HintHtml(const std::vector<SearchedAdapter>& adapters) {
  QString html;
  for (const std::string& line : EmptySearchHint(adapters)) {
    html += QString::fromStdString(line).toHtmlEscaped() + "<br>";
  }
  // The installed page; a program run from its build tree links the source's.
  QString page = QMT_FIREWALL_DOC;
#ifdef QMT_SOURCE_FIREWALL_DOC
  if (!QFile::exists(page)) page = QMT_SOURCE_FIREWALL_DOC;
#endif
  page = page.toHtmlEscaped();
  return html + "The rules: <a href=\"file://" + page + "\">" + page + "</a>";
}

}  // namespace

// Resources of a static library are registered by hand.
static void InitResources() {
  Q_INIT_RESOURCE(quintor);
}

MaintenanceToolDlg::MaintenanceToolDlg(CFWUpdater& updater, CUnicastIPChecker& checker,
                                       CSettings& settings, QWidget* parent)
    : QDialog(parent), updater_(updater), checker_(checker), settings_(settings), link_(this) {
  setObjectName("MaintenanceToolDlg");
  InitResources();
  BuildControls();
  BuildActions();
  LayOut();
  historyOptions_.enabled = true;
  historyOptions_.required = settings_.HistoryRequired();
  historyOptions_.program = "quintor-maintenance-tool";
  historyOptions_.programVersion = QMT_VERSION_TEXT;
  campaign_.SetHistory(historyOptions_);
  OnInitDialog();
}

MaintenanceToolDlg::~MaintenanceToolDlg() {
  if (campaign_.Running()) {
    WaitCursor wait;
    campaign_.StopAndWait();
  }
  // A search still on the network ends within its wait; its post then fails.
  link_.Detach();
  searchThread_.Join();
  KeepColumnWidths();
  table_.ClearDeviceTable();
  updater_.SetWindow(nullptr);
  // The list's model watches table_, which goes before the child widgets do.
  delete list_;
  list_ = nullptr;
}

void MaintenanceToolDlg::BuildControls() {
  setWindowTitle(kMainTitle);
  setWindowIcon(QIcon(":/quintor/icon.png"));
  setSizeGripEnabled(true);
  // A plain window: resizable, with the usual title bar buttons.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  banner_ = new BannerWidget(this);
  firmwareLabel_ = new QLabel("Firmware:", this);
  firmwarePath_ = new QLineEdit(this);
  firmwarePath_->setObjectName("firmwarePath");
  firmwarePath_->setReadOnly(true);  // shows the path; typed text is never taken
  firmwarePath_->setMaxLength(static_cast<int>(kFirmwarePathChars));
  firmwareLabel_->setBuddy(firmwarePath_);
  firmwareVersion_ = new QLabel(this);
  firmwareVersion_->setObjectName("firmwareVersion");
  firmwareVersion_->hide();
  browse_ = MakeButton(this, "...", "browse");
  search_ = MakeButton(this, "Search", "search");
  addManually_ = MakeButton(this, "&Add Manually", "addManually");
  import_ = MakeButton(this, "&Import IP Addresses", "import");
  selectAll_ = MakeButton(this, "&Select All", "selectAll");
  deselectAll_ = MakeButton(this, "&Deselect All", "deselectAll");
  update_ = MakeButton(this, kUpdateButtonFirst, "update");
  close_ = MakeButton(this, "&Close", "close");
  history_ = MakeButton(this, "&History...", "history");
  history_->setToolTip("The campaigns recorded so far, and a retry of what did not finish");
  list_ = new CCheckListCtrl(table_, this);
  list_->setObjectName("deviceTable");
  manualNote_ = new QLabel("* Manual entry", this);
  manualNote_->setObjectName("manualNote");
  filter_ = new QLineEdit(this);
  filter_->setObjectName("filter");
  filter_->setClearButtonEnabled(true);
  filter_->setPlaceholderText("host name, address, serial, status");
  filter_->setToolTip(
      "Shows the rows whose host name, address, serial number or status "
      "hold every word typed here");
  connect(filter_, &QLineEdit::textChanged, this,
          [this](const QString& text) { list_->SetFilter(text.toStdString()); });
  count_ = new QLabel(this);
  count_->setObjectName("checkedCount");
  for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(list_->model(), changed, this, [this] { ScheduleCount(); });
  }
  connect(list_->model(), &QAbstractItemModel::modelReset, this, [this] { ScheduleCount(); });
  connect(list_->model(), &QAbstractItemModel::dataChanged, this, [this] { ScheduleCount(); });
  list_->SetOpenRow([this](int row) { OpenDetail(row); });
  BuildNotices();
  BuildRolloutControls();
  searching_ = MakeSearchIndicator(this);
  BuildCampaignControls();
  // Last in the tab order: the path field and "..." stay neighbours.
  BuildTrustControls();

  connect(search_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnSearch);
  connect(selectAll_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnSelectAll);
  connect(deselectAll_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnDeselectAll);
  connect(update_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnUpdateFirmware);
  connect(browse_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnBrowseFirmware);
  connect(addManually_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnAddManually);
  connect(close_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnClose);
  connect(import_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnImportAddresses);
  connect(history_, &QPushButton::clicked, this, &MaintenanceToolDlg::OnHistory);
}

namespace {

QSpinBox* MakeCountBox(QWidget* parent, const char* name, int maximum, int value,
                       const char* offText) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  box->setRange(offText ? 0 : 1, maximum);
  box->setValue(value);
  if (offText) box->setSpecialValueText(offText);  // 0: no limit
  return box;
}

constexpr int kMaxRolloutCount = 10000;

}  // namespace

namespace {

// A sum with spaces between its groups, as some release notes print it.
constexpr int kSha256FieldChars = 100;

}  // namespace

void MaintenanceToolDlg::BuildTrustControls() {
  trustLine_ = new QLabel(this);
  trustLine_->setObjectName("firmwareTrust");
  // Key owners' names are whatever a key's maker wrote.
  trustLine_->setTextFormat(Qt::PlainText);
  trustLine_->setWordWrap(true);
  // A long key owner's name wraps or is cut, but never widens the window.
  trustLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  trustLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  sha256Label_ = new QLabel("SHA-256:", this);
  sha256Field_ = new QLineEdit(this);
  sha256Field_->setObjectName("expectedSha256");
  sha256Field_->setPlaceholderText("paste the published sum");
  sha256Field_->setToolTip(
      "The SHA-256 the publisher gave for this file; a file with another one is refused");
  sha256Field_->setClearButtonEnabled(true);
  sha256Field_->setMaxLength(kSha256FieldChars);
  sha256Field_->setMinimumWidth(fontMetrics().averageCharWidth() * 24);
  sha256Label_->setBuddy(sha256Field_);
  // A whole sum, or none, checks at once; anything else once typing ends.
  connect(sha256Field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.trimmed().isEmpty() || !NormalSha256(text.toStdString()).empty()) {
      sha256Checked_ = text;
      CheckFirmwareTrust();
    }
  });
  connect(sha256Field_, &QLineEdit::editingFinished, this, [this] {
    if (sha256Field_->text() == sha256Checked_) return;
    sha256Checked_ = sha256Field_->text();
    CheckFirmwareTrust();
  });
}

bool MaintenanceToolDlg::CheckFirmwareTrust() {
  if (!updater_.HasFirmware()) {
    ShowFirmwareTrust();
    return true;
  }
  campaign_.SetTrustPolicy(
      TrustPolicyOf(settings_, sha256Field_->text().toStdString(), "the SHA-256 field", false));
  bool read = false;
  {
    // A large image and its signature take a moment to read and check.
    WaitCursor wait;
    campaign_.CheckFirmware();
    read = campaign_.HasTrust();
  }
  if (!read) {
    ShowFirmwareRefusal();
    ShowFirmwareTrust();
    return false;
  }
  ShowFirmwareTrust();
  return true;
}

void MaintenanceToolDlg::ShowFirmwareTrust() {
  if (!updater_.HasFirmware() || !campaign_.HasTrust()) {
    trustLine_->clear();
    trustLine_->setToolTip(QString());
    return;
  }
  const FirmwareTrust& trust = campaign_.Trust();
  trustLine_->setText(QString::fromStdString(NeutraliseForWindow(FirmwareTrustText(trust, true))));
  // The sums and the fingerprint in full, to compare with what was published.
  trustLine_->setToolTip(
      QString::fromStdString(NeutraliseForWindow(FirmwareTrustText(trust, false))));
  const bool warn = !trust.accepted || !trust.isSigned;
  trustLine_->setStyleSheet(!trust.accepted ? "color: #b00020; font-weight: bold;"
                            : warn          ? "color: #8a5300;"
                                            : "color: #1b5e20;");
}

void MaintenanceToolDlg::BuildRolloutControls() {
  devicesAtOnce_ = MakeCountBox(this, "devicesAtOnce", CSettings::kMaxDevicesAtOnce,
                                settings_.DevicesAtOnce(), nullptr);
  devicesAtOnce_->setToolTip("How many devices the update works on at the same time");
  canary_ = MakeCountBox(this, "canary", kMaxRolloutCount, 0, "off");
  canary_->setToolTip(
      "The first devices that need the update go alone; the rest start only "
      "when all of them succeeded");
  maxFailures_ = MakeCountBox(this, "maxFailures", kMaxRolloutCount, 0, "off");
  maxFailures_->setToolTip("Once this many devices have failed, no further device starts");
  maxRate_ = new QLineEdit(this);
  maxRate_->setObjectName("maxRate");
  maxRate_->setPlaceholderText("no cap");
  maxRate_->setMaxLength(24);
  maxRate_->setMaximumWidth(fontMetrics().averageCharWidth() * 8);
  maxRate_->setToolTip(
      "Cap on the sum of all transfers at once, in bytes per second: 2M, 500k; empty or 0: no "
      "cap");
  uint64_t rate = 0;
  std::string unread;
  // A stored text that is no rate stays in the field, so the start names it.
  if (!settings_.MaxRate(rate, unread)) {
    maxRate_->setText(QString::fromStdString(settings_.MaxRateText()));
  } else if (rate > 0) {
    maxRate_->setText(QString::fromStdString(platform::ByteRateSetting(rate)));
  }
  startInterval_ = MakeCountBox(this, "startInterval", CSettings::kMaxStartIntervalMs,
                                settings_.StartIntervalMs(), "none");
  startInterval_->setSuffix(" ms");
  startInterval_->setSingleStep(100);
  // The widest value needs no more room than a usual one: the row must fit
  // a small screen.
  startInterval_->setMinimumWidth(fontMetrics().averageCharWidth() * 9);
  maxRate_->setMinimumWidth(fontMetrics().averageCharWidth() * 6);
  startInterval_->setToolTip(
      "Time between the starts of two devices, so logins and measurement stops are spread out");
}

bool MaintenanceToolDlg::ReadMaxRate(uint64_t& bytesPerSecond) {
  const std::string text = maxRate_->text().trimmed().toStdString();
  bytesPerSecond = 0;
  std::string error;
  if (text.empty() || platform::ParseByteRate(text, bytesPerSecond, error)) return true;
  CDialogSeam::ShowMessage(this, ("Max. rate: " + error).c_str(), kUpdateTitle, 0);
  return false;
}

// "Canary devices: [off]  Stop after failures: [off]" below the firmware row.
QBoxLayout* MaintenanceToolDlg::RolloutRow() {
  auto* row = new QHBoxLayout;
  auto* canaryLabel = new QLabel("Canary devices:", this);
  canaryLabel->setBuddy(canary_);
  auto* failuresLabel = new QLabel("Stop after failures:", this);
  failuresLabel->setBuddy(maxFailures_);
  row->addWidget(canaryLabel);
  row->addWidget(canary_);
  row->addSpacing(fontMetrics().averageCharWidth() * 2);
  row->addWidget(failuresLabel);
  row->addWidget(maxFailures_);
  row->addStretch(1);
  return row;
}

// "Max. rate: [  ]  Start interval: [none]": a row of their own, since the
// options row has no room left at 800 pixels.
void MaintenanceToolDlg::AddPaceFields(QBoxLayout* row) {
  auto* rateLabel = new QLabel("Max. rate:", this);
  rateLabel->setBuddy(maxRate_);
  auto* intervalLabel = new QLabel("Start interval:", this);
  intervalLabel->setBuddy(startInterval_);
  row->addWidget(rateLabel);
  row->addWidget(maxRate_);
  row->addSpacing(fontMetrics().averageCharWidth() * 2);
  row->addWidget(intervalLabel);
  row->addWidget(startInterval_);
}

// The rollout of the campaign about to start; the count of devices at once,
// the rate cap and the start interval are kept as settings.
void MaintenanceToolDlg::ApplyRollout(uint64_t maxRate) {
  const int atOnce = devicesAtOnce_->value();
  const int intervalMs = startInterval_->value();
  updater_.SetRollout(static_cast<uint32_t>(atOnce), static_cast<uint32_t>(canary_->value()),
                      static_cast<uint32_t>(maxFailures_->value()));
  updater_.SetPacing(maxRate, static_cast<uint32_t>(intervalMs));
  uint64_t storedRate = 0;
  std::string unread;
  const bool rateChanged = !settings_.MaxRate(storedRate, unread) || storedRate != maxRate;
  if (atOnce == settings_.DevicesAtOnce() && intervalMs == settings_.StartIntervalMs() &&
      !rateChanged)
    return;
  settings_.SetDevicesAtOnce(atOnce);
  settings_.SetStartIntervalMs(intervalMs);
  settings_.SetMaxRate(maxRate);
  // A settings file that cannot be written costs only the stored values.
  (void)settings_.Save();
}

void MaintenanceToolDlg::BuildNotices() {
  notice_ = new QLabel(kNoDeviceFound, this);
  notice_->setObjectName("notice");
  notice_->setTextFormat(Qt::PlainText);
  notice_->setStyleSheet("color: #b00020; font-weight: bold;");
  notice_->hide();
  hint_ = new QLabel(this);
  hint_->setObjectName("firewallHint");
  hint_->setTextFormat(Qt::RichText);
  hint_->setWordWrap(true);
  hint_->setOpenExternalLinks(true);
  hint_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  hint_->hide();
  statusLine_ = new QLabel(this);
  statusLine_->setObjectName("statusLine");
  statusLine_->setTextFormat(Qt::PlainText);
  statusLine_->hide();
}

void MaintenanceToolDlg::BuildActions() {
  copyAction_ = new QAction("&Copy Rows", list_);
  copyAction_->setShortcut(QKeySequence::Copy);
  copyAction_->setShortcutContext(Qt::WidgetShortcut);
  exportAction_ = new QAction("&Export as CSV...", list_);
  exportAction_->setShortcut(QKeySequence::Save);
  exportAction_->setShortcutContext(Qt::WindowShortcut);
  reportAction_ = new QAction("Save Campaign &Report...", list_);
  reportAction_->setEnabled(false);
  auto* selectAllRows = new QAction("Select All &Rows", list_);
  selectAllRows->setShortcut(QKeySequence::SelectAll);
  selectAllRows->setShortcutContext(Qt::WidgetShortcut);
  connect(copyAction_, &QAction::triggered, this, &MaintenanceToolDlg::CopySelectedRows);
  connect(exportAction_, &QAction::triggered, this, &MaintenanceToolDlg::ExportTableCsv);
  connect(reportAction_, &QAction::triggered, this, &MaintenanceToolDlg::SaveCampaignReport);
  connect(selectAllRows, &QAction::triggered, list_, &QAbstractItemView::selectAll);
  removeAction_ = new QAction("Re&move Rows", list_);
  removeAction_->setShortcut(QKeySequence::Delete);
  removeAction_->setShortcutContext(Qt::WidgetShortcut);
  connect(removeAction_, &QAction::triggered, this, &MaintenanceToolDlg::RemoveSelectedRows);
  list_->addActions({copyAction_, selectAllRows, removeAction_, exportAction_, reportAction_});
  addAction(exportAction_);  // Ctrl+S from anywhere in the window
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    copyAction_->setEnabled(list_->selectionModel()->hasSelection());
    removeAction_->setEnabled(phase_ == WindowPhase::Idle &&
                              list_->selectionModel()->hasSelection());
    QMenu menu(this);
    menu.addActions(list_->actions());
    menu.insertSeparator(exportAction_);
    menu.exec(list_->viewport()->mapToGlobal(at));
  });
}

void MaintenanceToolDlg::BuildCampaignControls() {
  // A one-second tick, so a long wait of a step is visibly alive.
  campaignTick_ = new QTimer(this);
  campaignTick_->setInterval(1000);
  connect(campaignTick_, &QTimer::timeout, this, [this] {
    campaign_.Tick();
    // The last device being brought back is back: nothing left to give up on.
    if (campaign_.Stopping() && !campaign_.CanGiveUp() && update_->isEnabled()) {
      update_->setText(kStoppingButton);
      update_->setEnabled(false);
    }
  });
  stopArm_ = new QTimer(this);
  stopArm_->setSingleShot(true);
  connect(stopArm_, &QTimer::timeout, this, [this] {
    if (campaign_.Running() && !campaign_.Stopping()) update_->setEnabled(true);
  });
}

void MaintenanceToolDlg::LayOut() {
  auto* firmwareRow = new QHBoxLayout;
  firmwareRow->addWidget(firmwareLabel_);
  firmwareRow->addWidget(firmwarePath_, 1);
  firmwareRow->addWidget(firmwareVersion_);
  firmwareRow->addWidget(browse_);
  // What vouches for the file, under its path, and the sum to hold it to.
  auto* trustRow = new QHBoxLayout;
  trustRow->addSpacing(firmwareLabel_->sizeHint().width() + firmwareRow->spacing());
  trustRow->addWidget(trustLine_, 1);
  trustRow->addWidget(sha256Label_);
  trustRow->addWidget(sha256Field_);

  // The options of a campaign and its command share one row; the table
  // below gets the window's whole width, so Status stays in view at 800x600.
  QBoxLayout* updateRow = RolloutRow();
  auto* atOnceLabel = new QLabel("At once:", this);
  atOnceLabel->setToolTip("Devices updated at the same time");
  atOnceLabel->setBuddy(devicesAtOnce_);
  updateRow->addWidget(atOnceLabel);
  updateRow->addWidget(devicesAtOnce_);
  updateRow->addWidget(update_);

  auto* commands = new QHBoxLayout;
  commands->setObjectName("commandRow");
  for (QPushButton* button : {search_, addManually_, import_, selectAll_, deselectAll_}) {
    commands->addWidget(button);
  }
  commands->addStretch(1);
  auto* filterLabel = new QLabel("&Filter:", this);
  filterLabel->setBuddy(filter_);
  commands->addWidget(filterLabel);
  commands->addWidget(filter_, 1);

  auto* footer = new QHBoxLayout;
  footer->addWidget(manualNote_);
  footer->addSpacing(fontMetrics().averageCharWidth() * 2);
  footer->addWidget(count_);
  footer->addStretch(1);
  footer->addWidget(searching_);
  footer->addWidget(notice_);
  footer->addWidget(history_);
  footer->addWidget(close_);

  auto* root = new QVBoxLayout(this);
  root->addWidget(banner_);
  root->addLayout(firmwareRow);
  root->addLayout(trustRow);
  root->addLayout(updateRow);
  auto* paceRow = new QHBoxLayout;
  AddPaceFields(paceRow);
  paceRow->addStretch(1);
  root->addLayout(paceRow);
  root->addLayout(commands);
  root->addWidget(list_, 1);
  root->addWidget(statusLine_);
  root->addLayout(footer);
  root->addWidget(hint_);

  // The "Stop Update" caption must fit as well as the first one.
  const QString shown = update_->text();
  int widest = 0;
  for (const char* caption : {kUpdateButtonFirst, kStopButton, kStoppingButton, kGiveUpButton}) {
    update_->setText(caption);
    widest = std::max(widest, update_->sizeHint().width());
  }
  update_->setText(shown);
  update_->setMinimumWidth(widest);
  list_->setMinimumSize(fontMetrics().averageCharWidth() * 40, fontMetrics().height() * 6);

  FitToScreen();
}

void MaintenanceToolDlg::FitToScreen() {
  // First size: room for the table, never more than the screen.
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  int line = fontMetrics().height();
  QSize wanted(line * kPreferredWidthLines, line * kPreferredHeightLines);
  QSize room(int(screen.width() * kScreenShare), int(screen.height() * kScreenShare));
  resize(wanted.boundedTo(room).expandedTo(minimumSizeHint()));
}

void MaintenanceToolDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!searchWhenShown_) return;
  searchWhenShown_ = false;
  link_.Post(WM_APP_SEARCH, PostedRecord());
}

void MaintenanceToolDlg::OnInitDialog() {
  std::vector<int> widths = settings_.ColumnWidths();
  columnsFromSettings_ = list_->ApplyColumnWidths(widths);
  if (!columnsFromSettings_) FitColumns();
  list_->Initialise();
  OnSearch();
  updater_.SetWindow(&link_);
}

void MaintenanceToolDlg::FitColumns() {
  if (columnsFromSettings_) return;
  list_->FitColumnsToContents();
}

void MaintenanceToolDlg::KeepColumnWidths() {
  if (!list_ || !list_->ColumnsResizedByUser()) return;
  settings_.SetColumnWidths(list_->ColumnWidths());
  // A settings file that cannot be written costs only the widths.
  (void)settings_.Save();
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
    case ControlId::kHistory:
      return history_;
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
  for (QSpinBox* box : {devicesAtOnce_, canary_, maxFailures_, startInterval_})
    box->setEnabled(state.commands);
  maxRate_->setEnabled(state.commands);
  // The running campaign's check stays what its report will say.
  sha256Field_->setEnabled(state.commands);
  update_->setEnabled(state.updateButton);
  // Locked, not disabled: the texts the user watches keep their contrast.
  list_->SetLocked(!state.table);
  exportAction_->setEnabled(state.commands);
  reportAction_->setEnabled(state.commands && !finishedReport_.empty());
  removeAction_->setEnabled(phase == WindowPhase::Idle);
}

bool MaintenanceToolDlg::event(QEvent* event) {
  auto* posted = CPostedMessageEvent::From(event);
  if (posted == nullptr) return QDialog::event(event);
  // The record belongs to the event and is freed with it, whatever happens here.
  switch (posted->Message()) {
    case WM_APP_SEARCH:
      OnSearchRequest();
      break;
    case kSearchDoneMessage:
      if (auto* found = posted->Record().as<SearchReplies>()) OnSearchDone(*found);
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
  // A new list in the search's order; the last campaign's line goes with
  // the rows it spoke of.
  list_->ResetOrder();
  statusLine_->clear();
  statusLine_->hide();
  if (detail_) detail_->close();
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
  if (Searching()) return;  // one search at a time
  EnableCommands(WindowPhase::Searching);
  notice_->hide();
  hint_->hide();
  list_->SetEmptyNotice(QString());
  searching_->show();
  // The table and the engine's device list are emptied together; the thread
  // only listens on the network.
  updater_.ClearDeviceList();
  CUnicastIPChecker* checker = &checker_;
  CQtWindowLink* link = &link_;
  searchThread_.Start([checker, link] {
    link->Post(kSearchDoneMessage, PostedRecord::Make(CollectSearchReplies(*checker)));
  });
}

void MaintenanceToolDlg::OnSearchDone(const SearchReplies& found) {
  searchThread_.Join();
  list_->setUpdatesEnabled(false);
  lastSearch_ = ListSearchResults(table_, updater_, found.replies);
  list_->setUpdatesEnabled(true);
  lastSearch_.fillMs = platform::MonotonicMs() - found.waitEnded;
  lastSearch_.adapters = found.adapters;
  searching_->hide();
  FitColumns();
  ShowSearchResult();
  EnableCommands(WindowPhase::Idle);
  if (pendingRetry_) StartRetry();
}

void MaintenanceToolDlg::ShowSearchResult() {
  bool none = lastSearch_.repliesKept == 0;
  // Whatever the last search heard, rows on show need no notice.
  bool empty = table_.RowCount() == 0;
  notice_->setVisible(none && empty);
  list_->SetEmptyNotice(none && empty ? QString(kNoDeviceFound) : QString());
  if (none && empty) hint_->setText(HintHtml(lastSearch_.adapters));
  hint_->setVisible(none && empty);
}

void MaintenanceToolDlg::SetFinishedReport(std::string json) {
  finishedReport_ = std::move(json);
  reportAction_->setEnabled(phase_ == WindowPhase::Idle && !finishedReport_.empty());
}

void MaintenanceToolDlg::CopySelectedRows() {
  std::vector<int> rows = list_->SelectedTableRows();
  if (rows.empty()) return;
  QApplication::clipboard()->setText(QString::fromStdString(FormatRowsTabbed(table_, rows)));
}

QString MaintenanceToolDlg::AskSavePath(const char* title, const char* filter, const char* suffix) {
  FileDialogCall call{this, title, QString(), CDialogSeam::QtFilter(filter), suffix, true};
  return CDialogSeam::GetSaveFileName(call);
}

bool MaintenanceToolDlg::WriteTextFile(const QString& path, const std::string& text) {
  // The same private, atomic write as qmt's report: the files list a plant's
  // addresses and host names.
  std::string error;
  if (platform::WriteFileAtomically(path.toStdString(), text, false, error)) return true;
  CDialogSeam::ShowMessage(this, "Cannot write " + path + ": " + QString::fromStdString(error),
                           kMainTitle, kIconWarning);
  return false;
}

void MaintenanceToolDlg::ExportTableCsv() {
  if (phase_ != WindowPhase::Idle) return;
  QString path = AskSavePath("Export as CSV", "CSV files (*.csv)|*.csv|", "csv");
  if (path.isEmpty()) return;
  WriteTextFile(path, FormatRowsCsv(table_, RowsFrom(table_, 0)));
}

void MaintenanceToolDlg::SaveCampaignReport() {
  if (finishedReport_.empty() || phase_ != WindowPhase::Idle) return;
  QString path = AskSavePath("Save Campaign Report", "JSON files (*.json)|*.json|", "json");
  if (path.isEmpty()) return;
  WriteTextFile(path, finishedReport_);
}

void MaintenanceToolDlg::RemoveSelectedRows() {
  if (phase_ != WindowPhase::Idle) return;
  for (int row : list_->SelectedTableRows()) table_.RemoveRow(updater_, row);
  ShowSearchResult();
}

void MaintenanceToolDlg::OpenDetail(int row) {
  if (row < 0 || row >= table_.RowCount()) return;
  if (!detail_) detail_ = new CDeviceDetailDlg(this);
  detail_->Show(row, table_.Row(row), campaign_.Report().Selected(uint32_t(row)),
                campaign_.Running());
  detail_->show();
  detail_->raise();
}

void MaintenanceToolDlg::RefreshDetail() {
  if (!detail_) return;
  int row = detail_->Row();
  if (row < 0 || row >= table_.RowCount()) return;
  detail_->Show(row, table_.Row(row), campaign_.Report().Selected(uint32_t(row)),
                campaign_.Running());
}

// Many rows change at once during a search or a Select All: the count is
// made once they have.
void MaintenanceToolDlg::ScheduleCount() {
  if (countPending_) return;
  countPending_ = true;
  QTimer::singleShot(0, this, [this] { ShowCount(); });
}

void MaintenanceToolDlg::ShowCount() {
  countPending_ = false;
  std::string text = CheckedCountText(table_.CheckedCount(), table_.ShownRowCount());
  const int shown = list_->model()->rowCount();
  if (shown != table_.ShownRowCount()) text += ", " + std::to_string(shown) + " shown";
  count_->setText(QString::fromStdString(text));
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

void MaintenanceToolDlg::OnHistory() {
  CHistoryDlg dialog([this](int64_t id) { RetryCampaign(id); },
                     phase_ == WindowPhase::Idle && !campaign_.Running(), this);
  dialog.exec();
}

void MaintenanceToolDlg::RetryCampaign(int64_t id) {
  if (phase_ != WindowPhase::Idle || campaign_.Running()) return;
  history::CHistory db;
  std::string error;
  auto plan = std::make_unique<RetryPlan>();
  if (!db.Open(history::CHistory::DefaultFolder(), false, false, error) ||
      !LoadRetryPlan(db, id, *plan, error)) {
    CDialogSeam::ShowMessage(this, QString::fromStdString(error), kUpdateTitle, kIconWarning);
    return;
  }
  if (!updater_.HasFirmware()) {
    CDialogSeam::ShowMessage(this, kNoFirmwareText, kUpdateTitle, 0);
    return;
  }
  std::string sha256;
  int64_t size = 0;
  if (!history::FileSha256(updater_.FirmwarePath(), sha256, size, error)) {
    CDialogSeam::ShowMessage(this, QString::fromStdString(error), kUpdateTitle, kIconWarning);
    return;
  }
  retryOtherFirmware_ = false;
  if (const std::string mismatch = FirmwareMismatch(*plan, sha256); !mismatch.empty()) {
    if (!CDialogSeam::Ask(this,
                          QString::fromStdString(mismatch + ".\nUpdate with this file anyway?"),
                          kUpdateTitle))
      return;
    retryOtherFirmware_ = true;
  }
  pendingRetry_ = std::move(plan);
  OnSearch();
}

// The search for a retry has ended: its devices, wherever they answer now.
void MaintenanceToolDlg::StartRetry() {
  retry_ = std::move(pendingRetry_);
  table_.OnDeselectAll();
  campaign_.Report().ForgetNotFound();
  std::vector<std::string> notFound;
  SelectForRetry(table_, *retry_, campaign_.Report(), notFound);
  if (!notFound.empty()) {
    std::string text =
        "Not found for the retry of campaign " + std::to_string(retry_->campaign.id) + ":";
    for (const std::string& line : notFound) text += "\n" + line;
    CDialogSeam::ShowMessage(this, QString::fromStdString(NeutraliseForWindow(text)), kUpdateTitle,
                             kIconWarning);
  }
  StartUpdate();
  retry_.reset();
}

void MaintenanceToolDlg::StartUpdate() {
  if (!retry_) campaign_.Report().ForgetNotFound();
  historyOptions_.retryOf = retry_ ? retry_->campaign.id : 0;
  campaign_.SetHistory(historyOptions_);
  // The file as it is now, read and checked again: what was chosen an hour
  // ago may have changed since.
  if (updater_.HasFirmware()) {
    bool read = false;
    {
      WaitCursor wait;
      read = updater_.LoadFirmwareImage();
    }
    if (!read) {
      firmwarePath_->setToolTip(QString());
      ShowFirmwareRefusal();
      ShowFirmwareTrust();
      return;
    }
  }
  uint32_t checked = 0;
  switch (campaign_.Prepare(&checked)) {
    case StartCheck::NoRows:
      return;
    case StartCheck::NoFirmware:
      CDialogSeam::ShowMessage(this, kNoFirmwareText, kUpdateTitle, 0);
      return;
    case StartCheck::NoneChecked:
      CDialogSeam::ShowMessage(this, kNoDeviceText, kUpdateTitle, 0);
      return;
    case StartCheck::FirmwareRefused:
      firmwarePath_->setToolTip(QString());
      ShowFirmwareRefusal();
      ShowFirmwareTrust();
      return;
    case StartCheck::FirmwareDistrusted:
      ShowFirmwareTrust();
      CDialogSeam::ShowMessage(this,
                               QString::fromStdString(NeutraliseForWindow(
                                   kFirmwareDistrustedText + campaign_.Trust().refusal)),
                               kUpdateTitle, 0);
      return;
    case StartCheck::Ready:
      break;
  }
  ShowFirmwareTrust();
  // The file as it was read now: what every device is sent.
  firmwarePath_->setToolTip(
      QString::fromStdString(NeutraliseForWindow(FirmwareDigestText(updater_))));
  statusLine_->clear();
  uint64_t maxRate = 0;
  if (!ReadMaxRate(maxRate)) return;
  if (retry_ && !retryOtherFirmware_) {
    if (const std::string mismatch = FirmwareMismatch(*retry_, updater_.FirmwareSha256());
        !mismatch.empty()) {
      CDialogSeam::ShowMessage(this, QString::fromStdString(mismatch), kUpdateTitle, kIconWarning);
      return;
    }
  }
  if (!ConfirmCampaign(checked)) return;
  if (!Session().PasswordAccepted()) {
    CPasswordDlg prompt(settings_, this);
    if (prompt.exec() != QDialog::Accepted) return;
    campaign_.Session().AcceptPassword();
  }
  EnableCommands(WindowPhase::Campaign);
  ApplyRollout(maxRate);
  if (!campaign_.Start(&link_)) {
    EnableCommands(WindowPhase::Idle);
    if (!campaign_.HistoryRefusal().empty())
      CDialogSeam::ShowMessage(this, campaign_.HistoryRefusal().c_str(), kUpdateTitle, 0);
    return;
  }
  update_->setText(kStopButton);
  // Clicks queued while the start ran land on a disabled button.
  update_->setEnabled(false);
  stopArm_->start(static_cast<int>(platform::ScaledMs(kStopArmMs)));
  OnCampaignProgress(campaign_.Progress(), false);
  campaignTick_->start();
}

// Says what is about to happen, with the file every device will be sent.
bool MaintenanceToolDlg::ConfirmCampaign(uint32_t checked) {
  uint32_t improper = 0;
  for (const CCampaignReport::Device& device : campaign_.Report().Devices()) {
    if (!device.refused && device.markedState == kUpdateImproperVersion) ++improper;
  }
  std::string text = CampaignConfirmationText(checked, updater_.FirmwareVersion(), improper,
                                              static_cast<uint32_t>(devicesAtOnce_->value()),
                                              static_cast<uint32_t>(canary_->value()));
  text += "\n\n" + FirmwareDigestText(updater_);
  return CDialogSeam::Ask(this, QString::fromStdString(NeutraliseForWindow(text)), kUpdateTitle);
}

// The worker stops at its next check; its done message ends the campaign.
// While devices are still brought back, the button gives up on them after
// a confirmation.
void MaintenanceToolDlg::StopUpdate() {
  if (campaign_.Stopping()) {
    if (!campaign_.CanGiveUp() || !CDialogSeam::Ask(this, kGiveUpText, kUpdateTitle)) return;
    campaign_.GiveUp();
    update_->setText(kStoppingButton);
    update_->setEnabled(false);
    OnCampaignProgress(campaign_.Progress(), false);
    return;
  }
  campaign_.RequestStop();
  const bool restarting = campaign_.CanGiveUp();
  update_->setText(restarting ? kGiveUpButton : kStoppingButton);
  update_->setEnabled(restarting);
  OnCampaignProgress(campaign_.Progress(), false);
}

void MaintenanceToolDlg::OnCampaignProgress(const CampaignProgress& progress, bool) {
  statusLine_->setText(QString::fromStdString(FormatCampaignProgress(progress)));
  statusLine_->show();
  // Once a second at most: 256 rows change far more often than that.
  if (progress.severalAtOnce) list_->MarkRunningRows(updater_.RunningKeys());
}

void MaintenanceToolDlg::OnCampaignEnded(bool stoppedByUser) {
  SetFinishedReport(
      campaign_.Report().ToJson(updater_.GetCounters(), stoppedByUser, campaign_.Firmware()));
  campaignTick_->stop();
  stopArm_->stop();
  EnableCommands(WindowPhase::Idle);
  // Back to the caption with its Alt shortcut and the window's own title.
  update_->setText(kUpdateButtonFirst);
  setWindowTitle(kMainTitle);
  OnCampaignProgress(campaign_.Progress(), false);
  RefreshDetail();
  const CFWUpdater::Counters counts = updater_.GetCounters();
  const CampaignEndNotice notice = MakeCampaignEndNotice(
      counts.selected, counts.succeeded, counts.failed, counts.improper, stoppedByUser);
  ShowDesktopNotice(this, QString::fromStdString(notice.title),
                    QString::fromStdString(notice.body));
}

void MaintenanceToolDlg::OnHistoryNotice(const std::string& text) {
  CDialogSeam::ShowMessage(this, text.c_str(), kUpdateTitle, 0);
}

void MaintenanceToolDlg::OnUpdateProcessing(const UpdateProcessingMessage& record) {
  std::string host = NeutraliseForWindow(FieldText(record.text));
  QString title =
      QString::fromStdString(updater_.DevicesAtOnce() > 1 ? ProcessingDevicesTitle(host.c_str())
                                                          : ProcessingTitle(host.c_str()));
  // Qt reads "[*]" in a title as the unsaved-changes mark; doubled, a host
  // name shows as it stands.
  title.replace("[*]", "[*][*]");
  setWindowTitle(title);
}

void MaintenanceToolDlg::OnBrowseFirmware() {
  // The folder of the file on show, else the one chosen last time.
  std::string folder = FirmwareStartFolder(firmwarePath_->text().toStdString());
  if (firmwarePath_->text().isEmpty() && !settings_.LastFirmwareFolder().empty())
    folder = settings_.LastFirmwareFolder();
  FileDialogCall call{this, kFirmwareDialogTitle, QString::fromStdString(folder),
                      CDialogSeam::QtFilter(kFirmwareFilter), kFirmwareExtension};
  QString path = CDialogSeam::GetOpenFileName(call);
  if (path.isEmpty()) return;
  RememberFolder(path, &CSettings::SetLastFirmwareFolder);
  firmwarePath_->setText(path);
  // The digest is the one of the file read at the start of a campaign.
  firmwarePath_->setToolTip(QString());
  std::string shown = firmwarePath_->text().left(int(kFirmwarePathChars)).toStdString();
  if (updater_.CheckFirmwareFile(shown.c_str())) {
    ShowFirmwareVersion();
    CheckFirmwareTrust();
    return;
  }
  ShowFirmwareRefusal();
  ShowFirmwareTrust();
}

void MaintenanceToolDlg::ShowFirmwareVersion() {
  const std::string text = updater_.HasFirmware() && !firmwarePath_->text().isEmpty()
                               ? FirmwareVersionText(updater_.FirmwareVersion())
                               : std::string();
  firmwareVersion_->setText(QString::fromStdString(NeutraliseForWindow(text)));
  firmwareVersion_->setVisible(!text.empty());
}

void MaintenanceToolDlg::RememberFolder(const QString& path,
                                        void (CSettings::*set)(const std::string&)) {
  (settings_.*set)(QFileInfo(path).absolutePath().toStdString());
  // A settings file that cannot be written costs only the folder.
  (void)settings_.Save();
}

void MaintenanceToolDlg::ShowFirmwareRefusal() {
  QString text = kImproperFirmwareText;
  const std::string& refusal = updater_.FirmwareRefusal();
  if (!refusal.empty()) text += "\n\n" + QString::fromStdString(refusal);
  CDialogSeam::ShowMessage(this, text, kUpdateTitle, 0);
  firmwarePath_->clear();
  ShowFirmwareVersion();
}

void MaintenanceToolDlg::OnAddManually() {
  CAddQuintorDlg dialog(updater_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  uint32_t key = kRowKeyNotSet;
  table_.AddDeviceRow(updater_, key, dialog.Address(), dialog.Record(), true);
  ShowSearchResult();
}

void MaintenanceToolDlg::OnImportAddresses() {
  FileDialogCall call{this, kImportDialogTitle,
                      QString::fromStdString(settings_.LastImportFolder()),
                      CDialogSeam::QtFilter(kImportFilter), kImportExtension};
  QString path = CDialogSeam::GetOpenFileName(call);
  if (path.isEmpty()) return;
  RememberFolder(path, &CSettings::SetLastImportFolder);
  CImportDialog dialog(updater_, this);
  dialog.SetImportFile(path);
  dialog.exec();
  dialog.Import().AppendResults(table_, updater_);
  ShowSearchResult();
  std::string summary = dialog.Import().SummaryText();
  if (summary.empty()) return;
  QString details;
  for (const ImportLineNote& note : dialog.Import().LineNotes()) {
    details += QString::fromStdString(FormatImportLineNote(note, NeutraliseForWindow)) + "\n";
  }
  CDialogSeam::ShowMessage(nullptr, QString::fromStdString(summary), kSummaryTitle, 0, details);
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

void MaintenanceToolDlg::keyPressEvent(QKeyEvent* event) {
  // Escape is easily hit by accident; the list it would throw away is not.
  const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
  if (escape && !campaign_.Running() && table_.ShownRowCount() > 0) {
    event->accept();
    if (CDialogSeam::Ask(this, kCloseWithRowsText, kMainTitle)) OnClose();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MaintenanceToolDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  OnClose();
}
