#include "machine/EventScheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MachineTestSupport.h"

namespace {

using machinetest::FakeHost;
using machinetest::kFrameLength;
using machinetest::Layout;
using machinetest::TestMachine;

// Records every event it is asked to fire, with the CPU's counter and the
// number of frames completed so far.
struct Firing {
  std::string name;
  std::uint32_t tStates;
  int frame;
  friend bool operator==(const Firing&, const Firing&) = default;
};

class EventSchedulerTest : public ::testing::Test {
 public:
  EventScheduler& scheduler() { return machine.GetScheduler(); }
  glimz80::Z80& cpu() { return machine.GetZ80(); }

 protected:
  struct Probe {
    EventSchedulerTest* test;
    std::string name;
    void Fire() { test->fired.push_back({name, test->cpu().tStates, test->frames}); }
  };

  EventSchedulerTest() { scheduler().Clear(); }

  std::uint32_t Register(const std::string& name) {
    probes.push_back(std::make_unique<Probe>(Probe{this, name}));
    return scheduler().RegisterEvent(name, EventHandler::Bind<&Probe::Fire>(probes.back().get()));
  }
  // The frame events as the models schedule them.
  void ScheduleFrameEvents() { machine.ScheduleFrameEvents(); }
  // The CPU has run to `tStates`; dispatch what is due.
  bool RunTo(std::uint32_t tStates) {
    cpu().tStates = tStates;
    return scheduler().DispatchUntil(tStates);
  }
  // Whole frames with the counter jumping from one due time to the next.
  void RunFrames(int count) {
    for (int n = 0; n < count; ++n) {
      ASSERT_TRUE(machinetest::SimulateFrame(machine)) << "frame " << frames;
      ++frames;
    }
  }
  std::vector<std::string> FiredNames() const {
    std::vector<std::string> names;
    for (const Firing& firing : fired) names.push_back(firing.name);
    return names;
  }

  FakeHost host;
  TestMachine machine{host, Layout::flat};
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<Firing> fired;
  int frames = 0;
};

TEST_F(EventSchedulerTest, EqualDueTimesFireInTheOrderTheyWereScheduled) {
  const std::uint32_t a = Register("A"), b = Register("B"), c = Register("C"), d = Register("D");
  scheduler().Schedule(a, 100, false);
  scheduler().Schedule(b, 50, true);
  scheduler().Schedule(c, 100, false);
  scheduler().Schedule(d, 100, true);
  EXPECT_FALSE(RunTo(49));
  EXPECT_TRUE(fired.empty());
  EXPECT_FALSE(RunTo(120));
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"B", "A", "C", "D"}));
  // The one-shots are gone; the repeating entries stay, dispatched.
  ASSERT_EQ(scheduler().GetEntries().size(), 2u);
  EXPECT_EQ(scheduler().GetCursor(), 2u);
}

TEST_F(EventSchedulerTest, SchedulingAnEventAgainMovesItsOnlyEntry) {
  const std::uint32_t a = Register("A");
  const std::uint32_t b = Register("B");
  scheduler().Schedule(a, 100, true);
  scheduler().Schedule(b, 200, true);
  RunTo(150);  // A fires 50 late
  ASSERT_EQ(scheduler().GetEntries()[0].lateWatermark, 50u);

  scheduler().Schedule(a, 300, true);
  ASSERT_EQ(scheduler().GetEntries().size(), 2u);
  const EventScheduler::Entry& moved = scheduler().GetEntries()[1];
  EXPECT_EQ(moved.id, a);
  EXPECT_EQ(moved.dueTime, 300u);
  EXPECT_EQ(moved.lateWatermark, 0u);
  // Taking A out from in front of the cursor moved the cursor back onto B.
  EXPECT_EQ(scheduler().GetCursor(), 0u);
  RunTo(300);
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"A", "B", "A"}));
}

TEST_F(EventSchedulerTest, AOneShotWhoseTimeHasPassedFiresAtTheNextTState) {
  const std::uint32_t edge = Register("Edge");
  cpu().tStates = 500;
  scheduler().Schedule(edge, 900, false);
  for (const std::uint64_t late : {std::uint64_t{500}, std::uint64_t{100}, std::uint64_t{0}}) {
    SCOPED_TRACE(late);
    scheduler().Schedule(edge, late, false);  // replaces the entry at 900
    ASSERT_EQ(scheduler().GetEntries().size(), 1u);
    EXPECT_EQ(scheduler().GetEntries()[0].dueTime, 501u);
  }
  EXPECT_FALSE(RunTo(500));
  EXPECT_TRUE(fired.empty());
  RunTo(501);
  EXPECT_EQ(fired, (std::vector<Firing>{{"Edge", 501, 0}}));
}

