// Frames, the absolute clock and the frame, interrupt and tape events.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MachineTestSupport.h"

namespace {

using machinetest::Diary;
using machinetest::FakeHost;
using machinetest::FakeTapeDeck;
using machinetest::FakeTapeSound;
using machinetest::Happening;
using machinetest::kFrameLength;
using machinetest::Layout;
using machinetest::TestMachine;

// A loop that reads memory, writes it back through the ROM (discarded) and
// RAM, and writes every value to the port in BC, with an IM 1 handler at
// 0x0038 long enough to outlast the 32 T-state INT pulse.
std::vector<std::uint8_t> BusyProgram(std::uint16_t port) {
  // Bytes the program doesn't fill are 0xF3, the DI opcode, so execution that strayed out of it
  // would keep interrupts off and the count of accepted interrupts would fall short.
  std::vector<std::uint8_t> rom(0x4000, 0xF3);
  // The program is 27 bytes long and has to stay below the handler at 0x0038. The JR offset 0xF4
  // is -12: from 27, the address after the JR, it leads back to 15, the LD A,(HL). SP starts at 0,
  // so the first push wraps to the top of RAM. AND 7 keeps the output within 0 to 7; on the 128's
  // paging port that selects a RAM bank while leaving the ROM select and paging lock bits clear.
  const std::vector<std::uint8_t> main{
      0xED, 0x56,                                             // IM 1
      0x31, 0x00, 0x00,                                       // LD SP,0x0000
      0x21, 0x00, 0x40,                                       // LD HL,0x4000
      0x11, 0x00, 0x00,                                       // LD DE,0x0000
      0x01, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8),  // LD BC,port
      0xFB,                                                   // EI
      0x7E,                                                   // loop: LD A,(HL)
      0x12,                                                   // LD (DE),A
      0x3C,                                                   // INC A
      0x77,                                                   // LD (HL),A
      0x23,                                                   // INC HL
      0x13,                                                   // INC DE
      0xE6, 0x07,                                             // AND 7
      0xED, 0x79,                                             // OUT (C),A
      0x18, 0xF4,                                             // JR loop
  };
  std::copy(main.begin(), main.end(), rom.begin());
  // Accepting an IM 1 interrupt takes 13 T-states and these four instructions 11, 10, 4 and 10, so
  // 48 pass before the loop resumes and the INT pulse is over by then. EI takes effect only after
  // the following instruction, so RET completes first. The handler has no OUT, so the return
  // address is popped from the same bank it was pushed to.
  const std::vector<std::uint8_t> handler{0xF5, 0xF1, 0xFB, 0xC9};  // PUSH AF; POP AF; EI; RET
  std::copy(handler.begin(), handler.end(), rom.begin() + 0x38);
  return rom;
}

// One machine layout and the port that the busy loop writes to on it.
struct FrameCase {
  const char* name;
  Layout layout;
  std::uint16_t port;
};

class FiftyFrames : public ::testing::TestWithParam<FrameCase> {};

