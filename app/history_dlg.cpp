/*
 * Shows stored campaigns in three linked panes, where the selection in one fills the next. Reload
 * fills list_ and the campaign table, ShowCampaign reads the selected campaign's devices into
 * shown_, and ShowTexts prints the current device's texts. Table rows serve as indexes into these
 * two vectors, so a table and its vector must be filled together and in the same order. The
 * database is opened for each read and not held in between. Copy and the exports take their data
 * from the vectors, not from the table cells, and so do not pass through the escaping in Fill.
 */
#include "app/history_dlg.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/dialog_seam.h"
#include "frontend/history_rows.h"
#include "frontend/json_writer.h"
#include "frontend/row_output.h"
#include "frontend/text_escape.h"
#include "platform/private_file.h"

namespace {

constexpr const char* kHistoryTitle = "Campaign History";

// Lines as the window shows them: texts from devices with their format
// characters made visible.
void Fill(QTableWidget* table, const TextLines& lines) {
  // The first line holds the headings, the others are data: four lines give three table rows, with
  // lines[1] in row 0. Empty input is tested separately because size() - 1 would wrap around at
  // zero. Clearing can also change the selection and so run ShowCampaign or ShowTexts in the
  // middle of a refill; the vector behind the table must therefore be up to date before Fill is
  // called.
  table->clear();
  table->setRowCount(lines.empty() ? 0 : static_cast<int>(lines.size() - 1));
  table->setColumnCount(lines.empty() ? 0 : static_cast<int>(lines[0].size()));
  QStringList headings;
  if (!lines.empty()) {
    for (const std::string& heading : lines[0]) headings << QString::fromStdString(heading);
  }
  table->setHorizontalHeaderLabels(headings);
  for (size_t row = 1; row < lines.size(); ++row) {
    for (size_t column = 0; column < lines[row].size(); ++column) {
      auto* item =
          new QTableWidgetItem(QString::fromStdString(NeutraliseForWindow(lines[row][column])));
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      table->setItem(static_cast<int>(row - 1), static_cast<int>(column), item);
    }
  }
  table->resizeColumnsToContents();
}

QTableWidget* MakeTable(QWidget* parent, const char* name) {
  auto* table = new QTableWidget(parent);
  table->setObjectName(name);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  table->setWordWrap(false);
  return table;
}

QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // QDialog makes its push buttons auto-default, so without this Enter pressed in a table could
  // trigger one of them.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

CHistoryDlg::CHistoryDlg(std::function<void(int64_t)> retry, bool retryAllowed, QWidget* parent)
    : QDialog(parent), onRetry_(std::move(retry)), retryAllowed_(retryAllowed) {
  setObjectName("HistoryDlg");
  setWindowTitle(kHistoryTitle);
  setSizeGripEnabled(true);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  summary_ = new QLabel(this);
  summary_->setObjectName("historySummary");
  summary_->setTextFormat(Qt::PlainText);
  campaigns_ = MakeTable(this, "historyCampaigns");
  campaigns_->setSelectionMode(QAbstractItemView::SingleSelection);
  devices_ = MakeTable(this, "historyDevices");
  devices_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  texts_ = new QPlainTextEdit(this);
  texts_->setObjectName("historyTexts");
  texts_->setReadOnly(true);
  texts_->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(campaigns_);
  splitter->addWidget(devices_);
  splitter->addWidget(texts_);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);
  splitter->setStretchFactor(2, 1);

  copy_ = Button(this, "&Copy", "historyCopy");
  exportCsv_ = Button(this, "Export &CSV...", "historyExportCsv");
  exportJson_ = Button(this, "Export &JSON...", "historyExportJson");
  retry_ = Button(this, "&Retry failed", "historyRetry");
  retry_->setToolTip("Update again the devices of this campaign that did not finish");
  auto* close = Button(this, "Close", "historyClose");
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {copy_, exportCsv_, exportJson_, retry_}) buttons->addWidget(button);
  buttons->addStretch(1);
  buttons->addWidget(close);

  auto* root = new QVBoxLayout(this);
  root->addWidget(summary_);
  root->addWidget(splitter, 1);
  root->addLayout(buttons);

  connect(campaigns_, &QTableWidget::itemSelectionChanged, this, &CHistoryDlg::ShowCampaign);
  connect(devices_, &QTableWidget::itemSelectionChanged, this, &CHistoryDlg::ShowTexts);
  connect(copy_, &QPushButton::clicked, this, &CHistoryDlg::CopySelection);
  connect(exportCsv_, &QPushButton::clicked, this, &CHistoryDlg::ExportCsv);
  connect(exportJson_, &QPushButton::clicked, this, &CHistoryDlg::ExportJson);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The id is read while the selection still stands. accept() then hides the dialog before the
  // callback runs, so the retry does not start behind this window.
  connect(retry_, &QPushButton::clicked, this, [this] {
    const int64_t id = SelectedCampaign();
    if (id <= 0 || !onRetry_) return;
    accept();
    onRetry_(id);
  });

  // Most of a small screen, never more than it has.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The wished size follows the font and each side is limited on its own. With a line height of 20
  // it is 1400 by 800; where 1280 by 1024 pixels are available, that becomes 1152 by 800.
  const int line = fontMetrics().height();
  resize(QSize(line * 70, line * 40).boundedTo(screen.size() * 0.9));
  // Comes last because it writes to the summary, the panes and the buttons, which all have to
  // exist by then.
  Reload();
}

