#pragma once
// TWaveAudioIO: the base of wave devices.  It owns the device settings, the
// pool of buffers handed to the sound service, the notification target (a
// callback thread, or the opening thread's event loop), the device lock under
// which every notification is handled, the error path (Success, DoError),
// the level and filter hooks, and the waits for a pending open or close.
//
// Threads: the controlling thread opens, closes, pauses and destroys the
// device; notifications run on the callback thread (Async true) or on the
// UI thread given at construction (Async false), always under the lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/scWaveUtils.h"
#include "platform/UiThread.h"
#include "platform/WaveIn.h"

namespace tessaview::audio {

class TWaveAudioIO;

using TWaveAudioEvent = std::function<void(TWaveAudioIO& Sender)>;
using TWaveAudioLevelEvent = std::function<void(TWaveAudioIO& Sender, int32_t Level)>;
using TWaveAudioFilterEvent = std::function<void(TWaveAudioIO& Sender, void* Buffer, uint32_t BufferSize)>;
// Supplies the format when PCMFormat is nonePCM.  The device keeps its own
// reference for the open; a handler that keeps one too still owns the record.
using TWaveAudioGetFormatEvent =
    std::function<void(TWaveAudioIO& Sender, std::shared_ptr<const TWaveFormatEx>& pWaveFormat)>;

// A platform time record, as a device position may be reported.
struct TMMTime {
  enum Kind : uint32_t { Ms = 1, Samples = 2, Bytes = 4, Smpte = 8 };
  uint32_t wType = Ms;
  uint32_t value = 0;  // ms, samples or bytes
  uint8_t hour = 0, min = 0, sec = 0, frame = 0;
};

// One buffer header with its data block.  The block is the device's own
// (`own`, freed by the device) or a caller's (borrowed).
struct TWaveBuffer {
  platform::WaveHeader header;
  std::unique_ptr<uint8_t[]> own;
  uint32_t ownSize = 0;
};

// The queue of one notification target: device messages in arrival order.
class TWaveChannel {
 public:
  struct Message {
    platform::WaveInMessage message;
    platform::WaveHeader* header;
    bool quit;
  };
  void Push(Message m);
  // Waits up to `timeoutMs` (negative: no limit) for a message.
  bool Pop(Message& m, int timeoutMs);
  // Dispatches what is queued to the target (if still attached).
  void DispatchAll();
  void Detach();
  void Attach(TWaveAudioIO* target) { target_ = target; }

 private:
  friend class TWaveAudioIO;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  std::recursive_mutex dispatch_;
  TWaveAudioIO* target_ = nullptr;  // guarded by dispatch_
};

// The callback thread of an Async device: handles the device's messages in
// order until told to quit.
class TWaveThread {
 public:
  TWaveThread(TWaveAudioIO& device, std::shared_ptr<TWaveChannel> channel);
  ~TWaveThread();  // joins
  bool Ended() const { return ended_.load(); }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  TWaveAudioIO& WaveAudioIO;
  std::shared_ptr<TWaveChannel> channel_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

class TWaveAudioIO {
 public:
  // `system` is the sound service; `ui` receives the notifications when
  // Async is false (without it a non-Async device cannot open).
  explicit TWaveAudioIO(platform::WaveIn& system, platform::UiThread* ui = nullptr);
  virtual ~TWaveAudioIO();
  TWaveAudioIO(const TWaveAudioIO&) = delete;
  TWaveAudioIO& operator=(const TWaveAudioIO&) = delete;

  bool Async() const { return fAsync; }
  void SetAsync(bool value);
  uint32_t DeviceID() const { return fDeviceID; }
  void SetDeviceID(uint32_t value);
  uint16_t BufferLength() const { return fBufferLength; }
  void SetBufferLength(uint16_t value) { fBufferLength = value < 10 ? 10 : value; }
  uint16_t BufferCount() const { return fBufferCount; }
  void SetBufferCount(uint16_t value) { fBufferCount = value; }
  uint32_t LastError() const { return fLastError; }
  std::string LastErrorText() { return GetErrorText(fLastError); }
  uint32_t NumDevs() { return GetNumDevs(); }
  uint32_t Position() { return GetPosition(); }
  bool Active() { return GetActive(); }
  // No change: nothing; True opens, False closes.
  virtual void SetActive(bool value);
  bool Paused() { return GetPaused(); }
  virtual void SetPaused(bool value);

