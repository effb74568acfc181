// The rules of the settings and script-selection dialogs, without a display.
#include "screensaver/ConfigDialogModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/SettingsStore.h"

namespace {

// Fills in only the file name and the selected flag; every other field keeps its default, which
// the details test needs for its package without a name, version or author. The order of the list
// is kept, because the test of Ok compares flags by position.
std::vector<ScriptPackage> Packages(const std::vector<std::pair<std::string, bool>>& names) {
  std::vector<ScriptPackage> packages;
  for (const auto& [name, selected] : names) {
    ScriptPackage choice;
    choice.fileName = name;
    choice.selected = selected;
    packages.push_back(choice);
  }
  return packages;
}

TEST(SettingsDialogModel, SelectionLabelAndControlsFollowThePackageCounts) {
  struct Case {
    std::size_t packages, selected;
    int storedSelection;
    const char* playAll;
    const char* selection;
    bool selectionEnabled, selectEnabled;
    int checked;
  };
  // The stored choice counts only while something is selected: the last row stores 1 but has 0 of
  // 4 selected, so the first choice is checked instead. Its select button stays enabled, since
  // that depends on there being packages, not on any being selected. The fourth row shows that a
  // stored 0 is kept even with 3 scripts selected.
  const Case cases[] = {
      {0, 0, 1, "Play &all 0 scripts", "Play s&election", false, false, 0},
      {4, 1, 1, "Play &all 4 scripts", "Play s&election (1 script)", true, true, 1},
      {4, 3, 1, "Play &all 4 scripts", "Play s&election (3 scripts)", true, true, 1},
      {4, 3, 0, "Play &all 4 scripts", "Play s&election (3 scripts)", true, true, 0},
      {4, 0, 1, "Play &all 4 scripts", "Play s&election", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packages) + " packages, " + std::to_string(c.selected) + " selected");
    // A fresh store and model for each row, so no label or flag can carry over from the row
    // before.
    SettingsStore settings;
    settings.PlaySelection = c.storedSelection;
    SettingsDialogModel model;
    model.Init(settings, "about", c.packages, c.selected);
    EXPECT_EQ(model.playAllLabel, c.playAll);
    EXPECT_EQ(model.selectionLabel, c.selection);
    EXPECT_EQ(model.selectionEnabled, c.selectionEnabled);
    EXPECT_EQ(model.selectEnabled, c.selectEnabled);
    EXPECT_EQ(model.playSelection, c.checked);
  }
}

TEST(SettingsDialogModel, OkStoresEveryControlAndCancelNothing) {
  SettingsStore settings;
  settings.PlayTime = 120;
  settings.ArchiveFolder = L"/old";
  SettingsDialogModel model;
  model.Init(settings, "about", 2, 0);
  EXPECT_EQ(model.playTimeText, "120");
  // The test sets no hot key, so this is the store's default.
  EXPECT_EQ(model.hotKey, 0x70u);
  EXPECT_EQ(model.archiveFolderText, "/old");

  // The controls are plain fields that the dialog writes directly. Each gets a value that differs
  // from what the store holds, or the checks after Store could pass without anything having been
  // written.
  model.emulateBeeper = false;
  model.log = false;
  model.playMode = 0;
  model.BrowseResult(std::nullopt);  // nothing chosen: the text stays
  EXPECT_EQ(model.archiveFolderText, "/old");
  model.BrowseResult(std::string("/home/me/Spectrum"));
  // Nothing reaches the settings before OK (Cancel just drops the model).
  EXPECT_EQ(settings.ArchiveFolder, L"/old");
  // Still the default here; together with the check after Store it shows that the change came from
  // Store and not from the assignment above.
  EXPECT_TRUE(settings.EmulateBeeper);
  model.Store(settings);
  EXPECT_FALSE(settings.EmulateBeeper);
  EXPECT_FALSE(settings.Log);
  EXPECT_EQ(settings.PlayMode, 0);
  // The model holds the folder as narrow text and the store as wide text, so Store has to convert
  // it.
  EXPECT_EQ(settings.ArchiveFolder, L"/home/me/Spectrum");
}

