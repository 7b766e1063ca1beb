/*
 * Wraps a borrowed or owned riff::Stream that holds a WAV file and moves it between three states:
 * ready, writing (BeginRewrite to EndRewrite) and reading (BeginRead to EndRead). Header details
 * (format, data size and data offset) are parsed lazily by UpdateDetails and cached until
 * DoChanging marks them modified; while writing, the cache is not refreshed because the sizes are
 * not patched yet. LockData exposes the data chunk in place for a memory stream or as a copy, and
 * UnlockData can write a copy back. Whole-stream loads and clears first end any active state.
 */
#include "audio/scWaveStorage.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tessaview::audio {

using riff::SeekOrigin;

namespace {

// Copies `count` bytes between two positions; source and target may be the
// same stream.
void CopyBytes(riff::Stream& source, int64_t from, riff::Stream& target, int64_t to, int64_t count) {
  // The buffer holds at most 64 KiB; a count of 0 gives an empty buffer and skips the loop.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    // Both streams are seeked for every chunk because source and target may be one stream sharing
    // one position.
    if (source.Seek(from, SeekOrigin::Begin) != from || !source.ReadExact(buffer.data(), n)) {
      throw std::runtime_error("Stream read error");
    }
    if (target.Seek(to, SeekOrigin::Begin) != to || !target.WriteExact(buffer.data(), n)) {
      throw std::runtime_error("Stream write error");
    }
    from += static_cast<int64_t>(n);
    to += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
  }
}

}  // namespace

TWaveStreamAdapter::TWaveStreamAdapter(riff::Stream& stream) : fStream(&stream) {}

// An owned stream is kept in owned_ and freed with the adapter; fStream points to it as to a
// borrowed one.
TWaveStreamAdapter::TWaveStreamAdapter(std::unique_ptr<riff::Stream> stream)
    : owned_(std::move(stream)), fStream(owned_.get()) {}

// Destruction finishes a write under way, so the header sizes get patched.
TWaveStreamAdapter::~TWaveStreamAdapter() { EndActive(); }

void TWaveStreamAdapter::EndActive() {
  // At most one of reading and writing is active, so at most one of these ends anything.
  if (fState == TWaveStreamState::wssReading) EndRead();
  if (fState == TWaveStreamState::wssWriting) EndRewrite();
}

// ---------------------------------------------------------------------------
// Header cache and events

bool TWaveStreamAdapter::UpdateDetails() {
  // While unmodified, or while a write is under way, the cached validity is returned without
  // parsing.
  if (!fModified || fState == TWaveStreamState::wssWriting) return fValid;
  fModified = false;
  // The old format is dropped before parsing, so a failed parse leaves no stale format behind.
  fWaveFormat.reset();
  fValid = GetStreamWaveAudioInfo(*fStream, fWaveFormat, fDataSize, fDataOffset);
  DoChange();
  return fValid;
}

void TWaveStreamAdapter::DoChanging() {
  // Only the first change notifies; later calls do nothing until UpdateDetails clears fModified.
  if (fModified) return;
  fValid = false;
  fModified = true;
  if (fOnChanging) fOnChanging(*this);
}

void TWaveStreamAdapter::DoChange() {
  if (fOnChange) fOnChange(*this);
}

// Gives 0 when the stream has no valid header.
uint32_t TWaveStreamAdapter::MsToBytes(uint32_t ms) { return UpdateDetails() ? CalcWaveDataSize(*fWaveFormat, ms) : 0; }

bool TWaveStreamAdapter::LockData(TWaveData& data, bool ForceCopy) {
  data = TWaveData();
  // With no valid header or no sample data, nothing is locked and data is left empty.
  if (!UpdateDetails() || fDataSize == 0) return false;
  auto* memory = dynamic_cast<riff::MemoryStream*>(fStream);
  if (memory && !ForceCopy) {
    // The cached details may be older than the memory's size when the owner
    // changed the stream behind the adapter's back.
    if (uint64_t{fDataOffset} + fDataSize > memory->Bytes().size()) return false;
    // This pointer points into the memory stream and stays valid only while that stream is not
    // resized.
    data.data_ = memory->Data() + fDataOffset;
    data.size_ = fDataSize;
    data.inPlace_ = true;
    return true;
  }
  // Other streams, or a forced copy, read the data chunk into the lock's own buffer.
  data.copy_.resize(fDataSize);
  if (fStream->Seek(fDataOffset, SeekOrigin::Begin) != fDataOffset ||
      !fStream->ReadExact(data.copy_.data(), fDataSize)) {
    // A failed read leaves data empty so UnlockData returns false for it.
    data = TWaveData();
    return false;
  }
  data.data_ = data.copy_.data();
  data.size_ = fDataSize;
  return true;
}

