// The host's input recorder. Live runs of the test program (RZXMaterial.h),
// whose port reads a script answers differently every frame, are recorded,
// saved and played back on a host of their own: playback must end in the
// live run's memory and registers, with and without rollbacks, for a 48K and
// a 128K. Libspectrum must play the same files to their end, and damaged
// copies must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "RZXMaterial.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsGuard.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/RZXRecorder.h"
#include "machine/Machine.h"
#include "snapshot/SnapshotReader.h"
#include "z80/Z80.h"

namespace {

// Every RAM page's SHA-1 and the registers playback must reproduce (the
// T-state counter excepted: playback starts each frame at 0).
struct MachineImage {
  std::vector<std::string> pages;
  std::vector<int> registers;
  bool operator==(const MachineImage&) const = default;
};

void PrintTo(const MachineImage& image, std::ostream* out) {
  for (const std::string& page : image.pages) *out << (page.empty() ? "-" : page.substr(0, 8)) << ' ';
  *out << "| registers";
  for (const int value : image.registers) *out << ' ' << std::hex << value << std::dec;
}

MachineImage Capture(const Machine& machine) {
  MachineImage image;
  for (std::uint8_t page = 0; page < 8; ++page) {
    const memview bytes = machine.GetRAMPage(page);
    image.pages.push_back(bytes.empty() ? "" : utils::SHA1ToHex(bytes));
  }
  const glimz80::Z80& cpu = machine.GetZ80();
  image.registers = {cpu.pc,    cpu.sp,    cpu.af,   cpu.bc,   cpu.de,   cpu.hl, cpu.afAlt, cpu.bcAlt,
                     cpu.deAlt, cpu.hlAlt, cpu.ix,   cpu.iy,   cpu.i,    cpu.GetR(),  cpu.iff1,  cpu.iff2,
                     cpu.im,    cpu.halted};
  return image;
}

// Port answers that differ from frame to frame and port to port.
std::uint8_t Answer(std::size_t frame, std::uint16_t port, std::uint8_t) {
  return static_cast<std::uint8_t>(frame * 13 + (port >> 8) + (port & 0xFF));
}

std::size_t CountFrames(const RZXRecorder& recorder) {
  std::size_t frames = 0;
  for (const RZXPart& part : recorder.GetParts()) frames += part.frames.size();
  return frames;
}

std::size_t CountInputs(const RZXRecorder& recorder) {
  std::size_t inputs = 0;
  for (const RZXPart& part : recorder.GetParts())
    for (const RZXFrame& frame : part.frames) inputs += frame.inputs.size();
  return inputs;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RZXRecorderTest : public ::testing::Test {
 protected:
  RZXRecorderTest() { hosttest::UseSpectrumROMs(); }

  // A machine of `model` running the test program, answered by the script.
  void StartProgram(Model model) {
    Machine* machine = host.CreateMachine(model);
    ASSERT_NE(machine, nullptr);
    rzxtest::StartIM2Program(*machine, rzxtest::kProgram);
    host.Pause(false);
    machine->AddBuiltInDevice(script);
  }

  // After a rollback the machine is a new one: the script goes in again.
  void ReattachScript() { host.GetMachine()->AddBuiltInDevice(script); }

  void RunFrames(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      script.frame = frame++;
      host.RunFrameNow();
    }
  }

  // Stops, saves, and gives the live machine the interrupt that the
  // recording's last frame ends with in playback; returns its state.
  MachineImage StopAndSave(const std::filesystem::path& path) {
    RZXRecorder& recorder = host.GetRZXRecorder();
    recorder.Stop();
    EXPECT_EQ(recorder.Save(path), Status::ok);
    glimz80::Z80& cpu = host.GetMachine()->GetZ80();
    cpu.intLine = 0;
    if (cpu.CanAcceptInterrupt()) cpu.AcceptInterrupt();
    cpu.intLine = 1;
    return Capture(*host.GetMachine());
  }

  // Plays `frames` recorded frames of the file on a host of its own, checks
  // that the file then ends, and returns the state after the last one.
  MachineImage Replay(const std::filesystem::path& path, std::size_t frames) {
    MachineHost player(nullptr);
    EXPECT_EQ(player.LoadFile(path, false), Status::ok);
    EXPECT_TRUE(player.IsPlayingRecording());
    for (std::size_t i = 0; i < frames && player.IsPlayingRecording(); ++i) player.RunFrameNow();
    std::string told;
    UserMessage message;
    while (player.PopMessageForUser(message)) told += message.text + "\n";
    EXPECT_TRUE(player.IsPlayingRecording()) << "playback ended before its last frame: " << told;
    const MachineImage image = player.GetMachine() ? Capture(*player.GetMachine()) : MachineImage{};
    player.RunFrameNow();
    EXPECT_FALSE(player.IsPlayingRecording());
    EXPECT_TRUE(player.GetCurrentReader().IsCompleted());
    return image;
  }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
  rzxtest::PortScript script{Answer};
  std::size_t frame = 0;
  MachineHost host{nullptr};
};

}  // namespace

