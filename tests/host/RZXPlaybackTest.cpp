// Input recordings played on the host's machine: recordings that libspectrum
// wrote (through rzxmake) of a 48K typing a BASIC line and of a 128K program
// that reads ports and pages memory play to their end in step, and copies
// with one input byte removed or added lose sync at the frame of the edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "RZXMaterial.h"
#include "basic/BASICProgramLister.h"
#include "machine/Machine.h"
#include "snapshot/SnapshotReader.h"
#include "foundation/SettingsGuard.h"
#include "z80/Z80.h"

namespace {

using rzxtest::Frame;

// Keys typed for "10 PRINT 7" and ENTER in the 48K editor: half-row (the
// address line that selects it) and bit of each key.
struct Key {
  std::uint8_t row;
  std::uint8_t bit;
};
constexpr Key kTyped[] = {{3, 0} /* 1 */, {4, 0} /* 0 */, {5, 0} /* P: PRINT */, {4, 3} /* 7 */, {6, 0} /* ENTER */};
constexpr std::size_t kFirstKeyFrame = 10;
constexpr std::size_t kKeyPeriod = 16;  // frames: held for half of them
constexpr std::size_t kTypingFrames = kFirstKeyFrame + kKeyPeriod * std::size(kTyped) + 10;
constexpr std::uint32_t kTypingFetches = 15000;
// The keys and frames above are timed for the original 48K ROM's editor (its
// start-up and its keyword entry): on the free ROM the recorded run does not
// type the line, so the tests of typing need the original.
constexpr const char* kTypingROM = "roms/48.rom";

std::uint8_t Keyboard(std::size_t frame, std::uint16_t port) {
  std::uint8_t value = 0xFF;
  if (frame < kFirstKeyFrame) return value;
  const std::size_t index = (frame - kFirstKeyFrame) / kKeyPeriod;
  const bool held = (frame - kFirstKeyFrame) % kKeyPeriod < kKeyPeriod / 2;
  if (index < std::size(kTyped) && held && (port & (0x100u << kTyped[index].row)) == 0)
    value = static_cast<std::uint8_t>(value & ~(1u << kTyped[index].bit));
  return value;
}

bool HasLine10(Machine& machine) {
  std::vector<BASICLine> lines;
  if (machine.DumpBASICArea(lines) != Status::ok) return false;
  return lines.size() == 1 && lines[0].line_number == 10 && lines[0].text.find("PRINT 7") != std::string::npos;
}

class RZXPlaybackTest : public ::testing::Test {
 protected:
  RZXPlaybackTest() { hosttest::UseSpectrumROMs(); }

  // The lines the user was told, joined.
  std::string Messages() {
    std::string text;
    UserMessage message;
    while (host.PopMessageForUser(message)) text += message.text + "\n";
    return text;
  }

  // A 48K at the editor after its start-up, saved as a snapshot.
  std::filesystem::path Spectrum48AtEditor() {
    EXPECT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
    for (int i = 0; i < 200; ++i) host.RunFrameNow();
    const std::filesystem::path path = dir / "start48.z80";
    EXPECT_EQ(host.Save(path, false), Status::ok);
    return path;
  }

  std::vector<Frame> RecordProgram(std::filesystem::path& start) { return rzxtest::RecordProgram(host, dir.Path(), start); }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
  MachineHost host{nullptr};
};

}  // namespace

