#include "platform/pulse/PulseWaveIn.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/Clock.h"
#include "platform/pulse/PulseNames.h"
#include "platform/pulse/PulseTiming.h"

namespace tessaview::platform::pulse {
namespace {

// Fragment length of the record stream: small, so buffers fill promptly and
// the sound keeps close to the picture.
constexpr uint32_t kFragmentMs = 20;

uint32_t ToSampleSpec(const WaveInFormat& f, pa_sample_spec& spec) {
  if (f.formatTag != 1) return WaveResult::BadFormat;
  if (f.bitsPerSample == 8) {
    spec.format = PA_SAMPLE_U8;
  } else if (f.bitsPerSample == 16) {
    spec.format = PA_SAMPLE_S16LE;
  } else {
    return WaveResult::BadFormat;
  }
  spec.rate = f.samplesPerSec;
  spec.channels = static_cast<uint8_t>(std::min<uint16_t>(f.channels, 255));
  if (f.channels == 0 || f.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return WaveResult::BadFormat;
  if (f.blockAlign != f.channels * f.bitsPerSample / 8) return WaveResult::BadFormat;
  return WaveResult::NoError;
}

struct SourceList {
  std::vector<SourceInfo>* sources;
  PulseConnection* connection;
};

void OnSourceInfo(pa_context*, const pa_source_info* i, int eol, void* userdata) {
  auto* list = static_cast<SourceList*>(userdata);
  if (eol || !i) return;
  list->sources->push_back(
      {i->index, i->name ? i->name : "", i->description ? i->description : "", i->sample_spec.channels});
}

class PulseWaveInDevice final : public WaveInDevice {
 public:
  PulseWaveInDevice(std::unique_ptr<PulseConnection> connection, WaveInNotify notify, uint32_t blockAlign,
                    uint32_t bytesPerSec, uint8_t silence)
      : connection_(std::move(connection)),
        notify_(std::move(notify)),
        blockAlign_(blockAlign),
        bytesPerSec_(bytesPerSec),
        silence_(silence) {}

  ~PulseWaveInDevice() override {
    PulseConnection::Lock lock(*connection_);
    Disconnect();
  }

  // Creates and connects the corked record stream; a result code.
  uint32_t Connect(const std::string& source, const pa_sample_spec& spec, std::string& detail) {
    PulseConnection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->Context(), "Tessaview recording", &spec, nullptr);
    if (!stream_) {
      detail = connection_->LastError();
      return WaveResult::BadFormat;
    }
    pa_stream_set_state_callback(stream_, OnState, this);
    pa_stream_set_read_callback(stream_, OnRead, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = std::max<uint32_t>(blockAlign_, bytesPerSec_ * kFragmentMs / 1000 / blockAlign_ * blockAlign_);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0) {
      detail = connection_->LastError();
      return WaveResult::NoDriver;
    }
    bool settled = connection_->WaitUntil([&] {
      auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      detail = settled ? connection_->LastError() : "the sound server did not answer in time";
      return WaveResult::NoDriver;
    }
    return WaveResult::NoError;
  }

  uint32_t Prepare(WaveHeader& h) override {
    if (!h.data || h.bufferLength == 0) return WaveResult::InvalidParam;
    h.flags |= WaveHeaderFlag::Prepared;
    return WaveResult::NoError;
  }

  uint32_t Unprepare(WaveHeader& h) override {
    PulseConnection::Lock lock(*connection_);
    if (h.flags & WaveHeaderFlag::InQueue) return WaveResult::StillPlaying;
    h.flags &= ~WaveHeaderFlag::Prepared;
    return WaveResult::NoError;
  }

  uint32_t AddBuffer(WaveHeader& h) override {
    PulseConnection::Lock lock(*connection_);
    if (!(h.flags & WaveHeaderFlag::Prepared)) return WaveResult::Unprepared;
    if (h.flags & WaveHeaderFlag::InQueue) return WaveResult::StillPlaying;
    if (closed_) return WaveResult::InvalidHandle;
    if (dead_) return WaveResult::NoDriver;
    h.flags = (h.flags & ~WaveHeaderFlag::Done) | WaveHeaderFlag::InQueue;
    h.bytesRecorded = 0;
    queue_.push_back(&h);
    if (started_) Drain();
    return WaveResult::NoError;
  }

  uint32_t Start() override {
    PulseConnection::Lock lock(*connection_);
    if (closed_) return WaveResult::InvalidHandle;
    if (dead_) return WaveResult::NoDriver;
    if (started_) return WaveResult::NoError;
    // The server starts the stream between the request and its answer; the
    // first sample is taken then.
    const double asked = MonotonicMs();
    if (!connection_->WaitFor(pa_stream_cork(stream_, 0, OnSuccess, connection_.get()))) {
      return Died();
    }
    if (startMs_ < 0) {
      askedMs_ = asked;
      startMs_ = (asked + MonotonicMs()) / 2;
    }
    started_ = true;
    return WaveResult::NoError;
  }

  uint32_t Stop() override {
    PulseConnection::Lock lock(*connection_);
    if (closed_) return WaveResult::InvalidHandle;
    uint32_t result = WaveResult::NoError;
    if (started_) {
      Drain();
      ReleaseHeld();
      started_ = false;
      if (!dead_ && !connection_->WaitFor(pa_stream_cork(stream_, 1, OnSuccess, connection_.get()))) {
        result = Died();
      }
    }
    if (!queue_.empty() && queue_.front()->bytesRecorded > 0) ReturnFront();
    return result;
  }

  uint32_t Reset() override {
    uint32_t result = Stop();
    if (result == WaveResult::InvalidHandle) return result;
    PulseConnection::Lock lock(*connection_);
    ReleaseHeld();
    while (!queue_.empty()) ReturnFront();
    // A server that went away is no reason to keep the device from closing.
    return WaveResult::NoError;
  }

  uint32_t Close() override {
    {
      PulseConnection::Lock lock(*connection_);
      if (closed_) return WaveResult::InvalidHandle;
      if (!queue_.empty()) return WaveResult::StillPlaying;
      Disconnect();
      closed_ = true;
    }
    notify_(WaveInMessage::Close, nullptr);
    return WaveResult::NoError;
  }

  uint32_t PositionMs(uint32_t& ms) override {
    PulseConnection::Lock lock(*connection_);
    ms = bytesPerSec_ ? static_cast<uint32_t>(recorded_ * 1000 / bytesPerSec_) : 0;
    return WaveResult::NoError;
  }

  bool StartTimeMs(double& ms) override {
    PulseConnection::Lock lock(*connection_);
    if (startMs_ < 0) return false;
    ms = startMs_;
    return true;
  }

 private:
  static void OnSuccess(pa_stream*, int, void* userdata) { static_cast<PulseConnection*>(userdata)->Signal(); }

  static void OnState(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseWaveInDevice*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && self->stream_) self->Died();
    self->connection_->Signal();
  }

  static void OnRead(pa_stream*, size_t, void* userdata) { static_cast<PulseWaveInDevice*>(userdata)->Drain(); }

  // The server's timing report asked at the first sound: the first sample's
  // moment from it, then the buffers held for it go out.
  static void OnTiming(pa_stream* s, int success, void* userdata) {
    auto* self = static_cast<PulseWaveInDevice*>(userdata);
    if (self->timingOp_) {
      pa_operation_unref(self->timingOp_);
      self->timingOp_ = nullptr;
    }
    if (!self->holding_) return;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (info && !info->write_index_corrupt) {
      timeval now{};
      pa_gettimeofday(&now);
      RecordTiming t;
      t.nowMonotonicMs = MonotonicMs();
      t.nowRealMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) / 1000.0;
      t.stampRealMs =
          static_cast<double>(info->timestamp.tv_sec) * 1000.0 + static_cast<double>(info->timestamp.tv_usec) / 1000.0;
      t.writeIndex = info->write_index;
      t.sourceUsec = info->source_usec;
      t.bytesPerSec = self->bytesPerSec_;
      if (auto first = FirstSampleMs(t, self->askedMs_, self->arrivedMs_)) self->startMs_ = *first;
    }
    self->ReleaseHeld();
  }