TEST_F(RZXRecorderTest, RecordingReplaysToTheLiveRunsStateWithAndWithoutRollback) {
  struct Case {
    Model model;
    bool rollback;
  };
  for (const Case c : {Case{Model::spectrum_48k, false}, Case{Model::spectrum_48k, true},
                       Case{Model::spectrum_128k, false}, Case{Model::spectrum_128k, true}}) {
    SCOPED_TRACE(std::string(c.model == Model::spectrum_48k ? "48K" : "128K") + (c.rollback ? ", rolled back" : ""));
    RZXRecorder& recorder = host.GetRZXRecorder();
    recorder.Clear();
    frame = 0;
    StartProgram(c.model);
    ASSERT_EQ(recorder.Start(), Status::ok);
    RunFrames(12);
    if (c.rollback) {
      ASSERT_EQ(recorder.AddRollbackPoint(), Status::ok);
      const MachineImage atPoint = Capture(*host.GetMachine());
      RunFrames(9);
      // Frames 12..20 are dropped; the script answers the frames that follow
      // with other bytes than it gave the dropped ones.
      ASSERT_EQ(recorder.Rollback(-1), Status::ok);
      EXPECT_EQ(Capture(*host.GetMachine()), atPoint) << "the rollback point restores the machine as it was";
      ReattachScript();
      RunFrames(15);
    }
    const std::filesystem::path path = dir / "live.rzx";
    const std::size_t frames = CountFrames(recorder);
    const MachineImage live = StopAndSave(path);
    ASSERT_EQ(frames, c.rollback ? 27u : 12u);
    // The program stores what it read: the run did read ports.
    ASSERT_GT(CountInputs(recorder), frames);
    EXPECT_EQ(Replay(path, frames), live);
    host.GetMachine()->RemoveBuiltInDevice(script);
  }
}

// A breakpoint stops the frame after its first port read; a rollback point
// asked for there is taken when the frame has ended, so the frame keeps the
// port reads that come after the stop and a rollback to it plays in step.
TEST_F(RZXRecorderTest, RollbackPointAskedForMidFrameKeepsTheFrameWhole) {
  StartProgram(Model::spectrum_128k);
  RZXRecorder& recorder = host.GetRZXRecorder();
  ASSERT_EQ(recorder.Start(), Status::ok);
  RunFrames(5);
  Machine::Breakpoint stop;
  stop.address = PageDescriptor{0x900C, RAMPage::any, ROMPage::any};  // just after the first IN
  stop.one_shot = true;
  ASSERT_NE(host.GetMachine()->AddBreakpoint(stop), 0u);
  host.GetMachine()->UpdateBreakpointFlags();
  RunFrames(1);
  ASSERT_TRUE(host.IsPaused());
  ASSERT_TRUE(host.GetMachine()->IsFrameOpen());
  ASSERT_EQ(recorder.AddRollbackPoint(), Status::ok);
  EXPECT_EQ(recorder.AddRollbackPoint(), Status::prohibited);
  EXPECT_EQ(recorder.CountSnapshotParts(), 1) << "the point waits for the frame's end";
  host.Pause(false);
  --frame;  // the stopped frame goes on
  RunFrames(4);
  EXPECT_EQ(recorder.CountSnapshotParts(), 2);
  ASSERT_EQ(recorder.Rollback(-1), Status::ok);
  ReattachScript();
  RunFrames(6);

  const std::filesystem::path path = dir / "midframe.rzx";
  const std::size_t frames = CountFrames(recorder);
  const MachineImage live = StopAndSave(path);
  EXPECT_EQ(Replay(path, frames), live);
}

