#include "screensaver/Glimmerbox2Program.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/CZip.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "platform/InterruptSignal.h"
#include "platform/RunInputs.h"
#include "platform/screen/DisplayList.h"
#include "platform/screen/FontFace.h"
#include "platform/screen/HeadlessBackEnd.h"
#include "platform/screen/KeyScript.h"
#include "platform/screen/SaverCommandLine.h"
#include "platform/screen/SdlBackEnd.h"
#include "platform/screen/SuspendWatch.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverInstanceLock.h"
#include "screensaver/ScriptManager.h"

namespace {

struct ProgramOptions {
  platform::SaverCommandLine line;
  std::filesystem::path file;
  Model model = Model::none;
  std::filesystem::path output = ".";
  std::filesystem::path keys;
  std::uint32_t width = 600;
  std::uint32_t height = 400;
  std::optional<std::uint32_t> seed;
  platform::FontChoice font = platform::FontChoice::automatic;
};

// --seed N (the random generator's seed: a repeatable shuffle) and
// --font auto|builtin (the face of the on-screen texts).
bool ParseRunOption(const std::string& arg, const std::string& value, ProgramOptions& options, std::string& error) {
  if (arg == "--seed") {
    unsigned long seed = 0;
    char* end = nullptr;
    errno = 0;
    seed = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || seed > 0xFFFFFFFFul || value[0] == '-') {
      error = "--seed needs a number from 0 to 4294967295";
      return false;
    }
    options.seed = static_cast<std::uint32_t>(seed);
    return true;
  }
  if (value == "auto" || value == "builtin") {
    options.font = value == "auto" ? platform::FontChoice::automatic : platform::FontChoice::builtIn;
    return true;
  }
  error = "--font needs auto or builtin";
  return false;
}

// How long a saver drawing on a desktop has to end after a signal.
constexpr unsigned kSecondsToEndAfterSignal = 2;

// The largest side of a headless frame: a frame is held several times over
// as 32-bit pixels, so a size near the 32-bit limit could never be allocated.
constexpr std::uint32_t kMaxSide = 8192;

// "WIDTHxHEIGHT" with decimal sides from 1 to kMaxSide and nothing after.
bool ParseSize(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
  unsigned long long w = 0;
  unsigned long long h = 0;
  int end = 0;
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  if (std::sscanf(text.c_str(), "%llux%llu%n", &w, &h, &end) != 2 || static_cast<std::size_t>(end) != text.size())
    return false;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
  width = static_cast<std::uint32_t>(w);
  height = static_cast<std::uint32_t>(h);
  return true;
}

bool HasLinuxForm(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg.rfind("--", 0) == 0) return true;
  }
  return false;
}

// "/s", "-c", "/p:1234": a letter form, which only ever stands alone.
bool IsLetterForm(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || !std::isalpha(static_cast<unsigned char>(arg[1])))
    return false;
  std::string_view rest = arg.substr(2);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name the saver runs as its file, by its extension: a format of the
// emulator's table of formats, or a .zip archive (MachineHost::LoadFile goes
// by the same two). The format table reads a name as the loaders do, cut at
// its first ':' ("arc.zip:game.tap" is a zip archive); the word's own end
// counts as well, since a ':' is an ordinary character of a name here, and
// "./s:1.szx" is a snapshot whether or not it exists.
bool RunsAsItsFile(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::replace(name.begin(), name.end(), ':', '_');
  const auto runs = [](const std::filesystem::path& candidate) {
    return CZip::IsZipFile(candidate) ||
           utils::GetFileClassForFormat(utils::GetFileFormatFromPath(candidate)) != FileClass::unknown;
  };
  return runs(path) || runs(name);
}

// A line of letter forms whose first word is a file (one that is there, or
// a name the saver runs) and that has no letter form after it. The letter
// rule would read a mode out of the file's path ("game.szx" the settings,
// "./game.szx" full screen, "/toys/game.szx" the test window) and leave
// the file unread, so such a line is the file given without a mode.
bool IsFileWithoutMode(std::span<const std::string> args) {
  if (args.empty() || IsLetterForm(args[0])) return false;
  if (std::any_of(args.begin() + 1, args.end(), [](const std::string& arg) { return IsLetterForm(arg); }))
    return false;
  const std::filesystem::path path = args[0];
  std::error_code error;
  return RunsAsItsFile(path) ||
         (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error));
}

