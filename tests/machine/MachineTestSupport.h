#pragma once
// A small machine for the framework's tests: a Z80 that reads and writes
// through the machine's page tables, three memory layouts (flat 64 KiB RAM, a
// 48K-style ROM and three RAM pages, a 128K-style machine with two ROMs and
// eight RAM pages paged by port 0x7FFD), a host, add-on devices, a tape deck
// and a tape sound that write down what they are asked to do, and a frame
// that moves time without running the CPU.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../z80/CpmBdos.h"
#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "machine/MachineAudioDevice.h"
#include "machine/FrameEndLink.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"
#include "machine/TapeDeckLink.h"
#include "z80/Z80.h"

namespace machinetest {

inline constexpr std::uint32_t kFrameLength = 69888;
inline constexpr std::uint32_t kClockHz = 3'500'000;

// What happened, in order, with the CPU's frame counter and the machine's
// absolute time at that moment.
struct Happening {
  std::string what;
  std::uint32_t tStates = 0;
  std::uint64_t total = 0;
};
using Diary = std::vector<Happening>;

class FakeHost final : public MachineHostServices, public FrameEndLink {
 public:
  struct Notification {
    std::uint32_t event = 0;
    std::int64_t value = 0;
  };
  using Factory =
      std::function<std::unique_ptr<MachinePeripheral>(Machine&, PeripheralType, const std::optional<int>&)>;

  // The fake host's own settings once a test sets them; until then the
  // process-wide store as it is at each read, which tests change directly.
  std::optional<MachineSettings> ownSettings;
  const MachineSettings& GetSettings() const override { return ownSettings ? *ownSettings : SettingsStore::Instance(); }
  std::uint32_t DrawRandomSeed() override { return seed; }
  void NotifyObservers(std::uint32_t event, std::int64_t value) override { notifications.push_back({event, value}); }
  std::unique_ptr<MachinePeripheral> CreatePeripheral(Machine& machine, PeripheralType type,
                                                      const std::optional<int>& extra) override {
    return factory ? factory(machine, type, extra) : nullptr;
  }
  bool IsJoystickEmulated(std::int32_t joystick) override { return emulatedJoysticks.count(joystick) != 0; }
  bool IsPlayingRecording() const override { return playingRecording; }
  void EndPlaybackFrame() override { ++playbackFrameEnds; }
  void FrameCompleted() override { ++frameDurations; }
  void MessageForUser(const std::string& text, MessageStyle style, std::int32_t extra) override {
    messages.push_back({text, style, extra});
  }
  bool IsThrottled() const override { return throttled; }
  void SetThrottled(bool value) override { throttled = value; }
  bool IsCanvasEnabled() const override { return canvasEnabled; }

  struct UserMessage {
    std::string text;
    MessageStyle style = MessageStyle::info;
    std::int32_t extra = 0;
  };

  std::uint32_t seed = 1234567;
  std::vector<Notification> notifications;
  Factory factory;
  std::set<std::int32_t> emulatedJoysticks;
  bool playingRecording = false;
  int playbackFrameEnds = 0;
  int frameDurations = 0;
  std::vector<UserMessage> messages;
  bool throttled = true;
  bool canvasEnabled = true;
};

// A device with a ROM and a RAM window of its own.
class FakePeripheral final : public MachinePeripheral {
 public:
  explicit FakePeripheral(PeripheralType type) : type_(type) {}
  ~FakePeripheral() override {
    if (destroyLog) destroyLog->push_back(static_cast<std::uint32_t>(type_));
  }

  PeripheralType GetPeripheralType() const override { return type_; }
  const std::vector<MemoryMapEntry>& GetMemoryMap() const override { return map; }
  std::uint8_t GetPagingState() const override { return pagingState; }
  void Detach() override {
    ++detachCalls;
    if (detachLog) detachLog->push_back(static_cast<std::uint32_t>(type_));
  }
  void DumpState(std::vector<std::string>& lines) const override {
    lines.push_back("Device " + std::to_string(static_cast<std::uint32_t>(type_)));
  }