TEST_F(RZXRecorderTest, OperationsRefuseWhatTheStateDoesNotAllow) {
  RZXRecorder& recorder = host.GetRZXRecorder();
  EXPECT_EQ(recorder.Save(dir / "none.rzx"), Status::not_recording);
  EXPECT_EQ(recorder.Rollback(-1), Status::not_recording);
  EXPECT_EQ(recorder.AddRollbackPoint(), Status::not_recording);

  ASSERT_NE(host.CreateMachine(Model::zx81), nullptr);
  EXPECT_EQ(recorder.Start(), Status::unsupported_by_snapshot);
  EXPECT_FALSE(recorder.IsActive());

  StartProgram(Model::spectrum_48k);
  ASSERT_EQ(recorder.Start(), Status::ok);
  EXPECT_EQ(recorder.Start(), Status::recording_in_progress);
  EXPECT_EQ(host.CreateMachine(Model::spectrum_128k), nullptr) << "machine changes wait for the recording's end";
  EXPECT_EQ(host.GetModel(), Model::spectrum_48k);
  host.Reset(true);
  EXPECT_EQ(host.GetModel(), Model::spectrum_48k) << "a refused hard reset keeps the machine";

  RunFrames(3);
  ASSERT_GE(recorder.GetParts().size(), 2u);
  EXPECT_EQ(recorder.GetParts()[0].image->displayName, "rzxpart-1.szx");
  EXPECT_EQ(recorder.GetParts()[0].role, RZXPart::firstSnapshot);
  EXPECT_EQ(recorder.GetParts()[1].kind, RZXPart::input);
  EXPECT_EQ(recorder.GetParts()[1].number, 2);
  EXPECT_EQ(recorder.CountSnapshotParts(), 1);

  for (const int n : {0, 1}) EXPECT_EQ(recorder.Rollback(n), Status::bad_param) << n;
  EXPECT_EQ(recorder.Rollback(-1), Status::not_found) << "the first snapshot is no rollback point";
  ASSERT_EQ(recorder.AddRollbackPoint(), Status::ok);
  EXPECT_EQ(recorder.AddRollbackPoint(), Status::prohibited);
  EXPECT_EQ(recorder.Rollback(3), Status::not_found);
  EXPECT_EQ(recorder.Rollback(-2), Status::not_found);

  EXPECT_EQ(recorder.StartFromFile(dir / "other.rzx"), Status::nested_rzx);
  EXPECT_EQ(recorder.StartFromFile(dir / "other.xyz"), Status::unsupported);
  recorder.Stop();
  EXPECT_FALSE(recorder.IsActive());
  EXPECT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
}

// The target snapshot cannot be restored when the host builds no machines:
// the rollback says so instead of reporting success.
TEST_F(RZXRecorderTest, RollbackThatCannotRestoreReportsTheFailure) {
  StartProgram(Model::spectrum_48k);
  RZXRecorder& recorder = host.GetRZXRecorder();
  ASSERT_EQ(recorder.Start(), Status::ok);
  RunFrames(3);
  ASSERT_EQ(recorder.AddRollbackPoint(), Status::ok);
  RunFrames(3);
  host.GetMachine()->RemoveBuiltInDevice(script);
  host.SetMachineFactory([](Model, MachineHostServices&) { return std::unique_ptr<Machine>(); });
  EXPECT_NE(recorder.Rollback(-1), Status::ok);
  EXPECT_FALSE(recorder.IsActive());
}

