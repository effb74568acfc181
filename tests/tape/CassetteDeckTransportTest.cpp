// The transport: play, pause, resume, stop, the block search and the flow
// blocks it passes, and what observers, the log and the user are told.
#include <gtest/gtest.h>

#include "TapeTestSupport.h"
#include "foundation/SettingsGuard.h"

namespace {

using namespace tapetest;

using Events = std::vector<std::uint32_t>;

// The flag 0xFF marks a data block rather than a header. One payload byte keeps the block short,
// and different values tell blocks apart.
Bytes Data(std::uint8_t value) { return RomBlock(0xFF, {value}); }

// A fatal assertion leaves only the function it stands in, so a refused block ends this helper
// while the calling test goes on. Such assertions also need a function that returns void.
void AddTap(CassetteDeck& deck, const Bytes& record) {
  ASSERT_EQ(deck.AddBlock(0x80, 0, record.size(), CassetteBlock::TAPBlock{record}), Status::ok);
}

// The 0-based blocks announced with event 12, in order.
std::vector<std::int64_t> Announced(const TapeTestHost& host) {
  std::vector<std::int64_t> blocks;
  for (const auto& note : host.notes)
    if (note.event == 12) blocks.push_back(note.value);
  return blocks;
}

TEST(CassetteDeckTransport, PlayingATapeTellsEverythingInOrder) {
  // The settings store is one shared instance, so the guard is taken before the log level is
  // changed.
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().TapeLogLevel = 1;
  TapeTestHost host;
  LogSink log;
  ASSERT_EQ(host.deck.Load(MemorySource(BasicAndCodeTap(), "game.tap"), false), Status::ok);
  // Loading sends its own event. Clearing it here makes index 0 the first block announcement and
  // index 1 the change to playing, which the checks below rely on.
  host.notes.clear();
  host.deck.Play();
  PlayUntilStopped(host, 3000);

  // Per block: 12 (its index), then 13 progress from 0 to 100; the
  // transport state: playing at the start, stopped at the end.
  std::vector<std::uint32_t> compact;
  // A run of progress events is folded into one, because their number depends on block length. For
  // example 12, 14, 13, 13, 13, 12 becomes 12, 14, 13, 12. Events other than 13 are kept even when
  // repeated.
  for (const auto& note : host.notes)
    if (compact.empty() || note.event != 13 || compact.back() != 13) compact.push_back(note.event);
  EXPECT_EQ(compact, (Events{12, 14, 13, 12, 13, 12, 13, 12, 13, 14}));
  EXPECT_EQ(Announced(host), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(host.notes[1].value, host.deck.GetImage().GetChangeStamp());
  // Running off the end leaves the position on the last block instead of going back to the first
  // or one past the end.
  EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 3u);

  // A header names the size of the payload, while the data line counts the whole record with its
  // flag and checksum bytes: 13 + 2 = 15 and 16 + 2 = 18.
  EXPECT_EQ(log.With("[CASS] Now playing"),
            (std::vector<std::string>{"[CASS] Now playing tape block #0: Program \"prog\" (line 10) (size 13) ",
                                      "[CASS] Now playing tape block #1: [15 bytes of data]",
                                      "[CASS] Now playing tape block #2: Code \"code\" (addr 32768) (size 16) ",
                                      "[CASS] Now playing tape block #3: [18 bytes of data]"}));
  // The line for the start of playing comes once for the whole run, not once for each of the four
  // blocks.
  const auto played = log.With("[CASS] Tape is being played");
  EXPECT_EQ(played.size(), 1u);
}

TEST(CassetteDeckTransport, InformationLinesNeedTheLogLevel) {
  testsupport::SettingsGuard settings;
  SettingsStore::Instance().TapeLogLevel = 0;
  TapeTestHost host;
  LogSink log;
  AddTap(host.deck, Data(1));
  // One call of each transport action, so a line written at level 0 by any of them would be
  // caught.
  host.deck.Play();
  host.deck.Pause();
  host.deck.Resume();
  host.deck.Stop();
  EXPECT_TRUE(log.With("[CASS] ").empty());
}

TEST(CassetteDeckTransport, PauseAndResumeNotifyOnlyChanges) {
  TapeTestHost host;
  AddTap(host.deck, Data(1));
  host.deck.Play();
  // Play sends a state event of its own, which must be dropped before counting. Of the four calls
  // that follow, only the first Pause and the first Resume change the state, so two events remain.
  host.notes.clear();
  host.deck.Pause();
  host.deck.Pause();
  host.deck.Resume();
  host.deck.Resume();
  EXPECT_EQ(host.Events(), (Events{14, 14}));
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::playing);
}

