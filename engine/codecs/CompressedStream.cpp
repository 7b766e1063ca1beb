#include "engine/codecs/CompressedStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "engine/codecs/Encoder.h"
#include "platform/Guarded.h"

namespace tessaview::engine::codecs {

namespace {

using namespace vfw;

// Input slots: frames loaded and waiting for the encoder, or being compressed.
constexpr size_t kQueueSlots = 3;

int EncoderThreads(const TCodecEntry& entry) {
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return std::max(1, static_cast<int>(std::lround(cores * entry.threadsPerCore)));
}

class TCompressedStream final : public AviStream {
 public:
  TCompressedStream(const TCodecEntry& entry, PAVISTREAM target, const AVICOMPRESSOPTIONS& options)
      : entry_(entry), target_(std::move(target)), options_(options), info_(target_->Info()) {}

  ~TCompressedStream() override { Finish(); }

  AVISTREAMINFO Info() override {
    AVISTREAMINFO info = info_;
    info.dwLength = std::max<uint32_t>(info.dwLength, static_cast<uint32_t>(next_));
    return info;
  }

  HRESULT SetFormat(int32_t pos, const void* format, int32_t size) override {
    if (encoder_ || finished_) return AVIERR_UNSUPPORTED;
    if (pos != 0 || !format || size <= 0) return AVIERR_BADPARAM;
    TEncoderParams params;
    params.quality =
        options_.dwQuality >= 1 && options_.dwQuality <= 10000 ? static_cast<int32_t>(options_.dwQuality) : 10000;
    params.keyFramesEvery = static_cast<int32_t>(std::min<uint32_t>(options_.dwKeyFrameEvery, INT32_MAX));
    params.threads = EncoderThreads(entry_);
    params.rateNum = static_cast<int32_t>(std::min<uint32_t>(info_.dwRate, INT32_MAX));
    params.rateDen = static_cast<int32_t>(std::min<uint32_t>(info_.dwScale, INT32_MAX));
    params.slots = static_cast<int>(kQueueSlots);
    params.sending = (options_.dwFlags & AVICOMPRESSF_SENDING) != 0;
    // Packets for a file to send: x264 makes smaller files at "superfast"
    // and still keeps up with 1080p at 30 fps on two cores; a preset the
    // user configured wins.
    TCodecEntry entry = entry_;
    if (params.sending)
      for (auto& o : entry.options)
        if (entry.encoder == "libx264" && o.name == "preset") o.defaultValue = "superfast";
    auto encoder = TVideoEncoder::Open(entry, static_cast<const uint8_t*>(format), static_cast<size_t>(size), params);
    if (!encoder) return AVIERR_BADFORMAT;
    const auto& out = encoder->OutputFormat();
    if (HRESULT hr = target_->SetFormat(0, out.data(), static_cast<int32_t>(out.size())); hr != AVIERR_OK) return hr;
    encoder_ = std::move(encoder);
    {
      auto s = state_.Lock();
      for (size_t i = 0; i < kQueueSlots; ++i) s->free[i] = i;
      s->freeCount = kQueueSlots;
      s->ready.reserve(64);
      s->spare.reserve(64);
    }
    taking_.reserve(64);
    worker_ = std::thread([this] { Work(); });
    return AVIERR_OK;
  }

  HRESULT ReadFormat(int32_t pos, std::vector<uint8_t>& format) override {
    Drain();
    return target_->ReadFormat(pos, format);
  }

  HRESULT Write(int32_t start, int32_t samples, const void* data, int32_t size, uint32_t /*flags*/,
                int32_t* samplesWritten, int32_t* bytesWritten) override {
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (samples != 1) return encoder_ && !finished_ ? AVIERR_BADPARAM : AVIERR_BADHANDLE;
    const HRESULT hr =
        Queue(start, data, size, [&](size_t slot) { return encoder_->Load(slot, static_cast<const uint8_t*>(data)); });
    if (hr == AVIERR_OK) {
      if (samplesWritten) *samplesWritten = 1;
      if (bytesWritten) *bytesWritten = size;
    }
    return hr;
  }

  // The frame is compressed where it is when the encoder takes it as it is;
  // `owner` keeps it until then.
  HRESULT WriteShared(int32_t start, std::shared_ptr<void> owner, void* data, int32_t size, uint32_t flags) override {
    if (!encoder_ || !encoder_->CanWrap()) return Write(start, 1, data, size, flags, nullptr, nullptr);
    return Queue(start, data, size,
                 [&](size_t slot) { return encoder_->Wrap(slot, static_cast<uint8_t*>(data), std::move(owner)); });
  }

