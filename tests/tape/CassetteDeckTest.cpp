/*
 * Drives a tape deck through a test host and checks how it takes in an image, picks a machine and
 * refuses bad blocks. Some tests pass a whole image to Load, which reads the blocks, may create a
 * machine and may type a command. The others append blocks one at a time with AddBlock, so a
 * single rule can be checked without an image. Results are read back from what the host recorded:
 * numbered events with values, report lines, typed text and created models. Each scope builds its
 * own host, so no deck state passes from one case to the next.
 */
#include "tape/CassetteDeck.h"

#include <gtest/gtest.h>

#include "TapeTestSupport.h"
#include "foundation/SettingsGuard.h"

namespace {

using namespace tapetest;

using Events = std::vector<std::uint32_t>;

// The defaults give a well-formed four-block image under a .tap name. Tests override the name to
// change how the same bytes are received.
std::shared_ptr<DataSource> Tap(const Bytes& image = BasicAndCodeTap(), const std::string& name = "game.tap") {
  return MemorySource(image, name);
}

TEST(CassetteDeck, ReloadRemovesTheOldTapeFirst) {
  TapeTestHost host;
  ASSERT_EQ(host.deck.Load(Tap(), false), Status::ok);
  // The stamp must be saved now, because the second load gives the image a new one and the removal
  // event is checked against the old.
  const std::uint32_t first = host.deck.GetImage().GetChangeStamp();
  EXPECT_EQ(host.Events(), Events{10});
  EXPECT_EQ(host.notes[0].value, 0);
  host.notes.clear();

  ASSERT_EQ(host.deck.Load(Tap(), false), Status::ok);
  // Event 11 must come before 10 and carry the stamp of the tape going away, so an observer can
  // match it to what it knew. Event 10 carries 0.
  EXPECT_EQ(host.Events(), (Events{11, 10}));
  EXPECT_EQ(host.notes[0].value, first);
  EXPECT_EQ(host.notes[1].value, 0);
  EXPECT_NE(host.deck.GetImage().GetChangeStamp(), first);
  // This number counts from 1, and 0 means that no tape is loaded, unlike the 0-based index stored
  // in a block.
  EXPECT_EQ(host.deck.GetCurrentBlockNumber(), 1u);
  EXPECT_EQ(host.report.back(), "The tape image contains 4 blocks");
}

TEST(CassetteDeck, UnsupportedFormatLeavesTheMachineAlone) {
  TapeTestHost host;
  LogSink log;
  // The bytes are the same good image the other tests load, so the refusal comes from the name
  // alone. Auto-load is permitted here to show that the format is refused before a machine is
  // created.
  EXPECT_EQ(host.deck.Load(Tap(BasicAndCodeTap(), "disk.dsk"), true), Status::unsupported);
  EXPECT_EQ(host.report, std::vector<std::string>{"Unable to load unsupported tape image: \"disk.dsk\""});
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 2);
  EXPECT_EQ(log.lines[0].text, "[CASS] Unable to load unsupported tape image: \"disk.dsk\"");
  EXPECT_TRUE(host.createdModels.empty());
  EXPECT_FALSE(host.deck.IsLoaded());
  EXPECT_EQ(host.deck.GetCurrentBlockNumber(), 0u);
}

TEST(CassetteDeck, MachineChoice) {
  // No machine: a 48K is made even without auto-load.
  {
    TapeTestHost host;
    // Dropping the machine forces Load to supply one, since the tape has nothing to run on
    // otherwise.
    host.machine.reset();
    ASSERT_EQ(host.deck.Load(Tap(), false), Status::ok);
    EXPECT_EQ(host.createdModels, std::vector<Model>{Model::spectrum_48k});
  }
  // Auto-load on a 128K with no preference: a fresh 128K.
  {
    TapeTestHost host(Model::spectrum_128k);
    host.autoLoad = true;
    ASSERT_EQ(host.deck.Load(Tap(), true), Status::ok);
    EXPECT_EQ(host.createdModels, std::vector<Model>{Model::spectrum_128k});
  }
  // Auto-load not allowed (a tape inside a snapshot): the machine stays.
  {
    TapeTestHost host;
    // The host asks for auto-load, but the false passed to Load overrides it.
    host.autoLoad = true;
    ASSERT_EQ(host.deck.Load(Tap(), false), Status::ok);
    EXPECT_TRUE(host.createdModels.empty());
  }
  // The machine cannot be made.
  {
    TapeTestHost host;
    host.autoLoad = true;
    // A failed creation must leave the deck empty as well as return the error, so no blocks stay
    // behind for a machine that does not exist.
    host.refuseMachine = true;
    EXPECT_EQ(host.deck.Load(Tap(), true), Status::error_creating_machine);
    EXPECT_FALSE(host.deck.IsLoaded());
    EXPECT_EQ(host.deck.GetBlockCount(), 0u);
  }
}

