/*
 * Turns the tool's command line into the fields of a CommandLineOptions and decides whether there
 * is anything to run. ParseCommandLine has Boost parse the arguments against one option table,
 * copies what was given into the fields, and notes on the way whether an option asks for work;
 * without work, or with --help, it prints the usage instead. The load path has to be read before
 * the GIF, screenshot and audio paths, whose default names derive from it. Parsing errors surface
 * as exceptions and end in one message, while machine and peripheral names are looked up after
 * that step.
 */
#include "cli/CommandLineOptions.h"

#include <boost/program_options.hpp>
#include <cmath>
#include <exception>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli/ConsoleOutput.h"
#include "foundation/EnumTexts.h"
#include "foundation/ProductInfo.h"
#include "platform/Text.h"
#include "scripting/LuaInterface.h"

namespace po = boost::program_options;

namespace {

// "true" in any letter case is true; every other text (1, yes, empty) is false.
bool IsTrueText(const std::string& text) { return platform::EqualsIgnoreCaseAscii(text, "true"); }

// The default output name: the loaded file's name with another extension, in
// the current folder; without a load path the fixed name. The extension that
// changes is the one in front of the first ':' of the file name, so the zip
// member "games.zip:jet.tap" gives games.gif.
std::filesystem::path DefaultOutputName(const std::filesystem::path& loadPath, const char* extension,
                                        const char* fallback) {
  if (loadPath.empty()) return fallback;
  // The folder part goes first, so that a colon in it cannot cut the name.
  std::string name(platform::FileNamePart(platform::PathToUtf8(loadPath)));
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  std::filesystem::path result = platform::Utf8ToPath(name);
  // Supplies the dot itself and changes the last extension alone: "a.b.tap" becomes "a.b.gif", and
  // "jet" becomes "jet.gif".
  result.replace_extension(extension);
  return result;
}

// Call it only for an option that is present, since reading an absent value throws. Empty text
// means the option came without a name: --makegif with jet.tap loaded gives jet.gif, and
// --makegif=a.gif gives a.gif.
std::filesystem::path OutputPath(const po::variables_map& values, const char* option,
                                 const std::filesystem::path& loadPath, const char* extension,
                                 const char* fallback) {
  const std::string text = values[option].as<std::string>();
  if (!text.empty()) return platform::Utf8ToPath(text);
  return DefaultOutputName(loadPath, extension, fallback);
}

// The same table drives the parser and the help text, so an option added here shows up in both; it
// has no effect until ParseCommandLine reads it.
po::options_description BuildOptionTable() {
  po::options_description table("Options", 80, 40);
  // Entries without a value are switches, of which only the presence is read. An implicit value
  // stands in when the option is given without an argument, which is how --hex comes to mean
  // --hex=true.
  table.add_options()
      ("load", po::value<std::string>(), "Load a supported file")
      ("save", po::value<std::string>(), "Save the machine state as a snapshot on exit")
      ("playrecording", "Play the loaded file (e.g. an .rzx recording)")
      ("playtape", "Play the loaded tape until it stops or pauses for a while")
      ("makegif", po::value<std::string>()->implicit_value(""), "Generate an animated GIF from the session")
      ("savegif", po::value<std::string>()->implicit_value(""), "Save a single frame non-animated GIF screenshot")
      ("flashgif",
       "Make --savegif produce a 2-frame animated GIF to preserve the flashing effect if the screen contains some")
      ("recaudio", po::value<std::string>()->implicit_value(""), "Generate an audio .wav file from the session")
      ("timeout", po::value<double>(),
       "Specify how long the operation should run for in emulated seconds, emulated frames as a negative number")
      ("machine", po::value<std::string>(),
       "Start with the specified machine. Type --help for the list of machines")
      ("peripheral", po::value<std::string>(),
       "Attach the specified peripheral to the machine. Type --listconstants to see the values supported under "
       "glim.peripheral")
      ("prescript", po::value<std::string>(), "Execute script commands before any file is loaded")
      ("postscript", po::value<std::string>(), "Execute script commands after a file has been loaded")
      ("snippet", po::value<std::vector<std::uint64_t>>()->multitoken()->zero_tokens(), "Execute snippet (1-10)")
      ("state", "Display the complete machine state")
      ("listtape", "List the blocks in any loaded tape image")
      ("listmdrvcart", po::value<std::uint32_t>()->implicit_value(1),
       "List the blocks in any loaded Microdrive cartridge image")
      ("listbasic",
       "List any BASIC program contained in memory (loaded by a snapshot), loaded tape image or Microdrive "
       "cartridge")
      ("listbasicvars", "List any BASIC variables contained in memory")
      ("listsysvars", po::value<std::string>()->implicit_value("false"),
       "List the system's variables. Use --machine to specify a particular system. Use --listsysvars=true to "
       "show their current values")
      ("listlua", "List the Lua extension functions provided by Glimmerbox")
      ("listconstants", "List the Lua extension constants provided by Glimmerbox")
      ("listdirectives", "List the assembler's directives")
      ("listdblog", "List the contents of the log entries saved to the database")
      ("playrzxfolder", po::value<std::string>(), "Plays all .rzx files in the specified folder and subfolders")
      ("quiet",
       "Do not show informative log messages (errors only) or user messages. This can be useful to produce a "
       "cleaner --listtape output for example")
      ("noloadconfig",
       "Do not load Glimmerbox configuration shared with the GUI (i.e. use factory settings)")
      ("hex", po::value<std::string>()->implicit_value("true"),
       "Show numbers as hex (true / false) overriding the GUI setting")
      ("verbose", po::value<std::string>()->implicit_value("true"),
       "Set the verbose option (true / false) overriding the GUI setting")
      ("readonly",
       "Operate in read-only mode (prevents files being generated or modified unless explicitly requested)")
      ("log", "Log output to file 'glimcli_<datetime>.txt'")
      ("help,?", "Show brief usage information and the machine names recognised by --machine");
  return table;
}

void PrintMachineNames(std::ostream& out) {
  for (const std::string& line : utils::GetModelOptionDescriptions()) out << "  " << line << '\n';
}

}  // namespace

