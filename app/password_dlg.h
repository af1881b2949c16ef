#pragma once

#include <QDialog>

class CSettings;
class QLineEdit;
class QPushButton;

// Asks for the update password; stays open after a wrong one.
class CPasswordDlg : public QDialog {
 public:
  CPasswordDlg(const CSettings& settings, QWidget* parent = nullptr);

  QLineEdit* PasswordField() const { return password_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void accept() override;  // the OK handler

 private:
  const CSettings& settings_;
  QLineEdit* password_;
  QPushButton* ok_;
};