TEST(CassetteDeck, AutoLoadTypesTheCommandAndWaitsPaused) {
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().TapeAutoStopStart = false;
  TapeTestHost host;
  host.autoLoad = true;
  host.loadCommand = "LOAD \"\"";
  ASSERT_EQ(host.deck.Load(Tap(), true), Status::ok);
  EXPECT_EQ(host.typed, std::vector<std::string>{"LOAD \"\""});
  EXPECT_EQ(host.machine->preparations, 1);
  EXPECT_EQ(host.machine->resets, 1);
  EXPECT_TRUE(host.deck.IsActive());
  EXPECT_TRUE(host.deck.GetEdgeState().paused);
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::paused);
  // Loaded, block 0 playing, playing, paused.
  EXPECT_EQ(host.Events(), (Events{10, 12, 14, 14}));

  // "Start Tape" fires 4 s (14,000,000 T-states, in the 201st frame) later and resumes the tape.
  for (int frame = 0; frame < 200; ++frame) RunFrameExact(*host.machine);
  EXPECT_TRUE(host.deck.GetEdgeState().paused);
  RunFrameExact(*host.machine);
  EXPECT_FALSE(host.deck.GetEdgeState().paused);
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::playing);
}

TEST(CassetteDeck, AutoLoadWithAutoStopStartWaitsForTheLoader) {
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().TapeAutoStopStart = true;
  TapeTestHost host;
  host.autoLoad = true;
  host.loadCommand = "LOAD \"\"";
  ASSERT_EQ(host.deck.Load(Tap(), true), Status::ok);
  // 250 frames go well past the 201st, where the previous test sees the tape resume, so a timed
  // start would show up here.
  for (int frame = 0; frame < 250; ++frame) RunFrameExact(*host.machine);
  EXPECT_TRUE(host.deck.GetEdgeState().paused);
}

TEST(CassetteDeck, RefusedKeyboardCommandIsAWarningOnly) {
  TapeTestHost host;
  host.autoLoad = true;
  host.loadCommand = "LOAD \"\"";
  host.keystrokeStatus = Status::unsupported;
  LogSink log;
  ASSERT_EQ(host.deck.Load(Tap(), true), Status::ok);
  // The command is put in quotes without escaping its own, which is why three quotes stand in a
  // row.
  const std::string text = "Unable to queue keyboard command: \"LOAD \"\"\". Result: Unsupported";
  // Loading carries on after the warning and reports one more line, so the warning is second from
  // the end.
  EXPECT_EQ(host.report[host.report.size() - 2], text);
  EXPECT_EQ(log.With("[CASS] Unable"), std::vector<std::string>{"[CASS] " + text});
  EXPECT_FALSE(host.deck.IsActive());
  EXPECT_TRUE(host.deck.IsLoaded());
}

