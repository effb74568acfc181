// ZX80 and ZX81 program files (".o", ".p", ".81", ".p81") through the cassette
// deck: load, describe the block, play it for a bounded number of events. The
// first input byte picks the format; the rest is the image.
#include <array>
#include <cstddef>
#include <cstdint>

#include "TapeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 4> kNames{"fuzz.o", "fuzz.p", "fuzz.81", "fuzz.p81"};
  if (size == 0) return 0;
  return fuzzsupport::FuzzTapeImage(data + 1, size - 1, kNames[data[0] % kNames.size()],
                                    fuzzsupport::kLongPlayEvents);
}
