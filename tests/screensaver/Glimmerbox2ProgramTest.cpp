// The built program: headless runs write their frames and sound, a key
// script reaches the keyboard, several instances run side by side.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

#include "screensaver/SaverInstanceLock.h"
#include "scripting/glim/GlimFunctions.h"
#include "support/FirstRunHome.h"
#include "support/OrdinaryUser.h"
#include "support/TestData.h"
#include "support/WaitingWriter.h"
#include "tests/screensaver/DisplayRelay.h"
#include "tests/screensaver/ProgramTestSupport.h"
#include "tests/screensaver/SaverTestSupport.h"

// The few calls of Xlib a test makes, declared as Xlib declares them: its
// header's macros (Status, None, Bool) would reach every test built with
// this one.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
unsigned long XDefaultRootWindow(_XDisplay* display);
unsigned long XCreateSimpleWindow(_XDisplay* display, unsigned long parent, int x, int y, unsigned width,
                                  unsigned height, unsigned border, unsigned long borderColour,
                                  unsigned long background);
int XMapWindow(_XDisplay* display, unsigned long window);
int XDestroyWindow(_XDisplay* display, unsigned long window);
int XSetCloseDownMode(_XDisplay* display, int mode);
int XSync(_XDisplay* display, int discard);
int XCloseDisplay(_XDisplay* display);
}

namespace {

using savertest::Glimmerbox2Program;
using savertest::Picture;
using savertest::ReadPng;

// A 48K snapshot the test writes, for a run that needs some snapshot to
// load: DI; JR $ with a white border (7) and white paper, so that it shows
// the same on every ROM.
std::vector<std::uint8_t> IdleSnapshot() { return savertest::MakeSna({0xF3, 0x18, 0xFE}, 7, 0x38, 0x00); }

TEST_F(Glimmerbox2Program, AHeadlessRunWritesItsFramesLetterboxedAndItsSound) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::filesystem::path snapshot = dir_ / "idle.sna";
  testsupport::WriteAll(snapshot, IdleSnapshot());
  // The output folder is made when it does not exist yet.
  const std::filesystem::path out = dir_ / "new" / "frames";
  ASSERT_TRUE(Run({"--test", "--headless", "--frames", "100", "--size", "800x600", "--output", out.string(),
                   snapshot.string()}));
  for (int frame : {0, 99}) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", frame);
    EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(out / "frame_00100.png"));
  // 44 header bytes, then 100 frames of 882 16-bit samples.
  EXPECT_EQ(std::filesystem::file_size(out / "sound.wav"), 44u + 100 * 882 * 2);

  Picture picture;
  ASSERT_TRUE(ReadPng(out / "frame_00099.png", picture));
  ASSERT_EQ(picture.width, 800u);
  ASSERT_EQ(picture.height, 600u);
  // 352 x 296 scaled by 600 / 296 is about 713 pixels wide: black bars of
  // about 43 pixels at each side, the snapshot's white border inside them.
  EXPECT_EQ(picture.Count(0x000000, 0, 0, 42, 600), 42 * 600);
  EXPECT_EQ(picture.Count(0x000000, 758, 0, 800, 600), 42 * 600);
  EXPECT_EQ(picture.Count(0xBFBFBF, 45, 0, 755, 100), 710 * 100);
}

TEST_F(Glimmerbox2Program, AKeyScriptReachesTheKeyboard) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  testsupport::WriteAll(dir_ / "keys.txt", {'2', ' ', 'd', 'o', 'w', 'n', ' ', 'F', '1', '1', '\n'});
  for (const bool withKeys : {false, true}) {
    SCOPED_TRACE(withKeys ? "F11 pressed" : "no keys");
    std::vector<std::string> arguments{"--test", "--headless", "--frames", "60", "--machine", "48k", "--size",
                                       "640x480", "--output", (dir_ / "out").string()};
    if (withKeys) arguments.insert(arguments.end(), {"--keys", (dir_ / "keys.txt").string()});
    ASSERT_TRUE(Run(arguments));
    Picture picture;
    ASSERT_TRUE(ReadPng(dir_ / "out" / "frame_00059.png", picture));
    // The frame statistics, in yellow from 20, 20.
    EXPECT_EQ(picture.Count(0xFFFF00, 18, 18, 250, 40) > 20, withKeys);
  }
}

// A second instance runs as the first does: here two start at once, beside
// a third that holds the running-instance mark, all on one database. The
// first to make the database changes its schema under the other, which
// SQLite notes and works round: nothing of it is said.
TEST_F(Glimmerbox2Program, SeveralInstancesRunSideBySide) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const SaverInstanceLock running(SaverInstanceLock::DefaultPath());
  ASSERT_TRUE(running.IsHeld());
  std::vector<pid_t> children;
  for (const char* name : {"first", "second"}) {
    const std::filesystem::path out = dir_ / name;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = open("/dev/null", O_RDWR);
      const int errors = open((dir_ / (std::string(name) + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 1);
      dup2(errors, 2);
      execl(GLIMMERBOX2_PATH, GLIMMERBOX2_PATH, "--test", "--headless", "--frames", "50", "--machine", "48k",
            "--output", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(child);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "first" : "second");
    int state = 0;
    ASSERT_EQ(waitpid(children[i], &state, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(state));
    EXPECT_EQ(WEXITSTATUS(state), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / (i == 0 ? "first" : "second") / "frame_00049.png"));
    const std::vector<std::uint8_t> said = testsupport::ReadAll(dir_ / (i == 0 ? "first.err" : "second.err"));
    const std::string errors(said.begin(), said.end());
    EXPECT_EQ(errors.find("SQLite"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("[DBSE]"), std::string::npos) << errors;
  }
}

// Asking for help prints the usage and runs nothing, whatever else the line
// holds; the headless options are there so that a run that ignored the
// request would end (after two frames, without the usage) instead of running
// on for ever.
TEST_F(Glimmerbox2Program, HelpPrintsTheUsageAndRunsNothing) {
  const std::string out = (dir_ / "out").string();
  for (const char* help : {"--help", "-?", "/?"}) {
    SCOPED_TRACE(help);
    std::vector<std::string> arguments{GLIMMERBOX2_PATH, "--headless", "--frames", "2", "--output", out, help};
    std::string output;
    EXPECT_TRUE(testsupport::RunTool(arguments, output));
    EXPECT_EQ(output.rfind("Usage: Glimmerbox2", 0), 0u) << output;
    // Which options need which mode, that a headless run without --frames
    // writes one frame, and what a key script holds.
    for (const char* option : {"--window-id ID", "--seed N", "--font auto|builtin", "The mode (one only):",
                               "For a run (--test, --root, --window-id or --headless):", "For a --headless run only:",
                               "run without it, or with 0, writes one frame", "lines of FRAME down|up KEY"})
      EXPECT_NE(output.find(option), std::string::npos) << option << "\n" << output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "frame_00000.png"));
  }
}

// The daemon's window comes from XSCREENSAVER_WINDOW only in full-screen
// runs; a value that is no window id is refused before anything opens.
TEST_F(Glimmerbox2Program, AnXScreensaverWindowThatIsNoNumberIsRefused) {
  GLIM_REQUIRE_SPECTRUM_ROMS();
  setenv("XSCREENSAVER_WINDOW", "0xnot-a-window", 1);
  std::string output;
  // Its error goes to standard error: the shell joins it to the output read here.
  EXPECT_FALSE(testsupport::RunTool({"sh", "-c", "\"$0\" --root 2>&1", GLIMMERBOX2_PATH}, output));
  EXPECT_NE(output.find("XSCREENSAVER_WINDOW is no window id: 0xnot-a-window"), std::string::npos) << output;
  // A headless test run does not look at it.
  EXPECT_TRUE(Run({"--test", "--headless", "--machine", "48k", "--frames", "1", "--output", (dir_ / "out").string()}));
  unsetenv("XSCREENSAVER_WINDOW");
}

// The program under timeout(1), its output and standard error together,
// started in `folder` when one is given; the exit status, 137 when it had to
// be killed after `seconds`.
int RunForStatus(const std::vector<std::string>& arguments, std::string& output, int seconds = 120,
                 const std::filesystem::path& folder = {}, const std::vector<std::string>& launcher = {}) {
  std::string command = folder.empty() ? std::string() : "cd '" + folder.string() + "' && ";
  for (const std::string& word : launcher) command += "'" + word + "' ";
  command += "timeout -s KILL " + std::to_string(seconds) + " '" + std::string(GLIMMERBOX2_PATH) + "'";
  for (const std::string& word : arguments) command += " '" + word + "'";
  command += " 2>&1 </dev/null";
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The machine named on the command line without its ROM would show a blank
// screen: the run is refused before any frame, as glimcli refuses it, saying
// which file is missing or what is wrong with the one that is there.
TEST_F(Glimmerbox2Program, AMachineWithoutItsROMIsRefusedBeforeAnyFrame) {
  const struct {
    const char* what;
    std::size_t size;  // of the zx81.rom put in the Roms folder
    std::string said;
  } rows[] = {
      {"missing", 0, "The ZX81 has no ROM to run: zx81.rom not found in"},
      {"too short", 100, "zx81.rom has 100 bytes of the 8192 it needs"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::filesystem::path base = dir_ / row.what;
    std::filesystem::create_directories(base / "Roms");
    if (row.size != 0) testsupport::WriteAll(base / "Roms" / "zx81.rom", std::vector<std::uint8_t>(row.size, 0x00));
    setenv("GLIMMERBOX_BASE", base.c_str(), 1);
    std::string output;
    EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "10", "--machine", "zx81", "--output",
                            (base / "out").string()},
                           output),
              1)
        << output;
    EXPECT_NE(output.find(row.said), std::string::npos) << output;
    EXPECT_TRUE(!std::filesystem::exists(base / "out") || std::filesystem::is_empty(base / "out"));  // no frame
  }
}

