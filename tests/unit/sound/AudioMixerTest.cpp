// The mixer object model over a mixer written down as data.
#include <gtest/gtest.h>

#include "audio/scWaveMixer.h"
#include "platform/EventLoop.h"
#include "platform/fake/FakeMixer.h"

namespace tessaview::audio {
namespace {

using platform::fake::FakeMixer;
namespace Kind = platform::MixerControlKind;

// A source line with a volume control of the given maximum holding raw, and a mute control holding
// 0.
FakeMixer::Line Source(const std::string& name, uint32_t raw = 32768, uint32_t maximum = 65535) {
  return {
      name, platform::MixerComponent::SrcMicrophone, {{Kind::Volume, maximum, {raw}, {}}, {Kind::Mute, 1, {0}, {}}}};
}

// Sources Microphone and Line In; destination "Recording Control" with a
// multiplexer that selects Line In.
FakeMixer::Device RecordingDevice(const std::string& name = "Card") {
  // Its multiplexer item values {0, 1} mark the second item, Line In, as selected; the volume
  // control holds 80 of 100.
  FakeMixer::Destination rec;
  rec.line = {"Recording Control",
              platform::MixerComponent::DstWaveIn,
              {{Kind::Mux, 1, {0, 1}, {"Microphone", "Line In"}}, {Kind::Volume, 100, {80}, {}}}};
  rec.sources = {Source("Microphone"), Source("Line In")};
  FakeMixer::Destination play;
  // The playback destination has no controls, so tests can reach the paths for missing controls.
  play.line = {"Playback Control", platform::MixerComponent::DstSpeakers, {}};
  return {name, {rec, play}};
}

TEST(AudioMixer, OpensDeviceZeroDestinationZeroWithItsLines) {
  FakeMixer fake;
  fake.devices = {RecordingDevice()};
  TAudioMixer m(fake);
  EXPECT_EQ(m.MixerName(), "Card");
  EXPECT_EQ(m.DestinationName(), "Recording Control");
  EXPECT_EQ(m.DestinationCount(), 2);
  ASSERT_EQ(m.LineCount(), 2);
  EXPECT_EQ(m.GetLines(0).Name(), "Microphone");
  EXPECT_EQ(m.GetLines(1).ID(), 1);
  EXPECT_EQ(m.Master().ID(), -1);
  EXPECT_EQ(m.Master().ComponentType(), TMixerLineComponentType::cmDstWaveIn);
  EXPECT_EQ(m.GetLines(0).ComponentType(), TMixerLineComponentType::cmSrcMicrophone);
  EXPECT_TRUE(m.GetLines(0).Flags().Contains(TMixerLineFlag::lfSource));
  // The multiplexer shows up as a select control; the destination has no mute control.
  EXPECT_TRUE(m.Master().AvailableControls().Contains(TMixerControlType::mcSelect));
  EXPECT_FALSE(m.Master().AvailableControls().Contains(TMixerControlType::mcMute));
}

TEST(AudioMixer, VolumeScaleAndClamping) {
  FakeMixer fake;
  fake.devices = {RecordingDevice()};
  TAudioMixer m(fake);
  auto& mic = m.GetLines(0);
  // Volumes are percentages of the control maximum: 32768 * 100 / 65535 is about 50.
  EXPECT_EQ(mic.Volume(), 50);  // 32768 of 65535
  struct Case {
    int32_t write;
    uint32_t stored;
  } cases[] = {{50, 32768}, {150, 65535}, {-5, 0}, {100, 65535}, {1, 655}};
  for (const auto& c : cases) {
    mic.SetVolume(c.write);
    EXPECT_EQ(fake.devices[0].destinations[0].sources[0].controls[0].values[0], c.stored) << c.write;
  }
  // A maximum of 0 leaves nothing to scale by, so Volume reports -1; a new mixer is built so it
  // sees the changed data.
  fake.devices[0].destinations[0].sources[1].controls[0].maximum = 0;
  TAudioMixer zero(fake);
  EXPECT_EQ(zero.GetLines(1).Volume(), -1);
}

TEST(AudioMixer, MissingControlsAndFailures) {
  FakeMixer fake;
  fake.devices = {RecordingDevice()};
  TAudioMixer m(fake);
  EXPECT_TRUE(m.Master().Mute());  // no mute control reads as muted
  // Code 1025 is expected whenever a line lacks the control that is asked for.
  EXPECT_EQ(m.Master().LastError(), 1025u);
  auto& play = m;  // the playback destination has no controls at all
  // play is the same mixer; switching to destination 1 makes Master() the playback line.
  play.SetDestinationID(1);
  EXPECT_EQ(play.Master().Volume(), -1);
  EXPECT_EQ(play.Master().SelectedLine(), -1);
  EXPECT_EQ(play.Master().LastError(), 1025u);
  play.SetDestinationID(0);
  // Makes every value read fail, which the line reports as volume -1, muted, and error 1.
  fake.failGetValues = platform::WaveResult::Error;
  EXPECT_EQ(m.GetLines(0).Volume(), -1);
  EXPECT_TRUE(m.GetLines(0).Mute());
  EXPECT_EQ(m.GetLines(0).LastError(), 1u);
}

TEST(AudioMixer, SelectorMapsItemsToLinesByName) {
  FakeMixer fake;
  fake.devices = {RecordingDevice()};
  {
    TAudioMixer m(fake);
    EXPECT_EQ(m.Master().SelectedLine(), 1);
    EXPECT_EQ(m.Master().LastError(), 11u);  // a successful read still leaves 11
    m.Master().SetSelectedLine(0);
    EXPECT_EQ(fake.devices[0].destinations[0].line.controls[0].values, (std::vector<uint32_t>{1, 0}));
    m.Master().SetSelectedLine(7);
    EXPECT_EQ(m.Master().LastError(), 11u);
  }
  // Items in another order than the lines: still by name.
  fake.devices[0].destinations[0].line.controls[0].texts = {"Line In", "Microphone"};
  fake.devices[0].destinations[0].line.controls[0].values = {1, 0};
  {
    TAudioMixer m(fake);
    EXPECT_EQ(m.Master().SelectedLine(), 1);
  }
  // A mixer control wins over a multiplexer.
  fake.devices[0].destinations[0].line.controls.push_back({Kind::Mixer, 1, {1, 0}, {"Microphone", "Line In"}});
  {
    TAudioMixer m(fake);
    EXPECT_EQ(m.Master().SelectedLine(), 0);
  }
  // Names that match no line.
  fake.devices[0].destinations[0].line.controls = {{Kind::Mux, 1, {1, 0}, {"Mic", "Aux"}}};
  {
    TAudioMixer m(fake);
    // Neither Mic nor Aux names a line, so no line reads as selected, and writes leave the values
    // unchanged.
    EXPECT_EQ(m.Master().SelectedLine(), -1);
    m.Master().SetSelectedLine(1);
    EXPECT_EQ(m.Master().LastError(), 11u);
    EXPECT_EQ(fake.devices[0].destinations[0].line.controls[0].values, (std::vector<uint32_t>{1, 0}));
  }
}

TEST(AudioMixer, DeviceAndDestinationChoice) {
  FakeMixer fake;
  fake.devices = {RecordingDevice("Alpha"), RecordingDevice("Beta")};
  // Beta keeps only its Microphone source, so LineCount shows which device is open.
  fake.devices[1].destinations[0].sources.pop_back();
  TAudioMixer m(fake);
  m.SetMixerID(5);  // beyond the devices: nothing
  EXPECT_EQ(m.MixerID(), 0u);
  // Device names match regardless of case.
  m.SetMixerName("bEtA");
  EXPECT_EQ(m.MixerID(), 1u);
  EXPECT_EQ(m.LineCount(), 1);
  m.SetDestinationID(9);  // beyond the destinations: destination 0
  EXPECT_EQ(m.DestinationID(), 0u);
  EXPECT_EQ(m.DestinationName(), "Recording Control");
  m.SetDestinationName("playback control");
  EXPECT_EQ(m.DestinationID(), 1u);
  std::vector<std::string> names{"kept"};
  // FetchMixerNames appends to the vector instead of replacing it, and returns the number of
  // devices.
  EXPECT_EQ(m.FetchMixerNames(names), 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "Alpha", "Beta"}));
  uint32_t dest = 77;
  int32_t line = 77;
  // On failure, both out parameters keep their earlier values.
  EXPECT_FALSE(m.FindMixerLine(TMixerLineComponentType::cmSrcSynthesizer, dest, line));
  EXPECT_EQ(dest, 77u);
  EXPECT_EQ(line, 77);
  EXPECT_TRUE(m.FindMixerLine(TMixerLineComponentType::cmSrcMicrophone, dest, line));
  EXPECT_EQ(line, 0);
}

