#pragma once
// The freedesktop ScreenCast portal on the session D-Bus: one screen-cast
// session from CreateSession to OpenPipeWireRemote, asked synchronously
// (each answer awaited with a time limit; callable from any thread, the
// object then used from one thread at a time).  The session lasts as long as the
// object: the compositor stops the cast when it goes.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Desktop.h"

namespace tessaview::platform::wayland {

// What the portal's SelectSources is asked for.
struct ScreenCastRequest {
  enum Sources : uint32_t { Monitor = 1, Window = 2 };
  uint32_t sources = Monitor;
  bool multiple = false;  // every monitor (one stream each) rather than one
  bool cursor = true;     // the pointer wanted: as metadata where offered, else embedded
  // A token an earlier session returned: the compositor may skip its dialog.
  std::string restoreToken;
  // How long the compositor's dialog may take, in seconds.
  int dialogSeconds = 300;
  // A descriptor that becomes readable when the caller gives up (-1: none):
  // a wait under way ends, the request is withdrawn (the compositor drops
  // its dialog) and Open fails.
  int cancelFd = -1;
};

// One stream the portal hands out: a PipeWire node and where its picture
// lies on the desktop (`positioned` false when the portal did not say).
struct PortalStream {
  uint32_t node = 0;
  Rect rect;
  bool positioned = false;
  uint32_t sourceType = 0;
};

class ScreenCastPortal {
 public:
  // Runs the handshake; null with `error` set (a sentence for the user) when
  // there is no bus or portal, or the dialog was cancelled or refused.
  static std::unique_ptr<ScreenCastPortal> Open(const ScreenCastRequest& request, std::string& error);
  ~ScreenCastPortal();
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

  const std::vector<PortalStream>& Streams() const { return streams_; }
  // The descriptor of the PipeWire connection on which the streams' nodes
  // are seen; the caller owns it (-1 once taken).
  int TakePipeWireFd();
  // True when the pointer comes as metadata beside the frames; false when
  // it is drawn into them or hidden.
  bool CursorAsMetadata() const { return cursorMetadata_; }
  // The token to give the next session (empty when none was given).
  const std::string& RestoreToken() const { return restoreToken_; }

 private:
  ScreenCastPortal() = default;
  sd_bus* bus_ = nullptr;
  std::string session_;
  std::vector<PortalStream> streams_;
  int fd_ = -1;
  bool cursorMetadata_ = false;
  std::string restoreToken_;
};

}  // namespace tessaview::platform::wayland
