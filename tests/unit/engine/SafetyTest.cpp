// What keeps a recording safe: the checks before it, the lock on the output
// name, the final save through a new file, and the leftovers of runs that
// are gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "CameraFixture.h"
#include "engine/RunFolder.h"
#include "engine/avi/scVfw.h"

using namespace tessaview::engine;
using tessaview::engine::test::CameraRig;
using tessaview::platform::Rect;
namespace vfw = tessaview::engine::vfw;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A finished AVI file of `frames` small frames.
void WriteAvi(const std::string& path, int frames) {
  vfw::PAVIFILE file;
  ASSERT_EQ(vfw::AVIFileOpenW(file, path, vfw::OF_WRITE | vfw::OF_CREATE), vfw::AVIERR_OK);
  vfw::AVISTREAMINFO info;
  info.fccType = vfw::streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 10;
  vfw::PAVISTREAM s;
  ASSERT_EQ(vfw::AVIFileCreateStream(file, s, info), vfw::AVIERR_OK);
  vfw::BITMAPINFOHEADER h;
  h.biWidth = 4;
  h.biHeight = 4;
  h.biBitCount = 32;
  h.biSizeImage = 64;
  std::vector<uint8_t> format(vfw::BITMAPINFOHEADER::kBytes), pixels(64, 7);
  h.WriteTo(format.data());
  ASSERT_EQ(vfw::AVIStreamSetFormat(s, 0, format.data(), static_cast<int32_t>(format.size())), vfw::AVIERR_OK);
  for (int i = 0; i < frames; ++i)
    ASSERT_EQ(vfw::AVIStreamWrite(s, i, 1, pixels.data(), 64, vfw::AVIIF_KEYFRAME), vfw::AVIERR_OK);
  vfw::AVIStreamRelease(s);
  vfw::AVIFileRelease(file);
}

TEST(Recording, ChecksBeforeRecordingRefuseWithTheirReason) {
  std::unique_ptr<TOutputLock> held;  // another recorder's
  struct Case {
    const char* name;
    std::function<std::string(CameraRig&)> prepare;  // the output file name
    const char* said;
  } cases[] = {
      {"output is a folder",
       [](CameraRig& rig) {
         mkdir((rig.dir + "folder.avi").c_str(), 0700);
         return rig.dir + "folder.avi";
       },
       "is a folder"},
      {"another recorder holds the output",
       [&held](CameraRig& rig) {
         bool busy = false;
         held = TOutputLock::Take(rig.dir + "busy.avi", busy);
         EXPECT_TRUE(held);
         return rig.dir + "busy.avi";
       },
       "Another recording is being made into"},
      {"region off every monitor",
       [](CameraRig& rig) {
         rig.cam->ScreenArea().SetScreenLeft(5000);
         rig.cam->ScreenArea().SetScreenTop(5000);
         return rig.dir + "off.avi";
       },
       "is not on any monitor"},
      {"folder that cannot be written",
       [](CameraRig& rig) {
         mkdir((rig.dir + "locked").c_str(), 0500);
         return rig.dir + "locked/out.avi";
       },
       "cannot be written to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() == 0 && std::string(c.name) == "folder that cannot be written") {
      continue;  // root writes anywhere; the e2e suite tries it as another user
    }
    CameraRig rig;
    auto& cam = rig.Build();
    cam.SetRecordType(NoCompress);
    cam.ScreenArea().SetScreenRegion(FixedStable);
    cam.ScreenArea().SetScreenWidth(32);
    cam.ScreenArea().SetScreenHeight(16);
    int grabs = 0;
    rig.screen.SetOnGrab([&] { ++grabs; });
    const std::string out = c.prepare(rig);
    ASSERT_TRUE(cam.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    const auto errors = rig.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.said), std::string::npos) << errors[0];
    EXPECT_EQ(grabs, 0) << "nothing was recorded";
    auto ev = rig.Events();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "start"), 0);
    EXPECT_FALSE(rig.Exists(cam.TempVideoFileName()));
  }
}

