#pragma once
// The file and stream handles behind scVfw: each holds the shared writer or
// reader, so the file stays open (and a written file unfinished) until the
// last handle to it is gone.
#include <memory>

#include "engine/avi/AviReader.h"
#include "engine/avi/AviWriter.h"
#include "engine/scVfw.h"

namespace tessaview::engine::avi {

class WriterStream final : public vfw::AviStream {
 public:
  WriterStream(std::shared_ptr<AviWriter> writer, int index) : writer_(std::move(writer)), index_(index) {}
  AVISTREAMINFO Info() override { return writer_->Info(index_); }
  HRESULT SetFormat(int32_t pos, const void* format, int32_t size) override;
  HRESULT ReadFormat(int32_t pos, std::vector<uint8_t>& format) override;
  HRESULT Write(int32_t start, int32_t samples, const void* data, int32_t size, uint32_t flags,
                int32_t* samplesWritten, int32_t* bytesWritten) override {
    return writer_->Write(index_, start, samples, data, size, flags, samplesWritten, bytesWritten);
  }
  // Written streams are not read back.
  HRESULT Read(int32_t, int32_t, void*, int32_t, int32_t* bytesRead, int32_t* samplesRead) override;
  int32_t Start() override { return static_cast<int32_t>(writer_->Info(index_).dwStart); }
  int32_t Length() override { return writer_->Length(index_); }
  bool IsKeyFrame(int32_t) override { return false; }

 private:
  std::shared_ptr<AviWriter> writer_;
  int index_;
};

class ReaderStream final : public vfw::AviStream {
 public:
  ReaderStream(std::shared_ptr<AviReader> reader, int index) : reader_(std::move(reader)), index_(index) {}
  AVISTREAMINFO Info() override { return reader_->Info(index_); }
  HRESULT SetFormat(int32_t, const void*, int32_t) override { return vfw::AVIERR_READONLY; }
  HRESULT ReadFormat(int32_t, std::vector<uint8_t>& format) override {
    format = reader_->Format(index_);
    return vfw::AVIERR_OK;
  }
  HRESULT Write(int32_t, int32_t, const void*, int32_t, uint32_t, int32_t*, int32_t*) override {
    return vfw::AVIERR_READONLY;
  }
  HRESULT Read(int32_t start, int32_t samples, void* buffer, int32_t size, int32_t* bytesRead,
               int32_t* samplesRead) override {
    return reader_->Read(index_, start, samples, buffer, size, bytesRead, samplesRead);
  }
  int32_t Start() override { return reader_->Start(index_); }
  int32_t Length() override { return reader_->Length(index_); }
  bool IsKeyFrame(int32_t pos) override { return reader_->IsKeyFrame(index_, pos); }

 private:
  std::shared_ptr<AviReader> reader_;
  int index_;
};

// True once a compressed-stream factory is installed.
bool CompressorsInstalled();

}  // namespace tessaview::engine::avi