// Runs real code for 50 frames, checking the clock during and after each one, then takes the diary
// apart to check the order of events, the tape's timing and the totals seen by the fakes.
TEST_P(FiftyFrames, EventsFireInOrderAndTheClocksAgree) {
  const FrameCase& param = GetParam();
  FakeHost host;
  TestMachine machine(host, param.layout);
  Diary diary;
  machine.diary = &diary;
  machine.driveInterrupts = true;
  const std::vector<std::uint8_t> rom = BusyProgram(param.port);
  std::copy(rom.begin(), rom.end(), machine.ROMBytes(0).begin());
  auto sound = std::make_unique<FakeTapeSound>();
  // The reference has to be taken before the move: the machine owns the sound from then on, and
  // the checks at the end still read it.
  FakeTapeSound& tapeSound = *sound;
  machine.InstallTapeSound(std::move(sound));
  // Sixty edges 3000 T-states apart span about 180,000 T-states, more than two frames, so the
  // pending edge has to survive several frame ends.
  FakeTapeDeck deck(machine, 3000, 60);
  machine.SetTapeDeck(&deck);
  machine.ScheduleTapeStart(0.005f);  // 17,500 T-states in

  // Declared outside the loop because the port callback captures it by reference and needs the
  // number of the frame being run.
  int frame = 0;
  std::uint64_t portWrites = 0, clockMismatches = 0;
  machine.cpu().onPortWrite = [&](std::uint16_t, std::uint8_t) {
    // Inside the CPU's run the absolute time is exact too.
    ++portWrites;
    // The expected time is whole frames plus the CPU's counter. That holds only because a frame
    // end subtracts the frame length and doesn't zero the counter: a frame that ends at 69,895
    // starts the next one at 7, and 69,888 + 7 is the same moment.
    if (machine.GetTotalTStates() != std::uint64_t{kFrameLength} * frame + machine.cpu().tStates) ++clockMismatches;
  };
  for (frame = 0; frame < 50; ++frame) {
    SCOPED_TRACE(frame);
    // A marker that isn't a machine event; the diary is split into frames at these further down.
    diary.push_back({"--", 0, 0});
    ASSERT_EQ(machine.RunFrame(), Machine::FrameStop::frameEnd);
    const std::uint32_t tStates = machine.cpu().tStates;
    EXPECT_LT(tStates, 30u) << "the counter wraps to the overshoot";
    EXPECT_EQ(machine.GetTStateReference(), tStates);
    EXPECT_EQ(machine.GetTotalTStates(), std::uint64_t{kFrameLength} * (frame + 1) + tStates);
  }
  // Without this lower bound, a loop that never reached its OUT would pass the mismatch check with
  // nothing compared.
  EXPECT_GT(portWrites, 10000u);
  EXPECT_EQ(clockMismatches, 0u);

  // Frame by frame: start, INT released, tape events, end.
  std::vector<std::vector<Happening>> frames;
  std::uint64_t lastTotal = 0;
  for (const Happening& h : diary) {
    if (h.what == "--") {
      frames.emplace_back();
      continue;
    }
    // The absolute time must not step back, even across a frame end, where the frame counter drops
    // by a whole frame.
    EXPECT_GE(h.total, lastTotal) << h.what;
    lastTotal = h.total;
    frames.back().push_back(h);
  }
  ASSERT_EQ(frames.size(), 50u);
  std::vector<std::uint64_t> edges, starts;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    const std::vector<Happening>& events = frames[f];
    // The fewest a frame can have is start, INT release and end. The assertion also guards the
    // fixed indices below.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().what, "Frame start");
    EXPECT_LT(events.front().tStates, 30u);
    EXPECT_EQ(events[1].what, "Set INT line high");
    EXPECT_GE(events[1].tStates, 32u);
    EXPECT_EQ(events.back().what, "Frame end");
    EXPECT_GE(events.back().tStates, kFrameLength);
    // Skips the two opening events and the closing one; whatever lies between must come from the
    // tape.
    for (std::size_t n = 2; n + 1 < events.size(); ++n) {
      if (events[n].what == "Tape Edge") {
        edges.push_back(events[n].total);
      } else {
        EXPECT_EQ(events[n].what, "Start Tape");
        starts.push_back(events[n].total);
      }
    }
  }
  ASSERT_EQ(starts.size(), 1u);
  // The first frame starts at absolute time 0, so the due time can be compared directly. An event
  // fires once the current instruction is done, hence the margin of 30.
  EXPECT_GE(starts[0], 17500u);
  EXPECT_LT(starts[0], 17530u);
  // Edges every 3000 T-states after the first; the lateness correction stops
  // each edge's lateness (up to one instruction) from adding up.
  ASSERT_EQ(edges.size(), 60u);
  EXPECT_GT(edges[0], starts[0]);
  for (std::size_t k = 1; k < edges.size(); ++k) {
    // Each edge is measured against the first, not its neighbour, so a steady drift would show:
    // edge 59 should come 177,000 T-states after edge 0. The values are signed because an edge may
    // fall slightly before its ideal time, and an unsigned difference would wrap.
    const auto ideal = static_cast<std::int64_t>(edges[0] + 3000 * k);
    EXPECT_LE(std::abs(static_cast<std::int64_t>(edges[k]) - ideal), 30) << "edge " << k;
  }
  // The tape sound followed every edge, alternating the level.
  ASSERT_EQ(tapeSound.levels.size(), 60u);
  for (std::size_t k = 0; k < tapeSound.levels.size(); ++k) {
    EXPECT_EQ(tapeSound.levels[k].level, k % 2 == 0 ? 1000 : 0) << "edge " << k;
  }
  EXPECT_EQ(tapeSound.frameStarts, 50);
  EXPECT_EQ(tapeSound.frameEnds, 50);
  EXPECT_EQ(tapeSound.frameLength, kFrameLength);
  EXPECT_EQ(host.frameDurations, 50);
  EXPECT_EQ(host.playbackFrameEnds, 50);
  // INT goes low at each frame end and is taken early in the next frame.
  EXPECT_EQ(machine.cpu().interruptsAccepted, 49);
  // Every write aimed at the ROM was discarded.
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), machine.GetROMs()[0].image.begin()));
  if (param.layout == Layout::spectrum128) {
    // With port 0x7FFD each pass of the loop writes the paging register, so the map has to be
    // refreshed thousands of times during the run.
    EXPECT_GT(machine.mapUpdates, 10000);
  }
}