TEST_F(EventSchedulerTest, AOneShotNeverLandsAmongTheEntriesAlreadyDispatched) {
  // The counter was moved back below entries that already fired this frame
  // (a snapshot positioning the frame); a one-shot scheduled there still fires
  // at the next dispatch instead of counting as dispatched.
  const std::uint32_t edge = Register("Edge");
  ScheduleFrameEvents();
  RunTo(40);  // frame start and INT high fired
  ASSERT_EQ(scheduler().GetCursor(), 2u);
  cpu().tStates = 10;
  scheduler().Schedule(edge, 20, false);
  EXPECT_EQ(scheduler().GetCursor(), 2u);
  EXPECT_EQ(scheduler().GetEntries()[2].id, edge);
  RunTo(20);
  EXPECT_EQ(fired.back(), (Firing{"Edge", 20, 0}));
}

TEST_F(EventSchedulerTest, AHandlerThatReschedulesItselfKeepsOneEntry) {
  struct Edge {
    EventSchedulerTest* test;
    std::uint32_t id = 0;
    int count = 0;
    void Fire() {
      ++count;
      test->scheduler().Schedule(id, test->cpu().tStates + 1000, false);
    }
  } edge{this};
  edge.id = scheduler().RegisterEvent("Edge", EventHandler::Bind<&Edge::Fire>(&edge));
  scheduler().Schedule(edge.id, 1000, false);
  for (std::uint32_t t = 1000; t <= 10000; t += 1000) RunTo(t);
  EXPECT_EQ(edge.count, 10);
  ASSERT_EQ(scheduler().GetEntries().size(), 1u);
  EXPECT_EQ(scheduler().GetEntries()[0].dueTime, 11000u);
}

TEST_F(EventSchedulerTest, RepeatingEntriesInFrontOfTheCursorWaitForTheNextFrame) {
  const std::uint32_t early = Register("Early");
  const std::uint32_t passed = Register("Passed");
  ScheduleFrameEvents();
  RunTo(40);  // frame start at 0, INT high at 32
  // At 10 it lands in front of INT high, which has fired: counts as done.
  scheduler().Schedule(early, 10, true);
  // At 35 it lands at the cursor (after INT high): fires at the next dispatch
  // although 35 has passed.
  scheduler().Schedule(passed, 35, true);
  RunTo(41);
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"Passed"}));
  fired.clear();
  RunTo(kFrameLength);  // frame end
  ++frames;
  RunTo(50);
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"Early", "Passed"}));
}

TEST_F(EventSchedulerTest, AOneShotAtTheFrameLengthFiresAtTheStartOfTheNextFrame) {
  const std::uint32_t start = Register("Start");
  const std::uint32_t boundary = Register("Boundary");
  ScheduleFrameEvents();
  scheduler().Schedule(start, 0, true);
  scheduler().Schedule(boundary, kFrameLength, false);
  RunFrames(1);
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"Start"}));
  fired.clear();
  RunTo(0);
  EXPECT_EQ(fired, (std::vector<Firing>{{"Start", 0, 1}, {"Boundary", 0, 1}}));
}

TEST_F(EventSchedulerTest, EntriesFarBeyondTheFrameArriveOnTime) {
  // Due times measured from T-state 0 of the current frame: several frames,
  // a minute of tape pause at 3.5 MHz, a ZX81 program's 5 s lead-in at
  // 3.25 MHz with its 65,000 T-state frames.
  struct Case {
    const char* what;
    std::uint32_t frameLength;
    std::uint64_t due;
  };
  const Case cases[] = {
      {"three frames and 777", kFrameLength, 3ull * kFrameLength + 777},
      {"exactly two frames", kFrameLength, 2ull * kFrameLength},
      {"a minute at 3.5 MHz", kFrameLength, 60ull * 3'500'000},
      {"5 s at 3.25 MHz", 65000, 5ull * 3'250'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Timing().frameTStates = c.frameLength;
    ScheduleFrameEvents();
    fired.clear();
    frames = 0;
    cpu().tStates = 0;
    const std::uint32_t id = Register(c.what);
    scheduler().Schedule(id, c.due, false);
    const int wholeFrames = static_cast<int>(c.due / c.frameLength);
    RunFrames(wholeFrames);
    ASSERT_TRUE(fired.empty() || fired.back().name != c.what) << "fired " << fired.back().frame << " frames in";
    RunTo(static_cast<std::uint32_t>(c.due % c.frameLength));
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.back(), (Firing{c.what, static_cast<std::uint32_t>(c.due % c.frameLength), wholeFrames}));
  }
}

TEST_F(EventSchedulerTest, ARepeatingEntryBeyondTheFrameFiresEverySecondFrame) {
  const std::uint32_t slow = Register("Slow");
  ScheduleFrameEvents();
  scheduler().Schedule(slow, kFrameLength + 1000, true);
  RunFrames(6);
  std::vector<int> firedIn;
  for (const Firing& firing : fired) {
    EXPECT_EQ(firing.tStates, 1000u);
    firedIn.push_back(firing.frame);
  }
  EXPECT_EQ(firedIn, (std::vector<int>{1, 3, 5}));
}

