// The input-profile manager: its start state and dump, profile selection per
// slot, creation stamps, and the profiles' persistence in table profile of a
// real database through the configuration serialiser.
#include "peripherals/ProfileManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/ConfigSerialiser.h"
#include "foundation/DatabaseTestSupport.h"
#include "platform/Clock.h"

namespace {

using Rows = std::vector<std::string>;
using Row = InputProfileStore::Row;

// Must be spelled exactly as the manager's own name for the keyboard. Reset files the default
// entry under it, and stored rows with this controller name are read with the keyboard's key
// defaults.
constexpr const char* kKeyboard = "Glimmerbox Keyboard";

// 2024-12-17T10:04:05Z
const std::chrono::system_clock::time_point kStart{std::chrono::seconds(1734429845)};

class ProfileManagerTest : public ::testing::Test {
 protected:
  // The log level lives in the process-wide settings store, so it is put back after each test,
  // including one that stopped at a failed ASSERT.
  ~ProfileManagerTest() override { SettingsStore::Instance().GameControllerLogLevel = savedLogLevel; }

  const std::int32_t savedLogLevel = SettingsStore::Instance().GameControllerLogLevel;
  // Time moves only when a test calls Advance, so creation stamps can be compared as exact text.
  // Declared before manager, which is constructed with it.
  platform::ManualClock clock{kStart};
  ProfileManager manager{clock};
};

TEST_F(ProfileManagerTest, ResetLeavesTheKeyboardOnTheDefaultProfile) {
  manager.FindOrCreateProfile("Arcade", "Pad");
  // SelectProfile looks for the entry under the slot's controller name. Without this line the
  // slot's name is empty and the selection below would return not_found.
  manager.GetSlot(ControllerType::controller_1).controllerName = "Pad";
  ASSERT_EQ(manager.SelectProfile(ControllerType::controller_1, "Arcade"), Status::ok);
  // The extra profile and the changed slot were set up so that this call has something to undo; a
  // fresh manager would pass the checks below even if Reset did nothing.
  manager.Reset();

  ASSERT_EQ(manager.GetProfiles().size(), 1u);
  const auto& controllers = manager.GetProfiles().at("Default");
  ASSERT_EQ(controllers.size(), 1u);
  const ControllerProfile& keyboard = controllers.at(kKeyboard);
  EXPECT_EQ(keyboard.profile_name, "Default");
  EXPECT_EQ(keyboard.created_on, "2024-12-17T10:04:05Z");
  EXPECT_EQ(keyboard.joystick, EmulatedJoystick::native_cursor_keys);

  const ProfileManager::Slot& slot = manager.GetSlot(ControllerType::keyboard);
  EXPECT_EQ(slot.profile, &keyboard);
  EXPECT_EQ(slot.profileName, "Default");
  EXPECT_EQ(slot.controllerName, kKeyboard);
  // The controller slots carry the name "Default" but no entry and no controller name. Code that
  // uses a slot must therefore allow for a null profile.
  for (const ControllerType type : {ControllerType::controller_1, ControllerType::controller_2}) {
    const ProfileManager::Slot& pad = manager.GetSlot(type);
    EXPECT_EQ(pad.type, type);
    EXPECT_EQ(pad.profile, nullptr);
    EXPECT_EQ(pad.profileName, "Default");
    EXPECT_EQ(pad.controllerName, "");
  }
  // Making the default entry does not count as a change, so a manager that has just been reset has
  // nothing to save.
  EXPECT_FALSE(manager.Changed());
}

TEST_F(ProfileManagerTest, DumpOfTheStartState) {
  // The capture starts after the fixture has built the manager, so messages from its construction
  // are not part of the expected lines.
  dbtest::LogCapture log;
  manager.DumpProfiles();
  EXPECT_EQ(log.Lines(), (Rows{
                             "[PRFM] >>> Start profiles dump",
                             "[PRFM] Profile Name: Default",
                             "[PRFM] ",
                             "[PRFM]     Controller Name: Glimmerbox Keyboard",
                             "[PRFM]          Definition: Left:O,Right:P,Up:Q,Down:A,B1:M",
                             "[PRFM]   Emulated Joystick: Native Cursor Keys",
                             "[PRFM]                Keys: Left:O,Right:P,Up:Q,Down:A,B1:M",
                             "[PRFM]          Created On: 2024-12-17T10:04:05Z",
                             "[PRFM] ",
                             "[PRFM] Selected profiles:",
                             "[PRFM]   Keyboard using profile \"Default\" on \"Glimmerbox Keyboard\"",
                             "[PRFM]   Controller 1 using profile \"Default\" on \"\"",
                             "[PRFM]   Controller 2 using profile \"Default\" on \"\"",
                             "[PRFM] <<< End profiles dump",
                         }));

  // An entry without an emulated joystick has no definition.
  log.Clear();
  // The entry already exists, so this returns a reference to it and the assignment edits the
  // stored profile in place. With no joystick to emulate, the Definition line becomes "n/a".
  manager.FindOrCreateProfile("Default", kKeyboard).joystick = EmulatedJoystick::none;
  manager.DumpProfiles();
  EXPECT_TRUE(log.Contains("[PRFM]          Definition: n/a"));
}

TEST_F(ProfileManagerTest, KeyboardSelectionIsLoggedOnlyAboveLevelTwo) {
  dbtest::LogCapture log;
  SettingsStore::Instance().GameControllerLogLevel = 2;
  manager.SetLogLevel(SettingsStore::Instance().GameControllerLogLevel);
  manager.Reset();
  EXPECT_TRUE(log.Lines().empty());
  SettingsStore::Instance().GameControllerLogLevel = 3;
  manager.SetLogLevel(SettingsStore::Instance().GameControllerLogLevel);
  // The manager already had a default profile, yet the log says that it does not exist. Reset
  // empties the profiles first and then selects "Default" for the keyboard, which creates the
  // entry anew.
  manager.Reset();
  EXPECT_EQ(log.Lines(), (Rows{
                             "[PRFM] Selecting profile \"Default\" for Keyboard, with controller name "
                             "\"Glimmerbox Keyboard\"...",
                             "[PRFM]   The profile does not exist; Creating one.",
                         }));
}

TEST_F(ProfileManagerTest, SelectingAProfileThatLacksTheControllerChangesNothing) {
  manager.FindOrCreateProfile("Arcade", "Pad");
  // A copy, not a reference, so it keeps the old entry pointer for comparison even if the slot
  // were changed.
  const ProfileManager::Slot before = manager.GetSlot(ControllerType::keyboard);
  for (const char* name : {"Nowhere", "Arcade"}) {  // no such profile; no keyboard entry in it
    EXPECT_EQ(manager.SelectProfile(ControllerType::keyboard, name), Status::not_found) << name;
    EXPECT_EQ(manager.GetSlot(ControllerType::keyboard).profile, before.profile) << name;
    EXPECT_EQ(manager.GetSlot(ControllerType::keyboard).profileName, "Default") << name;
  }
  // Controller 1 has no controller name yet, so no profile holds its entry.
  EXPECT_EQ(manager.SelectProfile(ControllerType::controller_1, "Arcade"), Status::not_found);
}

TEST_F(ProfileManagerTest, SelectingMovesTheSlotToTheProfilesEntry) {
  ControllerProfile& arcade = manager.FindOrCreateProfile("Arcade", kKeyboard);
  ASSERT_EQ(manager.SelectProfile(ControllerType::keyboard, "Arcade"), Status::ok);
  // Compared by address: the slot points at the entry stored in the manager and not at a copy, so
  // later edits to the entry are seen through the slot.
  EXPECT_EQ(manager.GetSlot(ControllerType::keyboard).profile, &arcade);
  EXPECT_EQ(manager.GetSlot(ControllerType::keyboard).profileName, "Arcade");

  // An empty name is the default profile.
  ASSERT_EQ(manager.SelectProfile(ControllerType::keyboard, ""), Status::ok);
  EXPECT_EQ(manager.GetSlot(ControllerType::keyboard).profile, &manager.GetProfiles().at("Default").at(kKeyboard));
  EXPECT_EQ(manager.GetSlot(ControllerType::keyboard).profileName, "Default");
}

// For a controller slot whose entry pointer is null, a successful selection stores the name and
// leaves the pointer null. The caller has to set the entry itself before selection starts to move
// it.
TEST_F(ProfileManagerTest, AControllerWithoutASelectedEntryRecordsOnlyTheName) {
  ProfileManager::Slot& pad = manager.GetSlot(ControllerType::controller_2);
  pad.controllerName = "USB Pad";
  ControllerProfile& arcade = manager.FindOrCreateProfile("Arcade", "USB Pad");
  ASSERT_EQ(manager.SelectProfile(ControllerType::controller_2, "Arcade"), Status::ok);
  EXPECT_EQ(pad.profileName, "Arcade");
  EXPECT_EQ(pad.profile, nullptr);

  // Once the slot has an entry, selecting moves it.
  ControllerProfile& racing = manager.FindOrCreateProfile("Racing", "USB Pad");
  // Takes the address of an entry made before "Racing" was added. The slots hold plain pointers,
  // so adding a profile must not move the existing entries.
  pad.profile = &arcade;
  ASSERT_EQ(manager.SelectProfile(ControllerType::controller_2, "Racing"), Status::ok);
  EXPECT_EQ(pad.profile, &racing);
  EXPECT_EQ(pad.profileName, "Racing");
}

TEST_F(ProfileManagerTest, FindingAnEntryAgainKeepsItsKeysAndRestampsIt) {
  ControllerProfile& entry = manager.FindOrCreateProfile("Arcade", "Pad");
  EXPECT_EQ(entry.profile_name, "Arcade");
  EXPECT_EQ(entry.created_on, "2024-12-17T10:04:05Z");
  // A new entry starts with the keyboard's keys, with M as fire, even for a controller. The
  // controller's own default comes in when its keys are parsed.
  EXPECT_EQ(entry.KeysToString(), "Left:O,Right:P,Up:Q,Down:A,B1:M");
  // The first argument selects controller defaults. Only Left is named, so B1 goes from M to Fire
  // while Right, Up and Down read P, Q and A.
  ASSERT_EQ(entry.ParseKeys(true, "Left:Z"), Status::ok);

  // More than a day, so the date has to change as well as the time: 10:04:05 plus 25 hours and 3
  // seconds is 11:04:08 on the next day.
  clock.Advance(std::chrono::hours(25) + std::chrono::seconds(3));
  ControllerProfile& again = manager.FindOrCreateProfile("Arcade", "Pad");
  EXPECT_EQ(&again, &entry);
  EXPECT_EQ(again.KeysToString(), "Left:Z,Right:P,Up:Q,Down:A,B1:Fire");
  EXPECT_EQ(again.created_on, "2024-12-18T11:04:08Z");
}

// ---- persistence ------------------------------------------------------------

class ProfilePersistenceTest : public dbtest::DatabaseFixture {
 protected:
  void SetUp() override { OpenDatabase(); }