bool CHistoryDlg::Reload() {
  history::CHistory db;
  std::string error;
  // Emptied before the read, so when the history cannot be opened the table does not show earlier
  // campaigns beside the error.
  list_.clear();
  bool ok = db.Open(history::CHistory::DefaultFolder(), false, false, error) &&
            db.ListCampaigns({}, list_, error);
  Fill(campaigns_, CampaignLines(list_, false));
  const std::string count =
      list_.size() == 1 ? "1 campaign" : std::to_string(list_.size()) + " campaigns";
  std::string summary = ok ? count + " in " + db.Path() : "The history cannot be read: " + error;
  if (!db.Notice().empty()) summary += "\n" + db.Notice();
  summary_->setText(QString::fromStdString(NeutraliseForWindow(summary)));
  if (!list_.empty()) campaigns_->selectRow(0);
  // Called directly because an empty list has no row to select and so may send no signal; the
  // device pane and the buttons must still be brought in line with it.
  ShowCampaign();
  return ok;
}

int64_t CHistoryDlg::SelectedCampaign() const {
  // A current row can remain while nothing is selected, so both are required. The range check
  // protects the index into list_. Zero stands for no campaign, and the callers accept only ids
  // above zero.
  const int row = campaigns_->currentRow();
  const auto selected = campaigns_->selectionModel()->selectedRows();
  if (selected.isEmpty() || row < 0 || row >= static_cast<int>(list_.size())) return 0;
  return list_[static_cast<size_t>(row)].id;
}

void CHistoryDlg::ShowCampaign() {
  // Emptied first, so without a selection, or when the database cannot be opened, the devices of
  // the campaign shown before can be neither displayed nor exported under the new one.
  shown_.clear();
  const int64_t id = SelectedCampaign();
  if (id > 0) {
    history::CHistory db;
    std::string error;
    if (!db.Open(history::CHistory::DefaultFolder(), false, false, error) ||
        !db.CampaignDevices(id, shown_, error))
      CDialogSeam::ShowMessage(this, QString::fromStdString(error), kHistoryTitle, kIconWarning);
  }
  Fill(devices_, DeviceLines(shown_, false));
  if (!shown_.empty()) devices_->selectRow(0);
  // Retry needs the caller's permission, a callback and at least one device whose end state calls
  // for it. One such device among twenty is enough; a campaign where none needs it leaves the
  // button off.
  bool retryable = false;
  for (const history::DeviceRecord& device : shown_) retryable |= NeedsRetry(device.endState);
  retry_->setEnabled(retryAllowed_ && onRetry_ && retryable);
  // These depend on a selected campaign alone, so they stay on when it has no devices.
  for (QPushButton* button : {copy_, exportCsv_, exportJson_}) button->setEnabled(id > 0);
  // Needed for a campaign without devices: no row gets selected then, and the texts of the last
  // device would otherwise remain.
  ShowTexts();
}

void CHistoryDlg::ShowTexts() {
  QString text;
  // Follows the current row, not the selection: with several devices selected, the pane shows the
  // texts of the one that has the focus. Without a valid row it is emptied.
  const int row = devices_->currentRow();
  if (row >= 0 && row < static_cast<int>(shown_.size())) {
    for (const history::StatusText& line : shown_[static_cast<size_t>(row)].texts) {
      text += QString::fromStdString(
                  NeutraliseForWindow(line.time + "  " + line.cell + ": " + line.text)) +
              "\n";
    }
  }
  texts_->setPlainText(text);
}

// The selected devices, or the whole campaign, tab-separated with headings.
void CHistoryDlg::CopySelection() {
  std::vector<history::DeviceRecord> devices;
  // The devices are copied in the order selectedRows returns them, which depends on how they were
  // selected and need not be the order of the table.
  for (const QModelIndex& index : devices_->selectionModel()->selectedRows()) {
    if (index.row() < static_cast<int>(shown_.size()))
      devices.push_back(shown_[static_cast<size_t>(index.row())]);
  }
  if (devices.empty()) devices = shown_;
  QString text;
  for (const auto& line : DeviceLines(devices, false)) {
    QStringList cells;
    for (const std::string& cell : line) cells << QString::fromStdString(cell);
    text += cells.join('\t') + "\n";
  }
  QApplication::clipboard()->setText(text);
}

void CHistoryDlg::ExportCsv() {
  // Writes all devices in shown_, whatever is selected in the device table, unlike CopySelection.
  // A cancelled dialog gives an empty path and nothing is written.
  const int64_t id = SelectedCampaign();
  if (id <= 0) return;
  FileDialogCall call{this,      "Export Campaign as CSV",
                      QString(), CDialogSeam::QtFilter("CSV files (*.csv)|*.csv|"),
                      "csv",     true};
  const QString path = CDialogSeam::GetSaveFileName(call);
  if (path.isEmpty()) return;
  std::string error;
  if (!platform::WriteFileAtomically(path.toStdString(), FormatCsv(DeviceLines(shown_, false)),
                                     false, error))
    CDialogSeam::ShowMessage(this, QString::fromStdString(error), kHistoryTitle, kIconWarning);
}

void CHistoryDlg::ExportJson() {
  // This row becomes an index into list_ further down. It is valid there only because
  // SelectedCampaign, tested next, returns 0 for a row outside the list, so the test must stay
  // ahead of the use.
  const int row = campaigns_->currentRow();
  if (SelectedCampaign() <= 0) return;
  FileDialogCall call{this,      "Export Campaign as JSON",
                      QString(), CDialogSeam::QtFilter("JSON files (*.json)|*.json|"),
                      "json",    true};
  const QString path = CDialogSeam::GetSaveFileName(call);
  if (path.isEmpty()) return;
  CJsonWriter json(2);
  WriteCampaignWithDevicesJson(json, list_[static_cast<size_t>(row)], shown_);
  std::string error;
  if (!platform::WriteFileAtomically(path.toStdString(), json.Text() + "\n", false, error))
    CDialogSeam::ShowMessage(this, QString::fromStdString(error), kHistoryTitle, kIconWarning);
}