TEST_F(RZXPlaybackTest, Spectrum48TypingABasicLinePlaysToTheEndInStep) {
  GLIM_REQUIRE_RZXMAKE();
  GLIM_REQUIRE_SHARED_FILE(rom, kTypingROM);
  const std::filesystem::path start = Spectrum48AtEditor();
  Machine* machine = rzxtest::LoadAsRecorded(host, start, dir / "empty.rzx", "z80");
  ASSERT_NE(machine, nullptr);
  const std::vector<Frame> frames =
      rzxtest::Record(*machine, kTypingFrames, kTypingFetches,
                      [](std::size_t frame, std::uint16_t port, std::uint8_t) { return Keyboard(frame, port); });
  ASSERT_TRUE(HasLine10(*machine)) << "the recorded run did not type the line";

  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    const std::filesystem::path path = dir / "typing.rzx";
    ASSERT_TRUE(rzxtest::Make(start, frames, path, "z80", compress));
    ASSERT_EQ(host.LoadFile(path, false), Status::ok);
    ASSERT_TRUE(host.IsPlayingRecording());
    Messages();
    ASSERT_TRUE(rzxtest::PlayToEnd(host, kTypingFrames + 10));
    const SnapshotReader& reader = host.GetCurrentReader();
    EXPECT_TRUE(reader.IsCompleted());
    // The frames played are the frames the file holds.
    EXPECT_EQ(reader.GetFramesPlayed(), kTypingFrames);
    EXPECT_EQ(reader.GetPlaybackProgress(), 100u);
    EXPECT_EQ(reader.GetName(), "rzxmake");
    EXPECT_NE(Messages().find("Recording playback successful: typing.rzx"), std::string::npos);
    EXPECT_TRUE(HasLine10(*host.GetMachine()));
  }
}

TEST_F(RZXPlaybackTest, Spectrum128ProgramWithPortReadsPlaysToTheEndInStep) {
  GLIM_REQUIRE_RZXMAKE();
  std::filesystem::path start;
  const std::vector<Frame> frames = RecordProgram(start);
  ASSERT_EQ(frames.size(), rzxtest::kProgramFrames);
  Machine* machine = host.GetMachine();
  const auto end = static_cast<std::uint16_t>(machine->ReadByte(0x8FF8) | (machine->ReadByte(0x8FF9) << 8));
  ASSERT_EQ(end, 0xA000 + 3 * rzxtest::kProgramFrames);
  const std::string stored = machine->GetMemorySHA1(0xA000, end - 0xA000);
  const std::string ram = machine->GetMemorySHA1(0x4000, 0xC000);
  const glimz80::Z80& recorder = machine->GetZ80();
  const std::uint16_t pc = recorder.pc, sp = recorder.sp, af = recorder.af, hl = recorder.hl;

  const std::filesystem::path path = dir / "program.rzx";
  ASSERT_TRUE(rzxtest::Make(start, frames, path, "szx", true));
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  ASSERT_EQ(host.GetMachine()->GetModel(), Model::spectrum_128k);
  ASSERT_TRUE(rzxtest::PlayToEnd(host, rzxtest::kProgramFrames + 10));
  EXPECT_TRUE(host.GetCurrentReader().IsCompleted()) << Messages();
  EXPECT_EQ(host.GetCurrentReader().GetFramesPlayed(), rzxtest::kProgramFrames);
  // Playback stops after the last recorded frame: no frame of the machine's
  // own follows, which would store three more bytes and move the pointer.
  Machine& played = *host.GetMachine();
  EXPECT_EQ(played.GetMemorySHA1(0xA000, end - 0xA000), stored);
  EXPECT_EQ(played.ReadByte(0x8FF8) | (played.ReadByte(0x8FF9) << 8), end);
  EXPECT_EQ(played.GetMemorySHA1(0x4000, 0xC000), ram);
  EXPECT_EQ(played.GetZ80().pc, pc);
  EXPECT_EQ(played.GetZ80().sp, sp);
  EXPECT_EQ(played.GetZ80().af, af);
  EXPECT_EQ(played.GetZ80().hl, hl);
}

