#include "screensaver/CGlimmerbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "platform/screen/KeyCodes.h"
#include "platform/screen/SdlBackEnd.h"
#include "screensaver/KeyboardInput.h"
#include "screensaver/SoundStream.h"
#include "tests/screensaver/SaverTestSupport.h"
#include "tests/screensaver/ScriptPackageTestSupport.h"

using savertest::MakeSna;
using savertest::SaverRun;

namespace {

constexpr std::uint32_t kRed = 0xBF0000;          // border colour 2
constexpr std::uint32_t kWhitePaper = 0xBFBFBF;   // attribute 0x38, no pixel set
constexpr std::uint32_t kBackground = 0x102030;
// di; jr $
const std::vector<std::uint8_t> kIdleProgram{0xF3, 0x18, 0xFE};

#define REQUIRE_ROMS() GLIM_REQUIRE_SPECTRUM_ROM(rom48, "48.rom")

TEST(CGlimmerbox, PictureIsScaledByTheLargestFactorThatFitsAndCentred) {
  REQUIRE_ROMS();
  struct Case {
    std::uint32_t width, height;
    std::uint32_t left, top;  // where the picture (352 x 296 at scale 2) begins
  };
  const Case cases[] = {{800, 592, 48, 0}, {704, 700, 0, 54}, {704, 592, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    SaverRun run(c.width, c.height, 3);
    run.App().SetBackgroundColour(0xFF000000 | kBackground);
    run.StartSnapshot(MakeSna(kIdleProgram, 2, 0x38, 0x00));
    ASSERT_EQ(run.Run(), 0u);
    ASSERT_TRUE(run.Messages().empty()) << run.Messages().front();
    const savertest::CaptureBackEnd& out = run.BackEnd();
    ASSERT_EQ(out.PictureWidth(), c.width);
    // Picture corners: border; the paper starts 48 x 56 picture pixels in.
    EXPECT_EQ(out.Pixel(c.left, c.top), kRed);
    EXPECT_EQ(out.Pixel(c.left + 703, c.top + 591), kRed);
    EXPECT_EQ(out.Pixel(c.left + 2 * 48, c.top + 2 * 56), kWhitePaper);
    EXPECT_EQ(out.Pixel(c.left + 2 * 48 - 1, c.top + 2 * 56), kRed);
    EXPECT_EQ(out.Pixel(c.left + 2 * 303 + 1, c.top + 2 * 247 + 1), kWhitePaper);
    // The bars keep the background colour.
    if (c.left > 0) {
      EXPECT_EQ(out.Pixel(c.left - 1, 300), kBackground);
      EXPECT_EQ(out.Pixel(c.left + 704, 300), kBackground);
    }
    if (c.top > 0) {
      EXPECT_EQ(out.Pixel(300, c.top - 1), kBackground);
      EXPECT_EQ(out.Pixel(300, c.top + 592), kBackground);
    }
  }
}

// The border follows the program's OUTs: both colours in one line, and every
// change begins an 8-pixel group (16 screen pixels at scale 2).
TEST(CGlimmerbox, BorderChangesWithinALineLandOnWholeGroups) {
  REQUIRE_ROMS();
  // di; loop: ld a,1; out (254),a; ld a,2; out (254),a; jr loop
  const std::vector<std::uint8_t> program{0xF3, 0x3E, 0x01, 0xD3, 0xFE, 0x3E, 0x02, 0xD3, 0xFE, 0x18, 0xF6};
  SaverRun run(704, 592, 4);
  run.StartSnapshot(MakeSna(program, 7, 0x38, 0x00));
  ASSERT_EQ(run.Run(), 0u);
  const savertest::CaptureBackEnd& out = run.BackEnd();
  int rowsWithBoth = 0;
  for (std::uint32_t y = 0; y < 2 * 56; y += 2) {
    std::set<std::uint32_t> colours;
    for (std::uint32_t x = 0; x < 704; ++x) {
      const std::uint32_t pixel = out.Pixel(x, y);
      colours.insert(pixel);
      if (x > 0 && pixel != out.Pixel(x - 1, y)) {
        ASSERT_EQ(x % 16, 0u) << "row " << y / 2 << " changes colour at texel " << x / 2.0;
      }
    }
    EXPECT_TRUE(colours.count(0x0000BF) || colours.count(kRed)) << "row " << y / 2;
    if (colours.count(0x0000BF) && colours.count(kRed)) ++rowsWithBoth;
  }
  EXPECT_EQ(rowsWithBoth, 56);
}

// A key held in the key state reaches the emulated keyboard: P in BASIC's
// keyword mode types PRINT on the original 48K ROM; the free ROM's editor,
// which reads keywords from their letters when the line is entered, shows
// the letter. A run without the key shows neither.
TEST(CGlimmerbox, AHeldKeyReachesTheEmulatedKeyboard) {
  REQUIRE_ROMS();
  const bool original = !testsupport::SharedFile("roms/48.rom").empty();
  const std::string typed = original ? "PRINT" : "p";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "P held" : "no key");
    SaverRun run(704, 592, 160);
    if (held) run.BackEnd().HoldKey(platform::DIK_P, 120, 124);
    ASSERT_EQ(run.Run(), 0u);
    Machine* machine = run.App().GetHost().GetMachine();
    ASSERT_NE(machine, nullptr);
    const std::string screen = run.ScreenText();
    EXPECT_EQ(screen.find(typed) != std::string::npos, held) << screen;
  }
}

