/*
 * Pins down the values a new SettingsStore holds and what its setters do to the data and to the
 * changed flags beside it. Most tests take the heap-built store of the fixture, clear a flag as a
 * read of the saved table would, call one method and then check both data and flag. A raised flag
 * means the table is due to be written again, so a flag that stays false is checked as carefully
 * as one that turns true. Only the last test goes through SettingsStore::Instance(), which all
 * threads share.
 */
#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The store is large; tests build their own on the heap so that the
// process-wide object stays untouched.
std::unique_ptr<SettingsStore> FreshStore() { return std::make_unique<SettingsStore>(); }

class SettingsStoreTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so no change to this store reaches the
  // next test.
  std::unique_ptr<SettingsStore> store = FreshStore();
};

TEST_F(SettingsStoreTest, FreshObjectHoldsTheDefaults) {
  const SettingsStore& s = *store;
  // A sample across types and groups, with the values that are easy to get wrong.
  const struct {
    const char* key;
    // Booleans and integers both widen to 64 bits, so one table serves them all and true is
    // compared as 1. The two display scales are checked after the loop because they are
    // floating-point.
    std::int64_t actual;
    std::int64_t expected;
  } cases[] = {
      {"EmulationSpeedPercent", s.EmulationSpeedPercent, 100},
      {"PlayMode", s.PlayMode, 1},
      {"PlayTime", s.PlayTime, 120},
      {"IF1Microdrives", s.IF1Microdrives, 2},
      {"TapeVolume", s.TapeVolume, 20},  // the only volume that is not 100
      {"AYVolume", s.AYVolume, 100},
      {"TapeLoadModel", s.TapeLoadModel, 9},
      {"MicrodriveCartridgeLoadModel", s.MicrodriveCartridgeLoadModel, 9},
      {"HotKey", s.HotKey, 112},
      {"TapeAutoLoad", s.TapeAutoLoad, true},
      {"TapeEdgeDetection", s.TapeEdgeDetection, false},
      {"ImportedFromGB1", s.ImportedFromGB1, false},
      {"LateTimings", s.LateTimings, true},
      {"Issue2", s.Issue2, false},
      {"ZX80RAMSize", s.ZX80RAMSize, 16},
      {"ZX81RAMSize", s.ZX81RAMSize, 16},
      {"JupiterRAMSize", s.JupiterRAMSize, 19},
      {"ZX80ShowBASICErrors", s.ZX80ShowBASICErrors, true},
      {"JupiterShowBASICErrors", s.JupiterShowBASICErrors, true},
      {"LastModel", s.LastModel, 1},
      {"StartupModel", s.StartupModel, 9},
      {"RZXAutoRollbackMinutes", s.RZXAutoRollbackMinutes, 5},
      {"GIFTargetFPS", s.GIFTargetFPS, 25},
      {"DebuggerResolveInHex", s.DebuggerResolveInHex, true},
      {"DebuggerExposeSysVars", s.DebuggerExposeSysVars, true},
      {"DebuggerUppercaseDisassembly", s.DebuggerUppercaseDisassembly, false},
      {"DebuggerShowSingleStepTimesPosition", s.DebuggerShowSingleStepTimesPosition, 1},
      {"gen.spool_at_max_speed", s.gen_spool_at_max_speed, false},
      {"gen.show_basic_lines_containing_code", s.gen_show_basic_lines_containing_code, true},
      {"VerboseInformation", s.VerboseInformation, false},
      {"LogToDatabase", s.LogToDatabase, false},
      {"ShiftKeys", s.ShiftKeys, 1},
      {"DisplayBorder", s.DisplayBorder, 50},
      {"LastOptionsPage", s.LastOptionsPage, 0},
      {"MsgWinShowHeaders", s.MsgWinShowHeaders, true},
      {"MsgWinShowTimestamps", s.MsgWinShowTimestamps, false},
      {"EventLogLevel", s.EventLogLevel, 0},
      {"HardwareLogLevel", s.HardwareLogLevel, 0},
      {"SnapshotProcessingLogLevel", s.SnapshotProcessingLogLevel, 0},
      {"DebuggerLastPokeAddress", s.DebuggerLastPokeAddress, 16384},
      {"AutorunSnippetNum", s.AutorunSnippetNum, 0},
      {"AppMode", s.AppMode, 0},
  };
  // EXPECT with the key in the message lets the loop go on, so one run names every default that is
  // off.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.key;

  EXPECT_EQ(s.DisplayScale, 2.0);
  EXPECT_EQ(s.CustomDisplayScale, 2.0);
  EXPECT_TRUE(s.ArchiveFolder.empty());
  EXPECT_TRUE(s.AsmOnErrorProgramPath.empty());
  EXPECT_TRUE(s.CalculatorInput.empty());
  EXPECT_EQ(s.ProgramDatabase, nullptr);
}

