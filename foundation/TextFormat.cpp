/*
 * Turns numbers, digests and frame counts into text, and builds "did you mean" hints for mistyped
 * names. The functions share no state, so they can be called in any order. NumberToBase picks a
 * formatter by base and magnitude, while SuggestNames filters its candidates through EditDistance
 * and keeps their order.
 */
#include "foundation/TextFormat.h"

#include <sha1.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <numeric>

#include "platform/Text.h"

namespace {

// Levenshtein distance: insertions, deletions and substitutions cost 1 each.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // One row replaces the full table: before pass i, row[j] is the distance from the first i - 1
  // characters of a to the first j of b.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, because the next column needs the previous pass's value as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

namespace utils {

std::string ToBinaryString(std::uint64_t value, unsigned minWidth) {
  // The width only pads, so no high bits are cut: 5 at width 8 gives 00000101.
  return fmt::format("{:0{}b}", value, std::clamp(minWidth, 1u, 64u));
}

std::string Hex32(std::uint32_t value) { return fmt::format("{:08X}", value); }
std::string Hex8(std::uint64_t value) { return fmt::format("${:02X}", value & 0xFF); }
std::string Hex16(std::uint64_t value) { return fmt::format("${:04X}", value & 0xFFFF); }
std::string Hex32Dollar(std::uint32_t value) { return fmt::format("${:08X}", value); }
std::string Hex64(std::uint64_t value) { return fmt::format("${:016X}", value); }

std::string NumberToBase(std::int64_t value, int base) {
  // Negative values wrap to large unsigned ones, so -1 in base 16 gives $FFFFFFFFFFFFFFFF; the
  // decimal branch keeps the sign.
  const auto bits = static_cast<std::uint64_t>(value);
  switch (base) {
    case 2:
      return fmt::format("0b{}", ToBinaryString(bits));
    case 16:
      if (bits < 0x100) return Hex8(bits);
      if (bits < 0x10000) return Hex16(bits);
      if (bits < 0x100000000) return Hex32Dollar(static_cast<std::uint32_t>(bits));
      return Hex64(bits);
    default:
      return fmt::format("{}", value);
  }
}

std::string SHA1ToHex(const memview& bytes) {
  // The library's defaults: collision detection, its unavoidable-bit-condition
  // check and safe-hash mode are all on, so a block of a known collision
  // attack is hashed three times and such a file gets a digest of its own,
  // while any other input gets the standard SHA-1. The library feeds whole
  // 64-byte blocks and keeps the tail for the final call.
  SHA1_CTX context;
  SHA1DCInit(&context);
  if (!bytes.empty()) SHA1DCUpdate(&context, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::array<unsigned char, 20> digest{};
  SHA1DCFinal(digest.data(), &context);
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

bool SuggestNames(const std::vector<std::string>& candidates, std::string_view name, std::string& text) {
  if (name.size() > 32) return false;
  const std::string wanted = platform::ToUpperAscii(name);
  // Half the name's length in edits, rounded down but at least 1: five letters allow 2.
  const std::size_t threshold = std::max<std::size_t>(1, wanted.size() / 2);
  std::vector<std::string> accepted;
  for (const std::string& candidate : candidates) {
    std::string upper = platform::ToUpperAscii(candidate);
    // A prefix of three or more letters passes at any distance: "sym" finds "SYMBOL SHIFT", nine
    // edits away.
    const bool prefix = wanted.size() >= 3 && upper.starts_with(wanted);
    if (prefix || EditDistance(wanted, upper) <= threshold) accepted.push_back(std::move(upper));
  }
  if (accepted.empty()) return false;
  // Appends to the caller's message, which stays untouched when nothing matches.
  if (!text.empty()) text += ". ";
  if (accepted.size() == 1)
    text += fmt::format("Did you mean {}?", accepted.front());
  else
    text += fmt::format("Did you mean one of the following? {}", fmt::join(accepted, ", "));
  return true;
}

std::string FramesToTimeText(std::uint64_t frames) {
  // Counts 50 frames per second and drops the remainder. Zero minutes still appear once there are
  // hours: 180000 frames give 01h00m00s, 49 give 00s.
  const std::uint64_t seconds = frames / 50;
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  std::string text;
  if (hours != 0) text += fmt::format("{:02}h", hours);
  if (hours != 0 || minutes != 0) text += fmt::format("{:02}m", minutes);
  text += fmt::format("{:02}s", seconds % 60);
  return text;
}

}  // namespace utils
