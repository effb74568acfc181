// The host object: construction, the user-message queue, observer
// notifications, machine creation with its guards, and run control.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "HostTestSupport.h"
#include "foundation/EnumTexts.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "foundation/SettingsGuard.h"
#include "machine/SpectrumState.h"
#include "scripting/lua/TestSets.h"
#include "tape/CassetteDeck.h"

namespace {

using hosttest::N;
using hosttest::ObserverLog;

class MachineHostTest : public ::testing::Test {
 protected:
  MachineHostTest() { hosttest::UseSpectrumROMs(); }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  MachineHost host{nullptr};
};

TEST_F(MachineHostTest, NewHostIsPausedThrottledSilentAndWithoutMachine) {
  MachineHost other(nullptr);
  EXPECT_GE(host.GetInstanceId(), 1);
  EXPECT_NE(host.GetInstanceId(), other.GetInstanceId());
  EXPECT_TRUE(host.IsPaused());
  EXPECT_TRUE(host.IsThrottled());
  EXPECT_FALSE(host.IsMuted());
  EXPECT_EQ(host.GetModel(), Model::none);
  EXPECT_EQ(host.GetMachine(), nullptr);
  EXPECT_EQ(host.audioBuffer, std::vector<std::int16_t>(882, 0));
  EXPECT_FALSE(host.HasInputRecord());
}

// Host numbers and machine configuration stamps come from one process-wide
// sequence, so a host's number never equals any machine's stamp (in a fresh
// process the fixture's host and its first machine would both hold 1 if they
// counted apart).
TEST_F(MachineHostTest, HostNumbersAndMachineStampsShareOneSequence) {
  Machine* machine = host.CreateMachine(Model::spectrum_48k);
  ASSERT_NE(machine, nullptr);
  EXPECT_NE(static_cast<std::uint32_t>(host.GetInstanceId()), machine->GetPeripheralConfigStamp());

  const std::uint32_t before = Machine::TakeSequenceNumber();
  MachineHost other(nullptr);
  const std::uint32_t after = Machine::TakeSequenceNumber();
  EXPECT_EQ(static_cast<std::uint32_t>(other.GetInstanceId()), before + 1);
  EXPECT_EQ(after, before + 2);
}

TEST_F(MachineHostTest, QueueHoldsElevenMessagesAndDropsTheTwelfthWithALogLine) {
  for (int i = 1; i <= 12; ++i) host.MessageForUser("message " + std::to_string(i), MessageStyle::warning, i);
  EXPECT_EQ(host.GetQueuedMessageCount(), 11u);
  EXPECT_EQ(hosttest::HostLines(log, 1),
            std::vector<std::string>{"[HOST] MessageForUser discarded - currently 11 in queue."});
  EXPECT_EQ(hosttest::HostLines(log, 0), std::vector<std::string>{"[HOST]   Message: message 12"});

  // Taken oldest first, each with its own style and extra value.
  UserMessage out;
  for (int i = 1; i <= 11; ++i) {
    ASSERT_TRUE(host.PopMessageForUser(out));
    EXPECT_EQ(out.text, "message " + std::to_string(i));
    EXPECT_EQ(out.extra, i);
  }
  out.text = "untouched";
  EXPECT_FALSE(host.PopMessageForUser(out));
  EXPECT_EQ(out.text, "untouched");

  // Room again once taken.
  host.MessageForUser("again", MessageStyle::info, 0);
  EXPECT_EQ(host.GetQueuedMessageCount(), 1u);
}

TEST_F(MachineHostTest, MessageLinesAreJoinedWithoutLeadingOrTrailingLineFeeds) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{"a", "b"}, "a\nb"}, {{"", "b"}, "b"}, {{"a", "", "b"}, "a\n\nb"}, {{}, ""}, {{"a", ""}, "a\n"}};
  for (const Case& c : cases) {
    host.MessageLinesForUser(c.lines);
    UserMessage out;
    ASSERT_TRUE(host.PopMessageForUser(out));
    EXPECT_EQ(out.text, c.text) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(out.style, MessageStyle::error);
  }
}

