#include "app/qt_window_link.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/dialog_seam.h"

QEvent::Type CPostedMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void CQtWindowLink::Detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = nullptr;
}

bool CQtWindowLink::Post(uint32_t message, PostedRecord record) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!window_) return false;  // the record goes with this frame
  QCoreApplication::postEvent(window_, new CPostedMessageEvent(message, std::move(record)));
  return true;
}

void CQtWindowLink::ShowMessageBox(const std::string& text, const std::string& caption,
                                   uint32_t flags) {
  QWidget* owner = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    owner = window_;
  }
  QString qtText = QString::fromStdString(text);
  QString qtCaption = QString::fromStdString(caption);
  if (!owner || QThread::currentThread() == owner->thread()) {
    CDialogSeam::ShowMessage(owner, qtText, qtCaption, flags);
    return;
  }
  QMetaObject::invokeMethod(
      owner,
      [owner, qtText, qtCaption, flags] {
        CDialogSeam::ShowMessage(owner, qtText, qtCaption, flags);
      },
      Qt::BlockingQueuedConnection);
}
