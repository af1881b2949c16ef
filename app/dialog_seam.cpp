/*
 * Puts message boxes, questions and file dialogs behind replaceable handlers. Each call looks at
 * its handler first: when one is set, it gets the arguments and no Qt dialog is created; otherwise
 * a modal Qt dialog runs and the call returns once it is closed. Opening and saving share one
 * handler and differ by the save flag. Handlers are process-wide and stay until replaced, so one
 * left behind also answers later calls.
 */
#include "app/dialog_seam.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <utility>

namespace {
// The static is created on first use, so a handler can be set during static initialisation in
// whatever order the files come. It is returned by reference because the setter assigns through
// it.
std::function<void(const MessageBoxCall&)>& MessageHandler() {
  static std::function<void(const MessageBoxCall&)> handler;
  return handler;
}
std::function<QString(const FileDialogCall&)>& FileHandler() {
  static std::function<QString(const FileDialogCall&)> handler;
  return handler;
}
std::function<bool(const MessageBoxCall&)>& QuestionHandler() {
  static std::function<bool(const MessageBoxCall&)> handler;
  return handler;
}
}  // namespace

void CDialogSeam::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                              uint32_t flags, const QString& details) {
  if (MessageHandler()) {
    MessageHandler()({owner, text, caption, flags, details});
    return;
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Bits 4 to 7 alone choose the icon: 0x30 gives the warning, and so would 0x31. A value without
  // a case leaves the box with no icon.
  switch (flags & 0xF0) {
    case kIconStop:
      icon = QMessageBox::Critical;
      break;
    case kIconWarning:
      icon = QMessageBox::Warning;
      break;
    case kIconInformation:
      icon = QMessageBox::Information;
      break;
  }
  QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
  // Device texts end up here: never let them be read as markup.
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);  // always plain text
  // A tab marks a text with columns. The label is found by the object name Qt gives it; if there
  // is no such label, the box keeps its normal font.
  if (text.contains('\t')) {
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
      label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
  }
  box.exec();
}

bool CDialogSeam::Ask(QWidget* owner, const QString& text, const QString& caption) {
  if (QuestionHandler()) return QuestionHandler()({owner, text, caption, 0, QString()});
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
  box.setTextFormat(Qt::PlainText);
  // Enter answers No unless the user moves to Yes, and Escape counts as No too.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString CDialogSeam::GetOpenFileName(const FileDialogCall& call) {
  if (FileHandler()) return FileHandler()(call);
  QFileDialog dialog(call.owner, call.title, call.folder, call.filter);
  dialog.setFileMode(call.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setAcceptMode(call.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(call.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return QString();
  QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

// Sets the flag on a copy, so the caller's own value does not matter and a file handler sees save
// as true.
QString CDialogSeam::GetSaveFileName(const FileDialogCall& call) {
  FileDialogCall saving = call;
  saving.save = true;
  return GetOpenFileName(saving);
}

QString CDialogSeam::QtFilter(const char* classicFilter) {
  QStringList parts = QString::fromUtf8(classicFilter).split('|');
  QStringList filters;
  // Parts come in pairs of text and pattern, and the text is kept. "A (*.a)|*.a|B (*.b)|*.b|"
  // splits into five parts, the last one empty; i takes 0 and 2, giving "A (*.a);;B (*.b)". The
  // bound leaves out a last part that has no partner.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!parts[i].isEmpty()) filters << parts[i];
  }
  return filters.join(";;");
}

void CDialogSeam::SetMessageHandler(std::function<void(const MessageBoxCall&)> handler) {
  MessageHandler() = std::move(handler);
}

void CDialogSeam::SetFileHandler(std::function<QString(const FileDialogCall&)> handler) {
  FileHandler() = std::move(handler);
}

void CDialogSeam::SetQuestionHandler(std::function<bool(const MessageBoxCall&)> handler) {
  QuestionHandler() = std::move(handler);
}
