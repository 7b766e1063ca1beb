// What another user of the machine, a damaged or strange file, a signal and a
// power cut can do to a recording and its recovery: nothing that loses or
// exposes it.  The cases with another user run tessaview-cli as an
// unprivileged user (nobody) in a sticky folder anyone may write, as /tmp is,
// with a second unprivileged user planting names in it; they are skipped
// where the machine cannot run programs as other users.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"

namespace tessaview::tests::e2e {
namespace {

constexpr uid_t kRecorder = 65534;  // nobody: the user who records
constexpr uid_t kOther = 64999;     // another user of the same machine

const std::string kShim = TV_SHIM;

std::vector<std::string> AsUser(uid_t uid, std::vector<std::string> args) {
  std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(uid), "--clear-groups"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// 10 frames a second of a small rectangle, no frame around it.
std::vector<std::string> Cli(std::vector<std::string> extra, const std::string& out) {
  std::vector<std::string> args = {kCli,  "--region", "rect", "0,0,320,240", "--mspf",
                                   "100", "--fps",    "10",   "--no-frame"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!out.empty()) args.push_back(out);
  return args;
}

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void WritePrefix(const std::string& bytes, int64_t size, const std::string& path) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::min<int64_t>(size, bytes.size()));
}

struct RecoveryE2E : CliE2E {
  void SetUp() override {
    CliE2E::SetUp();
    cache = dir + "cache";
    mkdir(cache.c_str(), 0700);
    shared = dir + "shared/";
    mkdir(shared.c_str(), 0700);
    chmod(shared.c_str(), 01777);  // anyone may add a name; only its owner may remove it
  }
  std::vector<std::string> Env(std::vector<std::string> extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (var.rfind("XDG_CACHE_HOME=", 0) != 0 && var.rfind("HOME=", 0) != 0) env.push_back(var);
    }
    env.push_back("XDG_CACHE_HOME=" + cache);
    env.push_back("HOME=" + cache);
    for (auto& x : extra) env.push_back(x);
    return env;
  }
  // The recorder runs as nobody: false (the test skipped) where it cannot.
  bool OtherUsers() {
    if (geteuid() != 0) return false;
    chmod(dir.c_str(), 0755);
    if (chown(cache.c_str(), kRecorder, kRecorder) != 0) return false;
    Child probe(AsUser(kRecorder, {kCli, "--help"}), dir + "probe.log", Env());
    return probe.Wait() == 0;
  }
  std::string cache, shared;
};

TEST_F(RecoveryE2E, ANamePlantedBesideTheOutputIsNeverWrittenThrough) {
  if (!OtherUsers()) GTEST_SKIP() << "needs root to run the programs as other users";
  // The recorder's own file, which a link would lead the recording into.
  const std::string precious = shared + "precious.txt";
  std::ofstream(precious) << "precious";
  chown(precious.c_str(), kRecorder, kRecorder);
  chmod(precious.c_str(), 0600);
  struct Case {
    const char* name;
    std::string plant;  // shell command, %s the planted name
  } cases[] = {
      {"a link to the recorder's own file", "ln -s '" + precious + "' \"$0\""},
      {"an empty file anyone may read and write", ": > \"$0\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "out" + std::to_string(n++) + ".avi", out = shared + name;
    Child cli(AsUser(kRecorder, Cli({"--duration", "2"}, out)), dir + "cli.log", Env());
    ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
    if (cli.Output().find("X display") != std::string::npos) GTEST_SKIP() << "the X server refuses another user";
    // The name the save used to write through: the recorder's process id is public.
    const std::string planted = shared + "." + name + "." + std::to_string(cli.Pid()) + ".part";
    Child plant(AsUser(kOther, {"/bin/sh", "-c", "umask 0; " + c.plant, planted}), dir + "plant.log", Env());
    ASSERT_EQ(plant.Wait(), 0) << plant.Output();
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_EQ(Slurp(precious), "precious") << "the recording went through the link";
    struct stat st {};
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kRecorder) << "the output is the other user's file";
    EXPECT_EQ(st.st_mode & 0002, 0u);
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_GE(DecodedFrames(out), 10);
    ASSERT_EQ(lstat(planted.c_str(), &st), 0) << "what the other user planted is left alone";
    EXPECT_EQ(st.st_uid, kOther);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_size, 0) << "the recording was written into the other user's file";
    }
  }
}