// Port 0x00FE is the ULA's, so that case leaves the memory map alone, while 0x7FFD makes the loop
// switch RAM banks as it runs.
INSTANTIATE_TEST_SUITE_P(Layouts, FiftyFrames,
                         ::testing::Values(FrameCase{"spectrum48", Layout::spectrum48, 0x00FE},
                                           FrameCase{"spectrum128", Layout::spectrum128, 0x7FFD}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fixture for firing events by hand: tests set the CPU's counter themselves and call the
// scheduler, with no program running. The members' order matters, since the machine is built from
// the host and the deck from the machine. The tape sound belongs to the machine; the fixture keeps
// only a plain pointer for reading it.
class MachineEventsTest : public ::testing::Test {
 protected:
  MachineEventsTest() {
    machine.diary = &diary;
    machine.SetTapeDeck(&deck);
    auto sound = std::make_unique<FakeTapeSound>();
    tapeSound = sound.get();
    machine.InstallTapeSound(std::move(sound));
  }
  // Lets the frame's first events fire, so that a test sees only its own.
  void Settle() {
    // T-state 100 is past both the frame start and the INT release, and far short of the frame
    // end.
    machine.GetZ80().tStates = 100;
    machine.GetScheduler().DispatchUntil(100);
    diary.clear();
  }
  // Fires the machine's "Tape Edge" event at the CPU's current T-state.
  void FireTapeEdge() {
    glimz80::Z80& cpu = machine.GetZ80();
    const std::uint32_t at = cpu.tStates;
    // The counter steps back by one so that the edge is scheduled for a moment still ahead, then
    // returns so that the edge fires exactly when due. The counter must be at least 1 on entry, or
    // the subtraction wraps.
    cpu.tStates = at - 1;
    machine.GetScheduler().Schedule(machine.GetEventIds().tapeEdge, at, false);
    cpu.tStates = at;
    machine.GetScheduler().DispatchUntil(at);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Happening& h : diary) names.push_back(h.what);
    return names;
  }

  FakeHost host;
  TestMachine machine{host, Layout::flat};
  FakeTapeDeck deck{machine, 1000, 1000};
  FakeTapeSound* tapeSound = nullptr;
  Diary diary;
};

// Ids are given out from 1 in order of registration, so registering another event ahead of these
// would shift them all. The extra one registered at the end gets 6.
TEST_F(MachineEventsTest, TheFiveEventsAreRegisteredFirst) {
  const Machine::EventIds& ids = machine.GetEventIds();
  const EventScheduler& scheduler = machine.GetScheduler();
  EXPECT_EQ(ids.setINTLineHigh, 1u);
  EXPECT_EQ(ids.frameStart, 2u);
  EXPECT_EQ(ids.frameEnd, 3u);
  EXPECT_EQ(ids.tapeEdge, 4u);
  EXPECT_EQ(ids.startTape, 5u);
  EXPECT_EQ(scheduler.GetEventName(1), "Set INT line high");
  EXPECT_EQ(scheduler.GetEventName(2), "Frame start");
  EXPECT_EQ(scheduler.GetEventName(3), "Frame end");
  EXPECT_EQ(scheduler.GetEventName(4), "Tape Edge");
  EXPECT_EQ(scheduler.GetEventName(5), "Start Tape");
  EXPECT_EQ(machine.GetScheduler().RegisterEvent("Generate NMI", EventHandler()), 6u);
}

// The counter is 112 past the frame length of 69,888. Total time is the absolute count plus the
// counter minus the reference, so lowering both counter and reference by one frame leaves it
// unchanged.
TEST_F(MachineEventsTest, FrameEndCarriesTheOvershootWithoutMovingTheAbsoluteTime) {
  glimz80::Z80& cpu = machine.GetZ80();
  cpu.tStates = 70000;
  machine.AddAbsoluteTStates(5 * std::uint64_t{kFrameLength} + 70000);
  machine.SetTStateReference(70000);
  const std::uint64_t before = machine.GetTotalTStates();
  EXPECT_TRUE(machine.GetScheduler().DispatchUntil(70000));
  EXPECT_EQ(cpu.tStates, 112u);
  EXPECT_EQ(machine.GetTStateReference(), 112u);
  EXPECT_EQ(machine.GetTotalTStates(), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Frame start", "Set INT line high", "Frame end"}));
  EXPECT_EQ(tapeSound->frameStarts, 1);
  EXPECT_EQ(tapeSound->frameEnds, 1);
  EXPECT_EQ(host.playbackFrameEnds, 1);
  EXPECT_EQ(host.frameDurations, 1);
}

TEST_F(MachineEventsTest, SetFrameTStatesPositionsTheFrameAndKeepsTheAbsoluteCount) {
  machine.AddAbsoluteTStates(1'000'000);
  // Whole frames are dropped from the given value: 69,888 becomes 0, 69,887 stays as it is, and
  // 140,000 leaves 224.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {69888, 0}, {100, 100}, {69887, 69887}, {2 * 69888 + 224, 224}};
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    machine.SetFrameTStates(given);
    EXPECT_EQ(machine.GetZ80().tStates, expected);
    EXPECT_EQ(machine.GetTStateReference(), expected);
    EXPECT_EQ(machine.GetAbsoluteTStates(), 1'000'000u);
  }
}

TEST_F(MachineEventsTest, TheTapeStartsFourSecondsLater) {
  deck.state.paused = true;
  machine.ScheduleTapeStart(4.0f);
  const EventScheduler::Entry& entry = machine.GetScheduler().GetEntries().back();
  EXPECT_EQ(entry.id, machine.GetEventIds().startTape);
  // Four seconds at 3.5 million T-states a second. The entry lies many frames ahead, so it must
  // stay pending and come nearer by one frame length at each frame end.
  EXPECT_EQ(entry.dueTime, 14'000'000u);
  EXPECT_FALSE(entry.repeating);
  // 200 frames of 69,888 and 22,400 T-states more.
  for (int frame = 0; frame < 200; ++frame) ASSERT_TRUE(machinetest::SimulateFrame(machine));
  diary.clear();
  machine.GetZ80().tStates = 22400;
  machine.GetScheduler().DispatchUntil(22400);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Frame start", "Set INT line high", "Start Tape"}));
  EXPECT_EQ(diary.back().tStates, 22400u);
  EXPECT_FALSE(deck.state.paused);
}

// The diary gets "Start Tape" only when the tape really resumes, so an empty diary means the event
// left the deck alone.
TEST_F(MachineEventsTest, StartTapeResumesOnlyAPausedActiveTape) {
  struct Case {
    const char* what;
    bool paused;
    TapePhase phase;
    bool resumes;
  };
  const Case cases[] = {
      {"paused in its pilot", true, TapePhase::pilot, true},
      {"paused in a pause", true, TapePhase::pause, true},
      {"already playing", false, TapePhase::pilot, false},
      {"stopped", true, TapePhase::stopped, false},
      {"stopped by a block", true, TapePhase::stopped_by_block, false},
      {"recording", true, TapePhase::recording, false},
  };
  Settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    diary.clear();
    // Both fields are set afresh for each case because a resume clears the paused flag.
    deck.state.paused = c.paused;
    deck.state.phase = c.phase;
    machine.ScheduleTapeStart(0.0f);  // the next T-state
    machine.GetZ80().tStates += 1;
    machine.GetScheduler().DispatchUntil(machine.GetZ80().tStates);
    EXPECT_EQ(Names(), c.resumes ? std::vector<std::string>{"Start Tape"} : std::vector<std::string>{});
  }
  machine.SetTapeDeck(nullptr);  // no deck: nothing to do
  // Nothing is asserted here; the event only has to get through with no deck to act on.
  machine.ScheduleTapeStart(0.0f);
  machine.GetZ80().tStates += 1;
  machine.GetScheduler().DispatchUntil(machine.GetZ80().tStates);
}