// Saving without stopping writes the open frame with the fetches it has run,
// so the file is the one that stopping first gives.
TEST_F(RZXRecorderTest, SavingWithAFrameOpenWritesWhatStoppingWould) {
  StartProgram(Model::spectrum_128k);
  RZXRecorder& recorder = host.GetRZXRecorder();
  ASSERT_EQ(recorder.Start(), Status::ok);
  RunFrames(6);
  ASSERT_EQ(recorder.Save(dir / "open.rzx"), Status::ok);
  recorder.Stop();
  ASSERT_EQ(recorder.Save(dir / "stopped.rzx"), Status::ok);
  const std::vector<std::uint8_t> open = ReadAll(dir / "open.rzx");
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open, ReadAll(dir / "stopped.rzx"));
}

TEST_F(RZXRecorderTest, LibspectrumPlaysOurRecordingsToTheirEnd) {
#ifndef RZXPLAY_PATH
  GTEST_SKIP() << "rzxplay not built (libspectrum-dev is not installed)";
#else
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    SettingsStore::Instance().CompressRZXPlaybackData = compress;
    host.ReloadSettings();
    RZXRecorder& recorder = host.GetRZXRecorder();
    recorder.Clear();
    StartProgram(Model::spectrum_128k);
    ASSERT_EQ(recorder.Start(), Status::ok);
    RunFrames(8);
    ASSERT_EQ(recorder.AddRollbackPoint(), Status::ok);
    RunFrames(8);
    ASSERT_EQ(recorder.Rollback(-1), Status::ok);
    ReattachScript();
    RunFrames(8);
    const std::filesystem::path path = dir / "ours.rzx";
    StopAndSave(path);
    std::string output;
    ASSERT_TRUE(testsupport::RunTool({RZXPLAY_PATH, path.string()}, output)) << output;
    std::size_t fetches = 0;
    for (const RZXPart& part : recorder.GetParts())
      for (const RZXFrame& f : part.frames) fetches += f.fetchCount;
    std::istringstream fields(output);
    std::string machine;
    std::size_t frames = 0, inputs = 0, played = 0;
    fields >> machine >> machine >> frames >> inputs >> played;  // "Spectrum 128K ..."
    EXPECT_EQ(frames, CountFrames(recorder)) << output;
    EXPECT_EQ(inputs, CountInputs(recorder)) << output;
    EXPECT_EQ(played, fetches) << output;
    host.GetMachine()->RemoveBuiltInDevice(script);
  }
#endif
}

// Every prefix and a run of bit-flipped copies of a recording we made load
// and play a few frames without a crash; a prefix that cuts the frame data
// never plays to completion.
TEST_F(RZXRecorderTest, DamagedCopiesOfOurRecordingFailCleanly) {
  StartProgram(Model::spectrum_48k);
  RZXRecorder& recorder = host.GetRZXRecorder();
  ASSERT_EQ(recorder.Start(), Status::ok);
  RunFrames(4);
  const std::filesystem::path path = dir / "whole.rzx";
  StopAndSave(path);
  const std::vector<std::uint8_t> whole = ReadAll(path);
  ASSERT_GT(whole.size(), 100u);

  MachineHost player(nullptr);
  auto play = [&player](std::vector<std::uint8_t> bytes) {
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(bytes, "damaged.rzx");
    const Status status = player.LoadDataSource(source, false);
    for (int i = 0; i < 8 && player.IsPlayingRecording(); ++i) player.RunFrameNow();
    const bool completed = status == Status::ok && player.GetCurrentReader().IsCompleted();
    player.StopPlayback();
    return completed;
  };
  ASSERT_TRUE(play(whole));
  // The blocks: id (1) and length (4), after the 10-byte file header; the
  // frame data of the last one, the input-recording block, starts 18 bytes in.
  std::size_t last = 10;
  for (std::size_t at = 10; at + 5 <= whole.size();) {
    last = at;
    at += whole[at + 1] | (whole[at + 2] << 8) | (whole[at + 3] << 16) | (static_cast<std::size_t>(whole[at + 4]) << 24);
  }
  ASSERT_EQ(whole[last], 0x80);
  for (std::size_t cut = 0; cut + 1 < whole.size(); cut += cut + 80 < last ? 97 : 1) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const bool completed = play(prefix);
    if (cut > last + 18) {
      EXPECT_FALSE(completed) << "a recording cut inside its frames played to its end";
    }
  }
  for (std::size_t at = 0; at < whole.size(); at += at + 80 < last ? 101 : 1) {
    std::vector<std::uint8_t> flipped = whole;
    flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    play(flipped);
  }
}

