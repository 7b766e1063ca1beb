#pragma once
// Seekable byte streams: the one I/O layer under the AVI and WAV code.
//
// Contract shared by every stream: Read and Write move the position by the
// number of bytes they report; a short Read means the end was reached, a short
// Write means the medium refused (disk full, read-only).  Seek returns the new
// position, or -1 and leaves the position unchanged when the target is negative.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tessaview::riff {

class DiskSync;

enum class SeekOrigin { Begin, Current, End };

class Stream {
 public:
  virtual ~Stream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  // Truncates or extends (with zeros); the position is clamped to the new size.
  virtual bool SetSize(int64_t size) = 0;
  // Pushes buffered bytes to the medium; false when it refused them.
  // Streams without a buffer have nothing to push.
  virtual bool Flush() { return true; }

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }
  bool WriteExact(const void* buffer, size_t count) { return Write(buffer, count) == count; }
};

// A file on disk.  Owns its descriptor; buffered by the C library.
class FileStream final : public Stream {
 public:
  enum class Mode {
    Read,       // existing file, read only
    ReadWrite,  // existing file, read and write
    Create,     // new or truncated file, read and write; a link at the name is refused
  };
  // Returns null and sets `error` when the file cannot be opened.  ReadWrite
  // and Create hold an exclusive advisory lock (flock) until the stream is
  // closed; while another open stream holds it they fail with EBUSY and leave
  // the file untouched.  Read takes no lock.
  static std::unique_ptr<FileStream> Open(const std::string& path, Mode mode, std::error_code& error);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t size) override;
  bool Flush() override;
  // From now on, what Flush hands to the system reaches the disk within
  // `every` (see DiskSync), by a thread of its own: for files a power cut
  // must not take, such as a recording's temporary files.
  void SyncEvery(std::chrono::milliseconds every);

 private:
  FileStream(std::FILE* file, std::string path);
  std::FILE* file_;
  std::string path_;
  std::vector<char> buffer_;
  std::unique_ptr<DiskSync> sync_;  // stopped before the file is closed
};

// A growable block of memory.  Data() gives in-place access to the bytes; it
// stays valid until the next call that changes the size.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  bool SetSize(int64_t size) override;

  uint8_t* Data() { return bytes_.data(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace tessaview::riff
