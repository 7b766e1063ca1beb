/*
 * Carries the sound service's notifications from whatever thread raises them to the device's
 * handler. Notifier pushes each message onto the device's TWaveChannel. An Async device drains
 * that queue on its own TWaveThread; otherwise each push also posts a DispatchAll to the UI
 * thread. Every message ends in ProcessMessage, which holds CS and routes open, close and data to
 * the Wim hooks. WaitForStart and WaitForStop either block on waitCv_ until the opening flag or
 * the callback id clears, or, on a non-Async device, pump the queue themselves so that the awaited
 * message can arrive.
 */
#include "audio/scWaveIO.h"

#include <cstdio>

namespace tessaview::audio {

using platform::WaveInMessage;

// ---------------------------------------------------------------------------
// TWaveChannel

void TWaveChannel::Push(Message m) {
  {
    // The message is appended under the lock, but waiters are woken only after the lock is
    // released, so a woken Pop does not immediately block on mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(m);
  }
  cv_.notify_all();
}

// A timeout of 0 is a non-blocking poll, as used by DispatchAll; a negative timeout waits forever,
// as used by the callback thread.
bool TWaveChannel::Pop(Message& m, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] { return !queue_.empty(); };
  if (timeoutMs < 0) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  // Reading the front and removing it under the same lock means two consumers can never receive
  // the same message.
  m = queue_.front();
  queue_.pop_front();
  return true;
}

void TWaveChannel::DispatchAll() {
  // The dispatch lock is held for the whole drain, so Detach cannot clear target_ in the middle of
  // a message. It is recursive because WaitForStart and WaitForStop lock it again when a handler
  // running here calls them.
  std::lock_guard<std::recursive_mutex> dispatch(dispatch_);
  Message m;
  while (Pop(m, 0)) {
    // Quit messages only stop a TWaveThread and are dropped here. After Detach, messages are still
    // popped but are discarded.
    if (target_ && !m.quit) target_->ProcessMessage(m.message, m.header);
  }
}

// Taking the dispatch lock makes Detach wait for any dispatch in progress, so once it returns no
// further handler runs on this device.
void TWaveChannel::Detach() {
  std::lock_guard<std::recursive_mutex> dispatch(dispatch_);
  target_ = nullptr;
}

// ---------------------------------------------------------------------------
// TWaveThread

TWaveThread::TWaveThread(TWaveAudioIO& device, std::shared_ptr<TWaveChannel> channel)
    : WaveAudioIO(device), channel_(std::move(channel)) {
  // The loop blocks for each message and ends on a quit message. ended_ is set before ThreadEnded
  // so that WaitForStop's predicate sees Ended() as true when it is woken.
  thread_ = std::thread([this] {
    TWaveChannel::Message m;
    while (channel_->Pop(m, -1) && !m.quit) WaveAudioIO.ProcessMessage(m.message, m.header);
    ended_.store(true);
    WaveAudioIO.ThreadEnded();
  });
}

TWaveThread::~TWaveThread() {
  if (thread_.joinable()) {
    // When the object is destroyed on its own thread, for example from a handler, joining itself
    // would fail, so the thread is detached instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      // The quit message is queued behind any pending messages, so they are all handled before the
      // join returns.
      channel_->Push({WaveInMessage::Close, nullptr, true});
      thread_.join();
    }
  }
}

// ---------------------------------------------------------------------------
// TWaveAudioIO

TWaveAudioIO::TWaveAudioIO(platform::WaveIn& system, platform::UiThread* ui) : System(system), Ui(ui) {
  // The default reporter writes to stderr, so exceptions from handlers are never silently lost.
  ShowException = [](const std::string& text) { std::fprintf(stderr, "tessaview: sound: %s\n", text.c_str()); };
}

TWaveAudioIO::~TWaveAudioIO() {
  // The most derived destructor has closed the device (Shutdown).
  if (channel_) channel_->Detach();
  thread_.reset();
}

