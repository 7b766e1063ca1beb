// tessaview-cli recording files to send (MP4, Matroska, WebM) under Xvfb with
// the test sound server: ffprobe judges the codecs, the pixel format, the
// index before the data, the duration and the sound against the picture, and
// headless Chromium plays each to its end; a recording killed with SIGKILL is
// recovered into the type it was meant for.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/e2e/CliE2E.h"
#include "tests/e2e/E2ESupport.h"

namespace tessaview::tests::e2e {
namespace {

constexpr double kFrame = 1.0 / 25;

// 25 frames a second of the pattern window, with sound.
std::vector<std::string> Cli(std::vector<std::string> extra, const std::string& out) {
  std::vector<std::string> args = {kCli,    "--region", "rect",    "200,150,160,120", "--mspf",     "40",
                                   "--fps", "25",       "--audio", "--yes",           "--no-frame", "--no-cursor"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(out);
  return args;
}

// The recorded time of the program's "saved" line.
double Recorded(const std::string& said) {
  int h = -1, m = -1, s = -1, ms = -1;
  const size_t at = said.find("dropped, ");
  if (at == std::string::npos || std::sscanf(said.c_str() + at, "dropped, %d : %d : %d : %d", &h, &m, &s, &ms) != 4)
    return -1;
  return h * 3600 + m * 60 + s + ms / 1000.0;
}

// What headless Chromium saw of each file (tests/browser/play.js): one line
// of JSON per file, in the order given.
std::vector<std::string> PlayInBrowser(const std::vector<std::string>& files) {
  std::string command = "node '" TV_SOURCE_DIR "/tests/browser/play.js'";
  for (const auto& f : files) command += " '" + f + "'";
  std::istringstream lines(Shell(command + " 2>&1"));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) seen.push_back(line);
  return seen;
}

// A number of the browser's JSON line ("duration" -> 2.04); -1 when absent.
double Field(const std::string& json, const std::string& name) {
  const size_t at = json.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 3);
}

// The browser played the file to its end at 160 x 120, with sound, for
// about `seconds`.
void ExpectPlayed(const std::string& json, double seconds) {
  EXPECT_NE(json.find("\"ended\":true"), std::string::npos) << json;
  EXPECT_EQ(Field(json, "width"), 160) << json;
  EXPECT_EQ(Field(json, "height"), 120) << json;
  EXPECT_GT(Field(json, "soundBytes"), 0) << json;
  EXPECT_NEAR(Field(json, "duration"), seconds, 0.06) << json;
}

struct SendE2E : CliE2E {
  void SetUp() override {
    CliE2E::SetUp();
    cache = dir + "cache";
    mkdir(cache.c_str(), 0700);
  }
  std::vector<std::string> Env() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      if (var.rfind("XDG_CACHE_HOME=", 0) != 0) env.push_back(var);
    }
    env.push_back("XDG_CACHE_HOME=" + cache);
    return env;
  }
  std::string cache;
};

