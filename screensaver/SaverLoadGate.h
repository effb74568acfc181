#pragma once
// What a script package may load into the emulator: only snapshots,
// recordings, tapes, disks, cartridges and screens (never a script, an
// assembler source or a poke file, whose loaders would run outside the
// sandbox), and only from inside the given folders (the user's archive and
// the Snapshots folder). A zip without a member named is narrowed to its
// first member of an allowed kind, so the host never picks another one.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/Status.h"

class DataSource;

// ok with `source` ready for MachineHost::LoadDataSource; prohibited for a
// path outside every folder (or no folder given), unsupported for a file of
// another kind or a zip without an allowed member, not_found for a path that
// does not exist. `reason` says why for the log.
Status OpenSaverLoad(const std::string& utf8Path, std::span<const std::filesystem::path> folders,
                     std::shared_ptr<DataSource>& source, std::string& reason);
