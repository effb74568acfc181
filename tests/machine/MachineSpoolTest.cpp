/*
 * Checks how a machine types text by itself and how a listing is fed to it line by line. SpoolStep
 * passes a line to TextToKeystrokes, the resulting keys wait in a queue, and GetKeyboardAssistKey
 * gives out the key that is down at each keyboard scan. TypingMachine stands in for the ROM at the
 * other end: Scan takes those keys and collects them into entered lines. Tests of single keys set
 * the readiness scan by scan through Trace, while most spool tests use RunFrames, which does one
 * spool step and then ten scans. Results are read from the recorded lines and conversions, and
 * from the host's messages, notifications and log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MachineTestSupport.h"
#include "foundation/SettingsStore.h"
#include "foundation/SettingsGuard.h"
#include "support/TestData.h"

namespace {

using machinetest::FakeHost;
using machinetest::Layout;
using machinetest::LogCapture;
using machinetest::TestMachine;
using State = Machine::KeyboardAssistState;

// What a scan returns when no key is down.
constexpr std::uint16_t kNoKey = Machine::kNoKey;
constexpr std::uint16_t kEnter = 13;

// A machine whose keys are the characters themselves (Enter is 13) and whose
// ROM the test drives: either by setting `ready` by hand, or through Scan,
// which plays a ROM that takes a held key and stays busy for a few scans.
class TypingMachine : public TestMachine {
 public:
  explicit TypingMachine(FakeHost& host, std::uint32_t mode = 1, Model model = Model::spectrum_48k)
      : TestMachine(host, Layout::flat, model), mode(mode) {}

  // The tests use 0 for no assistance, 1 for keys held until the ROM takes them, and 2 for keys
  // held for a fixed number of scans.
  std::uint32_t GetKeyboardAssistMode() const override { return mode; }
  Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) override {
    // Both records are made before the text is looked at, so a line that fails is counted too. The
    // throttle is noted here because a line is converted just when its turn to be typed comes.
    conversions.push_back(text);
    throttleAtConversion.push_back(GetHost().IsThrottled());
    for (const char c : text) {
      // The keys before the bad character stay in the request, so the caller has to drop the whole
      // request on failure.
      if (c == '~') return Status::bad_param;  // no key for it
      request.keys.push_back(static_cast<std::uint8_t>(c));
    }
    if (request.withEnter) request.keys.push_back(kEnter);
    return Status::ok;
  }
  // Two conditions, so that a test can hold the ROM off by hand or leave it to the countdown in
  // Scan.
  bool IsSystemReadyForKeyboardAssist() override { return ready && busy == 0; }
  std::uint32_t GetKeyboardAssistWaitFrames() override { return wait; }
  int IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) override {
    // 0 means that a line may be entered, 1 that the editor is not ready and 2 that it shows an
    // error. A code is handed over in the last case alone, and may still be empty.
    if (editorState == 2) errorCode = editorError;
    return editorState;
  }
  // Codes from 30 up count as unknown, which lets a test ask for a message without an error text.
  bool IsSystemErrorCode(std::uint8_t code) const override { return code < 30; }
  std::string GetSystemErrorText(std::uint8_t code) const override { return "Report " + std::to_string(code); }
  std::optional<std::string> GetSystemErrorReport() override { return errorReport; }

  // One keyboard scan of the played ROM: a key held while the ROM is ready is
  // taken, and the ROM is busy for three scans; Enter ends a line.
  void Scan() {
    // The key is fetched even while the ROM is busy, because the machine moves on by these calls:
    // it sees that a key was taken and counts its gaps by them.
    const std::uint16_t key = GetKeyboardAssistKey();
    if (busy > 0) {
      --busy;
    } else if (key != kNoKey) {
      // The three busy scans are shorter than the default wait of 5, so the gap between two keys
      // outlasts them.
      busy = 3;
      if (key == kEnter) {
        entered.push_back(editLine);
        editLine.clear();
      } else {
        editLine += static_cast<char>(key);
      }
    }
  }
  // Frames of the host's loop: a spool step, then ten scans.
  void RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      // The step comes before the scans, so a line queued in a frame can already be partly typed
      // in that same frame.
      SpoolStep();
      for (int scan = 0; scan < 10; ++scan) Scan();
    }
  }

  std::uint32_t mode;
  bool ready = true;
  int busy = 0;
  std::uint32_t wait = 5;
  int editorState = 0;
  std::optional<std::uint8_t> editorError;
  std::optional<std::string> errorReport;
  std::vector<std::string> conversions;
  std::vector<bool> throttleAtConversion;
  std::string editLine;
  std::vector<std::string> entered;
};

// The keys returned scan by scan while the ROM's readiness follows `ready`.
std::vector<std::uint16_t> Trace(TypingMachine& machine, const std::vector<bool>& ready) {
  std::vector<std::uint16_t> keys;
  for (const bool r : ready) {
    machine.ready = r;
    keys.push_back(machine.GetKeyboardAssistKey());
  }
  return keys;
}

TEST(MachineKeyboardAssist, HeldUntilTakenWithGapsInTheSpectrumMode) {
  FakeHost host;
  TypingMachine machine(host, 1);
  // In mode 1 the wait is used twice: as the number of ready scans needed before the first key,
  // and as the length of the gap after a key.
  machine.wait = 2;
  ASSERT_EQ(machine.KeyboardAssist("AB", false), Status::ok);
  EXPECT_EQ(machine.GetKeyboardAssistState(), State::waiting_for_ready);
  // The ROM must be ready for two scans in a row; then A is held until the ROM
  // turns busy (has taken it), a gap of two scans, B, and idle at once.
  const std::vector<std::uint16_t> keys = Trace(machine, {true, false, true, true, true, false, true, true, false, true});
  const std::vector<std::uint16_t> expected = {kNoKey, kNoKey, kNoKey, 'A', 'A', kNoKey, kNoKey, 'B', kNoKey, kNoKey};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(machine.GetKeyboardAssistState(), State::idle);
  EXPECT_TRUE(machine.GetKeyboardAssistQueue().empty());
}

TEST(MachineKeyboardAssist, AKeyWhoseTurnComesWhileTheROMIsBusyWaitsForIt) {
  FakeHost host;
  TypingMachine machine(host, 1);
  machine.wait = 1;
  ASSERT_EQ(machine.KeyboardAssist("ABC", false), Status::ok);
  // A is taken; after the gap the ROM is still busy for two scans: B is
  // pressed only once it is ready again, and held until taken; C follows.
  const std::vector<std::uint16_t> keys = Trace(machine, {true, false, false, false, true, true, false, true});
  const std::vector<std::uint16_t> expected = {'A', kNoKey, kNoKey, kNoKey, 'B', 'B', kNoKey, 'C'};
  EXPECT_EQ(keys, expected);
}

// A request queued first goes before the front request while none of its
// keys has been pressed, and after it once one has.
TEST(MachineKeyboardAssist, ARequestQueuedFirstGoesBeforeAnUnstartedOne) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started);
    FakeHost host;
    TypingMachine machine(host, 1);
    machine.wait = 1;
    ASSERT_EQ(machine.KeyboardAssist("AB", false), Status::ok);
    ASSERT_EQ(machine.KeyboardAssist("C", false), Status::ok);
    std::vector<std::uint16_t> keys;
    // A single ready scan presses A without the ROM taking it, which is enough for the request to
    // count as started.
    if (started) keys = Trace(machine, {true});
    EXPECT_EQ(machine.IsKeyboardAssistRequestUnstarted(), !started);
    ASSERT_EQ(machine.KeyboardAssistFirst("X"), Status::ok);
    // A ready scan followed by a busy one presses a key and has it taken. Four pairs cover the
    // four keys and the fifth is spare.
    for (int i = 0; i < 5; ++i) {
      const std::vector<std::uint16_t> more = Trace(machine, {true, false});
      keys.insert(keys.end(), more.begin(), more.end());
    }
    // Each key as it went down, once.
    std::erase(keys, kNoKey);
    // In the started case A is seen on two scans and must count once. Merging equal neighbours is
    // right here because the typed letters all differ.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const std::vector<std::uint16_t> expected =
        started ? std::vector<std::uint16_t>{'A', 'B', 'X', 'C'} : std::vector<std::uint16_t>{'X', 'A', 'B', 'C'};
    EXPECT_EQ(keys, expected);
  }
}

TEST(MachineKeyboardAssist, HeldForFixedScansInTheZX81Mode) {
  FakeHost host;
  TypingMachine machine(host, 2, Model::zx81);
  // In this mode the wait is the time a key is held, not the gap after it.
  machine.wait = 2;
  ASSERT_EQ(machine.KeyboardAssist("AB", false), Status::ok);
  // Nothing happens on the first scan because the ROM is not ready. A is down for scans 2 and 3, B
  // for 5 and 6, each for two scans whether or not the ROM has turned busy, with an empty scan
  // after it.
  const std::vector<std::uint16_t> keys = Trace(machine, {false, true, true, false, true, true, true});
  const std::vector<std::uint16_t> expected = {kNoKey, 'A', 'A', kNoKey, 'B', 'B', kNoKey};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(machine.GetKeyboardAssistState(), State::idle);
}

TEST(MachineKeyboardAssist, ASecondRequestWaitsForTheFirst) {
  for (const std::uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    FakeHost host;
    TypingMachine machine(host, mode);
    // Mode 1 needs a gap longer than the ROM is busy; mode 2 holds each key
    // for one scan only, so that the ROM takes it once.
    machine.wait = mode == 1 ? 5 : 1;
    ASSERT_EQ(machine.KeyboardAssist("A", false), Status::ok);
    ASSERT_EQ(machine.KeyboardAssist("B", true), Status::ok);
    ASSERT_EQ(machine.GetKeyboardAssistQueue().size(), 2u);
    // The limit of 60 scans makes a queue that gets stuck fail the test instead of hanging it.
    for (int i = 0; i < 60 && machine.GetKeyboardAssistState() != State::idle; ++i) machine.Scan();
    // The first request has no Enter, so its A stays on the edit line and the second request goes
    // on from there.
    EXPECT_EQ(machine.entered, std::vector<std::string>{"AB"}) << "Enter ends the second request only";
    EXPECT_EQ(machine.GetKeyboardAssistState(), State::idle);
  }
}

TEST(MachineKeyboardAssist, RefusedRequestsQueueNothing) {
  FakeHost host;
  TypingMachine none(host, 0);
  EXPECT_EQ(none.KeyboardAssist("A", true), Status::unsupported);
  EXPECT_TRUE(none.conversions.empty()) << "no conversion without keyboard assistance";

  TypingMachine machine(host, 1);
  // The A could be typed, but a request is queued whole or not at all.
  EXPECT_EQ(machine.KeyboardAssist("A~", true), Status::bad_param);
  EXPECT_TRUE(machine.GetKeyboardAssistQueue().empty());
  EXPECT_EQ(machine.GetKeyboardAssistState(), State::idle);
  EXPECT_EQ(machine.GetKeyboardAssistKey(), kNoKey);
}

TEST(MachineSpool, FiveLinesAreTypedLineByLineSkippingCommentsBlanksAndCommands) {
  LogCapture log;
  FakeHost host;
  TypingMachine machine(host);
  // The break at the end does not begin a sixth line. The comment, the blank line and the line
  // without a line number are counted but not typed.
  const std::string text = "10 PRINT 1\r\n# a comment\r\n\r\nCLEAR 32767\r\n20 GO TO 10\r\n";
  ASSERT_EQ(machine.Spool(std::string_view(text), false),
            Status::ok);
  EXPECT_TRUE(machine.IsSpooling());

  // One frame has ten scans, too few for the ten characters and Enter, so the first line is still
  // being typed and the second must not have been converted.
  machine.RunFrames(1);
  EXPECT_EQ(machine.conversions, std::vector<std::string>{"10 PRINT 1"}) << "one line per step";
  machine.RunFrames(30);
  EXPECT_EQ(machine.entered, (std::vector<std::string>{"10 PRINT 1", "20 GO TO 10"}));
  EXPECT_FALSE(machine.IsSpooling());
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::ok);
  // Skipped lines keep their numbers, so the log can be matched with the source text. A comment or
  // blank is logged as a line and CLEAR as a command.
  const std::vector<std::string> expected = {
      "[MACH] 5 lines will be spooled",
      "[MACH] Spooling line     1/5: 10 PRINT 1",
      "[MACH] Skipping line     2/5: # a comment",
      "[MACH] Skipping line     3/5: ",
      "[MACH] Skipping cmd.     4/5: CLEAR 32767",
      "[MACH] Spooling line     5/5: 20 GO TO 10",
      "[MACH] Spooling complete",
  };
  EXPECT_EQ(log.Texts(), expected);
}

TEST(MachineSpool, CommandsAreTypedWhenAskedFor) {
  FakeHost host;
  TypingMachine machine(host);
  // With true, lines without a line number are typed as well. The blanks and the tab around them
  // are removed first.
  ASSERT_EQ(machine.SpoolLines({"  CLEAR 32767  ", "\tLOAD \"\""}, true), Status::ok);
  machine.RunFrames(40);
  EXPECT_EQ(machine.entered, (std::vector<std::string>{"CLEAR 32767", "LOAD \"\""}));
}

TEST(MachineSpool, LineBreaksOfEveryKindGiveTheSameLines) {
  const std::pair<const char*, std::size_t> texts[] = {
      {"10 REM A\r\n20 REM B\r\n", 2}, {"10 REM A\n20 REM B\n", 2}, {"10 REM A\r20 REM B", 2},
      {"10 REM A\n20 REM B", 2},       {"10 REM A\n\r20 REM B\n", 3},  // LF CR is two breaks
  };
  // CR LF counts as one break. In the last text LF and CR are two, which puts an empty line
  // between the others: the announced count is 3, but the blank is skipped and the same two lines
  // are entered.
  for (const auto& [text, count] : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    LogCapture log;
    FakeHost host;
    TypingMachine machine(host);
    ASSERT_EQ(machine.Spool(std::string_view(text), false),
              Status::ok);
    machine.RunFrames(40);
    EXPECT_EQ(log.Texts().front(), "[MACH] " + std::to_string(count) + " lines will be spooled");
    EXPECT_EQ(machine.entered, (std::vector<std::string>{"10 REM A", "20 REM B"}));
  }
}

TEST(MachineSpool, NoLinesCompletesAtOnceWithoutSayingSo) {
  LogCapture log;
  FakeHost host;
  TypingMachine machine(host);
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::not_found) << "nothing spooled yet";
  // With nothing to type the spool is over before the first step, so the result is ok at once. The
  // later frames must not add a completion line to the log.
  ASSERT_EQ(machine.Spool(memview(), false), Status::ok);
  EXPECT_FALSE(machine.IsSpooling());
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::ok);
  machine.RunFrames(3);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"[MACH] 0 lines will be spooled"});
}

TEST(MachineSpool, FullSpeedEndsBeforeTheProgramRuns) {
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().gen_spool_at_max_speed = true;
  FakeHost host;
  TypingMachine machine(host);
  // The lower-case run must be recognised, while RUNNER must not be taken for the command.
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1", "run", "RUNNER"}, true), Status::ok);
  // The throttle goes off as soon as the spool is accepted, before a line is typed. The host is
  // told with the value 0, and with 1 when it comes back.
  EXPECT_FALSE(host.throttled);
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications[0].event, Machine::kThrottleChangedEvent);
  EXPECT_EQ(host.notifications[0].value, 0);
  machine.RunFrames(40);
  ASSERT_EQ(machine.throttleAtConversion.size(), 3u);
  EXPECT_FALSE(machine.throttleAtConversion[0]);
  EXPECT_TRUE(machine.throttleAtConversion[1]) << "the throttle is back before RUN is typed";
  // Exactly two: the throttle is not touched again for RUNNER or at the end of the spool.
  ASSERT_EQ(host.notifications.size(), 2u);
  EXPECT_EQ(host.notifications[1].value, 1);
}

TEST(MachineSpool, TheAceRestoresSpeedBeforeItsLastLineOnly) {
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().gen_spool_at_max_speed = true;
  FakeHost host;
  TypingMachine machine(host, 2, Model::ace);
  // Mode 2 with one scan per key, so that the played ROM takes each key once.
  machine.wait = 1;
  // On this model the word RUN does not bring the speed back, so the first line is still typed at
  // full speed. The third is typed throttled because it is the last one.
  ASSERT_EQ(machine.SpoolLines({"RUN", ": GO 1 . ;", "GO"}, true), Status::ok);
  machine.RunFrames(60);
  EXPECT_EQ(machine.throttleAtConversion, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(machine.entered, (std::vector<std::string>{"RUN", ": GO 1 . ;", "GO"}));
}

TEST(MachineSpool, WithoutFullSpeedTheThrottleIsLeftAlone) {
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().gen_spool_at_max_speed = false;
  FakeHost host;
  TypingMachine machine(host);
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1", "RUN"}, true), Status::ok);
  machine.RunFrames(40);
  // The fake host starts throttled, and RUN must not send a notification when there was no full
  // speed to end.
  EXPECT_TRUE(host.throttled);
  EXPECT_TRUE(host.notifications.empty());
}

TEST(MachineSpool, AnEditorErrorCancelsTheSpool) {
  FakeHost host;
  TypingMachine machine(host);
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1", "20 PRINT 2"}, false), Status::ok);
  // Stops at the frame in which the first line is entered, so that the error is in place before
  // the next step can type the second. The limit of 20 frames keeps a failure from looping for
  // ever.
  for (int frame = 0; frame < 20 && machine.entered.empty(); ++frame) machine.RunFrames(1);
  ASSERT_EQ(machine.entered.size(), 1u);
  machine.editorState = 2;
  machine.editorError = 11;
  machine.RunFrames(1);
  EXPECT_FALSE(machine.IsSpooling());
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::cancelled);
  ASSERT_EQ(host.messages.size(), 1u);
  // The number is how many lines have been typed so far: 1 here, and 0 for the second spool below,
  // which meets the error before its first line.
  EXPECT_EQ(host.messages[0].text, "Spooling unable to enter line 1 due to editor showing error: Report 11");
  EXPECT_EQ(host.messages[0].style, MessageStyle::error);

  // A code the machine does not know is left out of the message.
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1"}, false), Status::ok);
  // 200 is not below 30, so the machine does not know it and the message ends without a report.
  machine.editorError = 200;
  machine.RunFrames(1);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[1].text, "Spooling unable to enter line 0 due to editor showing error");
}

TEST(MachineSpool, AnEditorThatIsNotReadyIsWaitedFor) {
  FakeHost host;
  TypingMachine machine(host);
  machine.editorState = 1;
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1"}, false), Status::ok);
  // Waiting has no effect on the spool: no line is converted and none is lost, so typing starts
  // once the state returns to 0.
  machine.RunFrames(5);
  EXPECT_TRUE(machine.conversions.empty());
  EXPECT_TRUE(machine.IsSpooling());
  machine.editorState = 0;
  machine.RunFrames(10);
  EXPECT_EQ(machine.entered, std::vector<std::string>{"10 PRINT 1"});
}

TEST(MachineSpool, ALineThatCannotBeTypedEndsTheSpool) {
  FakeHost host;
  TypingMachine machine(host);
  // The first line is good and is entered before the second one fails, so a bad line is found when
  // its turn comes and not when the spool starts.
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1", "20 PRINT ~"}, false), Status::ok);
  machine.RunFrames(30);
  EXPECT_FALSE(machine.IsSpooling());
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::bad_param);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, "Error spooling line:\" 1\": Bad parameter");
  EXPECT_EQ(host.messages[0].style, MessageStyle::info);
  EXPECT_EQ(machine.entered, std::vector<std::string>{"10 PRINT 1"});
}

TEST(MachineSpool, ANewSpoolStopsTheOldOneAndItsTyping) {
  FakeHost host;
  TypingMachine machine(host);
  ASSERT_EQ(machine.SpoolLines({"10 PRINT 1", "20 PRINT 2"}, false), Status::ok);
  // A step without scans queues the keys of the first line but presses none of them.
  machine.SpoolStep();
  ASSERT_FALSE(machine.GetKeyboardAssistQueue().empty());
  ASSERT_EQ(machine.SpoolLines({"30 STOP"}, false), Status::ok);
  // The old keys must be gone from the queue too, or they would be typed ahead of the new line and
  // end up in it.
  EXPECT_TRUE(machine.GetKeyboardAssistQueue().empty());
  EXPECT_EQ(machine.GetKeyboardAssistState(), State::idle);
  machine.RunFrames(20);
  EXPECT_EQ(machine.entered, std::vector<std::string>{"30 STOP"});

  ASSERT_EQ(machine.SpoolLines({"40 STOP"}, false), Status::ok);
  // Stopped before its first step. The ok read below is thus the result of the spool of 30 STOP
  // that ran to its end.
  machine.StopSpooling();
  EXPECT_FALSE(machine.IsSpooling());
  EXPECT_EQ(machine.GetLastSpoolResult(), Status::ok) << "stopping leaves the last result";
}

TEST(MachineSpool, ASystemErrorIsReportedWhileNotSpooling) {
  FakeHost host;
  TypingMachine machine(host);
  machine.errorReport = "2 Variable not found, 10:1";
  // With no spool running, a step looks for an error report of the system instead and shows it to
  // the user as it stands.
  machine.SpoolStep();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, "2 Variable not found, 10:1");
  EXPECT_EQ(host.messages[0].style, MessageStyle::error);
}

TEST(MachineSpool, FilesAreReadWholeOrRefused) {
  testsupport::TempDir dir;
  FakeHost host;
  TypingMachine machine(host);
  testsupport::WriteAll(dir / "prog.bas", {'1', '0', ' ', 'R', 'E', 'M', '\n'});
  EXPECT_EQ(machine.SpoolFile(dir / "prog.bas", false), Status::ok);
  machine.RunFrames(20);
  EXPECT_EQ(machine.entered, std::vector<std::string>{"10 REM"});

  EXPECT_EQ(machine.SpoolFile(dir / "missing.bas", false), Status::not_found);
  // A directory exists but cannot be read as a file, so it is answered like a missing one.
  EXPECT_EQ(machine.SpoolFile(dir.Path(), false), Status::not_found);
  // One byte over 32 MiB (a sparse file: nothing is really written).
  testsupport::WriteAll(dir / "big.bas", {'1'});
  // The size is one byte over the limit, so the refusal must come from the length of the file and
  // not from what it holds.
  std::filesystem::resize_file(dir / "big.bas", Machine::kMaxSpoolFileSize + 1);
  EXPECT_EQ(machine.SpoolFile(dir / "big.bas", false), Status::too_big);
  EXPECT_FALSE(machine.IsSpooling());
}

}  // namespace
