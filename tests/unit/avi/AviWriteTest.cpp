// Files written through the scVfw API, judged by ffprobe/ffmpeg and read
// back by our reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/avi/AviReader.h"
#include "engine/avi/AviWriter.h"
#include "tests/unit/avi/AviTestSupport.h"

using namespace tessaview::engine::vfw;
using namespace tessaview::avitest;
using tessaview::engine::avi::AviReader;
using tessaview::engine::avi::AviWriter;
using tessaview::engine::avi::WriterOptions;

namespace {

// One test case: the DIB bit depth, and whether a sound stream is added.
struct DepthCase {
  int bits;
  bool withSound;
};

class AviWriteDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(AviWriteDepth, OutsideReaderSeesStreamsRateDurationAndTheExactPicture) {
  const auto [bits, withSound] = GetParam();
  // At 24 bits, width 7 makes rows of ((7 * 24 + 31) / 32) * 4 = 24 bytes for 21 bytes of pixels;
  // 8 and 16 bits are padded too, while 32 bits needs no padding.
  constexpr int kWidth = 7, kHeight = 5, kFrames = 6;  // odd width: padded DIB rows
  // The file name differs for each case.
  TempFile file("depth" + std::to_string(bits) + (withSound ? "s" : "") + ".avi");
  std::vector<uint8_t> format, pixels;
  MakeDib(kWidth, kHeight, bits, format, pixels);
  {
    PAVIFILE avi;
    ASSERT_EQ(AVIFileOpenW(avi, file.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
    PAVISTREAM video, sound;
    // Rate 25 over scale 2 is 12.5 frames per second, so 6 frames last 0.48 s; the suggested
    // buffer is exactly one frame.
    AVISTREAMINFO info = VideoInfo(kWidth, kHeight, 25, 2, static_cast<uint32_t>(pixels.size()));
    info.szName = "Test Codec";
    ASSERT_EQ(AVIFileCreateStream(avi, video, info), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(video, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
    // 8000 Hz * 2 bytes * 6 frames * 2 / 25 = 7680 bytes, which is 3840 mono samples or 0.48 s.
    std::vector<uint8_t> pcm(8000 * 2 * kFrames * 2 / 25, 0);  // as long as the video
    if (withSound) {
      // Mono 16-bit sound: scale and sample size are 2 and the byte rate is 16000, so one sample
      // is one 2-byte block.
      ASSERT_EQ(AVIFileCreateStream(avi, sound, AudioInfo(1, 8000)), AVIERR_OK);
      std::vector<uint8_t> wf = PcmFormat(1, 8000);
      ASSERT_EQ(AVIStreamSetFormat(sound, 0, wf.data(), static_cast<int32_t>(wf.size())), AVIERR_OK);
    }
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(AVIStreamWrite(video, i, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME),
                AVIERR_OK);
    }
    if (withSound) {
      int32_t samples = 0;
      // With a sample size set, the count passed in is 0 and the written count is worked out from
      // the bytes: 7680 / 2 = 3840.
      ASSERT_EQ(AVIStreamWrite(sound, 0, 0, pcm.data(), static_cast<int32_t>(pcm.size()), 0, &samples), AVIERR_OK);
      EXPECT_EQ(samples, static_cast<int32_t>(pcm.size() / 2));
    }
    // The streams keep the file open after the file handle is gone.
    AVIFileRelease(avi);
    // The stream handles still work after AVIFileRelease; the file is finished when the scope ends
    // and they go away.
    EXPECT_EQ(AVIStreamLength(video), kFrames);
  }

  auto p = Probe(file.Path());
  EXPECT_EQ(p["format.nb_streams"], withSound ? "2" : "1");
  EXPECT_EQ(p["streams.stream.0.codec_type"], "video");
  EXPECT_EQ(p["streams.stream.0.codec_name"], "rawvideo");
  EXPECT_EQ(p["streams.stream.0.width"], std::to_string(kWidth));
  EXPECT_EQ(p["streams.stream.0.height"], std::to_string(kHeight));
  EXPECT_EQ(p["streams.stream.0.r_frame_rate"], "25/2");
  EXPECT_EQ(p["streams.stream.0.nb_frames"], std::to_string(kFrames));
  // 6 frames * 2 / 25 = 0.48 s.
  EXPECT_EQ(p["streams.stream.0.duration"], "0.480000");
  EXPECT_EQ(p["streams.stream.0.tags.title"], "Test Codec");
  if (withSound) {
    EXPECT_EQ(p["streams.stream.1.codec_type"], "audio");
    EXPECT_EQ(p["streams.stream.1.codec_name"], "pcm_s16le");
    EXPECT_EQ(p["streams.stream.1.sample_rate"], "8000");
    EXPECT_EQ(p["streams.stream.1.nb_frames"], "3840");  // 0.48 s at 8000 Hz
  }
  std::string picture = DecodeFirstFrameRgb(file.Path());
  // The decoded RGB is compared exactly, top row first; the eight palette colours survive 5-bit
  // channels and an 8-bit table, so the 16- and 8-bit cases must match as well.
  EXPECT_EQ(picture, ExpectedRgb(kWidth, kHeight)) << "decoded picture differs (orientation or colour order)";

  // Our reader gives back the header fields and bytes as written.
  PAVIFILE in;
  ASSERT_EQ(AVIFileOpenW(in, file.Path(), OF_READ), AVIERR_OK);
  PAVISTREAM video;
  ASSERT_EQ(AVIFileGetStream(in, video, 0, 0), AVIERR_OK);
  AVISTREAMINFO info;
  ASSERT_EQ(AVIStreamInfo(video, info), AVIERR_OK);
  EXPECT_EQ(info.fccType, streamtypeVIDEO);
  // The flags value 12 from VideoInfo must come back unchanged.
  EXPECT_EQ(info.dwFlags, 12u);
  EXPECT_EQ(info.dwRate, 25u);
  EXPECT_EQ(info.dwScale, 2u);
  EXPECT_EQ(info.dwLength, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(info.dwSuggestedBufferSize, pixels.size());
  EXPECT_EQ(info.rcFrame.right, kWidth);
  EXPECT_EQ(info.rcFrame.bottom, kHeight);
  EXPECT_EQ(info.szName, "Test Codec");
  std::vector<uint8_t> readFormat, readPixels(pixels.size());
  ASSERT_EQ(AVIStreamReadFormat(video, 0, readFormat), AVIERR_OK);
  // At 8 bits the format includes the colour table, which must come back byte for byte too.
  EXPECT_EQ(readFormat, format);
  int32_t bytes = 0, samples = 0;
  ASSERT_EQ(AVIStreamRead(video, kFrames - 1, 1, readPixels.data(), static_cast<int32_t>(readPixels.size()), &bytes,
                          &samples),
            AVIERR_OK);
  EXPECT_EQ(readPixels, pixels);
  EXPECT_TRUE(video->IsKeyFrame(0));
}

INSTANTIATE_TEST_SUITE_P(Depths, AviWriteDepth,
                         ::testing::Values(DepthCase{32, false}, DepthCase{24, false}, DepthCase{16, false},
                                           DepthCase{8, false}, DepthCase{24, true}),
                         [](const auto& info) {
                           // Test names such as "24BitWithSound".
                           return std::to_string(info.param.bits) + (info.param.withSound ? "BitWithSound" : "Bit");
                         });

TEST(AviWrite, SkippedPositionsAreEmptySlotsForPlayersAndForOurReader) {
  TempFile file("dropped.avi");
  std::vector<uint8_t> format, pixels;
  // 4 x 2 pixels at 32 bits make a 32-byte frame, which gives the 32 in the writes and in the
  // suggested buffer size.
  MakeDib(4, 2, 32, format, pixels);
  {
    PAVIFILE avi;
    ASSERT_EQ(AVIFileOpenW(avi, file.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
    PAVISTREAM raw, compressed;
    ASSERT_EQ(AVIFileCreateStream(avi, raw, VideoInfo(4, 2, 10, 1, 32)), AVIERR_OK);
    AVICOMPRESSOPTIONS options;  // handler 0: frames pass through
    ASSERT_EQ(AVIMakeCompressedStream(compressed, raw, &options), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(compressed, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
    // Position 1 is skipped and becomes an empty slot.
    for (int pos : {0, 2, 3}) {
      ASSERT_EQ(AVIStreamWrite(compressed, pos, 1, pixels.data(), 32, AVIIF_KEYFRAME), AVIERR_OK);
    }
    EXPECT_TRUE(compressed->IsKeyFrame(2));
    EXPECT_FALSE(compressed->IsKeyFrame(1));  // empty
    // Positions only move forward.
    EXPECT_EQ(AVIStreamWrite(compressed, 3, 1, pixels.data(), 32, AVIIF_KEYFRAME), AVIERR_BADPARAM);
  }
  auto p = Probe(file.Path());
  // The empty slot counts toward the length: 4 positions, and 4 time units at 10 per second.
  EXPECT_EQ(p["streams.stream.0.nb_frames"], "4");
  EXPECT_EQ(p["streams.stream.0.duration_ts"], "4");
  // Players see only three packets, and the timestamps skip 1.
  EXPECT_EQ(RunTool("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + file.Path() + "'"),
            "0\n2\n3\n");

  PAVIFILE in;
  ASSERT_EQ(AVIFileOpenW(in, file.Path(), OF_READ), AVIERR_OK);
  PAVISTREAM video;
  ASSERT_EQ(AVIFileGetStream(in, video, streamtypeVIDEO, 0), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(video), 4);
  for (int pos = 0; pos < 4; ++pos) {
    int32_t bytes = -1, samples = -1;
    // A null buffer of size 0 still reports the byte count, so the loop uses the call as a size
    // query.
    ASSERT_EQ(AVIStreamRead(video, pos, 1, nullptr, 0, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(bytes, pos == 1 ? 0 : 32) << "position " << pos;
    EXPECT_EQ(video->IsKeyFrame(pos), pos != 1);
  }
  int32_t bytes = 0, samples = 0;
  // Position 4 is past the length of 4, so the read fails with AVIERR_NODATA.
  EXPECT_EQ(AVIStreamRead(video, 4, 1, nullptr, 0, &bytes, &samples), AVIERR_NODATA);
}

// Small segments exercise the OpenDML layout without writing a gigabyte.
TEST(AviWrite, SegmentsPastTheLimitFormOneOpenDmlFile) {
  TempFile file("odml_small.avi");
  std::vector<uint8_t> format, pixels;
  MakeDib(64, 40, 32, format, pixels);  // 10240-byte frames
  constexpr int kFrames = 40;
  {
    std::error_code ec;
    // Each step writes 10240 video bytes and 1600 sound bytes, about 474 KB over 40 steps, so a 64
    // KiB segment limit forces several segments.
    AviWriter w(tessaview::riff::FileStream::Open(file.Path(), tessaview::riff::FileStream::Mode::Create, ec),
                WriterOptions{64 * 1024, 16});
    // AddStream returns stream indexes that later calls use.
    int v = -1, a = -1;
    ASSERT_EQ(w.AddStream(VideoInfo(64, 40, 10, 1, 0), v), AVIERR_OK);
    ASSERT_EQ(w.AddStream(AudioInfo(1, 8000), a), AVIERR_OK);
    ASSERT_EQ(w.SetFormat(v, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
    std::vector<uint8_t> wf = PcmFormat(1, 8000);
    ASSERT_EQ(w.SetFormat(a, wf.data(), static_cast<int32_t>(wf.size())), AVIERR_OK);
    // 1600 bytes are 800 mono 16-bit samples, 0.1 s at 8000 Hz, which is one video frame's worth
    // at 10 per second.
    std::vector<uint8_t> pcm(1600);  // 0.1 s
    for (int i = 0; i < kFrames; ++i) {
      pixels[0] = static_cast<uint8_t>(i);
      // Frame 17 is skipped and leaves an empty slot in whichever segment it falls.
      if (i != 17) {
        ASSERT_EQ(
            w.Write(v, i, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_OK);
      }
      // The reads below expect these 40 blocks to lie back to back from sample 0, which makes 40 *
      // 800 = 32000 samples.
      ASSERT_EQ(w.Write(a, -1, 0, pcm.data(), static_cast<int32_t>(pcm.size()), 0, nullptr, nullptr), AVIERR_OK);
    }
    ASSERT_EQ(w.Finish(), AVIERR_OK);
  }
  // grep -c counts the lines that contain AVIX; "|| true" keeps the exit status 0 when there are
  // none, so RunTool returns "0\n" and not "".
  EXPECT_NE(RunTool("grep -a -c AVIX '" + file.Path() + "' || true"), "0\n") << "no RIFF AVIX segment";
  auto p = Probe(file.Path(), "-count_packets");
  // 39 packets, because frame 17 has none, but nb_frames still counts 40 positions.
  EXPECT_EQ(p["streams.stream.0.nb_read_packets"], std::to_string(kFrames - 1));
  EXPECT_EQ(p["streams.stream.0.nb_frames"], std::to_string(kFrames));
  EXPECT_EQ(p["streams.stream.1.nb_read_packets"], std::to_string(kFrames));
  EXPECT_EQ(p["streams.stream.1.nb_frames"], "32000");  // 4 s at 8000 Hz

  std::error_code ec;
  std::unique_ptr<AviReader> r;
  ASSERT_EQ(
      AviReader::Open(tessaview::riff::FileStream::Open(file.Path(), tessaview::riff::FileStream::Mode::Read, ec), r),
      AVIERR_OK);
  ASSERT_EQ(r->Length(0), kFrames);
  // 40 blocks * 800 samples = 32000.
  ASSERT_EQ(r->Length(1), kFrames * 800);
  std::vector<uint8_t> frame(pixels.size());
  for (int i = 0; i < kFrames; ++i) {
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(r->Read(0, i, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, &samples), AVIERR_OK);
    ASSERT_EQ(bytes, i == 17 ? 0 : static_cast<int32_t>(pixels.size()));
    if (bytes) {
      EXPECT_EQ(frame[0], i);
    }
  }
  // Sound read across chunk (and segment) boundaries.
  std::vector<uint8_t> sound(kFrames * 1600);
  int32_t bytes = 0, samples = 0;
  ASSERT_EQ(r->Read(1, 0, kFrames * 800, sound.data(), static_cast<int32_t>(sound.size()), &bytes, &samples),
            AVIERR_OK);
  // One read of all 32000 samples, crossing every chunk and segment boundary.
  EXPECT_EQ(samples, kFrames * 800);
}

// Key and delta frames of a compressed stream keep their flags through the
// index our reader takes them from: idx1 alone, or the OpenDML standard
// indexes of many segments, where key and delta frames fall on both sides
// of each segment boundary.  Outside readers cannot judge this: they treat
// some streams' packets as key frames whatever the index says.
TEST(AviWrite, KeyFrameFlagsAreReadBackFromEitherIndex) {
  // A segment limit of 1 << 30 is never reached, so only idx1 is written; a 16 KiB limit splits
  // the file into many segments with OpenDML indexes.
  struct Case {
    const char* name;
    int64_t segmentLimit;
    bool openDml;
  } cases[] = {{"idx1", int64_t{1} << 30, false}, {"OpenDML", 16 * 1024, true}};
  constexpr int kFrames = 60;
  // Key frames fall on every fourth position plus 7, so one key frame sits among delta frames.
  auto key = [](int pos) { return pos % 4 == 0 || pos == 7; };
  // Positions 13 and 30 are empty slots.
  auto skipped = [](int pos) { return pos == 13 || pos == 30; };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> format, pixels;
    MakeDib(64, 40, 32, format, pixels);
    // Byte 16 of the header is the compression field; the MSVC code there describes the stream as
    // compressed and not raw.
    tessaview::riff::PutLE32(&format[16], MakeFourCC('M', 'S', 'V', 'C'));
    std::vector<uint8_t> bytes;
    {
      // The writer owns the sink; memory is kept so the bytes can be copied out after Finish and
      // before the writer is destroyed.
      auto sink = std::make_unique<tessaview::riff::MemoryStream>();
      auto* memory = sink.get();
      AviWriter w(std::move(sink), WriterOptions{k.segmentLimit, 64});
      int v = -1, a = -1;
      ASSERT_EQ(w.AddStream(VideoInfo(64, 40, 10, 1, 0), v), AVIERR_OK);
      ASSERT_EQ(w.AddStream(AudioInfo(1, 8000), a), AVIERR_OK);
      ASSERT_EQ(w.SetFormat(v, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
      std::vector<uint8_t> wf = PcmFormat(1, 8000), pcm(1600);
      ASSERT_EQ(w.SetFormat(a, wf.data(), static_cast<int32_t>(wf.size())), AVIERR_OK);
      for (int i = 0; i < kFrames; ++i) {
        if (!skipped(i)) {
          // Key frames large, delta frames small and of odd size.
          const int32_t bytes = key(i) ? 3000 + i : 101 + 2 * i;
          pixels[0] = static_cast<uint8_t>(i);
          ASSERT_EQ(w.Write(v, i, 1, pixels.data(), bytes, key(i) ? AVIIF_KEYFRAME : 0, nullptr, nullptr), AVIERR_OK);
        }
        ASSERT_EQ(w.Write(a, -1, 0, pcm.data(), static_cast<int32_t>(pcm.size()), 0, nullptr, nullptr), AVIERR_OK);
      }
      ASSERT_EQ(w.Finish(), AVIERR_OK);
      bytes = memory->Bytes();
    }
    // Starts at 1 for the first RIFF AVI segment and adds one for each "AVIX" found after it.
    size_t segments = 1;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), "AVIX", "AVIX" + 4)) != bytes.end(); ++it)
      ++segments;
    if (k.openDml) {
      EXPECT_GE(segments, 8u);
    } else {
      EXPECT_EQ(segments, 1u);
    }

    std::unique_ptr<AviReader> r;
    // The reader opens its own copy of the bytes.
    ASSERT_EQ(AviReader::Open(std::make_unique<tessaview::riff::MemoryStream>(bytes), r), AVIERR_OK);
    ASSERT_EQ(r->Length(0), kFrames);
    std::string flags, expected;
    for (int i = 0; i < kFrames; ++i) {
      // The flags are gathered into 'K'/'.' strings so that a failure shows the whole pattern at
      // once.
      flags += r->IsKeyFrame(0, i) ? 'K' : '.';
      expected += !skipped(i) && key(i) ? 'K' : '.';
      int32_t got = -1, samples = 0;
      ASSERT_EQ(r->Read(0, i, 1, nullptr, 0, &got, &samples), AVIERR_OK);
      // Sizes differ between key and delta frames, so a chunk read from the wrong slot shows up
      // here.
      EXPECT_EQ(got, skipped(i) ? 0 : key(i) ? 3000 + i : 101 + 2 * i) << i;
    }
    EXPECT_EQ(flags, expected);
  }
}

TEST(AviWrite, MisuseIsRefusedWithCodes) {
  TempFile file("misuse.avi");
  PAVIFILE avi;
  // A folder that does not exist fails with AVIERR_FILEOPEN for writing and for reading alike.
  EXPECT_EQ(AVIFileOpenW(avi, "/nonexistent-dir/x.avi", OF_WRITE | OF_CREATE), AVIERR_FILEOPEN);
  EXPECT_EQ(AVIFileOpenW(avi, "/nonexistent-dir/x.avi", OF_READ), AVIERR_FILEOPEN);
  ASSERT_EQ(AVIFileOpenW(avi, file.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
  PAVISTREAM video, second;
  ASSERT_EQ(AVIFileCreateStream(avi, video, VideoInfo(4, 2, 10, 1, 32)), AVIERR_OK);
  uint8_t pixels[32] = {};
  EXPECT_EQ(AVIStreamWrite(video, 0, 1, pixels, 32, AVIIF_KEYFRAME), AVIERR_BADFORMAT);  // no format yet
  std::vector<uint8_t> format, unused;
  MakeDib(4, 2, 32, format, unused);
  ASSERT_EQ(AVIStreamSetFormat(video, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
  EXPECT_EQ(AVIStreamWrite(video, 0, 2, pixels, 32, 0), AVIERR_BADPARAM);  // one frame per call
  ASSERT_EQ(AVIStreamWrite(video, 0, 1, pixels, 32, AVIIF_KEYFRAME), AVIERR_OK);
  // The headers are laid out: no new streams, no other format.
  EXPECT_EQ(AVIFileCreateStream(avi, second, AudioInfo(1, 8000)), AVIERR_UNSUPPORTED);
  // Flipping one bit of byte 20 (biSizeImage) makes the format differ from the one already
  // written.
  format[20] ^= 1;
  EXPECT_EQ(AVIStreamSetFormat(video, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_UNSUPPORTED);
  AVICOMPRESSOPTIONS options;
  options.fccHandler = MakeFourCC('M', 'S', 'V', 'C');
  PAVISTREAM compressed;
  // A non-zero handler with no compressor factory installed is refused.
  EXPECT_EQ(AVIMakeCompressedStream(compressed, video, &options), AVIERR_NOCOMPRESSOR);
  EXPECT_GE(VideoForWindowsVersion() >> 16, 0x010Au);
}

// /dev/full accepts the open, but every write to it fails for lack of space.
TEST(AviWrite, RefusedWriteIsReportedAndSticks) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  PAVIFILE avi;
  ASSERT_EQ(AVIFileOpenW(avi, "/dev/full", OF_WRITE | OF_CREATE), AVIERR_OK);
  PAVISTREAM video;
  ASSERT_EQ(AVIFileCreateStream(avi, video, VideoInfo(4, 2, 10, 1, 32)), AVIERR_OK);
  std::vector<uint8_t> format, pixels;
  MakeDib(4, 2, 32, format, pixels);
  ASSERT_EQ(AVIStreamSetFormat(video, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
  // The failure first shows at the first frame write, and the second write fails in the same way.
  EXPECT_EQ(AVIStreamWrite(video, 0, 1, pixels.data(), 32, AVIIF_KEYFRAME), AVIERR_FILEWRITE);
  EXPECT_EQ(AVIStreamWrite(video, 1, 1, pixels.data(), 32, AVIIF_KEYFRAME), AVIERR_FILEWRITE);
}

}  // namespace
