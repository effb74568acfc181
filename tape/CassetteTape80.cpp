#include "tape/CassetteTape80.h"

#include <string_view>

#include "tape/CassetteBlock.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[80C ] ";
// The smallest image holds E_LINE (offsets 10 and 11); the largest is the
// ZX80's whole 16 KiB page pair below 0x8000.
constexpr std::size_t kMinimumSize = 12;
constexpr std::size_t kSizeLimit = 0x8000;
constexpr std::size_t kELineOffset = 10;

}  // namespace

Status CassetteTape80::Parse() {
  const std::vector<std::uint8_t>& bytes = Bytes();
  const std::size_t n = bytes.size();
  if (n < kMinimumSize) {
    Message(kTag, 2, "The snapshot is smaller than expected at " + std::to_string(n) + " bytes in size.");
    return Status::bad_size;
  }
  if (n >= kSizeLimit) {
    Message(kTag, 2, "The snapshot is larger than expected at " + std::to_string(n) + " bytes in size.");
    return Status::bad_size;
  }
  const Status added = deck->AddBlock(CassetteBlock::kZX80, 0, n, CassetteBlock::ZX80Block{bytes});
  if (added != Status::ok) return added;

  // E_LINE - 0x4000, modulo 65536.
  const auto eLine = static_cast<std::uint16_t>(bytes[kELineOffset] | bytes[kELineOffset + 1] << 8);
  const auto programSize = static_cast<std::uint16_t>(eLine + 0xC000);
  Message(kTag, 0, "Program size: " + std::to_string(programSize) + " bytes");
  if (programSize < n) {
    Message(kTag, 1, "Image size (" + std::to_string(n) + ") is larger than reported program size");
  } else if (n < programSize) {
    Message(kTag, 1, "Image size (" + std::to_string(n) + ") is smaller than reported program size");
  }
  return Status::ok;
}
