/*
 * Gives the fixed text for each WaveResult code; the service's ErrorText can build on it.
 */
#include "platform/WaveIn.h"

namespace tessaview::platform {

std::string WaveResultText(uint32_t code) {
  switch (code) {
    case WaveResult::NoError: return "The operation completed successfully.";
    case WaveResult::Error: return "Unspecified error.";
    case WaveResult::BadDeviceId: return "The device number is out of range.";
    case WaveResult::Allocated: return "The device is already in use.";
    case WaveResult::InvalidHandle: return "The device is not open.";
    // The wording names a sound server rather than a driver, matching what this code means in the
    // header.
    case WaveResult::NoDriver: return "No sound server is available.";
    case WaveResult::NoMemory: return "Not enough memory.";
    case WaveResult::NotSupported: return "The function is not supported.";
    case WaveResult::InvalidFlag: return "Invalid flag.";
    case WaveResult::InvalidParam: return "Invalid parameter.";
    case WaveResult::BadFormat: return "The sound format is not supported.";
    case WaveResult::StillPlaying: return "Buffers are still queued with the device.";
    case WaveResult::Unprepared: return "The buffer is not prepared.";
    case WaveResult::MixerInvalidLine: return "Invalid mixer line.";
    case WaveResult::MixerInvalidControl: return "Invalid mixer control.";
    // Codes without an entry, such as 3, 9 or 35, give an empty string, so callers can tell an
    // unknown code.
    default: return "";
  }
}

}  // namespace tessaview::platform
