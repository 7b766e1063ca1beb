// What keeps a recording safe: the checks before it, the lock on the output
// name, the final save through a new file, and the leftovers of runs that
// are gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "CameraFixture.h"
#include "engine/RunFolder.h"
#include "engine/avi/scVfw.h"

using namespace tessaview::engine;
using tessaview::engine::test::CameraRig;
using tessaview::platform::Rect;
namespace vfw = tessaview::engine::vfw;

namespace {

// Reads the whole file at path into a string; a path that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A finished AVI file of `frames` small frames.
void WriteAvi(const std::string& path, int frames) {
  vfw::PAVIFILE file;
  // ASSERT_* in this void helper only returns from the helper on failure, so the calling test goes
  // on and fails later on the missing or short file.
  ASSERT_EQ(vfw::AVIFileOpenW(file, path, vfw::OF_WRITE | vfw::OF_CREATE), vfw::AVIERR_OK);
  vfw::AVISTREAMINFO info;
  info.fccType = vfw::streamtypeVIDEO;
  info.dwScale = 1;
  // dwRate over dwScale gives 10 frames per second.
  info.dwRate = 10;
  vfw::PAVISTREAM s;
  ASSERT_EQ(vfw::AVIFileCreateStream(file, s, info), vfw::AVIERR_OK);
  vfw::BITMAPINFOHEADER h;
  h.biWidth = 4;
  h.biHeight = 4;
  h.biBitCount = 32;
  // 4 by 4 pixels at 32 bits is 4*4*4 = 64 bytes, the size every frame write below passes.
  h.biSizeImage = 64;
  std::vector<uint8_t> format(vfw::BITMAPINFOHEADER::kBytes), pixels(64, 7);
  h.WriteTo(format.data());
  ASSERT_EQ(vfw::AVIStreamSetFormat(s, 0, format.data(), static_cast<int32_t>(format.size())), vfw::AVIERR_OK);
  // Each frame goes at position i as a keyframe of the same 64 bytes, all set to 7, so the file
  // holds exactly frames frames.
  for (int i = 0; i < frames; ++i)
    ASSERT_EQ(vfw::AVIStreamWrite(s, i, 1, pixels.data(), 64, vfw::AVIIF_KEYFRAME), vfw::AVIERR_OK);
  vfw::AVIStreamRelease(s);
  vfw::AVIFileRelease(file);
}

TEST(Recording, ChecksBeforeRecordingRefuseWithTheirReason) {
  // Declared outside the cases so the lock taken by the second case stays held while its recording
  // starts, and until the test ends.
  std::unique_ptr<TOutputLock> held;  // another recorder's
  struct Case {
    const char* name;
    // Both sets up the bad condition on the rig and returns the output path to record into.
    std::function<std::string(CameraRig&)> prepare;  // the output file name
    // A fragment searched for in the single reported error, not the whole message.
    const char* said;
  } cases[] = {
      {"output is a folder",
       [](CameraRig& rig) {
         // Making a folder at the path itself turns the output name into a folder.
         mkdir((rig.dir + "folder.avi").c_str(), 0700);
         return rig.dir + "folder.avi";
       },
       "is a folder"},
      {"another recorder holds the output",
       [&held](CameraRig& rig) {
         bool busy = false;
         // Takes the same lock a recorder takes for this output, so the recording started below
         // finds it busy.
         held = TOutputLock::Take(rig.dir + "busy.avi", busy);
         EXPECT_TRUE(held);
         return rig.dir + "busy.avi";
       },
       "Another recording is being made into"},
      {"region off every monitor",
       [](CameraRig& rig) {
         // Prepare runs after the 32x16 size is set, so the region becomes 32x16 at 5000,5000,
         // which the check must report as on no monitor.
         rig.cam->ScreenArea().SetScreenLeft(5000);
         rig.cam->ScreenArea().SetScreenTop(5000);
         return rig.dir + "off.avi";
       },
       "is not on any monitor"},
      {"output is a named pipe",
       [](CameraRig& rig) {
         mkfifo((rig.dir + "pipe.avi").c_str(), 0600);
         return rig.dir + "pipe.avi";
       },
       "pipe.avi\" is a named pipe, not a regular file"},
      {"output is a device", [](CameraRig&) { return std::string("/dev/null"); },
       "The output \"/dev/null\" is a device, not a regular file"},
      {"the output's folder is a named pipe",
       [](CameraRig& rig) {
         mkfifo((rig.dir + "pipe").c_str(), 0600);
         return rig.dir + "pipe/out.avi";
       },
       "pipe/\" is a named pipe, not a folder."},
      {"the output's folder is a file",
       [](CameraRig& rig) {
         std::ofstream(rig.dir + "plain") << "x";
         return rig.dir + "plain/out.avi";
       },
       "plain/\" is a file, not a folder."},
      {"region larger than the desktop",
       [](CameraRig& rig) {
         // Overrides the 32x16 set before prepare runs with 9999x9999, which the check compares
         // with the desktop size.
         rig.cam->ScreenArea().SetScreenWidth(9999);
         rig.cam->ScreenArea().SetScreenHeight(9999);
         return rig.dir + "huge.avi";
       },
       "is larger than the desktop"},
      {"folder that cannot be written",
       [](CameraRig& rig) {
         // Mode 0500 gives the owner read and search but no write, so no output file can be made
         // inside; root ignores this, hence the skip below.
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
    // These settings are made before prepare runs, so the cases that change the region overwrite
    // them.
    cam.SetRecordType(NoCompress);
    cam.ScreenArea().SetScreenRegion(FixedStable);
    cam.ScreenArea().SetScreenWidth(32);
    cam.ScreenArea().SetScreenHeight(16);
    // A recording that was wrongly let start ends at its first grab.
    int grabs = 0;
    // Counts screen grabs: any grab means the check let the recording start, and stopping at the
    // first one keeps such a failure from running on.
    rig.screen.SetOnGrab([&] {
      if (++grabs == 1) rig.cam->StopRecording();
    });
    const std::string out = c.prepare(rig);
    // StartRecording returns true even for a refused case; the refusal arrives afterwards as the
    // session's one error.
    ASSERT_TRUE(cam.StartRecording(out));
    ASSERT_TRUE(rig.WaitForSessionEnd());
    const auto errors = rig.Errors();
    // Exactly one error must be reported, and it must hold the case's fragment.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.said), std::string::npos) << errors[0];
    EXPECT_EQ(grabs, 0) << "nothing was recorded";
    auto ev = rig.Events();
    // The event log must hold no "start", so the refusal came before recording began.
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "start"), 0);
    // The refused run must not leave its temporary video file behind.
    EXPECT_FALSE(rig.Exists(cam.TempVideoFileName()));
  }
}

TEST(RunFolder, LeftoversOfRunsThatAreGone) {
  CameraRig rig;
  const std::string base = rig.dir;
  // Makes a folder under base with an optional AVI of frames frames and an optional output note
  // holding output; the returned path ends in "/".
  auto folder = [&](const std::string& name, int frames, const std::string& output) {
    const std::string f = base + name + "/";
    mkdir(f.c_str(), 0700);
    if (frames > 0) WriteAvi(f + kTempVideoName, frames);
    if (!output.empty()) std::ofstream(f + kOutputNoteName) << output << "\n";
    return f;
  };
  // This run folder belongs to this process and its object holds it, so FindLeftovers must skip it
  // although it holds a video.
  auto live = TRunFolder::Make(base);
  ASSERT_TRUE(live);
  WriteAvi(live->Path() + kTempVideoName, 2);
  const std::string dead = folder("run-dead01", 3, "/videos/meant.avi");
  // A killed run leaves its lock file, which nobody holds any more.
  std::ofstream(dead + ".lock");
  // A kept- folder without a note is still reported, with an empty output.
  const std::string kept = folder("kept-abc123", 1, "");
  // A run folder with a note and a stale lock but no video holds nothing to recover, and
  // FindLeftovers removes it.
  const std::string empty = folder("run-empty1", 0, "/videos/x.avi");
  std::ofstream(empty + ".lock");
  // A folder named neither run- nor kept- is ignored even with a video in it.
  const std::string other = folder("unrelated", 2, "");

  std::vector<TLeftover> found = FindLeftovers(base);
  // Sorting by path fixes the order: "kept-abc123" sorts before "run-dead01".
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
  // The dead run's video was written with 3 frames, and the report counts them.
  EXPECT_NE(report.find("3 frames"), std::string::npos) << report;
  // The whole dead folder goes once its recording is saved.
  EXPECT_FALSE(rig.Exists(dead));
  // Each path is wrapped in single quotes and an embedded quote is written as '\'' so the space
  // and the apostrophe survive a shell.
  EXPECT_EQ(RecoverCommand("/a b/tmpVideoStream.avi", "/v/it's.avi"),
            "tessaview-cli --recover '/a b/tmpVideoStream.avi' '/v/it'\\''s.avi'");

  // The run folder goes with its object.
  const std::string livePath = live->Path();
  // The video is removed first, then the object is released; after that the folder itself must be
  // gone.
  unlink((livePath + kTempVideoName).c_str());
  live.reset();
  EXPECT_FALSE(rig.Exists(livePath));
}

TEST(RunFolder, OutputLockIsHeldByOneRecorderAtATime) {
  CameraRig rig;
  const std::string out = rig.dir + "out.avi";
  // busy starts true so the check below shows that a successful Take clears it.
  bool busy = true;
  auto first = TOutputLock::Take(out, busy);
  ASSERT_TRUE(first);
  EXPECT_FALSE(busy);
  // Held open for reading only: the output's disk can be made read only
  // while a recording runs.
  int held = 0;
  // Each entry in /proc/self/fd links to what one of this process's descriptors has open. The
  // entries pointing at the lock beside out.avi are counted, and each one's access mode is
  // checked.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // With an error code, an entry that cannot be read gives an empty path and is skipped instead
    // of throwing.
    if (std::filesystem::read_symlink(e.path(), ec).string() != rig.dir + ".out.avi.lock") continue;
    ++held;
    EXPECT_EQ(fcntl(std::stoi(e.path().filename().string()), F_GETFL) & O_ACCMODE, O_RDONLY);
  }
  EXPECT_EQ(held, 1);
  // A second Take on the same output fails and sets busy, which tells a held lock apart from other
  // failures.
  auto second = TOutputLock::Take(out, busy);
  EXPECT_FALSE(second);
  EXPECT_TRUE(busy);
  // Releasing the first lock removes its file, after which the lock can be taken again.
  first.reset();
  EXPECT_FALSE(rig.Exists(rig.dir + ".out.avi.lock"));
  auto third = TOutputLock::Take(out, busy);
  EXPECT_TRUE(third);
  EXPECT_FALSE(busy);
}