// Without a display the window modes end at once with status 1 and one line
// saying why, as the settings do, instead of drawing unseen into one of
// SDL's display-less drivers until killed. A headless run needs no display,
// and a display-less driver that SDL_VIDEODRIVER names is still used.
TEST_F(Glimmerbox2Program, WithoutADisplayTheWindowModesSayWhyAndEnd) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::string out = (dir_ / "out").string();
  const std::string noDisplay = "no display to show the saver on (is DISPLAY set?)";
  struct Case {
    std::vector<std::string> arguments;
    const char* display;  // DISPLAY, or null for none
    const char* driver;   // SDL_VIDEODRIVER, or null for none
    int status;
    std::string says;  // a line of the output (empty: nothing expected)
  };
  const std::vector<Case> cases = {
      {{"--test", "--machine", "48k"}, nullptr, nullptr, 1, noDisplay},
      {{"--root", "--machine", "48k"}, nullptr, nullptr, 1, noDisplay},
      {{"--window-id", "4242", "--machine", "48k"}, nullptr, nullptr, 1, noDisplay},
      {{"--test", "--machine", "48k"}, ":4095", nullptr, 1, "no display to show the saver on (the display :4095"},
      {{"--config"}, nullptr, nullptr, 1, "no display to show the settings on (is DISPLAY set?)"},
      {{"--test", "--headless", "--frames", "2", "--machine", "48k", "--output", out}, nullptr, nullptr, 0, {}},
      {{"--test", "--frames", "2", "--machine", "48k"}, nullptr, "dummy", 0, {}},
  };
  const char* saved = std::getenv("DISPLAY");
  const std::string savedDisplay = saved != nullptr ? saved : "";
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XSCREENSAVER_WINDOW");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A session bus that is not there: without one libdbus would try to start
  // one through the X display, which fails and leaks its read buffer.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedBus = bus != nullptr ? bus : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.arguments) line += word + " ";
    SCOPED_TRACE(line + (c.display ? c.display : "") + (c.driver ? c.driver : ""));
    if (c.display) setenv("DISPLAY", c.display, 1);
    else unsetenv("DISPLAY");
    if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
    else unsetenv("SDL_VIDEODRIVER");
    std::string output;
    // Far longer than a refusal takes: a run that went on is killed.
    EXPECT_EQ(RunForStatus(c.arguments, output, 30), c.status) << output;
    if (!c.says.empty()) {
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "frame_00001.png"));
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("SDL_AUDIODRIVER");
  if (saved != nullptr) setenv("DISPLAY", savedDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  if (bus != nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Sets environment variables for the life of the object (null: unset) and
// puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name);
      saved_.push_back({name, before != nullptr, before != nullptr ? before : ""});
      if (value != nullptr) setenv(name, value, 1);
      else unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& saved : saved_) {
      if (saved.set) setenv(saved.name, saved.value.c_str(), 1);
      else unsetenv(saved.name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Every option is read: --headless alone is the headless run it reads as
// (no display needed), and an option of a run given without the mode it
// needs, or --headless with a mode it cannot go with, is a command-line
// error that says so in one line, before anything runs or is written. No
// display is there, so a line that fell through to the settings dialog
// would end with status 1 instead.
TEST_F(Glimmerbox2Program, EveryOptionNeedsItsMode) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const ScopedEnvironment noDisplay{
      {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"XSCREENSAVER_WINDOW", nullptr},
      {"SDL_VIDEODRIVER", nullptr}, {"SDL_AUDIODRIVER", "dummy"},
      // No session bus: libdbus would otherwise try to start one through the display.
      {"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str()}};
  const std::string out = (dir_ / "out").string();
  const std::string keys = (dir_ / "keys.txt").string();
  testsupport::WriteAll(dir_ / "keys.txt", {'1', ' ', 'd', 'o', 'w', 'n', ' ', 'A', '\n'});
  const std::string noMode = " needs a mode to run in: --test, --root, --window-id or --headless";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;  // the whole output, for a refused line
  } cases[] = {
      // No mode at all.
      {{"--frames", "10", "--machine", "48k"}, 2, "--frames" + noMode},
      {{"--machine", "48k"}, 2, "--machine" + noMode},
      {{"--seed", "7"}, 2, "--seed" + noMode},
      {{"--font", "builtin"}, 2, "--font" + noMode},
      {{"game.szx", "--seed", "7"}, 2, "the file game.szx" + noMode},
      {{"--output", out}, 2, "--output needs --headless"},
      {{"--size", "64x48"}, 2, "--size needs --headless"},
      {{"--keys", keys}, 2, "--keys needs --headless"},
      // The settings use none of them.
      {{"--config", "--frames", "3"}, 2, "--frames cannot go with --config"},
      {{"--config", "game.szx"}, 2, "the file game.szx cannot go with --config"},
      // The headless options in a window.
      {{"--test", "--output", out, "--machine", "48k"}, 2, "--output needs --headless"},
      {{"--root", "--size", "64x48"}, 2, "--size needs --headless"},
      {{"--window-id", "77", "--keys", keys}, 2, "--keys needs --headless"},
      // Modes that --headless cannot go with, and letter forms among -- options.
      {{"--headless", "--root", "--frames", "3", "--output", out}, 2, "--headless cannot go with --root"},
      {{"--window-id", "77", "--headless", "--frames", "3"}, 2, "--headless cannot go with --window-id"},
      {{"--headless", "--config"}, 2, "--headless cannot go with --config"},
      {{"/s", "--headless", "--frames", "3"}, 2, "/s is a letter form, which cannot be mixed with -- options"},
      {{"--headless", "/c"}, 2, "/c is a letter form, which cannot be mixed with -- options"},
      {{"--headless", "--frames", "3", "/p:1234"},
       2,
       "/p:1234 is a letter form, which cannot be mixed with -- options"},
      {{"-t", "--headless"}, 2, "-t is a letter form, which cannot be mixed with -- options"},
      // A longer word is read by its letter all the same: first, or with a
      // "-" anywhere. A first word that is a file keeps its reading.
      {{"-help", "--machine", "48k"}, 2, "-help is a letter form, which cannot be mixed with -- options"},
      {{"-xyz", "--seed", "3"}, 2, "-xyz is a letter form, which cannot be mixed with -- options"},
      {{"-help", "--test"}, 2, "-help is a letter form, which cannot be mixed with -- options"},
      {{"/help", "--seed", "3"}, 2, "/help is a letter form, which cannot be mixed with -- options"},
      {{"--seed", "3", "-help"}, 2, "-help is a letter form, which cannot be mixed with -- options"},
      {{"/toys/x.szx", "--seed", "3"}, 2, "the file /toys/x.szx" + noMode},
      {{keys, "--seed", "3"}, 2, "the file " + keys + noMode},
      // --headless alone runs, as with --test.
      {{"--headless", "--frames", "3", "--machine", "48k", "--output", out, "--keys", keys}, 0, {}},
      {{"--test", "--headless", "--frames", "3", "--machine", "48k", "--output", out}, 0, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.arguments) line += word + " ";
    SCOPED_TRACE(line);
    std::filesystem::remove_all(dir_ / "out");
    std::string output;
    // Far longer than a refusal takes: a run that went on is killed.
    EXPECT_EQ(RunForStatus(c.arguments, output, 60), c.status) << output;
    if (c.status == 2) {
      EXPECT_EQ(output, "Glimmerbox2: " + c.says + "\n");
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
    } else {
      EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "frame_00002.png"));
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "frame_00003.png"));
      EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "sound.wav"));
    }
  }
}

// The saver takes one mode, and a file to run needs one. A file given alone
// is refused, whatever its path: the letter forms would read a mode out of
// it and leave the file unread ("hello.szx" the settings, "./hello.szx" full
// screen, an absolute path under /tmp the test window). A second mode is
// refused rather than let the last one win; the same mode twice is one mode.
// Refused lines say so in one line with status 2, with a display or without
// (where the settings or a window could otherwise open and run on until
// killed). Without a display the letter forms keep their reading: the
// settings or a window, which cannot open there (status 1).
TEST_F(Glimmerbox2Program, AFileWithoutAModeAndASecondModeAreRefused) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::filesystem::path run = dir_ / "run";
  std::filesystem::create_directories(run);
  std::filesystem::create_directories(dir_ / "x");
  for (const std::filesystem::path& file :
       {run / "hello.szx", dir_ / "x" / "hello.szx", run / "notes", run / "x:y.szx"})
    testsupport::WriteAll(file, {'Z', 'X', 'S', 'T'});
  const std::string absolute = (run / "hello.szx").string();
  const std::string missing = (dir_ / "new:1.z80").string();
  const std::string out = (dir_ / "out").string();
  const std::string noMode = " needs a mode to run in: --test, --root, --window-id or --headless";
  const std::string settings = "cannot show its settings";
  const std::string window = "cannot open its window";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string says;  // the whole output for a refused line, else a part of it
  } cases[] = {
      // A file that is there, by any path, or a name the saver runs.
      {{"hello.szx"}, 2, "the file hello.szx" + noMode},
      {{"./hello.szx"}, 2, "the file ./hello.szx" + noMode},
      {{"../x/hello.szx"}, 2, "the file ../x/hello.szx" + noMode},
      {{absolute}, 2, "the file " + absolute + noMode},
      {{"notes"}, 2, "the file notes" + noMode},
      {{"x.szx"}, 2, "the file x.szx" + noMode},
      {{"x.lua"}, 2, "the file x.lua" + noMode},
      {{"/toys/x.ZIP"}, 2, "the file /toys/x.ZIP" + noMode},
      {{"hello.szx", "1234"}, 2, "the file hello.szx" + noMode},
      // A ':' in the name is part of it, there or not: the extension at the
      // word's end makes it a file, which the letter forms' rule would read
      // as the password dialog, full screen, the test window or the settings.
      {{"x:y.szx"}, 2, "the file x:y.szx" + noMode},
      {{"./a:b.szx"}, 2, "the file ./a:b.szx" + noMode},
      {{"./s:1.szx"}, 2, "the file ./s:1.szx" + noMode},
      {{missing}, 2, "the file " + missing + noMode},
      {{"a:b.szx"}, 2, "the file a:b.szx" + noMode},
      {{"/s:1.szx"}, 2, "the file /s:1.szx" + noMode},
      {{"-a:1.tap"}, 2, "the file -a:1.tap" + noMode},
      // Two modes, in either order.
      {{"--root", "--test", "--frames", "50"}, 2, "--root cannot go with --test"},
      {{"--test", "--root", "--frames", "50"}, 2, "--test cannot go with --root"},
      {{"--test", "--window-id", "77", "--frames", "50"}, 2, "--test cannot go with --window-id"},
      {{"--config", "--test", "--frames", "50"}, 2, "--config cannot go with --test"},
      // The same mode twice is one mode.
      {{"--test", "--headless", "--test", "--frames", "2", "--machine", "48k", "--output", out}, 0, {}},
      // The letter forms keep their reading: a word that is no file and
      // has no "/" or "-" is the settings, as is a line without a word; a
      // folder is read by the letter after its first "/"; a letter form
      // before a file reads as it always has.
      {{}, 1, settings},
      {{"nothing"}, 1, settings},
      {{"/c"}, 1, settings},
      {{"/c:1234"}, 1, settings},
      {{"/s"}, 1, window},
      {{"/S"}, 1, window},
      {{"-s"}, 1, window},
      {{"-help"}, 1, window},
      {{"/x"}, 1, window},
      {{"/t"}, 1, window},
      {{"/p", "1234"}, 1, window},
      {{"/p:1234"}, 1, window},
      {{"../x"}, 1, window},
      {{"/s", "hello.szx"}, 1, window},
      {{"/a"}, 0, "the desktop's screen locker asks for it"},
      {{"-a"}, 0, "the desktop's screen locker asks for it"},
      {{"/a:5"}, 0, "the desktop's screen locker asks for it"},
      {{"/?"}, 0, "Usage: Glimmerbox2"},
  };
  const savertest::PrivateXServer server;
  for (const char* display : {static_cast<const char*>(nullptr), server.name.c_str()}) {
    if (display != nullptr && *display == '\0') {
      std::printf("No Xvfb: the lines are not tried on a display\n");
      continue;
    }
    const ScopedEnvironment environment{
        {"DISPLAY", display}, {"WAYLAND_DISPLAY", nullptr}, {"XSCREENSAVER_WINDOW", nullptr},
        {"SDL_VIDEODRIVER", nullptr}, {"SDL_AUDIODRIVER", "dummy"},
        // No session bus: libdbus would otherwise try to start one through the display.
        {"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str()}};
    for (const auto& c : cases) {
      // On a display the letter forms would open what they ask for and run on.
      if (display != nullptr && c.status == 1) continue;
      std::string line;
      for (const std::string& word : c.arguments) line += word + " ";
      SCOPED_TRACE(line + (display != nullptr ? display : "no display"));
      std::filesystem::remove_all(dir_ / "out");
      std::string output;
      // Far longer than a refusal takes: a run that went on is killed.
      EXPECT_EQ(RunForStatus(c.arguments, output, 30, run), c.status) << output;
      if (c.status == 2) {
        EXPECT_EQ(output, "Glimmerbox2: " + c.says + "\n");
      } else {
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
      }
      if (c.status == 0 && c.says.empty()) {
        EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "frame_00001.png"));
      }
    }
  }
}

