#include "host/MissingROMs.h"

#include <string_view>

#include "foundation/EnumTexts.h"
#include "foundation/Folders.h"
#include "machine/Machine.h"
#include "machine/ROMCache.h"
#include "platform/Text.h"

namespace {

// The missing files' names, separated by ", "; empty when the machine holds
// every ROM it runs.
std::string MissingROMFiles(const Machine& machine) {
  std::string missing;
  for (const ROMImage& rom : machine.GetROMs()) {
    if (rom.loaded || rom.custom) continue;
    const auto index = static_cast<std::size_t>(rom.id);
    const std::string_view name = index < kDefaultROMFiles.size() ? kDefaultROMFiles[index].fileName : "";
    if (!missing.empty()) missing += ", ";
    missing += name.empty() ? "ROM #" + std::to_string(index) : std::string(name);
  }
  return missing;
}

}  // namespace

std::string MissingROMsText(const Machine& machine) {
  const std::string missing = MissingROMFiles(machine);
  if (missing.empty()) return {};
  return "The " + utils::GetModelName(machine.GetModel()) + " has no ROM to run: " + missing + " not found in " +
         platform::PathToUtf8(Folders::Instance().romsFolder);
}
