/*
 * The ScreenCast portal handshake runs in a fixed order. Open reads the interface's version,
 * cursor modes and source types, then calls CreateSession, SelectSources, Start and
 * OpenPipeWireRemote. The first three each answer through a Request whose wait the caller's
 * cancelFd can end. The session handle from CreateSession goes into every later call. Start's
 * results fill streams_ and restoreToken_, and OpenPipeWireRemote yields the descriptor kept in
 * fd_. Any failure returns null with a sentence in error, and dropping the partly built object
 * closes the session and the bus.
 */
#include "platform/wayland/ScreenCastPortal.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "platform/wayland/PortalBus.h"

namespace tessaview::platform::wayland {
namespace {

using namespace portal;

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Cursor modes and the persist mode of the interface.
constexpr uint32_t kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;

// Appends {key: variant} entries to an open a{sv}.
int AppendString(sd_bus_message* m, const char* key, const std::string& value) {
  // Each helper appends one entry inside an a{sv} the caller has already opened and returns
  // sd-bus's result, negative on failure.
  return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}
int AppendUint(sd_bus_message* m, const char* key, uint32_t value) {
  return sd_bus_message_append(m, "{sv}", key, "u", value);
}
int AppendBool(sd_bus_message* m, const char* key, bool value) {
  // sd-bus takes a 'b' argument as an int, hence the cast.
  return sd_bus_message_append(m, "{sv}", key, "b", static_cast<int>(value));
}

// A missing service or owner means no portal at all, and an unknown interface, method or object
// means no ScreenCast interface. Anything else quotes the portal's message, falling back to the
// error name and then to "no reason"; what "a session" gives "The screen-cast portal refused a
// session: ...".
std::string CallProblem(const sd_bus_error& e, const std::string& what) {
  if (sd_bus_error_has_name(&e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&e, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
    return "There is no desktop portal on the session D-Bus (org.freedesktop.portal.Desktop): on Wayland, Tessaview "
           "records through its ScreenCast portal; install xdg-desktop-portal and your desktop's portal back end.";
  if (sd_bus_error_has_name(&e, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
      sd_bus_error_has_name(&e, SD_BUS_ERROR_UNKNOWN_METHOD) || sd_bus_error_has_name(&e, SD_BUS_ERROR_UNKNOWN_OBJECT))
    return "The desktop portal offers no screen casts (org.freedesktop.portal.ScreenCast): install your desktop's "
           "portal back end.";
  return "The screen-cast portal refused " + what + ": " +
         (e.message ? e.message
          : e.name  ? e.name
                    : "no reason") +
         ".";
}

}  // namespace

std::unique_ptr<ScreenCastPortal> ScreenCastPortal::Open(const ScreenCastRequest& request, std::string& error) {
  // Every early return frees p, whose destructor closes the session, if one was opened, and the
  // bus.
  std::unique_ptr<ScreenCastPortal> p(new ScreenCastPortal());
  int r = sd_bus_open_user(&p->bus_);
  if (r < 0) {
    p->bus_ = nullptr;
    error = std::string("Cannot reach the session D-Bus, through which Wayland desktops grant screen casts: ") +
            std::strerror(-r) + ".";
    return nullptr;
  }
  sd_bus_set_method_call_timeout(p->bus_, kCallMicroseconds);
  sd_bus* bus = p->bus_;

  // What the portal offers (an interface without the property is version 1).
  uint32_t version = 1, cursorModes = 0, sourceTypes = ScreenCastRequest::Monitor;
  {
    ErrorRef e;
    // A missing version property keeps version at 1 and goes on; any other error ends Open.
    r = sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "version", &e.e, 'u', &version);
    if (r < 0 && !sd_bus_error_has_name(&e.e, SD_BUS_ERROR_UNKNOWN_PROPERTY)) {
      // A front end without the interface answers that the arguments name none.
      error = sd_bus_error_has_name(&e.e, SD_BUS_ERROR_INVALID_ARGS)
                  ? CallProblem(SD_BUS_ERROR_MAKE_CONST(SD_BUS_ERROR_UNKNOWN_INTERFACE, nullptr), "")
                  : CallProblem(e.e, "a screen cast");
      return nullptr;
    }
  }
  {
    ErrorRef e;
    // Errors on these two reads are ignored: cursorModes stays 0, so no cursor_mode is sent, and
    // sourceTypes stays Monitor.
    sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "AvailableCursorModes", &e.e, 'u',
                                &cursorModes);
  }
  {
    ErrorRef e;
    sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "AvailableSourceTypes", &e.e, 'u',
                                &sourceTypes);
  }
  // Only kinds both asked for and offered are sent; e.g. Monitor|Window against an offered Monitor
  // gives Monitor. With none left, the message names windows whenever Window was asked for.
  const uint32_t wanted = request.sources & sourceTypes;
  if (!wanted) {
    error = request.sources & ScreenCastRequest::Window ? "The desktop's screen-cast portal offers no window casts."
                                                        : "The desktop's screen-cast portal offers no monitor casts.";
    return nullptr;
  }