// A headless run keeps to its frames, as --help and glim.sleep's reference
// text say: without --frames (or with 0) it writes one frame, and its clock
// is the frames' own, so glim.sleep(2) lasts 100 frames, however fast they
// are made.
TEST_F(Glimmerbox2Program, AHeadlessRunKeepsToItsFramesAsItsTextsSay) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  for (const char* frames : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(frames != nullptr ? "--frames 0" : "no --frames");
    const std::filesystem::path out = dir_ / (frames != nullptr ? "zero" : "none");
    std::vector<std::string> arguments{"--headless", "--machine", "48k", "--output", out.string()};
    if (frames != nullptr) arguments.insert(arguments.end(), {"--frames", frames});
    ASSERT_TRUE(Run(arguments));
    EXPECT_TRUE(std::filesystem::exists(out / "frame_00000.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "frame_00001.png"));
  }
  const std::string script =
      "local before = glim.get_num_frames_executed()\n"
      "glim.sleep(2)\n"
      "print('slept ' .. (glim.get_num_frames_executed() - before) .. ' frames')\n"
      "os.exit(0)\n";
  testsupport::WriteAll(dir_ / "sleep.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  std::string output;
  EXPECT_EQ(RunForStatus({"--headless", "--frames", "1000", "--output", (dir_ / "slept").string(),
                          (dir_ / "sleep.lua").string()},
                         output),
            0);
  EXPECT_NE(output.find("slept 100 frames"), std::string::npos) << output;
  // What --listlua and the reference page say of it.
  for (const GlimFunction& entry : GlimFunctionTable()) {
    if (std::string_view(entry.name) == "sleep") {
      EXPECT_NE(entry.summary.find("headless screensaver run"), std::string_view::npos) << entry.summary;
    }
  }
}

// Starts a headless run of a 48K that would last far longer than any test,
// its standard error going to `errors` (nowhere when empty), and waits until
// some frames are written; the child's id, below 0 when it did not start.
// The words of `launcher` come before the program's (an OrdinaryUser's).
pid_t StartLongHeadlessRun(const std::filesystem::path& out, const std::filesystem::path& errors = {},
                           const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> words = launcher;
  words.insert(words.end(), {GLIMMERBOX2_PATH, "--test", "--headless", "--frames", "1000000", "--machine", "48k",
                             "--output", out.string()});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int errorFile = errors.empty() ? null : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(errorFile, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool started = false;
  for (int wait = 0; child > 0 && wait < 3000 && !started; ++wait) {
    started = std::filesystem::exists(out / "frame_00005.png");
    if (!started) usleep(20'000);
  }
  EXPECT_TRUE(started);
  return child;
}

// Ctrl-C, SIGTERM or SIGHUP ends a headless run at its next frame: the
// frames so far and the sound are written, nothing half-written is left,
// and the status says which signal it was.
TEST_F(Glimmerbox2Program, ASignalEndsAHeadlessRunWithItsFilesWritten) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(signal);
    const std::filesystem::path out = dir_ / ("signal" + std::to_string(signal));
    std::filesystem::create_directories(out);
    const pid_t child = StartLongHeadlessRun(out);
    ASSERT_GE(child, 0);
    ASSERT_EQ(kill(child, signal), 0);
    int state = 0;
    ASSERT_EQ(waitpid(child, &state, 0), child);
    ASSERT_TRUE(WIFEXITED(state));
    EXPECT_EQ(WEXITSTATUS(state), status);
    ASSERT_TRUE(std::filesystem::exists(out / "sound.wav"));
    std::size_t frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind(".glimmerbox-", 0), 0u) << name;
      frames += name.rfind("frame_", 0) == 0;
    }
    // 44 header bytes, then 882 16-bit samples for every frame written.
    EXPECT_EQ(std::filesystem::file_size(out / "sound.wav"), 44u + frames * 882 * 2);
  }
}

// A window as big as the screen of `display`, made as a screensaver daemon
// makes its saver's, kept by the server once the connection that made it
// closes; 0 when the display cannot be reached.
unsigned long KeptWindow(const std::string& display) {
  _XDisplay* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return 0;
  const unsigned long window = XCreateSimpleWindow(connection, XDefaultRootWindow(connection), 0, 0, 640, 480, 0, 0, 0);
  XMapWindow(connection, window);
  constexpr int kRetainPermanent = 1;
  XSetCloseDownMode(connection, kRetainPermanent);
  XCloseDisplay(connection);
  return window;
}

// A saver started on `display` (with `daemonWindow` as XSCREENSAVER_WINDOW
// when not empty, and its settings in `config` when not empty), its
// standard error going to the file `errors`. Its environment and arguments
// are made before the fork: a test that relays displays has threads that
// allocate, and a child that allocated before its exec could wait for ever
// on a lock one of them held at the fork, keeping open every connection the
// relays had made by then.
pid_t StartOnDisplay(const std::string& display, const std::vector<std::string>& arguments,
                     const std::filesystem::path& errors, const std::string& daemonWindow = {},
                     const std::filesystem::path& config = {}) {
  std::vector<std::string> variables;
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name != "XDG_CONFIG_HOME" && name != "DISPLAY" && name != "SDL_VIDEODRIVER" &&
        name != "XSCREENSAVER_WINDOW" && name != "SDL_AUDIODRIVER" && name != "ASAN_OPTIONS")
      variables.emplace_back(variable);
  }
  if (!config.empty()) variables.push_back("XDG_CONFIG_HOME=" + config.string());
  else if (const char* home = std::getenv("XDG_CONFIG_HOME")) variables.push_back(std::string("XDG_CONFIG_HOME=") + home);
  variables.push_back("DISPLAY=" + display);
  if (!daemonWindow.empty()) variables.push_back("XSCREENSAVER_WINDOW=" + daemonWindow);
  variables.push_back("SDL_AUDIODRIVER=dummy");
  // SDL's X libraries leave allocations the leak checker cannot name.
  variables.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(GLIMMERBOX2_PATH)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t saver = fork();
  if (saver != 0) return saver;
  const int null = open("/dev/null", O_RDWR);
  const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(null, 0);
  dup2(null, 1);
  dup2(errorFile, 2);
  execve(GLIMMERBOX2_PATH, argv.data(), environment.data());
  _exit(127);
}

