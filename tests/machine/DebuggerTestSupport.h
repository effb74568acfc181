#pragma once
// A machine for the debugger's tests: a Z80 whose hooks check breakpoints the
// way the models' CPUs do, 128K-style memory (ROM at 0x0000, RAM pages 5 and
// 2, the page chosen by port 0x7FFD at 0xC000), and a host that offers the
// debugger services: the evaluator, the symbol collection, a Lua state for
// snippets, and a record of user messages and notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/scripting/lua/ScriptTestSupport.h"
#include "foundation/SettingsStore.h"
#include "foundation/SettingsGuard.h"
#include "support/TestData.h"
#include "machine/DebuggerEvalExpr.h"
#include "machine/DebuggerHost.h"
#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"
#include "machine/SymbolCollection.h"
#include "machine/TapeDeckLink.h"
#include "scripting/lua/LuaState.h"
#include "z80/Z80.h"

namespace debugtest {

class DebugMachine;

// A device with no memory of its own, for the slots.
class PlainPeripheral final : public MachinePeripheral {
 public:
  explicit PlainPeripheral(PeripheralType type) : type_(type) {}
  PeripheralType GetPeripheralType() const override { return type_; }
  const std::vector<MemoryMapEntry>& GetMemoryMap() const override { return map_; }
  std::uint8_t GetPagingState() const override { return 0; }
  void Detach() override {}
  void DumpState(std::vector<std::string>&) const override {}

 private:
  PeripheralType type_;
  std::vector<MemoryMapEntry> map_;
};

class DebugHost final : public MachineHostServices, public DebuggerHost {
 public:
  struct Message {
    std::string text;
    MessageStyle style;
  };

  // MachineHostServices
  // The fake host's own settings once a test sets them; until then the
  // process-wide store as it is at each read, which tests change directly.
  std::optional<MachineSettings> ownSettings;
  const MachineSettings& GetSettings() const override { return ownSettings ? *ownSettings : SettingsStore::Instance(); }
  std::uint32_t DrawRandomSeed() override { return 1; }
  void NotifyObservers(std::uint32_t event, std::int64_t value) override { notifications.push_back({event, value}); }
  std::unique_ptr<MachinePeripheral> CreatePeripheral(Machine&, PeripheralType type,
                                                      const std::optional<int>&) override {
    return std::make_unique<PlainPeripheral>(type);
  }
  bool IsJoystickEmulated(std::int32_t) override { return false; }
  void MessageForUser(const std::string& text, MessageStyle style, std::int32_t) override {
    messages.push_back({text, style});
  }
  bool IsThrottled() const override { return true; }
  void SetThrottled(bool) override {}
  DebuggerHost* GetDebuggerHost() override { return this; }

  // DebuggerHost
  Machine* GetMachine() override { return machine; }
  DebuggerEvalExpr& GetDebuggerEvaluator() override { return evaluator; }
  SymbolCollection& GetSymbolCollection() override { return symbols; }
  void ChangeBreakpointSnippetDepth(int delta) override { snippetDepth += delta; }
  int RunScriptText(std::string_view text) override {
    depthsSeen.push_back(snippetDepth);
    if (onSnippet) onSnippet();
    return lua.RunText(text.data(), text.size());
  }
  std::optional<std::string> GetSnippetCode(std::uint32_t number) override {
    const auto& snippets = SettingsStore::Instance().Snippets;
    if (number == 0 || number > snippets.size()) return std::nullopt;
    return snippets[number - 1].code;
  }
  std::optional<std::uint32_t> GetCurrentTapeBlock() override { return tapeBlock; }
  std::optional<PrinterState> GetPrinterState() override { return printer; }
  std::int32_t GetBorderColour() override { return border; }

