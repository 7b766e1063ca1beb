// The camera's compressor catalogue, the choice at the start of an attempt
// (fit loop and questions), the failure question with its retry, and
// compression after recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "CameraFixture.h"
#include "engine/ScrCamCodecs.h"
#include "engine/avi/scVfw.h"
#include "engine/codecs/CompressedStream.h"

using namespace tessaview::engine;
using tessaview::engine::test::CameraRig;
namespace vfw = tessaview::engine::vfw;

namespace {

// Questions compares these texts for equality, so they must match what the camera asks, character
// for character.
const std::string kQ1 = "You didn't selected a compressor, use default compressor?";
const std::string kQ2 = "Error: Not recording AVI file using current compressor.\r\nUse default compressor?";
const std::string kQ3 =
    "Error: This compressor cann`t work if the dimensions is adjusted slightly\r\nUse default compressor?";

// ok is set only when the file and its stream 0 opened; sizes holds one entry per stream position.
struct Video {
  bool ok = false;
  vfw::AVISTREAMINFO info;
  vfw::BITMAPINFOHEADER format;
  std::vector<int32_t> sizes;
};

// Opens stream 0 and reads its info and format. For every position from the stream's start to its
// length, it asks for one sample with a null buffer, which only reports that sample's byte size.
Video ReadVideo(const std::string& path) {
  Video out;
  vfw::PAVIFILE file;
  vfw::PAVISTREAM s;
  if (vfw::AVIFileOpenW(file, path, vfw::OF_READ) != 0 || vfw::AVIFileGetStream(file, s, 0, 0) != 0) return out;
  vfw::AVIStreamInfo(s, out.info);
  std::vector<uint8_t> f;
  vfw::AVIStreamReadFormat(s, 0, f);
  out.format.ReadFrom(f.data(), f.size());
  for (int32_t pos = vfw::AVIStreamStart(s); pos < vfw::AVIStreamLength(s); ++pos) {
    // bytes starts at -1, so a position whose read leaves it untouched shows as -1 rather than a
    // size.
    int32_t bytes = -1, samples = 0;
    vfw::AVIStreamRead(s, pos, 1, nullptr, 0, &bytes, &samples);
    out.sizes.push_back(bytes);
  }
  out.ok = true;
  return out;
}

// Loop grabs at the given elapsed times, then a stop (and save).  Grabs
// before OnStart (test frames, the fit loop's) do not count.
void Script(CameraRig& rig, std::vector<int64_t> times) {
  // The counter lives in a shared_ptr so that the lambda, which outlives this function inside the
  // screen fake, keeps it.
  auto grabs = std::make_shared<std::atomic<int>>(0);
  rig.screen.SetOnGrab([&rig, times, grabs] {
    auto ev = rig.Events();
    // Grabs before the start event are ignored, so only the loop's grabs consume times.
    if (std::find(ev.begin(), ev.end(), "start") == ev.end()) return;
    int i = grabs->fetch_add(1);
    // With times {0, 20, 40}, grab 0 advances the clock 20 ms, grab 1 advances it 20 ms, and grab
    // 2 stops: three loop grabs, which the tests read back as three samples.
    if (i + 1 < static_cast<int>(times.size()))
      rig.clock.Advance(static_cast<uint32_t>(times[i + 1] - times[i]));
    else
      rig.cam->StopRecording();
  });
}

// Gives a FixedStable rectangle of the given size at the origin, with the paced loop off.
TScreenCamera& Camera(CameraRig& rig, int32_t width, int32_t height) {
  auto& c = rig.Build();
  c.ScreenArea().SetScreenRegion(FixedStable);
  c.ScreenArea().SetScreenLeft(0);
  c.ScreenArea().SetScreenTop(0);
  c.ScreenArea().SetScreenWidth(width);
  c.ScreenArea().SetScreenHeight(height);
  c.SetPacedLoop(false);
  return c;
}

// Scans the catalogue until VideoCompressorInfo returns false; returns -1 when no entry has the
// fourcc.
int32_t IndexOf(TScreenCamera& c, const char* fourcc) {
  vfw::ICINFO info;
  for (int32_t i = 0; c.VideoCompressorInfo(i, info); ++i)
    if (info.fccHandler == vfw::MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3])) return i;
  return -1;
}