TEST(CGlimmerbox, KeysFillTheInputRecordByHalfRowJoystickAndDelete) {
  struct Case {
    std::uint8_t dik;
    int row;  // -1: not a keyboard key
    std::uint8_t bits;
    std::uint16_t joystick;
    std::uint16_t extra;
  };
  const Case cases[] = {{platform::DIK_LSHIFT, 0, 0x01, 0, 0},  {platform::DIK_V, 0, 0x10, 0, 0},
                        {platform::DIK_G, 1, 0x10, 0, 0},       {platform::DIK_Q, 2, 0x01, 0, 0},
                        {platform::DIK_5, 3, 0x10, 0, 0},       {platform::DIK_0, 4, 0x01, 0, 0},
                        {platform::DIK_6, 4, 0x10, 0, 0},       {platform::DIK_Y, 5, 0x10, 0, 0},
                        {platform::DIK_RETURN, 6, 0x01, 0, 0},  {platform::DIK_H, 6, 0x10, 0, 0},
                        {platform::DIK_RSHIFT, 7, 0x02, 0, 0},  {platform::DIK_B, 7, 0x10, 0, 0},
                        {platform::DIK_LEFT, -1, 0, 0x01, 0},   {platform::DIK_DOWN, -1, 0, 0x08, 0},
                        {platform::DIK_TAB, -1, 0, 0x10, 0},    {platform::DIK_BACK, -1, 0, 0, 0x40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dik));
    SaverRun run(640, 480, 1);
    std::vector<std::uint8_t> rows;
    run.BackEnd().HoldKey(c.dik, 0, 1);
    run.BackEnd().onPresent = [&](std::uint64_t, const platform::RenderDevice&) {
      const InputState& input = run.App().GetInput();
      rows.assign(input.rawHalfRows.begin(), input.rawHalfRows.end());
      EXPECT_EQ(input.joysticks[0], c.joystick);
      ASSERT_NE(input.extraKeys, nullptr);
      EXPECT_EQ(*input.extraKeys, c.extra);
      EXPECT_EQ(input.frame, 1u);
    };
    ASSERT_EQ(run.Run(), 0u);
    ASSERT_EQ(rows.size(), 8u);
    for (int row = 0; row < 8; ++row) EXPECT_EQ(rows[row], row == c.row ? c.bits : 0) << "half-row " << row;
  }
}

// F11 turns the frame statistics on (yellow text at 20, 20) for the rest of
// the run; they show once a second of frames has been counted.
TEST(CGlimmerbox, F11ShowsTheFrameStatistics) {
  for (const bool press : {false, true}) {
    SCOPED_TRACE(press ? "F11 pressed" : "no F11");
    SaverRun run(640, 480, 60);
    if (press) run.BackEnd().HoldKey(platform::DIK_F11, 2, 3);
    ASSERT_EQ(run.Run(), 0u);
    EXPECT_EQ(run.App().IsStatsShown(), press);
    int yellow = 0;
    for (std::uint32_t y = 18; y < 40; ++y) {
      for (std::uint32_t x = 18; x < 200; ++x) yellow += run.BackEnd().Pixel(x, y) == 0xFFFF00;
    }
    EXPECT_EQ(yellow > 20, press) << yellow << " yellow pixels";
    EXPECT_NE(run.App().FrameStatsText().find(" fps (640x480x32) (D16)"), std::string::npos)
        << run.App().FrameStatsText();
  }
}