  std::vector<std::pair<std::uint32_t, std::int64_t>> notifications;
  std::vector<Message> messages;
  std::vector<int> depthsSeen;  // the snippet depth at each snippet run
  std::function<void()> onSnippet;
  int snippetDepth = 0;
  Machine* machine = nullptr;
  std::optional<std::uint32_t> tapeBlock;
  std::optional<PrinterState> printer;
  std::int32_t border = -1;
  DebuggerEvalExpr evaluator{*this};
  SymbolCollection symbols{*this};
  LuaState lua{false};
};

class DebugZ80 final : public glimz80::Z80 {
 public:
  explicit DebugZ80(DebugMachine& machine) : machine_(machine) {}

  std::uint8_t portValue = 0xBF;
  // Cleared when the machine raises INT; a second acceptance before that is
  // a re-triggered interrupt.
  bool acceptedSinceRequest = false;

 private:
  std::uint8_t ReadMemory(std::uint16_t address) override;
  void WriteMemory(std::uint16_t address, std::uint8_t value) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;
  void OnInstructionStart(std::uint16_t address) override;
  void OnInterruptAccepted() override;
  void OnNMIAccepted() override;
  void OnHaltWithInterruptsDisabled(std::uint16_t address) override;

  DebugMachine& machine_;
};

class DebugMachine final : public Machine {
 public:
  explicit DebugMachine(DebugHost& host) : Machine(Model::spectrum_128k, host), cpu_(*this) {
    host.machine = this;
    RegisterEvents();
    std::vector<ROMImage> roms(2);
    for (std::size_t i = 0; i < roms.size(); ++i) {
      roms[i].image.assign(0x4000, 0x00);  // NOPs
      roms[i].id = i == 0 ? ROMPage::zx_128k_0 : ROMPage::zx_128k_1;
      roms[i].loaded = true;
    }
    SetROMs(std::move(roms));
    ResizeRAM(8 * 0x4000);
    UpdateMemoryMap();
  }
  ~DebugMachine() override { static_cast<DebugHost&>(GetHost()).machine = nullptr; }

  using Machine::RAMBytes;
  using Machine::ROMBytes;

  void UpdateMemoryMap() override {
    std::vector<MemoryMapEntry>& map = OwnMemoryMap();
    map.clear();
    const std::size_t rom = (paging & 0x10) ? 1 : 0;
    const auto page = [this](std::size_t n) { return RAMBytes().data() + n * 0x4000; };
    map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x4000, GetROMs()[rom].image.data(), GetROMs()[rom].id));
    map.push_back(MemoryMapEntry::RAMWindow(0x4000, 0x4000, page(5), RAMPage::page_5));
    map.push_back(MemoryMapEntry::RAMWindow(0x8000, 0x4000, page(2), RAMPage::page_2));
    map.push_back(MemoryMapEntry::RAMWindow(0xC000, 0x4000, page(paging & 7), static_cast<RAMPage>(paging & 7)));
    ApplyMemoryMaps();
  }
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  std::uint8_t GetPagedRAMPage() const override { return paging & 7; }
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = 0xFFFF, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::z80; }
  void Reset() override {}
  bool CanSaveSnapshotType(FileFormat) const override { return false; }
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsPeripheralSupported(PeripheralType) const override { return true; }
  void GetBeamPosition(int& column, int& line) const override {
    column = static_cast<int>(cpu_.tStates % 224);
    line = static_cast<int>(cpu_.tStates / 224);
  }
  void SetINTLineLow() override {
    cpu_.intLine = 0;
    cpu_.acceptedSinceRequest = false;
  }
  bool IsSystemErrorCode(std::uint8_t) const override { return false; }
  std::string GetSystemErrorText(std::uint8_t) const override { return {}; }
  int IsReadyToSpoolLine(std::optional<std::uint8_t>&) override { return 1; }
  void GetScreenAsText(std::vector<std::string>&) override {}
  Canvas& GetScreen() override { return screen; }
  const Canvas& GetScreen() const override { return screen; }
  // Records every kind mask the breakpoint list reports, as a model's CPU
  // hooks would take it.
  void OnBreakpointKindsChanged(std::uint32_t mask) override { kindMasksSeen.push_back(mask); }

  void Page(std::uint8_t value) {
    paging = value;
    UpdateMemoryMap();
  }

  // Copies the bytes to `start` through the write pages.
  void Load(std::uint16_t start, const std::vector<std::uint8_t>& bytes) { WriteMemoryBlock(memview(bytes), start); }

  // Runs until a breakpoint stops the CPU (true) or `budget` T-states pass.
  bool RunUntilStop(std::uint32_t budget = 100'000) {
    const std::uint32_t start = cpu_.tStates;
    while (cpu_.tStates - start < budget) {
      cpu_.Execute(budget - (cpu_.tStates - start));
      if (cpu_.state == glimz80::Z80::ExecutionState::exit_requested) return true;
    }
    return false;
  }

  DebugZ80& cpu() { return cpu_; }

  std::uint8_t paging = 0;
  std::vector<std::uint32_t> kindMasksSeen;

 private:
  DebugZ80 cpu_;

  Canvas screen;
};

