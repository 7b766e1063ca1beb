/*
 * Records sound through the service. InternalOpen checks the format, builds the callback route and
 * opens a handle whose notifications come back as WimOpen, WimData and WimClose. WimOpen queues
 * BufferCount buffers and starts recording unless paused. WimData passes each filled buffer
 * through the level, filter and DoDataReady hooks and then requeues it. InternalClose resets the
 * handle; the handle is closed once the last buffer has come back, either there or in WimData, and
 * WimClose then drops the handle and tears down the callback.
 */
#include "audio/scWaveIn.h"

namespace tessaview::audio {

using platform::WaveResult::NoError;

// Only the six fixed fields are copied; the extra bytes of the format are not carried over.
platform::WaveInFormat ToWaveInFormat(const TWaveFormatEx& f) {
  platform::WaveInFormat w;
  w.formatTag = f.wFormatTag;
  w.channels = f.nChannels;
  w.samplesPerSec = f.nSamplesPerSec;
  w.avgBytesPerSec = f.nAvgBytesPerSec;
  w.blockAlign = f.nBlockAlign;
  w.bitsPerSample = f.wBitsPerSample;
  return w;
}

TWaveAudioIn::TWaveAudioIn(platform::WaveIn& system, platform::UiThread* ui) : TWaveAudioIO(system, ui) {}

// Shutdown runs here, while fHandle still exists, because the base destructor runs only after this
// class's members are gone.
TWaveAudioIn::~TWaveAudioIn() { Shutdown(); }

void TWaveAudioIn::SetPCMFormat(TPCMFormat value) {
  if (value == fPCMFormat) return;
  // The check uses HandleAllocated rather than Active, so a change is refused until WimClose drops
  // the handle, even after the close has begun.
  if (HandleAllocated()) throw EWaveAudioInvalidOperation("Audio format cannot be changed while device is open");
  fPCMFormat = value;
}

uint32_t TWaveAudioIn::GetPosition() {
  uint32_t ms = 0;
  if (!fHandle || fHandle->PositionMs(ms) != NoError) return 0;
  return MMTimeToMS({TMMTime::Ms, ms}, WaveFormat);
}

void TWaveAudioIn::GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) {
  // For nonePCM the format comes only from OnFormat; without a handler it stays null, and
  // InternalOpen then reports InvalidParam.
  if (fPCMFormat == TPCMFormat::nonePCM) {
    if (OnFormat) OnFormat(*this, format);
    return;
  }
  auto record = std::make_shared<TWaveFormatEx>();
  SetPCMAudioFormat(*record, fPCMFormat);
  format = std::move(record);
}

uint32_t TWaveAudioIn::ValidateDeviceID(uint32_t id) {
  platform::WaveInCaps caps;
  return System.GetDevCaps(id, caps);
}

bool TWaveAudioIn::DoQuery(const TWaveFormatEx& format) {
  return System.Query(fDeviceID, ToWaveInFormat(format)) == NoError;
}

bool TWaveAudioIn::InternalOpen() {
  // A second open while one is pending returns false, and a pending close is waited out first.
  if (fOpening.load()) return false;
  if (fClosing.load()) WaitForStop();
  if (GetActive()) throw EWaveAudioInvalidOperation("Device is aleardy open");
  std::lock_guard<std::recursive_mutex> lock(CS);
  SetOpening(true);
  // This guard clears the opening flag on every exit, whether by success, failure or exception.
  struct Done {
    TWaveAudioIn* self;
    ~Done() { self->SetOpening(false); }
  } done{this};

  std::shared_ptr<const TWaveFormatEx> format;
  GetWaveFormat(format);
  if (!Success(format ? System.Query(fDeviceID, ToWaveInFormat(*format)) : platform::WaveResult::InvalidParam)) {
    return false;
  }
  WaveFormat = *format;
  WaveFormat.extra.clear();
  // The callback is created before Open so that the notify function has a channel and fCallback is
  // already set when the first message arrives.
  CreateCallback();
  try {
    std::unique_ptr<platform::WaveInDevice> handle;
    uint32_t r = System.Open(fDeviceID, ToWaveInFormat(*format), Notifier(), handle);
    if (r == NoError) fHandle = std::move(handle);
    if (!Success(r)) {
      DestroyCallback();
      return false;
    }
  } catch (...) {
    // An exception from the service is not rethrown; the callback is torn down and false is
    // returned.
    DestroyCallback();
    return false;
  }
  return true;
}

void TWaveAudioIn::WimOpen() {
  DeviceOpened();
  // Recording starts only after DeviceOpened has queued the buffers; if the start fails, the
  // device is marked paused.
  if (!fPaused.load() && fHandle) {
    if (!Success(fHandle->Start())) fPaused.store(true);
  }
}

