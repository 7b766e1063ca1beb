#pragma once
// The saved file announced through the desktop's notification service
// (org.freedesktop.Notifications on the session bus, through
// platform/sdbus/Notifications.h), offering to open the file's folder.  The
// bus is watched by the UI thread's event loop.  UI thread.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdbus/Notifications.h"

namespace tessaview::app {

using platform::sdbus::kNotificationsService;
inline constexpr const char* kOpenFolderAction = "open-folder";

class TSaveNotice {
 public:
  // Opens a folder in the desktop's file browser.
  using Opener = std::function<void(const QString& folder)>;

  // `open` empty: QDesktopServices::openUrl.  `address` is the D-Bus
  // address of the bus to use; empty: the user's session bus.  The bus is
  // connected at the first notice and kept (the service's answers come over
  // it); one that broke is connected again at the next.
  explicit TSaveNotice(Opener open = {}, std::string address = {});
  ~TSaveNotice();
  TSaveNotice(const TSaveNotice&) = delete;
  TSaveNotice& operator=(const TSaveNotice&) = delete;

  // Asks the notification service to show "Saved <file>" under `title`
  // with the action "Open Folder" (a click on the notice does the same).
  // Never waits for the bus: the service's answer and its actions are taken
  // by the UI thread's event loop.  Where the bus cannot be reached, no
  // service runs on it (none is started for it), or the service refuses or
  // does not answer within a few seconds, `refused` is called instead (at
  // once, or later on the UI thread) and nothing else happens.
  void Notify(const QString& title, const QString& file, std::function<void()> refused = {});

  // The notices shown whose action may still come: the service's answer
  // kept until it says the notice closed (at most kKeptNotices, the oldest
  // forgotten first).
  std::size_t ShownNotices() const { return shown_.size(); }
  static constexpr std::size_t kKeptNotices = 32;

 private:
  struct Watch;
  bool Connect();
  // Runs what the bus has for us, then waits for the bus on the event loop.
  void Pump();
  void Shown(uint32_t id, const QString& folder);
  void Action(uint32_t id, const std::string& key);

  Opener open_;
  platform::sdbus::NotificationsClient bus_;
  // The event loop's watch on the bus; goes before the bus (its descriptor).
  std::unique_ptr<Watch> watch_;
  // The service's ids and their folders, oldest first.
  std::vector<std::pair<uint32_t, QString>> shown_;
};

}  // namespace tessaview::app