TEST_F(SettingsStoreTest, FreshObjectCollections) {
  const SettingsStore& s = *store;
  ASSERT_EQ(s.SnapCustoms.size(), 2u);
  // A new store counts its built-in entries as unsaved. The same holds for the snippets and even
  // for the empty ModelPeripherals below, while watch expressions and shown messages start
  // unmarked.
  EXPECT_TRUE(s.SnapCustomsChanged);
  for (const auto& entry : s.SnapCustoms) {
    // Forty characters is the length of a SHA-1 digest written in hex.
    EXPECT_EQ(entry.uuid.size(), 40u);
    EXPECT_EQ(entry.model, Model::spectrum_48k);
    EXPECT_EQ(entry.peripherals, 8u);
    EXPECT_TRUE(entry.profile.empty());
    EXPECT_FALSE(entry.ambiguousModel);
  }
  EXPECT_NE(s.SnapCustoms[0].uuid, s.SnapCustoms[1].uuid);

  EXPECT_EQ(s.Snippets[9].name, "<Empty>");
  // Slots are indexed from 0 but numbered from 1 in their text, so index 9 holds snippet 10.
  EXPECT_EQ(s.Snippets[9].code, "-- Snippet 10\n");
  EXPECT_TRUE(s.SnippetsChanged);

  EXPECT_TRUE(s.ModelPeripherals.empty());
  EXPECT_TRUE(s.ModelPeripheralsChanged);
  EXPECT_TRUE(s.WatchExpressions.empty());
  EXPECT_FALSE(s.WatchExpressionsChanged);
  EXPECT_TRUE(s.MessagesShown.empty());
  EXPECT_FALSE(s.MessagesShownChanged);

  EXPECT_TRUE(s.RecentSnapshots.Empty());
  EXPECT_FALSE(s.RecentSnapshots.changed);
  EXPECT_EQ(s.RecentArchives.RecType(), 15);
  // The capacity is set per list: this one keeps 100 texts, TextList17 only 20.
  EXPECT_EQ(s.TextList7.Capacity(), 100u);
  EXPECT_EQ(s.TextList17.Capacity(), 20u);

  for (const auto& w : s.WindowPlacements) {
    // The default state is 1, not 0, so a zero-filled placement is not a default one.
    EXPECT_EQ(w.state, 1);
    EXPECT_EQ(w.width, 0);
    EXPECT_FALSE(w.loaded);
    EXPECT_FALSE(w.changed);
  }
  for (const auto& rom : s.ROMs) {
    EXPECT_TRUE(rom.romPath.empty());
    EXPECT_FALSE(rom.useROM);
    EXPECT_FALSE(rom.changed);
  }
}

