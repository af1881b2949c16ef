#include "app/qt_window_link.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

#include "app/dialog_seam.h"
#include "platform/event.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Qt passes posted events to the window's thread under its own locks, which
// ThreadSanitizer cannot see in a Qt built without it; mark the same
// hand-over for it. No code in other builds.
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

// A message box asked for by another thread. The window's thread shows it;
// freeing the event, delivered or not, wakes the asker.
class CMessageBoxEvent : public QEvent {
 public:
  CMessageBoxEvent(QWidget* owner, QString text, QString caption, uint32_t flags,
                   std::shared_ptr<CManualResetEvent> done)
      : QEvent(EventType()),
        owner_(owner),
        text_(std::move(text)),
        caption_(std::move(caption)),
        flags_(flags),
        done_(std::move(done)) {}
  ~CMessageBoxEvent() override {
    MarkTakenOver(this);
    done_->Set();
  }
  static QEvent::Type EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  void Show() const { CDialogSeam::ShowMessage(owner_, text_, caption_, flags_); }

 private:
  QWidget* owner_;
  QString text_;
  QString caption_;
  uint32_t flags_;
  std::shared_ptr<CManualResetEvent> done_;
};

}  // namespace

class CQtWindowLink::MessageBoxRelay : public QObject {
 public:
  bool event(QEvent* event) override {
    MarkTakenOver(event);
    if (event->type() != CMessageBoxEvent::EventType()) return QObject::event(event);
    static_cast<CMessageBoxEvent*>(event)->Show();
    return true;
  }
};

CQtWindowLink::CQtWindowLink(QWidget* window)
    : window_(window), relay_(std::make_unique<MessageBoxRelay>()) {}

CQtWindowLink::~CQtWindowLink() = default;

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
  // Our own event rather than a blocking queued call: its hand-over can be
  // marked once the whole request is built.
  auto done = std::make_shared<CManualResetEvent>();
  auto* event = new CMessageBoxEvent(owner, qtText, qtCaption, flags, done);
  MarkHandedOver(event);
  QCoreApplication::postEvent(relay_.get(), event);
  done->Wait(CManualResetEvent::kInfinite);
}