  // The full buffers held for the timing report go out, in order; later
  // ones are no longer held.
  void ReleaseHeld() {
    holding_ = false;
    while (held_ > 0) {
      --held_;
      ReturnFront();
    }
  }

  // Moves what the stream holds into the queued buffers (loop lock held).
  // A stopped device drops the sound; a started one without a free buffer
  // leaves it with the server until the next buffer comes, so a late
  // re-queue loses nothing.
  void Drain() {
    if (!stream_ || dead_) return;
    if (started_ && !carry_.empty()) {
      size_t taken = Deliver(carry_.data(), carry_.size());
      carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (started_ && !delivering_) {
      // The server may take its first sample well after the uncork's
      // answer (a busy machine): the first sound that arrives was taken no
      // later than its own length ago.  That is late by however long this
      // loop was held up, so the server's own timing report is asked for,
      // and the full buffers wait for its answer (this estimate stays when
      // the report cannot tell).
      const size_t readable = pa_stream_readable_size(stream_);
      if (readable == static_cast<size_t>(-1) || readable == 0) return;
      delivering_ = true;
      arrivedMs_ = MonotonicMs();
      const double taken = arrivedMs_ - (bytesPerSec_ ? 1000.0 * static_cast<double>(readable) / bytesPerSec_ : 0.0);
      startMs_ = std::max(startMs_, taken);
      timingOp_ = pa_stream_update_timing_info(stream_, OnTiming, this);
      holding_ = timingOp_ != nullptr;
    }
    while ((!started_ || (carry_.empty() && queue_.size() > held_)) && pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(stream_, &data, &n) < 0 || n == 0) break;
      if (started_) {
        auto* bytes = static_cast<const uint8_t*>(data);
        size_t taken = Deliver(bytes, n);
        if (taken < n) {
          // The rest of this fragment waits here for the next buffer.
          if (bytes) {
            carry_.assign(bytes + taken, bytes + n);
          } else {
            carry_.assign(n - taken, silence_);
          }
        }
      }
      pa_stream_drop(stream_);
    }
  }

