#pragma once
// The file and stream handles behind scVfw: each holds the shared writer or
// reader, so the file stays open (and a written file unfinished) until the
// last handle to it is gone.  The writer or reader is locked for each call:
// streams of one file may be used from different threads (a compressor's
// worker writes video while the save writes sound).
#include <memory>

#include "engine/avi/AviReader.h"
#include "engine/avi/AviWriter.h"
#include "engine/avi/scVfw.h"
#include "platform/Guarded.h"

namespace tessaview::engine::avi {

using SharedWriter = std::shared_ptr<platform::Guarded<AviWriter>>;
using SharedReader = std::shared_ptr<platform::Guarded<std::unique_ptr<AviReader>>>;

class WriterStream final : public vfw::AviStream {
 public:
  WriterStream(SharedWriter writer, int index) : writer_(std::move(writer)), index_(index) {}
  AVISTREAMINFO Info() override { return writer_->Lock()->Info(index_); }
  HRESULT SetFormat(int32_t pos, const void* format, int32_t size) override;
  HRESULT ReadFormat(int32_t pos, std::vector<uint8_t>& format) override;
  HRESULT Write(int32_t start, int32_t samples, const void* data, int32_t size, uint32_t flags, int32_t* samplesWritten,
                int32_t* bytesWritten) override {
    return writer_->Lock()->Write(index_, start, samples, data, size, flags, samplesWritten, bytesWritten);
  }
  // Written streams are not read back.
  HRESULT Read(int32_t, int32_t, void*, int32_t, int32_t* bytesRead, int32_t* samplesRead) override;
  int32_t Start() override { return static_cast<int32_t>(writer_->Lock()->Info(index_).dwStart); }
  int32_t Length() override { return writer_->Lock()->Length(index_); }
  bool IsKeyFrame(int32_t pos) override { return writer_->Lock()->IsKeyFrame(index_, pos); }

 private:
  SharedWriter writer_;
  int index_;
};

class ReaderStream final : public vfw::AviStream {
 public:
  ReaderStream(SharedReader reader, int index) : reader_(std::move(reader)), index_(index) {}
  AVISTREAMINFO Info() override { return (*reader_->Lock())->Info(index_); }
  HRESULT SetFormat(int32_t, const void*, int32_t) override { return vfw::AVIERR_READONLY; }
  HRESULT ReadFormat(int32_t, std::vector<uint8_t>& format) override {
    format = (*reader_->Lock())->Format(index_);
    return vfw::AVIERR_OK;
  }
  HRESULT Write(int32_t, int32_t, const void*, int32_t, uint32_t, int32_t*, int32_t*) override {
    return vfw::AVIERR_READONLY;
  }
  HRESULT Read(int32_t start, int32_t samples, void* buffer, int32_t size, int32_t* bytesRead,
               int32_t* samplesRead) override {
    return (*reader_->Lock())->Read(index_, start, samples, buffer, size, bytesRead, samplesRead);
  }
  int32_t Start() override { return (*reader_->Lock())->Start(index_); }
  int32_t Length() override { return (*reader_->Lock())->Length(index_); }
  bool IsKeyFrame(int32_t pos) override { return (*reader_->Lock())->IsKeyFrame(index_, pos); }

 private:
  SharedReader reader_;
  int index_;
};

// True once a compressed-stream factory is installed.
bool CompressorsInstalled();

}  // namespace tessaview::engine::avi