// The settings are read after the host is built: switching the AY off there
// must reach the host's mixer, as must a preview's silence.
TEST(CGlimmerbox, SoundSwitchesFollowTheSettingsReadAfterTheHostWasBuilt) {
  SettingsStore& settings = SettingsStore::Instance();
  const SettingsValues saved = settings;
  struct Case {
    platform::SaverMode mode;
    bool beeper, ay;
    bool streamExpected;
  };
  const Case cases[] = {{platform::SaverMode::test, true, false, true},
                        {platform::SaverMode::test, false, false, false},
                        {platform::SaverMode::preview, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.beeper ? " beeper" : "") + (c.ay ? " ay" : ""));
    SaverRun run(640, 480, 2);
    // Stored, and read by the saver only after the host exists.
    settings.EmulateBeeper = c.beeper;
    settings.EmulateAY = c.ay;
    ASSERT_TRUE(savertest::StoreSettings());
    if (c.mode != platform::SaverMode::preview) static_cast<SettingsValues&>(settings) = SettingsValues{};
    std::vector<bool> seen;
    run.BackEnd().onPresent = [&](std::uint64_t, const platform::RenderDevice&) {
      MachineHost& host = run.App().GetHost();
      seen = {host.hearBeeper, host.hearAY, run.App().GetSoundStream() != nullptr,
              run.App().GetKeyboard() != nullptr && run.App().GetKeyboard()->HasDevice()};
    };
    ASSERT_EQ(run.Run(c.mode), 0u);
    const bool preview = c.mode == platform::SaverMode::preview;
    EXPECT_EQ(seen, (std::vector<bool>{c.beeper && !preview, c.ay && !preview, c.streamExpected, !preview}));
    static_cast<SettingsValues&>(settings) = saved;
  }
}

// The VerticalSync setting, stored and read at start, decides whether the
// window's renderer presents at the vertical retrace. SDL's display-less
// driver gives a window with a software renderer.
TEST(CGlimmerbox, TheVerticalSyncSettingReachesTheRenderer) {
  SettingsStore& settings = SettingsStore::Instance();
  const SettingsValues saved = settings;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "on" : "off");
    SaverRun run(640, 480, 2);
    settings.VerticalSync = wait;
    ASSERT_TRUE(savertest::StoreSettings());
    static_cast<SettingsValues&>(settings) = SettingsValues{};
    run.App().SetBackEndFactory([](const platform::SaverCommandLine&, std::string& reason) {
      platform::SdlBackEnd::Options options;
      options.frameLimit = 2;
      return std::unique_ptr<platform::ScreenBackEnd>(platform::SdlBackEnd::Open(options, reason));
    });
    ASSERT_EQ(run.Run(), 0u);
    const auto* window = dynamic_cast<const platform::SdlBackEnd*>(run.App().BackEnd());
    ASSERT_NE(window, nullptr) << "no SDL window";
    EXPECT_EQ(window->VerticalSync(), wait);
  }
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("SDL_AUDIODRIVER");
  static_cast<SettingsValues&>(settings) = saved;
}

// A resized window is a reset of the device: the objects are restored at
// once and the next frame shows the picture at the new size.
TEST(CGlimmerbox, AResizedWindowShowsThePictureAgainAtOnce) {
  REQUIRE_ROMS();
  SaverRun run(704, 592, 4);
  run.StartSnapshot(MakeSna(kIdleProgram, 2, 0x38, 0x00));
  run.BackEnd().QueueEvent(2, {platform::WindowEvent::Kind::resized, 0, 352, 296});
  std::vector<std::uint32_t> widths;
  run.BackEnd().onPresent = [&](std::uint64_t, const platform::RenderDevice& device) {
    widths.push_back(device.Width());
  };
  ASSERT_EQ(run.Run(), 0u);
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{704, 704, 352, 352}));
  EXPECT_EQ(run.BackEnd().Pixel(0, 0), kRed);
  EXPECT_EQ(run.BackEnd().Pixel(48, 56), kWhitePaper);
}

