// AVISaveVW: copies (or compresses) opened streams into a new file,
// interleaved about one second at a time.
#include <algorithm>
#include <cmath>

#include "engine/avi/AviHandles.h"
#include "engine/avi/scVfw.h"

namespace tessaview::engine::vfw {

using avi::AviWriter;
using avi::WriterStream;

namespace {

// More windows than this widen each window instead (about 11 days of 1 s).
constexpr double kMaxWindows = 1e6;

// One per input stream: the input, a copy of its header and format, its options, and the stream
// that receives the copy. That stream is the writer's own stream or a compressing stream wrapped
// around it. `next` advances as CopyUpTo copies, and `end` is Start plus Length.
struct SaveSource {
  PAVISTREAM in;
  AVISTREAMINFO info;
  std::vector<uint8_t> format;
  const AVICOMPRESSOPTIONS* options = nullptr;
  PAVISTREAM out;
  int64_t next = 0;  // next position to copy
  int64_t end = 0;
};

// A stream is compressed only when its options name a handler; null options or fccHandler 0 mean a
// straight copy.
bool Compresses(const AVICOMPRESSOPTIONS* options) { return options != nullptr && options->fccHandler != 0; }

// Copies positions [s.next, limit) of one stream.
HRESULT CopyUpTo(SaveSource& s, int64_t limit, std::vector<uint8_t>& buffer) {
  limit = std::min(limit, s.end);
  // Without a sample size each position is one chunk. It is read once with a null buffer to learn
  // its size, then read into the buffer, then written at the same position with the source's
  // key-frame flag.
  if (s.info.dwSampleSize == 0) {
    for (; s.next < limit; ++s.next) {
      auto pos = static_cast<int32_t>(s.next);
      int32_t bytes = 0, samples = 0;
      HRESULT hr = s.in->Read(pos, 1, nullptr, 0, &bytes, &samples);
      if (hr != AVIERR_OK) return hr;
      // Nothing is written here, so the output next receives a higher position with a gap before
      // it.
      if (bytes == 0) continue;  // an empty position stays empty
      if (buffer.size() < static_cast<size_t>(bytes)) buffer.resize(static_cast<size_t>(bytes));
      if ((hr = s.in->Read(pos, 1, buffer.data(), bytes, &bytes, &samples)) != AVIERR_OK) return hr;
      uint32_t flags = s.in->IsKeyFrame(pos) ? AVIIF_KEYFRAME : 0;
      if ((hr = s.out->Write(pos, 1, buffer.data(), bytes, flags, nullptr, nullptr)) != AVIERR_OK) return hr;
    }
    return AVIERR_OK;
  }
  // With a sample size, each pass asks how many samples of the rest one read yields. It then reads
  // that many and writes them as one key-frame block. `want` is capped at INT32_MAX because Read
  // takes 32-bit counts.
  while (s.next < limit) {
    auto pos = static_cast<int32_t>(s.next);
    auto want = static_cast<int32_t>(std::min<int64_t>(limit - s.next, INT32_MAX));
    int32_t bytes = 0, samples = 0;
    HRESULT hr = s.in->Read(pos, want, nullptr, 0, &bytes, &samples);
    if (hr != AVIERR_OK) return hr;
    // A read of zero samples would never advance `next`, so it counts as a read failure.
    if (samples <= 0) return AVIERR_FILEREAD;
    if (buffer.size() < static_cast<size_t>(bytes)) buffer.resize(static_cast<size_t>(bytes));
    if ((hr = s.in->Read(pos, samples, buffer.data(), bytes, &bytes, &samples)) != AVIERR_OK) return hr;
    if (samples <= 0) return AVIERR_FILEREAD;
    if ((hr = s.out->Write(pos, samples, buffer.data(), bytes, AVIIF_KEYFRAME, nullptr, nullptr)) != AVIERR_OK)
      return hr;
    s.next += samples;
  }
  return AVIERR_OK;
}

// Duration of the stream's end position: end 300, scale 1, rate 30 gives 10 s. A rate of 0 counts
// as no duration.
double Seconds(const SaveSource& s) {
  if (s.info.dwRate == 0) return 0;
  return static_cast<double>(s.end) * s.info.dwScale / s.info.dwRate;
}

}  // namespace

HRESULT AVISaveVW(const std::string& path, const void* handler, const AVISAVECALLBACK& callback, int32_t count,
                  const PAVISTREAM* streams, const AVICOMPRESSOPTIONS* const* options) {
  // Only the default handler, given as null, is accepted.
  if (handler != nullptr) return REGDB_E_CLASSNOTREG;
  if (count <= 0 || streams == nullptr) return AVIERR_BADPARAM;
  std::vector<SaveSource> sources(static_cast<size_t>(count));
  bool anyCompressed = false;
  for (int32_t i = 0; i < count; ++i) {
    SaveSource& s = sources[i];
    s.in = streams[i];
    if (!s.in) return AVIERR_BADHANDLE;
    s.info = s.in->Info();
    HRESULT hr = s.in->ReadFormat(0, s.format);
    if (hr != AVIERR_OK) return hr;
    s.options = options ? options[i] : nullptr;
    anyCompressed = anyCompressed || Compresses(s.options);
    s.next = s.in->Start();
    // A negative length counts as an empty stream.
    s.end = s.next + std::max(0, s.in->Length());
  }
  // Refused before the file is touched.
  if (anyCompressed && !avi::CompressorsInstalled()) return AVIERR_NOCOMPRESSOR;

  std::error_code error;
  auto sink = riff::FileStream::Open(path, riff::FileStream::Mode::Create, error);
  if (!sink) return AVIERR_FILEOPEN;
  // The writer is shared by every WriterStream made below, and each call on it goes through the
  // lock.
  auto writer = std::make_shared<platform::Guarded<AviWriter>>(std::move(sink));
  for (SaveSource& s : sources) {
    AVISTREAMINFO outInfo = s.info;
    if (Compresses(s.options)) {
      outInfo.fccHandler = s.options->fccHandler;
      outInfo.dwQuality = s.options->dwQuality;
    }
    int index = 0;
    HRESULT hr = writer->Lock()->AddStream(outInfo, index);
    if (hr != AVIERR_OK) return hr;
    PAVISTREAM target = std::make_shared<WriterStream>(writer, index);
    if (Compresses(s.options)) {
      if ((hr = AVIMakeCompressedStream(s.out, target, s.options)) != AVIERR_OK) return hr;
    } else {
      s.out = target;
    }
    // The format must be set before any sample is written, because the writer lays out all headers
    // at the first write.
    hr = s.out->SetFormat(0, s.format.data(), static_cast<int32_t>(s.format.size()));
    if (hr != AVIERR_OK) return hr;
  }

  double seconds = 0;
  for (const SaveSource& s : sources) seconds = std::max(seconds, Seconds(s));
  // One window per started second: 10.2 s gives 11 windows. At 5e6 s, windowSeconds becomes 5 and
  // windows becomes 1e6.
  double windows = std::max(1.0, std::ceil(seconds));
  int64_t windowSeconds = 1;
  if (windows > kMaxWindows) {
    windowSeconds = static_cast<int64_t>(std::ceil(windows / kMaxWindows));
    windows = std::ceil(windows / static_cast<double>(windowSeconds));
  }
  auto total = static_cast<int64_t>(windows);

  if (callback && callback(0) != 0) return AVIERR_USERABORT;
  std::vector<uint8_t> buffer;
  for (int64_t k = 1; k <= total; ++k) {
    for (SaveSource& s : sources) {
      // Window k copies every sample before k·windowSeconds seconds. The last window takes
      // everything up to `end`, so rounding leaves no tail.
      int64_t limit = k == total ? s.end : avi::SamplesBefore(k * windowSeconds, s.info.dwRate, s.info.dwScale);
      // With no rate the stream cannot be timed, so all of it is copied in the first window.
      if (s.info.dwRate == 0) limit = s.end;
      if (HRESULT hr = CopyUpTo(s, limit, buffer); hr != AVIERR_OK) return hr;
    }
    // The percentage stays below 100 and is reported only between windows; 100 comes only once
    // Finish has succeeded.
    auto percent = static_cast<int32_t>(std::min<int64_t>(99, k * 100 / total));
    if (k < total && callback && callback(percent) != 0) return AVIERR_USERABORT;
  }
  // Compressors hand over what they still hold when released.
  for (SaveSource& s : sources) s.out.reset();
  if (HRESULT hr = writer->Lock()->Finish(); hr != AVIERR_OK) return hr;
  // The file is complete: this last report cannot abort anything.
  if (callback) callback(100);
  return AVIERR_OK;
}

}  // namespace tessaview::engine::vfw