// Separates three effects of an edge: counting it, toggling the EAR level and letting the deck
// move on. The paused csw_pulses case shows that a pause holds back only the last: the pulse is
// still counted and the level still flips.
TEST_F(MachineEventsTest, ATapeEdgeTogglesTheLevelOnlyInSquareWavePhases) {
  struct Case {
    TapePhase phase;
    bool paused;
    bool counts;         // the edge is taken at all
    std::uint8_t level;  // EAR level after the edge (it was 1)
    bool deckMovesOn;
  };
  const Case cases[] = {
      {TapePhase::pilot, false, true, 0, true},
      {TapePhase::data, false, true, 0, true},
      {TapePhase::csw_pulses, true, true, 0, false},
      {TapePhase::pause, false, true, 1, true},
      {TapePhase::direct_recording, false, true, 1, true},
      {TapePhase::zx80_81_pulses, false, true, 1, true},
      {TapePhase::stopped, false, false, 1, false},
      {TapePhase::stopped_by_block, false, false, 1, false},
      {TapePhase::recording, false, false, 1, false},
  };
  Settle();
  machine.GetZ80().tStates = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    diary.clear();
    tapeSound->levels.clear();
    deck.state.phase = c.phase;
    deck.state.paused = c.paused;
    deck.state.earLevel = 1;
    deck.state.pulsesLeft = 7;
    // Zero stands for no previous edge, so a changed value shows that this edge was taken.
    deck.state.lastEdgeTime = 0;
    const std::uint32_t at = machine.GetZ80().tStates;
    FireTapeEdge();
    EXPECT_EQ(deck.state.earLevel, c.level);
    EXPECT_EQ(deck.state.pulsesLeft, c.counts ? 6 : 7);
    EXPECT_EQ(deck.state.lastEdgeTime, c.counts ? machine.GetTotalTStates() : 0u);
    EXPECT_EQ(Names(), c.deckMovesOn ? std::vector<std::string>{"Tape Edge"} : std::vector<std::string>{});
    if (c.counts) {
      ASSERT_EQ(tapeSound->levels.size(), 1u);
      EXPECT_EQ(tapeSound->levels[0].tState, at);
      EXPECT_EQ(tapeSound->levels[0].level, c.level ? 1000 : 0);
    } else {
      EXPECT_TRUE(tapeSound->levels.empty()) << "a stopped tape feeds no sound";
    }
    // Drops an edge the deck may have queued when it moved on, so that the next case starts with
    // none pending.
    machine.GetScheduler().RemoveEvent(machine.GetEventIds().tapeEdge);
    machine.GetZ80().tStates += 10;
  }
}