// Start after Stop resumes from the snapshot Stop kept: what ran between is
// undone, and the recording goes on in step.
TEST_F(RZXRecorderTest, StopAndStartResumeTheSameRecording) {
  StartProgram(Model::spectrum_128k);
  RZXRecorder& recorder = host.GetRZXRecorder();
  ASSERT_EQ(recorder.Start(), Status::ok);
  RunFrames(7);
  recorder.Stop();
  const MachineImage stopped = Capture(*host.GetMachine());
  RunFrames(5);  // not recorded
  ASSERT_EQ(recorder.Start(), Status::ok);
  EXPECT_EQ(Capture(*host.GetMachine()), stopped);
  ReattachScript();
  RunFrames(6);
  const std::filesystem::path path = dir / "resumed.rzx";
  const std::size_t frames = CountFrames(recorder);
  EXPECT_EQ(frames, 13u);
  const MachineImage live = StopAndSave(path);
  EXPECT_EQ(Replay(path, frames), live);
}

// A file to start from is tried on a host of its own first: one whose
// machine cannot be recorded leaves this host's machine as it was.
TEST_F(RZXRecorderTest, StartFromFileLoadsOnlyWhatCanBeRecorded) {
  ASSERT_NE(host.CreateMachine(Model::zx81), nullptr);
  const std::filesystem::path zx81 = dir / "start.z81";
  ASSERT_EQ(host.Save(zx81, false), Status::ok);
  StartProgram(Model::spectrum_48k);
  host.GetMachine()->RemoveBuiltInDevice(script);
  const std::filesystem::path spectrum = dir / "start.szx";
  ASSERT_EQ(host.Save(spectrum, false), Status::ok);
  ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);

  RZXRecorder& recorder = host.GetRZXRecorder();
  EXPECT_EQ(recorder.StartFromFile(zx81), Status::unsupported_by_snapshot);
  EXPECT_EQ(host.GetModel(), Model::spectrum_128k);
  EXPECT_FALSE(recorder.IsActive());
  EXPECT_EQ(recorder.StartFromFile(dir / "absent.szx"), Status::not_found);

  ASSERT_EQ(recorder.StartFromFile(spectrum), Status::ok);
  EXPECT_EQ(host.GetModel(), Model::spectrum_48k);
  EXPECT_EQ(recorder.GetState(), RZXRecorder::State::starting);
  EXPECT_EQ(recorder.CountSnapshotParts(), 0);
  host.Pause(false);
  host.RunFrameNow();
  EXPECT_EQ(recorder.GetState(), RZXRecorder::State::recording);
  EXPECT_EQ(recorder.CountSnapshotParts(), 1);
}

