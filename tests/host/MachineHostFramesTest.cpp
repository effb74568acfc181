// Frame pacing against a clock held by the test, and the frame loop's stops:
// a breakpoint in the middle of a frame and the DD/FD prefix guard.
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "foundation/SettingsGuard.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaState.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

namespace {

using hosttest::FlatMachine;
using hosttest::Ms;
using hosttest::N;
using hosttest::ObserverLog;

class MachineHostFramesTest : public ::testing::Test {
 protected:
  MachineHostFramesTest() {
    hosttest::UseSpectrumROMs();
    SettingsStore::Instance().EmulationSpeedPercent = 100;
    SettingsStore::Instance().TapeUnthrottledLoad = false;
  }

  // Ticks at the times (milliseconds); which of them ran a frame.
  std::vector<bool> Ticks(std::initializer_list<double> times) {
    std::vector<bool> ran;
    for (const double t : times) {
      clock.now = Ms(t);
      ran.push_back(host.Update(clock.now));
    }
    return ran;
  }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  hosttest::FakeClock clock;
  MachineHost host{nullptr, clock.Source(), 1234};
};

TEST_F(MachineHostFramesTest, ThrottledFramesFollowTheClock) {
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  EXPECT_EQ(Ticks({0, 10, 20, 25, 40}), (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(host.GetFramesRun(), 3u);
  EXPECT_EQ(host.GetNextFrameTime(), Ms(60));

  // A stall: one frame runs, the missed ones are dropped, not caught up.
  EXPECT_EQ(Ticks({95}), std::vector<bool>{true});
  EXPECT_EQ(host.GetNextFrameTime(), Ms(100));
  EXPECT_EQ(Ticks({99, 100, 110}), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(host.GetFramesRun(), 5u);
}

TEST_F(MachineHostFramesTest, SpeedSettingSetsTheInterval) {
  struct Case {
    std::int32_t percent;
    std::int64_t intervalNs;
  };
  const Case cases[] = {{100, Ms(20)}, {0, Ms(20)}, {200, Ms(10)}, {300, 6'666'000}, {1, Ms(2000)},
                        {100000, 20'000}, {500000, 20'000}};
  for (const Case& c : cases) {
    SettingsStore::Instance().EmulationSpeedPercent = c.percent;
    MachineHost paced(nullptr, clock.Source(), 1);
    paced.CreateMachine(Model::spectrum_48k);
    EXPECT_TRUE(paced.Update(Ms(1000)));
    EXPECT_EQ(paced.GetNextFrameTime(), Ms(1000) + c.intervalNs) << c.percent;
    EXPECT_FALSE(paced.Update(Ms(1000) + c.intervalNs - 1)) << c.percent;
    EXPECT_TRUE(paced.Update(Ms(1000) + c.intervalNs)) << c.percent;
  }
}

TEST_F(MachineHostFramesTest, UnthrottledRunsAFrameEveryTick) {
  host.CreateMachine(Model::spectrum_48k);
  host.SetThrottle(false);
  EXPECT_EQ(Ticks({0, 1, 2, 3}), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(host.GetNextFrameTime(), Ms(20));  // unchanged by ticks before it
  EXPECT_EQ(Ticks({47}), std::vector<bool>{true});
  EXPECT_EQ(host.GetNextFrameTime(), Ms(60));  // the first boundary after the tick
}

TEST_F(MachineHostFramesTest, PlayingTapeRunsUnpacedOnlyWithUnthrottledLoading) {
  host.tapeAutoLoad = false;
  host.CreateMachine(Model::spectrum_48k);
  ASSERT_EQ(host.LoadDataSource(tapetest::MemorySource(tapetest::BasicAndCodeTap(), "game.tap"), false),
            Status::ok);
  CassetteDeck& deck = host.GetDeck();
  deck.Play();
  ASSERT_TRUE(deck.IsActive());

  EXPECT_EQ(Ticks({0, 1, 2}), (std::vector<bool>{true, false, false}));
  host.EditSettings().TapeUnthrottledLoad = true;
  EXPECT_EQ(Ticks({3, 4, 5}), (std::vector<bool>{true, true, true}));
  deck.Pause();
  EXPECT_EQ(Ticks({6, 7}), (std::vector<bool>{false, false}));
  deck.Stop();
  EXPECT_EQ(Ticks({8, 20}), (std::vector<bool>{false, true}));
}

TEST_F(MachineHostFramesTest, PausedSpectrumAdvancesFlashAtThePacedRate) {
  host.pauseOnCreation = true;
  host.CreateMachine(Model::spectrum_48k);
  ASSERT_TRUE(host.IsPaused());
  const std::uint64_t before = host.GetMachine()->GetTotalTStates();
  EXPECT_EQ(Ticks({0, 10, 20}), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(host.GetFramesRun(), 2u);
  EXPECT_EQ(host.GetMachine()->GetTotalTStates(), before);  // nothing executed

  // A machine that does not update while paused ticks without result.
  hosttest::UseFlatMachines(host);
  host.CreateMachine(Model::zx81);
  EXPECT_EQ(Ticks({40, 60}), (std::vector<bool>{false, false}));
}

TEST_F(MachineHostFramesTest, HostWithoutMachineStillFlushesNotifications) {
  ObserverLog observer(host);
  host.DeferNotification(ObserverEvent::MemoryChanged, 0);
  EXPECT_FALSE(host.Update(0));
  EXPECT_EQ(observer.notes, std::vector{N(ObserverEvent::MemoryChanged, 0)});
}

// A frame with 69888 T-states holds a loop; a breakpoint in it stops the
// CPU part-way. After the pause the next tick finishes that same frame.
TEST_F(MachineHostFramesTest, BreakpointMidFrameResumesTheSameFrame) {
  hosttest::UseFlatMachines(host);
  auto* machine = static_cast<FlatMachine*>(host.CreateMachine(Model::spectrum_48k));
  ASSERT_NE(machine, nullptr);
  // 0x8000: LD B,0 / loop: DJNZ loop / NOP (breakpoint) / JR $
  machine->Put(0x8000, {0x06, 0x00, 0x10, 0xFE, 0x00, 0x18, 0xFE});
  machine->GetZ80().pc = 0x8000;
  Machine::Breakpoint breakpoint;
  breakpoint.address.address = 0x8004;
  const std::uint32_t id = machine->AddBreakpoint(breakpoint);
  machine->UpdateBreakpointFlags();
  ASSERT_NE(id, 0u);

  ObserverLog observer(host);
  EXPECT_TRUE(host.Update(0));
  EXPECT_TRUE(host.IsPaused());
  EXPECT_EQ(observer.notes, (std::vector{N(ObserverEvent::PauseChanged, 1),
                                         N(ObserverEvent::BreakpointHit, static_cast<std::int32_t>(id))}));
  const std::uint64_t stoppedAt = machine->GetTotalTStates();
  // 7 T-states for LD B,0 and 255 taken DJNZ of 13 plus the last of 8.
  EXPECT_EQ(stoppedAt, 7u + 255u * 13u + 8u);
  EXPECT_NE(machine->GetScheduler().GetCursor(), 0u);

  host.Pause(false);
  EXPECT_TRUE(host.Update(Ms(20)));
  // The frame ended at its own length: it was not started again.
  EXPECT_EQ(machine->GetScheduler().GetCursor(), 0u);
  EXPECT_GE(machine->GetTotalTStates(), FlatMachine::kFrameLength);
  EXPECT_LT(machine->GetTotalTStates(), FlatMachine::kFrameLength + 16);
  EXPECT_FALSE(host.IsPaused());
}

// 65,536 prefixes in a row: the frame still completes, the user hears of it
// once and the host pauses from the next tick.
TEST_F(MachineHostFramesTest, PrefixLoopPausesWithOneMessage) {
  hosttest::UseFlatMachines(host);
  auto* machine = static_cast<FlatMachine*>(host.CreateMachine(Model::spectrum_48k));
  ASSERT_NE(machine, nullptr);
  machine->Put(0x0000, std::vector<std::uint8_t>(0x8000, 0xDD));
  machine->Put(0x8000, std::vector<std::uint8_t>(0x8000, 0xFD));
  host.SetThrottle(false);

  ObserverLog observer(host);
  EXPECT_TRUE(host.Update(0));
  EXPECT_TRUE(host.IsPaused());
  EXPECT_EQ(machine->GetScheduler().GetCursor(), 0u);  // the frame ran to its end
  for (int tick = 1; tick < 5; ++tick) host.Update(Ms(20 * tick));
  UserMessage message;
  ASSERT_TRUE(host.PopMessageForUser(message));
  EXPECT_EQ(message.text, "Emulation has been paused due to running 64K's worth of DD/FD prefixes!");
  EXPECT_EQ(message.style, MessageStyle::info);
  EXPECT_FALSE(host.PopMessageForUser(message));
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::PauseChanged), std::vector<std::int32_t>{1});
}

TEST_F(MachineHostFramesTest, FrameDurationsAreRecordedAtEveryFrameEnd) {
  host.CreateMachine(Model::spectrum_48k);
  clock.now = Ms(5);
  host.Update(clock.now);
  clock.now = Ms(30);
  host.Update(clock.now);
  // The clock stands still inside a tick: each frame took no time.
  EXPECT_EQ(std::vector<std::int64_t>(host.GetFrameDurations().begin(), host.GetFrameDurations().end()),
            (std::vector<std::int64_t>{0, 0}));
}

int FrontEndAnswer(lua_State* L) {
  lua_pushinteger(L, 7);
  return 1;
}

// Building the host's Lua state is a cost that a run without scripts need not
// pay: frames, and the questions the front end asks after them, build none.
// The first script builds it complete: the front end's set-up steps run once,
// in order, after the host and os.exit are in place; a step added later runs at once.
TEST_F(MachineHostFramesTest, TheLuaStateIsBuiltByTheFirstScriptWithTheFrontEndsSteps) {
  static const luaL_Reg kFrontEndFunctions[] = {{"front_end_answer", FrontEndAnswer}, {nullptr, nullptr}};
  LuaInterface& lua = host.GetLua();
  std::vector<std::string> steps;
  lua.AddSetUpStep([&](LuaInterface& built) {
    lua_State* L = built.State()->Main();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(GetHostFromLua(L), &host);
    EXPECT_EQ(lua_getglobal(L, "glim"), LUA_TTABLE);
    lua_pop(L, 1);
    built.AddGlimFunctions(kFrontEndFunctions);
    steps.push_back("functions");
  });
  lua.AddSetUpStep([&](LuaInterface&) { steps.push_back("second"); });

  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  EXPECT_EQ(Ticks({0, 20, 40}), (std::vector<bool>{true, true, true}));
  EXPECT_NE(host.GetMachine()->GetTotalTStates(), 0u);
  EXPECT_FALSE(lua.ExitCode());
  EXPECT_EQ(lua.BuiltState(), nullptr);
  EXPECT_TRUE(steps.empty());

  EXPECT_EQ(host.RunScriptText("assert(glim.front_end_answer() == 7)"), LUA_OK);
  ASSERT_NE(lua.BuiltState(), nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"functions", "second"}));
  EXPECT_EQ(host.RunScriptText("os.exit(3)"), LUA_ERRRUN);
  EXPECT_EQ(lua.ExitCode(), 3);

  lua.AddSetUpStep([&](LuaInterface&) { steps.push_back("late"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"functions", "second", "late"}));
}

}  // namespace
