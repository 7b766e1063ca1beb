#pragma once
// The platform services of the session being recorded, opened in one place
// for both programs: an X server's (its display, screen, desktop and hot
// keys) or a Wayland compositor's (a screen cast through the ScreenCast
// portal and PipeWire, the GlobalShortcuts portal's keys).  Each step's
// `error` is the text the programs print.  Main thread.
#include <memory>
#include <string>

#include "platform/Desktop.h"
#include "platform/HotKeys.h"
#include "platform/Screen.h"
#include "platform/Session.h"
#include "platform/UiThread.h"
#include "platform/wayland/PortalHotKeys.h"
#include "platform/wayland/WaylandScreen.h"
#include "platform/x11/X11Display.h"

namespace tessaview::platform {

// The global hot keys of a session.  On Wayland `portal` is the same object
// as `keys`: its keys arrive only once bound, after all are registered.
struct SessionHotKeys {
  std::unique_ptr<HotKeys> keys;
  wayland::PortalHotKeys* portal = nullptr;
};

class SessionBackends {
 public:
  // Which session is recorded: TESSAVIEW_SESSION when set, else Wayland
  // wherever WAYLAND_DISPLAY is set (ChooseSession).  False with `error` set
  // when the forcing value names no kind.
  bool Choose(std::string& error);
  bool Wayland() const { return kind_ == SessionKind::Wayland; }

  // X11: connects to $DISPLAY, then its screen and desktop.  False with
  // `error` set when either cannot be used; Display() is then null where the
  // display itself could not be opened.
  bool OpenX11(std::string& error);
  // Wayland: one screen cast for the whole run (the compositor may show its
  // dialog first); false with `error` set when the portal or PipeWire fails.
  bool OpenScreenCast(const wayland::WaylandSession::Options& options, std::string& error);
  // The session's hot keys, their actions posted to `ui`: the X server's or
  // the portal's.  `keys` null with `error` set where the desktop offers
  // none.  The caller keeps them no longer than `ui`.
  SessionHotKeys OpenHotKeys(UiThread& ui, std::string& error) const;

  x11::X11Display* Display() const { return display_.get(); }
  // Those of OpenX11 or OpenScreenCast; null before either.
  Screen* TheScreen() const { return screen_.get(); }
  Desktop* TheDesktop() const { return desktop_.get(); }

 private:
  SessionKind kind_ = SessionKind::X11;
  // The screen and the desktop go before the display or the cast they use.
  std::unique_ptr<x11::X11Display> display_;
  std::unique_ptr<wayland::WaylandSession> cast_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Desktop> desktop_;
};

}  // namespace tessaview::platform