  TWaveAudioEvent OnActivate, OnDeactivate, OnPause, OnResume, OnError;
  TWaveAudioLevelEvent OnLevel;
  TWaveAudioFilterEvent OnFilter;

  // Waits until a pending open / close has been handled.
  void WaitForStart();
  void WaitForStop();

  bool Query(const TWaveFormatEx& format) { return DoQuery(format); }

  // Result code to Boolean; a failure goes through DoError.
  bool Success(uint32_t code);
  // Milliseconds of a platform time record for the device's format.
  static uint32_t MMTimeToMS(const TMMTime& time, const TWaveFormatEx& format);
  // Handles one device message under the lock; for the notification target.
  bool ProcessMessage(platform::WaveInMessage message, platform::WaveHeader* header);
  // Shows an exception that escaped a notification handler (default: stderr).
  std::function<void(const std::string&)> ShowException;

 protected:
  virtual void WimOpen() { DeviceOpened(); }
  virtual void WimClose() { DeviceClosed(); }
  virtual void WimData(TWaveBuffer&) {}
  virtual uint32_t GetNumDevs() = 0;
  virtual bool GetActive() { return fCallback.load() != 0; }
  virtual bool GetPaused() = 0;
  virtual uint32_t GetPosition() = 0;
  virtual std::string GetErrorText(uint32_t code) = 0;
  virtual void GetWaveFormat(std::shared_ptr<const TWaveFormatEx>& format) = 0;
  virtual uint32_t ValidateDeviceID(uint32_t id) = 0;
  virtual bool InternalOpen() = 0;
  virtual bool InternalClose() = 0;
  virtual bool InternalPause() = 0;
  virtual bool InternalResume() = 0;
  virtual bool HandleAllocated() = 0;
  virtual void QueueBuffers() = 0;
  virtual void ReleaseBuffers();
  virtual void DeviceOpened();
  virtual void DeviceClosed();
  virtual void DoActivate();
  virtual void DoDeactivate();
  virtual void DoPause();
  virtual void DoResume();
  virtual void DoError();
  virtual void DoLevel(const void* buffer, uint32_t size);
  virtual void DoFilter(void* buffer, uint32_t size);
  virtual bool DoQuery(const TWaveFormatEx& format) = 0;

  // Closes an active device and waits for the close; the most derived
  // destructor calls it while its own members still exist.
  void Shutdown();

  void Lock() { CS.lock(); }
  void Unlock() { CS.unlock(); }
  void CreateCallback();
  void DestroyCallback();
  // The notify function that the sound service calls for this device.
  platform::WaveInNotify Notifier();
  // Size 0 releases; otherwise (re)sizes the device's own block or adopts
  // `data` (a caller's block).  False (code 7 reported) when memory fails.
  bool ReallocateBuffer(TWaveBuffer*& buffer, uint32_t size, uint8_t* data = nullptr);
  int ActiveBufferCount() const { return static_cast<int>(Buffers.size()); }
  uint32_t CalcBufferSize() const { return CalcWaveBufferSize(WaveFormat, fBufferLength); }
  TWaveBuffer* FindBuffer(const platform::WaveHeader* header);
  void SetOpening(bool value);
  void SetClosing(bool value);
  bool OnCallbackThread() const;

  platform::WaveIn& System;
  platform::UiThread* Ui;
  std::atomic<bool> fAsync{false};
  uint32_t fDeviceID = platform::kWaveMapper;
  uint32_t fLastError = 0;
  uint16_t fBufferLength = 1000;
  uint16_t fBufferCount = 2;
  std::atomic<bool> fOpening{false};
  std::atomic<bool> fClosing{false};
  std::atomic<uint32_t> fCallback{0};
  std::atomic<bool> fDestroying{false};
  std::vector<std::unique_ptr<TWaveBuffer>> Buffers;
  std::recursive_mutex CS;
  TWaveFormatEx WaveFormat;  // the first 16 bytes of the open format (no extra)

 private:
  friend class TWaveThread;
  void ThreadEnded();

  uint32_t nextCallback_ = 1;
  std::shared_ptr<TWaveChannel> channel_;
  std::unique_ptr<TWaveThread> thread_;
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
};

}  // namespace tessaview::audio
