// A file whose writer never finished (a killed recording) is read back by
// scanning, up to the last whole chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/avi/AviReader.h"
#include "engine/avi/AviWriter.h"
#include "tests/unit/avi/AviTestSupport.h"

using namespace tessaview::engine::vfw;
using namespace tessaview::avitest;
using tessaview::engine::avi::AviReader;
using tessaview::engine::avi::AviWriter;
using tessaview::engine::avi::WriterOptions;
using tessaview::riff::MemoryStream;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 12;
constexpr int32_t kPcmBytes = 1600;
// A cut 100 bytes into the last picture's data.
constexpr size_t kIntoLastPicture = SIZE_MAX;

// What is on the medium after `frames` rounds of a picture frame (every
// second position, so empty positions lie between) and a sound block, as
// the writer left it when the program died: nothing finished.
struct Killed {
  Bytes bytes;
  Bytes firstPixels;
};
Killed KilledAvi(int64_t segmentLimit, int frames) {
  auto sink = std::make_unique<MemoryStream>();
  MemoryStream* memory = sink.get();
  AviWriter w(std::move(sink), WriterOptions{segmentLimit, 8});
  Bytes format, pixels;
  MakeDib(8, 8, 32, format, pixels);
  int v = 0, a = 0;
  w.AddStream(VideoInfo(8, 8, 10, 1, 0), v);
  w.AddStream(AudioInfo(1, 8000), a);
  w.SetFormat(v, format.data(), static_cast<int32_t>(format.size()));
  Bytes wf = PcmFormat(1, 8000), pcm(kPcmBytes, 0x80);
  w.SetFormat(a, wf.data(), static_cast<int32_t>(wf.size()));
  for (int i = 0; i < frames; ++i) {
    w.Write(v, i * 2, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    w.Write(a, -1, 0, pcm.data(), kPcmBytes, 0, nullptr, nullptr);
  }
  Killed k{memory->Bytes(), pixels};
  return k;  // the writer finishes its own copy, not ours
}

HRESULT Recover(Bytes bytes, std::unique_ptr<AviReader>& reader) {
  return AviReader::Recover(std::make_unique<MemoryStream>(std::move(bytes)), reader);
}

TEST(AviRecover, KilledFilesGiveEveryWholeChunk) {
  const int64_t oneSegment = int64_t{1} << 30;
  // The OpenDML limit puts a few rounds in each segment.
  const int64_t smallSegments = 4096;
  struct Case {
    const char* name;
    int64_t segmentLimit;
    size_t cut;  // bytes cut from the end
    int videoLength;
    int soundBlocks;
  } cases[] = {
      {"killed after a sound block", oneSegment, 0, 2 * kFrames - 1, kFrames},
      {"sound block half written", oneSegment, kPcmBytes / 2, 2 * kFrames - 1, kFrames - 1},
      {"sound block's header half written", oneSegment, kPcmBytes + 4, 2 * kFrames - 1, kFrames - 1},
      {"picture half written", oneSegment, kIntoLastPicture, 2 * kFrames - 2, kFrames - 1},
      {"OpenDML segments", smallSegments, 0, 2 * kFrames - 1, kFrames},
      {"OpenDML, last picture half written", smallSegments, kIntoLastPicture, 2 * kFrames - 2, kFrames - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Killed k = KilledAvi(c.segmentLimit, kFrames);
    if (c.cut == kIntoLastPicture) {
      // The picture chunk's header: its id and size (indexes name the id too).
      Bytes header = {'0', '0', 'd', 'b', 0, 0, 0, 0};
      tessaview::riff::PutLE32(&header[4], static_cast<uint32_t>(k.firstPixels.size()));
      auto last = std::find_end(k.bytes.begin(), k.bytes.end(), header.begin(), header.end());
      ASSERT_NE(last, k.bytes.end());
      k.bytes.erase(last + 8 + 100, k.bytes.end());
    } else {
      k.bytes.resize(k.bytes.size() - c.cut);
    }
    std::unique_ptr<AviReader> r;
    // The index-led reader refuses it, or sees only finished segments.
    if (AviReader::Open(std::make_unique<MemoryStream>(k.bytes), r) == AVIERR_OK) {
      EXPECT_LT(r->Length(0), c.videoLength);
    }
    ASSERT_EQ(Recover(k.bytes, r), AVIERR_OK);
    ASSERT_EQ(r->StreamCount(), 2);
    EXPECT_EQ(r->Length(0), c.videoLength);
    EXPECT_EQ(r->Length(1), c.soundBlocks * kPcmBytes / 2);  // 16-bit mono
    // A picture reads back as written; an empty position is empty.
    Bytes frame(k.firstPixels.size());
    int32_t bytes = -1;
    ASSERT_EQ(r->Read(0, 0, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, nullptr), AVIERR_OK);
    EXPECT_EQ(frame, k.firstPixels);
    ASSERT_EQ(r->Read(0, 1, 1, nullptr, 0, &bytes, nullptr), AVIERR_OK);
    EXPECT_EQ(bytes, 0);
    EXPECT_TRUE(r->IsKeyFrame(0, 0));
  }
}

TEST(AviRecover, FinishedFileReadsAsWithItsIndex) {
  for (int64_t limit : {int64_t{1} << 30, int64_t{4096}}) {
    auto sink = std::make_unique<MemoryStream>();
    MemoryStream* memory = sink.get();
    AviWriter w(std::move(sink), WriterOptions{limit, 8});
    Bytes format, pixels;
    MakeDib(8, 8, 32, format, pixels);
    int v = 0;
    w.AddStream(VideoInfo(8, 8, 10, 1, 0), v);
    w.SetFormat(v, format.data(), static_cast<int32_t>(format.size()));
    for (int i = 0; i < kFrames; ++i)
      w.Write(v, i, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    ASSERT_EQ(w.Finish(), AVIERR_OK);
    std::unique_ptr<AviReader> indexed, scanned;
    ASSERT_EQ(AviReader::Open(std::make_unique<MemoryStream>(memory->Bytes()), indexed), AVIERR_OK);
    ASSERT_EQ(Recover(memory->Bytes(), scanned), AVIERR_OK);
    EXPECT_EQ(scanned->Length(0), indexed->Length(0));
    EXPECT_EQ(scanned->Length(0), kFrames);
  }
}

TEST(AviRecover, RefusesWhatHoldsNoRecording) {
  Killed k = KilledAvi(int64_t{1} << 30, 1);
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT expect;
  } cases[] = {
      // Killed before the first frame: headers are written with it, so
      // there is only the header of the file.
      {"empty file", {}, AVIERR_BADFORMAT},
      {"headers without a frame", Bytes(k.bytes.begin(), k.bytes.end() - (8 + 256) - (8 + kPcmBytes)), AVIERR_NODATA},
      {"headers cut short", Bytes(k.bytes.begin(), k.bytes.begin() + 100), AVIERR_BADFORMAT},
      {"not a RIFF file", Bytes(64, 'x'), AVIERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AviReader> r;
    EXPECT_EQ(Recover(c.bytes, r), c.expect);
    EXPECT_EQ(r, nullptr);
  }
}

TEST(AviRecover, WaveWithoutItsSizesReachesTheEndOfTheFile) {
  Bytes wav = WavBytes(1, 8000, 1000);  // 16-bit mono: two bytes a sample
  const size_t dataAt = std::search(wav.begin(), wav.end(), "data", "data" + 4) - wav.begin();
  struct Case {
    const char* name;
    uint32_t riffSize, dataSize;
    size_t cut;
    int32_t samples;
  } cases[] = {
      {"sizes never written", 0, 0, 0, 1000},
      {"cut short after its sizes", uint32_t(wav.size() - 8), 2000, 300, 850},
      {"sizes as written", uint32_t(wav.size() - 8), 2000, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = wav;
    tessaview::riff::PutLE32(&b[4], c.riffSize);
    tessaview::riff::PutLE32(&b[dataAt + 4], c.dataSize);
    b.resize(b.size() - c.cut);
    std::unique_ptr<AviReader> r;
    ASSERT_EQ(Recover(b, r), AVIERR_OK);
    EXPECT_EQ(r->Length(0), c.samples);
  }
}

// A killed recording damaged in the middle (one bit of a chunk header, or a
// run of bytes overwritten) is read past the damage: the walk finds the next
// chunk again, says how much it passed over, and the pictures after it keep
// their positions.
TEST(AviRecover, DamageInTheMiddleIsPassedOverAndCounted) {
  constexpr int kMany = 40;
  struct Case {
    const char* name;
    std::function<void(Bytes&, size_t header)> damage;  // `header`: the picture chunk's header
    int videoLength;                                    // positions read back
    int soundBlocks;
    bool skipped;  // bytes passed over are reported
  } cases[] = {
      {"the size's top bit", [](Bytes& b, size_t h) { b[h + 7] ^= 0x80; }, 2 * kMany - 1, kMany, true},
      {"a low bit of the size (the chunk is mended)", [](Bytes& b, size_t h) { b[h + 4] ^= 0x08; }, 2 * kMany - 1,
       kMany, false},
      {"a bit of the stream number", [](Bytes& b, size_t h) { b[h] ^= 0x80; }, 2 * kMany - 1, kMany, true},
      // Nothing tells what the two chunks were (an empty position and a
      // picture): the pictures after them come two positions early.
      {"a run of zeros over two headers and a picture",
       [](Bytes& b, size_t h) {
         std::fill(b.begin() + static_cast<long>(h) - 40, b.begin() + static_cast<long>(h) + 120, 0);
       },
       2 * kMany - 3, kMany, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Killed k = KilledAvi(int64_t{1} << 30, kMany);
    Bytes header = {'0', '0', 'd', 'b', 0, 0, 0, 0};
    tessaview::riff::PutLE32(&header[4], static_cast<uint32_t>(k.firstPixels.size()));
    // The picture chunk of round kMany / 4: three quarters of the file lie after it.
    auto at = k.bytes.begin();
    for (int i = 0; i <= kMany / 4; ++i) at = std::search(at + 1, k.bytes.end(), header.begin(), header.end());
    ASSERT_NE(at, k.bytes.end());
    c.damage(k.bytes, static_cast<size_t>(at - k.bytes.begin()));
    std::unique_ptr<AviReader> r;
    ASSERT_EQ(Recover(k.bytes, r), AVIERR_OK);
    EXPECT_EQ(r->Length(0), c.videoLength);
    EXPECT_EQ(r->Length(1), c.soundBlocks * kPcmBytes / 2);
    EXPECT_EQ(r->SkippedBytes() > 0, c.skipped) << r->SkippedBytes();
    EXPECT_EQ(r->DamagedPlaces() > 0, c.skipped);
    // The last picture reads back whole, at its own position.
    Bytes frame(k.firstPixels.size());
    int32_t bytes = -1;
    ASSERT_EQ(r->Read(0, c.videoLength - 1, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, nullptr),
              AVIERR_OK);
    EXPECT_EQ(frame, k.firstPixels);
  }
  // Cut short only: nothing is reported as passed over.
  Killed k = KilledAvi(int64_t{1} << 30, kMany);
  k.bytes.resize(k.bytes.size() - 100);
  std::unique_ptr<AviReader> r;
  ASSERT_EQ(Recover(k.bytes, r), AVIERR_OK);
  EXPECT_EQ(r->SkippedBytes(), 0);
  EXPECT_EQ(r->DamagedPlaces(), 0);
}

}  // namespace