// The notifications each host operation sends, with their values.
TEST_F(MachineHostTest, ObserversHearEachOperationWithItsValue) {
  ObserverLog observer(host);
  struct Step {
    const char* what;
    std::function<void()> action;
    std::vector<ObserverLog::Note> expected;
  };
  const Step steps[] = {
      {"pause a paused host without machine", [&] { EXPECT_TRUE(host.Pause(true)); }, {}},
      {"unpause without machine", [&] { EXPECT_TRUE(host.Pause(false)); }, {N(ObserverEvent::PauseChanged, 0)}},
      {"mute without machine stores silently", [&] { host.SetMuted(true); }, {}},
      {"pause again", [&] { EXPECT_FALSE(host.Pause(true)); }, {N(ObserverEvent::PauseChanged, 1)}},
      {"create a 48K from a paused host",
       [&] { ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr); },
       {N(ObserverEvent::PauseChanged, 0), N(ObserverEvent::MachineCreated, 1)}},
      {"create a 128K from a running host",
       [&] { ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr); },
       {N(ObserverEvent::MachineCreated, 2)}},
      {"unmute", [&] { host.SetMuted(false); }, {N(ObserverEvent::MuteChanged, 0)}},
      {"unmute again", [&] { host.SetMuted(false); }, {}},
      {"throttle off", [&] { host.SetThrottle(false); }, {N(ObserverEvent::ThrottleChanged, 0)}},
      {"run a frame now while unthrottled", [&] { host.RunFrameNow(); }, {}},
      {"throttle on", [&] { host.SetThrottle(true); }, {N(ObserverEvent::ThrottleChanged, 1)}},
      {"run a frame now while throttled",
       [&] { host.RunFrameNow(); },
       {N(ObserverEvent::ThrottleChanged, 0), N(ObserverEvent::ThrottleChanged, 1)}},
      {"soft reset", [&] { host.Reset(false); }, {N(ObserverEvent::ResetOrStateLoaded, 0)}},
      {"hard reset builds the same model", [&] { host.Reset(true); }, {N(ObserverEvent::MachineCreated, 2)}},
      {"two deferred pokes, one tick",
       [&] {
         host.DeferNotification(ObserverEvent::MemoryChanged, 0);
         host.DeferNotification(ObserverEvent::MemoryChanged, 0);
         host.DeferNotification(ObserverEvent::DebuggerHexChanged, 0);
         host.Update(0);
       },
       {N(ObserverEvent::DebuggerHexChanged, 0), N(ObserverEvent::MemoryChanged, 0)}},
      {"load of an empty path", [&] { host.LoadFile("", true); }, {N(ObserverEvent::FileLoaded, 2)}},
  };
  for (const Step& step : steps) {
    observer.notes.clear();
    step.action();
    EXPECT_EQ(observer.notes, step.expected) << step.what;
  }
}

TEST_F(MachineHostTest, DestroyingTheMachineDropsDeferredNotifications) {
  ObserverLog observer(host);
  host.CreateMachine(Model::spectrum_48k);
  host.DeferNotification(ObserverEvent::MemoryChanged, 0);
  host.DestroyMachine();
  observer.notes.clear();
  host.Update(0);
  EXPECT_TRUE(observer.notes.empty());
}

