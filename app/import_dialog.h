#pragma once

#include <QDialog>

#include "app/qt_window_link.h"
#include "frontend/address_import.h"
#include "frontend/import_controller.h"

class CFWUpdater;
class QProgressBar;
class QPushButton;

// Progress of an address import; the worker runs while the dialog is up.
class CImportDialog : public QDialog, private CImportSink {
 public:
  CImportDialog(CFWUpdater& updater, QWidget* parent = nullptr);
  // For tests: the import with checks of their own.
  CImportDialog(ImportChecks checks, QWidget* parent = nullptr);
  ~CImportDialog() override;

  void SetImportFile(const QString& path) { import_.SetImportFile(path.toStdString()); }
  CAddressImport& Import() { return import_; }
  QProgressBar* Progress() const { return progress_; }
  void StopImportWorker();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;  // Cancel, Escape and the close box
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  void OnImportProgress(int position) override;
  void OnImportEnded() override;

  CAddressImport import_;
  CImportController controller_{import_, *this};
  CQtWindowLink link_;
  QProgressBar* progress_ = nullptr;
  bool started_ = false;
};
