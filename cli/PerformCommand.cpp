#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <ostream>
#include <utility>

#include "cli/CommandLineOptions.h"
#include "cli/ConsoleOutput.h"
#include "cli/Glimcli.h"
#include "cli/HostCommand.h"
#include "cli/Listers.h"
#include "foundation/ConfigSerialiser.h"
#include "foundation/Database.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitterDB.h"
#include "foundation/GlimmyLogEmitterFile.h"
#include "foundation/GlimmyLogEmitterStdOut.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "peripherals/ProfileManager.h"
#include "platform/InterruptSignal.h"
#include "platform/RunInputs.h"
#include "platform/ShellCommand.h"
#include "platform/Text.h"

namespace {

constexpr const char* kRegistryKey = "Software\\Brackle Software\\Glimmerbox 2";

// "glimcli_" + UTC date and time in ISO basic form + "_log.txt".
std::string LogFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  return std::string("glimcli_") + stamp + "_log.txt";
}

bool AnyDiagnosticLevel(const SettingsStore& s) {
  return s.AssemblerLogLevel != 0 || s.FloppyLogLevel != 0 || s.TapeLogLevel != 0 || s.AYLogLevel != 0 ||
         s.EventLogLevel != 0 || s.HardwareLogLevel != 0 || s.DebuggerLogLevel != 0 ||
         s.ZXInterface1LogLevel != 0 || s.GameControllerLogLevel != 0 || s.SnapshotProcessingLogLevel != 0;
}

}  // namespace

int PerformCommand() {
  const CommandLineOptions& options = Options();
  std::ostream& err = *Console().err;
  SettingsStore& settings = SettingsStore::Instance();

  if (!options.gifPath.empty() && !options.screenshotPath.empty()) {
    err << ConsoleRed << "Error: " << ConsoleDefaultColour << "--makegif and --savegif are mutually exclusive.\n"
        << std::flush;
    return 2;
  }
  // Listers that need no machine; the rest of the command line is then
  // ignored, and not checked either.
  if (options.listFunctions || options.listConstants || options.listDirectives) {
    bool ok = true;
    if (options.listFunctions) ok = ListLuaFunctions() && ok;
    if (options.listConstants) ok = ListLuaConstants() && ok;
    if (options.listDirectives) ok = ListAssemblerDirectives() && ok;
    return ok ? 0 : 1;
  }

  // One file for two outputs would keep only the one written last.
  const std::pair<const char*, const std::filesystem::path*> outputs[] = {{"--save", &options.savePath},
                                                                         {"--makegif", &options.gifPath},
                                                                         {"--savegif", &options.screenshotPath},
                                                                         {"--recaudio", &options.audioPath}};
  for (std::size_t first = 0; first < std::size(outputs); ++first) {
    for (std::size_t second = first + 1; second < std::size(outputs); ++second) {
      const std::filesystem::path& path = *outputs[first].second;
      if (path.empty() || outputs[second].second->empty() || !platform::SameFile(path, *outputs[second].second))
        continue;
      err << ConsoleRed << "Error: " << ConsoleDefaultColour << outputs[first].first << " and "
          << outputs[second].first << " name the same file \"" << platform::PathToUtf8(path) << "\".\n"
          << std::flush;
      return 2;
    }
  }

  GlimmyLog& log = GlimmyLog::Instance();
  log.SetCapture(true);

  std::filesystem::path baseFolder;
  std::filesystem::path programPath;
  Folders& folders = Folders::Instance();
  // --readonly makes nothing, not even the folder for a database.
  folders.makeConfigurationFolder = !options.readOnly;
  const bool foldersFound = folders.Initialise(kRegistryKey, baseFolder, programPath, false);
  // A stop that came while the folders were looked up (the registry file,
  // which may be large, is read there) ends the run before anything is
  // opened or made: the lookup may have gone without the registry's folder.
  if (const int signal = platform::InterruptSignal(); signal != 0) {
    log.SetCapture(false);
    return platform::InterruptExitStatus(signal);
  }
  if (!foldersFound) {
    err << ConsoleRed << "GLIMCLI is unable to find its support folders" << ConsoleDefaultColour << std::endl;
    // Which folders were tried, so the user knows what to create or set.
    err << "It looks for a folder that holds a folder named Roms: the folder named by the environment variable "
           "GLIMMERBOX_BASE, the program's own folder ("
        << platform::PathToUtf8(baseFolder)
        << ") or one of the three folders above it, the base folder kept in the registry file, or the data "
           "folder of an installed copy (../share/glimmerbox2 from the program's folder)."
        << std::endl;
    log.SetCapture(false);
    return 1;
  }

  log.AddEmitter(
      new GlimmyLogEmitterStdOut(options.quiet, *Console().out, Console().colour, err, Console().errColour));
  if (options.logToFile)
    log.AddEmitter(new GlimmyLogEmitterFile(LogFileName(), GlimmyLogEmitterFile::OpenMode::truncate, true));
  if (options.verboseGiven && options.verboseValue) {
    log.ReplayBufferedEntries(GlimmyLogEmitter::kKindStdOut);
    log.ReplayBufferedEntries(GlimmyLogEmitter::kKindFile);
  }
  log.SetCapture(false);

  bool ok = true;
  Database* database = nullptr;
  std::unique_ptr<ScopedTimer> configurationTimer;
  bool configurationRead = false;
  if (options.loadConfiguration) {
    database = settings.ProgramDatabase;
    database->Configure();
    // --readonly reads the settings of an existing database and never makes
    // or changes one: without the file the run has the factory settings.
    if (options.readOnly)
      database->OpenReadOnly(folders.databasePath);
    else
      database->Open(folders.databasePath);
    // A database that could not be used (a file of it a pipe, a device or
    // a folder; a file that cannot be opened) was said: the run goes on with
    // the factory settings and stores nothing, and it fails. So does one
    // that was only read, as it could not be written: its settings apply,
    // and what the run would store is lost.
    if (database->Unusable() || database->NothingKept()) ok = false;
  }
  if (database != nullptr && database->IsOpen()) {
    // The input profiles are the front end's too: they come with the settings.
    ConfigSerialiser serialiser(settings, &database->connection, &ProfileManager::Instance());
    configurationTimer = std::make_unique<ScopedTimer>("Read configuration");
    configurationRead = serialiser.Read();
    configurationTimer->Stop();
    if (settings.LogToDatabase && !options.readOnly && !database->NothingKept())
      log.AddEmitter(new GlimmyLogEmitterDB(&database->connection));
    if (options.listDatabaseLog) ok = ListDBLogEntries(*database) && ok;
  }

  if (options.hexGiven) settings.DebuggerResolveInHex = options.hexValue;
  if (options.verboseGiven) settings.VerboseInformation = options.verboseValue;
  if (AnyDiagnosticLevel(settings)) {
    err << ConsoleYellow << "One or more diagnostic options are enabled on the GUI's Logging options page"
        << ConsoleDefaultColour << std::endl;
  }
  if (configurationRead && settings.VerboseInformation) configurationTimer->Report();

  const int status = RunCommandOnHost(ok);
  // A signal that came while the end of the run waited for a command that a
  // script left running (its io.popen file still open) ended that wait: the
  // status says that the run was interrupted, as for a signal earlier on.
  if (const int signal = platform::InterruptSignal(); signal != 0) {
    // What commands left running ends with the run.
    platform::EndEveryShellCommand();
    return platform::InterruptExitStatus(signal);
  }
  return status;
}
