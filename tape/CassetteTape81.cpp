#include "tape/CassetteTape81.h"

#include <algorithm>
#include <string_view>

#include "basic/KeywordTables.h"
#include "tape/CassetteBlock.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[81C ] ";
constexpr std::size_t kMaxNameLength = 128;
// The smallest program holds E_LINE (offsets 11 and 12); the largest fits
// below 0x8000 with room to spare.
constexpr std::size_t kMinimumSize = 13;
constexpr std::size_t kSizeLimit = 0x8000;
constexpr std::size_t kELineOffset = 11;
constexpr std::int32_t kVERSN = 0x4009;

}  // namespace

Status CassetteTape81::Parse() {
  const std::vector<std::uint8_t>& bytes = Bytes();
  std::size_t start = 0;
  std::string name;
  if (format_ == FileFormat::p81 && !bytes.empty()) {
    const auto last = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return (b & 0x80) != 0; });
    const auto i = static_cast<std::size_t>(last - bytes.begin());
    if (i >= kMaxNameLength) {
      Message(kTag, 2, "The filename prefix is longer than 128 characters (" + std::to_string(i + 1) + ")");
      return Status::malformed;
    }
    // A short image with no byte that ends the name has no program behind it.
    if (last == bytes.end()) {
      Message(kTag, 2, "The filename prefix does not end within the file (" + std::to_string(i) + " bytes)");
      return Status::malformed;
    }
    std::vector<std::uint8_t> nameBytes(bytes.begin(), last);
    nameBytes.push_back(static_cast<std::uint8_t>(*last & 0x7F));
    name = zx81::GetKeywordTable()->DetokeniseString(nameBytes);
    start = i + 1;
  }
  const std::size_t m = bytes.size() - start;
  if (m < kMinimumSize) {
    Message(kTag, 2, "The snapshot is smaller than expected at " + std::to_string(m) + " bytes in size.");
    return Status::bad_size;
  }
  if (m >= kSizeLimit) {
    Message(kTag, 2, "The snapshot is larger than expected at " + std::to_string(m) + " bytes in size.");
    return Status::bad_size;
  }
  const std::uint8_t low = bytes[start + kELineOffset];
  const std::uint8_t high = bytes[start + kELineOffset + 1];
  CassetteBlock::ZX81Block record{std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()),
                                  std::move(name)};
  const Status added = deck->AddBlock(CassetteBlock::kZX81, 0, m, std::move(record));
  if (added != Status::ok) return added;

  const std::int32_t reported = low + 256 * high - kVERSN;
  Message(kTag, 0, "Reported program size: " + std::to_string(reported) + " bytes");
  return Status::ok;
}
