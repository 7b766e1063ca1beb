#pragma once
// TWaveStreamAdapter presents a seekable stream as a RIFF WAVE file: it
// writes a new file in one pass (BeginRewrite, Write..., EndRewrite), reads
// the samples back (BeginRead, Read..., EndRead), caches the header details
// and derives length, bit rate, catalogue format, display text and peak level
// from them, and edits the sample data as a whole (crop, reverse, volume,
// conversion, ranges, silence, concatenation, mixing).
//
// No lock: one thread at a time uses an adapter (the sound recorder serialises
// BeginRewrite, Write and EndRewrite under its device lock).  The operations
// report failure through their results; exceptions thrown by the streams
// themselves pass to the caller.  An adapter must not outlive a stream it
// only references.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/scWaveUtils.h"
#include "riff/Riff.h"
#include "riff/Stream.h"

namespace tessaview::audio {

enum class TStreamOwnership { soReference, soOwned };

class TWaveStreamAdapter {
 public:
  using TNotifyEvent = std::function<void(TWaveStreamAdapter& Sender)>;

  // Uses `stream` without owning it (soReference).
  explicit TWaveStreamAdapter(riff::Stream& stream);
  // Owns `stream` (soOwned) and frees it when destroyed.
  explicit TWaveStreamAdapter(std::unique_ptr<riff::Stream> stream);
  // Completes a rewrite under way exactly as EndRewrite, or ends a read.
  virtual ~TWaveStreamAdapter();
  TWaveStreamAdapter(const TWaveStreamAdapter&) = delete;
  TWaveStreamAdapter& operator=(const TWaveStreamAdapter&) = delete;

  // --- Writing.  Write goes straight from the caller's buffer to the stream
  // and allocates nothing.
  // Truncates the stream and writes a header with zero sizes; false unless wssReady.
  virtual bool BeginRewrite(const TWaveFormatEx& format);
  // nonePCM gives false.
  bool BeginRewritePCM(TPCMFormat format);
  // The bytes the stream accepted, or -1 when no rewrite is under way; they
  // are pushed to the medium (Flush) before Write returns, 0 when it refused
  // them.  The data chunk stops short of the 4 GiB a RIFF size field can count.
  virtual int32_t Write(const void* buffer, int32_t count);
  // Patches both size fields, pads an odd data chunk and cuts the stream
  // after it, then re-reads the header.  False unless wssWriting, or when the
  // header could not be completed.
  virtual bool EndRewrite();

  // --- Reading from the first sample byte on; reads may run past the data chunk.
  virtual bool BeginRead();
  virtual bool EndRead();
  // The bytes read, or -1 when no read is under way.
  virtual int32_t Read(void* buffer, int32_t count);
  // Byte position inside the sample data; -1 in wssReady, where setting it does nothing.
  int32_t Position() const;
  void SetPosition(int32_t value);

  // --- Whole stream.  A read or rewrite under way is ended first.
  // Copies source.Size() bytes from the source's position; throws when the
  // source has fewer.
  virtual void LoadFromStream(riff::Stream& source);
  // Appends the whole stream to `target` at its position; throws on a short write.
  virtual void SaveToStream(riff::Stream& target);
  // Throw std::system_error when the file cannot be opened.
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SaveToFile(const std::string& fileName);
  virtual void Assign(TWaveStreamAdapter& source);
  virtual void Clear();
  // The next use of a detail re-reads the header; raises no event.
  virtual void Refresh() { fModified = true; }

  // --- Comparison.
  virtual bool SameWaveFormat(const TWaveFormatEx* format);
  virtual bool SameFormat(TWaveStreamAdapter& other);
  virtual bool Equals(TWaveStreamAdapter& other);

  // --- Details (re-read first when the stream changed; Empty() reads nothing).
  riff::Stream& Stream() { return *fStream; }
  TStreamOwnership Ownership() const { return owned_ ? TStreamOwnership::soOwned : TStreamOwnership::soReference; }
  // Hands an owned stream back to the caller; the adapter keeps using it by
  // reference (soReference).  Null when the stream was not owned.
  std::unique_ptr<riff::Stream> ReleaseStream() { return std::move(owned_); }
  TWaveStreamState State() const { return fState; }
  bool Valid() { return UpdateDetails(); }
  bool Empty();
  uint32_t DataSize();
  uint32_t DataOffset();
  TPCMFormat PCMFormat();
  // Owned by the adapter; null when not valid.  Valid until the next change.
  const TWaveFormatEx* WaveFormat();
  std::string AudioFormat();
  uint32_t Length();
  uint32_t BitRate();
  int32_t PeakLevel();

