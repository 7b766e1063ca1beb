#include <gtest/gtest.h>

#include "cli/CliOptions.h"

using namespace tessaview::cli;

namespace {
TCliOptions Parse(std::vector<std::string> args) {
  TCliOptions o;
  std::string error;
  EXPECT_TRUE(ParseCliOptions(args, o, error)) << error;
  return o;
}
}  // namespace

TEST(CliOptions, Accepted) {
  TCliOptions o = Parse({"--region", "rect", "10,-20,300,200", "--colors", "16", "--no-cursor", "--mspf", "40",
                         "--fps", "25", "--priority", "time-critical", "--duration", "3", "--yes", "out.avi"});
  EXPECT_EQ(o.region, TRegionMode::Rect);
  EXPECT_EQ(o.left, 10);
  EXPECT_EQ(o.top, -20);
  EXPECT_EQ(o.width, 300);
  EXPECT_EQ(o.height, 200);
  EXPECT_EQ(o.colors, 16);
  EXPECT_FALSE(o.cursor);
  EXPECT_EQ(o.mspf, 40);
  EXPECT_EQ(o.fps, 25);
  EXPECT_EQ(o.priority, TPriority::TimeCritical);
  EXPECT_EQ(o.durationSeconds, 3u);
  EXPECT_EQ(o.answer, true);
  EXPECT_EQ(o.output, "out.avi");

  o = Parse({"out.avi", "--region", "follow", "640,480", "--monitor", "2", "--all-monitors", "--record-method",
             "after", "--no"});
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

  o = Parse({"a.avi"});
  EXPECT_EQ(o.region, TRegionMode::Full);
  EXPECT_TRUE(o.frame);
  EXPECT_EQ(o.method, TRecordMethod::None);
  EXPECT_TRUE(Parse({"--help"}).help);
}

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
      {{"--region", "rect", "1,2,3", "a.avi"}, "--region rect takes X,Y,W,H (width and height at least 1)"},
      {{"--region", "rect", "1,2,0,5", "a.avi"}, "--region rect takes X,Y,W,H (width and height at least 1)"},
      {{"--region", "follow", "5", "a.avi"}, "--region follow takes W,H (both at least 1)"},
      {{"--region", "moon", "a.avi"}, "--region takes full, rect X,Y,W,H, follow W,H, window or select, not 'moon'"},
      {{"--priority", "urgent", "a.avi"},
       "--priority takes idle, lowest, lower, normal, higher, highest or time-critical, not 'urgent'"},
      {{"--yes", "--no", "a.avi"}, "--yes and --no exclude each other"},
      {{"--bogus", "a.avi"}, "unknown option '--bogus' (see --help)"},
      {{"a.avi", "--mspf"}, "--mspf needs a value"},
  };
  for (auto& c : cases) {
    TCliOptions o;
    std::string error;
    EXPECT_FALSE(ParseCliOptions(c.args, o, error));
    EXPECT_EQ(error, c.message);
  }
}
