// The application's settings: read at start from the registry file and the
// program database (with the one-time import of the first generation's),
// written back when the settings dialog ends with OK.
#include "base/Status.h"
#include "foundation/ConfigSerialiser.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitterFile.h"
#include "foundation/ProductInfo.h"
#include "foundation/SettingsStore.h"
#include "peripherals/ProfileManager.h"
#include "platform/RegistryStore.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/DatabaseReportEmitter.h"
#include "screensaver/SqliteErrorLog.h"

std::filesystem::path CGlimmerbox::LogFilePath() {
  const std::filesystem::path& folder = Folders::Instance().configurationFolder;
  if (folder.empty()) return {};
  return folder / ("Glimmerbox " + std::string(ProductVersion) + " Log.txt");
}

std::filesystem::path CGlimmerbox::FirstGenerationStatePath() {
  const Folders& folders = Folders::Instance();
  const std::filesystem::path& folder =
      folders.configurationFolder.empty() ? folders.makerAppDataFolder : folders.configurationFolder;
  if (folder.empty()) return {};
  return folder / first_generation::kStateFileName;
}

void CGlimmerbox::ReadSettings() {
  GlimmyLog& log = GlimmyLog::Instance();
  // SQLite's own errors go to standard error from the first database call
  // on; the program calls nothing of SQLite before this but its threading
  // choice, which leaves SQLite unstarted.
  InstallSqliteLogCallback();
  pendingLog_.clear();
  ReadScreenSettings();

  SettingsStore& settings = SettingsStore::Instance();
  const bool preview = Mode() == platform::SaverMode::preview;
  // A preview keeps the defaults and a private in-memory database, and so
  // does a run with no folder for the database file (the settings are then
  // the defaults and nothing is stored).
  const std::filesystem::path& path = Folders::Instance().databasePath;
  if (!preview && !path.empty()) database_.Configure();
  // What the open reports (a damaged file moved aside) comes before the log
  // file is open: it waits with the other early lines.
  log.SetCapture(true);
  database_.Open(path);
  for (GlimmyLog::Entry& entry : log.TakeBufferedEntries())
    pendingLog_.push_back({entry.level, std::move(entry.text)});
  log.SetCapture(false);
  if (database_.IsFileStorage() && database_.IsOpen()) {
    // The input profiles are shared with the front end's table, as glimcli reads them.
    ConfigSerialiser serialiser(settings, &database_.connection, &ProfileManager::Instance());
    if (!serialiser.Read()) {
      pendingLog_.push_back({0, "[CDLG] Unable to load GB2 configuration. Attempting to import from GB1..."});
      platform::RegistryStore registry;
      // A run stopped while the file was read imports nothing and stores
      // nothing, so that the next start still imports what is there.
      if (registry.Load(platform::RegistryStore::DefaultPath()) != Status::cancelled) {
        first_generation::ImportFirstGeneration(settings, database_, registry, FirstGenerationStatePath(),
                                                pendingLog_);
        serialiser.Write(ConfigSerialiser::kPartAll);
      }
    }
  }

  if (settings.Log) {
    const std::filesystem::path path = LogFilePath();
    if (!path.empty())
      log.AddEmitter(
          new GlimmyLogEmitterFile(path, GlimmyLogEmitterFile::OpenMode::append, false, kMaxLogFileBytes));
  }
  // Added with the file: the open's lines below reach it once, as those of
  // a later open or of the close do.
  if (databaseReport_ != nullptr) log.AddEmitter(new DatabaseReportEmitter(*databaseReport_));
  log.Log(0, "[CDLG] ******************* Log opened ***********");
  // The waiting lines, the first generation's import among them, in the order
  // they were queued: logged earlier they would have reached no file.
  for (const PendingLogLine& line : pendingLog_) log.Log(line.level, line.text);
  pendingLog_.clear();

  // The host hears what the stored settings switch on from the first frame.
  ApplySoundSettings();
  // The packages and the playlist, from the Scripts folder and the stored
  // selection.
  if (useScripts_) PrepareScripts();
}

int CGlimmerbox::WriteSettings() {
  int result = 0;
  ConfigSerialiser serialiser(SettingsStore::Instance(), &database_.connection, &ProfileManager::Instance());
  // A database read into memory keeps nothing: storing there would only
  // pass for storing.
  if (!database_.IsOpen() || database_.NothingKept() || !serialiser.Write(ConfigSerialiser::kPartAll)) result = 1;
  if (WriteScreenSettings() != Status::ok) result = 1;
  return result;
}
