// AVISaveVW: a recorded video file and a WAV file merged into one AVI.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/unit/avi/AviTestSupport.h"

using namespace tessaview::engine::vfw;
using namespace tessaview::avitest;

namespace {

// 30 frames at 10 per second with scale 1 give 3 s; position 5 is skipped in SetUp, and the
// read-back expects an empty slot there.
constexpr int kWidth = 6, kHeight = 4, kFrames = 30, kRate = 10;  // 3 s, position 5 empty
// The WAV gets kSoundRate * kFrames / kRate = 8000 * 30 / 10 = 24000 samples, so the sound is
// exactly as long as the video.
constexpr uint32_t kSoundRate = 8000;

// Fixture whose SetUp records a 30-position, 24-bit video with position 5 left empty and key
// frames at 0, 10 and 20, plus a mono WAV of the same length; each test reopens both files as the
// two sources of a save.
class AviSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // 6 pixels at 24 bits give RowBytes = ((6 * 24 + 31) / 32) * 4 = 20 bytes, so each frame is 4
    // * 20 = 80 bytes.
    MakeDib(kWidth, kHeight, 24, format_, pixels_);
    PAVIFILE avi;
    ASSERT_EQ(AVIFileOpenW(avi, video_.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
    PAVISTREAM stream;
    ASSERT_EQ(AVIFileCreateStream(avi, stream, VideoInfo(kWidth, kHeight, kRate, 1, 0)), AVIERR_OK);
    // The format must be set before any frame is written; a write without one is refused with
    // AVIERR_BADFORMAT.
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format_.data(), static_cast<int32_t>(format_.size())), AVIERR_OK);
    for (int i = 0; i < kFrames; ++i) {
      if (i == 5) continue;
      // The first byte of each frame carries its position, so the read-back can tell which frame
      // landed where; positions below 30 fit in one byte.
      pixels_[0] = static_cast<uint8_t>(i);
      // Only positions 0, 10 and 20 are flagged as key frames, so the copy must keep both kinds of
      // flag.
      ASSERT_EQ(AVIStreamWrite(stream, i, 1, pixels_.data(), static_cast<int32_t>(pixels_.size()),
                               i % 10 == 0 ? AVIIF_KEYFRAME : 0),
                AVIERR_OK);
    }
    ASSERT_TRUE(WriteFile(sound_.Path(), WavBytes(1, kSoundRate, kSoundRate * kFrames / kRate)));
  }

  // The first stream of each temporary file, as the engine opens them.
  std::vector<PAVISTREAM> OpenSources() {
    std::vector<PAVISTREAM> streams;
    for (const TempFile* f : {&video_, &sound_}) {
      PAVIFILE file;
      PAVISTREAM s;
      EXPECT_EQ(AVIFileOpenW(file, f->Path(), OF_READ), AVIERR_OK);
      EXPECT_EQ(AVIFileGetStream(file, s, 0, 0), AVIERR_OK);
      // Releasing the file right away is fine, because a stream keeps its file open after the file
      // handle is gone.
      AVIFileRelease(file);
      streams.push_back(s);
    }
    return streams;
  }

  // Each TempFile is removed when the fixture is destroyed, unless TV_KEEP is set in the
  // environment.
  TempFile video_{"save_video.avi"}, sound_{"save_sound.wav"}, out_{"save_out.avi"};
  std::vector<uint8_t> format_, pixels_;
};

TEST_F(AviSave, CopiesVideoAndSoundInterleavedWithProgressTo100) {
  auto streams = OpenSources();
  // A null entry for each stream means it is copied as it is, with no compressor.
  const AVICOMPRESSOPTIONS* options[2] = {nullptr, nullptr};
  std::vector<int32_t> progress;
  // Returning 0 lets the save go on; a non-zero answer stops it, as the next test shows.
  auto callback = [&](int32_t percent) {
    progress.push_back(percent);
    return 0;
  };
  ASSERT_EQ(AVISaveVW(out_.Path(), nullptr, callback, 2, streams.data(), options), AVIERR_OK);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The reported percentages never go backwards.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  auto p = Probe(out_.Path());
  EXPECT_EQ(p["format.nb_streams"], "2");
  EXPECT_EQ(p["streams.stream.0.codec_type"], "video");
  // The empty slot still counts: 30 positions at 10 per second give 3.000000 s.
  EXPECT_EQ(p["streams.stream.0.duration"], "3.000000");
  EXPECT_EQ(p["streams.stream.1.codec_type"], "audio");
  EXPECT_EQ(p["streams.stream.1.codec_name"], "pcm_s16le");
  EXPECT_EQ(p["streams.stream.1.nb_frames"], std::to_string(kSoundRate * 3));  // 3 s as well
  // The first seven video packets have timestamps 0 to 4 and then 6 and 7; position 5 has no
  // packet, and the frames after it keep their own times instead of moving up.
  EXPECT_EQ(RunTool("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + out_.Path() +
                    "' | head -7 | tr '\\n' ' '"),
            "0 1 2 3 4 6 7 ");
  // Sound comes in between the video, not after all of it.
  std::string order = RunTool("ffprobe -v error -show_entries packet=stream_index -of csv=p=0 '" + out_.Path() + "'");
  // order has one stream index per packet, so an audio '1' before the last video '0' shows that
  // sound is written between video packets.
  EXPECT_LT(order.find('1'), order.rfind('0'));

  // Positions, bytes and key-frame flags are the recording's.
  PAVIFILE file;
  ASSERT_EQ(AVIFileOpenW(file, out_.Path(), OF_READ), AVIERR_OK);
  PAVISTREAM video, sound;
  ASSERT_EQ(AVIFileGetStream(file, video, streamtypeVIDEO, 0), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, sound, streamtypeAUDIO, 0), AVIERR_OK);
  // The length counts the empty position, so it is 30 and not 29.
  EXPECT_EQ(AVIStreamLength(video), kFrames);
  EXPECT_EQ(AVIStreamLength(sound), static_cast<int32_t>(kSoundRate * 3));
  std::vector<uint8_t> frame(pixels_.size());
  for (int i = 0; i < kFrames; ++i) {
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(video, i, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, &samples),
              AVIERR_OK);
    // The empty position reads back as 0 bytes; every other position reads back as the full 80
    // bytes.
    EXPECT_EQ(bytes, i == 5 ? 0 : static_cast<int32_t>(pixels_.size())) << i;
    if (bytes) {
      EXPECT_EQ(frame[0], i);
    }
    EXPECT_EQ(video->IsKeyFrame(i), i % 10 == 0) << i;
  }
  // 44 is the WAV header size: 12 bytes of RIFF header, 8 + 16 for the fmt chunk and 8 for the
  // data chunk header; pcm holds only the samples.
  std::vector<uint8_t> wav = WavBytes(1, kSoundRate, kSoundRate * 3), pcm(wav.size() - 44);
  int32_t bytes = 0, samples = 0;
  // All 24000 samples, 48000 bytes, are read in a single call.
  ASSERT_EQ(AVIStreamRead(sound, 0, kSoundRate * 3, pcm.data(), static_cast<int32_t>(pcm.size()), &bytes, &samples),
            AVIERR_OK);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
}

