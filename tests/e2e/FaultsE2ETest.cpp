// Faults injected on purpose into the real programs: what was recorded is
// kept (ffmpeg decodes it cleanly and it holds the frames recorded before
// the fault), an older output file survives a failed save, and the message
// names the cause.  Cases that need what the machine may not give (a tmpfs
// mount, another user) are skipped with the reason.
#include <fcntl.h>
#include <glob.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "engine/avi/scVfw.h"
#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"

namespace tessaview::tests::e2e {
namespace {

inline const std::string kApp = TV_BINARY_DIR "/app/tessaview";

// Each test has its own cache folder: the leftovers of one never meet another.
struct FaultsE2E : CliE2E {
  void SetUp() override {
    CliE2E::SetUp();
    cache = dir + "cache";
    mkdir(cache.c_str(), 0700);
  }
  void TearDown() override {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    CliE2E::TearDown();
  }
  // The environment with the test's cache folder and `extra` variables.
  std::vector<std::string> Env(std::vector<std::string> extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0) env.push_back(*e);
    env.push_back("XDG_CACHE_HOME=" + cache);
    for (auto& x : extra) env.push_back(x);
    return env;
  }
  // A small tmpfs at `path`; false when the machine does not allow it.
  bool SmallDisk(const std::string& path, const std::string& size) {
    mkdir(path.c_str(), 0755);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounts.push_back(path);
    return true;
  }
  std::string cache;
  std::vector<std::string> mounts;
};

// The recovery command a program printed, as its arguments.
std::vector<std::string> RecoverArgs(const std::string& said) {
  std::smatch m;
  if (!std::regex_search(said, m, std::regex("tessaview-cli --recover (\\S+) (\\S+)"))) return {};
  return {kCli, "--recover", m[1].str(), m[2].str()};
}

// 10 frames a second keeps the uncompressed files small.
const std::vector<std::string> kSmallRecording = {"--region", "rect",  "0,0,320,240", "--mspf",
                                                  "100",      "--fps", "10",          "--no-frame"};

std::vector<std::string> Cli(std::vector<std::string> extra, const std::string& out) {
  std::vector<std::string> args = {kCli};
  args.insert(args.end(), kSmallRecording.begin(), kSmallRecording.end());
  args.insert(args.end(), extra.begin(), extra.end());
  if (!out.empty()) args.push_back(out);
  return args;
}

// What our own reader finds in a saved file: its streams' kinds and lengths
// (frames; sound blocks), read through the index; "not whole" when the file
// can only be read by scanning (no index, sizes not filled in).
std::string StreamsByOurReader(const std::string& path) {
  namespace vfw = tessaview::engine::vfw;
  vfw::PAVIFILE file;
  if (vfw::AVIFileOpenW(file, path, vfw::OF_READ) != vfw::AVIERR_OK) return "not whole";
  std::string said;
  vfw::PAVISTREAM s;
  for (int32_t i = 0; vfw::AVIFileGetStream(file, s, 0, i) == vfw::AVIERR_OK; ++i) {
    vfw::AVISTREAMINFO info;
    vfw::AVIStreamInfo(s, info);
    said += std::string(said.empty() ? "" : ", ") + (info.fccType == vfw::streamtypeVIDEO ? "picture" : "sound") +
            (vfw::AVIStreamLength(s) > 0 ? "" : " (empty)");
    vfw::AVIStreamRelease(s);
  }
  vfw::AVIFileRelease(file);
  return said;
}

TEST_F(FaultsE2E, AFinalSaveOnAFullDiskKeepsTheOlderFileAndTheRecording) {
  const std::string small = dir + "small";
  if (!SmallDisk(small, "1m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string out = small + "/out.avi";
  std::string older(300 * 1024, '\0');
  for (size_t i = 0; i < older.size(); ++i) older[i] = static_cast<char>(i * 7 + i / 251);
  // 2 s of 320x240 at 32 bits: about 6 MB, far more than the disk holds;
  // with sound or without.
  for (bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with sound" : "without sound");
    std::ofstream(out, std::ios::binary) << older;
    Child cli(Cli(sound ? std::vector<std::string>{"--duration", "2", "--audio"}
                        : std::vector<std::string>{"--duration", "2"},
                  out),
              dir + "cli.log", Env());
    EXPECT_EQ(cli.Wait(), 1) << cli.Output();
    const std::string said = cli.Output();
    EXPECT_NE(said.find("Error: writing files! No room left on the disk for \"" + out + "\"."), std::string::npos)
        << said;
    EXPECT_NE(said.find("is kept in"), std::string::npos) << said;
    EXPECT_EQ(Slurp(out), older) << "the older file is untouched";
    EXPECT_EQ(Glob(small + "/.*.part").size(), 0u) << "no half-written file is left beside it";

    // Saved again where there is room, it holds the whole recording, the
    // sound beside the picture.
    std::vector<std::string> again = RecoverArgs(said);
    ASSERT_EQ(again.size(), 4u) << said;
    again[3] = dir + (sound ? "again-sound.avi" : "again.avi");
    Child recover(again, dir + "recover.log", Env());
    ASSERT_EQ(recover.Wait(), 0) << recover.Output();
    EXPECT_EQ(recover.Output().find("not saved"), std::string::npos) << recover.Output();
    EXPECT_EQ(DecodeErrors(again[3]), "");
    EXPECT_GE(DecodedFrames(again[3]), 13);
    EXPECT_EQ(StreamsByOurReader(again[3]), sound ? "picture, sound" : "picture");
    if (sound) {
      const double picture = Seconds(again[3], "v:0"), heard = Seconds(again[3], "a:0");
      EXPECT_GE(heard, 1.3);
      EXPECT_NEAR(heard, picture, 0.3) << "the sound lasts as long as the picture";
    }
  }
}

// A picture compressed while recording whose disk fills up before it is
// closed (another program takes the last of it while the recorder is held
// still): a file that could not get its index is never moved into place as
// the output; what was recorded is kept and saved again in full.
TEST_F(FaultsE2E, ACompressedRecordingWhoseDiskFillsBeforeItsIndexIsNeverMovedIntoPlace) {
  const std::string small = dir + "small";
  if (!SmallDisk(small, "24m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  cache = small;
  const std::string out = small + "/out.avi";
  // 100 frame positions a second for 2.5 s: an index (16 bytes a
  // position) larger than a page, which a file's last page cannot hold.
  Child cli(Cli({"--record-method", "onfly", "--codec", "MJPG", "--mspf", "10", "--fps", "100"}, out), dir + "cli.log",
            Env());
  ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  cli.Signal(SIGSTOP);
  {
    std::ofstream filler(small + "/filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  cli.Signal(SIGCONT);
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(), 1) << cli.Output();
  const std::string said = cli.Output();
  unlink((small + "/filler").c_str());
  if (Exists(out)) {
    // The index found room in what the file already held: then it is whole.
    EXPECT_EQ(StreamsByOurReader(out), "picture") << "a file without its index is never the output\n" << said;
    EXPECT_EQ(DecodeErrors(out), "");
    return;
  }
  std::vector<std::string> again = RecoverArgs(said);
  ASSERT_EQ(again.size(), 4u) << said;
  again[3] = dir + "again.avi";
  Child recover(again, dir + "recover.log", Env());
  ASSERT_EQ(recover.Wait(), 0) << recover.Output();
  EXPECT_EQ(DecodeErrors(again[3]), "");
  EXPECT_GE(DecodedFrames(again[3]), 100);
  EXPECT_EQ(StreamsByOurReader(again[3]), "picture");
}

TEST_F(FaultsE2E, AnOutputThatCannotBeWrittenIsRefusedBeforeRecording) {
  mkdir((dir + "folder.avi").c_str(), 0755);
  mkfifo((dir + "pipe.avi").c_str(), 0600);
  struct Case {
    const char* name;
    std::string output;
    std::string said;
  } cases[] = {
      {"a folder", dir + "folder.avi", "is a folder"},
      {"a named pipe", dir + "pipe.avi", "The output \"" + dir + "pipe.avi\" is a named pipe, not a regular file"},
      {"a device", "/dev/null", "The output \"/dev/null\" is a device, not a regular file"},
      {"a region off every monitor", "", "is not on any monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args =
        c.output.empty() ? std::vector<std::string>{kCli, "--region", "rect", "5000,5000,100,100", dir + "off.avi"}
                         : Cli({"--duration", "1"}, c.output);
    Child cli(args, dir + "cli.log", Env());
    EXPECT_EQ(cli.Wait(), 1) << cli.Output();
    EXPECT_NE(cli.Output().find(c.said), std::string::npos) << cli.Output();
    EXPECT_EQ(cli.Output().find("recording "), std::string::npos) << "refused before recording: " << cli.Output();
  }
  EXPECT_FALSE(Exists(dir + "off.avi"));
  struct stat st {};
  ASSERT_EQ(stat((dir + "pipe.avi").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the named pipe is left as it was";
}

TEST_F(FaultsE2E, AFolderThatAnotherUserCannotWriteIsRefusedBeforeRecording) {
  // A throwaway user (nobody) records into a folder only root may write.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  chmod(dir.c_str(), 0755);
  const std::string folder = dir + "readonly/";
  mkdir(folder.c_str(), 0755);
  chown(cache.c_str(), 65534, 65534);
  Child probe({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kCli, "--help"},
              dir + "probe.log", Env());
  if (probe.Wait() != 0) GTEST_SKIP() << "cannot run the program as user 65534: " << probe.Output();
  Child cli({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kCli, "--region", "rect",
             "0,0,100,100", "--duration", "1", folder + "out.avi"},
            dir + "cli.log", Env({"HOME=" + cache}));
  const int exit = cli.Wait();
  if (cli.Output().find("X display") != std::string::npos)
    GTEST_SKIP() << "the test X server refuses another user: " << cli.Output();
  EXPECT_EQ(exit, 1) << cli.Output();
  EXPECT_NE(cli.Output().find("cannot be written to"), std::string::npos) << cli.Output();
  EXPECT_EQ(cli.Output().find("recording "), std::string::npos) << cli.Output();
}

TEST_F(FaultsE2E, ASecondRecorderIntoTheSameOutputIsRefused) {
  const std::string out = dir + "shared.avi";
  Child first(Cli({"--duration", "3"}, out), dir + "first.log", Env());
  ASSERT_TRUE(first.WaitForOutput("recording ")) << first.Output();
  Child second(Cli({"--duration", "1"}, out), dir + "second.log", Env());
  EXPECT_EQ(second.Wait(), 1) << second.Output();
  EXPECT_NE(second.Output().find("Another recording is being made into"), std::string::npos) << second.Output();
  ASSERT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_GE(DecodedFrames(out), 20);
}

TEST_F(FaultsE2E, ClosedTerminalOrPipeStillSavesTheRecording) {
  // SIGHUP (the terminal closed) stops and saves like SIGTERM.
  {
    const std::string out = dir + "hup.avi";
    Child cli(Cli({}, out), dir + "hup.log", Env());
    ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cli.Signal(SIGHUP);
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_GE(DecodedFrames(out), 10);
  }
  // A reader that goes away after the first line (SIGPIPE on the status
  // lines) does not end the recording.
  {
    const std::string out = dir + "pipe.avi";
    std::string command;
    for (const std::string& a : Cli({"--duration", "3"}, out)) command += "'" + a + "' ";
    command += "2>&1 | head -1 >/dev/null; echo ${PIPESTATUS[0]} > '" + dir + "pipe.status'";
    Child shell({"/bin/bash", "-c", command}, dir + "pipe.log", Env());
    ASSERT_EQ(shell.Wait(), 0) << shell.Output();
    EXPECT_EQ(Slurp(dir + "pipe.status"), "0\n");
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_GE(DecodedFrames(out), 20);
  }
}

TEST_F(FaultsE2E, TemporaryFilesLieOnTheCacheDiskNotTheRuntimeRamDisk) {
  const std::string runtime = dir + "runtime";
  mkdir(runtime.c_str(), 0700);
  Child cli(Cli({}, dir + "out.avi"), dir + "cli.log", Env({"XDG_RUNTIME_DIR=" + runtime}));
  ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto temps = Glob(cache + "/tessaview/run-*/tmpVideoStream.avi");
  EXPECT_EQ(temps.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat((cache + "/tessaview").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(), 0) << cli.Output();
  EXPECT_TRUE(Glob(cache + "/tessaview/run-*").empty()) << "the run's folder goes with it";
}

TEST_F(FaultsE2E, AFullDiskDuringTheRecordingEndsItAndSavesWhatWasRecorded) {
  // The temporary files on an 8 MB disk fill it in about two seconds; the
  // output has room.
  const std::string small = dir + "small";
  if (!SmallDisk(small, "8m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string out = dir + "out.avi";
  cache = small;
  Child cli(Cli({"--duration", "20"}, out), dir + "cli.log", Env());
  EXPECT_EQ(cli.Wait(), 1) << cli.Output();
  const std::string said = cli.Output();
  EXPECT_NE(said.find("No space left on the device: the first "), std::string::npos) << said;
  EXPECT_NE(said.find("saved " + out), std::string::npos) << said;
  EXPECT_EQ(DecodeErrors(out), "");
  const int frames = DecodedFrames(out);
  EXPECT_GE(frames, 3) << said;
  EXPECT_LE(frames, 30) << said;  // no more than the small disk held
  EXPECT_TRUE(Glob(small + "/tessaview/run-*").empty()) << "the run folder is removed once saved";
}

TEST_F(FaultsE2E, TheXServerDyingEndsTheRecordingAndSavesWhatWasRecorded) {
  OwnScreen screen(640, 480, dir);
  ASSERT_TRUE(screen.Ready()) << screen.Log();
  const std::string out = dir + "out.avi";
  Child cli(Cli({}, out), dir + "cli.log", Env());
  ASSERT_TRUE(cli.WaitForOutput("frames")) << cli.Output();  // the first status line
  std::this_thread::sleep_for(std::chrono::seconds(3));
  screen.Kill();
  EXPECT_EQ(cli.Wait(), 1) << cli.Output();
  const std::string said = cli.Output();
  EXPECT_NE(said.find("The connection to the display was lost: the first "), std::string::npos) << said;
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_GE(Seconds(out, "v:0"), 2.5) << said;
}

// The screen of an Xvfb of its own changes under a recording of a picture
// that moves 25 times a second (the recording looks 50 times a second, so
// every other slot the X server reports nothing changed): a mode half the
// size, or the recorded monitor removed, ends the recording with what was
// recorded before, saved, and a message naming the change; a rectangle the
// smaller screen still holds goes on to the end.
TEST_F(FaultsE2E, AScreenThatChangesUnderARecordingEndsItOrLetsItGoOn) {
  const std::string kSmaller =
      "xrandr --newmode 320x240 6.0 320 336 368 400 240 243 247 250 && xrandr --addmode screen 320x240 && "
      "xrandr --output screen --mode 320x240 --fb 320x240";
  struct Case {
    const char* name;
    std::vector<std::string> region;
    const char* before;  // xrandr's commands before the recording ("" : none)
    std::string change;
    const char* said;  // empty: the recording goes on to its end
  } cases[] = {
      {"the full screen, a smaller mode", {}, "", kSmaller, "The screen changed to 320x240: the first "},
      {"the second monitor, removed",
       {"--monitor", "2"},
       "xrandr --setmonitor '*TVLEFT' 320/85x480/127+0+0 screen && xrandr --setmonitor TVRIGHT 320/85x480/127+320+0 "
       "none",
       "xrandr --delmonitor TVRIGHT",
       "The monitor the recording showed is gone: the first "},
      {"a rectangle the smaller screen holds", {"--region", "rect", "0,0,160,120"}, "", kSmaller, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnScreen screen(640, 480, dir);
    ASSERT_TRUE(screen.Ready()) << screen.Log();
    Child pattern({TV_BINARY_DIR "/tests/helpers/tv-movingpattern", "0", "0", "640", "200", "--interval", "40"},
                  dir + "pattern.log");
    ASSERT_TRUE(pattern.WaitForOutput("ready", 30)) << pattern.Output();
    if (*c.before) {
      ASSERT_EQ(std::system((std::string(c.before) + " >/dev/null 2>&1").c_str()), 0);
    }
    const std::string out = dir + "changed" + std::to_string(n++) + ".avi";
    std::vector<std::string> args = {kCli, "--duration", "8", "--no-frame", "--no-cursor"};
    args.insert(args.end(), c.region.begin(), c.region.end());
    args.push_back(out);
    Child cli(args, dir + "cli.log", Env());
    ASSERT_TRUE(cli.WaitForOutput("frames")) << cli.Output();  // the first status line
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(std::system((c.change + " >/dev/null 2>&1").c_str()), 0);
    const int exit = cli.Wait();
    const std::string said = cli.Output();
    EXPECT_EQ(DecodeErrors(out), "");
    if (!*c.said) {
      EXPECT_EQ(exit, 0) << said;
      EXPECT_GE(Seconds(out, "v:0"), 7.5) << said;
      continue;
    }
    EXPECT_EQ(exit, 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find(" s were saved to " + out + "."), std::string::npos) << said;
    EXPECT_GE(Seconds(out, "v:0"), 1.5) << said;
    EXPECT_LE(Seconds(out, "v:0"), 6.0) << "ended at the change, not frozen to the end: " << said;
  }
}

// The sound server dies 3 s into an 8 s recording with sound: the picture
// goes on, the sound stops there and the rest of it is silence.  The program
// says so once when it happens and again in its last line, and exits 1.
TEST_F(FaultsE2E, TheSoundServerDyingIsSaidAndTheRestOfTheSoundIsSilence) {
  OwnSoundServer sound(dir);
  ASSERT_TRUE(sound.Ready()) << sound.Log();
  const std::string out = dir + "out.avi";
  Child cli(Cli({"--duration", "8", "--audio"}, out), dir + "cli.log", Env());
  ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
  auto soundOnDisk = [&] {
    for (const std::string& f : Glob(cache + "/tessaview/run-*/tmpAudioStream.wav"))
      if (std::filesystem::file_size(f) > 1000) return true;
    return false;
  };
  for (int i = 0; i < 300 && !soundOnDisk(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(soundOnDisk());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  sound.Kill();
  EXPECT_EQ(cli.Wait(), 1) << cli.Output();
  const std::string said = cli.Output();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Sound recording: "), 1u) << "said once when it happened: " << said;
  EXPECT_EQ(count("the sound stopped at "), 2u) << said;
  std::string last = said.substr(0, said.find_last_not_of('\n') + 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last.rfind("saved " + out, 0), 0u) << said;
  EXPECT_NE(last.find("; the sound stopped at "), std::string::npos) << said;
  EXPECT_NE(last.find(" s: the rest is silence"), std::string::npos) << said;
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_GE(Seconds(out, "v:0"), 7.5);
  EXPECT_GE(Seconds(out, "a:0"), 7.5) << "the sound is padded with silence to the picture's end";
}

TEST_F(FaultsE2E, AKilledRecordingIsRecoveredWithPictureAndSound) {
  // 1080p Motion JPEG compressed while recording, with sound, killed at 3 s.
  const std::string out = dir + "killed.avi";
  Child cli({kCli, "--region", "rect", "0,0,1920,1080", "--record-method", "onfly", "--codec", "MJPG", "--audio",
             "--no-frame", out},
            dir + "cli.log", Env());
  ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
  // The 3 s count from the first sound on the disk: on a loaded machine the
  // sound server takes a second or more to deliver its first samples, and
  // what it has not delivered when the program dies is not the program's.
  auto soundOnDisk = [&] {
    for (const std::string& f : Glob(cache + "/tessaview/run-*/tmpAudioStream.wav"))
      if (std::filesystem::file_size(f) > 1000) return true;
    return false;
  };
  for (int i = 0; i < 300 && !soundOnDisk(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(soundOnDisk());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  cli.Signal(SIGKILL);
  cli.Wait();
  EXPECT_FALSE(Exists(out));

  // The next start tells what was left and how to save it.
  Child next({kCli, "--list-codecs"}, dir + "next.log", Env());
  ASSERT_EQ(next.Wait(), 0) << next.Output();
  std::vector<std::string> recover = RecoverArgs(next.Output());
  ASSERT_EQ(recover.size(), 4u) << next.Output();
  EXPECT_EQ(recover[3], out);
  Child saved(recover, dir + "recover.log", Env());
  ASSERT_EQ(saved.Wait(), 0) << saved.Output();
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_GE(Seconds(out, "v:0"), 2.0);
  EXPECT_GE(Seconds(out, "a:0"), 2.0);
  // Saved, the leftover is gone.
  Child after({kCli, "--list-codecs"}, dir + "after.log", Env());
  ASSERT_EQ(after.Wait(), 0);
  EXPECT_EQ(after.Output().find("--recover"), std::string::npos) << after.Output();
}

TEST_F(FaultsE2E, TheDesktopProgramSaysWhenTheDisplayCannotBeOpened) {
  if (!Exists(kApp)) GTEST_SKIP() << "the desktop program is not built";
  for (const char* display : {":987", "garbage!"}) {
    SCOPED_TRACE(display);
    std::vector<std::string> env;
    for (const std::string& var : Env())
      if (var.rfind("DISPLAY=", 0) != 0) env.push_back(var);
    env.push_back(std::string("DISPLAY=") + display);
    Child app({kApp}, dir + "app.log", env);
    EXPECT_EQ(app.Wait(60), 1) << app.Output();
    EXPECT_NE(app.Output().find("Cannot open the X display"), std::string::npos) << app.Output();
  }
}

}  // namespace
}  // namespace tessaview::tests::e2e
