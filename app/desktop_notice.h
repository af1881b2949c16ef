#pragma once

#include <QString>

class QWidget;

// A desktop notification (org.freedesktop.Notifications on the session bus)
// for a campaign that ended while the user looked elsewhere. Nothing when
// window is the active window, or when no notification service runs; the
// call never waits for the service. True when the notice was sent.
bool ShowDesktopNotice(const QWidget* window, const QString& title, const QString& body);
