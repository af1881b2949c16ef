#include "app/add_quintor_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialog_seam.h"
#include "app/dialog_units.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/manual_add.h"
#include "update/fw_updater.h"

namespace {
constexpr const char* kTitle = "Add QUINTOR";
}

CAddQuintorDlg::CAddQuintorDlg(CFWUpdater& updater, QWidget* parent)
    : QDialog(parent), updater_(updater) {
  setObjectName("AddQuintorDlg");
  setModal(true);
  QFontMetrics metrics(font());
  setFixedSize(DialogUnitsToPixels(metrics, 0, 0, 262, 67).size());
  addressText_ = new QLineEdit(this);  // first control: it takes the focus
  addressText_->setObjectName("address");
  addressText_->setGeometry(DialogUnitsToPixels(metrics, 74, 19, 168, 14));
  auto* label = new QLabel("IP-Address:", this);
  label->setGeometry(DialogUnitsToPixels(metrics, 16, 20, 48, 11));
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("ok");
  ok_->setDefault(true);
  ok_->setGeometry(DialogUnitsToPixels(metrics, 150, 46, 50, 14));
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cancel");
  cancel_->setGeometry(DialogUnitsToPixels(metrics, 205, 46, 50, 14));
  connect(ok_, &QPushButton::clicked, this, &CAddQuintorDlg::accept);
  connect(cancel_, &QPushButton::clicked, this, &CAddQuintorDlg::reject);
  SetTitleSuffix(QString());
  addressText_->setFocus();
}

void CAddQuintorDlg::SetTitleSuffix(const QString& suffix) {
  setWindowTitle(suffix.isEmpty() ? QString(kTitle) : QString(kTitle) + " " + suffix);
}

void CAddQuintorDlg::EnableButtons(bool enable) {
  ok_->setEnabled(enable);
  cancel_->setEnabled(enable);
}

void CAddQuintorDlg::accept() {
  std::string text = addressText_->text().toStdString();
  SetTitleSuffix("(checking IP address...)");
  EnableButtons(false);
  repaint();  // the check blocks this thread: show the disabled buttons now
  // A checker of its own: the shared one serves the parser and subnet test.
  CUnicastIPChecker checker(&updater_);
  IPCheckResult result = checker.CheckIPText(text.c_str(), address_, record_);
  SetTitleSuffix(QString());
  EnableButtons(true);
  if (result == IPCheckResult::Ok) {
    QDialog::accept();
    return;
  }
  CDialogSeam::ShowMessage(this, IPCheckMessage(result), kTitle, kIconWarning);
}