TEST(AudioMixer, ChangeNoticesArriveOnTheUiThread) {
  platform::EventLoop loop;
  FakeMixer fake;
  fake.devices = {RecordingDevice()};
  TAudioMixer m(fake, &loop);
  std::vector<std::string> seen;
  m.OnLineChange = [&](TAudioMixer&, TAudioMixerLine& l) { seen.push_back("line " + l.Name()); };
  m.OnControlChange = [&](TAudioMixer&, TAudioMixerLine& l, TMixerControlType k) {
    seen.push_back("control " + l.Name() + " " + std::to_string(static_cast<int>(k)));
  };
  uint32_t lineIn = FakeMixer::LineId(0, 1);
  // Control index 1 of Line In is its mute control; the line change names destination 0's own line
  // by -1.
  fake.Notify(platform::MixerMessage::ControlChange, FakeMixer::ControlId(lineIn, 1));
  fake.Notify(platform::MixerMessage::LineChange, FakeMixer::LineId(0, -1));
  fake.Notify(platform::MixerMessage::ControlChange, 999);  // unknown: nothing
  // Notices are queued to the loop instead of running inside Notify; the unknown id 999 is
  // dropped.
  EXPECT_TRUE(seen.empty());
  loop.ProcessPending();
  EXPECT_EQ(seen, (std::vector<std::string>{"control Line In 1", "line Recording Control"}));
}

}  // namespace
}  // namespace tessaview::audio
