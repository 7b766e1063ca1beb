#pragma once
// The platform services on a Wayland desktop: the picture and the pointer
// come from the compositor's screen cast (the ScreenCast portal and
// PipeWire), the monitors from the streams it hands out.  Windows of other
// programs cannot be looked at: there is no window under a point.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Desktop.h"
#include "platform/Guarded.h"
#include "platform/Screen.h"
#include "platform/UiThread.h"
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
    // Readable once the caller gives up (-1: none): see ScreenCastRequest.
    int cancelFd = -1;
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
  // Moves on when a stream's place or size changed (its pictures came at
  // another size: the monitor or window changed).
  uint64_t LayoutSerial() override { return layout_.Note(session_.Capture().Places()); }

 private:
  WaylandSession& session_;
  std::atomic<bool> saidEnded_{false};
  LayoutWatch layout_;  // grabbing thread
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

// A screen cast opened for each recording and closed after it, so that the
// compositor's dialog and its screen-cast indicator come only with a
// recording (the desktop program).  Its screen and desktop stay the same
// objects for the program's life: while a cast is open they are the cast's;
// between casts a grab is black (the compressors are tested on a picture of
// the region before any recording), there is no pointer, and the monitors
// are those of the last cast, or `fallbackMonitors`' before the first one.  Open, OpenAsync,
// CancelOpen and Close on the UI thread, and only while no grab runs.
class WaylandOnDemand {
 public:
  using Opener = std::function<std::unique_ptr<WaylandSession>(const WaylandSession::Options&, std::string&)>;
  // `open`: WaylandSession::Open unless given (tests).
  explicit WaylandOnDemand(std::function<std::vector<Rect>()> fallbackMonitors, Opener open = {});
  ~WaylandOnDemand();
  WaylandOnDemand(const WaylandOnDemand&) = delete;
  WaylandOnDemand& operator=(const WaylandOnDemand&) = delete;

  // Opens a cast (replacing an open one); false with `error` set when the
  // portal or PipeWire fails (then none is open).
  bool Open(const WaylandSession::Options& options, std::string& error);
  // Opens a cast on a thread of its own, so that the compositor's dialog
  // (which may take minutes) does not hold the UI thread; `done` then runs
  // on `ui`'s thread: true with the cast open, or false and the reason.
  // False at once (and no `done`) while another opening is under way.
  bool OpenAsync(const WaylandSession::Options& options, UiThread& ui,
                 std::function<void(bool ok, const std::string& error)> done);
  // Gives up the opening under way: its dialog is withdrawn, a cast it still
  // opened is closed, and its `done` never runs.
  void CancelOpen();
  bool Opening() const { return attempt_ && !attempt_->cancelled; }
  void Close();
  bool IsOpen() const { return session_ != nullptr; }

  Screen& TheScreen() { return screen_; }
  Desktop& TheDesktop() { return desktop_; }

 private:
  class OnDemandScreen final : public Screen {
   public:
    explicit OnDemandScreen(WaylandOnDemand& owner) : owner_(owner) {}
    bool Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) override;
    bool GetCursor(CursorImage& out) override;
    uint64_t LayoutSerial() override { return owner_.screenOf_ ? owner_.screenOf_->LayoutSerial() : 0; }

   private:
    WaylandOnDemand& owner_;
  };
  class OnDemandDesktop final : public Desktop {
   public:
    explicit OnDemandDesktop(WaylandOnDemand& owner) : owner_(owner) {}
    std::vector<Rect> Monitors() override;
    Rect VirtualDesktop() override;
    bool CursorPos(int32_t& x, int32_t& y) override;
    bool WindowAt(int32_t, int32_t, const std::vector<uint64_t>&, Rect&) override { return false; }

   private:
    WaylandOnDemand& owner_;
  };

  // One opening on its thread; `cancel` is an eventfd.  The thread is
  // joined on the UI thread before the attempt is let go.
  struct Attempt {
    int cancel = -1;
    bool cancelled = false;  // UI thread only
    std::thread thread;
    std::unique_ptr<WaylandSession> session;  // the thread's result, read once it has posted
    std::string error;
    ~Attempt();
  };
  void Finish(const std::shared_ptr<Attempt>& a, const std::function<void(bool, const std::string&)>& done);
  void Install(std::unique_ptr<WaylandSession> s);
  // Waits for the thread of a given-up opening.
  void EndAttempt();

  std::function<std::vector<Rect>()> fallback_;
  Opener open_;
  std::shared_ptr<Attempt> attempt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<WaylandSession> session_;
  std::unique_ptr<WaylandScreen> screenOf_;
  std::unique_ptr<WaylandDesktop> desktopOf_;
  // The recording thread reads the monitors too, when the screen says they
  // changed.
  Guarded<std::vector<Rect>> lastMonitors_;
  OnDemandScreen screen_{*this};
  OnDemandDesktop desktop_{*this};
};

// The rectangle that holds every one of `monitors` (empty: an empty one).
Rect Enclosing(const std::vector<Rect>& monitors);

}  // namespace tessaview::platform::wayland