// Compares the signal of an uninterrupted run with two interrupted ones. Gaps between edges are
// compared instead of absolute times, because a long hold moves all later edges but should stretch
// only one gap.
TEST(CassetteDeckTransport, PauseThenResumeLosesNoPulse) {
  const Bytes record = Data(0xA5);
  // Turns edge times into gaps, the first measured from time 0. Edges at 100, 300 and 400 give
  // 100, 200 and 100.
  auto durations = [](const TapeTestHost& host) {
    std::vector<std::uint64_t> d;
    std::uint64_t previous = 0;
    for (const auto& edge : host.machine->timeline->edges) {
      d.push_back(edge.time - previous);
      previous = edge.time;
    }
    return d;
  };
  TapeTestHost straight;
  AddTap(straight.deck, record);
  straight.deck.Play();
  PlayUntilStopped(straight, 500);

  // Paused and resumed before the pending edge fires: nothing changes.
  TapeTestHost quick;
  AddTap(quick.deck, record);
  quick.deck.Play();
  RunFrameExact(*quick.machine);
  quick.deck.Pause();
  quick.deck.Resume();
  PlayUntilStopped(quick, 500);
  EXPECT_EQ(durations(quick), durations(straight));

  // Paused across a whole frame: the pending edge still happens, the tape
  // then stands, and on resume the same pulses follow, one of them longer.
  TapeTestHost held;
  AddTap(held.deck, record);
  held.deck.Play();
  RunFrameExact(*held.machine);
  held.deck.Pause();
  // Counted after Pause but before the machine runs on, so the edge already scheduled is not yet
  // included. It is the single extra edge expected after the next two frames.
  const std::size_t before = held.machine->timeline->edges.size();
  RunFrameExact(*held.machine);
  RunFrameExact(*held.machine);
  EXPECT_EQ(held.machine->timeline->edges.size(), before + 1);
  held.deck.Resume();
  PlayUntilStopped(held, 500);
  std::vector<std::uint64_t> a = durations(straight);
  std::vector<std::uint64_t> b = durations(held);
  // Equal counts show that no pulse was lost or added, and they make the index-by-index comparison
  // below valid.
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) differing.push_back(i);
  // One differing gap means the hold fell between two edges and the pulses after it kept their
  // lengths.
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_GT(b[differing[0]], a[differing[0]]);
}

TEST(CassetteDeckTransport, PauseWhileStoppedHoldsAfterTheFirstEdge) {
  TapeTestHost host;
  AddTap(host.deck, Data(1));
  // With nothing playing, Pause leaves the state at stopped but is remembered. The later Play
  // therefore goes straight to paused.
  host.deck.Pause();
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::stopped);
  host.deck.Play();
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::paused);
  PlayUntilStopped(host, 20);
  // As with a pause during play, the edge already scheduled still happens and then the tape
  // stands, so exactly one edge is recorded.
  EXPECT_EQ(host.machine->timeline->edges.size(), 1u);
  host.deck.Resume();
  PlayUntilStopped(host, 500);
  // The count was held at 1 before Resume, so thousands of edges show that the block went on from
  // there.
  EXPECT_GT(host.machine->timeline->edges.size(), 3224u);
}