  // Limits the write to the input profiles. The manager's changed flag decides whether rows are
  // written, and a successful write clears it.
  bool Write(ProfileManager& from) {
    return ConfigSerialiser(settings, &database.connection, &from).Write(ConfigSerialiser::kPartInputProfiles);
  }
  // Reads everything back as a later run of the program does: through a
  // connection of its own, into fresh settings and a fresh manager.
  void ReadInto(ProfileManager& into) {
    // Declared before the connection that is opened with it, so it is still alive when the
    // connection is closed at the end of the function.
    SettingsStore later;
    later.AppMode = 1;
    auto again = OpenAgain(later);
    ConfigSerialiser(later, &again->connection, &into).Read();
  }
  Rows Select(const std::string& sql) { return dbtest::QueryRows(database.connection, sql); }

  platform::ManualClock clock{kStart};
  ProfileManager written{clock};
  ProfileManager read{clock};
  dbtest::LogCapture log;
};

TEST_F(ProfilePersistenceTest, ProfilesRoundTripThroughTheDatabase) {
  ASSERT_EQ(written.FindOrCreateProfile("Default", kKeyboard).ParseKeys(false, "Left:6,Right:7,B1:0"), Status::ok);
  // Separates the stamps: "Default" keeps 10:04:05 and both "Arcade" entries get 10:05:05, so a
  // mix-up between rows would show.
  clock.Advance(std::chrono::seconds(60));
  ControllerProfile& arcadeKeys = written.FindOrCreateProfile("Arcade", kKeyboard);
  arcadeKeys.joystick = EmulatedJoystick::kempston;
  ControllerProfile& arcadePad = written.FindOrCreateProfile("Arcade", "USB Pad");
  ASSERT_EQ(arcadePad.ParseKeys(true, "Up:Space,B2:Enter,B3:Symbol Shift"), Status::ok);
  arcadePad.joystick = EmulatedJoystick::fuller;
  // Gives write access to the selected name by slot number, 0 for the keyboard and 2 for
  // controller 2. It does not move the slot's entry pointer. Slot 1 is left on "Default" to show
  // that it is stored separately.
  written.SelectedProfileName(0) = "Arcade";
  written.SelectedProfileName(2) = "Arcade";

  // Unchanged profiles are not written.
  ASSERT_TRUE(Write(written));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM profile"), Rows{"0"});

  written.SetChanged(true);
  ASSERT_TRUE(Write(written));
  EXPECT_FALSE(written.Changed());
  // The third column is the joystick's enum value: 5 for Kempston, 6 for Fuller and 1 for the
  // native cursor keys. Keys that were not named in the definitions are written out with their
  // defaults, so a row holds the full set.
  EXPECT_EQ(Select("SELECT * FROM profile"),
            (Rows{
                "Arcade|Glimmerbox Keyboard|5|2024-12-17T10:05:05Z|Left:O,Right:P,Up:Q,Down:A,B1:M",
                "Arcade|USB Pad|6|2024-12-17T10:05:05Z|Left:O,Right:P,Up:Space,Down:A,B1:Fire,B2:Enter,B3:Symbol Shift",
                "Default|Glimmerbox Keyboard|1|2024-12-17T10:04:05Z|Left:6,Right:7,Up:Q,Down:A,B1:0",
            }));

  clock.Advance(std::chrono::hours(1));  // the stored dates must win over the reader's clock
  // Set beforehand so that the check after reading proves that loading clears the flag. A new
  // manager has it clear anyway.
  read.SetChanged(true);
  ReadInto(read);
  EXPECT_FALSE(read.Changed());
  const std::vector<Row> rows = read.Entries();
  const std::vector<Row> expected = written.Entries();
  ASSERT_EQ(rows.size(), expected.size());
  // Compares by position, so both managers have to list their entries in the same order. The size
  // check above keeps the indexing within both lists.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].profileName + "/" + expected[i].controllerName);
    EXPECT_EQ(rows[i].profileName, expected[i].profileName);
    EXPECT_EQ(rows[i].controllerName, expected[i].controllerName);
    EXPECT_EQ(rows[i].emulatedJoystick, expected[i].emulatedJoystick);
    EXPECT_EQ(rows[i].creationDate, expected[i].creationDate);
    EXPECT_EQ(rows[i].keys, expected[i].keys);
  }
  EXPECT_EQ(read.SelectedProfileName(0), "Arcade");
  EXPECT_EQ(read.SelectedProfileName(1), "Default");
  EXPECT_EQ(read.SelectedProfileName(2), "Arcade");
  // The stored selection takes effect: the keyboard plays the entry of the
  // profile it names, and the machines see that entry's joystick. A
  // controller slot without an entry stays without one.
  EXPECT_EQ(read.GetSlot(ControllerType::keyboard).profile, &read.GetProfiles().at("Arcade").at(kKeyboard));
  EXPECT_EQ(read.GetSlot(ControllerType::keyboard).profile->joystick, EmulatedJoystick::kempston);
  EXPECT_EQ(read.GetSlot(ControllerType::controller_2).profile, nullptr);