// Lateness is the time since the previous edge minus the interval asked for. In the first case the
// edge comes at 1000 + 600 = 1600, which is 600 after the last one and so 100 late; at 1480 it is
// 20 early.
TEST_F(MachineEventsTest, ATapeEdgeMeasuresItsLateness) {
  deck.state.phase = TapePhase::pause;  // no toggling, nothing else in the way
  // While paused the deck doesn't move on, so it can't alter the measured values before they are
  // checked.
  deck.state.paused = true;
  struct Case {
    const char* what;
    std::uint64_t absolute;  // the absolute count up to the reference
    std::uint32_t reference, tStates;
    std::uint64_t lastEdge;
    std::int32_t interval;
    std::int32_t lateness;  // expected
  };
  const Case cases[] = {
      {"100 late", 1000, 0, 600, 1000, 500, 100},
      {"20 early", 1000, 0, 480, 1000, 500, -20},
      {"first edge", 1000, 0, 600, 0, 500, 55},  // no previous edge: the lateness stays
      {"at time 0", 0, 40, 40, 900, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A value that none of the calculations gives, so it shows whether the lateness was left
    // untouched.
    deck.state.lateness = 55;
    deck.state.lastEdgeTime = c.lastEdge;
    deck.state.lastInterval = c.interval;
    // Brings the count to the case's value by adding the difference. Going from 1000 down to 0
    // relies on unsigned wraparound, which makes the addition act as a subtraction.
    machine.AddAbsoluteTStates(c.absolute - machine.GetAbsoluteTStates());
    machine.SetTStateReference(c.reference);
    machine.GetZ80().tStates = c.tStates;
    FireTapeEdge();
    EXPECT_EQ(deck.state.lateness, c.lateness);
    EXPECT_EQ(deck.state.lastEdgeTime, c.absolute + (c.tStates - c.reference));
  }
}

}  // namespace
