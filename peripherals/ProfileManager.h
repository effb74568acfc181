#pragma once
// The process-wide holder of the input profiles. A profile has a name and one
// ControllerProfile per physical controller name, so one profile can hold
// settings for several controllers. Three slots, one per ControllerType (the
// PC keyboard and two game controllers), each name the profile and the
// controller that slot uses and point at the selected entry.
//
// The configuration serialiser stores the profiles in table profile through
// the InputProfileStore interface.
//
// Built once under thread-safe one-time initialisation. Hosts on several
// threads (folder playback) share it, and loading a snapshot changes it, so
// it has a lock: every operation below takes it, and a caller that reads or
// changes a slot or an entry across several calls holds Lock() meanwhile (the
// lock is recursive, so the operations may be called under it).
#include <atomic>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/InputProfileStore.h"
#include "foundation/StartupTables.h"
#include "base/Status.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/ControllerType.h"

namespace platform {
class Clock;
}

class ProfileManager final : public InputProfileStore {
 public:
  // The profile that an empty profile name stands for.
  static constexpr std::string_view kDefaultProfileName = startup_tables::kDefaultProfileName;
  // The controller name of the PC keyboard's entries.
  static constexpr std::string_view KeyboardControllerName = kKeyboardControllerName;

  struct Slot {
    ControllerType type = ControllerType::keyboard;
    ControllerProfile* profile = nullptr;  // the selected entry, in the manager's map; null: none
    std::string profileName;               // empty reads as "Default"
    std::string controllerName;
  };
  // Profile name -> controller name -> entry. Entries stay where they are
  // while others are added (the slots point at them), until Reset.
  using ProfileMap = std::map<std::string, std::map<std::string, ControllerProfile, std::less<>>, std::less<>>;

  // The process's manager, made and reset on first use; it lives until the
  // process ends.
  static ProfileManager& Instance();

  // A fresh manager in the state Reset gives, stamping new entries with the
  // clock's UTC time. The clock must outlive the manager.
  explicit ProfileManager(const platform::Clock& clock);
  ProfileManager(const ProfileManager&) = delete;
  ProfileManager& operator=(const ProfileManager&) = delete;

  // The GameControllerLogLevel setting, which hosts pass on when they are
  // built: above 2 the keyboard's profile selection is logged.
  void SetLogLevel(std::int32_t level) { logLevel_.store(level, std::memory_order_relaxed); }

  // The manager's lock, held until the returned object goes.
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(mutex_); }

  // No profiles but "Default" with the keyboard's entry (selected by the
  // keyboard slot, its keys the keyboard defaults, joystick native cursor
  // keys); both controller slots on "Default" with no entry selected.
  void Reset() override;
  // Selects profile `name` ("Default" when empty) for a slot. not_found, with
  // nothing changed, when the profile has no entry for the slot's controller.
  // A slot without a selected entry only records the name.
  Status SelectProfile(ControllerType type, std::string_view name);
  // The entry of `controllerName` in `profileName`, made (with default keys)
  // when missing. Either way it is stamped with the current UTC time. Throws
  // std::runtime_error when the time cannot be converted to UTC.
  ControllerProfile& FindOrCreateProfile(const std::string& profileName, const std::string& controllerName);
  // Logs every profile and the selected ones under "[PRFM] ".
  void DumpProfiles() const;

  const Slot& GetSlot(ControllerType type) const { return slots_[static_cast<std::size_t>(type)]; }
  Slot& GetSlot(ControllerType type) { return slots_[static_cast<std::size_t>(type)]; }
  const ProfileMap& GetProfiles() const { return profiles_; }

  // ---- InputProfileStore: the rows of table profile ----
  std::string& SelectedProfileName(int slot) override;
  // The entry of the row (FindOrCreateProfile) with the row's date, keys
  // (with "Fire" defaults for a controller) and joystick. False when the
  // entry could not be made.
  bool RestoreEntry(const Row& row, bool isController) override;
  std::vector<Row> Entries() const override;
  // Each slot with a selected entry is pointed at its named profile's entry
  // for its controller (SelectProfile); a name without such an entry leaves
  // the slot's entry as it was.
  void SelectStoredProfiles() override;
  // The modified flag: the serialiser stores the profiles only while it is
  // set. None of the manager's own operations set it; the scripting functions
  // that change a profile or a selection do.
  bool Changed() const override { return modified_.load(std::memory_order_relaxed); }
  void SetChanged(bool changed) override { modified_.store(changed, std::memory_order_relaxed); }

 private:
  ControllerProfile& SelectKeyboardProfile();

  mutable std::recursive_mutex mutex_;
  std::atomic<std::int32_t> logLevel_{0};
  const platform::Clock& clock_;
  std::array<Slot, kControllerTypeCount> slots_;
  ProfileMap profiles_;
  std::atomic<bool> modified_{false};
};