TEST_F(SettingsStoreTest, SetDefaultsRestoresSettingsAndResetsCollections) {
  SettingsStore& s = *store;
  // Change settings of every value type...
  s.EmulationSpeedPercent = 400;
  // Each new value must differ from its default, or the comparison after the reset would pass even
  // if nothing was restored. This one starts as true, so false is the value that proves something.
  s.DebuggerResolveInHex = false;
  s.JupiterShowBASICErrors = false;
  s.DebuggerLastPokeAddress = 0;
  s.DisplayScale = 3.5;
  s.LastOptionsPage = -7;
  s.ArchiveFolder = L"/games";
  s.DebuggerLastAssembly = "ld a,1";
  s.HardwareLogLevel = 3;
  s.gen_show_hidden_numbers = true;
  // ...and every collection, with the changed flags cleared as after a read.
  s.SetModelPeripherals(Model::spectrum_128k, 0x10);
  s.SnapCustoms.clear();
  s.MemoryTabs[1].expression = "hl";
  s.WatchExpressions = {"pc", "sp"};
  s.ROMs[3].romPath = "/roms/own.rom";
  s.ROMs[3].useROM = true;
  s.ROMs[3].changed = true;
  // Both flags are set to true here so that the checks below show SetDefaults clearing them.
  s.WindowPlacements[15] = {1, 2, 3, 4, 2, true, true};
  s.Snippets[2].code = "print(1)";
  s.SnippetIndexes = {1, 2};
  s.MessagesShown = {5, 9};
  s.RecentTapes.AddToFront("/tapes/one.tzx");
  s.TextList9.Append("a search");
  // This has to follow the edits: SetModelPeripherals and Append raise their flags themselves, and
  // a flag left over from them would hide whether SetDefaults raised it.
  s.ModelPeripheralsChanged = s.SnapCustomsChanged = s.WatchExpressionsChanged = false;
  s.SnippetsChanged = s.MessagesShownChanged = false;
  s.RecentTapes.changed = s.TextList9.changed = false;
  s.AppMode = 2;
  auto* const database = reinterpret_cast<Database*>(&s);  // only compared, never used
  s.ProgramDatabase = database;

  s.SetDefaults();

  // A second store supplies the expected values, so the defaults are spelled out only in
  // FreshObjectHoldsTheDefaults and need changing there alone.
  const auto fresh = FreshStore();
  EXPECT_EQ(s.EmulationSpeedPercent, fresh->EmulationSpeedPercent);
  EXPECT_EQ(s.DebuggerResolveInHex, fresh->DebuggerResolveInHex);
  EXPECT_EQ(s.JupiterShowBASICErrors, fresh->JupiterShowBASICErrors);
  EXPECT_EQ(s.DebuggerLastPokeAddress, fresh->DebuggerLastPokeAddress);
  EXPECT_EQ(s.DisplayScale, fresh->DisplayScale);
  EXPECT_EQ(s.LastOptionsPage, fresh->LastOptionsPage);
  EXPECT_EQ(s.ArchiveFolder, fresh->ArchiveFolder);
  EXPECT_EQ(s.DebuggerLastAssembly, fresh->DebuggerLastAssembly);
  EXPECT_EQ(s.HardwareLogLevel, fresh->HardwareLogLevel);
  EXPECT_EQ(s.gen_show_hidden_numbers, fresh->gen_show_hidden_numbers);

  EXPECT_TRUE(s.ModelPeripherals.empty());
  // The map is empty yet marked, because the rows saved for it earlier still have to go at the
  // next write.
  EXPECT_TRUE(s.ModelPeripheralsChanged);
  EXPECT_EQ(s.SnapCustoms, fresh->SnapCustoms);
  EXPECT_TRUE(s.SnapCustomsChanged);
  EXPECT_TRUE(s.MemoryTabs.empty());
  EXPECT_TRUE(s.WatchExpressions.empty());
  EXPECT_TRUE(s.WatchExpressionsChanged);
  EXPECT_TRUE(s.ROMs[3].romPath.empty());
  EXPECT_FALSE(s.ROMs[3].useROM);
  // ROMs and window placements work the other way round from the collections above: the reset
  // leaves them unmarked.
  EXPECT_FALSE(s.ROMs[3].changed);
  EXPECT_EQ(s.WindowPlacements[15].state, 1);
  EXPECT_EQ(s.WindowPlacements[15].x, 0);
  EXPECT_FALSE(s.WindowPlacements[15].loaded);
  EXPECT_FALSE(s.WindowPlacements[15].changed);
  EXPECT_EQ(s.Snippets[2].code, fresh->Snippets[2].code);
  EXPECT_TRUE(s.SnippetIndexes.empty());
  EXPECT_TRUE(s.SnippetsChanged);
  EXPECT_TRUE(s.MessagesShown.empty());
  EXPECT_TRUE(s.MessagesShownChanged);

  // What SetDefaults leaves alone: the loaded recent lists, the mode and the database.
  ASSERT_EQ(s.RecentTapes.Size(), 1u);
  EXPECT_FALSE(s.RecentTapes.changed);
  EXPECT_EQ(s.TextList9.Size(), 1u);
  EXPECT_EQ(s.AppMode, 2);
  EXPECT_EQ(s.ProgramDatabase, database);
}

