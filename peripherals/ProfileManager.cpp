#include "peripherals/ProfileManager.h"

#include <ctime>
#include <stdexcept>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "peripherals/PeripheralNames.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kTag = "[PRFM] ";

void LogInfo(const std::string& text) { GlimmyLog::Instance().Log(0, kTag + text); }

std::string LookupName(std::string_view name) {
  return std::string(name.empty() ? ProfileManager::kDefaultProfileName : name);
}

// ISO 8601 extended UTC with whole seconds and a "Z": 2024-12-17T10:04:05Z.
std::string UtcStamp(const platform::Clock& clock) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.SystemNow());
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) throw std::runtime_error("could not convert calendar time to UTC time");
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

}  // namespace

ProfileManager& ProfileManager::Instance() {
  static ProfileManager manager(platform::DefaultClock());
  return manager;
}

ProfileManager::ProfileManager(const platform::Clock& clock) : clock_(clock) { Reset(); }

void ProfileManager::Reset() {
  const auto lock = Lock();
  for (std::size_t i = 0; i < slots_.size(); ++i)
    slots_[i] = Slot{static_cast<ControllerType>(i), nullptr, std::string(kDefaultProfileName), {}};
  profiles_.clear();
  SelectKeyboardProfile().joystick = EmulatedJoystick::native_cursor_keys;
}

ControllerProfile& ProfileManager::SelectKeyboardProfile() {
  Slot& keyboard = GetSlot(ControllerType::keyboard);
  const std::string key = LookupName(keyboard.profileName);
  const bool logging = logLevel_.load(std::memory_order_relaxed) > 2;
  if (logging)
    LogInfo("Selecting profile \"" + keyboard.profileName + "\" for " + GetControllerTypeName(ControllerType::keyboard) +
            ", with controller name \"" + std::string(KeyboardControllerName) + "\"...");

  const auto profile = profiles_.find(key);
  const bool exists = profile != profiles_.end() && profile->second.count(KeyboardControllerName) != 0;
  ControllerProfile* entry = nullptr;
  if (!exists) {
    if (logging) LogInfo("  The profile does not exist; Creating one.");
    entry = &FindOrCreateProfile(key, std::string(KeyboardControllerName));
    entry->SetDefaults(false);
  } else {
    if (logging) LogInfo("  The profile exists; Using that.");
    entry = &profile->second.find(KeyboardControllerName)->second;
  }
  entry->SetFireKeyCount(1);
  keyboard.profile = entry;
  keyboard.controllerName = KeyboardControllerName;
  return *entry;
}

Status ProfileManager::SelectProfile(ControllerType type, std::string_view name) {
  const auto lock = Lock();
  Slot& slot = slots_.at(static_cast<std::size_t>(type));
  const auto profile = profiles_.find(LookupName(name));
  if (profile == profiles_.end()) return Status::not_found;
  const auto entry = profile->second.find(slot.controllerName);
  if (entry == profile->second.end()) return Status::not_found;

  slot.profileName = entry->second.profile_name;
  if (slot.profile == nullptr) return Status::ok;

  // Look the entry up by the name just recorded, which is the profile's own.
  const std::string key = LookupName(slot.profileName);
  const auto selected = profiles_.find(key);
  if (selected != profiles_.end()) {
    const auto found = selected->second.find(slot.controllerName);
    if (found != selected->second.end()) {
      slot.profile = &found->second;
      return Status::ok;
    }
  }
  slot.profile = &FindOrCreateProfile(key, slot.controllerName);
  return Status::ok;
}

ControllerProfile& ProfileManager::FindOrCreateProfile(const std::string& profileName,
                                                       const std::string& controllerName) {
  const auto lock = Lock();
  // Stamped before anything is added, so a failed conversion leaves no entry behind.
  std::string stamp = UtcStamp(clock_);
  ControllerProfile& entry = profiles_[profileName][controllerName];
  entry.profile_name = profileName;
  entry.created_on = std::move(stamp);
  return entry;
}

void ProfileManager::DumpProfiles() const {
  const auto lock = Lock();
  LogInfo(">>> Start profiles dump");
  for (const auto& [name, controllers] : profiles_) {
    LogInfo("Profile Name: " + name);
    LogInfo("");
    for (const auto& [controller, entry] : controllers) {
      const std::string keys = entry.KeysToString();
      LogInfo("    Controller Name: " + controller);
      LogInfo("         Definition: " + (entry.joystick != EmulatedJoystick::none ? keys : std::string("n/a")));
      LogInfo("  Emulated Joystick: " + GetEmulatedJoystickName(entry.joystick));
      LogInfo("               Keys: " + keys);
      LogInfo("         Created On: " + entry.created_on);
      LogInfo("");
    }
  }
  LogInfo("Selected profiles:");
  for (const Slot& slot : slots_)
    LogInfo("  " + GetControllerTypeName(slot.type) + " using profile \"" + slot.profileName + "\" on \"" +
            slot.controllerName + "\"");
  LogInfo("<<< End profiles dump");
}

std::string& ProfileManager::SelectedProfileName(int slot) {
  const auto lock = Lock();
  return slots_.at(static_cast<std::size_t>(slot)).profileName;
}

bool ProfileManager::RestoreEntry(const Row& row, bool isController) {
  const auto lock = Lock();
  ControllerProfile* entry = nullptr;
  try {
    entry = &FindOrCreateProfile(row.profileName, row.controllerName);
  } catch (const std::runtime_error&) {
    return false;
  }
  entry->created_on = row.creationDate;
  // A malformed definition keeps its good parts; the row is restored either way.
  entry->ParseKeys(isController, row.keys);
  entry->joystick = static_cast<EmulatedJoystick>(row.emulatedJoystick);
  return true;
}

std::vector<InputProfileStore::Row> ProfileManager::Entries() const {
  const auto lock = Lock();
  std::vector<Row> rows;
  for (const auto& [name, controllers] : profiles_)
    for (const auto& [controller, entry] : controllers)
      rows.push_back({name, controller, static_cast<std::int32_t>(entry.joystick), entry.created_on,
                      entry.KeysToString()});
  return rows;
}

void ProfileManager::SelectStoredProfiles() {
  const auto lock = Lock();
  for (Slot& slot : slots_) {
    // A copy: SelectProfile rewrites the slot's name as it selects.
    if (slot.profile != nullptr) SelectProfile(slot.type, std::string(slot.profileName));
  }
}
