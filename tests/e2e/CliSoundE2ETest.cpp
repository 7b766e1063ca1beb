// tessaview-cli with the test environment's sound server: the recording
// inputs and formats it lists, the input and volume it sets (as pactl sees
// them), and the sound stream of a recording (as ffprobe sees it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/E2ESupport.h"

using namespace tessaview::tests::e2e;

namespace {

const std::string kCli = TV_BINARY_DIR "/cli/tessaview-cli";
// The pattern window: 160 x 120 at (200, 150).
constexpr int kX = 200, kY = 150, kW = 160, kH = 120;
const std::string kRect = "200,150,160,120";

// The test server's default source: the monitor of the null sink.
const std::string kMonitor = "Monitor of Tessaview_Test_Sink";

int SourceVolumePercent(const std::string& source) {
  const std::string said = Shell("pactl get-source-volume " + source);
  size_t pct = said.find('%');
  size_t from = said.rfind(' ', pct);
  return pct == std::string::npos || from == std::string::npos ? -1 : std::atoi(said.c_str() + from + 1);
}

// A scratch folder; the test server's source as it was after each test.
struct CliSoundE2E : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/tv-cli-sound-e2e.XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
  }
  void TearDown() override {
    std::system("pactl set-source-volume tv_null.monitor 100%");
    std::system("pactl set-default-source tv_null.monitor");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

}  // namespace

TEST_F(CliSoundE2E, ListsTheInputsAndTheFormatsAndSetsInputAndVolume) {
  Child list({kCli, "--list-audio", "--audio-input", kMonitor, "--audio-volume", "40"}, dir + "list.log");
  ASSERT_EQ(list.Wait(), 0) << list.Output();
  const std::string said = list.Output();
  EXPECT_EQ(SourceVolumePercent("tv_null.monitor"), 40);
  EXPECT_EQ(Shell("pactl get-default-source"), "tv_null.monitor\n");
  // The selected input is marked and shows the volume just set; the
  // recording destination comes last.
  size_t monitor = said.find("  * " + kMonitor);
  size_t control = said.find("Recording Control");
  ASSERT_NE(monitor, std::string::npos) << said;
  EXPECT_NE(said.find("volume 40", monitor), std::string::npos) << said;
  ASSERT_NE(control, std::string::npos) << said;
  EXPECT_LT(monitor, control);
  // Twenty formats, numbered as --audio-format takes them.
  for (auto [number, text] : {std::pair{" 1  8000:8:mono ", "PCM: 8.000 kHz, 8 Bit, Mono\n"},
                              {" 16  44100:16:stereo ", "PCM: 44.100 kHz, 16 Bit, Stereo\n"},
                              {" 20  48000:16:stereo ", "PCM: 48.000 kHz, 16 Bit, Stereo\n"}}) {
    size_t at = said.find(number);
    ASSERT_NE(at, std::string::npos) << number << "\n" << said;
    EXPECT_EQ(said.find(text, at), said.find('\n', at) + 1 - std::string(text).size()) << number << "\n" << said;
  }
  EXPECT_EQ(said.find("  21  "), std::string::npos) << said;

  Child unknown({kCli, "--list-audio", "--audio-input", "Moon"}, dir + "unknown.log");
  EXPECT_EQ(unknown.Wait(), 2);
  EXPECT_NE(unknown.Output().find("there is no sound input 'Moon'; the inputs are '"), std::string::npos)
      << unknown.Output();
  EXPECT_NE(unknown.Output().find("'" + kMonitor + "'"), std::string::npos) << unknown.Output();
}

TEST_F(CliSoundE2E, RecordsTheSoundInTheChosenFormat) {
  PatternWindow pattern(kX, kY, kW, kH, dir);
  ASSERT_TRUE(pattern.Ready());
  struct Case {
    const char* format;
    const char* codec;
    const char* rate;
    const char* channels;
  } cases[] = {{"44100:16:stereo", "pcm_s16le", "44100", "2"}, {"9", "pcm_u8", "22050", "1"}};
  for (auto& c : cases) {
    const std::string out = dir + "sound.avi";
    Child cli({kCli, "--region", "rect", kRect, "--duration", "2", "--audio", "--audio-format", c.format, out},
              dir + "cli.log");
    ASSERT_EQ(cli.Wait(), 0) << cli.Output();
    auto sound = Probe(out, "a:0");
    EXPECT_EQ(sound["codec_name"], c.codec) << c.format;
    EXPECT_EQ(sound["sample_rate"], c.rate) << c.format;
    EXPECT_EQ(sound["channels"], c.channels) << c.format;
    // Sound was recorded (how much the idle test sink yields on a loaded
    // machine varies: it skips time when its thread wakes late).
    EXPECT_GT(std::atoi(sound["nb_frames"].c_str()), 0) << c.format;
    EXPECT_EQ(Probe(out)["width"], "160");
  }
}