// The new files beside `path` that a replacement left.
std::vector<std::string> PartsBeside(const std::string& dir) {
  // Collects names ending in ".part" with at least one character before the suffix; an empty
  // result means no replacement left a file behind.
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  }
  return parts;
}

TEST(RunFolder, ReplaceFileChangesTheFileOnlyWhenTheNewOneIsComplete) {
  CameraRig rig;
  const std::string path = rig.dir + "out.avi";
  // The output starts as "old" so a refused replacement can be seen to leave it alone.
  std::ofstream(path) << "old";
  // It starts true to show that ReplaceFile sets it false when the writer, not the rename, fails.
  bool renameFailed = true;
  std::string seen;
  EXPECT_FALSE(ReplaceFile(
      path,
      [&](const std::string& partial) {
        seen = partial;
        std::ofstream(partial) << "half";
        // Returning false says the writer failed: ReplaceFile must return false, keep "old" and
        // remove the half-written file.
        return false;
      },
      renameFailed));
  EXPECT_FALSE(renameFailed);
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_TRUE(PartsBeside(rig.dir).empty());
  // The new file lies in the output's own folder, named with a dot, the output name and a further
  // dot, so the final rename stays within one folder.
  EXPECT_EQ(seen.rfind(rig.dir + ".out.avi.", 0), 0u) << seen;
  EXPECT_TRUE(ReplaceFile(
      path,
      [](const std::string& partial) {
        std::ofstream(partial) << "new";
        return true;
      },
      renameFailed));
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_TRUE(PartsBeside(rig.dir).empty());
}