std::vector<std::string> Questions(CameraRig& rig) {
  std::vector<std::string> out;
  for (auto& s : rig.dialogs.History()) {
    // Every dialog must carry the title "Notice"; only questions are collected.
    EXPECT_EQ(s.title, "Notice");
    if (s.kind == "question") out.push_back(s.text);
  }
  return out;
}

}  // namespace

TEST(CodecChoice, FitToMultipleSteps) {
  struct Case {
    int32_t value, b, max, fitted;
  } cases[] = {{301, 2, 1920, 302},   {302, 4, 1920, 304},   {304, 8, 1920, 304},   {304, 4, 1920, 304},
               {1366, 4, 1366, 1364}, {1365, 2, 1366, 1366}, {1367, 2, 1366, 1366}, {200, 8, 1080, 200}};
  // 301 with step 2 rises to 302. 1366 with step 4 cannot rise to 1368 past max 1366, so it drops
  // to 1364. 1367 is past max and ends at 1366. 200 is already a multiple of 8 and stays.
  for (const auto& c : cases)
    EXPECT_EQ(FitToMultiple(c.value, c.b, c.max), c.fitted) << c.value << " b=" << c.b << " max=" << c.max;
}

TEST(CodecChoice, TheCatalogueFollowsTheFrameFormat) {
  CameraRig rig;
  // The odd width of 301 keeps Cinepak and H.264 out of the catalogue.
  auto& c = Camera(rig, 301, 200);
  const auto odd = c.VideoCodecsList();
  EXPECT_EQ(IndexOf(c, "cvid"), -1) << "Cinepak wants multiples of 4";
  EXPECT_EQ(IndexOf(c, "H264"), -1) << "4:2:0 wants even sizes";
  EXPECT_EQ(IndexOf(c, "MSVC"), 0);
  c.ScreenArea().SetScreenWidth(304);
  const auto even = c.VideoCodecsList();
  EXPECT_EQ(even, c.VideoCodecsList()) << "reading twice gives the same list";
  EXPECT_GT(even.size(), odd.size());
  ASSERT_NE(IndexOf(c, "cvid"), -1);
  ASSERT_EQ(static_cast<int32_t>(even.size()), c.VideoCompressorCount());
  vfw::ICINFO info;
  for (int32_t k = 0; c.VideoCompressorInfo(k, info); ++k) EXPECT_EQ(even[k], info.szDescription);

  bool about = true, config = true;
  // Index 200 is past the catalogue, so both flags come back false.
  c.CompressorHasFeatures(200, about, config);
  EXPECT_FALSE(about || config);
  c.CompressorHasFeatures(static_cast<uint8_t>(IndexOf(c, "H264")), about, config);
  EXPECT_TRUE(about && config);
  c.CompressorHasFeatures(static_cast<uint8_t>(IndexOf(c, "MSVC")), about, config);
  EXPECT_TRUE(about);
  EXPECT_FALSE(config);
  c.CompressorAbout(static_cast<uint8_t>(IndexOf(c, "cvid")));
  // The about call shows exactly one dialog, and it names the compressor.
  ASSERT_EQ(rig.dialogs.History().size(), 1u);
  EXPECT_NE(rig.dialogs.History()[0].text.find("Cinepak"), std::string::npos);
}

