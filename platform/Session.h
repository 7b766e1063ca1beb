#pragma once
// Which desktop the programs record: an X server or a Wayland compositor.
#include <string>

namespace tessaview::platform {

enum class SessionKind { X11, Wayland };

// The environment variable that forces a kind: "x11" or "wayland".
inline constexpr const char* kSessionVariable = "TESSAVIEW_SESSION";

// The kind of session to record, from the forcing value (`forced`, may be
// null or empty), DISPLAY and WAYLAND_DISPLAY: Wayland whenever
// WAYLAND_DISPLAY is set (an X client there sees only XWayland's own
// windows), else X11 (whose opening says what is missing when DISPLAY is not
// set either).  False with `error` set when `forced` names no kind.
bool ChooseSession(const char* forced, const char* display, const char* waylandDisplay, SessionKind& out,
                   std::string& error);

// ChooseSession on this process's environment.
bool ChooseSessionFromEnvironment(SessionKind& out, std::string& error);

}  // namespace tessaview::platform