TEST(SettingsDialogModel, PlayTimeKeepsFourDigitsAndStoresTheirValue) {
  struct Case {
    const char* typed;
    const char* shown;
    std::int32_t stored;
  };
  // Characters that are not digits are dropped and the rest is cut to four: "12345" becomes
  // "1234", and "9a9" becomes "99". The minus sign goes the same way, so a negative time cannot be
  // typed, and an empty field is stored as 0.
  const Case cases[] = {{"0", "0", 0}, {"45", "45", 45}, {"12345", "1234", 1234},
                        {"9a9", "99", 99}, {"", "", 0}, {"-5", "5", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SettingsStore settings;
    SettingsDialogModel model;
    model.Init(settings, "", 0, 0);
    model.SetPlayTimeText(c.typed);
    EXPECT_EQ(model.playTimeText, c.shown);
    model.Store(settings);
    EXPECT_EQ(settings.PlayTime, c.stored);
  }
}

TEST(SettingsDialogModel, HotKeyTakesKeyAndModifiersAndBackspaceClearsIt) {
  struct Case {
    std::uint32_t keysym, modifiers;
    std::uint32_t stored;
    const char* text;
  };
  // The low byte of the stored value is the virtual key and the bits above it are the modifiers.
  // Ctrl and Shift with 'a' give 0x0341: 0x41 is the capital A and 0x0300 the two modifiers.
  // Backspace clears the key whether or not a modifier is held.
  const Case cases[] = {
      {0xffbf, 0, 0x71, "F2"},                                              // F2
      {'a', hotkey::kControl | hotkey::kShift, 0x0341, "Ctrl + Shift + A"},  // lower case letter
      {'7', hotkey::kAlt, 0x0437, "Alt + 7"},
      {0xffe1, hotkey::kShift, 0x70, "F1"},  // Shift alone keeps the old key
      {0xff08, 0, 0, "None"},                // Backspace
      {0xff08, hotkey::kControl, 0, "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsStore settings;
    SettingsDialogModel model;
    model.Init(settings, "", 0, 0);
    // Init has put the default 0x70 into the model, and that is the old key which the Shift row
    // expects to find afterwards.
    model.HotKeyPressed(c.keysym, c.modifiers);
    EXPECT_EQ(model.hotKey, c.stored);
    EXPECT_EQ(hotkey::Text(model.hotKey), c.text);
    model.Store(settings);
    EXPECT_EQ(settings.HotKey, static_cast<std::int32_t>(c.stored));
  }
  // Every virtual key that has a key symbol is read back from that symbol.
  for (std::uint32_t vk = 1; vk < 0x100; ++vk) {
    // A result of 0 means the virtual key has no symbol, and it is skipped. For the others the way
    // back must give the same key, so two virtual keys may not share one symbol: the reverse
    // lookup could return only one of them.
    const std::uint32_t keysym = hotkey::KeysymFromVirtualKey(vk);
    if (keysym != 0) {
      EXPECT_EQ(hotkey::VirtualKeyFromKeysym(keysym), vk) << vk;
    }
  }
}

TEST(ScriptSelectionModel, AddMovesMarkedEntriesInReverseAndOkStoresTheSelection) {
  ScriptSelectionModel model(Packages({{"A.lua", false}, {"X.lua", true}, {"B.lua", false}, {"C.zip", false}}));
  EXPECT_EQ(model.available, (std::vector<std::string>{"A.lua", "B.lua", "C.zip"}));
  EXPECT_EQ(model.selected, (std::vector<std::string>{"X.lua"}));
  // The marked entries go behind what is already selected, last one first: marks 0, 1 and 2 append
  // C.zip, B.lua and A.lua after X.lua.
  model.Add({0, 1, 2});
  EXPECT_TRUE(model.available.empty());
  EXPECT_EQ(model.selected, (std::vector<std::string>{"X.lua", "C.zip", "B.lua", "A.lua"}));
  // Marks refer to the list as it was before the call: 0 and 2 are X.lua and B.lua. Were X.lua
  // taken out before mark 2 was looked up, A.lua would go instead of B.lua.
  model.Remove({0, 2});
  EXPECT_EQ(model.selected, (std::vector<std::string>{"C.zip", "A.lua"}));
  EXPECT_EQ(model.available, (std::vector<std::string>{"B.lua", "X.lua"}));
  const std::vector<ScriptPackage>& stored = model.Ok();
  std::vector<bool> flags;
  for (const ScriptPackage& package : stored) flags.push_back(package.selected);
  // The flags follow the original order of the packages, A, X, B, C, and not the order of the
  // selected list, which is C.zip, A.lua.
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(model.SelectedCount(), 2u);
}

TEST(ScriptSelectionModel, RemovingEverySelectedEntryThenOkChecksAllInTheSettingsDialog) {
  ScriptSelectionModel selection(Packages({{"A.lua", true}, {"B.lua", true}, {"C.lua", false}}));
  SettingsStore settings;
  settings.PlaySelection = 1;
  SettingsDialogModel dialog;
  dialog.Init(settings, "", 3, 2);
  EXPECT_EQ(dialog.playSelection, 1);
  selection.Remove({0, 1});
  selection.Ok();
  EXPECT_EQ(selection.SelectedCount(), 0u);
  // The arguments are whether the dialog ended with OK, the package count and the new selected
  // count. With 0 selected the choice falls back from 1 to 0, as it does in Init.
  dialog.SelectionDialogEnded(true, 3, selection.SelectedCount());
  EXPECT_EQ(dialog.playSelection, 0);
  EXPECT_FALSE(dialog.selectionEnabled);
  EXPECT_EQ(dialog.selectionLabel, "Play s&election");
  // A cancelled selection dialog leaves the settings dialog as it was.
  SettingsDialogModel untouched;
  // The first dialog was never stored, so the settings still hold 1 and this model starts from the
  // same state.
  untouched.Init(settings, "", 3, 2);
  // The count of 0 would uncheck the selection if it were used; with false in front it must be
  // ignored.
  untouched.SelectionDialogEnded(false, 3, 0);
  EXPECT_EQ(untouched.playSelection, 1);
}

TEST(ScriptSelectionModel, DetailsShowTheNamedPackageOrStayAsTheyWere) {
  std::vector<ScriptPackage> packages = Packages({{"full.lua", false}, {"bare.lua", false}});
  packages[0].name = "Demo";
  packages[0].version = "1.2";
  packages[0].author = "Someone";
  packages[0].description = "Shows demos";
  packages[0].email = "a@b.c";
  packages[0].webpage = "http://example.org";
  ScriptSelectionModel model(packages);
  ASSERT_TRUE(model.ShowDetails("full.lua"));
  EXPECT_EQ(model.detailsTitle, "Details of full.lua");
  EXPECT_EQ(model.detailsLine, "Demo 1.2 by Someone");
  EXPECT_EQ(model.detailsDescription, "Shows demos");
  EXPECT_EQ(model.detailsWeb, "http://example.org");
  // An unknown name reports false and must leave the details of the package shown before.
  EXPECT_FALSE(model.ShowDetails("gone.lua"));
  EXPECT_EQ(model.detailsTitle, "Details of full.lua");
  ASSERT_TRUE(model.ShowDetails("bare.lua"));
  EXPECT_EQ(model.detailsLine, "(no name) (no version) by Anonymous!");
  // Name, version and author have placeholder texts, but the e-mail has none. It must be emptied
  // all the same, or the address of full.lua would stay beside the details of bare.lua.
  EXPECT_EQ(model.detailsEmail, "");
}

}  // namespace