// How the saver ended and what it wrote on standard error; a saver still
// running a minute later (far longer than it takes to end on the busiest
// machine) is killed and reported as status -1.
struct Ending {
  int status = -1;
  std::string errors;
};
Ending WaitForEnd(pid_t saver, const std::filesystem::path& errors) {
  int state = 0;
  pid_t ended = 0;
  for (int wait = 0; wait < 600 && ended == 0; ++wait) {
    ended = waitpid(saver, &state, WNOHANG);
    if (ended == 0) usleep(100'000);
  }
  if (ended == 0) {
    kill(saver, SIGKILL);
    waitpid(saver, &state, 0);
  }
  std::ifstream in(errors, std::ios::binary);
  Ending ending;
  ending.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (ended != 0 && WIFEXITED(state)) ending.status = WEXITSTATUS(state);
  return ending;
}

// A signal while the saver is starting ends it within seconds too, with the
// signal's status: headless, and on a desktop (its own X server) before
// the two seconds that end a desktop saver held elsewhere have run out.
// Here the start reads a registry file of 150,000 keys (4.7 MB), and the
// signal comes as soon as the saver has its handlers, while the file is read
// or before, not once the saver has gone through it.
TEST_F(Glimmerbox2Program, ASignalWhileTheSaverStartsEndsIt) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  testsupport::WriteRegistryOfManyKeys(dir_ / "registry.ini", 150'000);
  std::unique_ptr<savertest::PrivateXServer> server;
  std::string windowId;
  bool noDesktop = false;
  if (testsupport::HaveTool("Xvfb")) {
    server = std::make_unique<savertest::PrivateXServer>("640x480x24");
    ASSERT_FALSE(server->name.empty());
    // A window of another program's for --window-id, kept by the server.
    const unsigned long window = KeptWindow(server->name);
    ASSERT_NE(window, 0u);
    windowId = std::to_string(window);
  } else {
    noDesktop = true;
  }
  const std::string out = (dir_ / "out").string();
  const std::vector<std::string> headless{"--test", "--headless", "--frames", "1000000", "--machine", "48k", "--output", out};
  struct Case {
    std::vector<std::string> arguments;
    bool desktop;
    int signal;
    int status;
  };
  const std::vector<Case> cases = {
      {headless, false, SIGINT, 130},
      {headless, false, SIGTERM, 143},
      {headless, false, SIGHUP, 129},
      {{"--test", "--machine", "48k"}, true, SIGTERM, 143},
      {{"--root", "--machine", "48k"}, true, SIGINT, 130},
      {{"--window-id", windowId, "--machine", "48k"}, true, SIGHUP, 129},
  };
  const std::filesystem::path errors = dir_ / "errors.txt";
  for (const Case& c : cases) {
    if (c.desktop && !server) continue;
    std::string line;
    for (const std::string& word : c.arguments) line += word + " ";
    SCOPED_TRACE(line + std::to_string(c.signal));
    const pid_t saver = StartOnDisplay(c.desktop ? server->name : std::string(), c.arguments, errors);
    ASSERT_GT(saver, 0);
    ASSERT_TRUE(testsupport::WaitUntilCatching(saver, c.signal));
    ASSERT_EQ(kill(saver, c.signal), 0);
    const Ending ending = WaitForEnd(saver, errors);
    const std::string& text = ending.errors;
    EXPECT_EQ(ending.status, c.status) << text;
    // The start itself saw the signal: the saver was not ended for want of it.
    EXPECT_EQ(text.find("did not end the run in time"), std::string::npos) << text;
  }
  if (noDesktop) GTEST_SKIP() << "tool not installed: Xvfb (only headless runs were signalled while they start)";
}

// A second signal ends a headless run at once, as it ends glimcli's: the
// sound, written only when a run ends, is named as not written. The run is
// stopped while both signals are sent, so that both arrive, as when a user
// presses Ctrl-C twice in quick succession.
TEST_F(Glimmerbox2Program, ASecondSignalNamesTheSoundAsNotWritten) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::filesystem::path out = dir_ / "out";
  const std::filesystem::path errors = dir_ / "errors.txt";
  const pid_t child = StartLongHeadlessRun(out, errors);
  ASSERT_GE(child, 0);
  ASSERT_TRUE(testsupport::SignalTogether(child, {SIGINT, SIGTERM}));
  int state = 0;
  ASSERT_EQ(waitpid(child, &state, 0), child);
  ASSERT_TRUE(WIFEXITED(state));
  const int status = WEXITSTATUS(state);
  EXPECT_TRUE(status == 130 || status == 143) << status;
  std::ifstream in(errors, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string second = status == 130 ? "SIGINT" : "SIGTERM";
  EXPECT_NE(text.find("Glimmerbox2: a second " + second + " ended the run at once; not written: " +
                      (out / "sound.wav").string() + "\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(out / "sound.wav"));
  for (const auto& entry : std::filesystem::directory_iterator(out))
    EXPECT_NE(entry.path().filename().string().rfind(".glimmerbox-", 0), 0u) << entry.path();
}

// SIGTERM while a script given as the file runs, in its first slice (inside
// the load), in a later one, or between slices: the run ends as any other
// that a signal ends, with its frames and sound. The stop that the user asked
// for is neither a script error nor a failed load, and nothing says it was,
// on standard error or in the log file, which says once that the run ended
// by the signal.
TEST_F(Glimmerbox2Program, ASignalWhileAScriptRunsIsNoScriptError) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const struct {
    const char* name;
    const char* body;  // `mark()` says that the script is where the signal should find it
    bool framesFirst;  // whether to wait for frames as well
  } cases[] = {
      // The busy loops keep the watchdog fed, so that only the signal ends
      // them however late it comes on a loaded machine.
      {"first_slice.lua", "mark() while true do glim.still_here() end", false},
      {"later_slice.lua", "glim.sleep() glim.sleep() mark() while true do glim.still_here() end", false},
      {"sleeping.lua", "mark() while true do glim.sleep() end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path out = dir_ / (std::string("out_") + c.name);
    const std::filesystem::path marker = dir_ / (std::string(c.name) + ".started");
    const std::filesystem::path errors = dir_ / (std::string(c.name) + ".errors");
    const std::filesystem::path logFile = dir_ / "config" / "Brackle" / "Glimmerbox 2.0.0 Log.txt";
    std::filesystem::remove(logFile);
    std::ofstream(dir_ / c.name) << "local function mark() io.open('" << marker.string() << "', 'w'):close() end\n"
                                 << c.body << "\n";
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_RDWR);
      const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errorFile, 2);
      execl(GLIMMERBOX2_PATH, GLIMMERBOX2_PATH, "--test", "--headless", "--frames", "1000000", "--output",
            out.c_str(), (dir_ / c.name).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    bool started = false;
    for (int wait = 0; wait < 3000 && !started; ++wait) {
      started = std::filesystem::exists(marker) && (!c.framesFirst || std::filesystem::exists(out / "frame_00003.png"));
      if (!started) usleep(20'000);
    }
    EXPECT_TRUE(started);
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int state = 0;
    ASSERT_EQ(waitpid(child, &state, 0), child);
    ASSERT_TRUE(WIFEXITED(state));
    EXPECT_EQ(WEXITSTATUS(state), 143);
    std::ifstream in(errors, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Glimmerbox2: interrupted by SIGTERM after "), std::string::npos) << text;
    for (const char* word : {"Script stopped", "Unable to load", "Script error", c.name})
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in: " << text;
    EXPECT_TRUE(std::filesystem::exists(out / "sound.wav"));
    std::ifstream logIn(logFile, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
    for (const char* word : {"Script stopped", "Unable to load \"", "Script error", "error while loading script"})
      EXPECT_EQ(log.find(word), std::string::npos) << word << " in: " << log;
    const std::size_t ended = log.find("[SCRN] Ended by SIGTERM");
    EXPECT_NE(ended, std::string::npos) << log;
    EXPECT_EQ(log.find("[SCRN] Ended by", ended + 1), std::string::npos) << log;
  }
}

TEST_F(Glimmerbox2Program, AnImpossibleSizeIsACommandLineError) {
  for (const char* size : {"100000x100000", "4294967295x2", "8193x10", "0x10", "-1x5", "64x48junk", "x"}) {
    SCOPED_TRACE(size);
    std::string output;
    EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "1", "--size", size, "--output",
                            (dir_ / "out").string()},
                           output),
              2)
        << output;
    EXPECT_NE(output.find("--size needs WIDTHxHEIGHT, each from 1 to 8192"), std::string::npos) << output;
  }
}

// A file that cannot be run says why, as glimcli does; frames and sound that
// cannot be written (a folder of their name in the way) are reported.
TEST_F(Glimmerbox2Program, FailuresSayWhy) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  ASSERT_EQ(mkfifo((dir_ / "pipe.z80").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder.z80");
  for (const auto& [file, reason] : {std::pair<const char*, const char*>{"pipe.z80", "is not a regular file"},
                                     {"folder.z80", "is a folder"}}) {
    SCOPED_TRACE(file);
    std::string output;
    EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "2", "--output", (dir_ / "out").string(),
                            (dir_ / file).string()},
                           output),
              1)
        << output;
    EXPECT_NE(output.find(std::string("Unable to load ") + (dir_ / file).string() + " (" + reason + ")"),
              std::string::npos)
        << output;
  }
  // Nothing to show: no frame and no sound was written.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
  std::filesystem::create_directories(dir_ / "blocked" / "frame_00001.png" / "x");
  std::filesystem::create_directories(dir_ / "blocked" / "sound.wav" / "x");
  std::string output;
  EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "3", "--machine", "48k", "--output",
                          (dir_ / "blocked").string()},
                         output),
            1)
      << output;
  EXPECT_NE(output.find("1 frame(s) could not be written, the first " + (dir_ / "blocked" / "frame_00001.png").string() +
                        " (frame_00001.png is a folder in the output folder)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("sound.wav could not be written (sound.wav is a folder in the output folder)"),
            std::string::npos)
      << output;
}

// A key script that cannot be read is refused before any frame, saying
// why; a pipe is refused without being opened.
TEST_F(Glimmerbox2Program, AKeyScriptThatCannotBeReadSaysWhy) {
  std::filesystem::create_directory(dir_ / "folder.txt");
  testsupport::WaitingWriter writer(dir_ / "pipe.txt");
  ASSERT_TRUE(writer.Ready());
  std::vector<std::uint8_t> big(std::size_t{1} << 20, '#');
  big.push_back('\n');
  testsupport::WriteAll(dir_ / "big.txt", big);
  // A file that may not be read: permissions do not stop root, but a
  // write-only kernel setting stops root too.
  std::filesystem::path secret = dir_ / "secret.txt";
  testsupport::WriteAll(secret, {'#', '\n'});
  std::filesystem::permissions(secret, std::filesystem::perms::none);
  if (geteuid() == 0) secret = "/proc/sys/vm/compact_memory";
  const int probe = open(secret.c_str(), O_RDONLY);
  const bool secretWorks = probe < 0 && errno == EACCES;
  if (probe >= 0) close(probe);

  const struct {
    std::filesystem::path keys;
    const char* why;
  } cases[] = {
      {dir_ / "missing.txt", "Not found"},
      {dir_ / "folder.txt", "is a folder"},
      {dir_ / "pipe.txt", "is not a regular file"},
      {secret, "permission denied"},
      {dir_ / "big.txt", "larger than the 1 MiB limit"},
  };
  testsupport::RowsLeftOut rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.string());
    if (c.keys == secret && !secretWorks) {
      rows.LeaveOut(c.why, "no file here that this user may not read: " + secret.string());
      continue;
    }
    std::string output;
    EXPECT_EQ(RunForStatus({"--headless", "--frames", "1", "--machine", "48k", "--output", (dir_ / "out").string(),
                            "--keys", c.keys.string()},
                           output, 60),
              2)
        << output;
    EXPECT_EQ(output, "Glimmerbox2: cannot read the key script " + c.keys.string() + " (" + c.why + ")\n");
  }
  EXPECT_FALSE(writer.WasOpened()) << "the pipe was opened";
  GLIM_SKIP_ROWS_LEFT_OUT(rows);
}

// A program database that is no database at all is moved aside and a
// fresh one made, and standard error says so as glimcli does, in one line:
// not in SQLite's own words, which only repeat what the line says.
TEST_F(Glimmerbox2Program, ADamagedDatabaseMovedAsideIsSaidAsGlimcliSaysIt) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::filesystem::path database = dir_ / "config" / "Brackle" / "Glimmerbox.sqlite";
  std::filesystem::create_directories(database.parent_path());
  testsupport::WriteAll(database, std::vector<std::uint8_t>(4096, 0x5A));
  std::string output;
  EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "1", "--machine", "48k", "--output",
                          (dir_ / "out").string()},
                         output),
            0)
      << output;
  EXPECT_NE(output.find("[DBSE] The program database \"" + database.string() +
                        "\" was damaged and has been moved to \"" + database.string() +
                        "_corrupted_1.sqlite\". A new database is used; the settings start from their defaults.\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("from SQLite3"), std::string::npos) << output;
  EXPECT_TRUE(std::filesystem::is_regular_file(database.string() + "_corrupted_1.sqlite"));
  // A sound database reports nothing.
  EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "1", "--machine", "48k", "--output",
                          (dir_ / "out").string()},
                         output),
            0)
      << output;
  EXPECT_EQ(output.find("from SQLite3"), std::string::npos) << output;
  EXPECT_EQ(output.find("[DBSE]"), std::string::npos) << output;
}

