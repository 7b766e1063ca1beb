/*
 * Implements the file and stream calls over avi::AviWriter and avi::AviReader. Creating a file
 * wraps a new writer in a shared, Guarded object; opening one wraps a reader. WriterFile and
 * ReaderFile hand out stream objects that keep that shared object and a stream index, so a stream
 * outlives its file handle. The free functions clear their output handle, return AVIERR_BADHANDLE
 * for a null input and forward to the virtual methods. A single Guarded compressor factory, set by
 * SetCompressedStreamFactory, backs AVIMakeCompressedStream.
 */
#include "engine/avi/scVfw.h"

#include <atomic>

#include "engine/avi/AviHandles.h"
#include "platform/Guarded.h"
#include "riff/DiskSync.h"

namespace tessaview::engine::vfw {

using avi::AviReader;
using avi::AviWriter;
using avi::ReaderStream;
using avi::WriterStream;

namespace {
// Only counted by AVIFileInit and AVIFileExit; nothing else reads it.
std::atomic<int> initCount{0};
}  // namespace

// Empty until SetCompressedStreamFactory runs; read under its lock.
platform::Guarded<CompressedStreamFactory> compressedStreamFactory;

namespace {

// The index-th of `count` streams whose type is fccType (0 = any), or -1.
template <class TypeOf>
int FindStream(int count, uint32_t fccType, int32_t index, TypeOf typeOf) {
  for (int i = 0; i < count; ++i) {
    if (fccType != 0 && typeOf(i) != fccType) continue;
    // The post-decrement counts matching streams. With types vids, auds, vids, a search for vids
    // at index 1 skips stream 0 and returns 2. A negative index never reaches 0 and gives -1.
    if (index-- == 0) return i;
  }
  return -1;
}

class WriterFile final : public AviFile {
 public:
  explicit WriterFile(avi::SharedWriter writer) : writer_(std::move(writer)) {}
  HRESULT CreateStream(PAVISTREAM& stream, const AVISTREAMINFO& info) override {
    int index = 0;
    // `index` is only used when AddStream succeeds; the stream then shares the writer with the
    // file.
    HRESULT hr = writer_->Lock()->AddStream(info, index);
    if (hr == AVIERR_OK) stream = std::make_shared<WriterStream>(writer_, index);
    return hr;
  }
  HRESULT GetStream(PAVISTREAM& stream, uint32_t fccType, int32_t index) override {
    auto w = writer_->Lock();
    // The lock stays held for the whole scan; the lambda reads through it by reference.
    int i = FindStream(w->StreamCount(), fccType, index, [&](int s) { return w->Info(s).fccType; });
    if (i < 0) return AVIERR_NODATA;
    stream = std::make_shared<WriterStream>(writer_, i);
    return AVIERR_OK;
  }
  int32_t StreamCount() override { return writer_->Lock()->StreamCount(); }

 private:
  avi::SharedWriter writer_;
};

class ReaderFile final : public AviFile {
 public:
  explicit ReaderFile(avi::SharedReader reader) : reader_(std::move(reader)) {}
  // Streams cannot be added to a file that was opened for reading.
  HRESULT CreateStream(PAVISTREAM&, const AVISTREAMINFO&) override { return AVIERR_READONLY; }
  HRESULT GetStream(PAVISTREAM& stream, uint32_t fccType, int32_t index) override {
    auto r = reader_->Lock();
    // The guarded value is a unique_ptr, hence the extra dereference.
    int i = FindStream((*r)->StreamCount(), fccType, index, [&](int s) { return (*r)->Info(s).fccType; });
    if (i < 0) return AVIERR_NODATA;
    stream = std::make_shared<ReaderStream>(reader_, i);
    return AVIERR_OK;
  }
  int32_t StreamCount() override { return (*reader_->Lock())->StreamCount(); }

 private:
  avi::SharedReader reader_;
};

}  // namespace

}  // namespace tessaview::engine::vfw

namespace tessaview::engine::avi {

// True once a non-empty factory has been installed.
bool CompressorsInstalled() { return static_cast<bool>(*vfw::compressedStreamFactory.Lock()); }

HRESULT WriterStream::SetFormat(int32_t pos, const void* format, int32_t size) {
  // The format is only set at position 0; any other position is rejected before the writer is
  // touched.
  if (pos != 0) return vfw::AVIERR_BADPARAM;
  return writer_->Lock()->SetFormat(index_, format, size);
}

HRESULT WriterStream::ReadFormat(int32_t, std::vector<uint8_t>& format) {
  // `pos` is ignored; the writer's stored format bytes for this stream are returned.
  format = writer_->Lock()->Format(index_);
  return vfw::AVIERR_OK;
}

HRESULT WriterStream::Read(int32_t, int32_t, void*, int32_t, int32_t* bytesRead, int32_t* samplesRead) {
  // Both counts are zeroed before the error, so callers never see stale values.
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  return vfw::AVIERR_UNSUPPORTED;
}

}  // namespace tessaview::engine::avi

