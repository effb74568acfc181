#pragma once
// Input recordings for the playback tests, made by the tests themselves: a
// machine state is saved as a snapshot, libspectrum (through the test-only
// program rzxmake) wraps it into a recording with no frames, and the machine
// that recording decodes to is run frame by frame exactly as playback runs it
// (a fixed number of instruction fetches from T-state 0, then an interrupt),
// with every port read answered by a script and written down. rzxmake then
// writes the same snapshot with those frames. Playing that file must retrace
// the run; a copy with one input byte removed or added must lose sync at
// that frame.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "IM2Program.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "machine/MachinePeripheral.h"
#include "support/TestData.h"
#include "z80/Z80.h"

namespace rzxtest {

struct Frame {
  std::uint32_t fetches = 0;
  std::vector<std::uint8_t> inputs;
};

// The byte a port read gets: frame number, port, and what the machine's own
// devices answered (0xFF when none did).
using PortAnswer = std::function<std::uint8_t(std::size_t frame, std::uint16_t port, std::uint8_t value)>;

// Answers every port read with the script's byte and writes it down; it goes
// last among the machine's devices, so its byte is the one the CPU gets.
class PortScript final : public MachinePeripheral {
 public:
  explicit PortScript(PortAnswer answer) : answer_(std::move(answer)) {}
  PeripheralType GetPeripheralType() const override { return PeripheralType::none; }
  const std::vector<MemoryMapEntry>& GetMemoryMap() const override { return map_; }
  std::uint8_t GetPagingState() const override { return 0; }
  void Detach() override {}
  void DumpState(std::vector<std::string>&) const override {}
  std::uint32_t GetBusHooks() const override { return ToBit(BusHook::port_read); }
  std::int32_t GetBusOrder(BusHook) const override { return INT_MAX; }
  bool ReadPort(std::uint16_t port, std::uint8_t& value) override {
    value = answer_(frame, port, value);
    if (sink != nullptr) sink->push_back(value);
    return true;
  }

  std::size_t frame = 0;
  std::vector<std::uint8_t>* sink = nullptr;

 private:
  PortAnswer answer_;
  std::vector<MemoryMapEntry> map_;
};

// Runs `count` frames of `fetches` fetches each on the machine as playback
// runs them and returns what was read.
inline std::vector<Frame> Record(Machine& machine, std::size_t count, std::uint32_t fetches, PortAnswer answer) {
  PortScript script(std::move(answer));
  machine.AddBuiltInDevice(script);
  glimz80::Z80& cpu = machine.GetZ80();
  std::vector<Frame> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    frames[i].fetches = fetches;
    script.frame = i;
    script.sink = &frames[i].inputs;
    cpu.tStates = 0;
    machine.SetTStateReference(0);
    cpu.rCountdown = static_cast<std::int32_t>(fetches);
    cpu.rCountdownEnabled = 1;
    do {
      cpu.Execute(1u << 30);
    } while (cpu.state != glimz80::Z80::ExecutionState::r_countdown_zero);
    cpu.postei = 0;
    cpu.intLine = 0;
    cpu.AcceptInterrupt();
    cpu.intLine = 1;
  }
  machine.RemoveBuiltInDevice(script);
  return frames;
}

// Runs `count` frames on the machine as an emulator that records runs them:
// each frame goes on from where the last interrupt left the T-state counter
// until the frame length is reached; the counter then wraps and the frame's
// interrupt is taken. The fetch count of each frame is what the run took.
inline std::vector<Frame> RecordByTime(Machine& machine, std::size_t count, PortAnswer answer) {
  PortScript script(std::move(answer));
  machine.AddBuiltInDevice(script);
  glimz80::Z80& cpu = machine.GetZ80();
  const std::uint32_t length = machine.GetTiming().frameTStates;
  constexpr std::int32_t kCountdown = 1 << 30;
  std::vector<Frame> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    script.frame = i;
    script.sink = &frames[i].inputs;
    machine.SetTStateReference(cpu.tStates);
    cpu.rCountdown = kCountdown;
    cpu.rCountdownEnabled = 1;
    while (cpu.tStates < length) cpu.Execute(length - cpu.tStates);
    frames[i].fetches = static_cast<std::uint32_t>(kCountdown - cpu.rCountdown);
    cpu.tStates -= length;
    machine.SetTStateReference(cpu.tStates);
    cpu.postei = 0;
    cpu.intLine = 0;
    cpu.AcceptInterrupt();
    cpu.intLine = 1;
  }
  cpu.rCountdownEnabled = 0;
  machine.RemoveBuiltInDevice(script);
  return frames;
}

inline bool HaveMaker() {
#ifdef RZXMAKE_PATH
  return std::filesystem::exists(RZXMAKE_PATH);
#else
  return false;
#endif
}

#define GLIM_REQUIRE_RZXMAKE() \
  if (!::rzxtest::HaveMaker()) GTEST_SKIP() << "rzxmake not built (libspectrum-dev is not installed)"

struct Part {
  std::filesystem::path snapshot;
  std::vector<Frame> frames;
};