// Some recorders save a snapshot after the frame's end but before its
// interrupt is accepted: T-states past the frame length, interrupts
// enabled. The recorder's machine then takes that interrupt before its next
// frame; a recording whose frames were made so plays in step to its end
// only when the load takes it too.
TEST_F(RZXPlaybackTest, SnapshotTakenBeforeItsInterruptPlaysInStep) {
  GLIM_REQUIRE_RZXMAKE();
  GLIM_REQUIRE_SHARED_FILE(rom, kTypingROM);
  Spectrum48AtEditor();
  glimz80::Z80& cpu = host.GetMachine()->GetZ80();
  ASSERT_EQ(cpu.iff1, 1) << "the editor runs with interrupts enabled";
  ASSERT_EQ(cpu.im, 1);
  const std::uint32_t frame = host.GetMachine()->GetTiming().frameTStates;
  cpu.tStates = frame + 11;
  const std::filesystem::path late = dir / "late.szx";
  ASSERT_EQ(host.Save(late, false), Status::ok);
  cpu.tStates = 11;
  const std::filesystem::path early = dir / "early.szx";
  ASSERT_EQ(host.Save(early, false), Status::ok);

  // The recorder's run: the state as a recording decodes it, the pending
  // interrupt taken, then the frames with the typing.
  Machine* machine = rzxtest::LoadAsRecorded(host, early, dir / "empty.rzx", "szx");
  ASSERT_NE(machine, nullptr);
  glimz80::Z80& recorder = machine->GetZ80();
  recorder.intLine = 0;
  ASSERT_TRUE(recorder.AcceptInterrupt());
  recorder.intLine = 1;
  const std::vector<Frame> frames =
      rzxtest::Record(*machine, kTypingFrames, kTypingFetches,
                      [](std::size_t frame, std::uint16_t port, std::uint8_t) { return Keyboard(frame, port); });
  ASSERT_TRUE(HasLine10(*machine));
  const std::uint16_t pc = recorder.pc;
  const std::uint16_t sp = recorder.sp;
  // The RAM but for the stale bytes below the stack, which recording and
  // playback leave differently even when nothing else differs.
  auto ramOf = [sp](const Machine& m) {
    return m.GetMemorySHA1(0x4000, sp - 0x100u - 0x4000u) + m.GetMemorySHA1(sp, 0x10000u - sp);
  };
  const std::string ram = ramOf(*machine);

  // The late snapshot as the recording's first one, and as one in the middle.
  for (const bool middle : {false, true}) {
    SCOPED_TRACE(middle ? "intermediate snapshot" : "first snapshot");
    const std::filesystem::path path = dir / "late.rzx";
    std::vector<rzxtest::Part> parts{{late, frames}};
    if (middle) parts.insert(parts.begin(), rzxtest::Part{early, {}});
    ASSERT_TRUE(rzxtest::MakeParts(parts, path, "szx", false));
    ASSERT_EQ(host.LoadFile(path, false), Status::ok);
    Messages();
    ASSERT_TRUE(rzxtest::PlayToEnd(host, kTypingFrames + 10));
    const SnapshotReader& reader = host.GetCurrentReader();
    EXPECT_TRUE(reader.IsCompleted()) << Messages();
    EXPECT_EQ(reader.GetFramesPlayed(), kTypingFrames);
    Machine& played = *host.GetMachine();
    EXPECT_TRUE(HasLine10(played));
    EXPECT_EQ(ramOf(played), ram);
    EXPECT_EQ(played.GetZ80().pc, pc);
    EXPECT_EQ(played.GetZ80().sp, sp);
  }
}

// An input byte taken out of a frame makes the program's last read of that
// frame find nothing; one put in is left unread when the frame ends.
TEST_F(RZXPlaybackTest, EditedCopiesLoseSyncAtTheEditedFrame) {
  GLIM_REQUIRE_RZXMAKE();
  std::filesystem::path start;
  const std::vector<Frame> frames = RecordProgram(start);
  ASSERT_EQ(frames.size(), rzxtest::kProgramFrames);

  struct Case {
    const char* name;
    std::size_t frame;
    bool remove;
    const char* expected;
  };
  const Case cases[] = {
      {"byte removed", 30, true, "RZX playback lost sync during frame 30 ("},
      {"byte removed from the first frame", 0, true, "RZX playback lost sync during frame 0 ("},
      {"byte added", 41, false, "RZX playback lost sync at the end of frame 41 ("},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Frame> edited = frames;
    if (test.remove) {
      edited[test.frame].inputs.pop_back();
    } else {
      edited[test.frame].inputs.push_back(0x55);
    }
    const std::filesystem::path path = dir / "edited.rzx";
    ASSERT_TRUE(rzxtest::Make(start, edited, path, "szx", false));
    ASSERT_EQ(host.LoadFile(path, false), Status::ok);
    Messages();
    ASSERT_TRUE(rzxtest::PlayToEnd(host, rzxtest::kProgramFrames + 10));
    const SnapshotReader& reader = host.GetCurrentReader();
    EXPECT_FALSE(reader.IsCompleted());
    EXPECT_EQ(reader.GetFramesPlayed(), test.frame + 1) << "the frame after the lost sync is not played";
    const std::string messages = Messages();
    EXPECT_NE(messages.find(test.expected), std::string::npos) << messages;
    EXPECT_EQ(messages.find("Recording playback successful"), std::string::npos);
  }
}

