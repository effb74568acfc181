#pragma once
// A host for the tape deck's tests (the machine framework's test machine, a
// deck host that writes down messages, notifications and the load report),
// TAP images built from records, and a frame loop that moves time straight to
// each due event so that edges fire exactly on time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../machine/MachineTestSupport.h"
#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"

namespace tapetest {

using Bytes = std::vector<std::uint8_t>;

// A Spectrum ROM block: flag, data, XOR checksum.
// (Byte by byte: g++ 12 warns falsely on the block copies of a vector this small.)
inline Bytes RomBlock(std::uint8_t flag, const Bytes& data) {
  Bytes b;
  b.reserve(data.size() + 2);
  b.push_back(flag);
  std::uint8_t x = flag;
  for (std::uint8_t v : data) {
    b.push_back(v);
    x ^= v;
  }
  b.push_back(x);
  return b;
}

// A 17-byte ROM header body (type, name, length, parameters) as a block.
inline Bytes HeaderBlock(std::uint8_t type, std::string name, std::uint16_t length, std::uint16_t p1,
                         std::uint16_t p2) {
  name.resize(10, ' ');
  Bytes body;
  body.reserve(17);
  body.push_back(type);
  for (char c : name) body.push_back(static_cast<std::uint8_t>(c));
  for (std::uint16_t v : {length, p1, p2}) {
    body.push_back(static_cast<std::uint8_t>(v));
    body.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return RomBlock(0x00, body);
}

// A TAP image of the records, each behind its 16-bit length.
inline Bytes TapImage(const std::vector<Bytes>& records) {
  Bytes image;
  for (const Bytes& r : records) {
    image.push_back(static_cast<std::uint8_t>(r.size()));
    image.push_back(static_cast<std::uint8_t>(r.size() >> 8));
    image.insert(image.end(), r.begin(), r.end());
  }
  return image;
}

// A BASIC program "10 PRINT 1" with its header, then 16 bytes of code at 32768.
inline Bytes BasicAndCodeTap() {
  const Bytes program{0x00, 0x0A, 0x05, 0x00, 0xF5, '1', 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0D};
  Bytes code;
  for (int i = 0; i < 16; ++i) code.push_back(static_cast<std::uint8_t>(i * 17 + 3));
  return TapImage({HeaderBlock(0, "prog", static_cast<std::uint16_t>(program.size()), 10,
                               static_cast<std::uint16_t>(program.size())),
                   RomBlock(0xFF, program), HeaderBlock(3, "code", 16, 32768, 32768), RomBlock(0xFF, code)});
}

inline std::shared_ptr<DataSource> MemorySource(const Bytes& bytes, const std::string& name) {
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(bytes, name);
  return source;
}

// Collects the process log while alive (the hub is made afresh around it).
class LogSink {
 public:
  struct Line {
    int level;
    std::string text;
  };
  LogSink() {
    GlimmyLog::Destroy();
    GlimmyLog::Instance().AddEmitter(new Recorder(lines));
  }
  ~LogSink() { GlimmyLog::Destroy(); }
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // The texts of the lines that start with `prefix`, in order.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const Line& line : lines)
      if (line.text.rfind(prefix, 0) == 0) found.push_back(line.text);
    return found;
  }

  std::vector<Line> lines;

 private:
  class Recorder final : public GlimmyLogEmitter {
   public:
    explicit Recorder(std::vector<Line>& sink) : GlimmyLogEmitter(kKindDatabase), sink_(sink) {}
    void Emit(int level, const std::string&, const std::string& text) override { sink_.push_back({level, text}); }

   private:
    std::vector<Line>& sink_;
  };
};

class TapeTestMachine;

// A Z80 whose ULA port reads carry the tape's EAR level in bit 6, as a
// Spectrum model's port read does (through its tape traps when a test
// installs them).
class TapeTestZ80 final : public glimz80::Z80 {
 public:
  explicit TapeTestZ80(TapeTestMachine& machine) : machine_(machine) {}
  int portReads = 0;

 private:
  std::uint8_t ReadMemory(std::uint16_t address) override;
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t, std::uint8_t) override { tStates += 4; }

  TapeTestMachine& machine_;
};