TEST_F(MachineHostTest, RefusedCreationsKeepTheCurrentMachine) {
  ObserverLog observer(host);
  Machine* first = host.CreateMachine(Model::spectrum_48k);
  ASSERT_NE(first, nullptr);
  observer.notes.clear();

  // Values that are no model with a machine class.
  for (const Model model : {Model::none, static_cast<Model>(42)}) {
    EXPECT_EQ(host.CreateMachine(model), nullptr) << static_cast<int>(model);
    EXPECT_EQ(host.MakeMachine(model), nullptr) << static_cast<int>(model);
    EXPECT_EQ(host.GetMachine(), first);
  }
  EXPECT_TRUE(observer.notes.empty());
  EXPECT_FALSE(hosttest::HostLines(log, 1).empty());

  // Inside a breakpoint's snippet: creation, hard reset and loading are refused.
  log.lines.clear();
  host.ChangeBreakpointSnippetDepth(1);
  EXPECT_EQ(host.CreateMachine(Model::spectrum_128k), nullptr);
  host.Reset(true);
  EXPECT_EQ(host.GetMachine(), first);
  EXPECT_EQ(hosttest::HostLines(log, 1),
            std::vector<std::string>(2, "[HOST] A machine creation has been prevented: probably an attempt to "
                                        "change the current machine in a snippet run by a breakpoint"));
  host.loadReport.lines = {"stale"};
  EXPECT_EQ(host.LoadFile("game.tap", true), Status::prohibited);
  EXPECT_EQ(host.GetLastLoadStatus(), Status::prohibited);
  EXPECT_EQ(host.GetLastFileClass(), FileClass::unknown);
  EXPECT_TRUE(host.loadReport.lines.empty());
  EXPECT_TRUE(observer.notes.empty());

  // Run directly (not by a breakpoint), a change is allowed.
  host.ChangeBreakpointSnippetDepth(-1);
  EXPECT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
  EXPECT_EQ(host.GetModel(), Model::spectrum_128k);
}

TEST_F(MachineHostTest, AMachineThatThrowsWhileBeingBuiltBecomesALoggedFailure) {
  host.SetMachineFactory([](Model, MachineHostServices&) -> std::unique_ptr<Machine> {
    throw std::runtime_error("no memory for RAM");
  });
  ObserverLog observer(host);
  EXPECT_EQ(host.CreateMachineWithDefaultPeripherals(Model::spectrum_48k), nullptr);
  EXPECT_EQ(host.GetMachine(), nullptr);
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::MachineCreated), std::vector<std::int32_t>{});
  EXPECT_EQ(hosttest::HostLines(log, 2),
            std::vector<std::string>{"[HOST] Unable to create machine ZX Spectrum 48k: no memory for RAM"});
}

TEST_F(MachineHostTest, PauseOnCreationPausesTheNewMachine) {
  host.pauseOnCreation = true;
  host.Pause(false);
  ObserverLog observer(host);
  host.CreateMachine(Model::spectrum_16k);
  EXPECT_TRUE(host.IsPaused());
  EXPECT_EQ(observer.notes, (std::vector{N(ObserverEvent::PauseChanged, 1), N(ObserverEvent::MachineCreated, 0)}));
}

// While a test set is open a new machine runs whatever PauseOnCreation says,
// with a warning; once the sets have ended the setting holds again.
TEST_F(MachineHostTest, PauseOnCreationGivesWayWhileATestSetIsOpen) {
  host.pauseOnCreation = true;
  host.TestSetsSlot() = std::make_unique<TestSets>();
  TestSets& sets = *host.TestSetsSlot();
  sets.BeginSet("outer");
  host.Pause(true);
  ObserverLog observer(host);
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  EXPECT_FALSE(host.IsPaused());
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::PauseChanged), std::vector<std::int32_t>{0});
  EXPECT_EQ(hosttest::HostLines(log, 1),
            std::vector<std::string>{
                "[HOST] PauseOnCreation is being ignored as tests are underway (otherwise results could be affected)"});

  sets.EndSet();
  log.lines.clear();
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  EXPECT_TRUE(host.IsPaused());
  EXPECT_TRUE(hosttest::HostLines(log, 1).empty());
}

