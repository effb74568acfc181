// Intel HEX text through the reader INCHEX uses. Any input must return a
// status; the bytes decoded can never outnumber half the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "assembler/IntelHex.h"

namespace {

// INCHEX loads at most this much.
constexpr std::size_t kMaxText = 200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxText) return 0;
  std::vector<intel_hex::IntelHexBlock> blocks;
  (void)intel_hex::DecodeIntelHex(std::span(data, size), blocks);
  std::size_t total = 0;
  for (const auto& block : blocks) total += block.bytes.size();
  if (total > size / 2) std::abort();
  return 0;
}