TEST_F(SettingsStoreTest, SetDefaultsMarksEmptyWatchAndMessagesOnlyWhenTheyHeldSomething) {
  SettingsStore& s = *store;
  // Both lists are empty in a fresh store, so this is the counterpart of the test above, where
  // they held entries and SetDefaults marked them. Clearing the flags first means a true value
  // afterwards could only come from the call.
  s.WatchExpressionsChanged = s.MessagesShownChanged = false;
  s.SetDefaults();
  // Nothing to delete: the serialiser must not be told to rewrite these tables.
  EXPECT_FALSE(s.WatchExpressionsChanged);
  EXPECT_FALSE(s.MessagesShownChanged);
}

TEST_F(SettingsStoreTest, SetModelPeripheralsMarksOnlyRealChanges) {
  SettingsStore& s = *store;
  // Each step starts with the flag cleared, as after a read of the table.
  const struct {
    Model model;
    std::uint32_t mask;
    bool marksChanged;
  } steps[] = {
      {Model::spectrum_48k, 0, false},  // new entry, mask 0: same as having none
      {Model::spectrum_128k, 8, true},  // new entry with a mask
      {Model::spectrum_128k, 8, false},  // the same mask again
      {Model::spectrum_128k, 0, true},  // cleared: its row must go at the next write
  };
  // The steps share one store and depend on their order. The third is a repeat only because the
  // second stored 8, and the fourth is a change for the same reason. Without the reset, the flag
  // raised by step two would still be up in step three.
  for (const auto& step : steps) {
    s.ModelPeripheralsChanged = false;
    s.SetModelPeripherals(step.model, step.mask);
    EXPECT_EQ(s.ModelPeripheralsChanged, step.marksChanged)
        << static_cast<int>(step.model) << " mask " << step.mask;
    // An entry with mask 0 stays in the map: at() would throw if it were gone, and the final size
    // of 2 counts both models.
    EXPECT_EQ(s.ModelPeripherals.at(step.model), step.mask);
  }
  EXPECT_EQ(s.ModelPeripherals.size(), 2u);
}

TEST_F(SettingsStoreTest, SetSnapCustomReplacesByUuidOrAppends) {
  SettingsStore& s = *store;
  // Drops the two built-in entries so that the sizes below count only what this test adds.
  s.SnapCustoms.clear();
  SnapCustomEntry game{"a94a8fe5ccb19ba61c4c0873d391e987982fbbd3", "Game.z80", Model::spectrum_48k,
                       0x11, "Pad", false};
  s.SetSnapCustom(game);
  ASSERT_EQ(s.SnapCustoms.size(), 1u);
  EXPECT_TRUE(s.SnapCustomsChanged);

  // Identical entry: nothing changes.
  s.SnapCustomsChanged = false;
  // The flag was cleared just before, so it would show a needless rewrite of the table even though
  // the size stays the same.
  s.SetSnapCustom(game);
  EXPECT_EQ(s.SnapCustoms.size(), 1u);
  EXPECT_FALSE(s.SnapCustomsChanged);

  // Same uuid, one field differs: replaced in place.
  SnapCustomEntry changed = game;
  changed.model = Model::spectrum_128k;
  s.SetSnapCustom(changed);
  ASSERT_EQ(s.SnapCustoms.size(), 1u);
  EXPECT_EQ(s.SnapCustoms[0].model, Model::spectrum_128k);
  EXPECT_TRUE(s.SnapCustomsChanged);

  // Every field counts, the ambiguous flag too.
  s.SnapCustomsChanged = false;
  changed.ambiguousModel = true;
  s.SetSnapCustom(changed);
  EXPECT_TRUE(s.SnapCustoms[0].ambiguousModel);
  EXPECT_TRUE(s.SnapCustomsChanged);

  // The uuid comparison is exact: other letter case is another file.
  SnapCustomEntry upper = game;
  upper.uuid = "A94A8FE5CCB19BA61C4C0873D391E987982FBBD3";
  s.SetSnapCustom(upper);
  ASSERT_EQ(s.SnapCustoms.size(), 2u);
  EXPECT_EQ(s.SnapCustoms[1].uuid, upper.uuid);
  // The entry with the lower-case uuid still has its 128K model, so adding the upper-case one did
  // not overwrite it.
  EXPECT_EQ(s.SnapCustoms[0].model, Model::spectrum_128k);
}