// The breakpoint side of the models' CPU hooks.
inline std::uint8_t DebugZ80::ReadMemory(std::uint16_t address) {
  const std::uint8_t value = machine_.ReadByte(address);
  machine_.CheckBreakpointsIfWatched(ToBits(MachineBreakpointType::mem_read), address, value);
  return value;
}
inline void DebugZ80::WriteMemory(std::uint16_t address, std::uint8_t value) {
  machine_.WriteByte(address, value);
  machine_.CheckBreakpointsIfWatched(ToBits(MachineBreakpointType::mem_write), address, value);
}
inline std::uint8_t DebugZ80::ReadPort(std::uint16_t port) {
  tStates += 4;
  machine_.CheckBreakpointsIfWatched(ToBits(MachineBreakpointType::port_read), port, portValue);
  return portValue;
}
inline void DebugZ80::WritePort(std::uint16_t port, std::uint8_t value) {
  tStates += 4;
  if ((port & 0x8002) == 0) machine_.Page(value);
  machine_.CheckBreakpointsIfWatched(ToBits(MachineBreakpointType::port_write), port, value);
}
inline void DebugZ80::OnInstructionStart(std::uint16_t address) {
  machine_.CheckBreakpointsIfWatched(ToBits(MachineBreakpointType::op_read) | ToBits(MachineBreakpointType::condition),
                                     address, 0);
}
inline void DebugZ80::OnInterruptAccepted() {
  machine_.CheckEventBreakpoints(acceptedSinceRequest ? MachineBreakpointType::int_retriggered
                                                      : MachineBreakpointType::int_taken);
  acceptedSinceRequest = true;
}
inline void DebugZ80::OnNMIAccepted() { machine_.CheckEventBreakpoints(MachineBreakpointType::nmi_taken); }
inline void DebugZ80::OnHaltWithInterruptsDisabled(std::uint16_t) {
  machine_.CheckEventBreakpoints(MachineBreakpointType::di_halt);
}

// How many log lines of the capture read exactly `text` at `level`.
inline std::size_t CountLog(const scripttest::LogCapture& log, MessageStyle level, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(log.lines.begin(), log.lines.end(), [&](const scripttest::LogLine& l) {
    return l.level == level && l.text == text;
  }));
}

// The pieces most debugger tests want: the settings put back afterwards, the
// log captured, a scratch folder, and a machine on a host with the debugger's
// services.
class DebuggerTest : public ::testing::Test {
 protected:
  // Writes a text file into the scratch folder.
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
  }

  SettingsStore& settings = SettingsStore::Instance();
  testsupport::SettingsGuard guard;
  scripttest::LogCapture log;
  testsupport::TempDir dir;
  DebugHost host;
  DebugMachine machine{host};
};

// A breakpoint record of `type` at `address` on any page.
inline Machine::Breakpoint MakeBreakpoint(MachineBreakpointType type, std::uint16_t address) {
  Machine::Breakpoint breakpoint;
  breakpoint.type = ToBits(type);
  breakpoint.address.address = address;
  return breakpoint;
}

}  // namespace debugtest