TEST_F(RZXPlaybackTest, ResetEndsPlaybackAndGivesTheMachineItsOwnTiming) {
  GLIM_REQUIRE_RZXMAKE();
  std::filesystem::path start;
  const std::vector<Frame> frames = RecordProgram(start);
  ASSERT_EQ(frames.size(), rzxtest::kProgramFrames);
  ASSERT_TRUE(rzxtest::Make(start, frames, dir / "program.rzx", "szx", false));
  ASSERT_EQ(host.LoadFile(dir / "program.rzx", false), Status::ok);
  for (int i = 0; i < 5; ++i) host.RunFrameNow();
  ASSERT_TRUE(host.IsPlayingRecording());
  host.Reset(false);
  EXPECT_FALSE(host.IsPlayingRecording());
  EXPECT_EQ(host.GetMachine()->GetZ80().rCountdownEnabled, 0);
  // Frames end by time again: one frame is one frame length (the first one
  // goes on from where the recording's frame left the T-state counter).
  host.RunFrameNow();
  const std::uint64_t before = host.GetMachine()->GetTotalTStates();
  host.RunFrameNow();
  host.RunFrameNow();
  const std::uint64_t after = host.GetMachine()->GetTotalTStates();
  EXPECT_NEAR(static_cast<double>(after - before), 2.0 * host.GetMachine()->GetTiming().frameTStates, 100.0);
}

// The second part's snapshot is a different model: the machine is replaced
// inside the frame loop, which goes on with the new one.
TEST_F(RZXPlaybackTest, PartsOfDifferentModelsPlayInTurn) {
  GLIM_REQUIRE_RZXMAKE();
  GLIM_REQUIRE_SHARED_FILE(rom, kTypingROM);
  std::filesystem::path start128;
  const std::vector<Frame> program = RecordProgram(start128);
  ASSERT_EQ(program.size(), rzxtest::kProgramFrames);
  const std::filesystem::path start48 = Spectrum48AtEditor();
  Machine* machine = rzxtest::LoadAsRecorded(host, start48, dir / "empty48.rzx", "szx");
  ASSERT_NE(machine, nullptr);
  const std::vector<Frame> typing =
      rzxtest::Record(*machine, kTypingFrames, kTypingFetches,
                      [](std::size_t frame, std::uint16_t port, std::uint8_t) { return Keyboard(frame, port); });

  const std::filesystem::path path = dir / "parts.rzx";
  ASSERT_TRUE(rzxtest::MakeParts({{start128, program}, {start48, typing}}, path, "szx", true));
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  EXPECT_EQ(host.GetMachine()->GetModel(), Model::spectrum_128k);
  ASSERT_TRUE(rzxtest::PlayToEnd(host, rzxtest::kProgramFrames + kTypingFrames + 10));
  const SnapshotReader& reader = host.GetCurrentReader();
  EXPECT_TRUE(reader.IsCompleted()) << Messages();
  EXPECT_EQ(reader.GetPlaybackPart(), 2u);
  EXPECT_EQ(host.GetMachine()->GetModel(), Model::spectrum_48k);
  EXPECT_TRUE(HasLine10(*host.GetMachine()));
}

