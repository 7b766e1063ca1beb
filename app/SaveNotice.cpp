/*
 * Sends desktop notifications for saved files through a NotificationsClient and remembers the
 * returned ids with their folders, so an action on a notice can open that folder. The bus
 * connection is watched by two socket notifiers and a single-shot timer, each of which calls Pump
 * to let the client do its work; Pump then re-arms the write notifier and the timer from what the
 * client asks for. The client's onAction and onClosed callbacks lead to Action and to pruning
 * shown_.
 */
#include "app/SaveNotice.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace tessaview::app {
namespace {

// The action of a click on the notice itself.
constexpr const char* kDefaultAction = "default";

// A QObject of the event loop's watch, let go without being deleted inside
// a signal of its own: it is silenced at once and deleted by the loop.
struct Later {
  void operator()(QObject* o) const {
    // The notifier is disabled first so one whose activated signal is still being delivered fires
    // no more before the loop deletes it.
    if (auto* n = qobject_cast<QSocketNotifier*>(o)) n->setEnabled(false);
    o->disconnect();
    o->deleteLater();
  }
};

}  // namespace

// The event loop's watch on one connection: its descriptor, and the bus's
// next time-out (a Notify unanswered).
struct TSaveNotice::Watch {
  std::unique_ptr<QSocketNotifier, Later> read, write;
  std::unique_ptr<QTimer, Later> timer;
};

TSaveNotice::TSaveNotice(Opener open, std::string address) : open_(std::move(open)), bus_(std::move(address)) {
  if (!open_) open_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  bus_.onAction = [this](uint32_t id, const std::string& key) { Action(id, key); };
  // A closed notice can no longer send an action, so its id and folder are dropped.
  bus_.onClosed = [this](uint32_t id) { std::erase_if(shown_, [id](const auto& s) { return s.first == id; }); };
}

TSaveNotice::~TSaveNotice() = default;

bool TSaveNotice::Connect() {
  // A watch is reused while the bus stays connected; a broken one is thrown away and the bus is
  // connected afresh.
  if (watch_ && bus_.Connected()) return true;
  watch_.reset();
  if (!bus_.Connect()) return false;
  auto w = std::make_unique<Watch>();
  w->read.reset(new QSocketNotifier(bus_.Fd(), QSocketNotifier::Read));
  w->write.reset(new QSocketNotifier(bus_.Fd(), QSocketNotifier::Write));
  // Write readiness is wanted only when the client has output queued; Pump enables it then.
  w->write->setEnabled(false);
  w->timer.reset(new QTimer);
  w->timer->setSingleShot(true);
  // Each connection has the watched object as its context, so the connection goes away with the
  // object.
  QObject::connect(w->read.get(), &QSocketNotifier::activated, w->read.get(), [this] { Pump(); });
  QObject::connect(w->write.get(), &QSocketNotifier::activated, w->write.get(), [this] { Pump(); });
  QObject::connect(w->timer.get(), &QTimer::timeout, w->timer.get(), [this] { Pump(); });
  watch_ = std::move(w);
  return true;
}

void TSaveNotice::Notify(const QString& title, const QString& file, std::function<void()> refused) {
  if (!Connect()) {
    if (refused) refused();
    return;
  }
  platform::sdbus::NotificationsClient::Notice notice;
  notice.appName = "Tessaview";
  notice.appIcon = "tessaview";
  notice.summary = title.toStdString();
  notice.body = ("Saved " + file).toStdString();
  notice.actions = {{kDefaultAction, "Open Folder"}, {kOpenFolderAction, "Open Folder"}};
  notice.desktopEntry = "tessaview";
  const QString folder = QFileInfo(file).absolutePath();
  // folder and refused are copied so they outlive this call, since the answer may come later
  // through Pump.
  auto answered = [this, folder, refused](bool shown, uint32_t id) {
    if (shown)
      Shown(id, folder);
    else if (refused)
      refused();
  };
  if (!bus_.Notify(notice, std::move(answered))) {
    if (refused) refused();
    return;
  }
  // Pumps at once so the queued Notify starts going out and the timer is armed for the answer.
  Pump();
}

void TSaveNotice::Pump() {
  if (!watch_) return;
  if (!bus_.Process()) {
    // Gone or refused by the bus; the next notice connects again.
    watch_->read->setEnabled(false);
    watch_->write->setEnabled(false);
    watch_->timer->stop();
  } else {
    watch_->write->setEnabled(bus_.WantsWrite());
    const int ms = bus_.TimeoutMs();
    // A negative time-out means the client waits for nothing, so the timer stops.
    if (ms >= 0)
      watch_->timer->start(ms);
    else
      watch_->timer->stop();
  }
  bus_.RunDue();
}

void TSaveNotice::Shown(uint32_t id, const QString& folder) {
  shown_.emplace_back(id, folder);
  // At most kKeptNotices entries are kept: the 33rd notice shown drops the oldest.
  if (shown_.size() > kKeptNotices) shown_.erase(shown_.begin());
}

void TSaveNotice::Action(uint32_t id, const std::string& key) {
  if (key != kOpenFolderAction && key != kDefaultAction) return;
  const auto it = std::find_if(shown_.begin(), shown_.end(), [id](const auto& s) { return s.first == id; });
  // Ids not kept, whether forgotten or closed, are ignored.
  if (it != shown_.end()) open_(QString(it->second));
}

}  // namespace tessaview::app
