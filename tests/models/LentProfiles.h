#pragma once
// Lends the process's profile manager a keyboard profile and a first
// controller's profile for one test, and gives the slots their own back when
// the test ends (also when an assertion ends it early).
#include "peripherals/ControllerProfile.h"
#include "peripherals/ProfileManager.h"

namespace modeltest {

class LentProfiles {
 public:
  LentProfiles(ControllerProfile& keyboard, ControllerProfile& pad)
      : keyboardSlot_(ProfileManager::Instance().GetSlot(ControllerType::keyboard)),
        padSlot_(ProfileManager::Instance().GetSlot(ControllerType::controller_1)),
        savedKeyboard_(keyboardSlot_.profile),
        savedPad_(padSlot_.profile) {
    keyboardSlot_.profile = &keyboard;
    padSlot_.profile = &pad;
  }
  ~LentProfiles() {
    keyboardSlot_.profile = savedKeyboard_;
    padSlot_.profile = savedPad_;
  }
  LentProfiles(const LentProfiles&) = delete;
  LentProfiles& operator=(const LentProfiles&) = delete;

 private:
  ProfileManager::Slot& keyboardSlot_;
  ProfileManager::Slot& padSlot_;
  ControllerProfile* const savedKeyboard_;
  ControllerProfile* const savedPad_;
};

}  // namespace modeltest
