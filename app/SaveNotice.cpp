#include "app/SaveNotice.h"

#include <poll.h>
#include <time.h>

#include <QByteArray>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/sdbus/SdBusRefs.h"

namespace tessaview::app {
namespace {

using platform::sdbus::BusRef;
using platform::sdbus::MessageRef;
using platform::sdbus::SlotRef;

constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The action of a click on the notice itself.
constexpr const char* kDefaultAction = "default";
// How long the service's answer to Notify is awaited.
constexpr uint64_t kNotifyMicroseconds = 5'000'000;

uint64_t NowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
}

// A QObject of the event loop's watch, let go without being deleted inside
// a signal of its own: it is silenced at once and deleted by the loop.
struct Later {
  void operator()(QObject* o) const {
    if (auto* n = qobject_cast<QSocketNotifier*>(o)) n->setEnabled(false);
    o->disconnect();
    o->deleteLater();
  }
};

}  // namespace

// One connection with the service's two signals subscribed, and the event
// loop's watch on it.  The watch goes before the bus (its descriptor).
struct TSaveNotice::Connection {
  BusRef bus;
  SlotRef invoked, closed;
  std::unique_ptr<QSocketNotifier, Later> read, write;
  std::unique_ptr<QTimer, Later> timer;  // the bus's next time-out (a Notify unanswered)
  bool broken = false;

  static int OnReply(sd_bus_message* m, void* call, sd_bus_error*);
  static int OnAction(sd_bus_message* m, void* notice, sd_bus_error*);
  static int OnClosed(sd_bus_message* m, void* notice, sd_bus_error*);
};

// A Notify awaiting the service's answer.
struct TSaveNotice::Call {
  TSaveNotice* notice = nullptr;
  QString folder;
  std::function<void()> refused;
  SlotRef slot;
  bool answered = false;
};

TSaveNotice::TSaveNotice(Opener open, std::string address) : open_(std::move(open)), address_(std::move(address)) {
  if (!open_) open_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
}

TSaveNotice::~TSaveNotice() = default;

