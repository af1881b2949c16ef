#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "app/dialog_seam.h"

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kIconName = "quintor-maintenance-tool";
constexpr int kServerTimeout = -1;  // the server's own choice
}  // namespace

bool ShowDesktopNotice(const QWidget* window, const QString& title, const QString& body) {
  if (window && window->isActiveWindow()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  // The body is read as markup by some servers; device texts never reach it,
  // only the counts, and it is escaped all the same.
  call << QString(kApplicationName) << 0u << QString(kIconName) << title << body.toHtmlEscaped()
       << QStringList() << QVariantMap() << kServerTimeout;
  return bus.send(call);  // no reply awaited: the window never blocks on it
}
