// The order of the system calls that put a saved recording on the disk for
// good: the new file written whole, pushed to the disk, renamed over the
// output, then its folder pushed to the disk (without which a power cut may
// lose the rename).  fsync, fdatasync and rename are taken over in this
// program (its own definitions come before the C library's) and logged.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CameraFixture.h"
#include "engine/RunFolder.h"
#include "engine/avi/scVfw.h"

namespace {

struct Call {
  std::string what;  // "sync" or "rename"
  std::string path;  // the synced file or folder, the renamed file
  std::string to;    // rename: the new name
  uint64_t content;  // sync of a file: a hash of what it held then
};

std::atomic<bool> logging{false};
std::mutex logLock;
std::vector<Call> calls;

uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The real path (symbolic links resolved) of an existing file or folder.
std::string Real(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// A file's path after the rename may no longer resolve before it: the
// folder is resolved, the name kept.
std::string RealName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return Real(path.substr(0, slash)) + path.substr(slash);
}

void LogSync(int fd) {
  if (!logging.load()) return;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  struct stat st {};
  uint64_t content = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) content = Fnv(Slurp(link));
  std::lock_guard<std::mutex> lock(logLock);
  calls.push_back({"sync", path, "", content});
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  const int r = real(fd);
  if (r == 0) LogSync(fd);
  return r;
}

extern "C" int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  const int r = real(fd);
  if (r == 0) LogSync(fd);
  return r;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  const std::string before = logging.load() ? RealName(from) : std::string();
  const int r = real(from, to);
  if (r == 0 && logging.load()) {
    std::lock_guard<std::mutex> lock(logLock);
    calls.push_back({"rename", before, RealName(to), 0});
  }
  return r;
}

namespace {

using namespace tessaview::engine;
using tessaview::engine::test::CameraRig;
namespace vfw = tessaview::engine::vfw;

// What is wrong with the way `output` came to hold its content: empty when
// a file holding exactly that content was pushed to the disk, then renamed
// to `output`, and the output's folder was pushed to the disk after that.
std::string DurablyPlaced(const std::string& output) {
  std::lock_guard<std::mutex> lock(logLock);
  const std::string out = RealName(output), folder = Real(out.substr(0, out.rfind('/')));
  const uint64_t content = Fnv(Slurp(output));
  size_t renamed = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].what == "rename" && calls[i].to == out) renamed = i;
  if (renamed == calls.size()) return "no file was renamed to the output";
  const std::string file = calls[renamed].path;
  bool synced = false;
  for (size_t i = 0; i < renamed; ++i)
    if (calls[i].what == "sync" && calls[i].path == file) synced = calls[i].content == content;
  if (!synced) return file + " was not on the disk, as it is now, when it was renamed";
  for (size_t i = renamed + 1; i < calls.size(); ++i)
    if (calls[i].what == "sync" && calls[i].path == folder) return "";
  return "the folder " + folder + " was not pushed to the disk after the rename";
}

// A recording of a small rectangle, one frame slot a grab, stopped (and
// saved) after `frames` frames.
void Record(CameraRig& rig, TTypeRecord type, const char* fcc, const std::string& output, int frames = 5) {
  auto& c = rig.Build();
  c.SetRecordType(type);
  c.ScreenArea().SetScreenRegion(FixedStable);
  c.ScreenArea().SetScreenWidth(32);
  c.ScreenArea().SetScreenHeight(16);
  c.SetPacedLoop(false);
  if (fcc) {
    vfw::ICINFO info;
    c.VideoCodecsList();
    bool found = false;
    for (int32_t i = 0; !found && c.VideoCompressorInfo(i, info); ++i)
      if (info.fccHandler == vfw::MakeFourCC(fcc[0], fcc[1], fcc[2], fcc[3])) {
        c.SetSelectedCompressor(i);
        found = true;
      }
    ASSERT_TRUE(found) << fcc;
  }
  auto grabs = std::make_shared<std::atomic<int>>(0);
  rig.screen.SetOnGrab([&rig, grabs, frames] {
    const int k = grabs->fetch_add(1);
    if (k == 0) return;  // the test frame
    if (k < frames)
      rig.clock.Advance(20);
    else
      rig.cam->StopRecording();
  });
  ASSERT_TRUE(c.StartRecording(output));
  ASSERT_TRUE(rig.WaitForSessionEnd());
  EXPECT_TRUE(rig.Errors().empty());
  EXPECT_TRUE(c.SaveSucceeded());
}

// A finished AVI file of a few small frames, as a kept recording.
void WriteAvi(const std::string& path) {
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
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(vfw::AVIStreamWrite(s, i, 1, pixels.data(), 64, vfw::AVIIF_KEYFRAME), vfw::AVIERR_OK);
  vfw::AVIStreamRelease(s);
  vfw::AVIFileRelease(file);
}

TEST(DurableSave, EverySaveIsOnTheDiskBeforeItsRenameAndTheRenameAfter) {
  struct Case {
    const char* name;
    const char* output;  // in the test's folder
    std::function<void(CameraRig&, const std::string& output)> save;
  } cases[] = {
      {"an uncompressed recording, through a new file", "out.avi",
       [](CameraRig& rig, const std::string& out) { Record(rig, NoCompress, nullptr, out); }},
      {"one compressed after recording, through a new file", "out.avi",
       [](CameraRig& rig, const std::string& out) { Record(rig, CompressAfterRecord, "MJPG", out); }},
      {"an uncompressed recording saved as MP4, through a new file", "out.mp4",
       [](CameraRig& rig, const std::string& out) { Record(rig, NoCompress, nullptr, out); }},
      {"a picture compressed while recording, moved into place", "out.avi",
       [](CameraRig& rig, const std::string& out) { Record(rig, CompressOnFly, "MJPG", out); }},
      {"a recovered recording, through a new file", "out.avi",
       [](CameraRig& rig, const std::string& out) {
         const std::string kept = rig.dir + "kept-x/";
         mkdir(kept.c_str(), 0700);
         WriteAvi(kept + kTempVideoName);
         std::string report;
         EXPECT_TRUE(RecoverRecording(kept + kTempVideoName, out, report)) << report;
       }},
  };
  for (const Case& c : cases) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (older ? ", over an older file" : ""));
      CameraRig rig;
      const std::string out = rig.dir + c.output;
      if (older) std::ofstream(out) << "an older recording";
      {
        std::lock_guard<std::mutex> lock(logLock);
        calls.clear();
      }
      logging.store(true);
      c.save(rig, out);
      logging.store(false);
      EXPECT_EQ(DurablyPlaced(out), "");
    }
  }
}

}  // namespace