void TWaveAudioIn::QueueBuffers() {
  // Queueing stops at BufferCount, on closing, or at the first failure. A buffer that cannot be
  // added is released, so the pool holds only queued buffers.
  while (ActiveBufferCount() < fBufferCount && fHandle && !fClosing.load()) {
    TWaveBuffer* buffer = nullptr;
    try {
      if (!ReallocateBuffer(buffer, CalcBufferSize())) break;
      if (!AddBuffer(*buffer)) {
        ReallocateBuffer(buffer, 0);
        break;
      }
    } catch (...) {
      if (buffer) ReallocateBuffer(buffer, 0);
      break;
    }
  }
}

bool TWaveAudioIn::AddBuffer(TWaveBuffer& buffer) {
  bool preparedHere = false;
  // Only a header prepared here is unprepared on failure, so a header that arrived already
  // prepared stays prepared.
  if (!(buffer.header.flags & platform::WaveHeaderFlag::Prepared)) {
    if (!Success(fHandle->Prepare(buffer.header))) return false;
    preparedHere = true;
  }
  try {
    if (Success(fHandle->AddBuffer(buffer.header))) return true;
  } catch (...) {
    if (preparedHere) fHandle->Unprepare(buffer.header);
    throw;
  }
  if (preparedHere) fHandle->Unprepare(buffer.header);
  return false;
}

void TWaveAudioIn::WimData(TWaveBuffer& b) {
  TWaveBuffer* buffer = &b;
  try {
    bool ok = Success(fHandle->Unprepare(buffer->header));
    if (ok && buffer->header.bytesRecorded > 0) {
      uint32_t n = buffer->header.bytesRecorded;
      DoLevel(buffer->header.data, n);
      DoFilter(buffer->header.data, n);
      // If DoDataReady moves the block out, ownSize and user are cleared so that the
      // ReallocateBuffer below allocates a fresh block.
      DoDataReady(buffer->own, buffer->header.data, n);
      if (!buffer->own) {  // handed over
        buffer->ownSize = 0;
        buffer->header.user = nullptr;
      }
    }
    bool requeued = false;
    // This buffer still counts in the pool, hence <=. With BufferCount 2 and two buffers it is
    // requeued; if BufferCount has been lowered to 1, it is released.
    if (ok && !fClosing.load() && ActiveBufferCount() <= fBufferCount) {
      if (ReallocateBuffer(buffer, CalcBufferSize())) requeued = AddBuffer(*buffer);
    }
    if (!requeued && buffer) ReallocateBuffer(buffer, 0);
  } catch (...) {
    if (buffer) {
      if (buffer->header.flags & platform::WaveHeaderFlag::Prepared) fHandle->Unprepare(buffer->header);
      ReallocateBuffer(buffer, 0);
    }
    // When the last buffer returns during a close, the handle is closed, which later arrives as
    // WimClose.
    if (fClosing.load() && ActiveBufferCount() == 0 && fHandle) Success(fHandle->Close());
    throw;
  }
  if (fClosing.load() && ActiveBufferCount() == 0 && fHandle) Success(fHandle->Close());
}

bool TWaveAudioIn::InternalClose() {
  if (fClosing.load()) return false;
  if (fOpening.load()) WaitForStart();
  if (!GetActive()) throw EWaveAudioInvalidOperation("Device is aleardy close");
  std::lock_guard<std::recursive_mutex> lock(CS);
  try {
    SetClosing(true);
    // Reset returns the queued buffers through data notifications; while any remain in the pool,
    // the close waits for WimData.
    if (!fHandle || !Success(fHandle->Reset())) {
      SetClosing(false);
      return false;
    }
    if (ActiveBufferCount() > 0) return true;
    return Success(fHandle->Close());
  } catch (...) {
    SetClosing(false);
    return false;
  }
}

void TWaveAudioIn::WimClose() {
  // The handle is dropped before DeviceClosed, so HandleAllocated is false by the time
  // OnDeactivate runs.
  fHandle.reset();
  DeviceClosed();
}

bool TWaveAudioIn::InternalPause() {
  if (fPaused.load()) return false;
  std::lock_guard<std::recursive_mutex> lock(CS);
  // With no handle the flag is still set, so a later WimOpen does not start recording.
  if (fHandle && !Success(fHandle->Stop())) return false;
  fPaused.store(true);
  DoPause();
  return true;
}

bool TWaveAudioIn::InternalResume() {
  if (!fPaused.load()) return false;
  std::lock_guard<std::recursive_mutex> lock(CS);
  if (fHandle && !Success(fHandle->Start())) return false;
  fPaused.store(false);
  DoResume();
  return true;
}

}  // namespace tessaview::audio
