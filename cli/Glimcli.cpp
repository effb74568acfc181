/*
 * Turns one command line into an exit status: it resets the shared options, parses into them and,
 * only when there is a command to run, prepares the settings and calls PerformCommand.
 */
#include "cli/Glimcli.h"

#include "cli/CommandLineOptions.h"
#include "cli/ConsoleOutput.h"
#include "foundation/Database.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"

namespace {

// The program database: one object from program start to exit, which closes
// the file when the process ends.
Database& ProgramDatabase() {
  // Constructed on the first call, so a command line that ends at parsing never creates it.
  static Database database;
  return database;
}

}  // namespace

int RunGlimcli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool colour,
               bool errColour) {
  SetConsole(out, err, colour, errColour);
  CommandLineOptions& options = Options();
  // Options() outlives the call, so a second run in one process would otherwise inherit the first
  // one's values.
  options = CommandLineOptions{};
  int status = 0;
  switch (ParseCommandLine(argc, argv, options, out, err)) {
    case ParseResult::error:
      status = 2;
      break;
    case ParseResult::done:
      status = 0;
      break;
    case ParseResult::run: {
      Console().quiet = options.quiet;
      SettingsStore& settings = SettingsStore::Instance();
      settings.AppMode = 1;
      settings.ProgramDatabase = &ProgramDatabase();
      status = PerformCommand();
      break;
    }
  }
  GlimmyLog::Destroy();
  return status;
}
