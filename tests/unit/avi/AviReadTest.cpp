// Damaged files are refused with a clear code, never read past.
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

// A two-stream file; with a small segment limit it is an OpenDML file.
Bytes SmallAvi(int64_t segmentLimit) {
  // A raw pointer is kept before ownership moves into the writer, so the bytes can still be taken
  // after Finish.
  auto sink = std::make_unique<MemoryStream>();
  MemoryStream* memory = sink.get();
  AviWriter w(std::move(sink), WriterOptions{segmentLimit, 8});
  Bytes format, pixels;
  MakeDib(8, 8, 32, format, pixels);
  int v = 0, a = 0;
  w.AddStream(VideoInfo(8, 8, 10, 1, 0), v);
  w.AddStream(AudioInfo(1, 8000), a);
  w.SetFormat(v, format.data(), static_cast<int32_t>(format.size()));
  Bytes wf = PcmFormat(1, 8000), pcm(1600);
  w.SetFormat(a, wf.data(), static_cast<int32_t>(wf.size()));
  for (int i = 0; i < 12; ++i) {
    // Pictures go to every second position, leaving empty positions between them; each sound block
    // is appended with position -1.
    w.Write(v, i * 2, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    w.Write(a, -1, 0, pcm.data(), static_cast<int32_t>(pcm.size()), 0, nullptr, nullptr);
  }
  EXPECT_EQ(w.Finish(), AVIERR_OK);
  return memory->Bytes();
}

// Returns the offset of the first fourcc at or after `from`. A miss fails the test and returns the
// size of the bytes.
size_t Find(const Bytes& b, const char* fourcc, size_t from = 0) {
  auto it = std::search(b.begin() + static_cast<ptrdiff_t>(from), b.end(), fourcc, fourcc + 4);
  EXPECT_NE(it, b.end()) << fourcc;
  return static_cast<size_t>(it - b.begin());
}
void Set32(Bytes& b, size_t at, uint32_t v) { tessaview::riff::PutLE32(&b[at], v); }
void Rename(Bytes& b, size_t at, const char* fourcc) {
  std::copy(fourcc, fourcc + 4, b.begin() + static_cast<ptrdiff_t>(at));
}

HRESULT OpenBytes(Bytes bytes) {
  std::unique_ptr<AviReader> reader;
  return AviReader::Open(std::make_unique<MemoryStream>(std::move(bytes)), reader);
}

enum class Base { Avi, OpenDml, Wav };

struct DamageCase {
  const char* name;
  Base base;
  std::function<void(Bytes&)> damage;
  HRESULT expected;
};

// Every damaged case starts from an intact file of its base, which must open with AVIERR_OK.
// Offsets are found by fourcc: the four bytes before a list type hold the list size, and the four
// bytes after a chunk id hold the chunk size.
const DamageCase kCases[] = {
    {"Intact", Base::Avi, [](Bytes&) {}, AVIERR_OK},
    {"IntactOpenDml", Base::OpenDml, [](Bytes&) {}, AVIERR_OK},
    {"IntactWav", Base::Wav, [](Bytes&) {}, AVIERR_OK},
    {"EmptyFile", Base::Avi, [](Bytes& b) { b.clear(); }, AVIERR_BADFORMAT},
    {"CutInsideRiffHeader", Base::Avi, [](Bytes& b) { b.resize(6); }, AVIERR_FILEREAD},
    {"CutInTheMiddle", Base::Avi, [](Bytes& b) { b.resize(b.size() / 2); }, AVIERR_FILEREAD},
    {"LastByteMissing", Base::Avi, [](Bytes& b) { b.pop_back(); }, AVIERR_FILEREAD},
    {"CutOpenDml", Base::OpenDml, [](Bytes& b) { b.resize(b.size() - 100); }, AVIERR_FILEREAD},
    {"CutWav", Base::Wav, [](Bytes& b) { b.resize(b.size() - 2); }, AVIERR_FILEREAD},
    {"NotRiff", Base::Avi, [](Bytes& b) { Rename(b, 0, "RIFX"); }, AVIERR_BADFORMAT},
    {"OtherRiffForm", Base::Avi, [](Bytes& b) { Rename(b, 8, "RMID"); }, REGDB_E_CLASSNOTREG},
    {"RiffSizeBelowHeader", Base::Avi, [](Bytes& b) { Set32(b, 4, 2); }, AVIERR_BADFORMAT},
    {"RiffSizeHuge", Base::Avi, [](Bytes& b) { Set32(b, 4, 0xFFFFFFF0u); }, AVIERR_FILEREAD},
    {"HeaderListPastItsRiff", Base::Avi, [](Bytes& b) { Set32(b, Find(b, "hdrl") - 4, 0x7FFFFFF0u); },
     AVIERR_BADFORMAT},
    {"FormatSizeHuge", Base::Avi, [](Bytes& b) { Set32(b, Find(b, "strf") + 4, 0xFFFFFFF0u); }, AVIERR_BADFORMAT},
    {"StreamHeaderTooShort", Base::Avi, [](Bytes& b) { Rename(b, Find(b, "strh") + 4, "\x04\0\0\0"); },
     AVIERR_BADFORMAT},
    {"NoStreams", Base::Avi,
     [](Bytes& b) {
       const char* strl = "strl";
       // Each "strl" found becomes "xtrl", so the search moves on past it and no stream list is
       // left.
       for (auto it = b.begin(); (it = std::search(it, b.end(), strl, strl + 4)) != b.end();) {
         std::copy(strl, strl + 4, it);
         *it = 'x';
       }
     },
     AVIERR_BADFORMAT},
    {"MoviMissing", Base::Avi, [](Bytes& b) { Rename(b, Find(b, "movi"), "xxxx"); }, AVIERR_BADFORMAT},
    {"Idx1Missing", Base::Avi, [](Bytes& b) { Rename(b, Find(b, "idx1"), "JUNK"); }, AVIERR_BADFORMAT},
    {"IndexEntrySizePastTheEnd", Base::Avi, [](Bytes& b) { Set32(b, Find(b, "idx1") + 8 + 12, 0x7FFFFFFFu); },
     AVIERR_FILEREAD},
    {"IndexEntryOffsetPastTheEnd", Base::Avi, [](Bytes& b) { Set32(b, b.size() - 8, 0x7FFFFF00u); }, AVIERR_FILEREAD},
    {"IndexPointsAtNoChunk", Base::Avi, [](Bytes& b) { Set32(b, Find(b, "idx1") + 8 + 8, 3); }, AVIERR_BADFORMAT},
    {"SuperIndexCountHuge", Base::OpenDml, [](Bytes& b) { Set32(b, Find(b, "indx") + 12, 0x10000000u); },
     AVIERR_BADFORMAT},
    {"SuperIndexPointsPastTheEnd", Base::OpenDml, [](Bytes& b) { Set32(b, Find(b, "indx") + 32, 0x7FFFFFF0u); },
     AVIERR_FILEREAD},
    {"SuperIndexPointsAtNoIndex", Base::OpenDml, [](Bytes& b) { Set32(b, Find(b, "indx") + 32, 12); },
     AVIERR_BADFORMAT},
    {"StandardIndexCountHuge", Base::OpenDml, [](Bytes& b) { Set32(b, Find(b, "ix00") + 12, 0x10000000u); },
     AVIERR_BADFORMAT},
    {"StandardIndexBasePastTheEnd", Base::OpenDml, [](Bytes& b) { Set32(b, Find(b, "ix00") + 24, 0x7FFFFFF0u); },
     AVIERR_FILEREAD},
    {"WavFmtMissing", Base::Wav, [](Bytes& b) { Rename(b, Find(b, "fmt "), "xxxx"); }, AVIERR_BADFORMAT},
    {"WavDataMissing", Base::Wav, [](Bytes& b) { Rename(b, Find(b, "data"), "xxxx"); }, AVIERR_BADFORMAT},
    {"WavZeroBlockAlign", Base::Wav, [](Bytes& b) { Set32(b, Find(b, "fmt ") + 8 + 12, 0); }, AVIERR_BADFORMAT},
    {"WavDataPastItsRiff", Base::Wav, [](Bytes& b) { Set32(b, Find(b, "data") + 4, 0xFFFFFF00u); }, AVIERR_BADFORMAT},
    {"WavFormatTooLargeToHold", Base::Wav,
     [](Bytes& b) {
       // 2 MiB of format bytes are inserted before the data chunk, with the fmt size and the RIFF
       // size (total minus 8) updated to match. The file stays consistent and is refused only for
       // its size.
       Bytes big(1 << 21);
       Set32(b, Find(b, "fmt ") + 4, static_cast<uint32_t>(16 + big.size()));
       b.insert(b.begin() + static_cast<ptrdiff_t>(Find(b, "data")), big.begin(), big.end());
       Set32(b, 4, static_cast<uint32_t>(b.size() - 8));
     },
     AVIERR_MEMORY},
};

// gtest prints each case by its name in failure messages.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class AviDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(AviDamaged, OpensOrGivesTheCode) {
  const DamageCase& c = GetParam();
  // A segment limit of 1024 bytes forces extension segments, while 1 << 30 keeps the small file in
  // one RIFF.
  Bytes bytes = c.base == Base::Wav ? WavBytes(2, 8000, 100) : SmallAvi(c.base == Base::OpenDml ? 1024 : 1 << 30);
  if (c.base == Base::OpenDml) {
    // Without an AVIX segment, the OpenDML cases would not exercise the extended index at all.
    ASSERT_NE(std::search(bytes.begin(), bytes.end(), "AVIX", "AVIX" + 4), bytes.end());
  }
  c.damage(bytes);
  EXPECT_EQ(OpenBytes(std::move(bytes)), c.expected);
}

