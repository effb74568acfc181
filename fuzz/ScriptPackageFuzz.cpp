// Script packages as the screensaver reads them: the bytes as a zip package
// (its first ".lua" member, its declared size capped before anything is
// allocated, the bytes read checked against it) and as a plain package.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "QuietLog.h"
#include "screensaver/ScriptManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzzsupport::kMaxInput) return 0;
  fuzzsupport::QuietLog();
  for (const char* name : {"fuzz.zip", "fuzz.lua"}) {
    const std::filesystem::path package = fuzzsupport::WriteScratch(name, data, size);
    std::string text, reason;
    if (ScriptManager::ReadPackageText(package, text, reason) && text.size() > ScriptManager::kMaxScriptSize)
      __builtin_trap();
  }
  return 0;
}