TEST(CodecChoice, TheFitLoopWidensTheRectangleUntilTheCompressorTakesIt) {
  // Cinepak takes multiples of 4.  Each side is fitted against its own
  // edge of the desktop: widened where there is room, else narrowed.
  struct Case {
    int32_t desktopWidth, desktopHeight, width, height, fittedWidth, fittedHeight;
  } cases[] = {
      {1920, 768, 301, 64, 304, 64},
      {1366, 768, 1366, 64, 1364, 64},
      // Wider than high: the width has room past the height, the height none.
      {320, 182, 301, 182, 304, 180},
      // Higher than wide: the other way round.
      {182, 320, 182, 301, 180, 304},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " on " + std::to_string(k.desktopWidth) +
                 "x" + std::to_string(k.desktopHeight));
    CameraRig rig;
    rig.desktop.SetMonitors({{0, 0, k.desktopWidth, k.desktopHeight}});
    // The camera is first sized to the fitted size so Cinepak is listed and can be selected; the
    // unfitted size is set only afterwards.
    auto& c = Camera(rig, k.fittedWidth, k.fittedHeight);
    c.VideoCodecsList();
    c.SetSelectedCompressor(IndexOf(c, "cvid"));
    ASSERT_NE(c.SelectedCompressor(), -1);
    c.ScreenArea().SetScreenWidth(k.width);
    c.ScreenArea().SetScreenHeight(k.height);
    Script(rig, {0, 20, 40});
    ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    EXPECT_TRUE(rig.Errors().empty()) << rig.Errors()[0];
    EXPECT_TRUE(Questions(rig).empty());
    EXPECT_EQ(c.ScreenArea().ScreenWidth(), k.fittedWidth);
    EXPECT_EQ(c.ScreenArea().ScreenHeight(), k.fittedHeight);
    EXPECT_EQ(c.VideoCodecName(), "Cinepak");
    Video v = ReadVideo(rig.dir + "out.avi");
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.format.biWidth, k.fittedWidth);
    EXPECT_EQ(v.format.biHeight, k.fittedHeight);
    EXPECT_EQ(v.format.biCompression, vfw::MakeFourCC('c', 'v', 'i', 'd'));
    EXPECT_EQ(v.info.fccHandler, vfw::MakeFourCC('c', 'v', 'i', 'd'));
    EXPECT_EQ(v.info.szName, "Cinepak");
    EXPECT_EQ(v.sizes.size(), 3u);
  }
}

TEST(CodecChoice, ACompressorAddedToTheCatalogueIsFittedAtTheStart) {
  CameraRig rig;
  auto& c = Camera(rig, 301, 200);
  const auto listed = c.VideoCodecsList();
  const uint32_t h264 = vfw::MakeFourCC('H', '2', '6', '4');
  ASSERT_EQ(IndexOf(c, "H264"), -1) << "4:2:0 wants even sizes";
  // An added compressor goes at the end. Adding it again returns the same index, a compressor
  // already listed returns its own index, and an unknown fourcc gives -1.
  const int32_t added = c.AddToCatalogue(h264);
  EXPECT_EQ(added, static_cast<int32_t>(listed.size()));
  EXPECT_EQ(c.AddToCatalogue(h264), added) << "added once";
  EXPECT_EQ(c.AddToCatalogue(vfw::MakeFourCC('M', 'S', 'V', 'C')), 0) << "listed already";
  EXPECT_EQ(c.AddToCatalogue(vfw::MakeFourCC('N', 'O', 'P', 'E')), -1);
  EXPECT_EQ(c.VideoCompressorCount(), added + 1);
  vfw::ICINFO info;
  ASSERT_TRUE(c.VideoCompressorInfo(added, info));
  EXPECT_EQ(info.szName, "H.264");

  c.SetSelectedCompressor(added);
  EXPECT_EQ(c.SelectedCompressorName(), "H.264");
  Script(rig, {0, 20, 40});
  ASSERT_TRUE(c.StartRecording(rig.dir + "out.avi"));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_TRUE(rig.Errors().empty()) << rig.Errors()[0];
  EXPECT_TRUE(Questions(rig).empty());
  EXPECT_EQ(c.VideoCodecName(), "H.264");
  Video v = ReadVideo(rig.dir + "out.avi");
  ASSERT_TRUE(v.ok);
  // The 301-pixel width was fitted to 302 at the start, since H.264 wants even sizes.
  EXPECT_EQ(v.format.biWidth, 302);
  EXPECT_EQ(v.format.biHeight, 200);
  EXPECT_EQ(v.info.fccHandler, h264);
}