TEST(RunFolder, NewFilesBesideTheOutputAreUnpredictableAndNeverReachedThroughAPlantedName) {
  CameraRig rig;
  const std::string out = rig.dir + "out.avi";
  // No two names alike, none made of the process id.
  const std::string a = ReplacementName(out), b = ReplacementName(out);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find(std::to_string(getpid())), std::string::npos) << a;
  // A name taken by a link or a file is never opened for writing.
  std::ofstream(rig.dir + "victim") << "precious";
  // "link" points at victim, which exists; CreateNewFile must refuse it just as it refuses the
  // plain existing files.
  symlink((rig.dir + "victim").c_str(), (rig.dir + "link").c_str());
  std::ofstream(rig.dir + "planted") << "";
  for (const char* name : {"link", "planted", "victim"}) {
    SCOPED_TRACE(name);
    const int fd = CreateNewFile(rig.dir + name, 0600);
    // Each name already exists, so the call fails with EEXIST and nothing is written through the
    // link.
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EEXIST);
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(Slurp(rig.dir + "victim"), "precious");
  // The writer's own open of the new file refuses a link swapped in for it.
  bool renameFailed = false;
  std::string problem;
  EXPECT_FALSE(ReplaceFile(
      out,
      [&](const std::string& partial) {
        // The writer swaps the prepared name for a link to victim before opening it, and the AVI
        // open must not write through that link.
        unlink(partial.c_str());
        symlink((rig.dir + "victim").c_str(), partial.c_str());
        vfw::PAVIFILE file;
        return vfw::AVIFileOpenW(file, partial, vfw::OF_WRITE | vfw::OF_CREATE) == vfw::AVIERR_OK;
      },
      renameFailed, problem));
  EXPECT_EQ(Slurp(rig.dir + "victim"), "precious");
  // A file put at the new file's name behind our back is not renamed over the output.
  EXPECT_FALSE(ReplaceFile(
      out,
      [&](const std::string& partial) {
        // Here the prepared file is swapped for an unrelated one. ReplaceFile must refuse to
        // rename it and report the swap, and out is never created.
        unlink(partial.c_str());
        std::ofstream(partial) << "someone else's";
        return true;
      },
      renameFailed, problem));
  EXPECT_FALSE(rig.Exists(out));
  EXPECT_NE(problem.find("was replaced by another program"), std::string::npos) << problem;
}