// A full-HD client area: the scale is 1080 / 296 and the picture (about
// 1284 pixels wide) is centred across.
TEST(CGlimmerbox, AFullHDWindowShowsThePictureFullHeightAndCentred) {
  REQUIRE_ROMS();
  SaverRun run(1920, 1080, 2);
  run.App().SetBackgroundColour(0xFF000000 | kBackground);
  run.StartSnapshot(MakeSna(kIdleProgram, 2, 0x38, 0x00));
  ASSERT_EQ(run.Run(), 0u);
  const savertest::CaptureBackEnd& out = run.BackEnd();
  EXPECT_EQ(out.Pixel(960, 0), kRed);
  EXPECT_EQ(out.Pixel(960, 1079), kRed);
  EXPECT_EQ(out.Pixel(960, 540), kWhitePaper);
  EXPECT_EQ(out.Pixel(314, 540), kBackground);
  EXPECT_EQ(out.Pixel(322, 540), kRed);
  EXPECT_EQ(out.Pixel(1598, 540), kRed);
  EXPECT_EQ(out.Pixel(1606, 540), kBackground);
}

TEST(CGlimmerbox, ErrorBoxesCarryTheCodeInTheirCaption) {
  SaverRun run(640, 480, 1);
  std::vector<std::string> shown;
  run.App().SetMessageBox([&](const std::string& caption, const std::string& text) {
    shown.push_back(caption + "|" + text);
  });
  run.App().ReportErrorCode("Couldn't create a DI8 device", 0x8007001E);
  run.App().ReportUnknownTextureFormat();
  EXPECT_EQ(shown, (std::vector<std::string>{"Glimmerbox - Error 0x8007001e|Couldn't create a DI8 device",
                                             "Glimmerbox - Error|Unknown texture format\tfor\tTV display texture"}));
}

TEST(CGlimmerbox, AFileThatCannotBeLoadedIsReported) {
  REQUIRE_ROMS();
  SaverRun run(640, 480, 2);
  run.StartSnapshot({1, 2, 3}, "short.sna");
  run.Run();
  EXPECT_TRUE(run.App().StartFailed());
  ASSERT_FALSE(run.Messages().empty());
  EXPECT_NE(run.Messages().front().find("Unable to load"), std::string::npos) << run.Messages().front();
}

// The log that "View Log" opens names the file of a refused or failed load
// between double quotes (glimcli's has it bare); the load report keeps the
// name bare.
TEST(CGlimmerbox, ItsLogQuotesTheFilesThatDoNotLoad) {
  REQUIRE_ROMS();
  testsupport::TempDir fixtures;
  ASSERT_TRUE(testsupport::WriteZip(fixtures / "text.zip", {{"readme.txt", {'x'}}}));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* before;  // the log line up to the quoted path
    const char* after;   // what follows the path
  };
  const Case cases[] = {{"notes.txt", {'x'}, "[HOST] Not a supported file: ", ""},
                        {"nothing.zip", testsupport::ReadAll(fixtures / "text.zip"),
                         "[HOST] No supported file found within .zip file: ", ""},
                        {"broken.zip", {'P', 'K', 3, 4, 0, 0}, "[HOST] Unable to open the .zip file ", ""},
                        {"short.sna", {1, 2, 3}, "[HOST] Unable to load ", " ("}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaverRun run(64, 48, 1);
    const auto log = std::make_shared<std::vector<std::string>>();
    GlimmyLog::Instance().AddEmitter(new savertest::LogCapture(log));
    run.StartSnapshot(c.bytes, c.name);
    run.Run();
    const std::string path = (run.Folder() / c.name).string();
    const std::string expected = c.before + ("\"" + path + "\"") + c.after;
    const bool logged = std::any_of(log->begin(), log->end(),
                                    [&](const std::string& line) { return line.rfind(expected, 0) == 0; });
    EXPECT_TRUE(logged) << expected;
    if (*c.after != '\0') {
      const std::vector<std::string>& report = run.App().GetHost().loadReport.lines;
      EXPECT_TRUE(std::any_of(report.begin(), report.end(), [&](const std::string& line) {
        return line.rfind("Unable to load " + path + " (", 0) == 0;
      }));
    }
  }
}