  // Fills queued buffers from `data` (null: a hole, filled with silence to
  // keep the time line); returns the bytes taken.  A full buffer goes back
  // at once, or is held while the timing report is awaited.
  size_t Deliver(const uint8_t* data, size_t n) {
    size_t total = 0;
    while (n > 0 && queue_.size() > held_) {
      WaveHeader* h = queue_[held_];
      size_t room = h->bufferLength - h->bytesRecorded;
      size_t take = std::min(room, n);
      uint8_t* to = h->data + h->bytesRecorded;
      if (data) {
        std::memcpy(to, data, take);
        data += take;
      } else {
        std::memset(to, silence_, take);
      }
      h->bytesRecorded += static_cast<uint32_t>(take);
      recorded_ += take;
      total += take;
      n -= take;
      if (h->bytesRecorded == h->bufferLength) {
        if (holding_) {
          ++held_;
        } else {
          ReturnFront();
        }
      }
    }
    return total;
  }

  void ReturnFront() {
    WaveHeader* h = queue_.front();
    queue_.pop_front();
    h->flags = (h->flags & ~WaveHeaderFlag::InQueue) | WaveHeaderFlag::Done;
    notify_(WaveInMessage::Data, h);
  }

  // The stream or the server failed: every queued buffer comes back with
  // what it holds, and the device accepts no more.
  uint32_t Died() {
    if (!dead_) {
      dead_ = true;
      started_ = false;
      ReleaseHeld();
      while (!queue_.empty()) ReturnFront();
    }
    return WaveResult::NoDriver;
  }