TEST(RunFolder, OutputLockRefusesALinkOrAFileThatIsNotOurs) {
  CameraRig rig;
  struct Case {
    const char* name;
    // Puts something at the lock's own path before Take runs.
    std::function<void(const std::string& lock)> plant;
    const char* said;
  } cases[] = {
      {"a symbolic link", [&](const std::string& lock) { symlink((rig.dir + "elsewhere").c_str(), lock.c_str()); },
       "is a symbolic link"},
      {"a dangling link to a file that could be made",
       [&](const std::string& lock) { symlink((rig.dir + "made-through-the-link").c_str(), lock.c_str()); },
       "is a symbolic link"},
      {"a named pipe", [](const std::string& lock) { mkfifo(lock.c_str(), 0666); }, "is not a regular file"},
      {"a folder", [](const std::string& lock) { mkdir(lock.c_str(), 0700); }, "\" is a folder"},
      {"another user's file",
       [](const std::string& lock) {
         std::ofstream(lock) << "";
         chmod(lock.c_str(), 0666);
         if (chown(lock.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give a file to another user";
       },
       "belongs to another user"},
  };
  // The check after the loop reads this content to show that no Take wrote through the first link.
  std::ofstream(rig.dir + "elsewhere") << "kept";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own output, named after the case, so the planted objects do not meet.
    const std::string out = rig.dir + c.name + ".avi";
    c.plant(LockName(out));
    bool busy = true;
    std::string problem;
    EXPECT_FALSE(TOutputLock::Take(out, busy, problem));
    // busy stays false because a planted object is a problem, not another recorder.
    EXPECT_FALSE(busy);
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    // The message must name the lock file itself.
    EXPECT_NE(problem.find(LockName(out)), std::string::npos) << "names the file: " << problem;
  }
  EXPECT_EQ(Slurp(rig.dir + "elsewhere"), "kept");
  EXPECT_FALSE(rig.Exists(rig.dir + "made-through-the-link"));
}

TEST(RunFolder, OutputNamesUpToTheFolderLimitGetTheirLockAndTheirNewFile) {
  CameraRig rig;
  for (size_t length : {size_t{200}, size_t{244}, size_t{250}, size_t{251}, size_t{255}}) {
    SCOPED_TRACE(length);
    // A name of `length` bytes with two-byte letters in it, cut anywhere.
    std::string name;
    while (name.size() + 6 < length) name += "\xc3\xa9x";
    // The loop adds three-byte groups while six more bytes fit; then 'y' fills up to four short of
    // length, and ".avi" ends the name. For 200 this gives 195 bytes of groups, one 'y' and the
    // extension.
    name += std::string(length - 4 - name.size(), 'y') + ".avi";
    ASSERT_EQ(name.size(), length);
    const std::string out = rig.dir + name;
    // An empty text means the name is accepted.
    EXPECT_EQ(OutputNameProblem(out), "");
    bool busy = false;
    std::string problem;
    auto lock = TOutputLock::Take(out, busy, problem);
    ASSERT_TRUE(lock) << problem;
    // A second Take on the same long name must find the first one's lock, so the lock name for a
    // long output comes out the same each time.
    auto second = TOutputLock::Take(out, busy, problem);
    EXPECT_FALSE(second);
    EXPECT_TRUE(busy) << "the same lock for the same long name";
    bool renameFailed = false;
    // The replacement's new file must also be creatable beside a name of this length.
    EXPECT_TRUE(ReplaceFile(
        out,
        [](const std::string& partial) {
          std::ofstream(partial) << "saved";
          return true;
        },
        renameFailed, problem))
        << problem;
    EXPECT_EQ(Slurp(out), "saved");
  }
  // A 260-byte name must be reported as too long.
  const std::string tooLong = rig.dir + std::string(256, 'z') + ".avi";
  EXPECT_NE(OutputNameProblem(tooLong).find("too long"), std::string::npos);
}

TEST(RunFolder, AFailedRenameNamesItsCause) {
  CameraRig rig;
  // The output is a folder holding a file, so renaming the new file over it fails.
  mkdir((rig.dir + "folder.avi").c_str(), 0700);
  std::ofstream(rig.dir + "folder.avi/inside") << "x";
  bool renameFailed = false;
  std::string problem;
  EXPECT_FALSE(ReplaceFile(
      rig.dir + "folder.avi",
      [](const std::string& partial) {
        std::ofstream(partial) << "new";
        return true;
      },
      renameFailed, problem));
  // renameFailed tells a failed rename apart from a failed writer.
  EXPECT_TRUE(renameFailed);
  EXPECT_NE(problem.find("is a folder"), std::string::npos) << problem;
  // The new file is removed after a failed rename too.
  EXPECT_TRUE(PartsBeside(rig.dir).empty());
  for (auto [error, said] : std::vector<std::pair<int, const char*>>{
           {ENOSPC, "No room left on the disk"}, {ELOOP, "is a symbolic link"}, {EACCES, "Permission denied"}}) {
    // FileProblemText gives each errno its own wording and includes the path.
    EXPECT_NE(FileProblemText("/x/y.avi", error).find(said), std::string::npos) << said;
    EXPECT_NE(FileProblemText("/x/y.avi", error).find("/x/y.avi"), std::string::npos);
  }
}

// A RIFF WAVE file of `samples` 16-bit mono samples at 8000 Hz.
void WriteWave(const std::string& path, int samples) {
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                            ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E,
                            0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  const uint32_t bytes = static_cast<uint32_t>(samples) * 2;
  // Writes the data size little-endian into bytes 40 to 43; for example, 4000 samples give 8000
  // bytes.
  for (int i = 0; i < 4; ++i) b[40 + i] = static_cast<uint8_t>(bytes >> (8 * i));
  // The RIFF size in bytes 4 to 7 is the data size plus 36, so 8036 for 4000 samples.
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>((bytes + 36) >> (8 * i));
  // Appends the sample data, every byte set to 0x11.
  b.resize(b.size() + bytes, 0x11);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// A kept recording as a failed save leaves it: picture, maybe sound, the note.
std::string KeptLeftover(const std::string& base, const char* name, bool sound, const std::string& output) {
  const std::string folder = base + name + "/";
  mkdir(folder.c_str(), 0700);
  // Three frames of picture, plus 4000 sound samples at 8000 Hz, which make 0.5 s.
  WriteAvi(folder + kTempVideoName, 3);
  if (sound) WriteWave(folder + kTempAudioName, 4000);
  // NoteOutput records the intended output, and whether there is sound, in the folder for recovery
  // to read.
  NoteOutput(folder, output, sound);
  return folder;
}

TEST(Recovery, RefusesAnOutputThatWouldTakeTheRecordingWithIt) {
  CameraRig rig;
  const std::string folder = KeptLeftover(rig.dir, "kept-output", true, rig.dir + "meant.avi");
  const std::string video = folder + kTempVideoName;
  // The video's bytes are kept to prove that each refused recovery leaves it unchanged.
  const std::string before = Slurp(video);
  struct Case {
    const char* name;
    std::string output;
    const char* said;
  } cases[] = {
      {"the leftover's own video", video, "is the recording to be recovered"},
      {"its sound file's name", folder + kTempAudioName, "lies in the leftover folder"},
      {"its note's name", folder + kOutputNoteName, "lies in the leftover folder"},
      {"any file in the folder", folder + "saved.avi", "lies in the leftover folder"},
      {"the folder by another path", rig.dir + "./kept-output/../kept-output/saved.avi", "lies in the leftover folder"},
  };
  // Every case targets the leftover folder, the last one through "." and ".." segments, so the
  // refusal depends on the resolved path rather than the text. The video and sound file must stay
  // in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report;
    EXPECT_FALSE(RecoverRecording(video, c.output, report));
    EXPECT_NE(report.find(c.said), std::string::npos) << report;
    EXPECT_EQ(Slurp(video), before) << "the recording is untouched";
    EXPECT_TRUE(rig.Exists(folder + kTempAudioName));
  }
  // Saved elsewhere, complete, the folder goes.
  std::string report;
  ASSERT_TRUE(RecoverRecording(video, rig.dir + "saved.avi", report)) << report;
  // 4000 samples at 8000 Hz give the "0.5 s" in the report.
  EXPECT_NE(report.find("0.5 s of sound"), std::string::npos) << report;
  EXPECT_FALSE(rig.Exists(folder));
}

TEST(Recovery, ADamagedLeftoverIsKeptAndSaid) {
  CameraRig rig;
  // A killed run whose picture file was damaged at its start; its sound is whole.
  const std::string dead = rig.dir + "run-damage/";
  mkdir(dead.c_str(), 0700);
  // The unheld lock file marks this as a run whose program is gone.
  std::ofstream(dead + ".lock");
  WriteAvi(dead + kTempVideoName, 5);
  {
    // Opening for both reading and writing keeps the file's length, so only its first four bytes
    // become "JUNK".
    std::fstream f(dead + kTempVideoName, std::ios::in | std::ios::out | std::ios::binary);
    f.write("JUNK", 4);
  }
  // 8000 samples at 8000 Hz are one whole second of sound.
  WriteWave(dead + kTempAudioName, 8000);
  NoteOutput(dead, "/videos/meant.avi", true);
  // A kept one with sound and no picture at all.
  const std::string soundOnly = rig.dir + "kept-sound1/";
  mkdir(soundOnly.c_str(), 0700);
  WriteWave(soundOnly + kTempAudioName, 8000);

  std::vector<TLeftover> found = FindLeftovers(rig.dir);
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.folder < b.folder; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].folder, soundOnly);
  // With no picture at all, this leftover is still listed, but with a problem text.
  EXPECT_NE(found[0].problem, "");
  EXPECT_EQ(found[1].folder, dead);
  EXPECT_EQ(found[1].output, "/videos/meant.avi");
  // The damaged video is reported as unreadable, and none of the folder's files is deleted.
  EXPECT_NE(found[1].problem.find("cannot be read"), std::string::npos) << found[1].problem;
  EXPECT_TRUE(rig.Exists(dead + kTempVideoName));
  EXPECT_TRUE(rig.Exists(dead + kTempAudioName)) << "the intact sound stays";
  // --recover says why it cannot save it, and keeps it.
  std::string report;
  EXPECT_FALSE(RecoverRecording(dead + kTempVideoName, rig.dir + "out.avi", report));
  // The report names the folder where the leftover stays.
  EXPECT_NE(report.find("it stays in " + dead), std::string::npos) << report;
  EXPECT_TRUE(rig.Exists(dead + kTempAudioName));
}

