// The first generation's archive state file through ImportRaffloState, into an
// in-memory database. A file that is not read whole must leave no rows
// behind; one that is read must have stored no more rows than it had records.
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
  if (status != Status::ok && database.CountArchiveFiles() != 0) std::abort();
  if (status == Status::ok && database.CountArchiveFiles() != database.importedFileCount) std::abort();
  return 0;
}