// Created on the first call; every caller gets the same object. ParseCommandLine does not use it
// by itself but fills whichever object it is handed.
CommandLineOptions& Options() {
  static CommandLineOptions options;
  return options;
}

// Positive values are seconds at 50 frames each, negative ones a frame count: 2.5 gives 125 and
// -30 gives 30. Anything below one whole frame, such as 0.01 seconds (half a frame), gives 0.
std::uint64_t TimeoutToFrames(double value) {
  const double frames = value > 0 ? value * 50.0 : -value;
  // Written as a negated comparison because every comparison with NaN is false; "frames < 1.0"
  // would let NaN through to the cast, where the conversion is undefined.
  if (!(frames >= 1.0)) return 0;  // also NaN
  // 2^64 itself does not fit: anything that large is no limit in practice.
  if (frames >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // In range by now, so the cast is defined; it drops the fraction, and 0.05 seconds (2.5 frames)
  // gives 2.
  return static_cast<std::uint64_t>(frames);
}

// An unknown name leaves the model in the options as it was.
bool LookupMachineName(CommandLineOptions& options, const std::string& name) {
  const Model model = utils::GetModelFromOptionName(name);
  if (model == Model::none) return false;
  options.model = model;
  return true;
}

void ShowBanner(std::ostream& out) {
  out.flush();
  out << ConsoleCyan << ProductName << " Tool " << ProductVersion << ConsoleDefaultColour;
  out << ' ' << ProductCommit << std::endl << std::endl;
}

// Returns run when there is work, done when the usage was printed instead, and error after a
// message on err. The options are filled in place, so after an error they may hold part of the
// command line.
ParseResult ParseCommandLine(int argc, const char* const* argv, CommandLineOptions& options, std::ostream& out,
                             std::ostream& err) {
  const po::options_description table = BuildOptionTable();
  po::positional_options_description positional;
  // Bare arguments count as --load, with no limit on their number here; but that option holds a
  // single value, so a second file name is refused as a repeated option.
  positional.add("load", -1);

  po::variables_map values;
  // Set by each option that is work in itself. If it is still false at the end, the usage is
  // printed.
  bool act = false;
  try {
    // Unknown options and malformed numbers throw here, before any field has been changed.
    po::store(po::command_line_parser(argc, argv).options(table).positional(positional).run(), values);
    po::notify(values);

    if (values.count("playrzxfolder")) {
      options.recordingFolder = platform::Utf8ToPath(values["playrzxfolder"].as<std::string>());
      options.playFolder = true;
      act = true;
    }
    // Switches read this way are written on every parse, present or not. Fields set inside an if
    // keep their earlier value when the option is absent, so they rely on the defaults of the
    // object passed in.
    options.playRecording = values.count("playrecording") != 0;
    options.playTape = values.count("playtape") != 0;
    options.logToFile = values.count("log") != 0;
    options.listFunctions = values.count("listlua") != 0;
    options.listConstants = values.count("listconstants") != 0;
    options.listDirectives = values.count("listdirectives") != 0;
    options.listDatabaseLog = values.count("listdblog") != 0;
    // Playing a recording or a tape is left out, because both need a loaded file: --playtape alone
    // ends in the usage text.
    act = act || options.listFunctions || options.listConstants || options.listDirectives ||
          options.listDatabaseLog;
    options.quiet = values.count("quiet") != 0;
    if (values.count("noloadconfig")) options.loadConfiguration = false;
    if (values.count("verbose")) {
      options.verboseValue = IsTrueText(values["verbose"].as<std::string>());
      // Tells an explicit --verbose=false from no option at all, which the value alone could not;
      // --hex does the same below.
      options.verboseGiven = true;
    }
    if (values.count("hex")) {
      options.hexValue = IsTrueText(values["hex"].as<std::string>());
      options.hexGiven = true;
    }
    if (values.count("load")) {
      // An empty name would otherwise skip the step silently and report success.
      if (values["load"].as<std::string>().empty())
        throw std::invalid_argument("the argument for option '--load' is empty: give a file name");
      // Must come before the output paths further down, which take their default names from it.
      options.loadPath = platform::Utf8ToPath(values["load"].as<std::string>());
      act = true;
    }
    if (values.count("save")) {
      // An empty name would otherwise skip the step silently and report success.
      if (values["save"].as<std::string>().empty())
        throw std::invalid_argument("the argument for option '--save' is empty: give a file name");
      options.savePath = platform::Utf8ToPath(values["save"].as<std::string>());
      act = true;
    }
    // With games/jet.tap loaded, a bare --makegif gives jet.gif in the current folder; with
    // nothing loaded it gives out.gif.
    if (values.count("makegif")) options.gifPath = OutputPath(values, "makegif", options.loadPath, "gif", "out.gif");
    if (values.count("savegif"))
      options.screenshotPath = OutputPath(values, "savegif", options.loadPath, "gif", "out_scr.gif");
    options.flashingScreenshot = values.count("flashgif") != 0;
    if (values.count("recaudio"))
      options.audioPath = OutputPath(values, "recaudio", options.loadPath, "wav", "out_audio.wav");
    // The three outputs record or show a run and are no run of their own:
    // alone (or with --timeout) they leave nothing to do.
    if (values.count("timeout")) options.timeoutFrames = TimeoutToFrames(values["timeout"].as<double>());

    // Several listers: the last in table order wins.
    if (values.count("listtape")) options.lister = ListCommand::tape;
    if (values.count("listmdrvcart")) {
      options.lister = ListCommand::microdrive_cart;
      // The implicit value makes this 1 when the option has no number.
      options.microdriveUnit = values["listmdrvcart"].as<std::uint32_t>();
    }
    if (values.count("listbasic")) options.lister = ListCommand::basic;
    if (values.count("listbasicvars")) options.lister = ListCommand::basic_vars;
    if (values.count("listsysvars")) {
      options.lister = ListCommand::sys_vars;
      // A bare --listsysvars carries the implicit "false" and lists the variables without values;
      // --listsysvars=true adds them.
      options.showSysVarValues = IsTrueText(values["listsysvars"].as<std::string>());
    }
    act = act || options.lister != ListCommand::none;
    options.readOnly = values.count("readonly") != 0;
  } catch (const std::exception& error) {
    // Boost's own errors and the empty-name errors thrown above both arrive here, so they get the
    // same two-line report.
    err << error.what() << std::endl;
    err << "Type glimcli -? for help" << std::endl;
    return ParseResult::error;
  }

  // The names are checked before --help is looked at, so --help with a bad
  // machine name reports the name.
  if (values.count("machine")) {
    const std::string name = values["machine"].as<std::string>();
    // Looked up outside the try block, so that a bad name gets the list of valid ones instead of
    // the general hint.
    if (!LookupMachineName(options, name)) {
      err << ConsoleRed << "Unrecognised --machine name '" << name << "'. " << ConsoleDefaultColour
          << "Supported machine names are:" << '\n';
      PrintMachineNames(err);
      err.flush();
      return ParseResult::error;
    }
    act = true;
  }
  if (values.count("peripheral")) {
    const std::string name = values["peripheral"].as<std::string>();
    // Assigned before the test, so unlike the model this field is overwritten even when the name
    // is unknown.
    options.peripheral = LookupPeripheralName(name);
    if (!options.peripheral) {
      err << ConsoleRed << "Unrecognised --peripheral name '" << name << "'." << ConsoleDefaultColour << '\n'
          << "Type glimcli --listconstants and look under glim.peripheral for the supported names." << std::endl;
      return ParseResult::error;
    }
    act = true;
  }
  if (values.count("prescript")) {
    // Empty script text still counts as work, unlike an empty --load or --save, which is an error.
    options.preScript = values["prescript"].as<std::string>();
    act = true;
  }
  if (values.count("postscript")) {
    options.postScript = values["postscript"].as<std::string>();
    act = true;
  }
  if (values.count("snippet")) {
    // Numbers outside 1..10 are kept: the run warns about each in its turn.
    options.snippets = values["snippet"].as<std::vector<std::uint64_t>>();
    // The option may come without numbers; the list is then empty, but the run still goes ahead.
    act = true;
  }
  if (values.count("state")) {
    options.showState = true;
    act = true;
  }

  const bool help = values.count("help") != 0;
  // Help wins over any work asked for: --load=a.tap --help loads nothing. Options that merely
  // shape a run, such as --quiet --timeout=5, end here too, without the machine names.
  if (help || !act) {
    ShowBanner(out);
    out << table << std::endl;
    if (help) {
      out << "Machine names recognised by --machine" << '\n';
      PrintMachineNames(out);
      out << std::endl;
    }
    return ParseResult::done;
  }
  return ParseResult::run;
}
