#include "app/import_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>

#include "app/dialog_units.h"
#include "update/fw_updater.h"

CImportDialog::CImportDialog(CFWUpdater& updater, QWidget* parent)
    : CImportDialog(DefaultImportChecks(&updater), parent) {}

CImportDialog::CImportDialog(ImportChecks checks, QWidget* parent)
    : QDialog(parent), import_(std::move(checks)), link_(this) {
  Build();
}

CImportDialog::~CImportDialog() {
  StopImportWorker();
  link_.Detach();
}

void CImportDialog::Build() {
  setObjectName("ImportDialog");
  setWindowTitle("Import");
  setModal(true);
  QFontMetrics metrics(font());
  setFixedSize(DialogUnitsToPixels(metrics, 0, 0, 310, 32).size());
  progress_ = new QProgressBar(this);
  progress_->setGeometry(DialogUnitsToPixels(metrics, 20, 6, 172, 14));
  progress_->setTextVisible(false);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  cancel->setGeometry(DialogUnitsToPixels(metrics, 233, 7, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &CImportDialog::reject);
}

void CImportDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  progress_->setRange(0, 100);
  controller_.Start(&link_);
}

void CImportDialog::StopImportWorker() {
  controller_.Stop([] { QCoreApplication::sendPostedEvents(); });
}

bool CImportDialog::event(QEvent* event) {
  auto* posted = CPostedMessageEvent::From(event);
  if (posted == nullptr) return QDialog::event(event);
  controller_.Dispatch(posted->Message());
  return true;
}

void CImportDialog::OnImportProgress(int position) {
  progress_->setValue(position);
}

void CImportDialog::OnImportEnded() {
  // The worker is done: the default close handling cancels the dialog.
  reject();
}

void CImportDialog::reject() {
  StopImportWorker();
  QDialog::reject();
}

void CImportDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}
