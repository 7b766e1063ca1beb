#pragma once
// The command line's effect and sound options applied to the camera, and
// the --list-audio text.  Called on the UI thread before a recording starts.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "engine/ScrCam.h"

namespace tessaview::cli {

// The handler of the installed compressor whose FourCC is `name`, else of
// the first whose FourCC or short name is `name` in any case; nullopt when
// there is none.
std::optional<uint32_t> InstalledCompressor(const std::string& name);

// True when the options need the sound server (recording, listing, or a
// change of input or volume).
bool NeedsSoundServer(const TCliOptions& o);

// --effect and --rotate into the camera's UseFilters and FilterValues.
void ApplyEffectOptions(engine::TScreenCamera& cam, const TCliOptions& o);

// --audio, --audio-input, --audio-volume and --audio-format.  The input is
// selected and its volume set in the system's mixer.  False with `error`
// (one line) when no recording input has the given name.
bool ApplyAudioOptions(engine::TScreenCamera& cam, const TCliOptions& o, std::string& error);

// The recording inputs with their volumes (the selected one marked), then
// the twenty formats numbered as --audio-format takes them.
std::string AudioListText(engine::TScreenCamera& cam);

}  // namespace tessaview::cli