TEST_F(EventSchedulerTest, AnEntryScheduledFromACPUHookStopsTheCPUInTime) {
  // A program that writes a port now and then while the frame runs towards
  // its end; the first write schedules an event 100 T-states ahead, which the
  // loop must run to instead of the frame end.
  const std::uint32_t soon = Register("Soon");
  ScheduleFrameEvents();
  std::vector<std::uint8_t> program(0x200, 0x00);  // NOPs
  program[0x100] = 0xD3;                           // OUT (0xFE),A
  program[0x101] = 0xFE;
  program[0x1FD] = 0xC3;  // JP 0x0000
  program[0x1FE] = 0x00;
  program[0x1FF] = 0x00;
  std::copy(program.begin(), program.end(), machine.RAMBytes().begin());
  std::uint32_t scheduledAt = 0;
  machine.cpu().onPortWrite = [&](std::uint16_t, std::uint8_t) {
    if (scheduledAt != 0) return;
    scheduledAt = cpu().tStates;
    scheduler().Schedule(soon, scheduledAt + 100, false);
    EXPECT_EQ(cpu().exitRequested, 1);
    EXPECT_EQ(cpu().stopBreakpointId, 0u);
  };
  ASSERT_EQ(machine.RunFrame(), Machine::FrameStop::frameEnd);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired[0].tStates, scheduledAt + 100);
  EXPECT_LT(fired[0].tStates, scheduledAt + 100 + 4);  // NOPs: at most one instruction late
}

TEST_F(EventSchedulerTest, DispatchBeforeTheNextDueTimeChangesNothing) {
  const std::uint32_t a = Register("A");
  scheduler().Schedule(a, 100, false);
  const std::vector<EventScheduler::Entry> before = scheduler().GetEntries();
  EXPECT_FALSE(RunTo(99));
  EXPECT_TRUE(fired.empty());
  ASSERT_EQ(scheduler().GetEntries().size(), before.size());
  EXPECT_EQ(scheduler().GetEntries()[0].dueTime, 100u);
  EXPECT_EQ(scheduler().GetCursor(), 0u);
}

TEST_F(EventSchedulerTest, RemovingAnEventBeforeTheCursorKeepsTheCursorOnTheSameEntry) {
  const std::uint32_t a = Register("A"), b = Register("B"), c = Register("C");
  scheduler().Schedule(a, 10, true);
  scheduler().Schedule(b, 20, true);
  scheduler().Schedule(c, 30, true);
  RunTo(25);
  ASSERT_EQ(scheduler().GetCursor(), 2u);
  EXPECT_TRUE(scheduler().RemoveEvent(a));
  EXPECT_FALSE(scheduler().RemoveEvent(a));
  EXPECT_EQ(scheduler().GetEntries()[scheduler().GetCursor()].id, c);
}

TEST_F(EventSchedulerTest, AnUnregisteredIdFallsDueWithoutAHandler) {
  const std::uint32_t a = Register("A");
  scheduler().Schedule(a + 7, 10, false);
  scheduler().Schedule(a, 20, false);
  EXPECT_FALSE(RunTo(20));
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(scheduler().GetEntries().empty());
  EXPECT_EQ(scheduler().GetEventName(a + 7), "");
}

TEST_F(EventSchedulerTest, WithoutAnOwnerNothingIsScheduled) {
  EventScheduler lone;
  const std::uint32_t id = lone.RegisterEvent("A", EventHandler());
  EXPECT_EQ(id, 1u);
  lone.Schedule(id, 100, true);
  EXPECT_TRUE(lone.GetEntries().empty());
}

TEST_F(EventSchedulerTest, TextForms) {
  EXPECT_EQ(scheduler().DescribeNextEvent(), "<No more events this frame>");
  ScheduleFrameEvents();
  scheduler().Schedule(99, 40000, false);
  RunTo(10);
  EXPECT_EQ(scheduler().DescribeEvent(1), "->Time:    32. Name: Set INT line high. Id: 1");
  EXPECT_EQ(scheduler().DescribeEvent(2), "  Time: 40000. Name: <missing registered event>. Id: 99");
  EXPECT_EQ(scheduler().DescribeEvent(4), "eventNum 4 out of range (4)");
  EXPECT_EQ(scheduler().DescribeNextEvent(), "Set INT line high (id 1 ) due at 32 ts, in 22 ts");
  std::vector<std::string> lines;
  scheduler().DumpState(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "-----------",
                       "Event State",
                       "-----------",
                       "    Time:     0. Name: Frame start. Id: 2",
                       "  ->Time:    32. Name: Set INT line high. Id: 1",
                       "    Time: 40000. Name: <missing registered event>. Id: 99",
                       "    Time: 69888. Name: Frame end. Id: 3",
                       "  Set INT line high (id 1 ) due at 32 ts, in 22 ts",
                   }));
  RunTo(kFrameLength - 1);
  RunTo(kFrameLength);
  EXPECT_EQ(scheduler().DescribeNextEvent(), "Frame start (id 2 ) due at 0 ts, in 0 ts");
}

}  // namespace
