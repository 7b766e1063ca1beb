#pragma once
// The platform services on a Wayland desktop: the picture and the pointer
// come from the compositor's screen cast (the ScreenCast portal and
// PipeWire), the monitors from the streams it hands out.  Windows of other
// programs cannot be looked at: there is no window under a point.
#include <atomic>
#include <memory>
#include <string>

#include "platform/Desktop.h"
#include "platform/Screen.h"
#include "platform/wayland/PipeWireCapture.h"
#include "platform/wayland/ScreenCastPortal.h"

namespace tessaview::platform::wayland {

// One screen cast: the portal's session and its streams.
class WaylandSession {
 public:
  struct Options {
    bool allMonitors = false;  // one stream per monitor rather than one monitor
    bool window = false;       // a window the compositor's dialog picks rather than a monitor
    bool cursor = true;        // the pointer wanted in the recording
    int dialogSeconds = 300;
    int firstPictureSeconds = 10;
    // Where the portal's restore token is kept; empty: RestoreTokenPath().
    std::string tokenFile;
  };
  // Asks the portal (the compositor may show its dialog) and connects to the
  // streams; null with `error` set when that fails.
  static std::unique_ptr<WaylandSession> Open(const Options& options, std::string& error);

  PipeWireCapture& Capture() { return *capture_; }
  bool CursorAsMetadata() const { return portal_->CursorAsMetadata(); }

 private:
  WaylandSession() = default;
  std::unique_ptr<ScreenCastPortal> portal_;
  std::unique_ptr<PipeWireCapture> capture_;
};

// The file that keeps the portal's restore token between runs, in the user's
// configuration folder.
std::string RestoreTokenPath();
// The token kept in `path`; empty when there is none usable.
std::string LoadRestoreToken(const std::string& path);
// Keeps `token` in `path` (readable by the user only); false when it cannot.
bool SaveRestoreToken(const std::string& path, const std::string& token);

class WaylandScreen final : public Screen {
 public:
  explicit WaylandScreen(WaylandSession& session) : session_(session) {}
  bool Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) override;
  // From the streams' metadata; false where the compositor draws the pointer
  // into the picture itself (or hides it).
  bool GetCursor(CursorImage& out) override;

 private:
  WaylandSession& session_;
  std::atomic<bool> saidEnded_{false};
};

class WaylandDesktop final : public Desktop {
 public:
  explicit WaylandDesktop(WaylandSession& session) : session_(session) {}
  // The streams' places, in the portal's order.
  std::vector<Rect> Monitors() override;
  Rect VirtualDesktop() override;
  bool CursorPos(int32_t& x, int32_t& y) override;
  bool WindowAt(int32_t, int32_t, const std::vector<uint64_t>&, Rect&) override { return false; }

 private:
  WaylandSession& session_;
};

}  // namespace tessaview::platform::wayland