// How often `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Each file of the settings database (the database, its write-ahead log,
// shared-memory index and rollback journal, the lock file beside them) and
// the instance lock are looked at before they are opened: a pipe with a
// program waiting to write to it, a link to a device or a folder there is
// refused with one line naming it and the reason, the saver runs on (a
// database refused: on its defaults, storing nothing) and the run fails, as
// glimcli's does; the writer is never let in. No lock file is made beside a
// database refused for one of its own files.
TEST_F(Glimmerbox2Program, TheDatabaseFilesAndTheLockAreRefusedWhenTheyAreNoRegularFiles) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::vector<std::string> run{"--test", "--headless", "--frames", "5", "--machine", "48k", "--output",
                                     (dir_ / "out").string()};
  // A first run makes the database, as the user's would be.
  std::string output;
  ASSERT_EQ(RunForStatus(run, output), 0) << output;
  const std::filesystem::path database = dir_ / "config" / "Brackle" / "Glimmerbox.sqlite";
  const std::string dbLine = "[DBSE] The program database is not used: \"";
  const std::string lockLine = "Glimmerbox2: the instance lock \"";
  const struct {
    std::filesystem::path file;
    const char* kind;  // "pipe", "device" (a link to /dev/zero) or "folder"
    const char* reason;
    const std::string& line;  // how the refusal begins
  } cases[] = {
      {database, "pipe", "is not a regular file", dbLine},
      {database.string() + "-wal", "pipe", "is not a regular file", dbLine},
      {database.string() + "-shm", "pipe", "is not a regular file", dbLine},
      {database.string() + "-journal", "pipe", "is not a regular file", dbLine},
      {database.string() + ".lock", "pipe", "is not a regular file", dbLine},
      {dir_ / SaverInstanceLock::kFileName, "pipe", "is not a regular file", lockLine},
      {database, "device", "is not a regular file", dbLine},
      {database.string() + "-wal", "folder", "is a folder", dbLine},
      {database, "folder", "is a folder", dbLine},
      {dir_ / SaverInstanceLock::kFileName, "folder", "is a folder", lockLine},
  };
  const std::filesystem::path lock = database.string() + ".lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " at " + c.file.string());
    const std::vector<std::uint8_t> before = testsupport::ReadAll(database);
    // What the first run left there (the database, the lock files) waits aside.
    std::filesystem::path moved;
    if (std::filesystem::exists(c.file)) {
      moved = c.file.string() + ".aside";
      std::filesystem::rename(c.file, moved);
    }
    // As on the first run in this folder, no lock file is there yet (the
    // next run that uses the database makes it again).
    const bool databaseRefused = c.line == dbLine && c.file != lock;
    if (databaseRefused) std::filesystem::remove(lock);
    std::unique_ptr<testsupport::WaitingWriter> writer;
    if (std::string(c.kind) == "pipe") {
      writer = std::make_unique<testsupport::WaitingWriter>(c.file);
      ASSERT_TRUE(writer->Ready());
    } else if (std::string(c.kind) == "device") {
      std::filesystem::create_symlink("/dev/zero", c.file);
    } else {
      std::filesystem::create_directory(c.file);
    }
    EXPECT_EQ(RunForStatus(run, output), 1) << output;
    EXPECT_EQ(Occurrences(output, c.line + c.file.string() + "\" " + c.reason + "\n"), 1u) << output;
    // That line alone: nothing from SQLite, no second refusal.
    EXPECT_EQ(Occurrences(output, "[DBSE]") + Occurrences(output, "instance lock"), 1u) << output;
    EXPECT_EQ(output.find("from SQLite3"), std::string::npos) << output;
    if (databaseRefused) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock))) << "a lock file was made";
    }
    // The frames are written all the same.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "frame_00004.png"));
    if (writer) {
      EXPECT_FALSE(writer->WasOpened()) << "the saver opened the pipe";
      std::string end;
      EXPECT_EQ(writer->Collect(end), "hi\n");
      EXPECT_EQ(end, "exit 0");
    }
    std::filesystem::remove(c.file);
    if (!moved.empty()) std::filesystem::rename(moved, c.file);
    // Nothing was written to the database, nor moved aside (the saver's
    // lock leaves the database in use, and the run stores its settings).
    if (c.line == dbLine) {
      EXPECT_TRUE(testsupport::ReadAll(database) == before);
    }
    EXPECT_FALSE(std::filesystem::exists(database.string() + "_corrupted_1.sqlite"));
  }
}

// Readies the saver's runs for an ordinary user (the instance lock, the
// frames and the settings are the user's) and makes the settings database
// in config/Brackle with a first run of the user's. The words of such a
// short run; none, with the failure said, when the first run failed.
std::vector<std::string> FirstRunOfTheUser(const testsupport::TempDir& dir, const testsupport::OrdinaryUser& user) {
  const std::filesystem::path runtime = dir / "runtime";
  for (const std::filesystem::path& made : {runtime, dir / "config" / "Brackle"})
    std::filesystem::create_directories(made);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  for (const char* mine : {"runtime", "config", "out"}) user.Own(dir / mine);
  const std::vector<std::string> run{"--test", "--headless", "--frames", "5", "--machine", "48k", "--output",
                                     (dir / "out").string()};
  std::string output;
  const int status = RunForStatus(run, output, 120, {}, user.Launcher());
  if (status == 0) return run;
  ADD_FAILURE() << "the first run ended with " << status << ": " << output;
  return {};
}

// A database that the saver may read but not write (its folder or the file
// takes no writes) is read as glimcli reads it: the stored settings apply
// (Log stored off: the log file stays as it was), one line names the file
// and why nothing is stored, in the program's words, not SQLite's, and the
// run fails; the folder stays as it was (the same names, sizes and modes:
// the index that a log left without one would need is not made, and the
// log is said to be left out), and a later run stores again. The runs are
// an ordinary user's: the modes do not bind root.
TEST_F(Glimmerbox2Program, ADatabaseThatCannotBeWrittenIsReadAndSaidToKeepNothing) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({GLIMMERBOX2_PATH}, {rom}); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path folder = dir_ / "config" / "Brackle";
  const std::vector<std::string> run = FirstRunOfTheUser(dir_, user);
  ASSERT_FALSE(run.empty());
  std::string output;
  const std::filesystem::path database = folder / "Glimmerbox.sqlite";
  std::filesystem::path logFile;
  for (const std::string& name : testsupport::NamesIn(folder)) {
    if (name.size() > 8 && name.compare(name.size() - 8, 8, " Log.txt") == 0) logFile = folder / name;
  }
  ASSERT_FALSE(logFile.empty()) << "the first run wrote no log file";
  // The settings dialog stores the log switched off.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO configuration VALUES ('Log', '0');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string notStored = "[DBSE] The program database \"" + database.string() +
                                "\" is read, but nothing is stored in it: ";
  const struct {
    const char* what;
    std::filesystem::path unwritable;  // "" for none
    int status;
    std::string line;  // "" for none
    bool logWithoutIndex = false;  // the log of a run that was killed, without its index
  } cases[] = {
      {"a folder that takes writes", {}, 0, ""},
      {"a folder that takes no writes", folder, 1, notStored + "its folder takes no writes (Permission denied)\n"},
      {"a file that takes no writes", database, 1, notStored + "the file takes no writes (Permission denied)\n"},
      {"a file that takes no writes with a log without its index", database, 1,
       notStored + "the file takes no writes (Permission denied); the changes in its write-ahead log are left out: \"" +
           database.string() + "-shm\" cannot be read (No such file or directory)\n",
       true},
      {"a folder that takes writes again", {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.logWithoutIndex) {
      ASSERT_EQ(user.RunAs([&] {
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        return std::to_string(sqlite3_exec(db, "INSERT OR REPLACE INTO configuration VALUES ('Log', '0');", nullptr,
                                           nullptr, nullptr));
      }),
                "0");
      std::filesystem::remove(database.string() + "-shm");
    }
    const std::vector<std::string> names = testsupport::NamesIn(folder);
    const std::vector<std::string> listing = testsupport::ListingOf(folder);
    const std::vector<std::uint8_t> log = testsupport::ReadAll(logFile);
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(database);
    const bool isFolder = c.unwritable == folder;
    if (!c.unwritable.empty()) std::filesystem::permissions(c.unwritable, std::filesystem::perms(isFolder ? 0555 : 0444));
    std::filesystem::remove(dir_ / "out" / "frame_00004.png");
    EXPECT_EQ(RunForStatus(run, output, 120, {}, user.Launcher()), c.status) << output;
    if (!c.unwritable.empty()) std::filesystem::permissions(c.unwritable, std::filesystem::perms(isFolder ? 0755 : 0644));
    EXPECT_TRUE(testsupport::ReadAll(logFile) == log) << "the log was written although it is switched off";
    EXPECT_EQ(Occurrences(output, "[DBSE]"), c.line.empty() ? 0u : 1u) << output;
    if (!c.line.empty()) {
      EXPECT_EQ(Occurrences(output, c.line), 1u) << output;
      EXPECT_TRUE(testsupport::ReadAll(database) == bytes);
      EXPECT_EQ(testsupport::ListingOf(folder), listing);
    }
    EXPECT_EQ(output.find("SQLite"), std::string::npos) << output;
    // A run that stores takes in a log left there, and removes it.
    std::vector<std::string> after = names;
    if (c.line.empty()) std::erase(after, database.filename().string() + "-wal");
    EXPECT_EQ(testsupport::NamesIn(folder), after);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "frame_00004.png"));
  }
}

// The names and modes of what `folder` holds: its listing without the sizes.
std::vector<std::string> NamesAndModes(const std::filesystem::path& folder) {
  std::vector<std::string> listing = testsupport::ListingOf(folder);
  for (std::string& entry : listing) {
    // "name size mode"
    const std::size_t mode = entry.rfind(' ');
    const std::size_t size = entry.rfind(' ', mode - 1);
    entry.erase(size, mode - size);
  }
  return listing;
}

// The saver's settings that the database file holds, as it stands once no
// run has it open (read without a lock, making no file beside it); -1 when
// it cannot be read.
int StoredSettings(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  sqlite3_stmt* count = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(("file:" + database.string() + "?immutable=1").c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM configuration WHERE cfg_key <> 'created by';", -1, &count,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW)
    rows = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

// A folder that takes no new files (the user's with mode 555, or root's with
// 755) where the database's write-ahead log and index lie and take writes,
// as a run that ended without closing the database left them: the saver
// stores there (a settings table emptied meanwhile gets every setting
// again) and says nothing, and the run succeeds. The log and the index
// stay, the log emptied into the file, and the folder keeps its names and
// modes. A folder that closes only during a run still has the failed
// removal said. The runs are an ordinary user's: the modes do not bind root.
TEST_F(Glimmerbox2Program, AFolderThatTakesNoNewFilesStoresThroughItsLogAndSaysNothing) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({GLIMMERBOX2_PATH}, {rom}); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path folder = dir_ / "config" / "Brackle";
  const std::vector<std::string> run = FirstRunOfTheUser(dir_, user);
  ASSERT_FALSE(run.empty());
  std::string output;
  const std::filesystem::path database = folder / "Glimmerbox.sqlite";
  const std::filesystem::path log = database.string() + "-wal";
  const int settings = StoredSettings(database);
  ASSERT_GT(settings, 0);
  const struct {
    const char* what;
    bool rootsFolder;  // else the user's, with mode 555
  } cases[] = {{"the user's folder with mode 555", false}, {"root's folder with mode 755", true}};
  testsupport::RowsLeftOut rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootsFolder && user.Uid() == ::geteuid()) {
      rows.LeaveOut(c.what, "the test does not run as root");
      continue;
    }
    ASSERT_EQ(user.RunAs([&] {
      sqlite3* db = nullptr;
      sqlite3_open(database.c_str(), &db);
      return std::to_string(sqlite3_exec(db, "DELETE FROM configuration WHERE cfg_key <> 'created by';", nullptr,
                                         nullptr, nullptr));
    }),
              "0");
    ASSERT_TRUE(std::filesystem::exists(log) && std::filesystem::exists(database.string() + "-shm"));
    if (c.rootsFolder)
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    else
      std::filesystem::permissions(folder, std::filesystem::perms(0555));
    const std::vector<std::string> listing = NamesAndModes(folder);
    EXPECT_EQ(RunForStatus(run, output, 120, {}, user.Launcher()), 0) << output;
    EXPECT_EQ(output, "");
    EXPECT_EQ(NamesAndModes(folder), listing);
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    if (c.rootsFolder)
      ASSERT_EQ(::chown(folder.c_str(), user.Uid(), user.Gid()), 0);
    else
      std::filesystem::permissions(folder, std::filesystem::perms(0755));
    EXPECT_EQ(StoredSettings(database), settings);
  }
  // A folder that stops taking new files only after the open is a failure
  // later in the run, and is said: the log cannot be removed at the end.
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
  const std::filesystem::path late = dir_ / "late";
  std::filesystem::create_directories(late);
  user.Own(late);
  const std::filesystem::path errors = dir_ / "late.err";
  const pid_t saver = StartLongHeadlessRun(late, errors, user.Launcher());
  ASSERT_GT(saver, 0);
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  ASSERT_EQ(kill(saver, SIGTERM), 0);
  int state = 0;
  ASSERT_EQ(waitpid(saver, &state, 0), saver);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  EXPECT_TRUE(WIFEXITED(state) && WEXITSTATUS(state) == 143);
  const std::vector<std::uint8_t> said = testsupport::ReadAll(errors);
  output.assign(said.begin(), said.end());
  EXPECT_EQ(Occurrences(output, "[DBSE] The program database failed: "), 1u) << output;
  EXPECT_NE(output.find("unlink(" + log.string() + ")"), std::string::npos) << output;
  GLIM_SKIP_ROWS_LEFT_OUT(rows);
}

