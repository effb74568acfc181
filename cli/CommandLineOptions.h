#pragma once
// The command line of glimcli: the one record of parsed options that every
// step of the program reads, its parser and the start-up banner.
//
// Paths arrive as UTF-8 (the Linux command line) and are kept as file-system
// paths. The exit code of a run is decided here for command-line errors.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Enums.h"

// Which machine lister runs after the load; the numbers are the option's own.
enum class ListCommand : std::int32_t {
  none = 0,
  tape = 3,
  microdrive_cart = 4,
  basic = 5,
  basic_vars = 6,
  sys_vars = 7,
};

struct CommandLineOptions {
  std::filesystem::path loadPath;
  std::filesystem::path savePath;
  std::filesystem::path recordingFolder;
  std::filesystem::path gifPath;
  std::filesystem::path screenshotPath;
  std::filesystem::path audioPath;
  std::string preScript;
  std::string postScript;
  std::vector<std::uint64_t> snippets;
  Model model = Model::none;
  std::optional<std::int32_t> peripheral;  // a PeripheralType value
  ListCommand lister = ListCommand::none;
  std::uint64_t timeoutFrames = 0;  // 0: no limit
  std::uint32_t microdriveUnit = 0;
  bool playRecording = false;
  bool playTape = false;
  bool playFolder = false;
  bool loadConfiguration = true;
  bool logToFile = false;
  bool readOnly = false;
  bool verboseValue = false;
  bool verboseGiven = false;
  bool hexValue = false;
  bool hexGiven = false;
  bool listFunctions = false;
  bool listConstants = false;
  bool listDirectives = false;
  bool listDatabaseLog = false;
  bool showSysVarValues = false;
  bool showState = false;
  bool quiet = false;
  bool flashingScreenshot = false;
};

// The process's record, filled once by ParseCommandLine.
CommandLineOptions& Options();

// What ParseCommandLine found: run the command, stop having printed the usage
// (or nothing to do), or stop on a command-line error.
enum class ParseResult { run, done, error };

// Fills `options` from the command line (argv[0] is the program). Prints the
// banner, the usage and every parse error itself: errors on `err`, the rest on
// `out`.
ParseResult ParseCommandLine(int argc, const char* const* argv, CommandLineOptions& options, std::ostream& out,
                             std::ostream& err);

// The model of a --machine name (option name or model identifier, any letter
// case) into the record; false, with the record unchanged, for an unknown name.
bool LookupMachineName(CommandLineOptions& options, const std::string& name);

// "Glimmerbox Tool <version> [<commit>]" and an empty line.
void ShowBanner(std::ostream& out);

// --timeout: positive values are emulated seconds (50 frames each), zero and
// negative values a count of frames; truncated towards zero.
std::uint64_t TimeoutToFrames(double value);