  // CreateSession.
  {
    Request req(bus, "screen-cast", error);
    if (!error.empty()) return nullptr;
    ErrorRef e;
    MessageRef reply;
    // e.g. request token T gives session token T_session, keeping the two handle tokens distinct.
    const std::string sessionToken = req.Token() + "_session";
    r = sd_bus_call_method(bus, kPortal, kPortalPath, kScreenCast, "CreateSession", &e.e, &reply.m, "a{sv}", 2,
                           "handle_token", "s", req.Token().c_str(), "session_handle_token", "s", sessionToken.c_str());
    if (r < 0) {
      error = CallProblem(e.e, "a session");
      return nullptr;
    }
    // Every wait takes cancelFd, so a caller giving up ends Open at CreateSession, SelectSources
    // or Start.
    const int code = req.Wait(kCallMicroseconds, "the session", error, request.cancelFd);
    if (code < 0) return nullptr;
    if (code != 0) {
      error = "The screen-cast portal refused a session.";
      return nullptr;
    }
    ReadDict(req.Results(), [&](const std::string& key) {
      if (key != "session_handle") return false;
      const char* s = nullptr;
      // The handle is accepted typed either as a string or as an object path.
      if (ReadVariant(req.Results(), "s", &s) || ReadVariant(req.Results(), "o", &s)) p->session_ = s ? s : "";
      return true;
    });
    if (p->session_.empty()) {
      error = "The screen-cast portal gave no session.";
      return nullptr;
    }
  }

  // SelectSources.
  uint32_t cursorMode = 0;
  // Cursor modes exist from version 2. Without request.cursor, hidden is chosen; with it, metadata
  // beats embedded, e.g. offered 3 (hidden|embedded) gives embedded. If nothing fits, cursorMode
  // stays 0 and the portal's default applies.
  if (version >= 2 && cursorModes) {
    if (!request.cursor && (cursorModes & kCursorHidden))
      cursorMode = kCursorHidden;
    else if (request.cursor && (cursorModes & kCursorMetadata))
      cursorMode = kCursorMetadata;
    else if (request.cursor && (cursorModes & kCursorEmbedded))
      cursorMode = kCursorEmbedded;
  }
  p->cursorMetadata_ = cursorMode == kCursorMetadata;
  {
    Request req(bus, "screen-cast", error);
    if (!error.empty()) return nullptr;
    MessageRef call;
    // Built step by step because the options vary with version and request; once r is negative
    // every later step is skipped.
    r = sd_bus_message_new_method_call(bus, &call.m, kPortal, kPortalPath, kScreenCast, "SelectSources");
    if (r >= 0) r = sd_bus_message_append(call.m, "o", p->session_.c_str());
    if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "{sv}");
    if (r >= 0) r = AppendString(call.m, "handle_token", req.Token());
    if (r >= 0) r = AppendUint(call.m, "types", wanted);
    if (r >= 0) r = AppendBool(call.m, "multiple", request.multiple);
    if (r >= 0 && cursorMode) r = AppendUint(call.m, "cursor_mode", cursorMode);
    // persist_mode and restore_token exist from version 4; a new token from Start is read below
    // into restoreToken_.
    if (r >= 0 && version >= 4) r = AppendUint(call.m, "persist_mode", kPersistUntilRevoked);
    if (r >= 0 && version >= 4 && !request.restoreToken.empty())
      r = AppendString(call.m, "restore_token", request.restoreToken);
    if (r >= 0) r = sd_bus_message_close_container(call.m);
    ErrorRef e;
    MessageRef reply;
    if (r >= 0) r = sd_bus_call(bus, call.m, kCallMicroseconds, &e.e, &reply.m);
    if (r < 0) {
      error = CallProblem(e.e, "the choice of sources");
      return nullptr;
    }
    const int code = req.Wait(kCallMicroseconds, "the choice of sources", error, request.cancelFd);
    if (code < 0) return nullptr;
    if (code != 0) {
      error = "The screen-cast portal refused the choice of sources.";
      return nullptr;
    }
  }