// A first run in a home that takes no new files (no Brackle in a
// configuration folder that takes none, an empty Brackle that takes none,
// or no configuration folder nor its parent, below a folder that takes none)
// says in its one line which database it could not make, which folder
// refused it and why, as glimcli does, not the missing file SQLite then
// looks for; the saver runs on its defaults (the frames are written), makes
// nothing in the home (no folder, no database, no lock file, no log) and
// the run fails. The same layouts where the folder takes new files store as
// before. The runs are an ordinary user's: the modes do not bind root.
TEST_F(Glimmerbox2Program, AFirstRunInAHomeThatTakesNoNewFilesNamesTheFolder) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const testsupport::OrdinaryUser user;
  if (const std::string why = user.CannotReach({GLIMMERBOX2_PATH}, {rom}); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path config = dir_ / "config";
  const std::filesystem::path runtime = dir_ / "runtime";
  std::filesystem::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::vector<std::string> run{"--test", "--headless", "--frames", "5", "--machine", "48k", "--output",
                                     (dir_ / "out").string()};
  for (const testsupport::FirstRunHome& c : testsupport::kFirstRunHomes) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path refusing = testsupport::LayOutFirstRunHome(c, config, user);
    const std::filesystem::path configuration = testsupport::ConfigurationFolder(c, config);
    const std::filesystem::path brackle = configuration / "Brackle";
    const std::filesystem::path database = brackle / "Glimmerbox.sqlite";
    setenv("XDG_CONFIG_HOME", configuration.c_str(), 1);
    std::filesystem::remove(dir_ / "out" / "frame_00004.png");
    for (const std::filesystem::path& mine : {runtime, dir_ / "out"}) user.Own(mine);
    const std::vector<std::string> listing = testsupport::ListingOf(config);
    std::string output;
    int status = -1;
    {
      const testsupport::FirstRunHomeClosed closed(c, refusing);
      status = RunForStatus(run, output, 120, {}, user.Launcher());
    }
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "frame_00004.png"));
    if (!c.takesNewFiles) {
      EXPECT_EQ(status, 1) << output;
      EXPECT_EQ(output, "[DBSE] The program database is not used: \"" + database.string() + "\" cannot be made: \"" +
                            refusing.string() + "\" takes no new files (Permission denied)\n");
      EXPECT_EQ(testsupport::ListingOf(config), listing) << "something was made";
      EXPECT_EQ(std::filesystem::exists(brackle), c.brackleThere);
      continue;
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(Occurrences(output, "[DBSE]"), 0u) << output;
    EXPECT_GT(StoredSettings(database), 0);
  }
}

// No frame and no sound file replaces a file the run reads: a link in the
// output folder that leads to the ROM, the key script, the loaded snapshot
// or the settings database is refused with the reason, and the file stays
// as it was. Here the ROMs are copies: a write through the link must never
// reach the shared ones.
TEST_F(Glimmerbox2Program, HeadlessFilesNeverReplaceAnInput) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  std::filesystem::remove(dir_ / "base" / "Roms");
  std::filesystem::create_directories(dir_ / "base" / "Roms");
  std::filesystem::copy_file(rom, dir_ / "base" / "Roms" / "48.rom");
  testsupport::WriteAll(dir_ / "game.sna", IdleSnapshot());
  testsupport::WriteAll(dir_ / "keys.txt", {'2', ' ', 'd', 'o', 'w', 'n', ' ', 'F', '1', '1', '\n'});
  // The first run makes the settings database.
  std::string output;
  ASSERT_EQ(RunForStatus({"--test", "--headless", "--frames", "1", "--machine", "48k", "--output",
                          (dir_ / "first").string()},
                         output),
            0)
      << output;
  const std::filesystem::path database = dir_ / "config" / "Brackle" / "Glimmerbox.sqlite";
  ASSERT_TRUE(std::filesystem::exists(database));
  const struct {
    const char* file;          // in the output folder, a link to `input`
    std::filesystem::path input;
    const char* problem;       // how the run reports it
  } cases[] = {
      {"frame_00001.png", dir_ / "base" / "Roms" / "48.rom", "1 frame(s) could not be written, the first "},
      {"frame_00002.png", dir_ / "game.sna", "1 frame(s) could not be written, the first "},
      {"sound.wav", dir_ / "keys.txt", "sound.wav could not be written"},
      {"sound.wav", database, "sound.wav could not be written"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.string());
    const std::filesystem::path out = dir_ / ("out" + std::to_string(++run));
    std::filesystem::create_directories(out);
    std::filesystem::create_symlink(c.input, out / c.file);
    const std::vector<std::uint8_t> before = testsupport::ReadAll(c.input);
    EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "3", "--keys", (dir_ / "keys.txt").string(),
                            "--output", out.string(), (dir_ / "game.sna").string()},
                           output),
              1)
        << output;
    EXPECT_NE(output.find(c.problem), std::string::npos) << output;
    EXPECT_NE(output.find(std::string(c.file) + " is an input of this run and is never replaced by an output"),
              std::string::npos)
        << output;
    EXPECT_TRUE(testsupport::ReadAll(c.input) == before);
    // The other files are written.
    EXPECT_TRUE(std::filesystem::exists(out / "frame_00000.png"));
  }
}

// A script given as the saver's file runs in the full Lua state, as in
// glimcli: the files that Lua's own dofile, loadfile and require open are
// inputs of the run, which no output the script asks for replaces. (The
// script packages' sandbox has none of these loaders.)
TEST_F(Glimmerbox2Program, FilesLuasOwnLoadersOpenAreKept) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::string folder = dir_.Path().string();
  const std::string text = "print('b ran')\n";
  const std::vector<std::uint8_t> library(text.begin(), text.end());
  const std::string save = " print('status', glim.save_gif('" + folder + "/b.lua')) glim.sleep(0.1)\n";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"dofile", "dofile('" + folder + "/b.lua')" + save},
      {"loadfile", "assert(loadfile('" + folder + "/b.lua'))" + save},
      {"require", "package.path = '" + folder + "/?.lua' require('b')" + save},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteAll(dir_ / "b.lua", library);
    testsupport::WriteAll(dir_ / "r.lua", std::vector<std::uint8_t>(c.script.begin(), c.script.end()));
    std::string output;
    EXPECT_EQ(RunForStatus({"--test", "--headless", "--frames", "60", "--output", (dir_ / "out").string(),
                            (dir_ / "r.lua").string()},
                           output),
              1)
        << output;
    EXPECT_NE(output.find("status\t32"), std::string::npos) << output;
    EXPECT_NE(output.find("Unable to save GIF screenshot: \"" + folder +
                          "/b.lua\" is an input of this run and is never replaced by an output"),
              std::string::npos)
        << output;
    EXPECT_TRUE(testsupport::ReadAll(dir_ / "b.lua") == library);
  }
}

// A script given as the saver's file may hold as much memory as the stored
// ScriptMemoryLimitMiB says, as glimcli's scripts may: 40 MiB under the
// default 1 GiB, "not enough memory" with the key set to 16 in the saver's
// settings.
TEST_F(Glimmerbox2Program, AScriptGivenAsTheFileHasTheStoredMemoryCap) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  // 40 copies of 1 MiB: one large allocation that is quick to fill.
  const std::string script =
      "local ok, err = pcall(string.rep, ('x'):rep(1 << 20), 40)\n"
      "print(ok and 'took 40 MiB' or 'refused: ' .. tostring(err))\n";
  testsupport::WriteAll(dir_ / "mem.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  // A stretch of the script may take as long as the frames do at their own
  // speed, a second at least: 250 frames give it five, so that filling the
  // string in a sanitizer build on a busy machine is not taken for a hang.
  const std::vector<std::string> run{"--headless", "--frames", "250", "--size", "32x24", "--output",
                                     (dir_ / "out").string(), (dir_ / "mem.lua").string()};
  std::string output;
  // The first run makes the database with the default settings.
  ASSERT_EQ(RunForStatus(run, output), 0) << output;
  EXPECT_NE(output.find("took 40 MiB"), std::string::npos) << output;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "config" / "Brackle" / "Glimmerbox.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE configuration SET cfg_value='16' WHERE cfg_key='ScriptMemoryLimitMiB';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
  ASSERT_EQ(RunForStatus(run, output), 0) << output;
  EXPECT_NE(output.find("refused: not enough memory"), std::string::npos) << output;
}