// The interval is looked at every 50 recorded frames: a point is added once
// the interval has passed on the host's clock, and never with the setting off.
TEST_F(RZXRecorderTest, AutomaticRollbackPointsFollowTheIntervalSetting) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "on" : "off");
    hosttest::FakeClock clock;
    MachineHost timed(nullptr, clock.Source());
    timed.EditSettings().RZXAutoRollbacks = automatic;
    timed.EditSettings().RZXAutoRollbackMinutes = 1;
    Machine* machine = timed.CreateMachine(Model::spectrum_48k);
    ASSERT_NE(machine, nullptr);
    rzxtest::StartIM2Program(*machine, rzxtest::kProgram);
    timed.Pause(false);
    RZXRecorder& recorder = timed.GetRZXRecorder();
    ASSERT_EQ(recorder.Start(), Status::ok);
    for (int i = 0; i < 120; ++i) timed.RunFrameNow();
    EXPECT_EQ(recorder.CountSnapshotParts(), 1) << "the minute has not passed";
    clock.now += hosttest::Ms(61'000);
    for (int i = 0; i < 60; ++i) timed.RunFrameNow();
    EXPECT_EQ(recorder.CountSnapshotParts(), automatic ? 2 : 1);
  }
}

// At EventLogLevel 2 a frame that starts right after an EI says so, runs the
// one instruction that lets the interrupt in and says when it did not help;
// at level 3 every frame start is traced. Each line tells where the CPU is.
TEST_F(RZXRecorderTest, FrameStartTraceLinesFollowTheEventLogLevel) {
  const std::string where = R"(PC=\$([0-9A-F]{4}), R-Countdown: \$[0-9A-F]{8}, at time [ 0-9]{5} \(total ts \d+)";
  const auto count = [&](const std::string& pattern) {
    const std::regex expression(pattern);
    return std::count_if(log.lines.begin(), log.lines.end(),
                         [&](const hosttest::LogSink::Line& line) { return std::regex_match(line.text, expression); });
  };
  const std::string postEI =
      R"(\[SPEC\] Z80 is in post-EI state at the start of RZX frame\. Executing extra instruction to clear this\. )";
  const std::string remains = R"(\[SPEC\] Z80 remains in post-EI state after executing a clearing instruction\. )";
  const std::string start = R"(\[SPEC\] RZX Start frame is being called\. )";

  host.EditSettings().EventLogLevel = 2;
  StartProgram(Model::spectrum_48k);
  RZXRecorder& recorder = host.GetRZXRecorder();
  ASSERT_EQ(recorder.Start(), Status::ok);
  RunFrames(3);
  EXPECT_EQ(count(".*post-EI.*|.*RZX Start frame.*"), 0) << "no EI at the frame starts: nothing at level 2";

  // An EI just executed, and another one after it: the extra instruction
  // leaves the CPU where it was.
  Machine& machine = *host.GetMachine();
  glimz80::Z80& cpu = machine.GetZ80();
  const std::uint16_t back = cpu.pc;
  const std::uint8_t code[] = {0xFB, 0xC3, static_cast<std::uint8_t>(back & 0xFF), static_cast<std::uint8_t>(back >> 8)};
  for (std::size_t i = 0; i < sizeof code; ++i) machine.WriteByte(static_cast<std::uint16_t>(0xA000 + i), code[i]);
  cpu.pc = 0xA000;
  cpu.halted = 0;  // the program waits for its interrupts in a HALT
  cpu.postei = 1;
  const std::size_t framesBefore = CountFrames(recorder);
  RunFrames(1);
  EXPECT_EQ(count(postEI + R"(PC=\$A000, R-Countdown: \$[0-9A-F]{8}, at time [ 0-9]{5} \(total ts \d+\), RZX frame #)" +
                  std::to_string(framesBefore)),
            1);
  EXPECT_EQ(count(remains + where + R"(\))"), 1);
  EXPECT_EQ(count(start + R"(PC=\$A001, R-Countdown: \$[0-9A-F]{8}, at time [ 0-9]{5} \(total ts \d+\))"), 1);
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const hosttest::LogSink::Line& line) {
                            return line.level == 1 && line.text.rfind("[SPEC] Z80 remains", 0) == 0;
                          }),
            1)
      << "the one that did not help is a warning";

  log.lines.clear();
  host.EditSettings().EventLogLevel = 3;
  RunFrames(4);
  EXPECT_EQ(count(start + where + R"(\))"), 4);
  EXPECT_EQ(count(".*post-EI.*"), 0);
}
