#pragma once
// Helpers for the machine host's tests: a clock that moves only when told, an
// observer that writes down what it hears, a small machine whose CPU checks
// instruction breakpoints, and the ROM folder every host test shares.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "host/IObserver.h"
#include "host/MachineHost.h"
#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "support/TestData.h"
#include "tests/tape/TapeTestSupport.h"
#include "z80/Z80.h"

namespace hosttest {

using tapetest::LogSink;

constexpr std::int64_t Ms(double milliseconds) { return static_cast<std::int64_t>(milliseconds * 1'000'000); }

// Every host test uses the same ROM folder: the process's ROM cache keeps the
// first ROM it read. Without the shared ROMs the machines boot on the free
// ones; a ROM missing from both (an add-on's) leaves 0xFF bytes, which the
// pacing and message tests do not mind.
inline void UseSpectrumROMs() { Folders::Instance().romsFolder = testsupport::SpectrumROMsFolder(); }

// A steady clock for the host that stands still until a test moves it.
struct FakeClock {
  std::int64_t now = 0;
  MachineHost::SteadyClock Source() {
    return [this] { return now; };
  }
};

class ObserverLog final : public IObserver {
 public:
  struct Note {
    std::int32_t event;
    std::int32_t value;
    friend bool operator==(const Note&, const Note&) = default;
  };
  explicit ObserverLog(MachineHost& host) : host_(host) { host_.AddObserver(this); }
  ~ObserverLog() override { host_.RemoveObserver(this); }

  void Notify(std::int32_t event, std::int32_t value) override { notes.push_back({event, value}); }
  // The notes of one event, in order.
  std::vector<std::int32_t> ValuesOf(ObserverEvent event) const {
    std::vector<std::int32_t> values;
    for (const Note& note : notes)
      if (note.event == static_cast<std::int32_t>(event)) values.push_back(note.value);
    return values;
  }

  std::vector<Note> notes;

 private:
  MachineHost& host_;
};

inline ObserverLog::Note N(ObserverEvent event, std::int32_t value) {
  return {static_cast<std::int32_t>(event), value};
}

inline void PrintTo(const ObserverLog::Note& note, std::ostream* os) { *os << "{" << note.event << ", " << note.value << "}"; }

// 64 KiB of RAM and a CPU that reports each instruction's start to the
// machine's breakpoints, as the models' CPU bindings do.
class FlatMachine final : public Machine {
 public:
  static constexpr std::uint32_t kFrameLength = 69888;

  FlatMachine(Model model, MachineHostServices& host) : Machine(model, host), cpu_(*this) {
    RegisterEvents();
    Timing().clockHz = 3'500'000;
    Timing().frameTStates = kFrameLength;
    ResizeRAM(0x10000);
    ScheduleFrameEvents();
    UpdateMemoryMap();
  }

  void UpdateMemoryMap() override {
    std::vector<MemoryMapEntry>& map = OwnMemoryMap();
    map.clear();
    map.push_back(MemoryMapEntry::RAMWindow(0x0000, 0x8000, RAMBytes().data(), RAMPage::page_0));
    map.push_back(MemoryMapEntry::RAMWindow(0x8000, 0x8000, RAMBytes().data() + 0x8000, RAMPage::page_0));
    ApplyMemoryMaps();
  }
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = 0xFFFF, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::z80; }
  void Reset() override { cpu_.pc = 0; }
  bool CanSaveSnapshotType(FileFormat) const override { return false; }
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsPeripheralSupported(PeripheralType) const override { return false; }
  void ScheduleFrameEvents() override {
    EventScheduler& scheduler = GetScheduler();
    scheduler.Clear();
    scheduler.Schedule(GetEventIds().frameStart, 0, true);
    scheduler.Schedule(GetEventIds().frameEnd, GetTiming().frameTStates, true);
  }
  bool IsSystemErrorCode(std::uint8_t) const override { return false; }
  std::string GetSystemErrorText(std::uint8_t) const override { return {}; }
  int IsReadyToSpoolLine(std::optional<std::uint8_t>&) override { return 1; }
  void GetScreenAsText(std::vector<std::string>&) override {}
  Canvas& GetScreen() override { return screen; }
  const Canvas& GetScreen() const override { return screen; }

  // Copies bytes into RAM at `at`.
  void Put(std::uint16_t at, const std::vector<std::uint8_t>& bytes) { WriteMemoryBlock(memview(bytes), at); }

 private:
  class CPU final : public glimz80::Z80 {
   public:
    explicit CPU(Machine& machine) : machine_(machine) {}

   private:
    std::uint8_t ReadMemory(std::uint16_t address) override { return machine_.ReadByte(address); }
    void WriteMemory(std::uint16_t address, std::uint8_t value) override { machine_.WriteByte(address, value); }
    std::uint8_t ReadPort(std::uint16_t) override {
      tStates += 4;
      return 0xFF;
    }
    void WritePort(std::uint16_t, std::uint8_t) override { tStates += 4; }
    void OnInstructionStart(std::uint16_t address) override {
      machine_.CheckBreakpointsIfWatched(ToBits(MachineBreakpointType::op_read), address, 0);
    }
    Machine& machine_;
  };
  CPU cpu_;

  Canvas screen;
};

// Makes the host build FlatMachines for every model.
inline void UseFlatMachines(MachineHost& host) {
  host.SetMachineFactory([](Model model, MachineHostServices& services) -> std::unique_ptr<Machine> {
    return std::make_unique<FlatMachine>(model, services);
  });
}

// The texts of the lines logged at `level` that start with "[HOST] ".
inline std::vector<std::string> HostLines(const LogSink& log, int level) {
  std::vector<std::string> lines;
  for (const LogSink::Line& line : log.lines)
    if (line.level == level && line.text.rfind("[HOST] ", 0) == 0) lines.push_back(line.text);
  return lines;
}

}  // namespace hosttest