// The README's hello.lua, as printed there, given to the saver as its file
// in a folder that stands for the checkout: it runs as glimcli runs it, with
// the whole glim table, loads the example tape, types into BASIC, prints
// the screen's text and saves the GIF.
TEST_F(Glimmerbox2Program, TheReadmeScriptRunsAsItsFile) {
#ifndef GLIMMERBOX_EXAMPLE_TAPE
  GTEST_SKIP() << "the example tape is not part of this build";
#else
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  const std::string script = testsupport::ReadmeCodeBlock("## Scripts in glimcli");
  ASSERT_NE(script.find("glim.save_gif(\"hello.gif\")"), std::string::npos) << script;
  const std::filesystem::path checkout = dir_ / "checkout";
  std::filesystem::create_directories(checkout / "build" / "release" / "examples");
  std::filesystem::copy_file(GLIMMERBOX_EXAMPLE_TAPE, checkout / "build" / "release" / "examples" / "hello.tap");
  testsupport::WriteAll(checkout / "hello.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  // The script waits for 1000 emulated frames and then types: one frame a
  // turn of the saver, unthrottled.
  std::string output;
  EXPECT_TRUE(testsupport::RunTool({"env", "-C", checkout.string(), GLIMMERBOX2_PATH, "--test", "--headless",
                                    "--frames", "1400", "--size", "32x24", "--output", (dir_ / "out").string(),
                                    "hello.lua"},
                                   output))
      << output;
  EXPECT_NE(output.find("LOADED"), std::string::npos) << output;
  EXPECT_NE(output.find("saved:\t0"), std::string::npos) << output;
  EXPECT_TRUE(std::filesystem::is_regular_file(checkout / "hello.gif"));
#endif
}

// The README's key script and its command, as printed there, in a folder
// that stands for the checkout, with the example snapshot that ./build.sh
// run makes, on the shared ROMs and on the free one that a fresh checkout
// has: the example program waits for a key, and the key script's SPACE in
// frame 50 ends it, so that BASIC's report appears in the lower screen. The
// run on the shared ROM asks for the original itself: the README shows its
// report, and the example there runs on its BASIC, not the free one's.
TEST_F(Glimmerbox2Program, TheReadmeKeyScriptPressesItsKey) {
#ifndef GLIMMERBOX_EXAMPLE_TAPE
  GTEST_SKIP() << "the example tape is not part of this build";
#else
  const std::string heading = "## The screensaver's command line";
  const std::string keys = testsupport::ReadmeCodeBlock(heading, 0);
  const std::string command = testsupport::ReadmeCodeBlock(heading, 1);
  const std::string program = "build/release/screensaver/Glimmerbox2 ";
  ASSERT_EQ(command.rfind(program, 0), 0u) << command;
  ASSERT_NE(command.find(" --keys keys.txt "), std::string::npos) << command;
  ASSERT_NE(keys.find("\n50 down SPACE\n"), std::string::npos) << keys;
  std::vector<std::string> words;
  std::istringstream split(command.substr(program.size()));
  for (std::string word; split >> word;) words.push_back(word);
  std::string frames, outputFolder;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--frames") frames = words[i + 1];
    if (words[i] == "--output") outputFolder = words[i + 1];
  }
  ASSERT_FALSE(frames.empty() || outputFolder.empty()) << command;

  const std::filesystem::path freeROM = "/usr/share/spectrum-roms/opense.rom";
  const struct {
    const char* name;
    std::filesystem::path rom;  // the 48K's ROM
  } roms[] = {{"shared ROM", testsupport::SharedFile("roms/48.rom")}, {"free ROM", freeROM}};
  testsupport::RowsLeftOut leftOut;
  for (const auto& r : roms) {
    SCOPED_TRACE(r.name);
    if (r.rom.empty() || !std::filesystem::exists(r.rom)) {
      leftOut.LeaveOut(std::string("the run on the ") + r.name,
                       r.rom.empty() ? "test material not found: roms/48.rom" : "opense-basic is not installed");
      continue;
    }
    const std::filesystem::path base = dir_ / (std::string("base ") + r.name);
    std::filesystem::create_directories(base / "Roms");
    std::filesystem::create_symlink(r.rom, base / "Roms" / "48.rom");
    const ScopedEnvironment useROM{{"GLIMMERBOX_BASE", base.c_str()}};
    const std::filesystem::path checkout = dir_ / (std::string("checkout ") + r.name);
    const std::filesystem::path examples = checkout / "build" / "release" / "examples";
    std::filesystem::create_directories(examples);
    std::filesystem::copy_file(GLIMMERBOX_EXAMPLE_TAPE, examples / "hello.tap");
    std::string output;
    ASSERT_TRUE(testsupport::RunTool({"env", "-C", checkout.string(), GLIMCLI_PATH, "--machine", "48k", "--load",
                                      "build/release/examples/hello.tap", "--timeout", "30", "--save",
                                      "build/release/examples/hello.szx", "--noloadconfig", "--readonly", "--quiet"},
                                     output))
        << output;
    testsupport::WriteAll(checkout / "keys.txt", std::vector<std::uint8_t>(keys.begin(), keys.end()));
    std::vector<std::string> arguments{"env", "-C", checkout.string(), GLIMMERBOX2_PATH};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ASSERT_TRUE(testsupport::RunTool(arguments, output)) << output;
    // BASIC's lower screen, where the report goes: the paper's colour only
    // until the key.
    const auto textInLowerScreen = [&](int frame) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%05d.png", frame);
      Picture picture;
      EXPECT_TRUE(ReadPng(checkout / outputFolder / name, picture)) << name;
      if (picture.width != 600 || picture.height != 400) return -1;
      const std::uint32_t paper = picture.Pixel(300, 300);
      return (110 * 40) - picture.Count(paper, 110, 310, 220, 350);
    };
    EXPECT_EQ(textInLowerScreen(0), 0);
    EXPECT_EQ(textInLowerScreen(49), 0);
    EXPECT_GT(textInLowerScreen(51), 20);
    EXPECT_GT(textInLowerScreen(std::stoi(frames) - 1), 20);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
#endif
}

// Waits (a minute at most) until the saver has its program database open,
// which it opens once its window and renderer are made, as it is about to
// draw. A display that goes while they are still being made may take the
// graphics library down with it.
bool WaitUntilUnderWay(pid_t saver) {
  const std::filesystem::path descriptors = "/proc/" + std::to_string(saver) + "/fd";
  for (int look = 0; look < 600; ++look) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
      std::error_code unread;
      if (std::filesystem::read_symlink(entry.path(), unread).filename() == "Glimmerbox.sqlite") return true;
    }
    usleep(100'000);
  }
  return false;
}

// A saver on a desktop never outlives it: SIGTERM ends it, and so does the
// end of its display, whatever it is doing, with the status each gives (143;
// 1 for a display gone). A display that does not answer (its server stopped)
// holds the saver inside the opening of the display, where it never looks at
// the signal: the signal still ends it, within its two seconds.
TEST_F(Glimmerbox2Program, ASaverNeverOutlivesItsDesktop) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("Xvfb");
  enum class End { signal, display, window };
  struct Case {
    const char* what;
    bool answers;  // the display's server runs; else it is stopped
    End end;       // SIGTERM, the display's end, or the end of its window
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"SIGTERM while it runs", true, End::signal, 143, nullptr},
      {"its display ends while it runs", true, End::display, 1, nullptr},
      {"its window is destroyed while it runs", true, End::window, 1, nullptr},
      {"SIGTERM while its display does not answer", false, End::signal, 143,
       "Glimmerbox2: SIGTERM did not end the run in time: it was ended at once\n"},
      {"its display ends while it does not answer", false, End::display, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    savertest::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.name.empty());
    // The window a screensaver daemon gives its saver.
    const unsigned long window = KeptWindow(server.name);
    ASSERT_NE(window, 0u);
    const std::string windowId = std::to_string(window);
    if (!c.answers) {
      ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    }
    const std::filesystem::path errors = dir_ / "errors.txt";
    const pid_t saver = StartOnDisplay(server.name, {"--root", "--machine", "48k"}, errors, windowId);
    ASSERT_GT(saver, 0);
    // A saver whose display answers is drawing once it has its database
    // open; one whose display does not answer is held reaching it: the
    // outcome is the same a little before.
    if (c.answers) {
      ASSERT_TRUE(WaitUntilUnderWay(saver));
    } else {
      sleep(3);
    }
    if (c.end == End::signal) {
      ASSERT_EQ(kill(saver, SIGTERM), 0);
    } else if (c.end == End::window) {
      _XDisplay* destroyer = XOpenDisplay(server.name.c_str());
      ASSERT_NE(destroyer, nullptr);
      XDestroyWindow(destroyer, window);
      XCloseDisplay(destroyer);
    } else {
      server.End();
    }
    const Ending ending = WaitForEnd(saver, errors);
    const std::string& text = ending.errors;
    EXPECT_EQ(ending.status, c.status) << text;
    if (c.says != nullptr) {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }
}

// A window that is not there ends the saver with status 1 and one line of
// its own that names it: a --window-id that names no window, and the
// daemon's window destroyed while the saver draws into it. Xlib's own
// report takes several lines of protocol detail.
TEST_F(Glimmerbox2Program, AWindowThatIsNotThereIsNamedInOneLine) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("Xvfb");
  savertest::PrivateXServer server("640x480x24");
  ASSERT_FALSE(server.name.empty());
  const std::filesystem::path errors = dir_ / "errors.txt";
  {
    SCOPED_TRACE("--window-id naming no window");
    const pid_t saver = StartOnDisplay(server.name, {"--window-id", "0x12345", "--machine", "48k"}, errors);
    const Ending ending = WaitForEnd(saver, errors);
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.errors, "Glimmerbox2: the window 0x12345 does not exist\n");
  }
  {
    SCOPED_TRACE("the daemon's window destroyed while the saver runs");
    _XDisplay* connection = XOpenDisplay(server.name.c_str());
    ASSERT_NE(connection, nullptr);
    const unsigned long window =
        XCreateSimpleWindow(connection, XDefaultRootWindow(connection), 0, 0, 640, 480, 0, 0, 0);
    XMapWindow(connection, window);
    XSync(connection, 0);
    const pid_t saver = StartOnDisplay(server.name, {"--root", "--machine", "48k"}, errors, std::to_string(window));
    EXPECT_TRUE(WaitUntilUnderWay(saver));
    XDestroyWindow(connection, window);
    XSync(connection, 0);
    const Ending ending = WaitForEnd(saver, errors);
    XCloseDisplay(connection);
    char expected[80];
    std::snprintf(expected, sizeof expected, "Glimmerbox2: the window 0x%lx does not exist\n", window);
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.errors, expected);
  }
}

// A display that goes away ends every saver still on it with status 1 and
// one line that says so (Xlib's own report takes two lines of its words),
// whether the server ends itself, closing its clients one by one, or is
// killed. A full-screen saver and a test window share the display, as on a
// desktop; the test window opens first: a window that opens over the
// full-screen saver takes the focus from it, which ends it (status 0) as the
// user's switching away would, before the display goes.
TEST_F(Glimmerbox2Program, ADisplayThatGoesEndsEverySaverOnItWithStatus1) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("Xvfb");
  for (const int end : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(end == SIGTERM ? "the server ends itself" : "the server is killed");
    // The program database is made, or after the last round's savers
    // recovered, beforehand: SQLite says so on standard error.
    ASSERT_TRUE(
        Run({"--test", "--headless", "--frames", "1", "--machine", "48k", "--output", (dir_ / "out").string()}));
    savertest::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.name.empty());
    const std::vector<std::vector<std::string>> runs = {{"--test", "--machine", "48k"},
                                                        {"--root", "--machine", "48k"}};
    std::vector<pid_t> savers;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      savers.push_back(StartOnDisplay(server.name, runs[i], dir_ / ("errors" + std::to_string(i) + ".txt")));
      // The test window first: the full-screen one opens over it.
      EXPECT_TRUE(WaitUntilUnderWay(savers.back()));
    }
    for (const pid_t saver : savers)
      EXPECT_EQ(waitpid(saver, nullptr, WNOHANG), 0) << "it ended before its display";
    kill(server.pid, end);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(runs[i][0]);
      const Ending ending = WaitForEnd(savers[i], dir_ / ("errors" + std::to_string(i) + ".txt"));
      EXPECT_EQ(ending.status, 1);
      EXPECT_EQ(ending.errors, "Glimmerbox2: the display " + server.name + " went away\n");
    }
  }
}