  // The encoder hears where the frame may differ from the last one.
  HRESULT WriteChanged(int32_t start, std::shared_ptr<void> owner, void* data, int32_t size, uint32_t /*flags*/,
                       const platform::RectList* changed) override {
    if (owner && encoder_ && encoder_->CanWrap())
      return Queue(start, data, size, [&](size_t slot) {
        return encoder_->Wrap(slot, static_cast<uint8_t*>(data), std::move(owner), changed);
      });
    return Queue(start, data, size,
                 [&](size_t slot) { return encoder_->Load(slot, static_cast<const uint8_t*>(data), changed); });
  }

  bool CanWriteUnchanged() override { return encoder_ && encoder_->CanSendUnchanged(); }

  // Queued like a frame, in order; the worker codes it without pixels.
  HRESULT WriteUnchanged(int32_t start) override {
    if (!encoder_ || finished_) return AVIERR_BADHANDLE;
    if (!CanWriteUnchanged() || next_ == 0) return AVIERR_UNSUPPORTED;
    return Queue(
        start, nullptr, 0, [](size_t) { return AVIERR_OK; }, true);
  }

  HRESULT Read(int32_t, int32_t, void*, int32_t, int32_t* bytesRead, int32_t* samplesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (samplesRead) *samplesRead = 0;
    return AVIERR_UNSUPPORTED;  // a stream for writing
  }

  int32_t Start() override { return static_cast<int32_t>(info_.dwStart); }
  int32_t Length() override { return static_cast<int32_t>(Info().dwLength); }

  bool IsKeyFrame(int32_t pos) override {
    Drain();
    return target_->IsKeyFrame(pos);
  }

  HRESULT Finish() {
    if (!finished_) {
      finished_ = true;
      if (worker_.joinable()) {
        state_.Lock()->stop = true;
        changed_.notify_all();
        worker_.join();
      }
      WriteReady();
      // Frames an encoder keeps (some keep the last one) are let go of now.
      encoder_.reset();
    }
    return state_.Lock()->error;
  }

 private:
  struct Packet {
    std::vector<uint8_t> data;
    int32_t position = 0;
    bool key = false;
  };
  struct State {
    std::array<size_t, kQueueSlots> free{};
    size_t freeCount = 0;
    std::array<size_t, kQueueSlots> pending{};     // a ring, oldest at head
    std::array<int32_t, kQueueSlots> positions{};  // of the frame loaded into each slot
    std::array<bool, kQueueSlots> unchanged{};     // the slot stands for a frame equal to the last one
    size_t head = 0, pendingCount = 0;
    std::vector<Packet> ready;  // compressed, in position order, not yet in the target
    std::vector<Packet> spare;  // buffers to reuse
    bool stop = false;
    HRESULT error = AVIERR_OK;
  };

  // Puts a frame into a free input slot with `load(slot)` (waiting for one
  // while the queue is full) and queues it at position `start`.  An
  // unchanged frame takes a slot only to keep its place in the queue.
  template <class Load>
  HRESULT Queue(int32_t start, const void* data, int32_t size, Load&& load, bool unchanged = false) {
    if (!encoder_ || finished_) return AVIERR_BADHANDLE;
    if ((!unchanged && (!data || size < 0 || static_cast<size_t>(size) < encoder_->InputBytes())) || start < next_)
      return AVIERR_BADPARAM;
    if (HRESULT hr = WriteReady(); hr != AVIERR_OK) return hr;
    size_t slot;
    {
      auto s = state_.Lock();
      changed_.wait(s.Lock(), [&] { return s->freeCount > 0 || s->error != AVIERR_OK; });
      if (s->error != AVIERR_OK) return s->error;
      slot = s->free[--s->freeCount];
    }
    // The frame goes straight into the encoder's input, outside the lock:
    // the worker meanwhile compresses the frames before it.
    const HRESULT loaded = load(slot);
    {
      auto s = state_.Lock();
      if (loaded != AVIERR_OK) {
        s->free[s->freeCount++] = slot;
        return loaded;
      }
      s->positions[slot] = start;
      s->unchanged[slot] = unchanged;
      s->pending[(s->head + s->pendingCount) % kQueueSlots] = slot;
      ++s->pendingCount;
    }
    changed_.notify_all();
    next_ = start + 1;
    return AVIERR_OK;
  }

  // Waits until every queued frame has been compressed and written.
  void Drain() {
    {
      auto s = state_.Lock();
      changed_.wait(s.Lock(), [&] { return s->freeCount == kQueueSlots || !worker_.joinable(); });
    }
    WriteReady();
  }