  // A ROM window of `size` bytes of `fill` at `start`.
  FakePeripheral& WithROM(std::uint16_t start, std::uint16_t size, std::uint8_t fill, ROMPage id) {
    rom.assign(size, fill);
    map.push_back(MemoryMapEntry::ROMWindow(start, size, rom.data(), id));
    return *this;
  }
  FakePeripheral& WithRAM(std::uint16_t start, std::uint16_t size, std::uint8_t fill, RAMPage id) {
    ram.assign(size, fill);
    map.push_back(MemoryMapEntry::RAMWindow(start, size, ram.data(), id));
    return *this;
  }

  std::vector<std::uint8_t> rom;
  std::vector<std::uint8_t> ram;
  std::vector<MemoryMapEntry> map;
  std::uint8_t pagingState = 0;
  int detachCalls = 0;
  std::vector<std::uint32_t>* detachLog = nullptr;
  std::vector<std::uint32_t>* destroyLog = nullptr;

 private:
  PeripheralType type_;
};

class FakeTapeSound final : public TapeSoundDevice {
 public:
  struct Level {
    std::uint32_t tState;
    std::int16_t level;
  };
  void StartFrame() override { ++frameStarts; }
  void EndFrame() override { ++frameEnds; }
  void SetFrameLength(std::uint32_t tStates) override { frameLength = tStates; }
  void SetLevel(std::uint32_t tState, std::int16_t level) override { levels.push_back({tState, level}); }
  std::int16_t GetAmplitude() const override { return 1000; }

  int frameStarts = 0;
  int frameEnds = 0;
  std::uint32_t frameLength = 0;
  std::vector<Level> levels;
};

class TestMachine;

class TestZ80 final : public glimz80::Z80 {
 public:
  explicit TestZ80(TestMachine& machine) : machine_(machine) {}

  // Called on every port write after the machine's own decoding.
  std::function<void(std::uint16_t port, std::uint8_t value)> onPortWrite;
  // When set, the CP/M trap of the exercisers; the warm boot stops the CPU
  // as a breakpoint would (stopBreakpointId 1).
  glimtest::CpmBdos* bdos = nullptr;
  bool finished = false;
  int interruptsAccepted = 0;

 private:
  std::uint8_t ReadMemory(std::uint16_t address) override;
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t ReadPort(std::uint16_t port) override {
    tStates += 4;
    (void)port;
    return 0xFF;
  }
  void WritePort(std::uint16_t port, std::uint8_t value) override;
  void OnInstructionStart(std::uint16_t address) override;
  void OnInterruptAccepted() override { ++interruptsAccepted; }

  TestMachine& machine_;
};

enum class Layout {
  flat,          // 64 KiB of RAM, page 0, everywhere
  spectrum48,    // ROM zx_48k at 0x0000; RAM pages 5, 2, 0 above
  spectrum128,   // ROM zx_128k_0/1 at 0x0000; pages 5, 2 and the paged one at 0xC000
};

class TestMachine : public Machine {
 public:
  TestMachine(FakeHost& host, Layout layout, Model model = Model::spectrum_48k)
      : Machine(model, host), cpu_(*this), layout_(layout) {
    RegisterEvents();
    SetFrameEndLink(&host);
    Timing().clockHz = kClockHz;
    Timing().frameTStates = kFrameLength;
    Timing().intLength = 32;
    std::vector<ROMImage> roms;
    const auto addROM = [&roms](ROMPage id, std::uint8_t fill) {
      ROMImage rom;
      rom.image.assign(0x4000, fill);
      rom.id = id;
      rom.loaded = true;
      roms.push_back(std::move(rom));
    };
    switch (layout) {
      case Layout::flat:
        ResizeRAM(0x10000);
        break;
      case Layout::spectrum48:
        addROM(ROMPage::zx_48k, 0xF3);
        ResizeRAM(0xC000);
        break;
      case Layout::spectrum128:
        addROM(ROMPage::zx_128k_0, 0x00);
        addROM(ROMPage::zx_128k_1, 0x01);
        ResizeRAM(0x20000);
        break;
    }
    SetROMs(std::move(roms));
    ScheduleFrameEvents();
    UpdateMemoryMap();
  }

  using Machine::ResizeRAM;
  using Machine::SetROM;
  using Machine::SetROMs;
  using Machine::InstallTapeSound;
  using Machine::RAMBytes;
  using Machine::ROMBytes;
  using Machine::OwnMemoryMap;
  using Machine::Timing;

