/*
 * Opens the platform services for the chosen session. Choose sets kind_ from the environment. The
 * caller then opens either the X11 display, screen and desktop, or a Wayland screen cast with its
 * screen and desktop. OpenHotKeys picks the portal or the X server's keys by kind_.
 */
#include "platform/SessionBackends.h"

#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Screen.h"

namespace tessaview::platform {

bool SessionBackends::Choose(std::string& error) { return ChooseSessionFromEnvironment(kind_, error); }

bool SessionBackends::OpenX11(std::string& error) {
  display_ = x11::X11Display::Open(error);
  // On failure, what was opened so far stays set: a failed screen leaves display_ open and
  // desktop_ null.
  if (!display_) return false;
  screen_ = x11::X11Screen::Create(*display_, error);
  if (!screen_) return false;
  desktop_ = std::make_unique<x11::X11Desktop>(*display_);
  return true;
}

bool SessionBackends::OpenScreenCast(const wayland::WaylandSession::Options& options, std::string& error) {
  cast_ = wayland::WaylandSession::Open(options, error);
  if (!cast_) return false;
  // Both are built on *cast_. cast_ is declared before screen_ and desktop_, so it is destroyed
  // after them.
  screen_ = std::make_unique<wayland::WaylandScreen>(*cast_);
  desktop_ = std::make_unique<wayland::WaylandDesktop>(*cast_);
  return true;
}

SessionHotKeys SessionBackends::OpenHotKeys(UiThread& ui, std::string& error) const {
  SessionHotKeys h;
  if (Wayland()) {
    auto keys = wayland::PortalHotKeys::Create(ui, error);
    // The raw pointer is taken before the move: keys then owns the object and portal aliases it,
    // and both are null when Create fails.
    h.portal = keys.get();
    h.keys = std::move(keys);
  } else {
    h.keys = x11::X11HotKeys::Create(ui, error);
  }
  return h;
}

}  // namespace tessaview::platform