bool TSaveNotice::Connect() {
  if (bus_ && !bus_->broken) return true;
  // A broken bus answered each of its calls (sd-bus ends them with an error).
  calls_.clear();
  bus_.reset();
  auto c = std::make_unique<Connection>();
  int r = 0;
  if (address_.empty()) {
    r = sd_bus_open_user(&c->bus.b);
  } else {
    r = sd_bus_new(&c->bus.b);
    if (r >= 0) r = sd_bus_set_address(c->bus.b, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(c->bus.b, 1);
    if (r >= 0) r = sd_bus_start(c->bus.b);
  }
  if (r < 0) return false;
  sd_bus* b = c->bus.b;
  // The matches are sent before any Notify, so they are in force when the
  // service could answer it; only the service's own signals match.
  if (sd_bus_match_signal_async(b, &c->invoked.s, kNotificationsService, kNotificationsPath, kNotificationsService,
                                "ActionInvoked", &Connection::OnAction, nullptr, this) < 0 ||
      sd_bus_match_signal_async(b, &c->closed.s, kNotificationsService, kNotificationsPath, kNotificationsService,
                                "NotificationClosed", &Connection::OnClosed, nullptr, this) < 0)
    return false;
  const int fd = sd_bus_get_fd(b);
  if (fd < 0) return false;
  c->read.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
  c->write.reset(new QSocketNotifier(fd, QSocketNotifier::Write));
  c->write->setEnabled(false);
  c->timer.reset(new QTimer);
  c->timer->setSingleShot(true);
  QObject::connect(c->read.get(), &QSocketNotifier::activated, c->read.get(), [this] { Pump(); });
  QObject::connect(c->write.get(), &QSocketNotifier::activated, c->write.get(), [this] { Pump(); });
  QObject::connect(c->timer.get(), &QTimer::timeout, c->timer.get(), [this] { Pump(); });
  bus_ = std::move(c);
  return true;
}

void TSaveNotice::Notify(const QString& title, const QString& file, std::function<void()> refused) {
  if (!Connect()) {
    if (refused) refused();
    return;
  }
  sd_bus* b = bus_->bus.b;
  const QByteArray summary = title.toUtf8();
  const QByteArray body = ("Saved " + file).toUtf8();
  MessageRef m;
  int r = sd_bus_message_new_method_call(b, &m.m, kNotificationsService, kNotificationsPath, kNotificationsService,
                                         "Notify");
  if (r >= 0) r = sd_bus_message_set_auto_start(m.m, 0);  // a service that is not running is not started
  if (r >= 0)
    r = sd_bus_message_append(m.m, "susssasa{sv}i", "Tessaview", 0u, "tessaview", summary.constData(), body.constData(),
                              4, kDefaultAction, "Open Folder", kOpenFolderAction, "Open Folder", 1, "desktop-entry",
                              "s", "tessaview", -1);
  Call& call = calls_.emplace_back();
  call.notice = this;
  call.folder = QFileInfo(file).absolutePath();
  call.refused = std::move(refused);
  if (r >= 0) r = sd_bus_call_async(b, &call.slot.s, m.m, &Connection::OnReply, &call, kNotifyMicroseconds);
  if (r < 0) {
    std::function<void()> f = std::move(call.refused);
    calls_.pop_back();
    if (f) f();
    return;
  }
  Pump();
}

void TSaveNotice::Pump() {
  if (!bus_ || bus_->broken || pumping_) return;
  Connection& c = *bus_;
  pumping_ = true;
  int r = 0;
  while ((r = sd_bus_process(c.bus.b, nullptr)) > 0) {
  }
  pumping_ = false;
  if (r < 0) {
    // Gone or refused by the bus; the next notice connects again.
    c.broken = true;
    c.read->setEnabled(false);
    c.write->setEnabled(false);
    c.timer->stop();
  } else {
    const int events = sd_bus_get_events(c.bus.b);
    c.write->setEnabled(events > 0 && (events & POLLOUT));
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(c.bus.b, &until) >= 0 && until != UINT64_MAX) {
      const uint64_t now = NowMicroseconds();
      c.timer->start(until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, INT_MAX)));
    } else {
      c.timer->stop();
    }
  }
  calls_.remove_if([](const Call& call) { return call.answered; });
  std::vector<std::function<void()>> due;
  due.swap(due_);
  for (auto& f : due) f();
}

void TSaveNotice::Shown(uint32_t id, const QString& folder) {
  shown_.emplace_back(id, folder);
  if (shown_.size() > kKeptNotices) shown_.erase(shown_.begin());
}

int TSaveNotice::Connection::OnReply(sd_bus_message* m, void* data, sd_bus_error*) {
  Call& call = *static_cast<Call*>(data);
  call.answered = true;
  uint32_t id = 0;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "u", &id) < 0) {
    if (call.refused) call.notice->due_.push_back(std::move(call.refused));
  } else {
    call.notice->Shown(id, call.folder);
  }
  return 0;
}

int TSaveNotice::Connection::OnAction(sd_bus_message* m, void* data, sd_bus_error*) {
  TSaveNotice& n = *static_cast<TSaveNotice*>(data);
  uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
  if (std::strcmp(key, kOpenFolderAction) != 0 && std::strcmp(key, kDefaultAction) != 0) return 0;
  const auto it = std::find_if(n.shown_.begin(), n.shown_.end(), [id](const auto& s) { return s.first == id; });
  if (it != n.shown_.end()) n.due_.push_back([&n, folder = it->second] { n.open_(folder); });
  return 0;
}

int TSaveNotice::Connection::OnClosed(sd_bus_message* m, void* data, sd_bus_error*) {
  TSaveNotice& n = *static_cast<TSaveNotice*>(data);
  uint32_t id = 0;
  if (sd_bus_message_read(m, "u", &id) < 0) return 0;
  std::erase_if(n.shown_, [id](const auto& s) { return s.first == id; });
  return 0;
}

}  // namespace tessaview::app