// Among -- options, a word the letter forms' rule reads a mode out of,
// whatever its length: a short form anywhere ("/s", "-c", "/p:1234"); a
// longer word that the letter after its "/" or "-" would decide as well
// ("-help", "-xyz", "/help"), given first or, with a "-" (never a file's
// name here), anywhere. A word that is a file (one that is there, or a name
// the saver runs) keeps its reading, and a later word with a "/" is the
// file to run.
bool IsLetterFormAmongOptions(std::span<const std::string> args, std::size_t index) {
  const std::string& arg = args[index];
  if (IsLetterForm(arg)) return true;
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || !std::isalpha(static_cast<unsigned char>(arg[1])))
    return false;
  if (index != 0 && arg[0] != '-') return false;
  std::error_code error;
  return !RunsAsItsFile(arg) && !std::filesystem::exists(arg, error);
}

// What an option of a run given with no mode that runs is told.
constexpr std::string_view kNeedsAMode = " needs a mode to run in: --test, --root, --window-id or --headless";

// The options of a run that only a headless run reads; the others (--frames,
// --machine, --seed, --font, the file) serve any mode that runs the saver.
bool NeedsHeadless(std::string_view option) {
  return option == "--output" || option == "--size" || option == "--keys";
}

bool HasOption(std::span<const std::string> args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// --headless alone is a headless run (as with --test); it draws into no
// window, so it cannot go with a mode that names one, nor with the
// settings. Each option of a run needs a mode that runs, and the headless
// ones --headless: the settings dialog reads none of them, and a window
// none of the headless ones, so an option given where it has no use is a
// command-line error rather than left unread.
bool CheckModes(std::span<const std::string> saverArgs, const std::vector<std::string>& runOptions,
                ProgramOptions& options, std::string& error) {
  const bool settings = HasOption(saverArgs, "--config");
  if (options.line.headless) {
    for (const char* other : {"--root", "--window-id", "--config"}) {
      if (HasOption(saverArgs, other)) {
        error = std::string("--headless cannot go with ") + other;
        return false;
      }
    }
    options.line.mode = platform::SaverMode::test;
  }
  for (const std::string& option : runOptions) {
    const bool isFile = option.rfind("--", 0) != 0;
    const std::string named = isFile ? "the file " + option : option;
    if (options.line.mode == platform::SaverMode::config && settings) {
      error = named + " cannot go with --config";
      return false;
    }
    if (!isFile && NeedsHeadless(option) && !options.line.headless) {
      error = option + " needs --headless";
      return false;
    }
    if (options.line.mode == platform::SaverMode::config) {
      error = named + std::string(kNeedsAMode);
      return false;
    }
  }
  return true;
}

bool ParseOptions(std::span<const std::string> args, ProgramOptions& options, std::string& error) {
  std::vector<std::string> saverArgs;
  std::vector<std::string> runOptions;  // in the order given; the file by its name
  const bool linux = HasLinuxForm(args);
  if (!linux && IsFileWithoutMode(args)) {
    error = "the file " + args[0] + std::string(kNeedsAMode);
    return false;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool ours = arg == "--output" || arg == "--keys" || arg == "--size" || arg == "--machine";
    if (linux && IsLetterFormAmongOptions(args, i)) {
      error = arg + " is a letter form, which cannot be mixed with -- options";
      return false;
    }
    if (arg == "--seed" || arg == "--font") {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      if (!ParseRunOption(arg, args[++i], options, error)) return false;
      runOptions.push_back(arg);
    } else if (ours) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (arg == "--output") {
        options.output = value;
      } else if (arg == "--keys") {
        options.keys = value;
      } else if (arg == "--machine") {
        options.model = utils::GetModelFromOptionName(value);
        if (options.model == Model::none) {
          error = "unknown machine " + value;
          return false;
        }
      } else if (!ParseSize(value, options.width, options.height)) {
        error = "--size needs WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxSide);
        return false;
      }
      runOptions.push_back(arg);
    } else if (linux && arg.rfind("-", 0) != 0) {
      if (!options.file.empty()) {
        error = "only one file can be run: " + arg;
        return false;
      }
      options.file = arg;
      runOptions.push_back(arg);
    } else {
      saverArgs.push_back(arg);
      if (arg == "--frames") runOptions.push_back(arg);
      if ((arg == "--window-id" || arg == "--frames") && i + 1 < args.size()) saverArgs.push_back(args[++i]);
    }
  }
  if (platform::ParseSaverCommandLine(saverArgs, options.line, error) != Status::ok) return false;
  return CheckModes(saverArgs, runOptions, options, error);
}

// A key script is small: a pipe or a device is refused rather than waited on.
constexpr std::size_t kKeyScriptLimit = std::size_t{1} << 20;

