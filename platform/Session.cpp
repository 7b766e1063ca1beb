/*
 * Turns the forcing variable and the display variables into a session kind. An exact "x11" or
 * "wayland" wins, any other non-empty value is an error, and otherwise a non-empty WAYLAND_DISPLAY
 * selects Wayland.
 */
#include "platform/Session.h"

#include <cstdlib>

namespace tessaview::platform {

bool ChooseSession(const char* forced, const char* display, const char* waylandDisplay, SessionKind& out,
                   std::string& error) {
  const std::string force = forced ? forced : "";
  if (force == "x11") {
    out = SessionKind::X11;
    return true;
  }
  if (force == "wayland") {
    out = SessionKind::Wayland;
    return true;
  }
  if (!force.empty()) {
    error = std::string(kSessionVariable) + " is \"" + force + "\": it can be \"x11\" or \"wayland\".";
    return false;
  }
  (void)display;
  out = waylandDisplay && *waylandDisplay ? SessionKind::Wayland : SessionKind::X11;
  return true;
}

bool ChooseSessionFromEnvironment(SessionKind& out, std::string& error) {
  return ChooseSession(std::getenv(kSessionVariable), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), out,
                       error);
}

}  // namespace tessaview::platform