// A Spectrum-like machine: 64 KiB of RAM, or a 16 KiB ROM below 48 KiB of RAM.
class TapeTestMachine final : public Machine {
 public:
  TapeTestMachine(MachineHostServices& host, Model model, CassetteDeck& deck, const Bytes* rom = nullptr)
      : Machine(model, host), cpu_(*this), deck_(deck) {
    RegisterEvents();
    SetTapeDeck(&deck);
    Timing().clockHz = machinetest::kClockHz;
    Timing().frameTStates = machinetest::kFrameLength;
    if (rom != nullptr) {
      ROMImage image;
      image.image = *rom;
      image.image.resize(0x4000, 0xFF);
      image.id = ROMPage::zx_48k;
      image.loaded = true;
      std::vector<ROMImage> roms;
      roms.push_back(std::move(image));
      SetROMs(std::move(roms));
      ResizeRAM(0xC000);
    } else {
      ResizeRAM(0x10000);
    }
    hasROM_ = rom != nullptr;
    auto sound = std::make_unique<TimelineSoundProxy>(*this);
    timeline = sound.get();
    InstallTapeSound(std::move(sound));
    ScheduleFrameEvents();
    UpdateMemoryMap();
  }

  void UpdateMemoryMap() override {
    std::vector<MemoryMapEntry>& map = OwnMemoryMap();
    map.clear();
    std::uint8_t* ram = RAMBytes().data();
    if (hasROM_) {
      map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x4000, GetROMs()[0].image.data(), ROMPage::zx_48k));
      map.push_back(MemoryMapEntry::RAMWindow(0x4000, 0x8000, ram, RAMPage::page_5));
      map.push_back(MemoryMapEntry::RAMWindow(0xC000, 0x4000, ram + 0x8000, RAMPage::page_0));
    } else {
      map.push_back(MemoryMapEntry::RAMWindow(0x0000, 0x8000, ram, RAMPage::page_0));
      map.push_back(MemoryMapEntry::RAMWindow(0x8000, 0x8000, ram + 0x8000, RAMPage::page_0));
    }
    ApplyMemoryMaps();
  }
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = 0xFFFF, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::z80; }
  void Reset() override {
    ++resets;
    cpu_.pc = 0;
  }
  bool CanSaveSnapshotType(FileFormat) const override { return false; }
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsPeripheralSupported(PeripheralType) const override { return false; }
  std::optional<std::string> GetTapeLoadCommand(const CassetteDeck&) const override { return loadCommand; }
  void PrepareForTapeLoad() override { ++preparations; }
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

  // What a Spectrum model's ULA port read does with the tape: the tape read a
  // test installs (the Spectrum's tape traps), else the EAR level alone.
  std::uint8_t ReadULAPort() {
    std::uint8_t value = 0xBF;
    if (tapeRead) {
      tapeRead(value);
      return value;
    }
    if (!deck_.IsLoaded()) return value;
    if (deck_.IsActive() && !deck_.GetEdgeState().paused && deck_.GetEdgeState().earLevel != 0) value |= 0x40;
    return value;
  }
  std::function<void(std::uint8_t&)> tapeRead;

  TapeTestZ80& cpu() { return cpu_; }

  // Records the tape's EAR level at each edge with the absolute time.
  class TimelineSoundProxy final : public TapeSoundDevice {
   public:
    struct Edge {
      std::uint64_t time;
      int level;
    };
    explicit TimelineSoundProxy(const Machine& machine) : machine_(machine) {}
    void StartFrame() override {}
    void EndFrame() override {}
    void SetFrameLength(std::uint32_t) override {}
    void SetLevel(std::uint32_t, std::int16_t level) override {
      edges.push_back({machine_.GetTotalTStates(), level != 0 ? 1 : 0});
    }
    std::int16_t GetAmplitude() const override { return 1; }
    std::vector<Edge> edges;

   private:
    const Machine& machine_;
  };

  TimelineSoundProxy* timeline = nullptr;
  std::optional<std::string> loadCommand;
  int resets = 0;
  int preparations = 0;

 private:
  TapeTestZ80 cpu_;
  CassetteDeck& deck_;
  bool hasROM_ = false;

 public:
  Canvas screen;
};

inline std::uint8_t TapeTestZ80::ReadMemory(std::uint16_t address) { return machine_.ReadByte(address); }
inline void TapeTestZ80::WriteMemory(std::uint16_t address, std::uint8_t value) { machine_.WriteByte(address, value); }
inline std::uint8_t TapeTestZ80::ReadPort(std::uint16_t port) {
  tStates += 4;
  ++portReads;
  return (port & 1) == 0 ? machine_.ReadULAPort() : 0xFF;
}