bool TWaveStreamAdapter::UnlockData(TWaveData& data, bool WriteBack) {
  if (!data.data_) return false;
  bool ok = true;
  // In-place data already lives in the stream; a copy is written back only when asked.
  if (!data.inPlace_ && WriteBack) {
    ok = fStream->Seek(fDataOffset, SeekOrigin::Begin) == fDataOffset && fStream->WriteExact(data.data_, data.size_);
  }
  data = TWaveData();
  return ok;
}

// ---------------------------------------------------------------------------
// Writing

bool TWaveStreamAdapter::BeginRewrite(const TWaveFormatEx& format) {
  if (fState != TWaveStreamState::wssReady) return false;
  // Announced before the stream is touched, so a failed start never leaves
  // details cached for content that is gone.
  DoChanging();
  auto handle = mmioStreamCreate(*fStream, format);
  if (!handle) return false;
  mmIO = std::move(handle->io);
  writer_ = std::move(handle->writer);
  fState = TWaveStreamState::wssWriting;
  // After the header the io stands at the first sample, which becomes the data offset.
  fDataOffset = static_cast<uint32_t>(mmIO->Tell());
  return true;
}

bool TWaveStreamAdapter::BeginRewritePCM(TPCMFormat format) {
  auto record = PCMAudioFormat(format);
  return record && BeginRewrite(*record);
}

int32_t TWaveStreamAdapter::Write(const void* buffer, int32_t count) {
  if (fState != TWaveStreamState::wssWriting) return -1;
  if (count <= 0) return 0;
  // The RIFF size (header after its first 8 bytes, data, pad) must fit 32 bits.
  const int64_t limit = int64_t{0xFFFFFFFE} - (int64_t{fDataOffset} - 8);
  const int64_t written = mmIO->Tell() - fDataOffset;
  // Example: with 100 bytes of room left and a count of 4000 only 100 are written, and a full
  // stream accepts 0.
  const int64_t accept = std::clamp<int64_t>(limit - written, 0, count);
  if (accept == 0) return 0;
  const size_t wrote = mmIO->Write(buffer, static_cast<size_t>(accept));
  // Each block is on the medium once written: a recording whose program is
  // killed keeps its sound up to the last block.
  if (!fStream->Flush()) return 0;
  // A failed flush returns 0 even though the bytes may already be written.
  return static_cast<int32_t>(wrote);
}

bool TWaveStreamAdapter::EndRewrite() {
  if (fState != TWaveStreamState::wssWriting) return false;
  writer_->EndChunk();  // data: size patched, odd size padded
  writer_->EndChunk();  // RIFF: everything after its first 8 bytes
  // The writer's result is taken before the writer is released.
  bool ok = writer_->Ok();
  writer_.reset();
  mmIO.reset();
  fState = TWaveStreamState::wssReady;
  // fModified is forced so UpdateDetails parses the finished header instead of returning the old
  // cache.
  fModified = true;
  UpdateDetails();
  if (fValid) {
    // The pad byte of an odd data chunk stays: the RIFF size counts it.
    ok = fStream->SetSize(int64_t{fDataOffset} + fDataSize + (fDataSize & 1)) && ok;
  }
  return ok && fValid;
}

// ---------------------------------------------------------------------------
// Reading

bool TWaveStreamAdapter::BeginRead() {
  if (!Valid() || fState != TWaveStreamState::wssReady) return false;
  auto io = mmioStreamOpen(*fStream);
  // The io is put at the first sample, so Read starts there and Position counts from 0.
  if (!io || io->Seek(fDataOffset, SeekOrigin::Begin) != fDataOffset) return false;
  mmIO = std::move(io);
  fState = TWaveStreamState::wssReading;
  return true;
}

bool TWaveStreamAdapter::EndRead() {
  if (fState != TWaveStreamState::wssReading) return false;
  mmIO.reset();
  fState = TWaveStreamState::wssReady;
  return true;
}

int32_t TWaveStreamAdapter::Read(void* buffer, int32_t count) {
  if (fState != TWaveStreamState::wssReading) return -1;
  if (count <= 0) return 0;
  return static_cast<int32_t>(mmIO->Read(buffer, static_cast<size_t>(count)));
}

int32_t TWaveStreamAdapter::Position() const {
  if (fState == TWaveStreamState::wssReady || !mmIO) return -1;
  // Position counts from the first sample and is -1 when neither reading nor writing.
  return static_cast<int32_t>(mmIO->Tell() - fDataOffset);
}

void TWaveStreamAdapter::SetPosition(int32_t value) {
  if (fState == TWaveStreamState::wssReady || !mmIO) return;
  // The position is not checked against the data size.
  mmIO->Seek(int64_t{value} + fDataOffset, SeekOrigin::Begin);
}

// ---------------------------------------------------------------------------
// Whole stream

