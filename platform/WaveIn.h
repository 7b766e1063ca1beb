#pragma once
// The sound input service: a device list, a format query, and open devices
// that fill queued buffers and hand them back when full.
//
// Results are the classic multimedia result codes (WaveResult), so the audio
// classes above can report them unchanged; ErrorText gives the text for one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessaview::platform {

// Result codes of every wave and mixer call.
namespace WaveResult {
constexpr uint32_t NoError = 0;
constexpr uint32_t Error = 1;  // unspecified error
constexpr uint32_t BadDeviceId = 2;
constexpr uint32_t Allocated = 4;
constexpr uint32_t InvalidHandle = 5;
constexpr uint32_t NoDriver = 6;  // no sound server / the server went away
constexpr uint32_t NoMemory = 7;
constexpr uint32_t NotSupported = 8;
constexpr uint32_t InvalidFlag = 10;
constexpr uint32_t InvalidParam = 11;
constexpr uint32_t BadFormat = 32;
constexpr uint32_t StillPlaying = 33;  // buffers are still queued
constexpr uint32_t Unprepared = 34;
constexpr uint32_t MixerInvalidLine = 1024;
constexpr uint32_t MixerInvalidControl = 1025;
}  // namespace WaveResult

// The standard text of a result code; empty for an unknown code.
std::string WaveResultText(uint32_t code);

// The device number that means "the default input".
constexpr uint32_t kWaveMapper = 0xFFFFFFFFu;

// The format of an input stream.  Only PCM (tag 1) with 8 (unsigned) or 16
// (signed little-endian) bits is recorded.
struct WaveInFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

// Header flags.
namespace WaveHeaderFlag {
constexpr uint32_t Done = 0x1;
constexpr uint32_t Prepared = 0x2;
constexpr uint32_t InQueue = 0x10;
}  // namespace WaveHeaderFlag

// A buffer header.  The caller owns header and data; while queued (InQueue)
// the device writes into `data` and `bytesRecorded` and the caller must not
// touch either until the header comes back with a Data notification.
struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  uint32_t bytesRecorded = 0;
  void* user = nullptr;  // the owner's word; the device never reads it
  uint32_t flags = 0;
};

enum class WaveInMessage { Open, Close, Data };
// A device's notifications, in order: Open once, Data per returned buffer,
// Close once after a successful Close().  Called on the service's own thread;
// the receiver must only queue the message and return (no device calls).
using WaveInNotify = std::function<void(WaveInMessage message, WaveHeader* header)>;

struct WaveInCaps {
  std::string name;      // the device's description
  uint32_t formats = 0;  // standard-format bits (0x1 11.025 kHz mono 8-bit ... 0x800)
  uint16_t channels = 0;
};

// One open input device.  Callable from any thread, one call at a time.
class WaveInDevice {
 public:
  virtual ~WaveInDevice() = default;
  virtual uint32_t Prepare(WaveHeader& header) = 0;
  virtual uint32_t Unprepare(WaveHeader& header) = 0;
  // Queues a prepared header; it comes back with Data once full, or earlier
  // through Stop/Reset.
  virtual uint32_t AddBuffer(WaveHeader& header) = 0;
  virtual uint32_t Start() = 0;
  // Stops recording; the partly filled buffer comes back at once.
  virtual uint32_t Stop() = 0;
  // Stops and returns every queued buffer.
  virtual uint32_t Reset() = 0;
  // StillPlaying while buffers are queued; on success the Close message follows.
  virtual uint32_t Close() = 0;
  // Milliseconds recorded since the open.
  virtual uint32_t PositionMs(uint32_t& ms) = 0;
  // When the first sample since the open was taken, in milliseconds on the
  // time line of MonotonicMs (platform/Clock.h, fractions kept); false until
  // the first Start or when the device cannot tell.
  virtual bool StartTimeMs(double& ms) {
    (void)ms;
    return false;
  }
};

class WaveIn {
 public:
  virtual ~WaveIn() = default;
  virtual uint32_t NumDevs() = 0;
  virtual uint32_t GetDevCaps(uint32_t deviceId, WaveInCaps& caps) = 0;
  // Whether the device would open with this format, without opening it.
  virtual uint32_t Query(uint32_t deviceId, const WaveInFormat& format) = 0;
  // Opens a device; the Open message follows on success.
  virtual uint32_t Open(uint32_t deviceId, const WaveInFormat& format, WaveInNotify notify,
                        std::unique_ptr<WaveInDevice>& device) = 0;
  // The text for a result code, with the detail of the last failure where the
  // service knows more (for example why the server refused).
  virtual std::string ErrorText(uint32_t code) = 0;
};

}  // namespace tessaview::platform
