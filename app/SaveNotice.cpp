#include "app/SaveNotice.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tessaview::app {

bool NotifySavedOverBus(const QDBusConnection& bus, const QString& title, const QString& file) {
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon || !daemon->isServiceRegistered(QString::fromLatin1(kNotificationsService)).value()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService),
                                                     QStringLiteral("/org/freedesktop/Notifications"),
                                                     QString::fromLatin1(kNotificationsService), QStringLiteral("Notify"));
  call.setAutoStartService(false);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tessaview"));
  call << QStringLiteral("Tessaview") << 0u << QStringLiteral("tessaview") << title << "Saved " + file
       << QStringList() << hints << -1;
  return bus.send(call);
}

}  // namespace tessaview::app
