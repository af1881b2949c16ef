#include "app/qt_window_link.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/dialog_seam.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Qt passes posted events and queued calls to the window's thread under its
// own locks, which ThreadSanitizer cannot see in a Qt built without it; mark
// the same hand-over for it. No code in other builds.
void MarkHandedOver(const void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(what));
#else
  (void)what;
#endif
}

void MarkTakenOver(const void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(what));
#else
  (void)what;
#endif
}

// Message boxes go through Qt's own queued call, whose object we never see.
char g_messageBoxHandOver;

}  // namespace

CPostedMessageEvent::~CPostedMessageEvent() {
  // Also an event that was never delivered is freed on the window's thread.
  MarkTakenOver(this);
}

QEvent::Type CPostedMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

CPostedMessageEvent* CPostedMessageEvent::From(QEvent* event) {
  MarkTakenOver(event);
  if (event->type() != EventType()) return nullptr;
  return static_cast<CPostedMessageEvent*>(event);
}

void CQtWindowLink::Detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = nullptr;
}

bool CQtWindowLink::Post(uint32_t message, PostedRecord record) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!window_) return false;  // the record goes with this frame
  auto* event = new CPostedMessageEvent(message, std::move(record));
  MarkHandedOver(event);
  QCoreApplication::postEvent(window_, event);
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
  MarkHandedOver(&g_messageBoxHandOver);
  QMetaObject::invokeMethod(
      owner,
      [owner, qtText, qtCaption, flags] {
        MarkTakenOver(&g_messageBoxHandOver);
        CDialogSeam::ShowMessage(owner, qtText, qtCaption, flags);
      },
      Qt::BlockingQueuedConnection);
}