// The saver's own line on the file it was given that did not load: the
// message names the file and says why, the log quotes the file's name. A
// script that cannot be read says so as any other file does, not that it
// had an error.
TEST(CGlimmerbox, TheFileGivenThatDoesNotLoadIsNamedWithTheCause) {
  REQUIRE_ROMS();
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {{"notes.txt", "Unsupported"},
                        {"nothere.szx", "Not found"},
                        {"nothere.lua", "Not found"},
                        {"folder.lua", "is a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaverRun run(64, 48, 1);
    const auto log = std::make_shared<std::vector<std::string>>();
    GlimmyLog::Instance().AddEmitter(new savertest::LogCapture(log));
    const std::filesystem::path file = run.Folder() / c.name;
    if (std::string(c.name) == "notes.txt") testsupport::WriteAll(file, {'x'});
    if (std::string(c.name) == "folder.lua") std::filesystem::create_directory(file);
    run.App().SetStartup(file, Model::spectrum_48k);
    run.Run();
    EXPECT_TRUE(run.App().StartupRefused());
    const std::string reason = std::string(" (") + c.reason + ")";
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_TRUE(run.Messages().front().ends_with(": Unable to load " + file.string() + reason))
        << run.Messages().front();
    const std::string logged = "[SCRN] Unable to load \"" + file.string() + "\"" + reason;
    EXPECT_NE(std::find(log->begin(), log->end(), logged), log->end()) << logged;
  }
}

// A script given as the file that raises an error, in its first slice
// (inside the load) or after a sleep, fails the run and says why: Lua's
// message, which names the script (Lua may shorten a long path) and the line.
TEST(CGlimmerbox, AScriptGivenAsTheFileThatFailsSaysWhy) {
  REQUIRE_ROMS();
  struct Case {
    const char* text;
    const char* after;  // what follows the script's path
    const char* end;
  };
  const Case cases[] = {{"error('early')", " (Script error): ", "failing.lua:1: early"},
                        {"glim.sleep(0.1)\nerror('late')", ": ", "failing.lua:2: late"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SaverRun run(320, 240, 30);
    const std::filesystem::path file = run.Folder() / "failing.lua";
    testsupport::WriteAll(file, std::vector<std::uint8_t>(c.text, c.text + std::char_traits<char>::length(c.text)));
    run.App().SetStartup(file, Model::spectrum_48k);
    run.Run();
    EXPECT_TRUE(run.App().StartFailed());
    ASSERT_EQ(run.Messages().size(), 1u);
    const std::string& message = run.Messages().front();
    EXPECT_NE(message.find(file.string() + c.after), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(c.end)) << message;
  }
}

}  // namespace

namespace {

// "View Log" hands the log to xdg-open: the file goes to the opener found on
// PATH, and when the opener is missing or fails the user is told why.
TEST(CGlimmerbox, ViewLogSaysWhyTheLogCouldNotBeOpened) {
  testsupport::TempDir dir;
  const std::filesystem::path log = dir / "Glimmerbox 2.0.0 Log.txt";
  const auto opener = [&](const std::string& folder, const std::string& script) {
    std::filesystem::create_directories(dir / folder);
    testsupport::WriteAll(dir / folder / "xdg-open", std::vector<std::uint8_t>(script.begin(), script.end()));
    std::filesystem::permissions(dir / folder / "xdg-open", std::filesystem::perms::owner_all);
  };
  opener("works", "#!/bin/sh\nprintf '%s' \"$1\" > \"${0%/*}/opened\"\n");
  opener("fails", "#!/bin/sh\nexit 3\n");
  std::filesystem::create_directories(dir / "none");
  const struct {
    const char* folder;
    const char* problem;  // "" when the log was opened
  } cases[] = {
      {"works", ""},
      {"fails", "xdg-open found no program to show it (status 3)"},
      {"none", "the desktop's opener xdg-open is not installed (it comes with the package xdg-utils)"},
  };
  const char* path = std::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    setenv("PATH", (dir / c.folder).c_str(), 1);
    const std::string problem = CGlimmerbox::OpenWithDesktop(log);
    setenv("PATH", savedPath.c_str(), 1);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem, "Unable to open " + log.string() + ": " + c.problem);
    }
  }
  std::ifstream opened(dir / "works" / "opened");
  std::string handedOver;
  std::getline(opened, handedOver);
  EXPECT_EQ(handedOver, log.string());
}

}  // namespace
