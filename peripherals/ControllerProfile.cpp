/*
 * Holds a controller's key names, converts them to and from the profile's text form, and turns
 * them into key codes on request. The names are the master data and the codes a cache, valid while
 * resolvedValid_ is set and resolvedModel_ matches. SetDefaults, ParseKeys and a changed fire key
 * count clear resolvedValid_, so ResolveKeyCodes has to run again before the codes are read.
 * ParseKeys starts from the defaults, so a direction that the text leaves out keeps its default
 * key.
 */
#include "peripherals/ControllerProfile.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr std::array<std::string_view, 4> kDirectionWords{"Left", "Right", "Up", "Down"};
constexpr std::array<std::string_view, 4> kDefaultDirections{"O", "P", "Q", "A"};
constexpr std::string_view kDefaultKeyboardFire = "M";

// The lookup of the keyboard family of a model.
const KeyNameLookup& LookupFor(Model model, const KeyNameLookups& lookups) {
  switch (model) {
    case Model::spectrum_16k:
    case Model::spectrum_48k:
    case Model::spectrum_128k:
    case Model::spectrum_plus2:
    case Model::spectrum_plus2A:
    case Model::spectrum_plus3:
      return lookups.spectrum;
    case Model::zx80:
    case Model::zx81:
      return lookups.zx80;
    default:
      return lookups.jupiter;
  }
}

std::int16_t KeyCode(const std::string& name, const KeyNameLookup& lookup) {
  // Compared before the lookup is consulted, so "Fire" yields kFireCode even for a family without
  // a lookup.
  if (name == ControllerProfile::kFireName) return ControllerProfile::kFireCode;
  return lookup ? static_cast<std::int16_t>(lookup(name)) : ControllerProfile::kNoKeyCode;
}

// The decimal number at the front of `digits`, up to its first non-digit.
// None when there is no digit or the number does not fit in 64 bits.
std::optional<std::uint64_t> LeadingNumber(std::string_view digits) {
  std::uint64_t number = 0;
  std::size_t count = 0;
  for (; count < digits.size() && digits[count] >= '0' && digits[count] <= '9'; ++count) {
    const auto digit = static_cast<std::uint64_t>(digits[count] - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and passes,
    // while a 6 is refused.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (count == 0) return std::nullopt;
  return number;
}

}  // namespace

ControllerProfile::ControllerProfile() : fire_{std::string(kDefaultKeyboardFire)} { SetDirectionDefaults(); }

// Leaves resolvedValid_ alone: SetDefaults clears it, and in the constructor it is still false.
void ControllerProfile::SetDirectionDefaults() {
  for (std::size_t i = 0; i < directions_.size(); ++i) directions_[i] = kDefaultDirections[i];
}

void ControllerProfile::SetDefaults(bool fireText) {
  SetDirectionDefaults();
  if (fireText) {
    if (fire_.empty()) fire_.emplace_back();
    std::fill(fire_.begin(), fire_.end(), std::string(kFireName));
  } else {
    fire_.assign(1, std::string(kDefaultKeyboardFire));
  }
  resolvedValid_ = false;
}

void ControllerProfile::SetFireKeyCount(std::size_t count) {
  count = std::min(count, kMaxFireKeys);
  // An unchanged count changes no name, so codes already resolved stay valid.
  if (count == fire_.size()) return;
  fire_.resize(count, std::string(kFireName));
  resolvedValid_ = false;
}

void ControllerProfile::ResolveKeyCodes(Model model, const KeyNameLookups& lookups) {
  if (AreKeyCodesResolvedFor(model)) return;
  const KeyNameLookup& lookup = LookupFor(model, lookups);
  for (std::size_t i = 0; i < directions_.size(); ++i) directionCodes_[i] = KeyCode(directions_[i], lookup);
  // Rebuilt from empty so that fireCodes_[i] always belongs to fire_[i], whatever length the list
  // had before.
  fireCodes_.clear();
  for (const std::string& name : fire_) fireCodes_.push_back(KeyCode(name, lookup));
  resolvedModel_ = model;
  resolvedValid_ = true;
}

std::string ControllerProfile::KeysToString() const {
  std::string text;
  for (std::size_t i = 0; i < directions_.size(); ++i) {
    if (i != 0) text += ',';
    text.append(kDirectionWords[i]).append(":").append(directions_[i]);
  }
  for (std::size_t i = 0; i < fire_.size(); ++i) text += ",B" + std::to_string(i + 1) + ":" + fire_[i];
  return text;
}

// For example, "Left:Z,B2:X" without fireText starts from O, P, Q, A and M, sets left to Z, grows
// the fire list to two and ends with the fire keys M and X.
Status ControllerProfile::ParseKeys(bool fireText, std::string_view text) {
  SetDefaults(fireText);
  Status result = Status::ok;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Empty text, or a trailing comma, still gives one empty token here, which ends as bad_param
    // below.
    const std::string_view token = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const std::size_t colon = token.find(':');
    const std::string_view word = token.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? token : token.substr(colon + 1);

    const auto direction = std::find(kDirectionWords.begin(), kDirectionWords.end(), word);
    if (direction != kDirectionWords.end()) {
      directions_[static_cast<std::size_t>(direction - kDirectionWords.begin())] = value;
    } else if (word.size() < 2 || word[0] != 'B') {
      result = Status::bad_param;
    } else if (const std::optional<std::uint64_t> number = LeadingNumber(word.substr(1))) {
      // The writer numbers up to kMaxFireKeys keys, so every one of them reads back.
      if (*number < 1 || *number > kMaxFireKeys) {
        result = Status::bad_param;
      } else {
        // Resizing first makes the index below valid. It also cuts: "B2:X,B1:Y" leaves the single
        // key Y.
        SetFireKeyCount(static_cast<std::size_t>(*number));
        fire_[static_cast<std::size_t>(*number) - 1] = value;
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  resolvedValid_ = false;
  return result;
}