  // ---- Model behaviour ----
  void UpdateMemoryMap() override {
    std::vector<MemoryMapEntry>& map = OwnMemoryMap();
    map.clear();
    const auto ramPage = [this](std::size_t page) { return RAMBytes().data() + page * 0x4000; };
    switch (layout_) {
      case Layout::flat:
        // A 64 KiB window does not fit the 16-bit length: two halves.
        map.push_back(MemoryMapEntry::RAMWindow(0x0000, 0x8000, RAMBytes().data(), RAMPage::page_0));
        map.push_back(MemoryMapEntry::RAMWindow(0x8000, 0x8000, RAMBytes().data() + 0x8000, RAMPage::page_0));
        break;
      case Layout::spectrum48:
        // The 48K's RAM block holds the pages in address order: 5, 2, 0.
        map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x4000, GetROMs()[0].image.data(), ROMPage::zx_48k));
        map.push_back(MemoryMapEntry::RAMWindow(0x4000, 0x4000, ramPage(0), RAMPage::page_5));
        map.push_back(MemoryMapEntry::RAMWindow(0x8000, 0x4000, ramPage(1), RAMPage::page_2));
        map.push_back(MemoryMapEntry::RAMWindow(0xC000, 0x4000, ramPage(2), RAMPage::page_0));
        break;
      case Layout::spectrum128: {
        const std::size_t rom = (paging & 0x10) ? 1 : 0;
        map.push_back(
            MemoryMapEntry::ROMWindow(0x0000, 0x4000, GetROMs()[rom].image.data(), GetROMs()[rom].id));
        map.push_back(MemoryMapEntry::RAMWindow(0x4000, 0x4000, ramPage(5), RAMPage::page_5));
        map.push_back(MemoryMapEntry::RAMWindow(0x8000, 0x4000, ramPage(2), RAMPage::page_2));
        const std::size_t page = paging & 7;
        map.push_back(MemoryMapEntry::RAMWindow(0xC000, 0x4000, ramPage(page), static_cast<RAMPage>(page)));
        break;
      }
    }
    ++mapUpdates;
    ApplyMemoryMaps();
  }
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  void GetRAMPageNumbers(std::vector<std::uint8_t>& pages) const override {
    switch (layout_) {
      case Layout::flat:
        pages.push_back(0);
        break;
      case Layout::spectrum48:
        pages.insert(pages.end(), {0, 2, 5});
        break;
      case Layout::spectrum128:
        for (std::uint8_t page = 0; page < 8; ++page) pages.push_back(page);
        break;
    }
  }
  memview GetRAMPage(std::uint8_t page) const override {
    if (layout_ == Layout::flat) return Machine::GetRAMPage(page);
    if (layout_ == Layout::spectrum48) {
      const int slot = page == 5 ? 0 : page == 2 ? 1 : page == 0 ? 2 : -1;
      return slot < 0 ? memview() : memview(GetRAM().data() + slot * 0x4000, 0x4000);
    }
    return page < 8 ? memview(GetRAM().data() + page * 0x4000, 0x4000) : memview();
  }
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = 0xFFFF, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::z80; }
  void Reset() override { cpu_.pc = 0; }
  bool CanSaveSnapshotType(FileFormat) const override { return false; }
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsPeripheralSupported(PeripheralType type) const override {
    return (supportedPeripherals >> static_cast<std::uint32_t>(type)) & 1u;
  }
  void ScheduleFrameEvents() override {
    EventScheduler& scheduler = GetScheduler();
    scheduler.Clear();
    scheduler.Schedule(GetEventIds().frameStart, 0, true);
    if (GetTiming().intLength != 0) scheduler.Schedule(GetEventIds().setINTLineHigh, GetTiming().intLength, true);
    scheduler.Schedule(GetEventIds().frameEnd, GetTiming().frameTStates, true);
  }
  // The Spectrum's ULA holds INT low from the end of one frame for the first
  // 32 T-states of the next.
  void SetINTLineLow() override {
    if (driveInterrupts) cpu_.intLine = 0;
  }
  void SetINTLineHigh() override {
    Note("Set INT line high");
    if (driveInterrupts) cpu_.intLine = 1;
  }
  void OnFrameStart() override { Note("Frame start"); }
  void OnFrameEnd() override {
    Note("Frame end");
    SetINTLineLow();
  }
  bool IsSystemErrorCode(std::uint8_t) const override { return false; }
  std::string GetSystemErrorText(std::uint8_t) const override { return {}; }
  int IsReadyToSpoolLine(std::optional<std::uint8_t>&) override { return 1; }
  void GetScreenAsText(std::vector<std::string>& lines) override { lines = screenText; }
  Canvas& GetScreen() override { return screen; }
  const Canvas& GetScreen() const override { return screen; }

  // 128K-style paging: bits 0-2 the RAM page at 0xC000, bit 4 the ROM.
  void OnPortWrite(std::uint16_t port, std::uint8_t value) {
    if (layout_ == Layout::spectrum128 && (port & 0x8002) == 0) {
      paging = value;
      UpdateMemoryMap();
    }
  }

  void Note(const std::string& what) {
    if (diary) diary->push_back({what, cpu_.tStates, GetTotalTStates()});
  }

  TestZ80& cpu() { return cpu_; }

  std::uint32_t supportedPeripherals = 0x7FFFFFFF;
  bool driveInterrupts = false;
  std::uint8_t paging = 0;
  int mapUpdates = 0;
  Diary* diary = nullptr;
  std::vector<std::string> screenText;

 private:
  TestZ80 cpu_;
  Layout layout_;

  Canvas screen;
};

