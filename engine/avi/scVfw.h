#pragma once
// The AVI file services the engine records through: open/create files,
// create streams, set formats, write and read samples at explicit positions,
// the compressed-stream wrapper and the save operation that writes a new file
// from opened streams.  Result codes are the AVIERR_* values below (0 = OK).
//
// Files and streams are shared handles: a stream taken from a file stays
// usable after the file handle is released, and the file is finished
// (headers and indexes written) when its last handle goes.  A handle is used
// by one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "riff/Riff.h"

namespace tessaview::platform {
struct RectList;
}

namespace tessaview::engine::vfw {

using HRESULT = int32_t;

constexpr HRESULT Code(uint32_t v) { return static_cast<HRESULT>(v); }
inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Code(0x80040154);
inline constexpr HRESULT AVIERR_UNSUPPORTED = Code(0x80044065);
inline constexpr HRESULT AVIERR_BADFORMAT = Code(0x80044066);
inline constexpr HRESULT AVIERR_MEMORY = Code(0x80044067);
inline constexpr HRESULT AVIERR_INTERNAL = Code(0x80044068);
inline constexpr HRESULT AVIERR_BADFLAGS = Code(0x80044069);
inline constexpr HRESULT AVIERR_BADPARAM = Code(0x8004406A);
inline constexpr HRESULT AVIERR_BADSIZE = Code(0x8004406B);
inline constexpr HRESULT AVIERR_BADHANDLE = Code(0x8004406C);
inline constexpr HRESULT AVIERR_FILEREAD = Code(0x8004406D);
inline constexpr HRESULT AVIERR_FILEWRITE = Code(0x8004406E);
inline constexpr HRESULT AVIERR_FILEOPEN = Code(0x8004406F);
inline constexpr HRESULT AVIERR_COMPRESSOR = Code(0x80044070);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = Code(0x80044071);
inline constexpr HRESULT AVIERR_READONLY = Code(0x80044072);
inline constexpr HRESULT AVIERR_NODATA = Code(0x80044073);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = Code(0x80044074);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = Code(0x80044075);
inline constexpr HRESULT AVIERR_USERABORT = Code(0x800440C6);
inline constexpr HRESULT AVIERR_ERROR = Code(0x800440C7);

// Open modes.
inline constexpr uint32_t OF_READ = 0x0000;
inline constexpr uint32_t OF_WRITE = 0x0001;
inline constexpr uint32_t OF_CREATE = 0x1000;
// Reading a file that its writer never finished (a killed recording): the
// chunks are found by scanning instead of by the index (AviReader::Recover).
inline constexpr uint32_t OF_RECOVER = 0x10000;

inline constexpr uint32_t AVIIF_KEYFRAME = 0x10;
inline constexpr uint32_t AVICOMPRESSF_INTERLEAVE = 0x01;
inline constexpr uint32_t AVICOMPRESSF_DATARATE = 0x02;
inline constexpr uint32_t AVICOMPRESSF_KEYFRAMES = 0x04;
inline constexpr uint32_t AVICOMPRESSF_VALID = 0x08;
// Our own: the frames are for a file to send (see TEncoderParams::sending).
inline constexpr uint32_t AVICOMPRESSF_SENDING = 0x100;

inline constexpr uint32_t streamtypeVIDEO = riff::FourCC("vids");
inline constexpr uint32_t streamtypeAUDIO = riff::FourCC("auds");

using riff::MakeFourCC;

struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The stream header.  Every field is written to the file as given (szName
// as the stream's name); dwLength is kept up to date by the writer.
struct AVISTREAMINFO {
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint32_t dwCaps = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwQuality = 0;
  uint32_t dwSampleSize = 0;
  RECT rcFrame;
  uint32_t dwEditCount = 0;
  uint32_t dwFormatChangeCount = 0;
  std::string szName;
};

struct AVICOMPRESSOPTIONS {
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwKeyFrameEvery = 0;
  uint32_t dwQuality = 0;
  uint32_t dwBytesPerSecond = 0;
  uint32_t dwFlags = 0;
  std::vector<uint8_t> lpFormat;  // none when empty
  std::vector<uint8_t> lpParms;   // none when empty
  uint32_t dwInterleaveEvery = 0;
};

// The 40-byte DIB header of a video stream's format.
struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom-up rows
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // 0 = BI_RGB
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;

  static constexpr size_t kBytes = 40;
  void WriteTo(uint8_t* out) const;
  // False when fewer than 40 bytes are given.
  bool ReadFrom(const uint8_t* in, size_t size);
};

class AviStream;
class AviFile;
using PAVISTREAM = std::shared_ptr<AviStream>;
using PAVIFILE = std::shared_ptr<AviFile>;

// One stream of a file, for writing (a stream created in a file opened with
// OF_CREATE) or reading (a stream taken from a file opened with OF_READ).
class AviStream {
 public:
  virtual ~AviStream() = default;
  virtual AVISTREAMINFO Info() = 0;
  // The format (strf bytes: a BITMAPINFOHEADER + colour table, or a
  // WAVEFORMATEX).  Set once, at position 0.  A file lays out its headers at
  // its first sample write: every stream of it must exist and have its format
  // by then (a new stream or format after that gets AVIERR_UNSUPPORTED).
  virtual HRESULT SetFormat(int32_t pos, const void* format, int32_t size) = 0;
  virtual HRESULT ReadFormat(int32_t pos, std::vector<uint8_t>& format) = 0;
  // Writes `samples` samples at position `start` (-1: at the end).  Positions
  // only move forward; positions skipped since the last write stay empty
  // (sound: silence).  A stream without a sample size (video) takes one
  // sample per call.  A write the medium refuses gives AVIERR_FILEWRITE, and
  // so does every later write to that file.
  virtual HRESULT Write(int32_t start, int32_t samples, const void* data, int32_t size, uint32_t flags,
                        int32_t* samplesWritten, int32_t* bytesWritten) = 0;
  // Writes one sample (a video frame) at `start` from bytes that `owner`
  // keeps alive, and hands the bytes over: a stream that works on the
  // sample after the call returns (a compressed stream) may keep `owner`
  // instead of a copy, and may change the bytes meanwhile.  Otherwise the
  // same as Write.
  virtual HRESULT WriteShared(int32_t start, std::shared_ptr<void> owner, void* data, int32_t size, uint32_t flags) {
    (void)owner;
    return Write(start, 1, data, size, flags, nullptr, nullptr);
  }
  // Writes one video frame as WriteShared does (with a null `owner`, as
  // Write does), saying where it may differ from the last frame written:
  // inside the places of `changed` (from the frame's top-left, rows counted
  // from the top), or anywhere when it is null.  A stream may leave the
  // rest uncompared; the default ignores it.
  virtual HRESULT WriteChanged(int32_t start, std::shared_ptr<void> owner, void* data, int32_t size, uint32_t flags,
                               const platform::RectList* changed) {
    (void)changed;
    if (owner) return WriteShared(start, std::move(owner), data, size, flags);
    return Write(start, 1, data, size, flags, nullptr, nullptr);
  }
  // Whether WriteUnchanged is taken (a compressed stream whose encoder codes
  // such a frame without its pixels).
  virtual bool CanWriteUnchanged() { return false; }
  // Writes a video frame at `start` that equals the last frame written,
  // without its pixels.  AVIERR_UNSUPPORTED where CanWriteUnchanged is false
  // or no frame was written yet.
  virtual HRESULT WriteUnchanged(int32_t start) {
    (void)start;
    return AVIERR_UNSUPPORTED;
  }
  // Reads up to `samples` samples from `start` into `buffer` (of `size`
  // bytes).  With a null buffer only reports the sizes.  An empty position of
  // a video stream reads as 0 bytes.  AVIERR_BUFFERTOOSMALL when the data
  // does not fit.
  virtual HRESULT Read(int32_t start, int32_t samples, void* buffer, int32_t size, int32_t* bytesRead,
                       int32_t* samplesRead) = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Length() = 0;
  // True when the sample at `pos` is a key frame (every audio sample is).
  virtual bool IsKeyFrame(int32_t pos) = 0;
};

class AviFile {
 public:
  virtual ~AviFile() = default;
  virtual HRESULT CreateStream(PAVISTREAM& stream, const AVISTREAMINFO& info) = 0;
  // The index-th stream of type fccType (0 = any type).
  virtual HRESULT GetStream(PAVISTREAM& stream, uint32_t fccType, int32_t index) = 0;
  virtual int32_t StreamCount() = 0;
};

// Version of these services, major in the high 16 bits (0x010A = 1.10).
uint32_t VideoForWindowsVersion();

// Paired start and end of use; they only count (nothing to set up here), so
// unbalanced calls are harmless.
void AVIFileInit();
void AVIFileExit();

// Opens or creates an AVI file.  OF_READ also opens a RIFF WAVE file, as a
// file with one sound stream.  `handler` must be null (no handler classes:
// REGDB_E_CLASSNOTREG).  OF_WRITE without OF_CREATE (editing a file in place)
// is AVIERR_UNSUPPORTED.
HRESULT AVIFileOpenW(PAVIFILE& file, const std::string& path, uint32_t mode, const void* handler = nullptr);
HRESULT AVIFileCreateStream(const PAVIFILE& file, PAVISTREAM& stream, const AVISTREAMINFO& info);
HRESULT AVIFileGetStream(const PAVIFILE& file, PAVISTREAM& stream, uint32_t fccType, int32_t index);
void AVIFileRelease(PAVIFILE& file);

// A stream that compresses what is written to it into `source` with the
// compressor of options->fccHandler, or passes frames through unchanged when
// the handler is 0.  AVIERR_NOCOMPRESSOR when no compressor is installed for
// the handler.
HRESULT AVIMakeCompressedStream(PAVISTREAM& compressed, const PAVISTREAM& source, const AVICOMPRESSOPTIONS* options,
                                const void* handler = nullptr);
HRESULT AVIStreamSetFormat(const PAVISTREAM& stream, int32_t pos, const void* format, int32_t size);
HRESULT AVIStreamReadFormat(const PAVISTREAM& stream, int32_t pos, std::vector<uint8_t>& format);
HRESULT AVIStreamWrite(const PAVISTREAM& stream, int32_t start, int32_t samples, const void* data, int32_t size,
                       uint32_t flags, int32_t* samplesWritten = nullptr, int32_t* bytesWritten = nullptr);
HRESULT AVIStreamWriteChanged(const PAVISTREAM& stream, int32_t start, std::shared_ptr<void> owner, void* data,
                              int32_t size, uint32_t flags, const platform::RectList* changed);
HRESULT AVIStreamWriteUnchanged(const PAVISTREAM& stream, int32_t start);
HRESULT AVIStreamRead(const PAVISTREAM& stream, int32_t start, int32_t samples, void* buffer, int32_t size,
                      int32_t* bytesRead, int32_t* samplesRead);
HRESULT AVIStreamInfo(const PAVISTREAM& stream, AVISTREAMINFO& info);
int32_t AVIStreamStart(const PAVISTREAM& stream);
int32_t AVIStreamLength(const PAVISTREAM& stream);
void AVIStreamRelease(PAVISTREAM& stream);

// Progress of a save in percent (0..100); a non-zero answer ends the save
// with AVIERR_USERABORT.
using AVISAVECALLBACK = std::function<int32_t(int32_t percent)>;

// Writes a new AVI file from `streams` in the given order, interleaving
// sound with video about one second at a time.  options null or options[i]
// null (or with handler 0) copies stream i unchanged: positions, empty
// positions and key-frame flags kept; otherwise the stream is compressed with
// its handler (AVIERR_NOCOMPRESSOR, before the file is touched, when no
// factory is installed).  Progress goes from 0 and reaches 100 once the file
// is complete (that last answer is not used).  An existing file of that name
// is replaced; after a failure or an abort the file holds what was written.
HRESULT AVISaveVW(const std::string& path, const void* handler, const AVISAVECALLBACK& callback, int32_t count,
                  const PAVISTREAM* streams, const AVICOMPRESSOPTIONS* const* options);

// How compressors plug in: makes a stream that compresses frames written to
// it into `target` (which has the uncompressed frame's format set on the
// returned stream by the caller through SetFormat).  The compressed format
// must be set on `target` by the time that SetFormat returns (the file lays
// out its headers at the first write).  Releasing the returned stream hands
// over any frames it still holds.  Installed once by the compressor
// catalogue; without it only handler 0 works.
using CompressedStreamFactory =
    std::function<HRESULT(PAVISTREAM& compressed, const PAVISTREAM& target, const AVICOMPRESSOPTIONS& options)>;
void SetCompressedStreamFactory(CompressedStreamFactory factory);

}  // namespace tessaview::engine::vfw
