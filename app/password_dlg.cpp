#include "app/password_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialog_seam.h"
#include "app/dialog_units.h"
#include "frontend/update_commands.h"
#include "platform/settings.h"

CPasswordDlg::CPasswordDlg(const CSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName("PasswordDlg");
  setWindowTitle("Enter Password");
  setModal(true);
  QFontMetrics metrics(font());
  setFixedSize(DialogUnitsToPixels(metrics, 0, 0, 262, 68).size());
  auto* label = new QLabel("Password:", this);
  label->setGeometry(DialogUnitsToPixels(metrics, 15, 22, 34, 8));
  label->setTextFormat(Qt::PlainText);
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setGeometry(DialogUnitsToPixels(metrics, 89, 20, 123, 14));
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("ok");
  ok_->setDefault(true);
  ok_->setGeometry(DialogUnitsToPixels(metrics, 150, 47, 50, 14));
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  cancel->setGeometry(DialogUnitsToPixels(metrics, 205, 47, 50, 14));
  connect(ok_, &QPushButton::clicked, this, &CPasswordDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CPasswordDlg::reject);
  password_->setFocus();
}

void CPasswordDlg::accept() {
  const std::string problem = settings_.UpdatePasswordProblem();
  if (!problem.empty()) {
    password_->clear();
    CDialogSeam::ShowMessage(this, QString::fromStdString(problem), kApplicationName, kIconStop);
    return;
  }
  if (settings_.CheckUpdatePassword(password_->text().toStdString())) {
    password_->clear();
    QDialog::accept();
    return;
  }
  CDialogSeam::ShowMessage(this, kWrongPasswordText, kApplicationName, kIconStop);
}
