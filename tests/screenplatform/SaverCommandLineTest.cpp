#include "platform/screen/SaverCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;

TEST(SaverCommandLine, LetterAndLinuxForms) {
  struct Case {
    std::vector<std::string> args;
    SaverMode mode;
    std::uint64_t window;
    bool root, headless;
    std::uint64_t frames;
  } cases[] = {
      {{}, SaverMode::config, 0, false, false, 0},
      {{"nothing"}, SaverMode::config, 0, false, false, 0},
      {{"/c"}, SaverMode::config, 0, false, false, 0},
      {{"/c:4242"}, SaverMode::config, 4242, false, false, 0},
      {{"/p", "1234"}, SaverMode::preview, 1234, false, false, 0},
      {{"/p:1234"}, SaverMode::preview, 1234, false, false, 0},
      {{"-P"}, SaverMode::preview, 0, false, false, 0},
      {{"/a", "77"}, SaverMode::passwordChange, 77, false, false, 0},
      {{"/t", "55"}, SaverMode::test, 0, false, false, 0},
      {{"-t"}, SaverMode::test, 0, false, false, 0},
      {{"/s"}, SaverMode::full, 0, false, false, 0},
      {{"/x"}, SaverMode::full, 0, false, false, 0},
      {{"--test", "--headless", "--frames", "5"}, SaverMode::test, 0, false, true, 5},
      {{"--window-id", "0x1a00003"}, SaverMode::full, 0x1a00003, false, false, 0},
      {{"--window-id", "77"}, SaverMode::full, 77, false, false, 0},
      {{"--root"}, SaverMode::full, 0, true, false, 0},
      {{"--config"}, SaverMode::config, 0, false, false, 0},
      // The same mode named twice is one mode.
      {{"--test", "--frames", "2", "--test"}, SaverMode::test, 0, false, false, 2},
  };
  for (const Case& c : cases) {
    SaverCommandLine line;
    line.frames = 99;  // every field is set afresh
    std::string error;
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "]";
    ASSERT_EQ(ParseSaverCommandLine(c.args, line, error), Status::ok) << shown << ": " << error;
    EXPECT_EQ(line.mode, c.mode) << shown;
    EXPECT_EQ(line.window, c.window) << shown;
    EXPECT_EQ(line.root, c.root) << shown;
    EXPECT_EQ(line.headless, c.headless) << shown;
    EXPECT_EQ(line.frames, c.frames) << shown;
  }
}

TEST(SaverCommandLine, BadLinuxOptionsAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--frames"}, {"--frames", "x"}, {"--window-id", "12z"}, {"--window-id"}, {"--bogus"}, {"--test", "/s"},
      // One mode only.
      {"--root", "--test"}, {"--test", "--root"}, {"--window-id", "7", "--config"}, {"--config", "--window-id", "7"}};
  for (const auto& args : bad) {
    SaverCommandLine line;
    std::string error;
    EXPECT_EQ(ParseSaverCommandLine(args, line, error), Status::bad_param) << args.front() << " " << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
