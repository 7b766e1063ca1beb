#include "audio/scWaveSync.h"

#include <algorithm>
#include <cmath>

namespace tessaview::audio {

namespace {
// Silence is written from a block of this many bytes at most.
constexpr uint32_t kSilenceBlock = 8192;
}  // namespace

void TWaveClockSync::Begin(const TWaveFormatEx& format, double startMs) {
  blockAlign_ = std::max<uint32_t>(1, format.nBlockAlign);
  bytesPerMs_ = std::max<double>(1, format.nAvgBytesPerSec) / 1000.0;
  silence_.assign(std::max(blockAlign_, kSilenceBlock / blockAlign_ * blockAlign_),
                  format.wBitsPerSample == 8 ? 0x80 : 0);
  const int64_t shift = Bytes(startMs);
  // The silence goes in with the first buffer, so that a file that never
  // gets sound stays empty.
  if (shift > 0) {
    pendingSilence_ = static_cast<uint64_t>(shift);
  } else {
    cut_ += static_cast<uint64_t>(-shift);
  }
}

int64_t TWaveClockSync::Bytes(double ms) const {
  return std::llround(ms * bytesPerMs_ / blockAlign_) * static_cast<int64_t>(blockAlign_);
}

void TWaveClockSync::Silence(uint64_t bytes, const TSink& sink) {
  padded_ += bytes;
  written_ += bytes;
  while (bytes > 0) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(bytes, silence_.size()));
    sink(silence_.data(), n);
    bytes -= n;
  }
}

void TWaveClockSync::Data(const uint8_t* data, uint32_t size, const TSink& sink) {
  if (size == 0) return;
  written_ += size;
  sink(data, size);
}

void TWaveClockSync::Write(const uint8_t* data, uint32_t size, double nowMs, const TSink& sink) {
  if (pendingSilence_ > 0) {
    Silence(pendingSilence_, sink);
    pendingSilence_ = 0;
  }
  const auto cut = static_cast<uint32_t>(std::min<uint64_t>(cut_, size));
  cut_ -= cut;
  dropped_ += cut;
  data += cut;
  size -= cut;
  if (size == 0) return;
  const double at = RecordingMs(nowMs);
  if (paused_) {
    // What fills the file up to the pause was taken before it.
    const int64_t room = std::clamp<int64_t>(Bytes(at) - static_cast<int64_t>(written_), 0, size);
    const auto keep = static_cast<uint32_t>(room) / blockAlign_ * blockAlign_;
    Data(data, keep, sink);
    dropped_ += size - keep;
    return;
  }
  if (resumed_) {
    // The buffer's last frame was taken the floor's time ago; what it holds
    // from before that, back to the file's end, was taken during the pause.
    const int64_t keep = Bytes(at - std::max(0.0, floor_)) - static_cast<int64_t>(written_);
    if (keep <= 0) {
      dropped_ += size;
      return;
    }
    if (keep < size) {
      const uint32_t cutNow = (size - static_cast<uint32_t>(keep)) / blockAlign_ * blockAlign_;
      dropped_ += cutNow;
      data += cutNow;
      size -= cutNow;
    }
    resumed_ = false;
  }
  const double duration = size / bytesPerMs_;
  const double lag = at - static_cast<double>(written_ + size) / bytesPerMs_;
  floor_ = std::min(lag, floor_ + kRise * std::clamp(at - lastAt_, 0.0, duration));
  lastAt_ = at;
  int64_t shift = 0;
  const auto most = static_cast<int64_t>(size / 4 / blockAlign_ * blockAlign_);
  if (floor_ > kThresholdMs) {
    shift = std::min(Bytes(floor_ - kTargetMs), most);
  } else if (floor_ < -kThresholdMs) {
    shift = -std::min(Bytes(-floor_ - kTargetMs), most);
  }
  floor_ -= static_cast<double>(shift) / bytesPerMs_;
  WriteShifted(data, size, shift, sink);
}

void TWaveClockSync::WriteShifted(const uint8_t* data, uint32_t size, int64_t shift, const TSink& sink) {
  if (shift == 0) {
    Data(data, size, sink);
    return;
  }
  const uint64_t frames = size / blockAlign_;
  const auto total = static_cast<uint64_t>(std::llabs(shift)) / blockAlign_;
  const auto step = static_cast<uint64_t>(std::max<int64_t>(1, Bytes(kStepMs) / blockAlign_));
  const uint64_t pieces = (total + step - 1) / step;
  uint64_t from = 0;  // next frame of the buffer to write
  for (uint64_t k = 0; k < pieces; ++k) {
    // Piece k at (k + 1) / (pieces + 1) of the buffer; the pieces share the
    // total evenly, so they never meet (a quarter of the buffer at most).
    const uint64_t at = frames * (k + 1) / (pieces + 1);
    const uint64_t piece = total * (k + 1) / pieces - total * k / pieces;
    Data(data + from * blockAlign_, static_cast<uint32_t>((at - from) * blockAlign_), sink);
    if (shift > 0) {
      Silence(piece * blockAlign_, sink);
      from = at;
    } else {
      dropped_ += piece * blockAlign_;
      from = at + piece;
    }
  }
  Data(data + from * blockAlign_, static_cast<uint32_t>(size - from * blockAlign_), sink);
}

void TWaveClockSync::End(const TSink& sink) {
  if (!paused_ || !Begun()) return;
  // The whole frames taken by the pause (the start's silence is part of
  // the time line too).
  const auto frames = static_cast<int64_t>(std::floor(RecordingMs(pauseAt_) * bytesPerMs_ / blockAlign_));
  const int64_t missing = frames * static_cast<int64_t>(blockAlign_) - static_cast<int64_t>(written_);
  // One frame is the rounding of the start's shift, not a shortfall.
  if (missing > static_cast<int64_t>(blockAlign_)) Silence(static_cast<uint64_t>(missing), sink);
  pendingSilence_ = 0;
}

void TWaveClockSync::Pause(double nowMs) {
  if (paused_) return;
  pauseAt_ = nowMs;
  paused_ = true;
}

void TWaveClockSync::Resume(double nowMs) {
  if (!paused_) return;
  pausedTotal_ += std::max(0.0, nowMs - pauseAt_);
  paused_ = false;
  resumed_ = true;
}

}  // namespace tessaview::audio
