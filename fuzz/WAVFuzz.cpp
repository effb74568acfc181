// WAV sound files as tapes through the cassette deck: load, describe, play
// the first samples.
#include <cstddef>
#include <cstdint>

#include "TapeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzsupport::FuzzTapeImage(data, size, "fuzz.wav", fuzzsupport::kShortPlayEvents);
}