  // A name with no keyboard entry leaves the keyboard on the entry of
  // "Default" that the reset made, filled in from its row.
  written.SelectedProfileName(0) = "Missing";
  written.SetChanged(true);
  ASSERT_TRUE(Write(written));
  ProfileManager again{clock};
  ReadInto(again);
  EXPECT_EQ(again.SelectedProfileName(0), "Missing");
  EXPECT_EQ(again.GetSlot(ControllerType::keyboard).profile, &again.GetProfiles().at("Default").at(kKeyboard));
  EXPECT_EQ(again.GetSlot(ControllerType::keyboard).profile->GetFireKeys(), std::vector<std::string>{"0"});
}

TEST_F(ProfilePersistenceTest, RowsAreReadAsKeyboardOrControllerByTheirControllerName) {
  // Inserted with plain SQL so that the table can hold rows the manager would not write itself,
  // such as an empty date or an empty part between two commas.
  ASSERT_EQ(database.connection.Exec("INSERT INTO profile VALUES "
                                     "('Pads', 'Glimmerbox Keyboard', 0, '2020-01-01T00:00:00Z', 'Left:1'),"
                                     "('Pads', 'Joystick', 7, '2020-01-01T00:00:00Z', 'Left:1'),"
                                     "('Pads', 'Broken', 12, '2020-01-01T00:00:00Z', 'Left:2,,Right:3'),"
                                     "('Pads', 'Undated', 5, '', 'Left:1');"),
            SQLITE_OK);
  ReadInto(read);
  const auto& pads = read.GetProfiles().at("Pads");
  // The keyboard's fire key defaults to M, a controller's buttons fire.
  EXPECT_EQ(pads.at(kKeyboard).KeysToString(), "Left:1,Right:P,Up:Q,Down:A,B1:M");
  // The same stored text, Left:1, as in the keyboard's row gives a different B1 here, because the
  // controller name selects the defaults.
  EXPECT_EQ(pads.at("Joystick").KeysToString(), "Left:1,Right:P,Up:Q,Down:A,B1:Fire");
  EXPECT_EQ(pads.at("Joystick").joystick, EmulatedJoystick::boldfield);
  EXPECT_EQ(pads.at("Joystick").created_on, "2020-01-01T00:00:00Z");
  // A definition with a bad part keeps its good parts.
  EXPECT_EQ(pads.at("Broken").KeysToString(), "Left:2,Right:3,Up:Q,Down:A,B1:Fire");
  // Its keys and joystick are as good as those of the other rows; the empty creation date alone
  // keeps the row from becoming an entry.
  EXPECT_EQ(pads.count("Undated"), 0u);
}

}  // namespace
