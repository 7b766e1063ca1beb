// The save notice on a private session bus of the test's own, with a fake
// notification service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <vector>

#include "app/SaveNotice.h"

namespace tessaview::app {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";

// A dbus-daemon of this test; `address` empty when it did not start.  A
// notification service is installed for it to start on demand: a start
// leaves the file `StartedMark()`.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !dir_.isValid()) return;
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile c(config);
    if (!c.open(QIODevice::WriteOnly)) return;
    c.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen><servicedir>%1</servicedir>\n"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(dir_.path())
                .toUtf8());
    c.close();
    QFile s(dir_.filePath(QStringLiteral("notifications.service")));
    if (!s.open(QIODevice::WriteOnly)) return;
    s.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sh -c 'touch %1'\n")
                .arg(StartedMark())
                .toUtf8());
    s.close();
    process_.start(daemon,
                   {"--config-file=" + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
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
  QString StartedMark() const { return dir_.filePath(QStringLiteral("started")); }
  QString address;

 private:
  QTemporaryDir dir_;
  QProcess process_;
};

// Takes the Notify calls and answers each with an id of its own (41, 42,
// ...), or refuses them all.
class FakeNotifications final : public QDBusVirtualObject {
 public:
  static constexpr uint kFirstId = 41;
  bool refuse = false;
  std::vector<QList<QVariant>> calls;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String(kNotificationsService) || message.member() != QLatin1String("Notify"))
      return false;
    calls.push_back(message.arguments());
    connection.send(refuse ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                      QStringLiteral("no notices today"))
                           : message.createReply(QVariant::fromValue(kFirstId + uint(calls.size()) - 1)));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

// The fake, registered on the bus under the service's name.
class Service {
 public:
  explicit Service(const QString& address) : bus(QDBusConnection::connectToBus(address, QStringLiteral("tv-service"))) {
    ok = bus.registerVirtualObject(QLatin1String(kPath), &fake) &&
         bus.registerService(QLatin1String(kNotificationsService));
  }
  ~Service() {
    bus.unregisterService(QLatin1String(kNotificationsService));
    bus.unregisterObject(QLatin1String(kPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("tv-service"));
  }
  // The service's signals, from `from` (the service's own connection unless
  // another is given).
  void ActionInvoked(uint id, const QString& key) { ActionInvokedFrom(bus, id, key); }
  static void ActionInvokedFrom(const QDBusConnection& from, uint id, const QString& key) {
    from.send(QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kNotificationsService),
                                         QStringLiteral("ActionInvoked"))
              << id << key);
  }
  void Closed(uint id) {
    bus.send(QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kNotificationsService),
                                        QStringLiteral("NotificationClosed"))
             << id << 2u);
  }

  FakeNotifications fake;
  QDBusConnection bus;
  bool ok = false;
};

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(SaveNotice, OpensTheFolderOfANoticeTheServiceShows) {
  PrivateBus bus;
  if (bus.address.isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  Service service(bus.address);
  ASSERT_TRUE(service.ok);
  std::vector<QString> opened;
  int refused = 0;
  TSaveNotice notice([&](const QString& folder) { opened.push_back(folder); }, bus.address.toStdString());

  notice.Notify(QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi"), [&] { ++refused; });
  ASSERT_TRUE(WaitFor([&] { return notice.ShownNotices() == 1; }));
  ASSERT_EQ(service.fake.calls.size(), 1u);
  const QList<QVariant>& a = service.fake.calls[0];
  ASSERT_EQ(a.size(), 8);
  EXPECT_EQ(a[0].toString(), "Tessaview");  // the program
  EXPECT_EQ(a[1].toUInt(), 0u);             // a new notice, replacing none
  EXPECT_EQ(a[3].toString(), "Tessaview 1.0");
  EXPECT_EQ(a[4].toString(), "Saved /videos/a.avi");
  // A click on the notice, and its button.
  EXPECT_EQ(a[5].toStringList(), (QStringList{"default", "Open Folder", "open-folder", "Open Folder"}));
  EXPECT_EQ(a[7].toInt(), -1);  // the service's own time-out
  const uint first = FakeNotifications::kFirstId;

  // A second notice, in another folder.
  notice.Notify(QStringLiteral("Tessaview 1.0"), QStringLiteral("/clips/b.avi"), [&] { ++refused; });
  ASSERT_TRUE(WaitFor([&] { return notice.ShownNotices() == 2; }));

  // Only the service's "open-folder" or "default" for an id it gave opens
  // the folder.  The service's signals come in the order sent: once the
  // notice has seen the second one closed, it has seen those before.
  QDBusConnection other = QDBusConnection::connectToBus(bus.address, QStringLiteral("tv-other"));
  Service::ActionInvokedFrom(other, first, QStringLiteral("open-folder"));  // not the service
  // Round trip: the daemon has passed the signal on before the service's come.
  other.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                            QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
  service.ActionInvoked(first + 7, QStringLiteral("open-folder"));  // another program's notice
  service.ActionInvoked(first, QStringLiteral("reply"));            // an action not ours
  service.Closed(first + 1);
  ASSERT_TRUE(WaitFor([&] { return notice.ShownNotices() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened.empty()) << opened.front().toStdString();

  // The closed notice's action opens nothing; the first one's do.
  service.ActionInvoked(first + 1, QStringLiteral("open-folder"));
  service.ActionInvoked(first, QStringLiteral("open-folder"));
  ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<QString>{"/videos"});
  service.ActionInvoked(first, QStringLiteral("default"));
  ASSERT_TRUE(WaitFor([&] { return opened.size() >= 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(opened, (std::vector<QString>{"/videos", "/videos"}));
  EXPECT_EQ(notice.ShownNotices(), 1u);
  EXPECT_EQ(refused, 0);
  QDBusConnection::disconnectFromBus(QStringLiteral("tv-other"));
}

TEST(SaveNotice, RefusedWhereNoServiceShowsIt) {
  PrivateBus bus;
  if (bus.address.isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  std::vector<QString> opened;
  int refused = 0;
  TSaveNotice notice([&](const QString& folder) { opened.push_back(folder); }, bus.address.toStdString());

  // Nobody shows notices: refused, and the service installed on the bus is
  // not started for it.
  notice.Notify(QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi"), [&] { ++refused; });
  ASSERT_TRUE(WaitFor([&] { return refused == 1; }));
  EXPECT_FALSE(QFileInfo::exists(bus.StartedMark()));

  {
    // A service that refuses.
    Service service(bus.address);
    ASSERT_TRUE(service.ok);
    service.fake.refuse = true;
    notice.Notify(QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi"), [&] { ++refused; });
    ASSERT_TRUE(WaitFor([&] { return refused == 2; }));
    EXPECT_EQ(service.fake.calls.size(), 1u);
    service.ActionInvoked(FakeNotifications::kFirstId, QStringLiteral("open-folder"));
    // One that shows it, on the same connection.
    service.fake.refuse = false;
    notice.Notify(QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi"), [&] { ++refused; });
    ASSERT_TRUE(WaitFor([&] { return notice.ShownNotices() == 1; }));
    EXPECT_EQ(refused, 2);
  }
  EXPECT_TRUE(opened.empty());

  // A bus nobody listens at: refused at once.
  TSaveNotice none([&](const QString& folder) { opened.push_back(folder); }, "unix:path=/nonexistent/tv-bus");
  none.Notify(QStringLiteral("Tessaview 1.0"), QStringLiteral("/videos/a.avi"), [&] { ++refused; });
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(none.ShownNotices(), 0u);
}

}  // namespace
}  // namespace tessaview::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
