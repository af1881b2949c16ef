/*
 * Runs an address import behind a progress bar and closes when it ends. The first show starts the
 * controller; posted messages arrive in event() and go to its Dispatch, while the sink methods
 * move the bar and close the dialog. Cancel, the close box and the end of the import all lead to
 * reject, which stops the worker before the dialog is hidden.
 */
#include "app/import_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include "platform/window_messages.h"
#include "update/fw_updater.h"

namespace {
// The bar's length, in average characters.
constexpr int kBarChars = 44;
}  // namespace

CImportDialog::CImportDialog(CFWUpdater& updater, QWidget* parent)
    : CImportDialog(DefaultImportChecks(&updater), parent) {}

CImportDialog::CImportDialog(ImportChecks checks, QWidget* parent)
    : QDialog(parent), import_(std::move(checks)), link_(this) {
  Build();
}

CImportDialog::~CImportDialog() {
  // Covers a dialog destroyed without being closed. The worker must stop before the link is
  // detached and the members go, since the controller was given both import_ and link_.
  StopImportWorker();
  link_.Detach();
}

void CImportDialog::Build() {
  setObjectName("ImportDialog");
  setWindowTitle("Import");
  setModal(true);
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setMinimumWidth(progress_->fontMetrics().averageCharWidth() * kBarChars);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  auto* root = new QHBoxLayout(this);
  root->addWidget(progress_, 1);
  root->addWidget(cancel);
  root->setSizeConstraint(QLayout::SetFixedSize);
  connect(cancel, &QPushButton::clicked, this, &CImportDialog::reject);
}

void CImportDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog hidden and shown again gets this event once more; the flag keeps the import to one
  // start.
  if (started_) return;
  started_ = true;
  progress_->setRange(0, 100);
  controller_.Start(&link_);
}

void CImportDialog::StopImportWorker() {
  // Gives Stop a way to deliver posted events while the event loop is held up by this call.
  // Delivery can enter event() again from inside Stop.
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
  // The event is refused and reject hides the dialog instead, so the close box stops the worker as
  // Cancel does.
  event->ignore();
  reject();
}