TEST_F(SendE2E, EachTypeHoldsItsCodecsInTimeWithTheSound) {
  PatternWindow pattern(200, 150, 160, 120, dir);
  ASSERT_TRUE(pattern.Ready());
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* video;
    const char* sound;
  } cases[] = {
      // Compressed on the fly: the packets are copied.
      {"onfly.mp4", {"--record-method", "onfly", "--codec", "H264", "--quality", "7000"}, "h264", "aac"},
      // Uncompressed: coded at the save.
      {"plain.mkv", {"--audio-format", "48000:16:stereo"}, "h264", "aac"},
      // Losslessly compressed on the fly: coded at the save.
      {"zmbv.webm", {"--record-method", "onfly", "--codec", "ZMBV"}, "vp9", "opus"},
  };
  std::vector<std::string> files;
  std::vector<double> durations;
  for (const auto& c : cases) {
    const std::string out = dir + c.name;
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--duration", "2"});
    Child cli(Cli(options, out), dir + "cli.log", Env());
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    const double recorded = Recorded(cli.Output());
    ASSERT_GE(recorded, 2.0) << cli.Output();

    auto video = Probe(out, "v:0");
    auto sound = Probe(out, "a:0");
    EXPECT_EQ(video["codec_name"], c.video) << c.name;
    EXPECT_EQ(video["pix_fmt"], "yuv420p") << c.name;
    EXPECT_EQ(video["width"], "160") << c.name;
    EXPECT_EQ(sound["codec_name"], c.sound) << c.name << "\n" << cli.Output();
    const std::string format = Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'");
    // The last frame lasts until the end of its slot, as in the AVI: the
    // recorded time to one slot (WebM adds Opus's few ms of pre-skip).
    EXPECT_NEAR(std::atof(format.c_str()), recorded + kFrame / 2, kFrame / 2 + 0.01)
        << c.name << ", recorded " << recorded;
    // The sound starts with the picture and ends with it.
    const double videoStart = std::atof(video["start_time"].c_str()),
                 soundStart = std::atof(sound["start_time"].c_str());
    EXPECT_NEAR(soundStart, videoStart, 0.02) << c.name;
    const std::string packets = Shell(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time "
        "-of csv=p=0 '" +
        out + "'");
    double lastPts = 0, lastDuration = 0;
    std::istringstream lines(packets);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) {
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &lastPts, &lastDuration), 2) << line;
      }
    EXPECT_NEAR(lastPts + lastDuration, recorded, kFrame + 0.025) << c.name << ": the sound's end";
    if (std::string(c.name).ends_with(".mp4")) {
      const std::string bytes = Slurp(out);
      EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "the index comes before the data";
    }
    EXPECT_EQ(DecodeErrors(out), "") << c.name;
    files.push_back(out);
    durations.push_back(std::atof(format.c_str()));
  }
  // A real player: each plays to its end in the browser, with its sound.
  const auto seen = PlayInBrowser(files);
  ASSERT_EQ(seen.size(), files.size()) << (seen.empty() ? std::string() : seen[0]);
  for (size_t i = 0; i < seen.size(); ++i) ExpectPlayed(seen[i], durations[i]);
}

TEST_F(SendE2E, ACompressorTheTypeCannotHoldIsRefusedBeforeRecording) {
  const std::string out = dir + "msvc.mp4";
  Child cli(Cli({"--record-method", "onfly", "--codec", "MSVC", "--duration", "1"}, out), dir + "cli.log", Env());
  EXPECT_NE(cli.Wait(), 0);
  EXPECT_NE(cli.Output().find("A MP4 file cannot hold MS Video Codec"), std::string::npos) << cli.Output();
  EXPECT_FALSE(Exists(out));
}

TEST_F(SendE2E, AKilledRecordingIsRecoveredAsTheMp4ItWasMeantFor) {
  const std::string out = dir + "killed.mp4";
  Child cli(Cli({"--record-method", "onfly", "--codec", "H264", "--quality", "7000", "--duration", "60"}, out),
            dir + "cli.log", Env());
  ASSERT_TRUE(cli.WaitForOutput("recording ")) << cli.Output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  cli.Signal(SIGKILL);
  cli.Wait();
  ASSERT_FALSE(Exists(out));
  const auto found = Glob(cache + "/tessaview/run-*/tmpVideoStream.avi");
  ASSERT_EQ(found.size(), 1u);

  Child recover({kCli, "--recover", found[0]}, dir + "recover.log", Env());
  ASSERT_EQ(recover.Wait(), 0) << recover.Output();
  auto video = Probe(out, "v:0");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(Probe(out, "a:0")["codec_name"], "aac");
  // All but the last second of the three.
  EXPECT_GE(std::atof(video["duration"].c_str()), 2.0);
  const std::string bytes = Slurp(out);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  EXPECT_EQ(DecodeErrors(out), "");
  const auto seen = PlayInBrowser({out});
  ASSERT_EQ(seen.size(), 1u);
  // The sound may go on a little past the last frame that reached the disk.
  ExpectPlayed(seen[0],
               std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'").c_str()));
}

}  // namespace
}  // namespace tessaview::tests::e2e
