// Parsing of glimcli's command line: option values, default output names, the
// timeout conversion and the texts of command-line errors.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLineOptions.h"
#include "cli/ConsoleOutput.h"
#include "foundation/PeripheralType.h"

namespace {

struct Parsed {
  ParseResult result;
  CommandLineOptions options;
  std::string out;
  std::string err;
};

Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "glimcli");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::ostringstream out;
  std::ostringstream err;
  SetConsole(out, err, false);
  Parsed parsed{};
  parsed.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  SetConsole(std::cout, std::cerr, false);  // the streams go with this function
  return parsed;
}

TEST(CommandLineOptions, DefaultOutputNamesComeFromTheLoadedFile) {
  struct Case {
    std::vector<std::string> words;
    std::string gif, screenshot, audio;
  } cases[] = {
      {{"--load", "/some/where/jet.tap", "--makegif", "--recaudio"}, "jet.gif", "", "jet.wav"},
      {{"/some/where/jet.tap", "--savegif"}, "", "jet.gif", ""},
      {{"--load", "/x/games.zip:jet.tap", "--makegif"}, "games.gif", "", ""},
      {{"--state", "--makegif", "--recaudio"}, "out.gif", "", "out_audio.wav"},
      {{"--state", "--savegif"}, "", "out_scr.gif", ""},
      {{"--state", "--makegif=mine.gif"}, "mine.gif", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words.back());
    const Parsed parsed = Parse(c.words);
    ASSERT_EQ(parsed.result, ParseResult::run) << parsed.out << parsed.err;
    EXPECT_EQ(parsed.options.gifPath.string(), c.gif);
    EXPECT_EQ(parsed.options.screenshotPath.string(), c.screenshot);
    EXPECT_EQ(parsed.options.audioPath.string(), c.audio);
  }
}

TEST(CommandLineOptions, TimeoutIsSecondsOrNegativeFrames) {
  EXPECT_EQ(TimeoutToFrames(1.5), 75u);
  EXPECT_EQ(TimeoutToFrames(-100), 100u);
  EXPECT_EQ(TimeoutToFrames(0.01), 0u);
  EXPECT_EQ(TimeoutToFrames(-0.5), 0u);
  EXPECT_EQ(TimeoutToFrames(60), 3000u);
  EXPECT_EQ(TimeoutToFrames(1e300), UINT64_MAX);
  EXPECT_EQ(Parse({"--state", "--timeout", "-100"}).options.timeoutFrames, 100u);
}

TEST(CommandLineOptions, TrueTextsAndImplicitValues) {
  Parsed parsed = Parse({"--state", "--verbose", "--hex=FALSE"});
  EXPECT_TRUE(parsed.options.verboseGiven && parsed.options.verboseValue);
  EXPECT_TRUE(parsed.options.hexGiven);
  EXPECT_FALSE(parsed.options.hexValue);
  for (const char* text : {"--verbose=0", "--verbose=yes"}) {
    parsed = Parse({"--state", text});
    EXPECT_TRUE(parsed.options.verboseGiven) << text;
    EXPECT_FALSE(parsed.options.verboseValue) << text;
  }
  EXPECT_TRUE(Parse({"--state", "--verbose=TrUe"}).options.verboseValue);

  parsed = Parse({"--listsysvars"});
  EXPECT_EQ(parsed.options.lister, ListCommand::sys_vars);
  EXPECT_FALSE(parsed.options.showSysVarValues);
  EXPECT_TRUE(Parse({"--listsysvars=True"}).options.showSysVarValues);
  parsed = Parse({"--listmdrvcart"});
  EXPECT_EQ(parsed.options.lister, ListCommand::microdrive_cart);
  EXPECT_EQ(parsed.options.microdriveUnit, 1u);
  // The later lister in table order wins, whatever the command line's order.
  EXPECT_EQ(Parse({"--listbasic", "--listtape"}).options.lister, ListCommand::basic);
}

