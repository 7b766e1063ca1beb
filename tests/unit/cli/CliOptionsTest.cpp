/*
 * Checks the tessaview-cli command-line parser against fixed argument lists. ParseCliOptions fills
 * a TCliOptions, or returns false with one error sentence, and the tests compare both the fields
 * it sets and the exact wording of each refusal. The later tests tie together several things that
 * must stay in step: the options the parser reads, the help from UsageText, the roff pages from
 * CliManPage and DesktopManPage, the bound kMaxDurationSeconds, and the engine's timed-stop
 * helpers TimedStopAfter and TimedStopMs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli/CliManPage.h"
#include "cli/CliOptions.h"
#include "engine/ScrCamTypes.h"

using namespace tessaview::cli;

namespace {
// Runs the parser on a fresh TCliOptions, so each call starts from the defaults. A refusal becomes
// a non-fatal failure that shows the parser's message, and the partly filled options are still
// returned so the caller's checks go on.
TCliOptions Parse(std::vector<std::string> args) {
  TCliOptions o;
  std::string error;
  EXPECT_TRUE(ParseCliOptions(args, o, error)) << error;
  return o;
}
}  // namespace

TEST(CliOptions, Accepted) {
  // Every value-taking option in one command. rect takes four comma-separated numbers and allows
  // negative offsets (top -20 here), and the output file stands last after all the options.
  TCliOptions o = Parse({"--region", "rect", "10,-20,300,200", "--colors", "16", "--no-cursor", "--mspf", "40", "--fps",
                         "25", "--priority", "time-critical", "--duration", "3", "--yes", "out.avi"});
  EXPECT_EQ(o.region, TRegionMode::Rect);
  EXPECT_EQ(o.left, 10);
  EXPECT_EQ(o.top, -20);
  EXPECT_EQ(o.width, 300);
  EXPECT_EQ(o.height, 200);
  EXPECT_EQ(o.colors, 16);
  EXPECT_FALSE(o.cursor);
  EXPECT_EQ(o.Record_MSPF, 40);
  EXPECT_EQ(o.PlayBack_FPS, 25);
  EXPECT_EQ(o.priority, TPriority::TimeCritical);
  EXPECT_EQ(o.durationSeconds, 3u);
  EXPECT_EQ(o.answer, true);
  EXPECT_EQ(o.output, "out.avi");

  // The output file may come first. follow takes only W,H, so only the width is checked here, and
  // --no leaves answer false where --yes set it true above.
  o = Parse({"out.avi", "--region", "follow", "640,480", "--monitor", "2", "--all-monitors", "--record-method", "after",
             "--no"});
  EXPECT_EQ(o.region, TRegionMode::Follow);
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.monitor, 2);
  EXPECT_TRUE(o.allMonitors);
  EXPECT_EQ(o.method, TRecordMethod::After);
  EXPECT_EQ(o.answer, false);

  o = Parse({"--region", "select", "--no-frame", "a.avi"});
  EXPECT_EQ(o.region, TRegionMode::Select);
  EXPECT_FALSE(o.frame);
  EXPECT_EQ(Parse({"--region", "window", "a.avi"}).region, TRegionMode::Window);

  // With nothing but an output file the defaults show: full-screen region, frame drawn and no
  // compression step. --help alone needs no output file at all.
  o = Parse({"a.avi"});
  EXPECT_EQ(o.region, TRegionMode::Full);
  EXPECT_TRUE(o.frame);
  EXPECT_EQ(o.method, TRecordMethod::None);
  EXPECT_TRUE(Parse({"--help"}).help);

  // A compressor named is used: --codec alone compresses while recording.
  struct Method {
    std::vector<std::string> args;
    TRecordMethod method;
  } methods[] = {{{"--codec", "MJPG", "a.avi"}, TRecordMethod::OnFly},
                 {{"a.avi", "--codec", "ffv1"}, TRecordMethod::OnFly},
                 {{"--codec", "MJPG", "--record-method", "after", "a.avi"}, TRecordMethod::After},
                 {{"--record-method", "onfly", "--codec", "MJPG", "a.avi"}, TRecordMethod::OnFly},
                 {{"--record-method", "none", "a.avi"}, TRecordMethod::None}};
  // The trace prints the row's first two words, so a failing row can be found without counting
  // rows.
  for (auto& c : methods) EXPECT_EQ(Parse(c.args).method, c.method) << c.args[0] << " " << c.args[1];

  // After "--" a word that looks like an option is the output file.
  struct Output {
    // After "--" every word is a file name, so "--help" and "-v.avi" become the output. ./- names
    // a file called -, unlike the bare - that the refusal list rejects.
    std::vector<std::string> args;
    const char* output;
  } outputs[] = {{{"--", "--help"}, "--help"},
                 {{"--no-cursor", "--", "-v.avi"}, "-v.avi"},
                 {{"--", "a.avi"}, "a.avi"},
                 {{"./-"}, "./-"}};
  for (auto& c : outputs) {
    o = Parse(c.args);
    EXPECT_EQ(o.output, c.output);
    // help stays false in every row, even the one whose output file is the word --help.
    EXPECT_FALSE(o.help);
  }
}

// --duration of an hour and more, up to the longest accepted, arms the
// timed stop at that very time; one second more is refused.
TEST(CliOptions, LongDurationsAreTheTimedStopsTime) {
  // given is the --duration text, stopsAtMs is what TimedStopMs must return, and timer is the
  // hour, minute and second record that TimedStopAfter must build. Hours go past 23 (90000 s is
  // 25:00:00), and the last row, 255:59:59, is 921599 s.
  struct Case {
    const char* given;
    int64_t stopsAtMs;
    tessaview::engine::TTimerRecord timer;
  } cases[] = {
      {"59", 59'000, {true, 0, 0, 59}},        {"3600", 3'600'000, {true, 1, 0, 0}},
      {"3661", 3'661'000, {true, 1, 1, 1}},    {"86399", 86'399'000, {true, 23, 59, 59}},
      {"90000", 90'000'000, {true, 25, 0, 0}}, {"921599", 921'599'000, {true, 255, 59, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const TCliOptions o = Parse({"--duration", c.given, "a.avi"});
    // durationSeconds is optional; the ASSERT ends this case before an empty value could be
    // dereferenced.
    ASSERT_TRUE(o.durationSeconds);
    const tessaview::engine::TTimerRecord timer = tessaview::engine::TimedStopAfter(*o.durationSeconds);
    // Hour, minute and second are cast to int so the failure message prints them as numbers.
    EXPECT_EQ(timer, c.timer) << int(timer.Hour) << ":" << int(timer.Min) << ":" << int(timer.Sec);
    EXPECT_EQ(tessaview::engine::TimedStopMs(timer), c.stopsAtMs);
  }
  // Pins the bound, so changing kMaxDurationSeconds fails here. One second past it must be refused
  // with the sentence that names the range.
  EXPECT_EQ(kMaxDurationSeconds, 921599u);
  TCliOptions o;
  std::string error;
  EXPECT_FALSE(ParseCliOptions({"--duration", "921600", "a.avi"}, o, error));
  EXPECT_EQ(error, "--duration takes a whole number from 1 to 921599, not '921600'");
}

// Each row is an argument list and the whole error sentence it must produce, so rewording a
// message breaks its row. The rows show several rules. Values are checked whole, so 2x and
// 255:59:59 are not numbers. A trailing option with no value is named. A second "--" after "--"
// counts as a second output file. '-' is refused whether or not "--" comes before it. The effect
// ranges are those of a 32-bit int.
TEST(CliOptions, Refused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no output file given (see --help)"},
      {{"a.avi", "b.avi"}, "only one output file may be given ('a.avi' and 'b.avi')"},
      {{"--colors", "12", "a.avi"}, "--colors takes 8, 16, 24 or 32, not '12'"},
      {{"--mspf", "0", "a.avi"}, "--mspf takes a whole number from 1 to 1000, not '0'"},
      {{"--fps", "1001", "a.avi"}, "--fps takes a whole number from 1 to 1000, not '1001'"},
      {{"--duration", "2x", "a.avi"}, "--duration takes a whole number from 1 to 921599, not '2x'"},
      {{"--duration", "921600", "a.avi"}, "--duration takes a whole number from 1 to 921599, not '921600'"},
      {{"--duration", "255:59:59", "a.avi"}, "--duration takes a whole number from 1 to 921599, not '255:59:59'"},
      {{"--region", "rect", "1,2,3", "a.avi"}, "--region rect takes X,Y,W,H (width and height at least 1)"},
      {{"--region", "rect", "1,2,0,5", "a.avi"}, "--region rect takes X,Y,W,H (width and height at least 1)"},
      {{"--region", "follow", "5", "a.avi"}, "--region follow takes W,H (both at least 1)"},
      {{"--region", "moon", "a.avi"}, "--region takes full, rect X,Y,W,H, follow W,H, window or select, not 'moon'"},
      {{"--priority", "urgent", "a.avi"},
       "--priority takes idle, lowest, lower, normal, higher, highest or time-critical, not 'urgent'"},
      {{"--yes", "--no", "a.avi"}, "--yes and --no exclude each other"},
      {{"--bogus", "a.avi"}, "unknown option '--bogus' (see --help)"},
      {{"-x", "a.avi"}, "unknown option '-x' (see --help)"},
      {{"--", "a.avi", "--"}, "only one output file may be given ('a.avi' and '--')"},
      {{"--", "-"},
       "'-' (the standard output) cannot be the output: an AVI file cannot be streamed, its sizes "
       "and index are written last; give a file name (./- for a file called -)"},
      {{"-"},
       "'-' (the standard output) cannot be the output: an AVI file cannot be streamed, its sizes "
       "and index are written last; give a file name (./- for a file called -)"},
      {{"a.avi", "--mspf"}, "--mspf needs a value"},
      {{"--effect", "blur", "a.avi"},
       "--effect takes invert, grayscale, sepia, color-noise=N, mono-noise=N, posterize=N, color-adjust=R,G,B, "
       "saturation=N, darkness=N, brightness=N or contrast=N, not 'blur'"},
      {{"--effect", "sepia=3", "a.avi"}, "--effect sepia takes no value, not 'sepia=3'"},
      {{"--effect", "posterize=0", "a.avi"},
       "--effect posterize takes =N, a whole number from 1 to 2147483647, not 'posterize=0'"},
      {{"--effect", "mono-noise=-1", "a.avi"},
       "--effect mono-noise takes =N, a whole number from 0 to 2147483647, not 'mono-noise=-1'"},
      {{"--effect", "brightness", "a.avi"},
       "--effect brightness takes =N, a whole number from -2147483648 to 2147483647, not 'brightness'"},
      {{"--effect", "contrast=2147483648", "a.avi"},
       "--effect contrast takes =N, a whole number from -2147483648 to 2147483647, not 'contrast=2147483648'"},
      {{"--effect", "color-adjust=1,2", "a.avi"},
       "--effect color-adjust takes =R,G,B, three whole numbers (-1000000 to 1000000) added to red, green and "
       "blue, not 'color-adjust=1,2'"},
      {{"--effect", "color-noise=5", "--effect", "mono-noise=5", "a.avi"},
       "--effect color-noise and mono-noise exclude each other"},
      {{"--rotate", "up", "a.avi"}, "--rotate takes left, right, reverse, horizontal or vertical, not 'up'"},
      {{"--audio", "--audio-format", "96000:16:stereo", "a.avi"},
       "--audio-format takes a format number 1..20 or RATE:BITS:mono|stereo with a rate of 8000, 11025, 22050, "
       "44100 or 48000 and 8 or 16 bits, such as 44100:16:stereo (see --list-audio), not '96000:16:stereo'"},
      {{"--audio-format", "3", "a.avi"}, "--audio-format needs --audio (or --list-audio)"},
      {{"--codec", "MJPG", "--record-method", "none", "a.avi"},
       "--codec needs --record-method onfly or after (none records uncompressed)"},
      {{"--audio-volume", "101", "a.avi"}, "--audio-volume takes a whole number from 0 to 100, not '101'"},
  };
  // A fresh options object and error string for each row, so state left by one row cannot make
  // another row pass.
  for (auto& c : cases) {
    TCliOptions o;
    std::string error;
    EXPECT_FALSE(ParseCliOptions(c.args, o, error));
    EXPECT_EQ(error, c.message);
  }
}

// Each --effect sets one flag in useFilters, and those written with =N also set one value in
// filterValues. The expected TFilterValues is built through SetValue and SetTypeScreenRotate, so
// the equality covers every slot, including the default slots that no option set.
TEST(CliOptions, EffectsAndRotation) {
  using namespace tessaview::effects;
  TCliOptions o = Parse({"--effect", "invert",          "--effect", "grayscale",
                         "--effect", "sepia",           "--effect", "color-noise=7",
                         "--effect", "posterize=64",    "--effect", "color-adjust=300,0,-300",
                         "--effect", "saturation=-5",   "--effect", "darkness=128",
                         "--effect", "brightness=-255", "--effect", "contrast=2147483647",
                         "--rotate", "vertical",        "a.avi"});
  // invert sets UseReverseColor, and any --rotate adds UseRotateImage besides the direction that
  // filterValues keeps.
  EXPECT_EQ(o.useFilters,
            (TUseFilters{UseReverseColor, UseGrayScale, UseSepia, UseColorNoise, UsePosterize, UseColorAdjust,
                         UseSaturation, UseDarkness, UseBrightness, UseContrast, UseRotateImage}));
  TFilterValues v;
  // color-adjust=300,0,-300 is split into three slots: RedColor, GreenColor and BlueColor.
  // contrast takes the int32 maximum, the top of the range named in the refusals.
  for (auto [index, value] : {std::pair{TFilterValues::ColorNoise, 7},
                              {TFilterValues::Posterize, 64},
                              {TFilterValues::RedColor, 300},
                              {TFilterValues::GreenColor, 0},
                              {TFilterValues::BlueColor, -300},
                              {TFilterValues::Saturation, -5},
                              {TFilterValues::Darkness, 128},
                              {TFilterValues::Brightness, -255},
                              {TFilterValues::Contrast, 2147483647}})
    v.SetValue(index, value);
  v.SetTypeScreenRotate(TScreenRotate::RVertical);
  EXPECT_EQ(o.filterValues, v);

  // Nothing given: no effect, the camera's default values; the last of a
  // repeated effect or rotation counts.
  o = Parse({"a.avi"});
  EXPECT_TRUE(o.useFilters.Empty());
  EXPECT_EQ(o.filterValues, TFilterValues{});
  // A repeated effect keeps one flag and its last value (mono-noise 9), and the last --rotate wins
  // (right over left).
  o = Parse({"--effect", "mono-noise=3", "--effect", "mono-noise=9", "--rotate", "left", "--rotate", "right", "a.avi"});
  EXPECT_EQ(o.useFilters, (TUseFilters{UseMonoNoise, UseRotateImage}));
  EXPECT_EQ(o.filterValues.ValueMonoNoise(), 9);
  EXPECT_EQ(o.filterValues.TypeScreenRotate(), TScreenRotate::RRight);
}

TEST(CliOptions, SoundFormatsAndListing) {
  // Catalogue value (1..20) of each accepted spelling; the catalogue runs
  // by rate, then bits, then channels.
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"1", 1},
      {"20", 20},
      {"8000:8:mono", 1},
      {"8000:16:stereo", 4},
      {"11025:8:stereo", 6},
      {"44100:16:stereo", 16},
      {"48000:16:mono", 19},
      {"0", std::nullopt},
      {"21", std::nullopt},
      {"44100:24:stereo", std::nullopt},
      {"44100:16:quad", std::nullopt},
      {"44100:16", std::nullopt},
      {"44100:16:stereo:x", std::nullopt},
      {"", std::nullopt},
  };
  // Traced through the catalogue order: each rate holds four formats (8 bits mono, 8 bits stereo,
  // 16 bits mono, 16 bits stereo). So 8000:16:stereo is 4 and 11025:8:stereo is 4+2 = 6. 44100
  // comes after three rates, giving 12+4 = 16, and 48000:16:mono is 16+3 = 19. A spelling must
  // have exactly three fields from the allowed sets, or nullopt is returned.
  for (auto& c : cases) EXPECT_EQ(ParseAudioFormat(c.text), c.value) << c.text;

  // The input name is kept as given, spaces included, and volume 0 is accepted as the low end of
  // 0..100.
  TCliOptions o = Parse({"--audio", "--audio-format", "44100:16:stereo", "--audio-input", "Monitor of Null Output",
                         "--audio-volume", "0", "a.avi"});
  EXPECT_TRUE(o.audio);
  EXPECT_EQ(o.audioFormat, 16);
  EXPECT_EQ(o.audioInput, "Monitor of Null Output");
  EXPECT_EQ(o.audioVolume, 0);
  // Listing needs no output file.
  o = Parse({"--list-audio", "--audio-format", "2"});
  EXPECT_TRUE(o.listAudio);
  EXPECT_EQ(o.audioFormat, 2);
}

// --help and the parser come from one table: every option a help line names
// is one the parser knows (it is never refused as unknown), and each takes
// a value exactly when its help line shows one.
TEST(CliOptions, HelpNamesWhatTheParserReads) {
  // Reads the help line by line. Only lines that begin with two spaces and "--" are option lines.
  // On such a line, the leading words that start with "--", or are "|", are the option's names.
  // The first word after them decides: a capital first letter marks a value placeholder, anything
  // else is help prose.
  std::istringstream help(UsageText());
  std::string line;
  bool sawOne = false;
  while (std::getline(help, line)) {
    if (line.rfind("  --", 0) != 0) continue;
    std::istringstream words(line);
    std::string word;
    std::vector<std::string> names;
    while (words >> word && (word.rfind("--", 0) == 0 || word == "|"))
      if (word != "|") names.push_back(word);
    // The column after the names: what the option takes, else its help.
    const bool takesValue = !word.empty() && std::isupper(static_cast<unsigned char>(word[0])) != 0;
    for (const std::string& name : names) {
      SCOPED_TRACE(line);
      sawOne = true;
      TCliOptions o;
      std::string error;
      // Each name is given alone, with no output file. The return value is not checked, only the
      // message: a known option fails for some other reason, and one that takes a value must fail
      // first with "needs a value".
      ParseCliOptions({name}, o, error);
      EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
      if (takesValue) {
        EXPECT_EQ(error, name + " needs a value");
      }
    }
  }
  // Without this, a change in the help layout could make the loop match no line and pass with
  // nothing tested.
  EXPECT_TRUE(sawOne) << "no option lines in the help";
  // The longest --duration the help gives is the one the parser takes.
  const std::string said = UsageText();
  // The help must contain "from 1 to N" with N equal to the constant, and the parser must then
  // accept exactly that N.
  EXPECT_NE(said.find("from 1 to " + std::to_string(kMaxDurationSeconds)), std::string::npos) << said;
  TCliOptions o;
  std::string error;
  EXPECT_TRUE(ParseCliOptions({"--duration", std::to_string(kMaxDurationSeconds), "a.avi"}, o, error)) << error;
  EXPECT_EQ(o.durationSeconds, kMaxDurationSeconds);
}

// The manual page is the help in roff: every option line of --help is an
// option of the page, with its help, under the help's headings.
TEST(CliOptions, TheManualPageSaysWhatTheHelpSays) {
  // The version string ends up in the .TH title. The comparison is anchored at position 0, so the
  // title must be the very first text of the page.
  const std::string page = CliManPage("9.9");
  EXPECT_EQ(page.rfind(".TH TESSAVIEW\\-CLI 1 \"\" \"Tessaview 9.9\"", 0), 0u) << page.substr(0, 80);
  // Escapes each hyphen as \- the way the page writes names and text, so help words can be
  // searched for in the page.
  const auto roff = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  std::istringstream help(UsageText());
  std::string line;
  int options = 0;
  while (std::getline(help, line)) {
    SCOPED_TRACE(line);
    // Option lines begin with two spaces and '-', so short options are counted too. The usage
    // column runs 25 characters from column 2, and help beside it starts at column 27. A space at
    // column 26 separates the two; without it the whole rest of the line is usage. Trailing spaces
    // are trimmed off the usage.
    if (line.rfind("  -", 0) == 0) {
      ++options;
      // The usage column, then its help's first words.
      const bool helpBeside = line.size() > 27 && line[26] == ' ';
      const std::string usage = helpBeside ? line.substr(2, 25) : line.substr(2);
      const std::string name = usage.substr(0, usage.find_last_not_of(' ') + 1);
      // Each option must be a .TP paragraph whose .B line is exactly the escaped usage.
      const size_t at = page.find(".TP\n.B " + roff(name) + "\n");
      ASSERT_NE(at, std::string::npos);
      if (helpBeside) {
        const std::string first = roff(line.substr(27));
        // at + 4 skips ".TP\n" to reach the .B line. The text after that line must begin with the
        // help beside the option, escaped.
        EXPECT_EQ(page.compare(page.find('\n', at + 4) + 1, first.size(), first), 0);
      }
    } else if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      // Over options a subsection, else a section (in capitals).
      std::string name = line.substr(0, line.size() - 1), upper;
      for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_TRUE(page.find(".SS " + roff(name) + "\n") != std::string::npos ||
                  page.find(".SH " + roff(upper) + "\n") != std::string::npos);
    }
  }
  // More than 30 option lines must be matched, so a misread help cannot skip most of the options
  // unnoticed.
  EXPECT_GT(options, 30);
  for (const char* part :
       {".SH SYNOPSIS\n.B tessaview\\-cli\n", ".SH OPTIONS\n", ".SH WAYLAND\n", "Exit status: 0 saved"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // The desktop page has its own title, and it must point to the CLI page with .BR.
  const std::string desktop = DesktopManPage("9.9");
  EXPECT_EQ(desktop.rfind(".TH TESSAVIEW 1 \"\" \"Tessaview 9.9\"", 0), 0u);
  EXPECT_NE(desktop.find(".BR tessaview\\-cli (1)"), std::string::npos);
}
