/*
 * Implements the file and memory streams. Open opens the descriptor, takes the writer lock,
 * truncates in Create mode and wraps the descriptor in a fully buffered stdio FILE that the
 * FileStream owns; each failure after the open closes the descriptor and reports errno through
 * `error`. FileStream maps onto stdio with 64-bit offsets; MemoryStream keeps a byte vector and a
 * position that may lie past its end.
 */
#include "riff/Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "riff/DiskSync.h"

namespace tessaview::riff {

namespace {
constexpr size_t kFileBufferSize = 1 << 20;
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, Mode mode, std::error_code& error) {
  auto fail = [&](int code) {
    error = std::error_code(code, std::generic_category());
    return nullptr;
  };
  // A file to be created or cut is never reached through a symbolic link.
  const int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::ReadWrite ? O_RDWR : O_RDWR | O_CREAT | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(errno);
  auto failClosed = [&](int code) {
    ::close(fd);
    return fail(code);
  };
  // A writer holds an exclusive lock for as long as the file is open, so a
  // second writer (another recording in another process) is refused before
  // it truncates or overwrites what the first one is writing.
  if (mode != Mode::Read && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The non-blocking lock's EWOULDBLOCK is reported as EBUSY, the code a caller sees when
    // another writer holds the file.
    return failClosed(errno == EWOULDBLOCK ? EBUSY : errno);
  }
  // Only a regular file has a length to cut (a device such as /dev/full has none).
  struct stat st {};
  // Cut only after the lock is held, so a refused second writer never empties the first one's
  // file.
  if (mode == Mode::Create && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    return failClosed(errno);
  }
  // Both writable modes use "r+b", which neither creates nor truncates; the open flags have
  // already done that.
  std::FILE* file = fdopen(fd, mode == Mode::Read ? "rb" : "r+b");
  if (!file) return failClosed(errno);
  error.clear();
  return std::unique_ptr<FileStream>(new FileStream(file, path));
}

FileStream::FileStream(std::FILE* file, std::string path)
    : file_(file), path_(std::move(path)), buffer_(kFileBufferSize) {
  // buffer_ must outlive the FILE; the destructor closes the FILE before the member is destroyed.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

FileStream::~FileStream() {
  sync_.reset();
  std::fclose(file_);
}

void FileStream::SyncEvery(std::chrono::milliseconds every) {
  const size_t slash = path_.rfind('/');
  // Stops any earlier sync thread, closing its duplicate descriptor, before the new one starts.
  sync_.reset();
  sync_ =
      std::make_unique<DiskSync>(fileno(file_), slash == std::string::npos ? "." : path_.substr(0, slash + 1), every);
}

size_t FileStream::Read(void* buffer, size_t count) { return std::fread(buffer, 1, count, file_); }

size_t FileStream::Write(const void* buffer, size_t count) { return std::fwrite(buffer, 1, count, file_); }

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  // Position() lands here: it reads ftello without moving the stream.
  if (origin == SeekOrigin::Current && offset == 0) return ftello(file_);
  if (fseeko(file_, offset, whence) != 0) return -1;
  return ftello(file_);
}

int64_t FileStream::Size() {
  // Flushing first makes the end include bytes still waiting in the stdio buffer.
  if (std::fflush(file_) != 0) return -1;
  off_t here = ftello(file_);
  if (fseeko(file_, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(file_);
  // The old position is restored, so Size does not move the stream.
  fseeko(file_, here, SEEK_SET);
  return size;
}

bool FileStream::SetSize(int64_t size) {
  if (size < 0 || std::fflush(file_) != 0) return false;
  off_t here = ftello(file_);
  if (ftruncate(fileno(file_), size) != 0) return false;
  // At position 100 with size 40 the stream moves to 40; a position inside the new size stays.
  fseeko(file_, std::min<int64_t>(here, size), SEEK_SET);
  return true;
}

bool FileStream::Flush() { return std::fflush(file_) == 0; }

size_t MemoryStream::Read(void* buffer, size_t count) {
  // A position past the end, left by Seek, reads as end of data.
  if (count == 0 || position_ >= bytes_.size()) return 0;
  size_t n = std::min(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing past the end grows the vector; bytes skipped by an earlier Seek become zeros.
  if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin     ? 0
                 : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                 : static_cast<int64_t>(bytes_.size());
  int64_t target = base + offset;
  // Only negative targets fail; a target past the end is kept and grows the data only on a later
  // Write.
  if (target < 0) return -1;
  position_ = static_cast<size_t>(target);
  return target;
}

bool MemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  bytes_.resize(static_cast<size_t>(size));
  position_ = std::min(position_, bytes_.size());
  return true;
}

}  // namespace tessaview::riff