void TWaveAudioIO::Shutdown() {
  // fDestroying is set first so that DoDeactivate, DoLevel and DoFilter skip user handlers during
  // teardown. Close errors are swallowed because this runs from a destructor.
  fDestroying.store(true);
  try {
    if (GetActive()) SetActive(false);
  } catch (...) {
  }
  WaitForStop();
  if (channel_) channel_->Detach();
  // The thread is not reset from its own thread; that case is left to TWaveThread's destructor.
  if (thread_ && !OnCallbackThread()) thread_.reset();
}

void TWaveAudioIO::SetAsync(bool value) {
  // Async only takes effect while the device is closed, because CreateCallback and Notifier choose
  // between the thread route and the UI route at open time.
  if (!GetActive()) fAsync.store(value);
}

void TWaveAudioIO::SetDeviceID(uint32_t value) {
  if (value == fDeviceID) return;
  if (GetActive()) throw EWaveAudioInvalidOperation("DeviceID cannot be changed while device is open");
  // The new ID is kept only when the service validates it; a failure goes through DoError, which
  // calls OnError or throws.
  if (Success(ValidateDeviceID(value))) fDeviceID = value;
}

void TWaveAudioIO::SetActive(bool value) {
  if (value == GetActive()) return;
  if (value) {
    InternalOpen();
  } else {
    InternalClose();
  }
}

void TWaveAudioIO::SetPaused(bool value) {
  if (value == GetPaused()) return;
  if (value) {
    InternalPause();
  } else {
    InternalResume();
  }
}

bool TWaveAudioIO::Success(uint32_t code) {
  // Every code is recorded, NoError included, so LastError always reflects the most recent call.
  fLastError = code;
  if (code == platform::WaveResult::NoError) return true;
  DoError();
  return false;
}

// Example: 16000 samples at 8000 Hz gives MulDiv(1000, 16000, 8000) = 2000 ms. A zero rate yields
// 0 instead of dividing by zero. SMPTE ignores frames, so 1:02:03 gives 3723000.
uint32_t TWaveAudioIO::MMTimeToMS(const TMMTime& time, const TWaveFormatEx& format) {
  switch (time.wType) {
    case TMMTime::Ms: return time.value;
    case TMMTime::Samples:
      return format.nSamplesPerSec ? static_cast<uint32_t>(MulDiv(1000, time.value, format.nSamplesPerSec)) : 0;
    case TMMTime::Bytes:
      return format.nAvgBytesPerSec ? static_cast<uint32_t>(MulDiv(1000, time.value, format.nAvgBytesPerSec)) : 0;
    case TMMTime::Smpte: return time.hour * 3600000u + time.min * 60000u + time.sec * 1000u;
    default: return 0;
  }
}

bool TWaveAudioIO::ProcessMessage(WaveInMessage message, platform::WaveHeader* header) {
  std::lock_guard<std::recursive_mutex> lock(CS);
  // Exceptions from the handlers are caught and shown here so they never unwind into the callback
  // thread loop or into the UI thread's posted task.
  try {
    switch (message) {
      case WaveInMessage::Open: WimOpen(); break;
      case WaveInMessage::Close: WimClose(); break;
      case WaveInMessage::Data:
        // A header that is no longer in Buffers, because it has already been released, is ignored.
        if (TWaveBuffer* b = FindBuffer(header)) WimData(*b);
        break;
    }
  } catch (const std::exception& e) {
    if (ShowException) ShowException(e.what());
  } catch (...) {
    if (ShowException) ShowException("unknown error");
  }
  return true;
}

bool TWaveAudioIO::OnCallbackThread() const { return thread_ && thread_->Id() == std::this_thread::get_id(); }