TEST(CommandLineOptions, WhatCountsAsSomethingToDo) {
  // An animated GIF, a screenshot and a sound recording are made of a run
  // that something else asks for, and options that only shape a run are
  // nothing to do either: they print the usage.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--makegif", "--load", "game.tap"},
           {"--machine", "48k", "--timeout", "3", "--savegif=x.gif"},
           {"--recaudio", "--state"}})
    EXPECT_EQ(Parse(words).result, ParseResult::run) << words.front();
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--playtape", "--quiet", "--timeout", "5"},
           {"--flashgif", "--timeout", "5"},
           {"--makegif"},
           {"--makegif=run.gif", "--timeout", "0.2"},
           {"--savegif"},
           {"--savegif=x.gif"},
           {"--timeout", "3", "--savegif", "x.gif", "--flashgif"},
           {"--recaudio"},
           {"--recaudio=x.wav", "--timeout", "3", "--readonly", "--noloadconfig"}}) {
    const Parsed parsed = Parse(words);
    EXPECT_EQ(parsed.result, ParseResult::done) << words.front();
    EXPECT_TRUE(parsed.out.find("Options:") != std::string::npos) << parsed.out;
  }
  for (const char* option : {"--listlua", "--listdblog", "--state", "--snippet", "--prescript=x=1"})
    EXPECT_EQ(Parse({option}).result, ParseResult::run) << option;

  const Parsed parsed = Parse({"--snippet", "1", "3", "10", "--machine", "PLUS3"});
  EXPECT_EQ(parsed.result, ParseResult::run);
  EXPECT_EQ(parsed.options.snippets, (std::vector<std::uint64_t>{1, 3, 10}));
  EXPECT_EQ(parsed.options.model, Model::spectrum_plus3);
  // Numbers with no snippet are kept as given: the run warns about each in
  // its turn.
  const Parsed outOfRange = Parse({"--snippet", "0", "3", "11"});
  EXPECT_EQ(outOfRange.result, ParseResult::run);
  EXPECT_EQ(outOfRange.options.snippets, (std::vector<std::uint64_t>{0, 3, 11}));
  EXPECT_EQ(outOfRange.err, "");
  EXPECT_EQ(Parse({"--machine", "zxspectrumplus3"}).options.model, Model::spectrum_plus3);
}

TEST(CommandLineOptions, PeripheralNamesMatchExactly) {
  Parsed parsed = Parse({"--peripheral", "kempston_joystick"});
  ASSERT_EQ(parsed.result, ParseResult::run);
  EXPECT_EQ(parsed.options.peripheral, static_cast<std::int32_t>(PeripheralType::kempston_joystick));
  EXPECT_EQ(Parse({"--peripheral", "none"}).options.peripheral, static_cast<std::int32_t>(PeripheralType::none));

  parsed = Parse({"--peripheral", "Kempston_Joystick"});
  EXPECT_EQ(parsed.result, ParseResult::error);
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(parsed.err,
            "Unrecognised --peripheral name 'Kempston_Joystick'.\n"
            "Type glimcli --listconstants and look under glim.peripheral for the supported names.\n");
}

TEST(CommandLineOptions, UnknownMachineNameListsTheNamesBeforeHelp) {
  const Parsed parsed = Parse({"--machine", "48", "--help"});
  EXPECT_EQ(parsed.result, ParseResult::error);
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(parsed.err,
            "Unrecognised --machine name '48'. Supported machine names are:\n"
            "  16k = ZX Spectrum 16k\n  48k = ZX Spectrum 48k\n  128k = ZX Spectrum 128\n"
            "  plus2 = ZX Spectrum +2\n  plus2a = ZX Spectrum +2A\n  plus3 = ZX Spectrum +3\n"
            "  zx80 = ZX80\n  zx81 = ZX81\n  ace = Jupiter ACE\n");
}

TEST(CommandLineOptions, ParseErrorsNameTheProblem) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unrecognised option '--bogus'"},
      {{"one.tap", "two.tap"}, "cannot be specified more than once"},
      {{"--timeout", "soon", "--state"}, "is invalid"},
      {{"--state", "--state"}, "cannot be specified more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Parsed parsed = Parse(c.words);
    EXPECT_EQ(parsed.result, ParseResult::error);
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
    EXPECT_NE(parsed.err.find("\nType glimcli -? for help\n"), std::string::npos) << parsed.err;
    EXPECT_EQ(parsed.out, "");
  }
}

}  // namespace
