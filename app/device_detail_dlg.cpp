/*
 * Builds a read-only form once and refills it on request. The constructor creates a label for each
 * device column, one for the update state, a text box and an end-state label; Show then writes a
 * row and its campaign record into them. Neither argument is kept, only the row number, so the
 * window changes only when Show is called again. Cell and campaign texts pass through Shown on
 * their way to a widget.
 */
#include "app/device_detail_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "frontend/device_detail.h"
#include "frontend/text_escape.h"

namespace {

QString Shown(const std::string& text) {
  return QString::fromStdString(NeutraliseForWindow(text));
}

constexpr int kTextLines = 14;
constexpr int kTextChars = 90;

}  // namespace

CDeviceDetailDlg::CDeviceDetailDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("DeviceDetailDlg");
  // Closing the dialog deletes it, so a plain pointer kept elsewhere dangles afterwards; a
  // QPointer would turn null.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* form = new QFormLayout;
  for (int column = 0; column < kColumnCount; ++column) {
    fields_[column] = new QLabel(this);
    // Device texts are shown as they stand, never read as markup.
    fields_[column]->setTextFormat(Qt::PlainText);
    fields_[column]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString::fromUtf8(kDeviceColumns[column].heading) + ":", fields_[column]);
  }
  checked_ = new QLabel(this);
  form->addRow("Update:", checked_);
  texts_ = new QPlainTextEdit(this);
  texts_->setObjectName("campaignTexts");
  texts_->setReadOnly(true);
  texts_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Measured in the dialog's own font, so the box holds about 90 characters by 14 lines at
  // whatever font size is in use.
  texts_->setMinimumSize(fontMetrics().averageCharWidth() * kTextChars,
                         fontMetrics().height() * kTextLines);
  endState_ = new QLabel(this);
  endState_->setObjectName("endState");
  endState_->setTextFormat(Qt::PlainText);
  endState_->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  auto* root = new QVBoxLayout(this);
  root->addLayout(form);
  root->addWidget(new QLabel("This campaign:", this));
  root->addWidget(texts_, 1);
  root->addWidget(endState_);
  root->addWidget(buttons);
}

void CDeviceDetailDlg::Show(int row, const DeviceRow& cells, const CCampaignReport::Device* device,
                            bool running) {
  row_ = row;
  setWindowTitle("Device " + Shown(cells.cells[kColumnHostName]) + " (" +
                 Shown(cells.cells[kColumnAddress]) + ")");
  for (int column = 0; column < kColumnCount; ++column) {
    fields_[column]->setText(Shown(cells.cells[column]));
  }
  // The support mark is tested first: an unsupported row reads "not possible" even when its
  // checked flag is set.
  checked_->setText(cells.SupportMark == kSupportMarkUnsupported ? "not possible (No Support)"
                    : cells.checked                              ? "checked"
                                                                 : "not checked");
  // With a null device this stays empty, which clears the texts of a row shown earlier.
  QString texts;
  if (device) {
    for (const std::string& line : DeviceTextLines(*device)) texts += Shown(line) + "\n";
  }
  // Setting the text drops the user's selection and scroll position, so a repeated call with the
  // same texts leaves the box alone.
  if (texts != texts_->toPlainText()) {
    // Following the campaign: the newest line stays in view.
    texts_->setPlainText(texts);
    texts_->verticalScrollBar()->setValue(texts_->verticalScrollBar()->maximum());
  }
  endState_->setText(QString::fromStdString(EndStateWords(device, running)));
}
