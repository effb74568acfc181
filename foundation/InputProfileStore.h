#pragma once
// What the configuration serialiser needs from the holder of the input
// profiles: three controller slots with the names of their selected profiles,
// and the profiles' controller entries as rows of table profile. The profile
// manager of the peripherals implements it; the serialiser knows nothing more
// of profiles than this.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class InputProfileStore {
 public:
  // The keyboard's controller entries carry this controller name.
  static constexpr std::string_view kKeyboardControllerName = "Glimmerbox Keyboard";
  // Slots: 0 keyboard, 1 controller 1, 2 controller 2.
  static constexpr int kSlotCount = 3;

  // One controller entry of one profile, as stored in table profile.
  struct Row {
    std::string profileName;
    std::string controllerName;
    std::int32_t emulatedJoystick = 0;
    std::string creationDate;
    std::string keys;  // the key definitions in their text form
  };

  virtual ~InputProfileStore() = default;

  // Removes every profile and selects "Default" for the three slots.
  virtual void Reset() = 0;
  // The selected profile name of a slot, read and overwritten in place; the
  // name need not belong to an existing profile.
  virtual std::string& SelectedProfileName(int slot) = 0;
  // Finds or creates the entry of the row's controller in the row's profile
  // and gives it the row's creation date, key definitions (read as a game
  // controller's when isController is set) and emulated joystick. False when
  // no entry could be made.
  virtual bool RestoreEntry(const Row& row, bool isController) = 0;
  // Every controller entry: profiles in name order, inside each its
  // controllers in name order, with the key definitions as text.
  virtual std::vector<Row> Entries() const = 0;
  // Called once the stored rows are in: a holder that keeps the selected
  // entry of a slot apart from its name points it at the entry the name now
  // stands for. Nothing to do for a holder that keeps names only.
  virtual void SelectStoredProfiles() {}

  // Set when the profiles change; the serialiser clears it once stored.
  virtual bool Changed() const = 0;
  virtual void SetChanged(bool changed) = 0;
};