// The three questions, each answered Yes (the default compressor records)
// and No (the attempt ends with "User aborted!").
TEST(CodecChoice, QuestionsAndTheirAnswers) {
  enum Setup { NoneSelected, PastTheCatalogue, CannotFit, NoCompression };
  struct Case {
    Setup setup;
    bool yes;
    std::vector<std::string> questions;
  } cases[] = {
      {NoneSelected, true, {kQ1}},      {NoneSelected, false, {kQ1}}, {PastTheCatalogue, true, {kQ2}},
      {PastTheCatalogue, false, {kQ2}}, {CannotFit, true, {kQ3}},     {CannotFit, false, {kQ3}},
      {NoCompression, false, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.setup) + (k.yes ? " yes" : " no"));
    CameraRig rig;
    // A desktop 8192 pixels wide and 64 high leaves room to widen, but no fitted width is taken by
    // MPEG-4.
    rig.desktop.SetMonitors({{0, 0, 8192, 64}});
    auto& c = Camera(rig, 64, 32);
    c.VideoCodecsList();
    // Index 200 lies past the catalogue.
    if (k.setup == PastTheCatalogue) c.SetSelectedCompressor(200);
    if (k.setup == CannotFit) {
      // MPEG-4 takes no frame 8192 pixels wide, fitted or not.
      c.SetSelectedCompressor(IndexOf(c, "FMP4"));
      c.ScreenArea().SetScreenWidth(8192);
    }
    // NoCompress asks nothing and writes frames with a handler fourcc of 0.
    if (k.setup == NoCompression) c.SetRecordType(NoCompress);
    rig.dialogs.SetDefaultAnswer(k.yes);
    Script(rig, {0, 20, 40});
    const std::string out = rig.dir + "out.avi";
    c.StartRecording(out);
    ASSERT_TRUE(rig.WaitForSessionEnd());
    EXPECT_EQ(Questions(rig), k.questions);
    // Yes, or no compression at all, records a file with no error; No ends the attempt without an
    // output file.
    if (k.yes || k.setup == NoCompression) {
      EXPECT_TRUE(rig.Errors().empty());
      Video v = ReadVideo(out);
      ASSERT_TRUE(v.ok);
      EXPECT_EQ(v.info.fccHandler, k.setup == NoCompression ? 0u : vfw::MakeFourCC('M', 'S', 'V', 'C'));
      EXPECT_EQ(c.VideoCodecName(), k.setup == NoCompression ? "No Compressor" : "MS Video Codec");
    } else {
      EXPECT_EQ(rig.Errors(), (std::vector<std::string>{"User aborted!"}));
      EXPECT_FALSE(rig.Exists(out));
    }
    if (k.setup == CannotFit) {
      EXPECT_EQ(c.ScreenArea().ScreenWidth(), 8192) << "the last fitted size stays";
    }
  }
}