// A recording made by an emulator that runs its frames by time ends where
// that emulator's machine ended: the same frame position (just after the
// last frame's interrupt), the same registers. A snapshot saved after
// playback thus goes on as the recorder's machine would. Checked on the 48K
// (IM 1, the editor reading keys) and the 128K (IM 2, a program that halts
// for each interrupt), in one part, cut before a snapshot in the middle,
// with that snapshot and the part after it, and ending on a final snapshot.
TEST_F(RZXPlaybackTest, PlaybackEndsAtTheRecordersFramePosition) {
  GLIM_REQUIRE_RZXMAKE();
  struct State {
    std::uint32_t tStates;
    std::uint16_t pc, sp, af, bc, de, hl, ix, iy;
    std::uint8_t r, iff1, im;
    std::string ram;
    bool operator==(const State&) const = default;
  };
  auto stateOf = [](Machine& machine) {
    const glimz80::Z80& cpu = machine.GetZ80();
    return State{cpu.tStates, cpu.pc, cpu.sp, cpu.af, cpu.bc, cpu.de, cpu.hl, cpu.ix, cpu.iy,
                 static_cast<std::uint8_t>(cpu.r & 0x7F), cpu.iff1, cpu.im, machine.GetMemorySHA1(0x4000, 0xC000)};
  };
  auto show = [](const State& s) {
    return "T " + std::to_string(s.tStates) + " PC " + std::to_string(s.pc) + " SP " + std::to_string(s.sp) +
           " R " + std::to_string(s.r);
  };
  constexpr std::size_t kPartFrames = 40;
  // The 48K's editor takes its interrupts where the original ROM's does.
  testsupport::RowsLeftOut leftOut;
  for (const bool is128 : {false, true}) {
    SCOPED_TRACE(is128 ? "128K" : "48K");
    if (!is128 && leftOut.Without("48K", kTypingROM)) continue;
    std::filesystem::path start;
    rzxtest::PortAnswer answer;
    if (is128) {
      Machine* made = host.CreateMachine(Model::spectrum_128k);
      ASSERT_NE(made, nullptr);
      rzxtest::StartIM2Program(*made, rzxtest::kProgram);
      start = dir / "start128.szx";
      ASSERT_EQ(host.Save(start, false), Status::ok);
      answer = rzxtest::ProgramPorts;
    } else {
      start = Spectrum48AtEditor();
      answer = [](std::size_t frame, std::uint16_t port, std::uint8_t) { return Keyboard(frame, port); };
    }
    Machine* machine = rzxtest::LoadAsRecorded(host, start, dir / "empty.rzx", "szx");
    ASSERT_NE(machine, nullptr);
    const std::vector<Frame> first = rzxtest::RecordByTime(*machine, kPartFrames, answer);
    const State middle = stateOf(*machine);
    const std::filesystem::path snapshot = dir / "middle.szx";
    ASSERT_EQ(host.Save(snapshot, false), Status::ok);
    const std::vector<Frame> second = rzxtest::RecordByTime(
        *machine, kPartFrames,
        [&answer](std::size_t frame, std::uint16_t port, std::uint8_t value) {
          return answer(frame + kPartFrames, port, value);
        });
    const State last = stateOf(*machine);
    const std::filesystem::path final = dir / "final.szx";
    ASSERT_EQ(host.Save(final, false), Status::ok);
    // The recorder's machine takes its interrupt in the first T-states of a frame.
    ASSERT_GE(last.tStates, 13u);
    ASSERT_LT(last.tStates, 50u);

    std::vector<Frame> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    struct Case {
      const char* name;
      std::vector<rzxtest::Part> parts;
      const State& expected;
    };
    const Case cases[] = {
        {"one part", {{start, whole}}, last},
        {"cut before the middle snapshot", {{start, first}}, middle},
        {"with the middle snapshot", {{start, first}, {snapshot, second}}, last},
        {"ending on the final snapshot", {{start, first}, {snapshot, second}, {final, {}}}, last},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::filesystem::path path = dir / "timed.rzx";
      ASSERT_TRUE(rzxtest::MakeParts(c.parts, path, "szx", true));
      ASSERT_EQ(host.LoadFile(path, false), Status::ok);
      Messages();
      ASSERT_TRUE(rzxtest::PlayToEnd(host, 3 * kPartFrames));
      EXPECT_TRUE(host.GetCurrentReader().IsCompleted()) << Messages();
      const State played = stateOf(*host.GetMachine());
      EXPECT_EQ(played.tStates, c.expected.tStates);
      EXPECT_TRUE(played == c.expected) << "played " << show(played) << ", recorded " << show(c.expected);
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}