  // Worker side: keeps a compressed frame for the writing thread.
  HRESULT KeepPacket(int64_t position, const uint8_t* data, int32_t size, bool key) {
    if (position < 0 || position > INT32_MAX || size < 0) return AVIERR_INTERNAL;
    Packet p;
    {
      auto s = state_.Lock();
      if (!s->spare.empty()) {
        p = std::move(s->spare.back());
        s->spare.pop_back();
      }
    }
    p.data.assign(data, data + size);
    p.position = static_cast<int32_t>(position);
    p.key = key;
    state_.Lock()->ready.push_back(std::move(p));
    return AVIERR_OK;
  }

  // Writing-thread side: the target is only ever written from the thread
  // that writes this stream (which may also write other streams of the same
  // file), so compressed frames are handed back here.
  HRESULT WriteReady() {
    std::swap(state_.Lock()->ready, taking_);
    HRESULT hr = AVIERR_OK;
    for (const Packet& p : taking_)
      if (hr == AVIERR_OK)
        hr = target_->Write(p.position, 1, p.data.data(), static_cast<int32_t>(p.data.size()),
                            p.key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
    auto s = state_.Lock();
    for (Packet& p : taking_) s->spare.push_back(std::move(p));
    taking_.clear();
    if (hr != AVIERR_OK && s->error == AVIERR_OK) s->error = hr;
    return s->error;
  }

  // The worker: compresses queued frames in order until stopped, then drains
  // the encoder.
  void Work() {
    const TPacketSink sink = [this](int64_t pos, const uint8_t* data, int32_t size, bool key) {
      return KeepPacket(pos, data, size, key);
    };
    for (;;) {
      size_t slot;
      int32_t position;
      bool unchanged;
      HRESULT failed;
      {
        auto s = state_.Lock();
        changed_.wait(s.Lock(), [&] { return s->pendingCount > 0 || s->stop; });
        if (s->pendingCount == 0) break;
        slot = s->pending[s->head];
        position = s->positions[slot];
        unchanged = s->unchanged[slot];
        failed = s->error;
      }
      HRESULT hr = AVIERR_OK;
      if (failed == AVIERR_OK) {
        try {
          hr = unchanged ? encoder_->SendUnchanged(position, sink) : encoder_->Send(slot, position, sink);
        } catch (...) {
          hr = AVIERR_INTERNAL;
        }
      }
      {
        auto s = state_.Lock();
        s->head = (s->head + 1) % kQueueSlots;
        --s->pendingCount;
        s->free[s->freeCount++] = slot;
        if (hr != AVIERR_OK && s->error == AVIERR_OK) s->error = hr;
      }
      changed_.notify_all();
    }
    HRESULT hr = AVIERR_OK;
    if (state_.Lock()->error == AVIERR_OK) {
      try {
        hr = encoder_->Flush(sink);
      } catch (...) {
        hr = AVIERR_INTERNAL;
      }
    }
    {
      auto s = state_.Lock();
      if (hr != AVIERR_OK && s->error == AVIERR_OK) s->error = hr;
    }
    changed_.notify_all();
  }

  const TCodecEntry& entry_;
  PAVISTREAM target_;
  AVICOMPRESSOPTIONS options_;
  AVISTREAMINFO info_;
  std::unique_ptr<TVideoEncoder> encoder_;
  std::vector<Packet> taking_;  // the writing thread's batch of ready packets
  int32_t next_ = 0;            // the first position a write may use
  bool finished_ = false;
  platform::Guarded<State> state_;
  std::condition_variable changed_;
  std::thread worker_;
};

}  // namespace

HRESULT MakeCompressedStream(PAVISTREAM& compressed, const PAVISTREAM& target, const AVICOMPRESSOPTIONS& options) {
  compressed.reset();
  if (!target) return AVIERR_BADHANDLE;
  const TCodecEntry* entry = FindCodec(options.fccHandler);
  if (!entry) return AVIERR_NOCOMPRESSOR;
  try {
    compressed = std::make_shared<TCompressedStream>(*entry, target, options);
  } catch (const std::bad_alloc&) {
    return AVIERR_MEMORY;
  }
  return AVIERR_OK;
}

HRESULT FinishCompressedStream(const PAVISTREAM& stream) {
  auto* c = dynamic_cast<TCompressedStream*>(stream.get());
  return c ? c->Finish() : AVIERR_OK;
}

}  // namespace tessaview::engine::codecs
