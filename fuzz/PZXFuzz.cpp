// PZX images through the cassette deck: load, describe each block, play.
#include <cstddef>
#include <cstdint>

#include "TapeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzsupport::FuzzTapeImage(data, size, "fuzz.pzx", fuzzsupport::kLongPlayEvents);
}