inline std::uint8_t TestZ80::ReadMemory(std::uint16_t address) { return machine_.ReadByte(address); }
inline void TestZ80::WriteMemory(std::uint16_t address, std::uint8_t value) { machine_.WriteByte(address, value); }
inline void TestZ80::WritePort(std::uint16_t port, std::uint8_t value) {
  tStates += 4;
  machine_.OnPortWrite(port, value);
  if (onPortWrite) onPortWrite(port, value);
}
inline void TestZ80::OnInstructionStart(std::uint16_t address) {
  if (bdos && address <= 0x0005 &&
      bdos->Trap(address, bc, de, [this](std::uint16_t at) { return machine_.ReadByte(at); })) {
    finished = true;
    exitRequested = 1;
    stopBreakpointId = 1;
  }
}

// A tape deck that plays `edges` edges `interval` T-states apart once it is
// resumed, keeping the lateness correction as the real deck does.
class FakeTapeDeck final : public TapeDeckLink {
 public:
  FakeTapeDeck(TestMachine& machine, std::uint32_t interval, int edges)
      : machine_(machine), interval_(interval), edgesToPlay_(edges) {
    state.paused = true;
    state.phase = TapePhase::pilot;
  }
  EdgeState& GetEdgeState() override { return state; }
  void OnTapeEdge() override {
    machine_.Note("Tape Edge");
    if (--edgesToPlay_ > 0) {
      ScheduleNext();
    } else {
      state.phase = TapePhase::stopped;
    }
  }
  void Resume() override {
    machine_.Note("Start Tape");
    state.paused = false;
    ScheduleNext();
  }

  EdgeState state;

 private:
  void ScheduleNext() {
    state.lastInterval = static_cast<std::int32_t>(interval_) - state.lateness;
    machine_.GetScheduler().Schedule(machine_.GetEventIds().tapeEdge,
                                     std::uint64_t{machine_.GetFrameTStates()} + state.lastInterval, false);
  }

  TestMachine& machine_;
  std::uint32_t interval_;
  int edgesToPlay_;
};


// One frame with nothing executed: the CPU's counter jumps to each entry's
// due time. True when "Frame end" completed the frame (the counter is then
// back at 0), false when nothing was left to run to.
inline bool SimulateFrame(Machine& machine) {
  glimz80::Z80& cpu = machine.GetZ80();
  for (;;) {
    const EventScheduler::Entry* next = machine.GetNextEntryInFrame();
    if (!next) return false;
    if (cpu.tStates < next->dueTime) cpu.tStates = static_cast<std::uint32_t>(next->dueTime);
    if (machine.GetScheduler().DispatchUntil(cpu.tStates)) return true;
  }
}

}  // namespace machinetest