  void Disconnect() {
    if (timingOp_) {
      pa_operation_cancel(timingOp_);
      pa_operation_unref(timingOp_);
      timingOp_ = nullptr;
    }
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  std::unique_ptr<PulseConnection> connection_;
  WaveInNotify notify_;
  uint32_t blockAlign_;
  uint32_t bytesPerSec_;
  uint8_t silence_;
  // Guarded by the loop lock.
  pa_stream* stream_ = nullptr;
  std::deque<WaveHeader*> queue_;
  std::vector<uint8_t> carry_;  // recorded bytes that found no buffer yet
  bool started_ = false;
  bool dead_ = false;
  bool closed_ = false;
  uint64_t recorded_ = 0;
  // When the first sample was taken (MonotonicMs): the first Start's
  // moment, moved to the first sound's arrival less its length when that
  // is later, then to what the server's timing report tells when it can.
  double startMs_ = -1;
  double askedMs_ = 0;       // the first Start's request
  double arrivedMs_ = 0;     // the first sound's arrival
  bool delivering_ = false;  // sound has arrived since the first Start
  pa_operation* timingOp_ = nullptr;
  bool holding_ = false;  // full buffers wait for the timing report
  size_t held_ = 0;       // full buffers held at the queue's front
};

}  // namespace

bool ListSources(PulseConnection& connection, std::vector<SourceInfo>& sources, std::string& error) {
  sources.clear();
  SourceList list{&sources, &connection};
  pa_operation* op = pa_context_get_source_info_list(
      connection.Context(),
      [](pa_context* c, const pa_source_info* i, int eol, void* u) {
        OnSourceInfo(c, i, eol, u);
        if (eol) static_cast<SourceList*>(u)->connection->Signal();
      },
      &list);
  if (!connection.WaitFor(op)) {
    error = "the sound server did not list its sources: " + connection.LastError();
    return false;
  }
  std::sort(sources.begin(), sources.end(), [](const SourceInfo& a, const SourceInfo& b) { return a.index < b.index; });
  std::vector<std::string> descriptions, names;
  for (const SourceInfo& i : sources) {
    descriptions.push_back(i.description);
    names.push_back(i.name);
  }
  const std::vector<std::string> shown = UniqueNames(descriptions, names);
  for (size_t i = 0; i < sources.size(); ++i) sources[i].description = shown[i];
  return true;
}

PulseWaveIn::PulseWaveIn(std::string clientName) : clientName_(std::move(clientName)) {}
PulseWaveIn::~PulseWaveIn() = default;

PulseConnection* PulseWaveIn::Connection() {
  if (connection_) {
    PulseConnection::Lock lock(*connection_);
    if (connection_->Alive()) return connection_.get();
  }
  connection_.reset();
  std::string error;
  connection_ = PulseConnection::Connect(clientName_, error);
  if (!connection_) detail_ = error;
  return connection_.get();
}

void PulseWaveIn::SetDetail(std::string detail) {
  std::lock_guard<std::mutex> lock(mutex_);
  detail_ = std::move(detail);
}

uint32_t PulseWaveIn::ResolveDevice(uint32_t deviceId, std::string& sourceName, SourceInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  PulseConnection* c = Connection();
  if (!c) return WaveResult::NoDriver;
  PulseConnection::Lock loopLock(*c);
  std::vector<SourceInfo> sources;
  std::string error;
  if (!ListSources(*c, sources, error)) {
    detail_ = error;
    return WaveResult::NoDriver;
  }
  if (deviceId == kWaveMapper) {
    sourceName.clear();
    if (info) {
      info->name.clear();
      info->description = "Default input";
      info->channels = 2;
    }
    return WaveResult::NoError;
  }
  if (deviceId >= sources.size()) return WaveResult::BadDeviceId;
  sourceName = sources[deviceId].name;
  if (info) *info = sources[deviceId];
  return WaveResult::NoError;
}

uint32_t PulseWaveIn::NumDevs() {
  std::lock_guard<std::mutex> lock(mutex_);
  PulseConnection* c = Connection();
  if (!c) return 0;
  PulseConnection::Lock loopLock(*c);
  std::vector<SourceInfo> sources;
  std::string error;
  if (!ListSources(*c, sources, error)) {
    detail_ = error;
    return 0;
  }
  return static_cast<uint32_t>(sources.size());
}

uint32_t PulseWaveIn::GetDevCaps(uint32_t deviceId, WaveInCaps& caps) {
  std::string name;
  SourceInfo info;
  uint32_t r = ResolveDevice(deviceId, name, &info);
  if (r != WaveResult::NoError) return r;
  caps.name = info.description;
  caps.channels = info.channels;
  caps.formats = 0xFFF;  // the server converts to every standard format
  return WaveResult::NoError;
}

uint32_t PulseWaveIn::Query(uint32_t deviceId, const WaveInFormat& format) {
  pa_sample_spec spec;
  if (uint32_t r = ToSampleSpec(format, spec); r != WaveResult::NoError) {
    SetDetail("the sound server records 8 or 16 bit PCM at 1 to 384000 Hz, 1 to 32 channels");
    return r;
  }
  std::string name;
  return ResolveDevice(deviceId, name, nullptr);
}

uint32_t PulseWaveIn::Open(uint32_t deviceId, const WaveInFormat& format, WaveInNotify notify,
                           std::unique_ptr<WaveInDevice>& device) {
  device.reset();
  pa_sample_spec spec;
  if (uint32_t r = ToSampleSpec(format, spec); r != WaveResult::NoError) return r;
  std::string source;
  if (uint32_t r = ResolveDevice(deviceId, source, nullptr); r != WaveResult::NoError) return r;
  std::string error;
  auto connection = PulseConnection::Connect(clientName_, error);
  if (!connection) {
    SetDetail(error);
    return WaveResult::NoDriver;
  }
  auto d = std::make_unique<PulseWaveInDevice>(std::move(connection), notify, format.blockAlign,
                                               format.blockAlign * format.samplesPerSec,
                                               format.bitsPerSample == 8 ? 0x80 : 0);
  if (uint32_t r = d->Connect(source, spec, error); r != WaveResult::NoError) {
    SetDetail(error);
    return r;
  }
  device = std::move(d);
  notify(WaveInMessage::Open, nullptr);
  return WaveResult::NoError;
}

std::string PulseWaveIn::ErrorText(uint32_t code) {
  std::string text = WaveResultText(code);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!detail_.empty() && (code == WaveResult::NoDriver || code == WaveResult::BadFormat)) {
    text += " (" + detail_ + ")";
  }
  return text;
}

}  // namespace tessaview::platform::pulse
