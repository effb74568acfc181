#pragma once
// One physical controller's entry in an input profile: the keyboard keys that
// its four directions and its buttons press, by key name, and the joystick
// interface it plays. The names are resolved into key codes of one machine
// family on demand and kept until the names change or another model asks.
//
// Text form of the keys (table profile, column prf_keys):
//   Left:<name>,Right:<name>,Up:<name>,Down:<name>,B1:<name>,B2:<name>,...
// with one B entry per fire key. A name is any text without a comma.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/StartupTables.h"
#include "base/Status.h"
#include "peripherals/EmulatedJoystick.h"
#include "peripherals/KeyNameLookup.h"

class ControllerProfile {
 public:
  // The order of the direction names and codes.
  enum class Direction : std::size_t { left = 0, right = 1, up = 2, down = 3 };

  static constexpr std::size_t kMaxFireKeys = 64;
  // The name that fires the emulated joystick instead of pressing a key.
  static constexpr std::string_view kFireName = startup_tables::kFireKeyName;
  static constexpr std::int16_t kNoKeyCode = 127;
  static constexpr std::int16_t kFireCode = 128;

  // Directions O, P, Q, A; one fire key M; no emulated joystick.
  ControllerProfile();

  // Directions O, P, Q, A. With fireText every fire key becomes "Fire" (an
  // empty list becomes one "Fire"); without it the list becomes one "M".
  void SetDefaults(bool fireText);
  // Cuts the fire list to `count` (at most 64) or fills it up with "Fire".
  void SetFireKeyCount(std::size_t count);
  // Resolves the names for `model` through its family's lookup (Spectrum
  // models, ZX80 and ZX81, anything else the Jupiter Ace); "Fire" resolves
  // to kFireCode, a name the family lacks (or a family without a lookup) to
  // kNoKeyCode. Nothing to do when the codes are already those of `model`.
  void ResolveKeyCodes(Model model, const KeyNameLookups& lookups);
  std::string KeysToString() const;
  // Sets the defaults (SetDefaults with fireText), then applies the text's
  // comma-separated definitions in order: Left, Right, Up and Down set a
  // direction; Bn (n from 1 to 64) makes the fire list exactly n long and sets
  // key n. Key words are case-sensitive. A definition without a colon names
  // itself. bad_param when a definition is empty, is not a direction and not
  // B-something, or numbers a key outside 1..64; the good ones are applied
  // anyway. A B without digits, or with a number beyond 64 bits, is skipped
  // silently.
  Status ParseKeys(bool fireText, std::string_view text);

  const std::string& GetDirectionKey(Direction direction) const {
    return directions_[static_cast<std::size_t>(direction)];
  }
  const std::vector<std::string>& GetFireKeys() const { return fire_; }
  // Valid after ResolveKeyCodes until a name changes.
  bool AreKeyCodesResolvedFor(Model model) const { return resolvedValid_ && resolvedModel_ == model; }
  const std::array<std::int16_t, 4>& GetDirectionCodes() const { return directionCodes_; }
  const std::vector<std::int16_t>& GetFireCodes() const { return fireCodes_; }

  std::string profile_name;                          // the profile that holds this entry
  std::string created_on;                            // ISO 8601 UTC, "2024-12-17T10:04:05Z"
  EmulatedJoystick joystick = EmulatedJoystick::none;

 private:
  void SetDirectionDefaults();

  std::array<std::string, 4> directions_;
  std::vector<std::string> fire_;
  std::array<std::int16_t, 4> directionCodes_{};
  std::vector<std::int16_t> fireCodes_;
  Model resolvedModel_ = Model::none;
  bool resolvedValid_ = false;
};
