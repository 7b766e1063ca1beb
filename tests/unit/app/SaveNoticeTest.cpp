// The save notice on a private session bus of the test's own, with a fake
// notification service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <vector>

#include "app/SaveNotice.h"

namespace tessaview::app {
namespace {

// A dbus-daemon of this test; `address` empty when it did not start.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (!process_.canReadLine() && t.elapsed() < 5000) process_.waitForReadyRead(100);
    address = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PrivateBus() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  QString address;

 private:
  QProcess process_;
};

// Takes the Notify calls and answers each with its number.
class FakeNotifications final : public QDBusVirtualObject {
 public:
  std::vector<QList<QVariant>> calls;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String(kNotificationsService) || message.member() != QLatin1String("Notify"))
      return false;
    calls.push_back(message.arguments());
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(calls.size()))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

TEST(SaveNotice, GoesToTheNotificationServiceWhereOneRuns) {
  PrivateBus bus;
  if (bus.address.isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("tv-client"));
  ASSERT_TRUE(client.isConnected()) << client.lastError().message().toStdString();

  // Nobody shows notifications yet: nothing is sent (and none is started).
  EXPECT_FALSE(NotifySavedOverBus(client, QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi")));

  FakeNotifications fake;
  QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("tv-service"));
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake));
  ASSERT_TRUE(service.registerService(QLatin1String(kNotificationsService)));
  EXPECT_TRUE(NotifySavedOverBus(client, QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi")));
  QElapsedTimer t;
  t.start();
  while (fake.calls.empty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(fake.calls.size(), 1u);
  const QList<QVariant>& a = fake.calls[0];
  ASSERT_EQ(a.size(), 8);
  EXPECT_EQ(a[0].toString(), "Tessaview");  // the program
  EXPECT_EQ(a[1].toUInt(), 0u);             // a new notice, replacing none
  EXPECT_EQ(a[3].toString(), "Tessaview 1.0");
  EXPECT_EQ(a[4].toString(), "Saved /videos/a.avi");
  EXPECT_EQ(a[7].toInt(), -1);  // the service's own time-out

  service.unregisterService(QLatin1String(kNotificationsService));
  service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("tv-service"));
  QDBusConnection::disconnectFromBus(QStringLiteral("tv-client"));
}

TEST(SaveNotice, NothingWithoutABus) {
  QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tv-bus"),
                                                       QStringLiteral("tv-none"));
  EXPECT_FALSE(NotifySavedOverBus(none, QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi")));
  QDBusConnection::disconnectFromBus(QStringLiteral("tv-none"));
}

}  // namespace
}  // namespace tessaview::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