platform::WaveInNotify TWaveAudioIO::Notifier() {
  // The closure holds its own reference to the channel, so the queue outlives the device's pointer
  // to it. A null ui, which is the Async case, means the message is only queued.
  std::shared_ptr<TWaveChannel> channel = channel_;
  platform::UiThread* ui = fAsync.load() ? nullptr : Ui;
  return [channel, ui](WaveInMessage message, platform::WaveHeader* header) {
    channel->Push({message, header, false});
    // Each push posts its own DispatchAll, so a later dispatch may find the queue already drained
    // by an earlier one.
    if (ui) ui->Post([channel] { channel->DispatchAll(); });
  };
}

void TWaveAudioIO::CreateCallback() {
  // A thread left over from a previous open is joined here, unless this call is running on that
  // very thread.
  if (thread_ && !OnCallbackThread()) thread_.reset();  // the last recording's thread has ended
  channel_ = std::make_shared<TWaveChannel>();
  channel_->Attach(this);
  if (fAsync.load()) {
    thread_ = std::make_unique<TWaveThread>(*this, channel_);
  }
  // A nonzero fCallback is what GetActive reports as open; each open takes the next id.
  fCallback.store(nextCallback_++);
}

void TWaveAudioIO::DestroyCallback() {
  if (fCallback.load() == 0) return;
  // The quit message stops the Async thread after the messages already queued ahead of it.
  if (fAsync.load() && channel_) channel_->Push({WaveInMessage::Close, nullptr, true});
  fCallback.store(0);
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  waitCv_.notify_all();
}

void TWaveAudioIO::ThreadEnded() {
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  waitCv_.notify_all();
}

void TWaveAudioIO::SetOpening(bool value) {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    fOpening.store(value);
  }
  waitCv_.notify_all();
}

void TWaveAudioIO::SetClosing(bool value) {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    fClosing.store(value);
  }
  waitCv_.notify_all();
}

void TWaveAudioIO::WaitForStart() {
  if (fCallback.load() == 0) return;
  if (fAsync.load()) {
    // Waiting on the callback thread would block the very thread that must handle the open
    // message.
    if (OnCallbackThread()) return;
    std::unique_lock<std::mutex> lock(waitMutex_);
    waitCv_.wait(lock, [&] { return !fOpening.load(); });
    return;
  }
  std::shared_ptr<TWaveChannel> channel = channel_;
  // A non-Async device pumps its own queue in 10 ms polls until the open is handled or the
  // callback is destroyed.
  while (fOpening.load() && fCallback.load() != 0 && channel) {
    TWaveChannel::Message m;
    if (channel->Pop(m, 10)) {
      // The dispatch lock and target check match DispatchAll, so messages from a detached channel
      // are dropped here too.
      std::lock_guard<std::recursive_mutex> dispatch(channel->dispatch_);
      if (channel->target_) ProcessMessage(m.message, m.header);
    }
  }
}

void TWaveAudioIO::WaitForStop() {
  // Returns at once when the device is closed and no callback thread is still running.
  if (fCallback.load() == 0 && !(thread_ && !thread_->Ended())) return;
  if (fAsync.load() || thread_) {
    if (OnCallbackThread()) return;
    std::unique_lock<std::mutex> lock(waitMutex_);
    // The predicate is woken by DestroyCallback, which clears fCallback, and by ThreadEnded.
    waitCv_.wait(lock, [&] { return fCallback.load() == 0 && (!thread_ || thread_->Ended()); });
    return;
  }
  // The notifications wait in this device's own queue: handle them here.
  std::shared_ptr<TWaveChannel> channel = channel_;
  while (fCallback.load() != 0 && channel) {
    TWaveChannel::Message m;
    if (channel->Pop(m, 10)) {
      std::lock_guard<std::recursive_mutex> dispatch(channel->dispatch_);
      if (channel->target_) ProcessMessage(m.message, m.header);
    }
  }
}

void TWaveAudioIO::DeviceOpened() {
  // The opening flag is cleared first so waiters wake; buffers are queued before OnActivate runs.
  SetOpening(false);
  QueueBuffers();
  DoActivate();
}