// Every model describes the RAM a program can address, and the state
// report's "RAM Top" is the layout's top; the 128K family names the paged
// window at 0xC000 with the page shown there now.
TEST_F(MachineHostTest, EveryModelDescribesItsAddressableRAM) {
  host.EditSettings().ZX81RAMSize = 1;
  host.EditSettings().JupiterRAMSize = 3;
  using Window = MemoryLayout::PagedWindow;
  const Window pagedAt0 = {.start = 0xC000, .length = 0x4000, .currentPage = 0, .pageCount = 8};
  struct Case {
    Model model;
    MemoryLayout layout;
  };
  const Case cases[] = {
      {Model::spectrum_16k, {.start = 0, .top = 0x7FFF, .paged = std::nullopt}},
      {Model::spectrum_48k, {.start = 0, .top = 0xFFFF, .paged = std::nullopt}},
      {Model::spectrum_128k, {.start = 0, .top = 0xFFFF, .paged = pagedAt0}},
      {Model::spectrum_plus2, {.start = 0, .top = 0xFFFF, .paged = pagedAt0}},
      {Model::spectrum_plus2A, {.start = 0, .top = 0xFFFF, .paged = pagedAt0}},
      {Model::spectrum_plus3, {.start = 0, .top = 0xFFFF, .paged = pagedAt0}},
      {Model::zx80, {.start = 0, .top = 0x7FFF, .paged = std::nullopt}},
      {Model::zx81, {.start = 0, .top = 0x43FF, .paged = std::nullopt}},
      {Model::ace, {.start = 0, .top = 0x3FFF, .paged = std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utils::GetModelName(c.model));
    Machine* machine = host.CreateMachine(c.model);
    ASSERT_NE(machine, nullptr);
    const MemoryLayout layout = machine->GetMemoryLayout();
    EXPECT_EQ(layout.start, c.layout.start);
    EXPECT_EQ(layout.top, c.layout.top);
    EXPECT_EQ(layout.paged, c.layout.paged);
    std::vector<std::string> report;
    machine->DumpState(report);
    const std::string ramTop = "RAM Top: " + utils::Hex16(c.layout.top);
    EXPECT_TRUE(std::any_of(report.begin(), report.end(),
                            [&](const std::string& line) { return line.find(ramTop) != std::string::npos; }))
        << "no \"" << ramTop << "\" in the state report";
  }
  // The window follows the paging.
  Machine* machine = host.CreateMachine(Model::spectrum_128k);
  machine->GetSpectrumState()->WritePort7FFD(0x03);
  ASSERT_TRUE(machine->GetMemoryLayout().paged.has_value());
  EXPECT_EQ(machine->GetMemoryLayout().paged->currentPage, 3);
}

TEST_F(MachineHostTest, PeripheralsComeFromTheSetOrTheRememberedDefaults) {
  const auto fuller = PeripheralType::fuller_box;
  const std::uint32_t fullerBit = 1u << static_cast<std::uint32_t>(fuller);

  SettingsStore::Instance().ModelPeripherals.clear();
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_48k, {}), nullptr);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), 0u);

  SettingsStore::Instance().ModelPeripherals[Model::spectrum_48k] = fullerBit;
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_48k, {}), nullptr);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), fullerBit);
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_48k, {PeripheralType::none}), nullptr);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), 0u);

  SettingsStore::Instance().ModelPeripherals.clear();
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_48k, {fuller}), nullptr);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), fullerBit);
  host.Reset(true);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), 0u);  // a hard reset takes the defaults
}

TEST_F(MachineHostTest, CreatingAMachineStopsATapeBeingRecordedOnly) {
  host.CreateMachine(Model::spectrum_48k);
  CassetteDeck& deck = host.GetDeck();
  for (const TapePhase phase : {TapePhase::pilot, TapePhase::recording}) {
    deck.GetEdgeState().phase = phase;
    host.CreateMachine(Model::spectrum_48k);
    EXPECT_EQ(deck.GetEdgeState().phase, phase == TapePhase::recording ? TapePhase::stopped : phase);
  }
  deck.GetEdgeState().phase = TapePhase::stopped;
}

}  // namespace