TEST(CassetteDeckTransport, MoveToBlockEnds) {
  TapeTestHost empty;
  // With no blocks there is nothing to move to: the call fails, the position stays at 0 and no
  // event 12 is sent.
  EXPECT_FALSE(empty.deck.MoveToBlock(0));
  EXPECT_EQ(empty.deck.GetTransport().GetCurrentBlock(), 0u);
  EXPECT_TRUE(Announced(empty).empty());

  TapeTestHost host;
  AddTap(host.deck, Data(1));
  AddTap(host.deck, Data(2));
  // A number past the end puts the position on the last block, here 1, and announces it, but still
  // returns false. Callers cannot take false to mean that nothing moved.
  EXPECT_FALSE(host.deck.MoveToBlock(7));
  EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 1u);
  EXPECT_EQ(Announced(host), std::vector<std::int64_t>{1});
  EXPECT_TRUE(host.deck.MoveToBlock(0));
  // Play is never called in this test, so a successful move is enough to make the tape run.
  EXPECT_TRUE(host.deck.IsActive());
  host.deck.Stop();
  EXPECT_FALSE(host.deck.IsActive());
  // Stop must also take the pending edge out of the scheduler. An entry left there would still
  // fire and carry the signal on after the tape had stopped.
  const std::uint32_t id = host.machine->GetEventIds().tapeEdge;
  for (const auto& entry : host.machine->GetScheduler().GetEntries()) EXPECT_NE(entry.id, id);
}

// Looking for a block that makes a signal must end even if the flow blocks never lead to one. Both
// a long silent run and an endless jump have to reach the same limit and give the same messages.
TEST(CassetteDeckTransport, SilentBlocksAreGivenUpAfterAThousandMoves) {
  for (bool jumpToItself : {false, true}) {
    TapeTestHost host;
    LogSink log;
    if (jumpToItself) {
      // A jump of 0 leads back to the block itself, so without a limit on moves the search would
      // never return.
      ASSERT_EQ(host.deck.AddBlock(0x23, 0, 2, CassetteBlock::TZXJumpToBlock{0}), Status::ok);
    } else {
      // The silent blocks fill indexes 0 to 999, so the playable block added after them is one
      // step beyond the limit and is not reached.
      for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(host.deck.AddBlock(0x30, 0, 0, CassetteBlock::DummyBlockData{}), Status::ok);
    }
    AddTap(host.deck, Data(1));
    EXPECT_FALSE(host.deck.MoveToBlock(0));
    EXPECT_EQ(log.With("[CASS] Tape stopped"),
              std::vector<std::string>{"[CASS] Tape stopped due to not seeing a stateful block move for 1000 moves."});
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, MessageStyle::error);
    EXPECT_EQ(host.messages[0].second, "Unable to find a stateful block. The tape will be stopped.");
  }
}

TEST(CassetteDeckTransport, CallSequenceAndReturns) {
  TapeTestHost host;
  LogSink log;
  CassetteDeck& deck = host.deck;
  // The call block stands at index 0, so its entries 2 and 4 lead to blocks 2 and 4. Each called
  // part ends in a return block, at 3 and 5.
  ASSERT_EQ(deck.AddBlock(0x26, 0, 0, CassetteBlock::TZXCallSequence{{2, 4}}), Status::ok);  // 0
  AddTap(deck, Data(1));                                                                       // 1
  AddTap(deck, Data(2));                                                                       // 2
  ASSERT_EQ(deck.AddBlock(0x27, 0, 0, CassetteBlock::TZXReturnFromSequence{}), Status::ok);  // 3
  AddTap(deck, Data(4));                                                                       // 4
  ASSERT_EQ(deck.AddBlock(0x27, 0, 0, CassetteBlock::TZXReturnFromSequence{}), Status::ok);  // 5
  deck.GetImage().SetLoaded(true);
  // The blocks were added by hand instead of through Load, so the loaded flag and the starting
  // position are set here before Play.
  deck.GetTransport().SetCurrentBlock(0);
  deck.Play();
  PlayUntilStopped(host, 3000);
  // Calls 2 and 4, back to 1, then 2 again, whose return is outside a sequence.
  EXPECT_EQ(Announced(host), (std::vector<std::int64_t>{2, 4, 1, 2, 3}));
  EXPECT_FALSE(deck.GetTransport().GetCallSequence());
  EXPECT_EQ(log.With("[CASS] Return"),
            std::vector<std::string>{"[CASS] Return From Sequence block outside a Call Sequence at block #3"});
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].second, "Return From Sequence block outside a Call Sequence. The tape will be stopped.");
}