TEST(RunFolder, LeftoversOfRunsThatAreGone) {
  CameraRig rig;
  const std::string base = rig.dir;
  auto folder = [&](const std::string& name, int frames, const std::string& output) {
    const std::string f = base + name + "/";
    mkdir(f.c_str(), 0700);
    if (frames > 0) WriteAvi(f + kTempVideoName, frames);
    if (!output.empty()) std::ofstream(f + kOutputNoteName) << output << "\n";
    return f;
  };
  auto live = TRunFolder::Make(base);
  ASSERT_TRUE(live);
  WriteAvi(live->Path() + kTempVideoName, 2);
  const std::string dead = folder("run-dead01", 3, "/videos/meant.avi");
  // A killed run leaves its lock file, which nobody holds any more.
  std::ofstream(dead + ".lock");
  const std::string kept = folder("kept-abc123", 1, "");
  const std::string empty = folder("run-empty1", 0, "/videos/x.avi");
  std::ofstream(empty + ".lock");
  const std::string other = folder("unrelated", 2, "");

  std::vector<TLeftover> found = FindLeftovers(base);
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.folder < b.folder; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].folder, kept);
  EXPECT_EQ(found[0].output, "");
  EXPECT_EQ(found[1].folder, dead);
  EXPECT_EQ(found[1].video, dead + kTempVideoName);
  EXPECT_EQ(found[1].output, "/videos/meant.avi");
  EXPECT_FALSE(rig.Exists(empty)) << "nothing recorded: removed";
  EXPECT_TRUE(rig.Exists(live->Path() + kTempVideoName)) << "a running program's files are left alone";
  EXPECT_TRUE(rig.Exists(other + kTempVideoName));

  // Saved through the recovery, a leftover goes away; the output notes say
  // where it was meant to go.
  EXPECT_EQ(LeftoverOutput(dead + kTempVideoName), "/videos/meant.avi");
  std::string report;
  ASSERT_TRUE(RecoverRecording(dead + kTempVideoName, base + "saved.avi", report)) << report;
  EXPECT_NE(report.find("3 frames"), std::string::npos) << report;
  EXPECT_FALSE(rig.Exists(dead));
  EXPECT_EQ(RecoverCommand("/a b/tmpVideoStream.avi", "/v/it's.avi"),
            "tessaview-cli --recover '/a b/tmpVideoStream.avi' '/v/it'\\''s.avi'");

  // The run folder goes with its object.
  const std::string livePath = live->Path();
  unlink((livePath + kTempVideoName).c_str());
  live.reset();
  EXPECT_FALSE(rig.Exists(livePath));
}

TEST(RunFolder, OutputLockIsHeldByOneRecorderAtATime) {
  CameraRig rig;
  const std::string out = rig.dir + "out.avi";
  bool busy = true;
  auto first = TOutputLock::Take(out, busy);
  ASSERT_TRUE(first);
  EXPECT_FALSE(busy);
  auto second = TOutputLock::Take(out, busy);
  EXPECT_FALSE(second);
  EXPECT_TRUE(busy);
  first.reset();
  EXPECT_FALSE(rig.Exists(rig.dir + ".out.avi.lock"));
  auto third = TOutputLock::Take(out, busy);
  EXPECT_TRUE(third);
  EXPECT_FALSE(busy);
}

TEST(RunFolder, ReplaceFileChangesTheFileOnlyWhenTheNewOneIsComplete) {
  CameraRig rig;
  const std::string path = rig.dir + "out.avi";
  std::ofstream(path) << "old";
  bool renameFailed = true;
  EXPECT_FALSE(ReplaceFile(
      path,
      [](const std::string& partial) {
        std::ofstream(partial) << "half";
        return false;
      },
      renameFailed));
  EXPECT_FALSE(renameFailed);
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_FALSE(rig.Exists(ReplacementName(path)));
  EXPECT_TRUE(ReplaceFile(
      path,
      [](const std::string& partial) {
        std::ofstream(partial) << "new";
        return true;
      },
      renameFailed));
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_FALSE(rig.Exists(ReplacementName(path)));
}

}  // namespace