  // Start: the compositor's dialog, which the user may take a while over.
  {
    Request req(bus, "screen-cast", error);
    if (!error.empty()) return nullptr;
    ErrorRef e;
    MessageRef reply;
    // The empty string is the parent-window argument.
    r = sd_bus_call_method(bus, kPortal, kPortalPath, kScreenCast, "Start", &e.e, &reply.m, "osa{sv}",
                           p->session_.c_str(), "", 1, "handle_token", "s", req.Token().c_str());
    if (r < 0) {
      error = CallProblem(e.e, "to start");
      return nullptr;
    }
    // Only this wait uses dialogSeconds, the others kCallMicroseconds; a non-positive value waits
    // one second.
    const int code = req.Wait(uint64_t(request.dialogSeconds > 0 ? request.dialogSeconds : 1) * 1'000'000, "the dialog",
                              error, request.cancelFd);
    if (code < 0) return nullptr;
    // Code 1 is the user cancelling; any other nonzero code is a refusal.
    if (code == 1) {
      error = "The screen-cast dialog was cancelled: there is nothing to record.";
      return nullptr;
    }
    if (code != 0) {
      error = "The desktop refused the screen cast.";
      return nullptr;
    }
    sd_bus_message* m = req.Results();
    r = ReadDict(m, [&](const std::string& key) {
      if (key == "restore_token") {
        const char* s = nullptr;
        if (!ReadVariant(m, "s", &s)) return false;
        p->restoreToken_ = s ? s : "";
        return true;
      }
      // streams is a variant holding an array of (node id, properties) structs; each struct is
      // entered, its node and properties read into one PortalStream, then left.
      if (key != "streams") return false;
      if (sd_bus_message_enter_container(m, 'v', "a(ua{sv})") < 0) return false;
      if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") >= 0) {
        while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
          PortalStream s;
          // The result is not checked; a failed read leaves node at 0.
          sd_bus_message_read(m, "u", &s.node);
          ReadDict(m, [&](const std::string& k) {
            int32_t a = 0, b = 0;
            if (k == "position" && ReadVariant(m, "(ii)", &a, &b)) {
              // Only a position entry sets positioned; size alone leaves it false.
              s.rect.left = a, s.rect.top = b, s.positioned = true;
              return true;
            }
            if (k == "size" && ReadVariant(m, "(ii)", &a, &b)) {
              s.rect.width = a, s.rect.height = b;
              return true;
            }
            if (k == "source_type") return ReadVariant(m, "u", &s.sourceType);
            return false;
          });
          sd_bus_message_exit_container(m);
          p->streams_.push_back(s);
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
      return true;
    });
    // Either an error from ReadDict or a result without streams fails Open.
    if (r < 0 || p->streams_.empty()) {
      error = "The screen-cast portal started no stream.";
      return nullptr;
    }
  }

  // OpenPipeWireRemote.
  {
    ErrorRef e;
    MessageRef reply;
    // The empty options dict is written as an element count of 0.
    r = sd_bus_call_method(bus, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote", &e.e, &reply.m, "oa{sv}",
                           p->session_.c_str(), 0);
    int fd = -1;
    if (r >= 0) r = sd_bus_message_read(reply.m, "h", &fd);
    if (r < 0 || fd < 0) {
      error = CallProblem(e.e, "a PipeWire connection");
      return nullptr;
    }
    // A descriptor read with "h" stays owned by the reply message and closes with it, so it is
    // duplicated; the minimum of 3 keeps it off the standard descriptors, and close-on-exec is
    // set.
    p->fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (p->fd_ < 0) {
      error = std::string("Cannot keep the PipeWire connection: ") + std::strerror(errno) + ".";
      return nullptr;
    }
  }
  return p;
}

// Hands ownership over: a second call returns -1, and the destructor no longer closes the
// descriptor.
int ScreenCastPortal::TakePipeWireFd() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

ScreenCastPortal::~ScreenCastPortal() {
  if (fd_ >= 0) close(fd_);
  // Closing the portal session is what makes the compositor stop the cast.
  if (bus_ && !session_.empty()) {
    ErrorRef e;
    sd_bus_call_method(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close", &e.e, nullptr, "");
  }
  if (bus_) sd_bus_flush_close_unref(bus_);
}

}  // namespace tessaview::platform::wayland