namespace tessaview::engine::vfw {

uint32_t VideoForWindowsVersion() { return 0x010A0000; }

// Only counts; there is nothing to set up or tear down.
void AVIFileInit() { ++initCount; }
void AVIFileExit() { --initCount; }

HRESULT AVIFileOpenW(PAVIFILE& file, const std::string& path, uint32_t mode, const void* handler) {
  // Cleared first, so every failure leaves `file` null.
  file.reset();
  if (handler != nullptr) return REGDB_E_CLASSNOTREG;
  std::error_code error;
  // OF_CREATE is tested before OF_WRITE, so OF_CREATE | OF_WRITE creates a file.
  if (mode & OF_CREATE) {
    auto sink = riff::FileStream::Open(path, riff::FileStream::Mode::Create, error);
    if (!sink) return AVIERR_FILEOPEN;
    // A file being recorded reaches the disk on a short cadence.
    sink->SyncEvery(riff::kDiskSyncInterval);
    // The sink moves into the writer, which the file shares with every stream it creates.
    file = std::make_shared<WriterFile>(std::make_shared<platform::Guarded<AviWriter>>(std::move(sink)));
    return AVIERR_OK;
  }
  if (mode & OF_WRITE) return AVIERR_UNSUPPORTED;  // files are written whole, not edited
  auto source = riff::FileStream::Open(path, riff::FileStream::Mode::Read, error);
  if (!source) return AVIERR_FILEOPEN;
  std::unique_ptr<AviReader> reader;
  // OF_RECOVER chooses the scanning reader; any other read mode uses the indexed Open. Their error
  // codes pass through unchanged.
  HRESULT hr =
      mode & OF_RECOVER ? AviReader::Recover(std::move(source), reader) : AviReader::Open(std::move(source), reader);
  if (hr != AVIERR_OK) return hr;
  file =
      std::make_shared<ReaderFile>(std::make_shared<platform::Guarded<std::unique_ptr<AviReader>>>(std::move(reader)));
  return AVIERR_OK;
}

HRESULT AVIFileCreateStream(const PAVIFILE& file, PAVISTREAM& stream, const AVISTREAMINFO& info) {
  stream.reset();
  // `stream` is cleared first, so it stays null on every failure.
  if (!file) return AVIERR_BADHANDLE;
  return file->CreateStream(stream, info);
}

HRESULT AVIFileGetStream(const PAVIFILE& file, PAVISTREAM& stream, uint32_t fccType, int32_t index) {
  stream.reset();
  if (!file) return AVIERR_BADHANDLE;
  return file->GetStream(stream, fccType, index);
}

void AVIFileRelease(PAVIFILE& file) { file.reset(); }

void SetCompressedStreamFactory(CompressedStreamFactory factory) {
  *compressedStreamFactory.Lock() = std::move(factory);
}

HRESULT AVIMakeCompressedStream(PAVISTREAM& compressed, const PAVISTREAM& source, const AVICOMPRESSOPTIONS* options,
                                const void* handler) {
  compressed.reset();
  // `compressed` stays null on each error path.
  if (!source || !options) return AVIERR_BADPARAM;
  if (handler != nullptr) return REGDB_E_CLASSNOTREG;
  // With handler 0 the caller gets the source stream itself, so writes go straight to the file.
  if (options->fccHandler == 0) {
    compressed = source;
    return AVIERR_OK;
  }
  // Copied in a single statement, so the factory runs after whatever Lock() returned is gone, and
  // a factory that calls SetCompressedStreamFactory does not meet it.
  CompressedStreamFactory factory = *compressedStreamFactory.Lock();
  if (!factory) return AVIERR_NOCOMPRESSOR;
  return factory(compressed, source, *options);
}

HRESULT AVIStreamSetFormat(const PAVISTREAM& stream, int32_t pos, const void* format, int32_t size) {
  return stream ? stream->SetFormat(pos, format, size) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamReadFormat(const PAVISTREAM& stream, int32_t pos, std::vector<uint8_t>& format) {
  return stream ? stream->ReadFormat(pos, format) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamWrite(const PAVISTREAM& stream, int32_t start, int32_t samples, const void* data, int32_t size,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten) {
  return stream ? stream->Write(start, samples, data, size, flags, samplesWritten, bytesWritten) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamWriteChanged(const PAVISTREAM& stream, int32_t start, std::shared_ptr<void> owner, void* data,
                              int32_t size, uint32_t flags, const platform::RectList* changed) {
  return stream ? stream->WriteChanged(start, std::move(owner), data, size, flags, changed) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamWriteUnchanged(const PAVISTREAM& stream, int32_t start) {
  return stream ? stream->WriteUnchanged(start) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamRead(const PAVISTREAM& stream, int32_t start, int32_t samples, void* buffer, int32_t size,
                      int32_t* bytesRead, int32_t* samplesRead) {
  return stream ? stream->Read(start, samples, buffer, size, bytesRead, samplesRead) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamInfo(const PAVISTREAM& stream, AVISTREAMINFO& info) {
  if (!stream) return AVIERR_BADHANDLE;
  info = stream->Info();
  return AVIERR_OK;
}

// -1 stands for a null handle, since no real start or length is negative.
int32_t AVIStreamStart(const PAVISTREAM& stream) { return stream ? stream->Start() : -1; }
int32_t AVIStreamLength(const PAVISTREAM& stream) { return stream ? stream->Length() : -1; }
void AVIStreamRelease(PAVISTREAM& stream) { stream.reset(); }

}  // namespace tessaview::engine::vfw