// A display that goes at any moment of the saver's start (SDL's driver
// starting, the window being made, the renderer's graphics library setting
// itself up, the first frames) ends the saver as it does once the saver
// draws: status 1 and its one line, not Xlib's report of two lines nor a
// crash inside the graphics library, which takes a reply that never came
// for one. The display goes at a reply of the protocol, through a relay, so
// that each moment is the same on every run: every one of the graphics
// library's first 25 replies, and others spread before and after them; in a
// test window, full screen and in a daemon's window. The server ends itself
// or is killed, in turn; a few savers start at once, each on a server of
// its own, with settings of its own.
TEST_F(Glimmerbox2Program, ADisplayThatGoesWhileTheSaverStartsEndsItWithStatus1) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("Xvfb");
  using Hold = savertest::DisplayRelay::Hold;
  std::vector<Hold> holds;
  for (const int reply : {1, 20, 40, 60, 80, 100}) holds.push_back({false, reply});
  for (int reply = 0; reply < 25; ++reply) holds.push_back({true, reply});
  for (const int reply : {30, 40, 50, 60, 70, 90}) holds.push_back({true, reply});
  struct Case {
    const char* mode;
    std::vector<std::string> arguments;
    bool daemonWindow;  // a screensaver daemon's window to draw into
    Hold hold;
    int end;  // SIGTERM: the server ends itself; SIGKILL
  };
  std::vector<Case> cases;
  for (std::size_t i = 0; i < holds.size(); ++i) {
    const int end = i % 2 == 0 ? SIGTERM : SIGKILL;
    const int otherEnd = end == SIGTERM ? SIGKILL : SIGTERM;
    cases.push_back({"--test", {"--test", "--machine", "48k"}, false, holds[i], end});
    cases.push_back({"--root", {"--root", "--machine", "48k"}, false, holds[i], otherEnd});
    cases.push_back({"a daemon's window", {"--root", "--machine", "48k"}, true, holds[i], end});
  }
  struct Started {
    std::unique_ptr<savertest::PrivateXServer> server;
    std::unique_ptr<savertest::DisplayRelay> relay;
    pid_t saver = -1;
    std::filesystem::path errors;
  };
  constexpr std::size_t kTogether = 6;
  for (std::size_t first = 0; first < cases.size(); first += kTogether) {
    std::vector<Started> started;
    for (std::size_t i = first; i < cases.size() && i < first + kTogether; ++i) {
      Started& run = started.emplace_back();
      run.server = std::make_unique<savertest::PrivateXServer>("640x480x24");
      ASSERT_FALSE(run.server->name.empty());
      run.relay = std::make_unique<savertest::DisplayRelay>(run.server->name, cases[i].hold);
      ASSERT_FALSE(run.relay->name.empty());
      std::string window;
      if (cases[i].daemonWindow) {
        window = std::to_string(KeptWindow(run.server->name));
        ASSERT_NE(window, "0");
      }
      const std::string number = std::to_string(i);
      run.errors = dir_ / ("errors" + number + ".txt");
      run.saver = StartOnDisplay(run.relay->name, cases[i].arguments, run.errors, window, dir_ / ("config" + number));
      ASSERT_GT(run.saver, 0);
    }
    for (std::size_t j = 0; j < started.size(); ++j) {
      const Case& c = cases[first + j];
      Started& run = started[j];
      SCOPED_TRACE(std::string(c.mode) + ", the display ended by " + (c.end == SIGTERM ? "SIGTERM" : "SIGKILL") +
                   " at reply " + std::to_string(c.hold.number) +
                   (c.hold.afterGlx ? " after the first GLX reply" : ""));
      // The saver waits for the held reply (a minute at most).
      for (int look = 0; look < 600 && !run.relay->Holding() && waitpid(run.saver, nullptr, WNOHANG) == 0; ++look)
        usleep(100'000);
      EXPECT_TRUE(run.relay->Holding()) << "the saver ended before the display";
      kill(run.server->pid, c.end);
      waitpid(run.server->pid, nullptr, 0);
      run.server->pid = -1;
      const Ending ending = WaitForEnd(run.saver, run.errors);
      EXPECT_EQ(ending.status, 1) << ending.errors;
      EXPECT_EQ(ending.errors, "Glimmerbox2: the display " + run.relay->name + " went away\n");
    }
  }
}

// The commands that a script given as the file started, and what they left
// running, end with the saver when its display goes, as at any other end.
TEST_F(Glimmerbox2Program, TheEndOfItsDisplayEndsTheScriptsCommands) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("Xvfb");
  savertest::PrivateXServer server("640x480x24");
  ASSERT_FALSE(server.name.empty());
  const std::string argument = "1000." + std::to_string(getpid()) + "77";
  const std::string script = "os.execute('sleep " + argument + " &') while true do glim.sleep(0.05) end";
  testsupport::WriteAll(dir_ / "bg.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
  const std::filesystem::path errors = dir_ / "errors.txt";
  const pid_t saver = StartOnDisplay(server.name, {"--test", (dir_ / "bg.lua").string()}, errors);
  ASSERT_GT(saver, 0);
  for (int look = 0; look < 600 && testsupport::ProcessesWithArgument(argument).empty(); ++look) usleep(100'000);
  ASSERT_FALSE(testsupport::ProcessesWithArgument(argument).empty()) << "the command never ran";
  server.End();
  const Ending ending = WaitForEnd(saver, errors);
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(ending.errors, "Glimmerbox2: the display " + server.name + " went away\n");
  EXPECT_EQ(savertest::LeftRunning(argument), 0u) << "the background command outlived the saver";
}

// The places ("X,Y,WIDTHxHEIGHT") of the saver's visible windows on `display`.
std::vector<std::string> SaverWindowPlaces(const std::string& display) {
  std::string found;
  testsupport::RunTool({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name", "^Glimmerbox"},
                       found);
  std::vector<std::string> places;
  std::istringstream windows(found);
  for (std::string window; windows >> window;) {
    std::string shell;
    if (!testsupport::RunTool({"env", "DISPLAY=" + display, "xdotool", "getwindowgeometry", "--shell", window}, shell))
      continue;
    std::map<std::string, std::string> values;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);)
      if (const std::size_t equals = line.find('='); equals != std::string::npos)
        values[line.substr(0, equals)] = line.substr(equals + 1);
    places.push_back(values["X"] + "," + values["Y"] + "," + values["WIDTH"] + "x" + values["HEIGHT"]);
  }
  return places;
}

// `text` with each run of spaces and line ends made one space, as it reads.
std::string AsRead(const std::string& text) {
  std::istringstream in(text);
  std::string read;
  for (std::string word; in >> word;) read += (read.empty() ? "" : " ") + word;
  return read;
}

// The words of `text` with the punctuation around them taken off.
std::set<std::string> WordsOf(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    const std::size_t first = word.find_first_not_of("(),:;.`");
    const std::size_t last = word.find_last_not_of("(),:;.`");
    if (first != std::string::npos) words.insert(word.substr(first, last - first + 1));
  }
  return words;
}

// A user who types -h or -help for help gets the saver full screen, as
// with /s or any letter form but C, P, A and T: next to --help, the usage
// and the README say so, and each form they name runs full screen (a window
// over the whole of a 640 by 480 display), where /t opens a test window.
TEST_F(Glimmerbox2Program, TheTextsSayWhichLetterFormsRunFullScreenNextToHelp) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  std::string usage;
  ASSERT_TRUE(testsupport::RunTool({GLIMMERBOX2_PATH, "--help"}, usage));
  // The --help entry: its line and those that go on with it, up to a blank line.
  const std::size_t entryStart = usage.find("\n  --help");
  ASSERT_NE(entryStart, std::string::npos) << usage;
  const std::string usageEntry = AsRead(usage.substr(entryStart, usage.find("\n\n", entryStart) - entryStart));
  // The README's paragraph on --help.
  std::ifstream readmeFile(testsupport::SourceDir() / "README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)), std::istreambuf_iterator<char>());
  const std::size_t helpAt = readme.find("`Glimmerbox2 --help`");
  ASSERT_NE(helpAt, std::string::npos) << "the README does not name Glimmerbox2 --help";
  const std::size_t paragraphStart = readme.rfind("\n\n", helpAt);
  const std::string paragraph =
      AsRead(readme.substr(paragraphStart, readme.find("\n\n", helpAt) - paragraphStart));
  const std::set<std::string> usageWords = WordsOf(usageEntry);
  const std::set<std::string> readmeWords = WordsOf(paragraph);
  EXPECT_NE(usageEntry.find("full screen"), std::string::npos) << usageEntry;
  EXPECT_NE(paragraph.find("full screen"), std::string::npos) << paragraph;

  GLIM_REQUIRE_TOOL("Xvfb");
  GLIM_REQUIRE_TOOL("xdotool");
  savertest::PrivateXServer server("640x480x24");
  ASSERT_FALSE(server.name.empty());
  const std::string wholeScreen = "0,0,640x480";
  const struct {
    const char* form;
    bool fullScreen;
  } cases[] = {{"-h", true}, {"-help", true}, {"/x", true}, {"/t", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    if (c.fullScreen) {
      EXPECT_EQ(usageWords.count(c.form), 1u) << "the usage does not name it next to --help: " << usageEntry;
      EXPECT_EQ(readmeWords.count(c.form), 1u) << "the README does not name it next to --help: " << paragraph;
    }
    const std::filesystem::path errors = dir_ / "errors.txt";
    const pid_t saver = StartOnDisplay(server.name, {c.form}, errors);
    ASSERT_GT(saver, 0);
    // A full-screen window may be placed after it shows: wait for it to
    // cover the display, or for a test window to show.
    std::vector<std::string> places;
    for (int look = 0; look < 300 && waitpid(saver, nullptr, WNOHANG) == 0; ++look) {
      places = SaverWindowPlaces(server.name);
      const bool covers = std::find(places.begin(), places.end(), wholeScreen) != places.end();
      if (covers || (!c.fullScreen && !places.empty())) break;
      usleep(200'000);
    }
    kill(saver, SIGTERM);
    const Ending ending = WaitForEnd(saver, errors);
    EXPECT_EQ(ending.status, 143) << ending.errors;
    ASSERT_FALSE(places.empty()) << "no window showed: " << ending.errors;
    std::string shown;
    for (const std::string& place : places) shown += place + " ";
    EXPECT_EQ(std::find(places.begin(), places.end(), wholeScreen) != places.end(), c.fullScreen) << shown;
  }
}

}  // namespace