  // OnChanging: before the content changes (once between two re-reads).
  // OnChange: after every re-read of the header.
  void SetOnChanging(TNotifyEvent handler) { fOnChanging = std::move(handler); }
  void SetOnChange(TNotifyEvent handler) { fOnChange = std::move(handler); }

  // --- Editing the sample data as a whole.  Positions and lengths are
  // milliseconds, turned into whole sample frames.  An adapter may be its own
  // source.  Each rewrite raises OnChanging and OnChange as any rewrite does.
  // Cuts whatever follows the data chunk (keeping its pad byte); empties an invalid stream.
  virtual void Crop();
  // In place, no change event.
  virtual bool Invert();
  virtual bool ChangeVolume(int32_t Percent);
  // True without touching the stream when the format is already `target`.
  virtual bool ConvertTo(const TWaveFormatEx& target);
  bool ConvertToPCM(TPCMFormat TargetFormat);
  // The rewrite operations give true when more than 0 sample bytes were written.
  virtual bool Copy(TWaveStreamAdapter& Source, uint32_t Pos, uint32_t Len);
  virtual bool Sub(uint32_t Pos, uint32_t Len);
  virtual bool Delete(uint32_t Pos, uint32_t Len);
  virtual bool Insert(uint32_t Pos, TWaveStreamAdapter& WaveStream);
  virtual bool InsertSilence(uint32_t Pos, uint32_t Len);
  virtual bool TrimStart(uint32_t Len);
  virtual bool TrimEnd(uint32_t Len);
  // All adapters must share the first one's format and have samples; nothing
  // is changed otherwise.  `Gap` ms of silence go between neighbours.
  virtual bool Concat(std::span<TWaveStreamAdapter* const> WaveStreams, uint32_t Gap);
  // Averages same-format adapters sample by sample; the longest sets the length.
  virtual bool Mix(std::span<TWaveStreamAdapter* const> WaveStreams);

 protected:
  // The whole sample data, either in place inside a memory stream or a copy
  // owned by this object.
  class TWaveData {
   public:
    uint8_t* Data() const { return data_; }
    uint32_t Size() const { return size_; }

   private:
    friend class TWaveStreamAdapter;
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    bool inPlace_ = false;
    std::vector<uint8_t> copy_;
  };

  virtual bool UpdateDetails();
  // False when not valid or without samples.  In place for a memory stream
  // unless ForceCopy; the block stays valid until the stream changes.
  virtual bool LockData(TWaveData& data, bool ForceCopy);
  // Writes a copy back when asked (in-place data needs none) and releases it.
  virtual bool UnlockData(TWaveData& data, bool WriteBack);
  virtual uint32_t MsToBytes(uint32_t ms);
  virtual void DoChanging();
  virtual void DoChange();

 private:
  void EndActive();
  // Rewrites the file with `format` and the given data; the bytes accepted,
  // or -1 when the rewrite could not begin.
  int64_t Rewrite(const TWaveFormatEx& format, std::span<const uint8_t> data);
  int64_t Rewrite(const TWaveFormatEx& format, std::span<const std::span<const uint8_t>> pieces);
  bool DeleteBytes(uint64_t begin, uint64_t end);

  std::unique_ptr<riff::Stream> owned_;
  riff::Stream* fStream;
  bool fModified = true;
  bool fValid = false;
  uint32_t fDataSize = 0;
  uint32_t fDataOffset = 0;
  PWaveFormatEx fWaveFormat;
  TNotifyEvent fOnChanging;
  TNotifyEvent fOnChange;
  TWaveStreamState fState = TWaveStreamState::wssReady;
  // The handle of the read or rewrite under way, and the writer that holds
  // the open RIFF and data chunks during a rewrite.
  std::unique_ptr<TStreamIO> mmIO;
  std::unique_ptr<riff::RiffWriter> writer_;
};

// A container of WAVE streams addressed by index (for recording into one of them).
class TCustomWaveStorage {
 public:
  virtual ~TCustomWaveStorage() = default;
  riff::Stream& WaveStream(int Index) { return GetWaveStream(Index); }
  virtual bool Equals(const TCustomWaveStorage& other) const = 0;

 protected:
  virtual riff::Stream& GetWaveStream(int Index) = 0;
};

}  // namespace tessaview::audio
