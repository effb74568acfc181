// Until the command-line program is built, glimcli prints the table of result codes.
#include <cstdio>

#include "foundation/Status.h"

int main() {
  std::printf("Glimmerbox 2 result codes\n");
  for (std::uint32_t i = 0; i < kStatusCount; ++i)
    std::printf("%3u  %-28s %s\n", static_cast<unsigned>(i),
                std::string(kStatusTable[i].name).c_str(),
                utils::GetStatusText(static_cast<Status>(i)).c_str());
  return 0;
}