// Each instantiated test is named after its case.
INSTANTIATE_TEST_SUITE_P(Table, AviDamaged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AviRead, WavOpensAsOneSoundStreamOfBlocks) {
  TempFile wav("plain.wav");
  ASSERT_TRUE(WriteFile(wav.Path(), WavBytes(2, 22050, 1000)));
  PAVIFILE file;
  ASSERT_EQ(AVIFileOpenW(file, wav.Path(), OF_READ), AVIERR_OK);
  EXPECT_EQ(file->StreamCount(), 1);
  PAVISTREAM sound;
  ASSERT_EQ(AVIFileGetStream(file, sound, 0, 0), AVIERR_OK);
  // A WAV holds only sound, so asking for a video stream gives AVIERR_NODATA; stream 0 of type
  // audio is found.
  EXPECT_EQ(AVIFileGetStream(file, sound, streamtypeVIDEO, 0), AVIERR_NODATA);
  ASSERT_EQ(AVIFileGetStream(file, sound, streamtypeAUDIO, 0), AVIERR_OK);
  AVISTREAMINFO info = sound->Info();
  EXPECT_EQ(info.fccType, streamtypeAUDIO);
  // 2 channels of 16-bit make 4-byte blocks, so scale 4 and rate 22050 * 4 give 22050 samples a
  // second.
  EXPECT_EQ(info.dwScale, 4u);
  EXPECT_EQ(info.dwRate, 22050u * 4);
  EXPECT_EQ(info.dwSampleSize, 4u);
  EXPECT_EQ(AVIStreamLength(sound), 1000);
  // Reads give whole samples: as many as fit, none when not one fits.
  uint8_t buffer[10];
  int32_t bytes = 0, samples = 0;
  // Only samples 998 and 999 remain, so 2 samples (8 bytes) are returned, even though 5 were asked
  // for.
  EXPECT_EQ(AVIStreamRead(sound, 998, 5, buffer, sizeof buffer, &bytes, &samples), AVIERR_OK);
  EXPECT_EQ(samples, 2);
  EXPECT_EQ(bytes, 8);
  // A 3-byte buffer holds no 4-byte sample.
  EXPECT_EQ(AVIStreamRead(sound, 0, 5, buffer, 3, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
  EXPECT_EQ(AVIStreamRead(sound, 1000, 1, buffer, sizeof buffer, &bytes, &samples), AVIERR_NODATA);
  // The file was opened with OF_READ, so writes are refused.
  EXPECT_EQ(AVIStreamWrite(sound, 1000, 1, buffer, 4, 0), AVIERR_READONLY);
}

}  // namespace