TEST(CassetteDeck, GroupAndLoopNesting) {
  TapeTestHost host;
  CassetteDeck& deck = host.deck;
  // An end with no open group is refused and not stored, so the next block added still gets index
  // 0.
  EXPECT_EQ(deck.AddBlock(0x22, 0, 0, CassetteBlock::DummyBlockData{}), Status::malformed);
  // A loop end outside a loop is kept with a warning; it repeats nothing.
  EXPECT_EQ(deck.AddBlock(0x25, 0, 0, CassetteBlock::DummyBlockData{}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x21, 1, 5, CassetteBlock::TZXGroupStartBlock{"Side A"}), Status::ok);
  EXPECT_EQ(deck.AddBlock(0x21, 7, 5, CassetteBlock::TZXGroupStartBlock{"Side B"}), Status::malformed);
  ASSERT_EQ(deck.AddBlock(0x24, 9, 2, CassetteBlock::TZXLoopStartBlock{3}), Status::ok);
  // The stored blocks so far are the stray loop end, the group start and the loop start, at 0 to
  // 2. The refused block would have been number 3, which is the number its message gives.
  EXPECT_EQ(deck.AddBlock(0x24, 12, 2, CassetteBlock::TZXLoopStartBlock{3}), Status::malformed);
  ASSERT_EQ(deck.AddBlock(0x25, 15, 0, CassetteBlock::DummyBlockData{}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x22, 16, 0, CassetteBlock::DummyBlockData{}), Status::ok);
  EXPECT_EQ(deck.GetBlockCount(), 5u);
  // The group end was added with an empty payload, yet it holds the start block's payload, so the
  // name can be read from either end of the group.
  EXPECT_EQ(deck.GetBlocks()[4].Payload<CassetteBlock::TZXGroupStartBlock>().name, "Side A");
  EXPECT_EQ(deck.GetBlocks()[4].index, 4);
  EXPECT_EQ(host.report, (std::vector<std::string>{"End group block found while outside of a group",
                                                   "End loop block found while outside of a loop",
                                                   "Nested group found while in group: Side A",
                                                   "Nested loop found while in loop at block # 3"}));
}

TEST(CassetteDeck, ChecksumIsCheckedFromThreeBytes) {
  TapeTestHost host;
  // Two bytes are too few to check: 0xFF and 0x12 do not match, yet no error is set. With three
  // bytes, 0x01 ^ 0x02 = 0x03 is compared with the last byte, 0x04.
  ASSERT_EQ(host.deck.AddBlock(0x80, 2, 2, CassetteBlock::TAPBlock{{0xFF, 0x12}}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x81, 6, 3, CassetteBlock::JupiterTAPBlock{{0x01, 0x02, 0x04}, 0}), Status::ok);
  EXPECT_FALSE(host.deck.GetBlocks()[0].checksumError);
  EXPECT_TRUE(host.deck.GetBlocks()[1].checksumError);
  // Messages number blocks by their 0-based index.
  EXPECT_EQ(host.report, std::vector<std::string>{"Jupiter Block #1 checksum error. Got $03, expected $04"});
}

TEST(CassetteDeck, TzxStandardAndTurboDataBlocksHaveTheirChecksumsChecked) {
  TapeTestHost host;
  CassetteBlock::TZXTurboSpeedDataBlock turbo;
  turbo.data = {0xFF, 0x01, 0x02, 0xFC};  // 0xFF ^ 0x01 ^ 0x02 = 0xFC: good
  CassetteBlock::TZXTurboSpeedDataBlock badTurbo;
  badTurbo.data = {0xFF, 0x01, 0x03, 0xFC};
  ASSERT_EQ(host.deck.AddBlock(0x10, 1, 7, CassetteBlock::TZXStandardSpeedDataBlock{1000, {0x00, 0x05, 0x05}}),
            Status::ok);
  // 0xFF ^ 0x15 = 0xEA, but the last byte is 0xEB. In the messages "Got" is the computed value and
  // "expected" is the byte stored on the tape.
  ASSERT_EQ(host.deck.AddBlock(0x10, 9, 7, CassetteBlock::TZXStandardSpeedDataBlock{1000, {0xFF, 0x15, 0xEB}}),
            Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x11, 17, 22, turbo), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x11, 40, 22, badTurbo), Status::ok);
  EXPECT_FALSE(host.deck.GetBlocks()[0].checksumError);
  EXPECT_TRUE(host.deck.GetBlocks()[1].checksumError);
  EXPECT_FALSE(host.deck.GetBlocks()[2].checksumError);
  EXPECT_TRUE(host.deck.GetBlocks()[3].checksumError);
  EXPECT_EQ(host.report, (std::vector<std::string>{"Spectrum Block #1 checksum error. Got $EA, expected $EB",
                                                   "Spectrum Block #3 checksum error. Got $FD, expected $FC"}));
}

}  // namespace