// A compressor that fails while the attempt sets up: Yes retries at once
// with the default compressor, No gives up.
TEST(CodecChoice, FailureQuestionRetriesWithTheDefaultCompressor) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    CameraRig rig;
    auto& c = Camera(rig, 64, 32);
    c.VideoCodecsList();
    c.SetSelectedCompressor(IndexOf(c, "H264"));
    // Every compressor but MSVC now fails with AVIERR_COMPRESSOR, so the selected H.264 fails
    // while the attempt sets up and the MSVC retry succeeds. The real factory is put back after
    // the session.
    vfw::SetCompressedStreamFactory(
        [](vfw::PAVISTREAM& s, const vfw::PAVISTREAM& target, const vfw::AVICOMPRESSOPTIONS& o) {
          if (o.fccHandler != vfw::MakeFourCC('M', 'S', 'V', 'C')) return vfw::AVIERR_COMPRESSOR;
          return codecs::MakeCompressedStream(s, target, o);
        });
    rig.dialogs.SetDefaultAnswer(yes);
    Script(rig, {0, 20, 40});
    const std::string out = rig.dir + "out.avi";
    c.StartRecording(out);
    ASSERT_TRUE(rig.WaitForSessionEnd());
    vfw::SetCompressedStreamFactory(codecs::MakeCompressedStream);
    EXPECT_EQ(Questions(rig), std::vector<std::string>{kQ2});
    if (yes) {
      // With Yes, the failure is still reported once, and the file is recorded with MSVC.
      EXPECT_EQ(rig.Errors(), std::vector<std::string>{"Error on compress AVI stream."});
      Video v = ReadVideo(out);
      ASSERT_TRUE(v.ok);
      EXPECT_EQ(v.info.fccHandler, vfw::MakeFourCC('M', 'S', 'V', 'C'));
    } else {
      EXPECT_EQ(rig.Errors(), (std::vector<std::string>{"Error on compress AVI stream.", "User aborted!"}));
      EXPECT_FALSE(rig.Exists(out));
    }
  }
}

TEST(CodecChoice, CompressAfterRecordKeepsPositionsAndHonoursTheSaveAbort) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort at 50 %" : "complete");
    CameraRig rig;
    auto& c = Camera(rig, 64, 32);
    c.SetRecordType(CompressAfterRecord);
    c.VideoCodecsList();
    c.SetSelectedCompressor(IndexOf(c, "MJPG"));
    // This handler replaces the rig's logging one and logs in the same form. When abort is set, it
    // vetoes the first "Saving Video..." report at or past 50.
    c.SetOnSaving([&](TScreenCamera&, int32_t p, const std::string& caption, bool& cont) {
      rig.events.Lock()->push_back("saving:" + std::to_string(p) + ":" + caption);
      if (abort && caption == "Saving Video..." && p >= 50) cont = false;
    });
    // Positions 0, 1, 3, ... up to 3 s: two windows of the save at least.
    std::vector<int64_t> times = {0, 20};
    // The jump from 20 to 60 skips the 40 ms slot, so position 2 gets no frame at 20 ms per frame.
    for (int64_t t = 60; t <= 3000; t += 20) times.push_back(t);
    Script(rig, times);
    const std::string out = rig.dir + "out.avi";
    ASSERT_TRUE(c.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    auto ev = rig.Events();
    const bool success = std::find(ev.begin(), ev.end(), "saving:100:Saving Success...") != ev.end();
    if (abort) {
      // The recording is kept for a later save, and the user is told where.
      const auto errors = rig.Errors();
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_EQ(errors[0], "Error: user abort!");
      EXPECT_NE(errors[1].find("is kept in"), std::string::npos) << errors[1];
      auto err = std::find(ev.begin(), ev.end(), "error:Error: user abort!");
      ASSERT_NE(err, ev.end());
      // The stop event follows the abort error directly.
      EXPECT_EQ(*(err + 1), "stop");
      EXPECT_FALSE(success);
      continue;
    }
    EXPECT_TRUE(rig.Errors().empty());
    EXPECT_TRUE(success);
    Video v = ReadVideo(out);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.format.biCompression, vfw::MakeFourCC('M', 'J', 'P', 'G'));
    // The last time, 3000 ms, is position 150, so there are 151 positions. times has 2 + 148 = 150
    // entries, hence times.size() + 1.
    ASSERT_EQ(v.sizes.size(), times.size() + 1);
    EXPECT_GT(v.sizes[1], 0);
    EXPECT_EQ(v.sizes[2], 0) << "the dropped slot stays empty";
    EXPECT_GT(v.sizes[3], 0);
  }
}