void TWaveStreamAdapter::LoadFromStream(riff::Stream& source) {
  EndActive();
  DoChanging();
  int64_t size = source.Size();
  int64_t from = source.Position();
  if (size < 0 || from < 0) throw std::runtime_error("Stream read error");
  // The content is written from offset 0 and the stream is cut to the copied size, then the
  // details are parsed again.
  CopyBytes(source, from, *fStream, 0, size);
  if (!fStream->SetSize(size)) throw std::runtime_error("Stream write error");
  fState = TWaveStreamState::wssReady;
  UpdateDetails();
}

void TWaveStreamAdapter::SaveToStream(riff::Stream& target) {
  int64_t size = fStream->Size();
  int64_t to = target.Position();
  if (size < 0 || to < 0) throw std::runtime_error("Stream write error");
  // The whole stream is copied to the target from its current position on.
  CopyBytes(*fStream, 0, target, to, size);
}

void TWaveStreamAdapter::LoadFromFile(const std::string& fileName) {
  std::error_code error;
  auto file = riff::FileStream::Open(fileName, riff::FileStream::Mode::Read, error);
  if (!file) throw std::system_error(error, "Cannot open file \"" + fileName + "\"");
  LoadFromStream(*file);
}

void TWaveStreamAdapter::SaveToFile(const std::string& fileName) {
  std::error_code error;
  auto file = riff::FileStream::Open(fileName, riff::FileStream::Mode::Create, error);
  if (!file) throw std::system_error(error, "Cannot create file \"" + fileName + "\"");
  SaveToStream(*file);
  // A failed flush throws, so a file that is not complete on the medium is never reported as
  // saved.
  if (!file->Flush()) throw std::runtime_error("Stream write error");
}

void TWaveStreamAdapter::Assign(TWaveStreamAdapter& source) {
  // The source is rewound so that LoadFromStream copies all of it.
  if (source.fStream->Seek(0, SeekOrigin::Begin) != 0) throw std::runtime_error("Stream read error");
  LoadFromStream(*source.fStream);
}

void TWaveStreamAdapter::Clear() {
  EndActive();
  DoChanging();
  // fModified stays true after this, so the next UpdateDetails parses the empty stream and finds
  // it invalid.
  fStream->SetSize(0);
  fState = TWaveStreamState::wssReady;
  DoChange();
}

// ---------------------------------------------------------------------------
// Comparison and details

bool TWaveStreamAdapter::SameWaveFormat(const TWaveFormatEx* format) {
  // False when either side has no valid format.
  return Valid() && format && *format == *fWaveFormat;
}

bool TWaveStreamAdapter::SameFormat(TWaveStreamAdapter& other) { return SameWaveFormat(other.WaveFormat()); }

bool TWaveStreamAdapter::Equals(TWaveStreamAdapter& other) {
  // Format and size are checked first; equal formats with no data compare equal without locking
  // anything.
  if (!SameFormat(other) || DataSize() != other.DataSize()) return false;
  if (DataSize() == 0) return true;
  TWaveData mine, theirs;
  // Data is compared in place where possible; both locks are released even when one failed, since
  // UnlockData on an empty lock only returns false.
  bool same = LockData(mine, false) && other.LockData(theirs, false) &&
              std::equal(mine.Data(), mine.Data() + mine.Size(), theirs.Data());
  UnlockData(mine, false);
  other.UnlockData(theirs, false);
  return same;
}

// Emptiness is judged by the stream's size, not by its header.
bool TWaveStreamAdapter::Empty() { return fStream->Size() == 0; }
uint32_t TWaveStreamAdapter::DataSize() { return UpdateDetails() ? fDataSize : 0; }
uint32_t TWaveStreamAdapter::DataOffset() { return UpdateDetails() ? fDataOffset : 0; }
TPCMFormat TWaveStreamAdapter::PCMFormat() {
  return UpdateDetails() ? GetPCMFormat(*fWaveFormat) : TPCMFormat::nonePCM;
}
const TWaveFormatEx* TWaveStreamAdapter::WaveFormat() { return UpdateDetails() ? fWaveFormat.get() : nullptr; }
std::string TWaveStreamAdapter::AudioFormat() { return UpdateDetails() ? GetWaveAudioFormat(*fWaveFormat) : ""; }
uint32_t TWaveStreamAdapter::Length() { return UpdateDetails() ? GetWaveAudioLength(*fWaveFormat, fDataSize) : 0; }
uint32_t TWaveStreamAdapter::BitRate() { return UpdateDetails() ? GetWaveAudioBitRate(*fWaveFormat) : 0; }

int32_t TWaveStreamAdapter::PeakLevel() {
  TWaveData data;
  // Gives -1 when there is no valid header or no data.
  if (!LockData(data, false)) return -1;
  int32_t level = GetWaveAudioPeakLevel(data.Data(), data.Size(), *fWaveFormat);
  UnlockData(data, false);
  return level;
}

}  // namespace tessaview::audio