void TWaveAudioIO::DeviceClosed() {
  DoLevel(nullptr, 0);
  SetClosing(false);
  // The callback is destroyed before the buffers are released, and OnDeactivate runs last.
  DestroyCallback();
  ReleaseBuffers();
  DoDeactivate();
}

void TWaveAudioIO::DoActivate() {
  if (OnActivate) OnActivate(*this);
}
void TWaveAudioIO::DoDeactivate() {
  if (OnDeactivate && !fDestroying.load()) OnDeactivate(*this);
}
void TWaveAudioIO::DoPause() {
  if (OnPause) OnPause(*this);
}
void TWaveAudioIO::DoResume() {
  if (OnResume) OnResume(*this);
}

void TWaveAudioIO::DoError() {
  // A handler suppresses the throw. Without one, every failure that passes through Success throws
  // with the service's error text.
  if (OnError) {
    OnError(*this);
    return;
  }
  throw EWaveAudioSysError(LastErrorText());
}

void TWaveAudioIO::DoLevel(const void* buffer, uint32_t size) {
  // Only the PCM format tag reports a level.
  if (OnLevel && !fDestroying.load() && WaveFormat.wFormatTag == WAVE_FORMAT_PCM) {
    OnLevel(*this, GetWaveAudioPeakLevel(buffer, size, WaveFormat));
  }
}

void TWaveAudioIO::DoFilter(void* buffer, uint32_t size) {
  if (OnFilter && !fDestroying.load()) OnFilter(*this, buffer, size);
}

TWaveBuffer* TWaveAudioIO::FindBuffer(const platform::WaveHeader* header) {
  for (auto& b : Buffers) {
    // A buffer is identified by the address of its header, which stays fixed because each
    // TWaveBuffer is allocated separately.
    if (&b->header == header) return b.get();
  }
  return nullptr;
}

bool TWaveAudioIO::ReallocateBuffer(TWaveBuffer*& buffer, uint32_t size, uint8_t* data) {
  auto release = [&] {
    for (auto it = Buffers.begin(); it != Buffers.end(); ++it) {
      if (it->get() == buffer) {
        Buffers.erase(it);  // frees the device's own block with the header
        break;
      }
    }
    buffer = nullptr;
  };
  // Size 0 removes the entry from Buffers; a null buffer is a no-op success.
  if (size == 0) {
    if (buffer) release();
    return true;
  }
  if (!buffer) {
    try {
      // A null buffer gets a new pool entry; on allocation failure NoMemory goes through Success,
      // which may throw through DoError.
      Buffers.push_back(std::make_unique<TWaveBuffer>());
    } catch (const std::bad_alloc&) {
      Success(platform::WaveResult::NoMemory);
      return false;
    }
    buffer = Buffers.back().get();
  }
  if (!data) {
    // The device's own block is kept when its size already matches, and is replaced otherwise.
    if (!buffer->own || buffer->ownSize != size) {
      try {
        buffer->own.reset(new uint8_t[size]);
        buffer->ownSize = size;
      } catch (const std::bad_alloc&) {
        // On allocation failure the whole entry is removed, including a buffer that existed before
        // this call.
        release();
        Success(platform::WaveResult::NoMemory);
        return false;
      }
    }
    // The header is zeroed, so its Prepared flag is cleared and AddBuffer will prepare it again.
    buffer->header = platform::WaveHeader{};
    buffer->header.user = this;
    buffer->header.data = buffer->own.get();
  } else {
    // Adopting a caller's block frees the device's own block and leaves user unset.
    buffer->own.reset();
    buffer->ownSize = 0;
    buffer->header = platform::WaveHeader{};
    buffer->header.data = data;
  }
  buffer->header.bufferLength = size;
  return true;
}

void TWaveAudioIO::ReleaseBuffers() {
  while (!Buffers.empty()) Buffers.pop_back();
}

}  // namespace tessaview::audio
