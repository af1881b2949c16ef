/*
 * Prompts for a password and ends with an accepted result only when the settings confirm the typed
 * text. The OK handler asks the settings for a problem first, then has them check the text; a
 * failure at either step shows a message and leaves the dialog open.
 */
#include "app/password_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialog_seam.h"
#include "frontend/update_commands.h"
#include "platform/settings.h"

namespace {
// Room for a long password, in average characters.
constexpr int kFieldChars = 24;
}  // namespace

CPasswordDlg::CPasswordDlg(const CSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setObjectName("PasswordDlg");
  setWindowTitle("Enter Password");
  setModal(true);
  auto* label = new QLabel("Password:", this);
  label->setTextFormat(Qt::PlainText);
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMinimumWidth(password_->fontMetrics().averageCharWidth() * kFieldChars);
  label->setBuddy(password_);
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("ok");
  // Enter in the field clicks this button, so it takes the same path through accept().
  ok_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ok_, QDialogButtonBox::AcceptRole);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  auto* form = new QFormLayout;
  form->addRow(label, password_);
  auto* root = new QVBoxLayout(this);
  root->addLayout(form);
  root->addWidget(buttons);
  root->setSizeConstraint(QLayout::SetFixedSize);  // the label always whole
  // The button box's own accepted and rejected signals stay unconnected; wiring them as well would
  // run accept() twice for one click.
  connect(ok_, &QPushButton::clicked, this, &CPasswordDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CPasswordDlg::reject);
  password_->setFocus();
}

void CPasswordDlg::accept() {
  // A non-empty text refuses whatever was typed, before any comparison.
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
  // Without QDialog::accept() the dialog stays open, and the field keeps its text.
  CDialogSeam::ShowMessage(this, kWrongPasswordText, kApplicationName, kIconStop);
}
