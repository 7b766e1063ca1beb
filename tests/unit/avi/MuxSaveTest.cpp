// The output types and the save into the files to send: the type a name
// asks for, what each type carries, the rate factors, the frames' times with
// dropped slots, and a recording with gaps and sound written as MP4,
// Matroska and WebM and read back by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/codecs/Encoder.h"
#include "engine/codecs/scVfwCodec.h"
#include "engine/mux/MediaSave.h"
#include "tests/unit/avi/AviTestSupport.h"

using namespace tessaview::engine::vfw;
using namespace tessaview::avitest;
namespace mux = tessaview::engine::mux;
namespace codecs = tessaview::engine::codecs;
using mux::TCarry;
using mux::TOutputType;

namespace {

// The type follows only the last path part's final ending, in any letter case; no ending, an
// unknown ending or a trailing space gives AVI.
TEST(OutputType, FollowsTheNamesEnding) {
  const struct {
    const char* name;
    TOutputType type;
  } cases[] = {
      {"ScreenRecord1.avi", TOutputType::Avi},
      {"a.mp4", TOutputType::Mp4},
      {"A.MP4", TOutputType::Mp4},
      {"dir.mp4/a.mkv", TOutputType::Mkv},
      {"x.WebM", TOutputType::WebM},
      {"no-ending", TOutputType::Avi},
      {"dir.mp4/plain", TOutputType::Avi},
      {"a.mp4.avi", TOutputType::Avi},
      {".mp4", TOutputType::Mp4},
      {"a.mp", TOutputType::Avi},
      {"a.mp4 ", TOutputType::Avi},
  };
  for (const auto& c : cases) EXPECT_EQ(mux::OutputTypeOf(c.name), c.type) << c.name;
}

// The ending is replaced or appended; a dot in a folder name or a leading dot of a hidden name is
// not taken as an ending.
TEST(OutputType, ChangingTheTypeChangesOnlyTheEnding) {
  const struct {
    const char* name;
    TOutputType type;
    const char* expected;
  } cases[] = {
      {"/home/u/ScreenRecord1.avi", TOutputType::Mp4, "/home/u/ScreenRecord1.mp4"},
      {"/home/u/a.b/clip", TOutputType::WebM, "/home/u/a.b/clip.webm"},
      {"clip.webm", TOutputType::Avi, "clip.avi"},
      {"/x/.hidden", TOutputType::Mkv, "/x/.hidden.mkv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mux::WithExtension(c.name, c.type), c.expected) << c.name;
    // A changed name must give back the type it was changed to.
    EXPECT_EQ(mux::OutputTypeOf(mux::WithExtension(c.name, c.type)), c.type) << c.name;
  }
}

// AVI copies any codec; MP4 and Matroska copy H.264; uncompressed (0) or lossless video is
// encoded; other pairs are refused.
TEST(OutputType, CarriesWhatItsPlayersPlay) {
  const uint32_t h264 = tessaview::riff::FourCC("H264"), msvc = tessaview::riff::FourCC("MSVC"),
                 zmbv = tessaview::riff::FourCC("ZMBV");
  const struct {
    TOutputType type;
    uint32_t fourcc;
    bool lossless;
    TCarry carry;
  } cases[] = {
      {TOutputType::Avi, msvc, false, TCarry::Copied},   {TOutputType::Avi, h264, false, TCarry::Copied},
      {TOutputType::Mp4, h264, false, TCarry::Copied},   {TOutputType::Mkv, h264, false, TCarry::Copied},
      {TOutputType::Mp4, 0, false, TCarry::Encoded},     {TOutputType::Mp4, zmbv, true, TCarry::Encoded},
      {TOutputType::WebM, zmbv, true, TCarry::Encoded},  {TOutputType::WebM, 0, false, TCarry::Encoded},
      {TOutputType::Mp4, msvc, false, TCarry::Refused},  {TOutputType::Mkv, msvc, false, TCarry::Refused},
      {TOutputType::WebM, h264, false, TCarry::Refused}, {TOutputType::WebM, msvc, false, TCarry::Refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mux::CarryOf(c.type, c.fourcc, c.lossless), c.carry)
        << mux::TypeName(c.type) << " " << c.fourcc << " " << c.lossless;
  // The refusal text names the container, the codec and H.264.
  const std::string text = mux::RefusalText(TOutputType::Mp4, "MS Video Codec");
  EXPECT_NE(text.find("MP4"), std::string::npos);
  EXPECT_NE(text.find("MS Video Codec"), std::string::npos);
  EXPECT_NE(text.find("H.264"), std::string::npos);
}

// Quality 1 or less gives the weakest factors (51 and 63); 10000 or more stops at 18 and 20, above
// zero.
TEST(OutputType, SendingRateFactorsNeverReachLossless) {
  const struct {
    int32_t quality;
    double x264;
    int vpx;
  } cases[] = {{-5, 51, 63}, {1, 51, 63}, {10000, 18, 20}, {20000, 18, 20}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(codecs::SendingCrf(c.quality), c.x264) << c.quality;
    EXPECT_EQ(codecs::VpxCrf(c.quality), c.vpx) << c.quality;
  }
  // From q = 2 up to 9982 in steps of 499, the x264 factor falls strictly as quality rises, and
  // the VPX factor never rises.
  for (int32_t q = 2; q <= 10000; q += 499) {
    EXPECT_LT(codecs::SendingCrf(q), codecs::SendingCrf(q - 1)) << q;
    EXPECT_LE(codecs::VpxCrf(q), codecs::VpxCrf(q - 1)) << q;
  }
}

// Each frame lasts until the next position; for {0, 1, 4, 5}, frame 1 lasts 4 - 1 = 3 slots, the
// last frame lasts to the length, and a frame always lasts at least one slot.
TEST(OutputType, ADroppedSlotLengthensTheFrameBefore) {
  const struct {
    std::vector<int64_t> positions;
    int64_t length;
    std::vector<std::pair<int64_t, int64_t>> times;  // pts, duration
  } cases[] = {
      {{0, 1, 2}, 3, {{0, 1}, {1, 1}, {2, 1}}},
      {{0, 1, 4, 5}, 6, {{0, 1}, {1, 3}, {4, 1}, {5, 1}}},
      {{0, 3}, 10, {{0, 3}, {3, 7}}},  // the last frame lasts to the end
      {{2}, 2, {{2, 1}}},              // and at least one slot
      {{}, 5, {}},
  };
  for (const auto& c : cases) {
    const auto times = mux::FrameTimes(c.positions, c.length);
    ASSERT_EQ(times.size(), c.times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(times[i].pts, c.times[i].first) << i;
      EXPECT_EQ(times[i].duration, c.times[i].second) << i;
    }
  }
}

TEST(OutputType, PlayableH264IsToldByItsProfile) {
  auto sps = [](uint8_t profile) {
    // An access unit delimiter followed by an SPS NAL unit (0x67), whose first byte after the
    // header is the profile.
    return std::vector<uint8_t>{0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x67, profile, 0, 40};
  };
  const struct {
    uint8_t profile;
    bool playable;
  } cases[] = {{66, true}, {77, true}, {100, true}, {110, false}, {122, false}, {244, false}};
  // Profiles 66, 77 and 100 are accepted; 110, 122 and 244 are not.
  for (const auto& c : cases) {
    const auto bytes = sps(c.profile);
    EXPECT_EQ(mux::PlayableH264(bytes.data(), bytes.size()), c.playable) << int(c.profile);
  }
  // Holds no SPS at all, so there is no profile to judge by.
  const std::vector<uint8_t> noSps = {0, 0, 1, 0x65, 1, 2, 3};
  EXPECT_FALSE(mux::PlayableH264(noSps.data(), noSps.size()));
}

// A 10 fps recording of 64x48 frames with slots 3 and 4 dropped, and a
// second of 44.1 kHz sound.
constexpr int kWidth = 64, kHeight = 48, kRate = 10, kSlots = 10, kSoundRate = 44100;

class MuxSave : public ::testing::TestWithParam<TOutputType> {
 protected:
  void SetUp() override {
    InstallCompressors();
    std::vector<uint8_t> format, pixels;
    MakeDib(kWidth, kHeight, 32, format, pixels);
    PAVIFILE avi;
    ASSERT_EQ(AVIFileOpenW(avi, video_.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
    PAVISTREAM stream;
    ASSERT_EQ(AVIFileCreateStream(avi, stream, VideoInfo(kWidth, kHeight, kRate, 1, 0)), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
    for (int i = 0; i < kSlots; ++i) {
      if (i == 3 || i == 4) continue;
      // Byte 0 of each 32-bit pixel (blue) becomes i * 20, at most 180, so the frames differ.
      for (size_t p = 0; p < pixels.size(); p += 4) pixels[p] = static_cast<uint8_t>(i * 20);
      ASSERT_EQ(AVIStreamWrite(stream, i, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME),
                AVIERR_OK);
    }
    // The stream keeps the file open, so both handles are dropped before OpenSources reopens the
    // recording.
    stream.reset();
    AVIFileRelease(avi);
    // Stereo: 44100 blocks of 4 bytes make one second.
    ASSERT_TRUE(WriteFile(sound_.Path(), WavBytes(2, kSoundRate, kSoundRate)));
  }

  std::vector<PAVISTREAM> OpenSources() {
    std::vector<PAVISTREAM> streams;
    for (const TempFile* f : {&video_, &sound_}) {
      PAVIFILE file;
      PAVISTREAM s;
      EXPECT_EQ(AVIFileOpenW(file, f->Path(), OF_READ), AVIERR_OK);
      EXPECT_EQ(AVIFileGetStream(file, s, 0, 0), AVIERR_OK);
      AVIFileRelease(file);
      streams.push_back(s);
    }
    return streams;
  }

  // out_ has no ending, so the file with the type's ending is not removed by TempFile; each test
  // removes it itself.
  std::string Out() const { return out_.Path() + mux::Extension(GetParam()); }

  TempFile video_{"mux_video.avi"}, sound_{"mux_sound.wav"}, out_{"mux_out"};
};

TEST_P(MuxSave, KeepsTheSlotsTimesAndTheSoundFromTheStart) {
  const std::string out = Out();
  // An empty regular file already stands at the output path, and the save must write over it.
  ASSERT_TRUE(WriteFile(out, {}));
  auto streams = OpenSources();
  std::vector<int32_t> progress;
  std::string problem;
  ASSERT_EQ(mux::SaveForSending(
                out, GetParam(),
                [&](int32_t p) {
                  progress.push_back(p);
                  return 0;
                },
                2, streams.data(), {.quality = 8000}, problem),
            AVIERR_OK)
      << problem;
  ASSERT_GE(progress.size(), 2u);
  // The first report is 0 and the last is 100.
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  auto p = Probe(out);
  const bool webm = GetParam() == TOutputType::WebM;
  EXPECT_EQ(p["streams.stream.0.codec_name"], webm ? "vp9" : "h264");
  EXPECT_EQ(p["streams.stream.0.pix_fmt"], "yuv420p");
  EXPECT_EQ(p["streams.stream.0.width"], std::to_string(kWidth));
  EXPECT_EQ(p["streams.stream.1.codec_name"], webm ? "opus" : "aac");
  // 10 slots at 10 per second last 1 s, within one slot.
  EXPECT_NEAR(std::stod(p["format.duration"]), 1.0, 1.0 / kRate);

  // Eight frames at their slots: the one before the gap lasts three slots.
  const std::string packets =
      RunTool("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + out + "'");
  std::istringstream lines(packets);
  std::vector<double> pts;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pts.push_back(std::stod(line));
  // 10 slots minus the 2 dropped leave 8 packets.
  ASSERT_EQ(pts.size(), 8u) << packets;
  const double shift = pts[0];  // Matroska's own start (Opus's pre-skip): never more than a few ms
  EXPECT_LT(std::abs(shift), 0.01);
  // Slots 0, 1, 2 and 5 to 9, at 0.1 s per slot.
  const double expected[] = {0, 0.1, 0.2, 0.5, 0.6, 0.7, 0.8, 0.9};
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i] - shift, expected[i], 0.002) << i;
  // The sound starts with the picture.
  EXPECT_LT(std::abs(std::stod(p["streams.stream.1.start_time"]) - std::stod(p["streams.stream.0.start_time"])), 0.02);

  if (GetParam() == TOutputType::Mp4) {
    // MP4 keeps each frame's duration: the frame before the gap shows for three slots.
    const std::string durations =
        RunTool("ffprobe -v error -select_streams v -show_entries packet=duration_time -of csv=p=0 '" + out + "'");
    std::istringstream d(durations);
    std::vector<double> lasts;
    for (std::string line; std::getline(d, line);)
      if (!line.empty()) lasts.push_back(std::stod(line));
    ASSERT_EQ(lasts.size(), 8u);
    // Frame 2 lasts until slot 5, so it shows for 0.3 s.
    for (size_t i = 0; i < lasts.size(); ++i) EXPECT_NEAR(lasts[i], i == 2 ? 0.3 : 0.1, 0.002) << i;
    std::ifstream f(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "the index comes before the data";
  }
  // Removed here because TempFile only knows the name without an ending.
  std::remove(out.c_str());
}

TEST_P(MuxSave, AnAnswerOfStopEndsTheSave) {
  const std::string out = Out();
  ASSERT_TRUE(WriteFile(out, {}));
  auto streams = OpenSources();
  std::string problem;
  EXPECT_EQ(mux::SaveForSending(
                out, GetParam(), [](int32_t) { return 1; }, 2, streams.data(), {}, problem),
            AVIERR_USERABORT);
  std::remove(out.c_str());
}

TEST_P(MuxSave, RefusesToWriteThroughALink) {
  const std::string out = Out(), target = out + ".target";
  ASSERT_TRUE(WriteFile(target, {'k', 'e', 'p', 't'}));
  ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
  auto streams = OpenSources();
  std::string problem;
  // Fails and reports a problem, while the file the link points to keeps its content.
  EXPECT_NE(mux::SaveForSending(out, GetParam(), {}, 2, streams.data(), {}, problem), AVIERR_OK);
  EXPECT_FALSE(problem.empty());
  std::ifstream f(target);
  std::string kept;
  f >> kept;
  EXPECT_EQ(kept, "kept");
  std::remove(out.c_str());
  std::remove(target.c_str());
}

// A damaged recording's frame shorter than a whole picture is passed over
// (never read past its end): the frames around it are saved.
TEST_P(MuxSave, AFrameCutShortIsPassedOver) {
  std::vector<uint8_t> format, pixels;
  MakeDib(kWidth, kHeight, 32, format, pixels);
  TempFile cut("mux_cut.avi");
  {
    PAVIFILE avi;
    ASSERT_EQ(AVIFileOpenW(avi, cut.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
    PAVISTREAM stream;
    ASSERT_EQ(AVIFileCreateStream(avi, stream, VideoInfo(kWidth, kHeight, kRate, 1, 0)), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
    // Frame 0 holds only 16 of its 12288 bytes; frames 1 to 3 are whole.
    ASSERT_EQ(AVIStreamWrite(stream, 0, 1, pixels.data(), 16, AVIIF_KEYFRAME), AVIERR_OK);
    for (int i = 1; i < 4; ++i)
      ASSERT_EQ(AVIStreamWrite(stream, i, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME),
                AVIERR_OK);
    AVIFileRelease(avi);
  }
  PAVIFILE file;
  PAVISTREAM video;
  ASSERT_EQ(AVIFileOpenW(file, cut.Path(), OF_READ), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, video, 0, 0), AVIERR_OK);
  const std::string out = Out();
  ASSERT_TRUE(WriteFile(out, {}));
  std::string problem;
  // A single stream with no sound.
  ASSERT_EQ(mux::SaveForSending(out, GetParam(), {}, 1, &video, {}, problem), AVIERR_OK) << problem;
  const std::string packets =
      RunTool("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + out + "'");
  // Three packets, one per line: the cut frame gives none.
  EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), 3) << packets;
  std::remove(out.c_str());
}

// Each output type is named by TypeName.
INSTANTIATE_TEST_SUITE_P(Types, MuxSave, ::testing::Values(TOutputType::Mp4, TOutputType::Mkv, TOutputType::WebM),
                         [](const auto& info) { return std::string(mux::TypeName(info.param)); });

}  // namespace