// The key script's text; false with `why` saying what keeps it from being
// read ("Not found", "is a folder", "larger than the 1 MiB limit" ...).
bool ReadKeyScript(const std::filesystem::path& path, std::string& text, std::string& why) {
  std::vector<std::uint8_t> bytes;
  const Status status = utils::LoadFile(path, bytes, kKeyScriptLimit, false);
  if (status != Status::ok) {
    why = utils::LoadFailureText(path, status, kKeyScriptLimit);
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Why an output file could not be written, when something is in its way: a
// folder or another file that is no regular file of the same name, or a
// file the run reads, which the name leads to.
std::string OutputProblem(const std::filesystem::path& path) {
  const std::filesystem::path input = platform::FindRunInput(path);
  if (!input.empty()) {
    return " (" + path.filename().string() + " is an input of this run and is never replaced by an output: " +
           input.string() + ")";
  }
  const std::string reason = utils::NonRegularFileReason(path);
  return reason.empty() ? std::string() : " (" + path.filename().string() + " " + reason + " in the output folder)";
}

constexpr std::string_view kUsage = R"(Usage: Glimmerbox2 MODE [options] [FILE]

Runs the Glimmerbox screensaver. With no option it opens its settings.

The mode (one only):
  --test                 run in a window of its own
  --root                 run full screen on the desktop's root window
  --window-id ID         draw into an existing X11 window (as xscreensaver asks)
  --headless             run without a display, drawing into files: frames and
                         sound (alone or with --test, never with another mode)
  --config               open the settings (the default)

For a run (--test, --root, --window-id or --headless):
  --frames N             stop after N frames (0: run until ended); a --headless
                         run without it, or with 0, writes one frame
  --machine NAME         the machine to run FILE on (glimcli -? lists the names)
  --seed N               fix the random order of a shuffled playlist (0 to 4294967295)
  --font auto|builtin    the face of the on-screen texts: builtin gives the same
                         pixels on every system (default auto)
  FILE                   a snapshot, tape or script to run instead of the playlist,
                         or a script package to play alone

For a --headless run only:
  --output FOLDER        where the frames and sound go (default: the current folder)
  --size WIDTHxHEIGHT    the size of the picture (default 600x400)
  --keys FILE            keys to press: lines of FRAME down|up KEY, as
                         "50 down SPACE"; # starts a comment (the README has the
                         key names)

  --help, -?             show this text (-h and -help do not: like /s, /x and
                         any letter form but /c, /p, /a and /t, they run the
                         saver full screen)

An option given without the mode it needs, or with --config, is a
command-line error (status 2), as are two modes and a FILE given without a
mode.

The letter forms /s, /t, /c, /p WINDOW and /a work as on the system the
screensaver was first written for; they stand alone, without -- options.
)";

// --help, -? and /? anywhere on the line ask for the usage, whatever else is there.
bool AsksForHelp(std::span<const std::string> args) {
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-?" || arg == "/?") return true;
  return false;
}

}  // namespace