TEST(CassetteDeckTransport, BadCallsAndJumpsStopTheTape) {
  struct Case {
    // Serves only to carry a kind and a payload; the deck builds its own block from them through
    // AddBlock.
    CassetteBlock first;
    std::string log;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({CassetteBlock(0x26, 0, 0, 0, CassetteBlock::TZXCallSequence{{-3}}),
                   "[CASS] Bad Return From Sequence block -3 at block #0",
                   "Bad Return From Sequence block number. The tape will be stopped."});
  cases.push_back({CassetteBlock(0x23, 0, 0, 0, CassetteBlock::TZXJumpToBlock{5}), "[CASS] Invalid JUMP to #5 at block #0",
                   "Invalid tape block JUMP attempted. The tape will be stopped."});
  for (const Case& c : cases) {
    TapeTestHost host;
    LogSink log;
    ASSERT_EQ(host.deck.AddBlock(c.first.kind, 0, 0, c.first.payload), Status::ok);
    AddTap(host.deck, Data(1));
    EXPECT_FALSE(host.deck.MoveToBlock(0));
    // The position stays on the block with the bad target, not on the target or on the playable
    // block after it.
    EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 0u);
    // Fourteen characters give "[CASS] Bad Ret" and "[CASS] Invalid", enough to find the line for
    // each case. The full text is then compared, and a second matching line would fail the test.
    EXPECT_EQ(log.With(c.log.substr(0, 14)), std::vector<std::string>{c.log});
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], std::make_pair(MessageStyle::error, c.message));
  }

  TapeTestHost nested;
  LogSink log;
  // Block 0 calls block 1, which is a call sequence itself. The tape stops there, but the user
  // gets a warning, where the bad targets above give an error.
  ASSERT_EQ(nested.deck.AddBlock(0x26, 0, 0, CassetteBlock::TZXCallSequence{{1}}), Status::ok);
  ASSERT_EQ(nested.deck.AddBlock(0x26, 0, 0, CassetteBlock::TZXCallSequence{{1}}), Status::ok);
  EXPECT_FALSE(nested.deck.MoveToBlock(0));
  EXPECT_EQ(log.With("[CASS] Nested"), std::vector<std::string>{"[CASS] Nested Call Sequence at block #1"});
  ASSERT_EQ(nested.messages.size(), 1u);
  EXPECT_EQ(nested.messages[0], std::make_pair(MessageStyle::warning,
                                               std::string("Nested Call Sequence blocks are not allowed! The tape "
                                                           "will be stopped.")));
}

TEST(CassetteDeckTransport, LoopPlaysItsBlocksAgain) {
  TapeTestHost host;
  // The count is the total number of passes, not the number of extra ones: 3 passes of 2 tones
  // plus the tone after the loop make 7 edges.
  ASSERT_EQ(host.deck.AddBlock(0x24, 0, 0, CassetteBlock::TZXLoopStartBlock{3}), Status::ok);
  // Each tone is a single pulse with a length of its own, so the gaps between edges show which
  // block played and in what order.
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{100, 1}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{200, 1}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x25, 0, 0, CassetteBlock::DummyBlockData{}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{300, 1}), Status::ok);
  host.deck.GetImage().SetLoaded(true);
  host.deck.GetTransport().SetCurrentBlock(0);
  host.deck.Play();
  PlayUntilStopped(host, 10);
  std::vector<std::uint64_t> durations;
  std::uint64_t previous = 0;
  for (const auto& edge : host.machine->timeline->edges) {
    durations.push_back(edge.time - previous);
    previous = edge.time;
  }
  EXPECT_EQ(durations, (std::vector<std::uint64_t>{100, 200, 100, 200, 100, 200, 300}));
}

