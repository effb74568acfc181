#include "models/MissingROMNotice.h"

#include <array>
#include <atomic>
#include <string>

#include "foundation/GlimmyLog.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/ROMCache.h"

namespace {

// One flag per ROM id; machines of folder playback are built on several
// threads, so the first one to miss a ROM claims the notice.
std::array<std::atomic<bool>, kDefaultROMFiles.size()> reported{};

}  // namespace

void NoticeMissingROM(const Machine& machine, ROMPage id, std::string_view logTag) {
  const auto index = static_cast<std::size_t>(id);
  if (index >= reported.size() || reported[index].exchange(true)) return;
  const std::string text = ROMFailureText(id, "the " + machine.GetModelName());
  GlimmyLog::Instance().Log(1, std::string(logTag) + text);
  machine.GetHost().MessageForUser(text, MessageStyle::warning, 0);
}