// The host services a tape test's machine asks for and no test looks at.
class PlainMachineServices : public MachineHostServices {
 public:
  // The fake host's own settings once a test sets them; until then the
  // process-wide store as it is at each read, which tests change directly.
  std::optional<MachineSettings> ownSettings;
  const MachineSettings& GetSettings() const override { return ownSettings ? *ownSettings : SettingsStore::Instance(); }
  std::uint32_t DrawRandomSeed() override { return 1; }
  std::unique_ptr<MachinePeripheral> CreatePeripheral(Machine&, PeripheralType, const std::optional<int>&) override {
    return nullptr;
  }
  bool IsJoystickEmulated(std::int32_t) override { return false; }
  bool IsThrottled() const override { return true; }
  void SetThrottled(bool) override {}
};

// The host of the deck and of its machine; it writes down what it is told.
class TapeTestHost final : public CassetteDeckHost, public PlainMachineServices {
 public:
  struct Note {
    std::uint32_t event;
    std::int64_t value;
  };

  explicit TapeTestHost(Model model = Model::spectrum_48k, const Bytes* rom = nullptr) : deck(this), rom_(rom) {
    machine = std::make_unique<TapeTestMachine>(*this, model, deck, rom_);
  }
  ~TapeTestHost() override {
    deck.Eject();
    machine.reset();
  }

  // ---- CassetteDeckHost ----
  const MachineSettings& GetSettings() const override { return PlainMachineServices::GetSettings(); }
  Machine* GetMachine() override { return machine.get(); }
  Machine* CreateMachineWithDefaultPeripherals(Model model) override {
    createdModels.push_back(model);
    if (refuseMachine) return nullptr;
    deck.RemoveEdgeEvent();
    machine = std::make_unique<TapeTestMachine>(*this, model, deck, rom_);
    machine->loadCommand = loadCommand;
    return machine.get();
  }
  Status QueueKeystrokes(const std::string& text) override {
    typed.push_back(text);
    return keystrokeStatus;
  }
  void MessageForUser(const std::string& text, MessageStyle style, std::int32_t) override {
    messages.emplace_back(style, text);
  }
  void NotifyObservers(std::uint32_t event, std::int64_t value) override { notes.push_back({event, value}); }
  void AddToLoadReport(const std::string& text) override { report.push_back(text); }
  bool GetTapeAutoLoad() const override { return autoLoad; }
  bool GetTapeFlashLoad() const override { return flashLoad; }
  bool HasInputRecord() const override { return hasInput; }

  // ---- MachineHostServices ----

  std::vector<std::uint32_t> Events() const {
    std::vector<std::uint32_t> events;
    for (const Note& n : notes) events.push_back(n.event);
    return events;
  }

  CassetteDeck deck;
  std::unique_ptr<TapeTestMachine> machine;
  std::optional<std::string> loadCommand;
  std::vector<Model> createdModels;
  std::vector<std::string> typed;
  std::vector<std::pair<MessageStyle, std::string>> messages;
  std::vector<Note> notes;
  std::vector<std::string> report;
  Status keystrokeStatus = Status::ok;
  bool refuseMachine = false;
  bool autoLoad = false;
  bool flashLoad = false;
  bool hasInput = false;

 private:
  const Bytes* rom_;
};

// One frame with time moved straight to each due entry: edges fire exactly
// when they are due. No instruction runs. With a budget, each dispatch spends
// one and the frame ends early when none is left (the fuzz targets bound an
// input's work this way); the budget is the caller's, so it spans frames.
inline void RunFrameExact(Machine& machine, int* budget = nullptr) {
  EventScheduler& scheduler = machine.GetScheduler();
  glimz80::Z80& cpu = machine.GetZ80();
  const std::uint32_t frameLength = machine.GetTiming().frameTStates;
  for (;;) {
    const EventScheduler::Entry* next = scheduler.GetNextEntry();
    std::uint64_t target = next ? next->dueTime : frameLength;
    if (target > frameLength) target = frameLength;
    if (cpu.tStates < target) {
      machine.SetTStateReference(cpu.tStates);
      const auto ran = static_cast<std::uint32_t>(target - cpu.tStates);
      cpu.tStates = static_cast<std::uint32_t>(target);
      machine.AddAbsoluteTStates(ran);
      machine.SetTStateReference(cpu.tStates);
    }
    const bool frameEnded = scheduler.DispatchUntil(cpu.tStates);
    if (frameEnded || (budget && --*budget <= 0)) return;
  }
}

// Runs exact frames until the deck stops or `maxFrames` have passed.
inline int PlayUntilStopped(TapeTestHost& host, int maxFrames) {
  int frames = 0;
  while (host.deck.IsActive() && frames < maxFrames) {
    RunFrameExact(*host.machine);
    ++frames;
  }
  return frames;
}

}  // namespace tapetest
