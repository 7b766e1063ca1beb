#pragma once
// The saved file announced through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for desktops without a
// tray to show a message.  UI thread.
#include <QDBusConnection>
#include <QString>

namespace tessaview::app {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";

// Asks the service on `bus` to show "Saved <file>" under `title`; false
// (nothing sent) when the bus is not connected or no notification service
// runs on it.  Does not wait for the service's answer and starts no service.
bool NotifySavedOverBus(const QDBusConnection& bus, const QString& title, const QString& file);

}  // namespace tessaview::app
