// The camera's recording inputs on the test environment's sound server, as
// pactl sees them.
#include <gtest/gtest.h>

#include "platform/pulse/PulseMixer.h"
#include "tests/integration/sound/SoundTestKit.h"
#include "tests/unit/engine/CameraFixture.h"

namespace tessaview::engine {
namespace {

using soundtest::Shell;

// Splits text at each newline and drops empty lines; a last line without a trailing newline is
// still kept, so "a\n\nb" gives {"a", "b"} and "a\n" gives {"a"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(PulseMixer, InputsSelectionAndVolumeAsTheServerSeesThem) {
  // The output of load-module, the new module's index, is kept so the sink can be unloaded at the
  // end.
  std::string module =
      Shell("pactl load-module module-null-sink sink_name=tv_second sink_properties=device.description=Second_Sink");
  platform::pulse::PulseMixer mixer;
  test::CameraRig rig;
  rig.mixer = &mixer;
  auto& cam = rig.Build();

  // The sources in index order, then the destination.
  auto expected = Lines(Shell("pactl list sources | sed -n 's/^[[:space:]]*Description: //p'"));
  expected.push_back("Recording Control");
  auto names = cam.AudioInputNames();
  EXPECT_EQ(names, expected);
  // At least the test sink's monitor, the second sink's monitor and the destination.
  ASSERT_GE(names.size(), 3u);
  std::string second = "Monitor of Second_Sink";
  auto at = std::find(names.begin(), names.end(), second);
  ASSERT_NE(at, names.end());
  auto secondIndex = static_cast<int32_t>(at - names.begin());
  // Before any choice the index points at the test environment's own sink monitor.
  EXPECT_EQ(names[static_cast<size_t>(cam.GetAudioInputIndex())], "Monitor of Tessaview_Test_Sink");

  cam.SetAudioInput(second);
  // Choosing an input makes its source the server's default; pactl prints the name with a newline.
  EXPECT_EQ(Shell("pactl get-default-source"), "tv_second.monitor\n");
  EXPECT_EQ(cam.GetAudioInputIndex(), secondIndex);
  // Listing the inputs again keeps the index on the chosen input.
  cam.AudioInputNames();
  EXPECT_EQ(cam.GetAudioInputIndex(), secondIndex);

  cam.SetAudioInputVolume(second, 30);
  EXPECT_NE(Shell("pactl get-source-volume tv_second.monitor").find(" 30% "), std::string::npos)
      << Shell("pactl get-source-volume tv_second.monitor");
  cam.AudioInputNames();
  // After a new listing, the stored info reads back the volume the server now holds.
  EXPECT_EQ(cam.GetAudioInfo()[static_cast<size_t>(secondIndex)].AudioInputVolume, 30);
  EXPECT_TRUE(cam.GetAudioInfo()[static_cast<size_t>(secondIndex)].AudioInputEnabled);
  EXPECT_FALSE(cam.GetAudioInfo().back().AudioInputEnabled);  // the destination has no volume

  // Puts the default source back and unloads the second sink, so later tests see the starting
  // server.
  Shell("pactl set-default-source tv_null.monitor");
  Shell("pactl unload-module " + module);
}

// Two sinks that share a description give two inputs the user can tell
// apart, and each choice reaches its own source.
TEST(PulseMixer, InputsSharingADescriptionAreToldApart) {
  // Two null sinks with the same description "Dup".
  std::vector<std::string> modules;
  for (const char* sink : {"tv_dup1", "tv_dup2"})
    modules.push_back(Shell(std::string("pactl load-module module-null-sink sink_name=") + sink +
                            " sink_properties=device.description=Dup"));
  platform::pulse::PulseMixer mixer;
  test::CameraRig rig;
  rig.mixer = &mixer;
  auto& cam = rig.Build();

  const auto names = cam.AudioInputNames();
  for (const char* source : {"tv_dup1.monitor", "tv_dup2.monitor"}) {
    SCOPED_TRACE(source);
    // A duplicated description gets its source name in parentheses.
    const std::string name = std::string("Monitor of Dup (") + source + ")";
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
    cam.SetAudioInput(name);
    EXPECT_EQ(Shell("pactl get-default-source"), std::string(source) + "\n");
    EXPECT_EQ(names[static_cast<size_t>(cam.GetAudioInputIndex())], name);
  }
  // The bare shared name is never listed.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Monitor of Dup"), 0);

  Shell("pactl set-default-source tv_null.monitor");
  for (const std::string& m : modules) Shell("pactl unload-module " + m);
}

}  // namespace
}  // namespace tessaview::engine