TEST_F(SettingsStoreTest, AddBuiltInSnapCustomReplacesUserEntries) {
  SettingsStore& s = *store;
  // A copy, not a reference, since the calls below alter the vector itself.
  const auto builtIns = s.SnapCustoms;
  s.SetSnapCustom({"0123456789abcdef0123456789abcdef01234567", "Mine.sna", Model::zx81, 0, "", true});
  s.SnapCustomsChanged = false;
  // The call rebuilds the whole list rather than adding to it: the three entries held now, two
  // built in and one of the user's, become the original two.
  s.AddBuiltInSnapCustom();
  EXPECT_EQ(s.SnapCustoms, builtIns);
  EXPECT_TRUE(s.SnapCustomsChanged);
}

TEST_F(SettingsStoreTest, SetDefaultSnippetsOverwritesUserSnippets) {
  SettingsStore& s = *store;
  // Fills every slot with user content, so a slot that SetDefaultSnippets skipped would fail the
  // header check in the loop below.
  for (auto& snippet : s.Snippets) snippet = {"mine", "print('mine')"};
  s.SnippetIndexes = {3};
  s.SnippetsChanged = false;

  s.SetDefaultSnippets();

  EXPECT_EQ(s.Snippets[2].name, "Select Spectrum 48K");
  EXPECT_EQ(s.Snippets[2].code,
            "-- Snippet 3\n-- Switch to the Spectrum 48K\nglim.create_machine(\"48k\")\n");
  EXPECT_EQ(s.Snippets[0].name, "Select A Random Game From Archive");
  EXPECT_EQ(s.Snippets[7].name, "Increase Emulation Speed");
  EXPECT_EQ(s.Snippets[8].code, "-- Snippet 9\n");
  // Slot 6 keeps the tabs of its assembly source.
  EXPECT_NE(s.Snippets[5].code.find("\tld\thl,$5800\n"), std::string::npos);
  // Slot 2 is the one default that ends without a line feed.
  EXPECT_EQ(s.Snippets[1].code.substr(s.Snippets[1].code.size() - 4), "\nend");
  // With start position 0, rfind can match only at the very beginning, so a result of 0 means the
  // code starts with its header. For index 5 that is "-- Snippet 6" and a line feed; the line feed
  // keeps "-- Snippet 1" from matching the header of snippet 10.
  for (std::size_t i = 0; i < s.Snippets.size(); ++i)
    EXPECT_EQ(s.Snippets[i].code.rfind("-- Snippet " + std::to_string(i + 1) + "\n", 0), 0u) << i;
  // The index 3 put in above is gone: the reset covers the list of indexes as well as the
  // snippets.
  EXPECT_TRUE(s.SnippetIndexes.empty());
  EXPECT_TRUE(s.SnippetsChanged);
}

TEST(SettingsStoreInstance, OneObjectForAllThreadsEvenOnFirstUse) {
  // Each test runs in its own process under ctest, so this is the first use.
  constexpr int kThreads = 8;
  // Holds each thread until all eight have arrived, so that the calls to Instance() overlap as
  // much as possible. The count must equal the number of threads, or they would wait forever.
  std::latch start(kThreads);
  std::vector<SettingsStore*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element of a vector that is already at full size, so no
      // lock is needed. The joins below come before any read.
      seen[i] = &SettingsStore::Instance();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  // Fully constructed by the time any thread got it.
  EXPECT_EQ(seen[0]->SnapCustoms.size(), 2u);
  EXPECT_EQ(seen[0]->Snippets[9].name, "<Empty>");
}

}  // namespace