TEST(Recovery, AMissingOrDamagedSoundMakesItPartialAndKeepsTheLeftover) {
  CameraRig rig;
  struct Case {
    const char* name;
    std::function<void(const std::string& wave)> spoil;
    const char* said;
  } cases[] = {
      {"the sound file is missing", [](const std::string& wave) { unlink(wave.c_str()); }, "is missing"},
      {"the sound file is damaged", [](const std::string& wave) { std::ofstream(wave) << "not a wave file at all"; },
       "the sound was not saved"},
      {"the sound file is a named pipe",
       [](const std::string& wave) {
         unlink(wave.c_str());
         mkfifo(wave.c_str(), 0600);
       },
       "is not a regular file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh kept folder with sound, kept-sound0 to kept-sound2; n is incremented
    // here, so the outputs below are out1 to out3.
    const std::string folder = KeptLeftover(rig.dir, ("kept-sound" + std::to_string(n++)).c_str(), true, "");
    c.spoil(folder + kTempAudioName);
    const std::string out = rig.dir + "out" + std::to_string(n) + ".avi";
    // A pipe with no writer would hold an open for reading for ever: the
    // recovery runs aside, and a writer frees it should it block.
    auto done = std::async(std::launch::async, [&] { return RecoverLeftover(folder + kTempVideoName, out); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the recovery blocked";
      // A non-blocking open for writing gives a blocked reader its writer, so the recovery can
      // finish and get() returns.
      const int fd = open((folder + kTempAudioName).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    const TRecovery r = done.get();
    // The picture is saved but marked partial, and the video stays for another try.
    EXPECT_TRUE(r.saved) << r.report;
    EXPECT_TRUE(r.partial) << r.report;
    EXPECT_NE(r.report.find(c.said), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("stay in " + folder), std::string::npos) << r.report;
    EXPECT_TRUE(rig.Exists(folder + kTempVideoName)) << "kept for another try";
    EXPECT_TRUE(rig.Exists(out));
  }
  // A recording without sound is whole without a sound file.
  const std::string folder = KeptLeftover(rig.dir, "kept-silent", false, "");
  const TRecovery r = RecoverLeftover(folder + kTempVideoName, rig.dir + "silent.avi");
  // No sound was noted and there is no sound file, so the result is saved and not partial.
  EXPECT_TRUE(r.saved && !r.partial) << r.report;
  // The save message is a sentence: what was saved, then what it holds.
  EXPECT_EQ(r.report.rfind("Recovered " + rig.dir + "silent.avi (", 0), 0u) << r.report;
}

TEST(Recovery, AFileThatIsNotARegularFileIsRefusedAtOnce) {
  CameraRig rig;
  const std::string pipe = rig.dir + "pipe.avi";
  // The file to recover is a named pipe, which blocks a plain open for reading while it has no
  // writer.
  mkfifo(pipe.c_str(), 0600);
  auto done = std::async(std::launch::async, [&] {
    std::string report;
    RecoverRecording(pipe, rig.dir + "out.avi", report);
    return report;
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the recovery blocked on a named pipe";
    // A writer opened without blocking releases the recovery if it is stuck opening the pipe.
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  const std::string report = done.get();
  // The pipe must be refused with its reason, and no output file may be made.
  EXPECT_NE(report.find("is not a regular file"), std::string::npos) << report;
  EXPECT_FALSE(rig.Exists(rig.dir + "out.avi"));
}

}  // namespace