TEST(CassetteDeckTransport, SelectBlockWaitsOnlyWithInput) {
  CassetteBlock::TZXSelectBlock select{{{1, "Part 1"}, {2, "Part 2"}}};
  {
    TapeTestHost console;
    ASSERT_EQ(console.deck.AddBlock(0x28, 0, 0, select), Status::ok);
    AddTap(console.deck, Data(1));
    // The host has no input here, so nobody could choose an entry and the tape stops outright
    // instead of waiting.
    EXPECT_FALSE(console.deck.MoveToBlock(0));
    EXPECT_EQ(console.deck.GetEdgeState().phase, TapePhase::stopped);
  }
  TapeTestHost host;
  host.hasInput = true;
  ASSERT_EQ(host.deck.AddBlock(0x28, 0, 0, select), Status::ok);
  AddTap(host.deck, Data(1));
  EXPECT_FALSE(host.deck.MoveToBlock(0));
  EXPECT_EQ(host.deck.GetEdgeState().phase, TapePhase::stopped_by_block);
  EXPECT_EQ(host.deck.GetTransport().GetSelectTexts(), (std::vector<std::string>{"Part 1", "Part 2"}));
  // Event 25 has to come before any other event of this move. The texts to choose from can be read
  // from the transport while it waits.
  EXPECT_EQ(host.Events().front(), 25u);
  // Neither Resume nor Stop ends the wait for a choice. Moving to a block does, and playing can
  // then go on from there.
  host.deck.Resume();
  host.deck.Stop();
  EXPECT_EQ(host.deck.GetEdgeState().phase, TapePhase::stopped_by_block);
  EXPECT_TRUE(host.deck.MoveToBlock(1));
}

TEST(CassetteDeckTransport, StopBlocksDependOnTheModel) {
  struct Case {
    std::uint32_t kind;
    CassetteBlock::BlockRecord payload;
    Model model;
    bool stops;
  };
  // Kind 0x2A stops the 48K but not the 16K or the 128K. For 0x87 the payload decides: 1 limits
  // the stop to the 48K, while 0 stops the 128K as well.
  const std::vector<Case> cases = {
      {0x2A, CassetteBlock::DummyBlockData{}, Model::spectrum_48k, true},
      {0x2A, CassetteBlock::DummyBlockData{}, Model::spectrum_16k, false},
      {0x2A, CassetteBlock::DummyBlockData{}, Model::spectrum_128k, false},
      {0x87, CassetteBlock::PZXSTOPBlock{1}, Model::spectrum_128k, false},
      {0x87, CassetteBlock::PZXSTOPBlock{1}, Model::spectrum_48k, true},
      {0x87, CassetteBlock::PZXSTOPBlock{0}, Model::spectrum_128k, true},
  };
  for (const Case& c : cases) {
    TapeTestHost host(c.model);
    ASSERT_EQ(host.deck.AddBlock(c.kind, 0, 0, c.payload), Status::ok);
    AddTap(host.deck, Data(1));
    // When the block does not stop the tape, the search passes it and finds the playable block at
    // 1, so the move returns true. Otherwise the position stays at 0.
    EXPECT_EQ(host.deck.MoveToBlock(0), !c.stops) << c.kind << " on model " << static_cast<int>(c.model);
    EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), c.stops ? 0u : 1u);
  }
}

TEST(CassetteDeckTransport, MessageBlockTellsTheUser) {
  TapeTestHost host;
  ASSERT_EQ(host.deck.AddBlock(0x31, 0, 0, CassetteBlock::TZXMessageBlock{5, {"Side A", "Press play"}}), Status::ok);
  AddTap(host.deck, Data(1));
  // The message does not interrupt the search: the move goes on to the playable block and
  // succeeds.
  EXPECT_TRUE(host.deck.MoveToBlock(0));
  ASSERT_EQ(host.messages.size(), 1u);
  // The lines are joined with a newline into one message, so the user is told once and not once
  // per line.
  EXPECT_EQ(host.messages[0], std::make_pair(MessageStyle::info, std::string("Side A\nPress play")));
}

}  // namespace
