/*
 * Keeps a copy of three flags in the shared settings store for the lifetime of one object, so
 * tests can change them freely in between.
 */
#pragma once
// Sets the three listing settings for one test and puts the old values back.
#include "foundation/SettingsStore.h"

class BASICListingSettings {
 public:
  BASICListingSettings(bool show_hidden, bool only_when_different, bool hide_code_lines)
      : saved_show_hidden_(Store().gen_show_hidden_numbers),
        saved_only_when_different_(Store().gen_show_hidden_numbers_only_when_different),
        saved_hide_code_lines_(Store().gen_show_basic_lines_containing_code) {
    // Runs after the initialisers have captured the old values; setting first would save the
    // test's own.
    Set(show_hidden, only_when_different, hide_code_lines);
  }
  ~BASICListingSettings() { Set(saved_show_hidden_, saved_only_when_different_, saved_hide_code_lines_); }
  BASICListingSettings(const BASICListingSettings&) = delete;
  BASICListingSettings& operator=(const BASICListingSettings&) = delete;

  static void Set(bool show_hidden, bool only_when_different, bool hide_code_lines) {
    Store().gen_show_hidden_numbers = show_hidden;
    Store().gen_show_hidden_numbers_only_when_different = only_when_different;
    // Not inverted: despite the setting's name, true makes the lister hide data lines, as its
    // tests expect.
    Store().gen_show_basic_lines_containing_code = hide_code_lines;
  }

 private:
  static SettingsStore& Store() { return SettingsStore::Instance(); }
  bool saved_show_hidden_;
  bool saved_only_when_different_;
  bool saved_hide_code_lines_;
};