TEST_F(RecoveryE2E, ALockNameTakenByAnotherUserIsRefusedBeforeRecording) {
  if (!OtherUsers()) GTEST_SKIP() << "needs root to run the programs as other users";
  struct Case {
    const char* name;
    std::string plant;
    const char* said;
  } cases[] = {
      {"a symbolic link", "ln -s /nonexistent \"$0\"", "is a symbolic link"},
      {"the other user's file", ": > \"$0\"", "belongs to another user"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "locked" + std::to_string(n++) + ".avi", out = shared + name;
    const std::string lock = shared + "." + name + ".lock";
    Child plant(AsUser(kOther, {"/bin/sh", "-c", "umask 0; " + c.plant, lock}), dir + "plant.log", Env());
    ASSERT_EQ(plant.Wait(), 0) << plant.Output();
    Child cli(AsUser(kRecorder, Cli({"--duration", "1"}, out)), dir + "cli.log", Env());
    const int exit = cli.Wait();
    if (cli.Output().find("X display") != std::string::npos) GTEST_SKIP() << "the X server refuses another user";
    EXPECT_EQ(exit, 1) << cli.Output();
    EXPECT_NE(cli.Output().find(c.said), std::string::npos) << cli.Output();
    EXPECT_NE(cli.Output().find(lock), std::string::npos) << "names the file: " << cli.Output();
    EXPECT_EQ(cli.Output().find("recording 320x240"), std::string::npos)
        << "refused before recording: " << cli.Output();
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(RecoveryE2E, OutputNamesUpToTheFolderLimitAreSavedAndLongerOnesRefusedBeforeRecording) {
  for (size_t length : {size_t{244}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string out = dir + std::string(length - 4, 'n') + ".avi";
    Child cli(Cli({"--duration", "1"}, out), dir + "cli.log", Env());
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_TRUE(Glob(dir + ".*.lock").empty()) << "no lock is left beside it";
    EXPECT_TRUE(Glob(dir + ".*.part").empty()) << "no new file is left beside it";
    unlink(out.c_str());
  }
  Child cli(Cli({"--duration", "1"}, dir + std::string(252, 'n') + ".avi"), dir + "cli.log", Env());
  EXPECT_EQ(cli.Wait(), 1) << cli.Output();
  EXPECT_NE(cli.Output().find("The output name is too long: 256 bytes"), std::string::npos) << cli.Output();
  EXPECT_EQ(cli.Output().find("recording 320x240"), std::string::npos) << cli.Output();
}

// A leftover in the private folder made from a finished recording.
std::string MakeLeftover(RecoveryE2E& t, const std::string& name) {
  const std::string source = t.dir + "source.avi";
  if (!t.Exists(source)) {
    Child cli(Cli({"--duration", "1"}, source), t.dir + "source.log", t.Env());
    EXPECT_EQ(cli.Wait(), 0) << cli.Output();
  }
  const std::string folder = t.cache + "/tessaview/" + name + "/";
  mkdir((t.cache + "/tessaview").c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "tmpVideoStream.avi", std::ios::binary) << Slurp(source);
  std::ofstream(folder + "output") << t.dir << "meant.avi\nsound\n";
  return folder;
}

TEST_F(RecoveryE2E, RecoverRefusesANamedPipeAtOnceAndCanBeInterrupted) {
  // A named pipe to recover: refused at once (an open for reading would wait
  // for a writer for ever).
  const std::string pipe = dir + "pipe.avi";
  mkfifo(pipe.c_str(), 0600);
  {
    Child cli({kCli, "--recover", pipe, dir + "out.avi"}, dir + "pipe.log", Env());
    EXPECT_EQ(cli.Wait(20), 1) << cli.Output();
    EXPECT_NE(cli.Output().find("is not a regular file"), std::string::npos) << cli.Output();
  }
  // A named pipe as the sound beside a good picture: the picture is saved,
  // and the status and the message say the sound is not.
  {
    const std::string folder = MakeLeftover(*this, "kept-pipe01");
    mkfifo((folder + "tmpAudioStream.wav").c_str(), 0600);
    Child cli({kCli, "--recover", folder + "tmpVideoStream.avi", dir + "picture.avi"}, dir + "sound.log", Env());
    EXPECT_EQ(cli.Wait(20), 4) << cli.Output();
    EXPECT_NE(cli.Output().find("is not a regular file"), std::string::npos) << cli.Output();
    EXPECT_EQ(DecodeErrors(dir + "picture.avi"), "");
    EXPECT_TRUE(Exists(folder + "tmpVideoStream.avi")) << "kept for another try";
  }
  // Ctrl+C while the disk is slow to take the saved file: the recovery ends,
  // nothing is written and no half-written file is left.
  {
    const std::string folder = MakeLeftover(*this, "kept-slow01");
    Child cli({kCli, "--recover", folder + "tmpVideoStream.avi", dir + "slow.avi"}, dir + "slow.log",
              Env({"LD_PRELOAD=" + kShim, "TV_SHIM_SLOW_SYNC_MS=60000"}));
    for (int i = 0; i < 500 && Glob(dir + ".slow.avi.*.part").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(Glob(dir + ".slow.avi.*.part").empty()) << cli.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(20), 3) << cli.Output();
    EXPECT_NE(cli.Output().find("cancelled; nothing was saved"), std::string::npos) << cli.Output();
    EXPECT_FALSE(Exists(dir + "slow.avi"));
    EXPECT_TRUE(Glob(dir + ".slow.avi.*.part").empty());
    EXPECT_TRUE(Exists(folder + "tmpVideoStream.avi"));
  }
}

// A power cut keeps of each file what was pushed to the disk before it
// (fsync/fdatasync, logged by the shim); what the program had handed to the
// system (the file's size, looked at every 10 ms) is what a kill keeps.
// At 20 random moments of a recording with sound, what --recover gives back
// from the files as the cut left them holds at least what was handed over a
// second before the cut.
TEST_F(RecoveryE2E, APowerCutLosesAtMostTheLastSecond) {
  const std::string log = dir + "sync.log";
  Child cli(Cli({"--audio"}, dir + "cut.avi"), dir + "cli.log",
            Env({"LD_PRELOAD=" + kShim, "TV_SHIM_SYNC_LOG=" + log}));
  ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
  struct Sample {
    int64_t at, video, sound;
  };
  std::vector<Sample> samples;
  std::string video, sound;
  int64_t soundFrom = -1;
  const int64_t until = NowNs() + int64_t{20} * 1000000000;
  while (NowNs() < until && cli.Running()) {
    if (video.empty()) {
      const auto found = Glob(cache + "/tessaview/run-*/tmpVideoStream.avi");
      if (!found.empty()) {
        video = found[0];
        sound = video.substr(0, video.rfind('/') + 1) + "tmpAudioStream.wav";
      }
    }
    if (!video.empty()) {
      const Sample s{NowNs(), std::max<int64_t>(0, SizeOf(video)), std::max<int64_t>(0, SizeOf(sound))};
      samples.push_back(s);
      // Eight seconds from the first sound on the disk (a loaded sound
      // server may take a while to deliver it).
      if (soundFrom < 0 && s.sound > 1000) soundFrom = s.at;
      if (soundFrom >= 0 && s.at - soundFrom > int64_t{8} * 1000000000) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(soundFrom, 0) << cli.Output();
  cli.Signal(SIGKILL);
  cli.Wait();
  const int64_t cutEnd = samples.back().at;
  const std::string videoBytes = Slurp(video), soundBytes = Slurp(sound);

  struct Synced {
    int64_t at, size;
    std::string path;
  };
  std::vector<Synced> synced;
  {
    std::ifstream in(log);
    Synced s;
    while (in >> s.at >> s.size && std::getline(in >> std::ws, s.path)) synced.push_back(s);
  }
  auto durable = [&](const std::string& path, int64_t at) {
    int64_t size = 0;
    for (const Synced& s : synced)
      if (s.path == path && s.at <= at) size = std::max(size, s.size);
    return size;
  };
  auto written = [&](int64_t at, bool isVideo) {
    int64_t size = 0;
    for (const Sample& s : samples)
      if (s.at <= at) size = isVideo ? s.video : s.sound;
    return size;
  };
  // The run folder's entry and the files' entries reach the disk too.
  const std::string runFolder = video.substr(0, video.rfind('/'));
  EXPECT_TRUE(std::any_of(synced.begin(), synced.end(), [&](const Synced& s) { return s.path == runFolder; }))
      << "the run folder was never pushed to the disk";

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(soundFrom + int64_t{1500} * 1000000, cutEnd);
  // Recovers prefixes of the two files as a leftover of ours would hold them.
  auto recover = [&](const std::string& name, int64_t videoSize, int64_t soundSize, double& pictureSeconds,
                     double& soundSeconds) {
    const std::string folder = dir + name + "/";
    mkdir(folder.c_str(), 0700);
    WritePrefix(videoBytes, videoSize, folder + "tmpVideoStream.avi");
    WritePrefix(soundBytes, soundSize, folder + "tmpAudioStream.wav");
    std::ofstream(folder + "output") << dir << "cut.avi\nsound\n";
    const std::string out = dir + name + ".avi";
    Child r({kCli, "--recover", folder + "tmpVideoStream.avi", out}, dir + name + ".log", Env());
    EXPECT_EQ(r.Wait(), 0) << r.Output();
    pictureSeconds = Seconds(out, "v:0");
    soundSeconds = Seconds(out, "a:0");
  };
  for (int i = 0; i < 20; ++i) {
    const int64_t at = moment(random);
    SCOPED_TRACE("cut " + std::to_string(i) + " at " + std::to_string((at - soundFrom) / 1000000) +
                 " ms after the first sound");
    const int64_t a_second_before = at - int64_t{1000} * 1000000;
    // On the disk at the cut: at least what was handed over a second before.
    EXPECT_GE(durable(video, at), written(a_second_before, true));
    EXPECT_GE(durable(sound, at), written(a_second_before, false));
    double cutPicture = 0, cutSound = 0, refPicture = 0, refSound = 0;
    recover("cut" + std::to_string(i), durable(video, at), durable(sound, at), cutPicture, cutSound);
    recover("ref" + std::to_string(i), written(a_second_before, true), written(a_second_before, false), refPicture,
            refSound);
    EXPECT_GT(refPicture, 0.0);
    EXPECT_GE(cutPicture + 1e-6, refPicture);
    EXPECT_GE(cutSound + 1e-6, refSound);
  }
}

}  // namespace
}  // namespace tessaview::tests::e2e
