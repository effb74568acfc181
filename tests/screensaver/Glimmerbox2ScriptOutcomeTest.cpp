// How a script given as the saver's file ends the run: os.exit ends it with
// the script's status as glimcli's run ends, and an output a script asked
// for that was refused (or a recording that could not be written) is said
// on standard error and fails the run, headless, in a window and full
// screen. The window modes run on a private X server (Xvfb).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tests/screensaver/ProgramTestSupport.h"

// A namespace of its own: the test files of a unity build share one
// anonymous namespace.
namespace scriptoutcome {

using savertest::Glimmerbox2Program;

struct SaverRun {
  int status = -1;  // 137 when it had to be killed
  std::string out;
  std::string err;
};

// A way to run the saver: the arguments that choose the mode, and whether
// it needs a private X server.
struct Mode {
  const char* name;
  bool headless;
  std::vector<std::string> arguments;
};

const Mode kHeadless{"headless", true, {"--test", "--headless"}};
const Mode kWindow{"in a window", false, {"--test"}};
const Mode kFullScreen{"full screen", false, {"--root"}};

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// Glimmerbox2 in `mode` with `arguments` after the mode's, under timeout(1),
// the window modes on `display`; standard output and standard error apart.
// SDL's X and bus libraries leave allocations the leak checker cannot name;
// a session bus that is not there keeps libdbus from trying to start one.
SaverRun RunSaver(const Mode& mode, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                  const savertest::PrivateXServer& display) {
  std::string command = "timeout -s KILL 120 ";
  if (!mode.headless) {
    command += "env -u WAYLAND_DISPLAY -u XSCREENSAVER_WINDOW DISPLAY=" + display.name +
               " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
               "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
               Quoted((folder / "no-bus").string()) + " ";
  }
  command += Quoted(GLIMMERBOX2_PATH);
  for (const std::string& word : mode.arguments) command.append(" ").append(Quoted(word));
  for (const std::string& word : arguments) command.append(" ").append(Quoted(word));
  const std::filesystem::path errors = folder / "stderr.txt";
  command += " 2>" + Quoted(errors.string()) + " </dev/null";
  SaverRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errors, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// The status lua5.4 ends with for os.exit with these arguments.
int StandardLuaStatus(const std::string& arguments) {
  const std::string command = "lua5.4 -e " + Quoted("os.exit(" + arguments + ")") + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t FramesIn(const std::filesystem::path& folder) {
  std::size_t frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    frames += entry.path().filename().string().rfind("frame_", 0) == 0;
  return frames;
}

// os.exit in the first slice (inside the load) or a later one, inside a
// pcall too, ends the run there with the status lua5.4 gives the same
// arguments: headless with the frames so far and their sound written, in
// a window and full screen as if the window were closed. A command the
// script left running ends with it.
TEST_F(Glimmerbox2Program, AScriptsOsExitEndsTheRunWithItsStatus) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("lua5.4");
  GLIM_REQUIRE_TOOL("Xvfb");
  const savertest::PrivateXServer display;
  ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
  const struct {
    const char* name;
    std::string script;    // ARG stands for the command's unique argument
    std::string standard;  // the arguments of lua5.4's os.exit that should give the same status
    bool everyMode;        // false: headless only
  } cases[] = {
      {"a later slice", "glim.sleep(0.2) print('x') os.exit(3)", "3", true},
      {"the first slice", "print('y') os.exit(4)", "4", true},
      {"no argument", "glim.sleep(0.1) os.exit()", "", false},
      {"true", "glim.sleep(0.1) os.exit(true)", "true", false},
      {"false", "glim.sleep(0.1) os.exit(false)", "false", true},
      {"inside a pcall", "glim.sleep(0.1) pcall(os.exit, 5) print('after') os.exit(6)", "5", false},
      {"a command left running", "f = io.popen('sleep ARG') glim.sleep(0.1) os.exit(7)", "7", true},
  };
  int index = 0;
  for (const Mode* mode : {&kHeadless, &kWindow, &kFullScreen}) {
    for (const auto& c : cases) {
      if (!mode->headless && !c.everyMode) continue;
      SCOPED_TRACE(std::string(mode->name) + ", " + c.name);
      const std::filesystem::path folder = dir_ / ("run" + std::to_string(++index));
      std::filesystem::create_directories(folder);
      const std::string argument = "1000." + std::to_string(getpid()) + std::to_string(index);
      std::string script = c.script + "\n";
      if (const std::size_t at = script.find("ARG"); at != std::string::npos) script.replace(at, 3, argument);
      testsupport::WriteAll(folder / "ex.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
      // The run ends long before its frames: headless by the frame clock,
      // which the script's sleeps count too, and in a window by the clock,
      // where the frames keep to the display's pace (25 seconds at 60 a
      // second, far longer than the script's sleep on a busy machine).
      std::vector<std::string> arguments{"--frames", mode->headless ? "250" : "1500", (folder / "ex.lua").string()};
      if (mode->headless) arguments.insert(arguments.begin(), {"--output", (folder / "out").string()});
      const SaverRun run = RunSaver(*mode, arguments, folder, display);
      EXPECT_EQ(run.status, StandardLuaStatus(c.standard)) << run.out << run.err;
      EXPECT_EQ(run.out.find("after"), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find("Script error"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("os.exit"), std::string::npos) << run.err;
      EXPECT_EQ(savertest::LeftRunning(argument), 0u) << "the command outlived the run";
      if (!mode->headless) continue;
      const std::size_t frames = FramesIn(folder / "out");
      EXPECT_LT(frames, 100u);
      // 44 header bytes, then 882 16-bit samples for every frame written.
      ASSERT_TRUE(std::filesystem::exists(folder / "out" / "sound.wav"));
      EXPECT_EQ(std::filesystem::file_size(folder / "out" / "sound.wav"), 44u + frames * 882 * 2);
    }
  }
}

// An output a script asks for over a file the run keeps (the settings
// database), and recordings that cannot be written when they end, are said
// on standard error with the reason and end the run with status 1, as in
// glimcli; os.exit(0) afterwards leaves the 1, another status is the
// script's.
TEST_F(Glimmerbox2Program, ARefusedOutputIsSaidAndFailsTheRun) {
  GLIM_REQUIRE_SPECTRUM_ROM(rom, "48.rom");
  GLIM_REQUIRE_TOOL("Xvfb");
  const savertest::PrivateXServer display;
  ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
  const std::string database = (dir_ / "config" / "Brackle" / "Glimmerbox.sqlite").string();
  const std::string kept = "\"" + database + "\" is an input of this run and is never replaced by an output";
  // DB stands for the database's path, SUB for a folder the script removes.
  const struct {
    const char* name;
    std::string script;
    std::string line;  // on standard error
    int status;
  } cases[] = {
      {"a snapshot", "print('status', glim.save('DB'))", "Unable to save: " + kept, 1},
      {"a GIF", "print('status', glim.save_gif('DB'))", "Unable to save GIF screenshot: " + kept, 1},
      {"a GIF recording", "print('status', glim.start_recording_gif('DB'))", "Unable to record GIF: " + kept, 1},
      {"a sound recording", "print('status', glim.start_recording_audio('DB'))", "Unable to record audio: " + kept,
       1},
      {"a disassembly", "print('status', glim.disassemble('DB', 0, 15))", "Unable to write the disassembly: " + kept,
       1},
      {"an assembler's output",
       "glim.assemble('  ORG 8000h\\nstart RET\\n  SAVEBIN \"DB\"\\n  END start\\n')",
       "Raw binary file generation has been disabled as the bin file path is same as an input file: \"" + database +
           "\"",
       1},
      {"recordings that cannot be written when stopped",
       "glim.start_recording_gif('SUB/r.gif') glim.start_recording_audio('SUB/r.wav') glim.sleep(0.1) "
       "assert(os.remove('SUB')) glim.stop_recording_gif() glim.stop_recording_audio()",
       "Unable to write GIF \"SUB/r.gif\"", 1},
      {"recordings that cannot be written at the end of the run",
       "glim.start_recording_gif('SUB/e.gif') glim.start_recording_audio('SUB/e.wav') glim.sleep(0.1) "
       "assert(os.remove('SUB'))",
       "Cannot move the recording into place", 1},
      {"os.exit(0) after a refusal", "glim.save_gif('DB') glim.sleep(0.1) os.exit(0)",
       "Unable to save GIF screenshot: " + kept, 1},
      {"os.exit(5) after a refusal", "glim.save_gif('DB') glim.sleep(0.1) os.exit(5)",
       "Unable to save GIF screenshot: " + kept, 5},
  };
  const auto fill = [](std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
    return text;
  };
  int index = 0;
  for (const Mode* mode : {&kHeadless, &kWindow}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode->name) + ", " + c.name);
      const std::filesystem::path folder = dir_ / ("run" + std::to_string(++index));
      std::filesystem::create_directories(folder / "sub");
      const std::string sub = (folder / "sub").string();
      const std::string script = fill(fill(c.script, "DB", database), "SUB", sub) + " glim.sleep(0.1)\n";
      testsupport::WriteAll(folder / "r.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
      // A second's frames in a window, at the display's pace: the script's
      // sleeps end well within them.
      std::vector<std::string> arguments{"--frames", "60", (folder / "r.lua").string()};
      if (mode->headless) arguments.insert(arguments.begin(), {"--output", (folder / "out").string()});
      const SaverRun run = RunSaver(*mode, arguments, folder, display);
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      EXPECT_NE(run.err.find(fill(c.line, "SUB", sub)), std::string::npos) << run.err;
      if (c.script.find("print('status'") != std::string::npos) {
        EXPECT_NE(run.out.find("status\t32"), std::string::npos) << run.out;
      }
    }
  }
}

}  // namespace scriptoutcome
