#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

// Message box icons as the engine passes them.
constexpr uint32_t kIconStop = 0x10;
constexpr uint32_t kIconWarning = 0x30;
constexpr uint32_t kIconInformation = 0x40;

struct MessageBoxCall {
  QWidget* owner;
  QString text;
  QString caption;
  uint32_t flags;
  QString details;  // behind the box's "Show Details..." button; empty: none
};

struct FileDialogCall {
  QWidget* owner;
  QString title;
  QString folder;
  QString filter;  // Qt form, translated from the "text|pattern|" form
  QString defaultSuffix;
  bool save = false;  // a save dialog: the file may be new, overwriting is asked
};

// Every message box and file dialog of the windows goes through here, so
// tests can answer them without a modal loop. Texts are always plain text;
// a text whose lines are tabulated (label, tab, number) is set in the
// fixed-pitch font its padding was made for, so its columns line up.
class CDialogSeam {
 public:
  static void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                          uint32_t flags, const QString& details = QString());
  // A Yes/No question; true for Yes.
  static bool Ask(QWidget* owner, const QString& text, const QString& caption);
  // The chosen full path, empty when cancelled.
  static QString GetOpenFileName(const FileDialogCall& call);
  static QString GetSaveFileName(const FileDialogCall& call);

  // "Firmware files (*.qn)|*.qn|" -> "Firmware files (*.qn)".
  static QString QtFilter(const char* classicFilter);

  // Tests: answer instead of showing anything. Null restores the real dialogs.
  static void SetMessageHandler(std::function<void(const MessageBoxCall&)> handler);
  static void SetFileHandler(std::function<QString(const FileDialogCall&)> handler);
  static void SetQuestionHandler(std::function<bool(const MessageBoxCall&)> handler);
};

// Caption of boxes whose text names no title of their own.
constexpr const char* kApplicationName = "Valdren QUINTOR Maintenance Tool";