int RunGlimmerbox2(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (AsksForHelp(args)) {
    out << kUsage << std::flush;
    return 0;
  }
  ProgramOptions options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    err << "Glimmerbox2: " << error << std::endl;
    return 2;
  }
  // The desktop's screensaver daemon starts the saver with --root (or -root)
  // and names the window to draw into in $XSCREENSAVER_WINDOW.
  if (options.line.mode == platform::SaverMode::full && options.line.window == 0 && !options.line.headless) {
    if (const char* window = std::getenv("XSCREENSAVER_WINDOW"); window != nullptr && *window != '\0') {
      const std::vector<std::string> windowArgs{"--window-id", window};
      platform::SaverCommandLine fromDaemon;
      if (platform::ParseSaverCommandLine(windowArgs, fromDaemon, error) != Status::ok) {
        err << "Glimmerbox2: XSCREENSAVER_WINDOW is no window id: " << window << std::endl;
        return 2;
      }
      options.line.window = fromDaemon.window;
    }
  }
  platform::KeyScript keys;
  if (!options.keys.empty()) {
    std::string text;
    std::string why;
    if (!ReadKeyScript(options.keys, text, why)) {
      err << "Glimmerbox2: cannot read the key script " << options.keys.string() << " (" << why << ")" << std::endl;
      return 2;
    }
    platform::NoteRunInput(options.keys);
    if (platform::KeyScript::Parse(text, keys, error) != Status::ok) {
      err << "Glimmerbox2: " << options.keys.string() << ": " << error << std::endl;
      return 2;
    }
  }
  if (options.line.mode == platform::SaverMode::passwordChange) {
    out << platform::kPasswordChangeNotice << std::endl;
    return 0;
  }
  // Ctrl-C, SIGTERM or SIGHUP ends a saver that draws (in a window or
  // headless) at its next frame, as closing its window would, headless with
  // the frames so far and the sound written; the exit status names the
  // signal. The settings dialog keeps the signals' own action, which ends it
  // with the same status.
  if (options.line.mode != platform::SaverMode::config) platform::CatchInterruptSignals("Glimmerbox2");
  // A saver on a desktop ends within two seconds of the signal, wherever it
  // is held (opening a display that does not answer, say), so that a
  // daemon's SIGTERM always ends it; it normally ends at its next frame,
  // long before. A headless run takes the time it needs to write its frames
  // and sound.
  if (options.line.mode != platform::SaverMode::config && !options.line.headless)
    platform::EndRunSoonAfterInterrupt(kSecondsToEndAfterSignal);
  if (options.line.headless) {
    // The frames and the sound go into the output folder: made when missing.
    std::error_code failed;
    std::filesystem::create_directories(options.output, failed);
    if (failed) {
      err << "Glimmerbox2: cannot make the output folder " << options.output.string() << ": " << failed.message()
          << std::endl;
      return 1;
    }
  }
  // The mark of a running saver. Whether it was taken is not examined: a
  // second instance runs as the first does (the database copes with
  // several processes). A pipe, a device or a folder in the lock file's
  // place is refused unopened, and the run goes on without the mark but
  // fails, as it does when a file of the program database is refused.
  const SaverInstanceLock mark;
  if (!mark.Refusal().empty())
    err << "Glimmerbox2: the instance lock \"" << SaverInstanceLock::DefaultPath().string() << "\" "
        << mark.Refusal() << std::endl;
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);

  int status = mark.Refusal().empty() ? 0 : 1;
  {
    CGlimmerbox application(options.seed);
    // What the program database says of its file (damaged and moved aside,
    // not used) reaches standard error as glimcli prints it.
    application.SetDatabaseReport(err);
    application.SetMessageBox([&err](const std::string& caption, const std::string& text) {
      err << caption << ": " << text << std::endl;
    });
    // A script package given as the file plays as the playlist would play
    // it; the console program's kind of script runs as any other file. The
    // settings dialog keeps offering the Scripts folders' packages.
    if (options.line.mode != platform::SaverMode::config && !options.file.empty() &&
        ScriptManager::IsPackageFile(options.file)) {
      application.SetStartup({}, options.model);
      application.PlayPackageFile(options.file);
    } else {
      application.SetStartup(options.file, options.model);
      // Without a file or a machine to run, the script packages choose.
      application.UseScriptPackages(options.file.empty() && options.model == Model::none);
    }
    application.SetFontChoice(options.font);
    application.SetNotice([&err](const std::string& text) { err << "Glimmerbox2: " << text << std::endl; });
    platform::HeadlessBackEnd* headless = nullptr;
    if (options.line.headless) {
      application.UseFrameClock();
      // The frame limit is a headless run's end, as --timeout is glimcli's:
      // a stretch of a script's Lua, a command it waits for included, may
      // run as long by the clock as the frames take at their own speed, at
      // least a second.
      const std::uint64_t frames = std::min<std::uint64_t>(options.line.frames ? options.line.frames : 1, 1'000'000'000);
      application.SetScriptRunLimit(std::max(std::chrono::steady_clock::duration(std::chrono::seconds(1)),
                                             std::chrono::steady_clock::duration(std::chrono::milliseconds(20 * frames))));
      application.SetBackEndFactory([&](const platform::SaverCommandLine& line, std::string&) {
        platform::HeadlessBackEnd::Options headlessOptions;
        headlessOptions.width = options.width;
        headlessOptions.height = options.height;
        headlessOptions.frameLimit = line.frames ? line.frames : 1;
        headlessOptions.outputFolder = options.output;
        headlessOptions.keys = keys;
        // Nothing is written for a program that could not start; a
        // script's os.exit ends the run as the frame limit would.
        headlessOptions.stopWhen = [&application] {
          return platform::InterruptSignal() != 0 || application.StartupRefused() ||
                 application.ScriptExitCode().has_value();
        };
        auto backEnd = std::make_unique<platform::HeadlessBackEnd>(std::move(headlessOptions));
        headless = backEnd.get();
        return std::unique_ptr<platform::ScreenBackEnd>(std::move(backEnd));
      });
    } else {
      // The settings list the desktop's monitors themselves.
      application.SetDisplayLister([] { return platform::ListDisplays(CD3DScreensaver::kMaxMonitors); });
      // The error box is all there is to draw in error mode: no need to spin.
      application.SetIdleWait([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
      // A system about to suspend ends a full-screen or test run; without a
      // system bus no announcement comes.
      if (options.line.mode == platform::SaverMode::full || options.line.mode == platform::SaverMode::test)
        application.WatchSuspend(std::make_unique<platform::SuspendWatch>());
      application.SetBackEndFactory([&application](const platform::SaverCommandLine& line, std::string& reason) {
        platform::SdlBackEnd::Options sdlOptions;
        sdlOptions.kind = line.window                          ? platform::SdlBackEnd::WindowKind::foreign
                          : line.mode == platform::SaverMode::full ? platform::SdlBackEnd::WindowKind::fullScreen
                                                                   : platform::SdlBackEnd::WindowKind::test;
        sdlOptions.foreignWindow = line.window;
        sdlOptions.frameLimit = line.frames;
        // A script's os.exit closes the window, as the user would.
        sdlOptions.stopWhen = [&application] {
          return platform::InterruptSignal() != 0 || application.ScriptExitCode().has_value();
        };
        // Full screen covers every monitor; a window given by another program is one screen.
        if (sdlOptions.kind == platform::SdlBackEnd::WindowKind::fullScreen)
          sdlOptions.maxScreens = CD3DScreensaver::kMaxMonitors;
        sdlOptions.title = "Glimmerbox " + std::string(ProductVersion);
        sdlOptions.program = "Glimmerbox2";
        return std::unique_ptr<platform::ScreenBackEnd>(platform::SdlBackEnd::Open(sdlOptions, reason));
      });
    }
    // The sound is written once the run ends: a second signal, which ends
    // the run at once, names it as not written (the frames are written one
    // by one as they come).
    const std::string soundName = (options.output / platform::HeadlessBackEnd::kSoundFileName).string();
    if (options.line.headless) platform::ExpectOutput(soundName);
    // A stop that came while the folders were looked up (the registry file,
    // which may be large, is read there) ends the run before its window, its
    // database or its machine is made: the lookup may have gone without the
    // registry's folder. The status names the signal, as below.
    if (platform::InterruptSignal() == 0) {
      application.Create(options.line);
      const std::uint32_t result = application.Run();
      if (result != saver_result::ok || application.StartFailed() || !application.ConfigShown()) status = 1;
      // A program database that could not be used, or could only be read
      // (said when it was), fails the run, as it fails glimcli's.
      if (application.GetDatabase().Unusable() || application.GetDatabase().NothingKept()) status = 1;
    }
    if (headless && headless->FramesNotWritten() != 0) {
      const std::filesystem::path& first = headless->FirstFrameNotWritten();
      err << "Glimmerbox2: " << headless->FramesNotWritten() << " frame(s) could not be written, the first "
          << first.string() << OutputProblem(first) << std::endl;
      status = 1;
    }
    // An output a script asked for that was refused, or a recording it
    // began that could not be written, was said when it came.
    if (application.OutputsFailed()) status = 1;
    const int signal = platform::InterruptSignal();
    if (signal != 0) {
      // A desktop's screensaver daemon ends the saver with SIGTERM each time
      // the user comes back: only the log notes it for a saver in a window.
      // The log says it for a headless run too, which has no other word of
      // the stop (a script it stopped is no script error).
      if (headless) {
        err << "Glimmerbox2: interrupted by " << platform::InterruptSignalName(signal) << " after "
            << headless->FramesPresented() << " frames" << std::endl;
      }
      GlimmyLog::Instance().Log(0, std::string("[SCRN] Ended by ") + platform::InterruptSignalName(signal));
      status = platform::InterruptExitStatus(signal);
    }
    if (headless && !application.StartupRefused() && headless->Finish() != Status::ok) {
      const std::filesystem::path sound = options.output / platform::HeadlessBackEnd::kSoundFileName;
      err << "Glimmerbox2: " << platform::HeadlessBackEnd::kSoundFileName << " could not be written"
          << OutputProblem(sound) << std::endl;
      status = 1;
    }
    platform::OutputSettled(soundName);
    // A script's os.exit gives the run its status, as in glimcli: os.exit(0)
    // (or true, or no argument) leaves a failed run's 1; a signal that came
    // afterwards has the last word.
    if (const std::optional<int> code = application.ScriptExitCode(); code && signal == 0) {
      GlimmyLog::Instance().Log(0, "[SCRN] The script ended the run with os.exit(" + std::to_string(*code) + ")");
      if (*code != 0) status = *code;
    }
    GlimmyLog::Instance().Log(0, "[SCRN] Glimmerbox closing normally with return code of " + std::to_string(status));
  }
  return status;
}