TEST_F(AviSave, CallbackAnsweringNonZeroAt50PercentAborts) {
  auto streams = OpenSources();
  int32_t last = -1;
  auto callback = [&](int32_t percent) {
    last = percent;
    // Stops the save at the first report of 50 percent or more.
    return percent >= 50 ? 1 : 0;
  };
  EXPECT_EQ(AVISaveVW(out_.Path(), nullptr, callback, 2, streams.data(), nullptr), AVIERR_USERABORT);
  // The last report is the one that answered non-zero, so it is at least 50 and the save never got
  // to 100.
  EXPECT_GE(last, 50);
  EXPECT_LT(last, 100);
}

// Stands in for a compressor: records what reaches it and passes frames on.
class RecordingStream final : public AviStream {
 public:
  // Wraps the target stream: format and info pass straight through, and each write bumps a counter
  // that the test owns before it reaches the target.
  RecordingStream(PAVISTREAM target, int* frames) : target_(std::move(target)), frames_(frames) {}
  AVISTREAMINFO Info() override { return target_->Info(); }
  HRESULT SetFormat(int32_t pos, const void* f, int32_t size) override { return target_->SetFormat(pos, f, size); }
  HRESULT ReadFormat(int32_t pos, std::vector<uint8_t>& f) override { return target_->ReadFormat(pos, f); }
  HRESULT Write(int32_t start, int32_t samples, const void* data, int32_t size, uint32_t flags, int32_t* sw,
                int32_t* bw) override {
    // One increment per Write call, so the test can count the frames that went through the
    // compressor.
    ++*frames_;
    return target_->Write(start, samples, data, size, flags, sw, bw);
  }
  HRESULT Read(int32_t, int32_t, void*, int32_t, int32_t*, int32_t*) override { return AVIERR_UNSUPPORTED; }
  int32_t Start() override { return 0; }
  int32_t Length() override { return target_->Length(); }
  bool IsKeyFrame(int32_t) override { return true; }

 private:
  PAVISTREAM target_;
  // Points at a local variable of the test, which must outlive this stream.
  int* frames_;
};

TEST_F(AviSave, AHandlerCompressesThroughTheInstalledFactoryAndNeedsOne) {
  auto streams = OpenSources();
  AVICOMPRESSOPTIONS compress;
  compress.fccType = streamtypeVIDEO;
  compress.fccHandler = MakeFourCC('M', 'S', 'V', 'C');
  const AVICOMPRESSOPTIONS* options[2] = {&compress, nullptr};
  // With no factory installed, a non-zero handler fails with AVIERR_NOCOMPRESSOR, and no output
  // file is left behind.
  EXPECT_EQ(AVISaveVW(out_.Path(), nullptr, nullptr, 2, streams.data(), options), AVIERR_NOCOMPRESSOR);
  EXPECT_FALSE(std::filesystem::exists(out_.Path()));

  int frames = 0;
  uint32_t handler = 0;
  // The factory gets the stream to write into and the options; here it wraps the target in a
  // RecordingStream and notes the handler it was asked for.
  SetCompressedStreamFactory([&](PAVISTREAM& compressed, const PAVISTREAM& target, const AVICOMPRESSOPTIONS& o) {
    handler = o.fccHandler;
    compressed = std::make_shared<RecordingStream>(target, &frames);
    return AVIERR_OK;
  });
  EXPECT_EQ(AVISaveVW(out_.Path(), nullptr, nullptr, 2, streams.data(), options), AVIERR_OK);
  // The factory is cleared so that later tests cannot reach this lambda, which holds references to
  // this test's locals.
  SetCompressedStreamFactory(nullptr);
  EXPECT_EQ(handler, compress.fccHandler);
  // 29 writes = 30 positions minus empty position 5; the empty slot never reaches the compressor.
  EXPECT_EQ(frames, kFrames - 1);
  PAVIFILE file;
  PAVISTREAM video;
  ASSERT_EQ(AVIFileOpenW(file, out_.Path(), OF_READ), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, video, streamtypeVIDEO, 0), AVIERR_OK);
  // The output's video header carries the handler from the options.
  EXPECT_EQ(video->Info().fccHandler, compress.fccHandler);
}

}  // namespace
