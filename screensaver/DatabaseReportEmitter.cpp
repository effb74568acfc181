#include "screensaver/DatabaseReportEmitter.h"

#include <string_view>

#include "foundation/MessageStyle.h"
#include "platform/Console.h"

void DatabaseReportEmitter::Emit(int level, const std::string& /*time*/, const std::string& text) {
  constexpr std::string_view kDatabaseTag = "[DBSE] ";
  const bool problem =
      level == static_cast<int>(MessageStyle::warning) || level == static_cast<int>(MessageStyle::error);
  if (!problem || text.compare(0, kDatabaseTag.size(), kDatabaseTag) != 0) return;
  // Paths come from the user's folders: control characters are escaped, as
  // glimcli's console shows them.
  err_ << platform::ConsoleSafeText(text) << std::endl;
}