// Writes a recording of the parts in turn (each a snapshot block and an
// input-recording block) to `out` through rzxmake; `format` is "z80" or "szx".
inline bool MakeParts(const std::vector<Part>& parts, const std::filesystem::path& out, const std::string& format,
                      bool compress) {
#ifdef RZXMAKE_PATH
  const std::filesystem::path list = out.string() + ".frames";
  {
    std::ofstream file(list);
    for (std::size_t part = 0; part < parts.size(); ++part) {
      if (part != 0) file << "snap " << parts[part].snapshot.string() << '\n';
      for (const Frame& frame : parts[part].frames) {
        file << frame.fetches;
        for (const std::uint8_t byte : frame.inputs) file << ' ' << std::hex << static_cast<int>(byte) << std::dec;
        file << '\n';
      }
    }
  }
  std::string output;
  const bool made = testsupport::RunTool(
      {RZXMAKE_PATH, parts.front().snapshot.string(), list.string(), out.string(), format, compress ? "1" : "0"},
      output);
  if (!made) ADD_FAILURE() << "rzxmake failed: " << output;
  return made;
#else
  (void)parts, (void)out, (void)format, (void)compress;
  return false;
#endif
}

// The recording of `snapshot` with `frames` (which may be empty).
inline bool Make(const std::filesystem::path& snapshot, const std::vector<Frame>& frames,
                 const std::filesystem::path& out, const std::string& format, bool compress) {
  return MakeParts({{snapshot, frames}}, out, format, compress);
}

// The host's machine as the first snapshot of a recording of `snapshot`
// decodes it: the recording (no frames) is loaded and its playback dropped.
inline Machine* LoadAsRecorded(MachineHost& host, const std::filesystem::path& snapshot,
                               const std::filesystem::path& scratch, const std::string& format) {
  if (!Make(snapshot, {}, scratch, format, false)) return nullptr;
  const Status loaded = host.LoadFile(scratch, false);
  if (loaded != Status::ok) {
    std::string report;
    for (const std::string& line : host.loadReport.lines) report += "\n  " + line;
    ADD_FAILURE() << "the recording of " << snapshot << " does not load: " << static_cast<int>(loaded) << report;
    return nullptr;
  }
  host.StopPlayback();
  return host.GetMachine();
}

// Plays the loaded recording unthrottled until it stops; false when it does
// not stop within `limit` frames.
inline bool PlayToEnd(MachineHost& host, std::size_t limit) {
  for (std::size_t i = 0; i < limit && host.IsPlayingRecording(); ++i) host.RunFrameNow();
  return !host.IsPlayingRecording();
}

// The 128K program: per frame it selects AY register 7 and reads it, reads
// the keyboard port and port 0x1F, stores the three bytes from 0xA000 on
// (pointer kept at 0x8FF8), pages bank (byte & 7) in at 0xC000 and halts
// until the interrupt (IM 2, an EI/RETI handler).
inline const std::vector<std::uint8_t> kProgram = {
    0x21, 0x00, 0xA0,        // LD HL,$A000
    0x01, 0xFD, 0xFF,        // loop: LD BC,$FFFD
    0x3E, 0x07,              // LD A,7
    0xED, 0x79,              // OUT (C),A
    0xED, 0x78,              // IN A,(C)
    0x77, 0x23,              // LD (HL),A : INC HL
    0x3E, 0x7F,              // LD A,$7F
    0xDB, 0xFE,              // IN A,($FE)
    0x77, 0x23,              // LD (HL),A : INC HL
    0xDB, 0x1F,              // IN A,($1F)
    0x77, 0x23,              // LD (HL),A : INC HL
    0xE6, 0x07, 0xF6, 0x10,  // AND 7 : OR $10
    0x01, 0xFD, 0x7F,        // LD BC,$7FFD
    0xED, 0x79,              // OUT (C),A
    0x7C, 0xE6, 0x1F,        // LD A,H : AND $1F
    0xF6, 0xA0, 0x67,        // OR $A0 : LD H,A
    0x22, 0xF8, 0x8F,        // LD ($8FF8),HL
    0x76,                    // HALT
    0x18, 0xD6,              // JR loop
};
inline constexpr std::size_t kProgramFrames = 60;
inline constexpr std::uint32_t kProgramFetches = 3000;

inline std::uint8_t ProgramPorts(std::size_t frame, std::uint16_t port, std::uint8_t value) {
  if ((port & 0xFF) == 0xFE) return static_cast<std::uint8_t>(0xE0 | (frame & 0x1F));
  if ((port & 0xFF) == 0x1F) return static_cast<std::uint8_t>(frame * 7);
  return value;  // the AY's own answer
}

// A 128K running the program above, saved as an SZX snapshot in `folder`
// (into `start`); its recorded frames are returned, and the host's machine
// is left as the recorded run ended.
inline std::vector<Frame> RecordProgram(MachineHost& host, const std::filesystem::path& folder,
                                        std::filesystem::path& start) {
  Machine* machine = host.CreateMachine(Model::spectrum_128k);
  if (machine == nullptr) return {};
  StartIM2Program(*machine, kProgram);
  start = folder / "start128.szx";
  if (host.Save(start, false) != Status::ok) return {};
  machine = LoadAsRecorded(host, start, folder / "empty.rzx", "szx");
  if (machine == nullptr) return {};
  return Record(*machine, kProgramFrames, kProgramFetches, ProgramPorts);
}

}  // namespace rzxtest
