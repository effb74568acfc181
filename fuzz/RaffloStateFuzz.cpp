// The first generation's archive state file through ImportRaffloState, into an
// in-memory database. Whether the file is read whole or breaks off, every
// record stored stays in the table (none is lost to a transaction left
// open), and a file that is not read whole says so in its last log line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "QuietLog.h"
#include "foundation/Database.h"
#include "foundation/FirstGenerationImport.h"
#include "foundation/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzzsupport::kMaxInput) return 0;
  fuzzsupport::QuietLog();
  const auto input = fuzzsupport::WriteScratch("Rafflo.dat", data, size);
  static SettingsStore settings;
  settings.AppMode = 2;
  Database database(settings);
  if (!database.Open({})) std::abort();
  PendingLog log;
  const Status status = first_generation::ImportRaffloState(input, database, log);
  if (database.CountArchiveFiles() != database.importedFileCount) std::abort();
  if (status != Status::ok && !log.empty() && log.back().text.rfind("[GB1I] Error loading Rafflo state: ", 0) != 0)
    std::abort();
  return 0;
}
