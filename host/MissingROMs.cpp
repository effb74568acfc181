/*
 * Sorts each ROM that is neither loaded nor custom into one of two lists, files that are absent
 * and files that are present but unusable, then joins the lists into one sentence for the user.
 */
#include "host/MissingROMs.h"

#include <string_view>

#include "foundation/Folders.h"
#include "machine/Machine.h"
#include "machine/ROMCache.h"
#include "platform/Text.h"

namespace {

void Append(std::string& list, std::string_view separator, const std::string& item) {
  if (!list.empty()) list += separator;
  list += item;
}

}  // namespace

std::string MissingROMsText(const Machine& machine) {
  // The names of the files that are not there, and what is wrong with each
  // one that is, in the machine's ROM order.
  std::string missing;
  std::string unusable;
  for (const ROMImage& rom : machine.GetROMs()) {
    if (rom.loaded || rom.custom) continue;
    const auto index = static_cast<std::size_t>(rom.id);
    // An empty answer here puts the ROM in the list of absent files.
    const std::string problem = ROMCache::Instance().DefaultFileProblem(rom.id, "it");
    if (!problem.empty()) {
      Append(unusable, "; ", problem);
      continue;
    }
    // An id beyond the table, or an entry without a file name, is listed by number: 99 outside the
    // table gives "ROM #99".
    const std::string_view name = index < kDefaultROMFiles.size() ? kDefaultROMFiles[index].fileName : "";
    Append(missing, ", ", name.empty() ? "ROM #" + std::to_string(index) : std::string(name));
  }
  if (missing.empty() && unusable.empty()) return {};
  std::string text = "The " + machine.GetModelName() + " has no ROM to run: ";
  if (!missing.empty()) text += missing + " not found in " + platform::PathToUtf8(Folders::Instance().romsFolder);
  if (!missing.empty() && !unusable.empty()) text += "; ";
  return text + unusable;
}
