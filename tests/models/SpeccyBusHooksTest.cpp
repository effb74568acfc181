// The devices' bus hooks on a real 48K: the machine offers port and ROM-area
// cycles to the devices that name the hook, in the order they give, and
// forgets a device's hooks when it is detached.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/MachinePeripheral.h"
#include "models/SpectrumTestSettings.h"

namespace {

using spectest::Snippet;

// What the devices saw, kept outside them so that it outlives a detached one.
struct Record {
  std::vector<std::string> calls;
};

// A device known to the machine only as a MachinePeripheral: it names its
// hooks and places, answers port reads with a fixed byte when told, and as a
// paging interface pages a ROM window over 0x0000 in on the opcode fetch at
// `pageInAt`. It watches the ROM-area reads of `watched` (every one when
// empty), only their opcode fetches when `fetchesOnly` is set.
class HookedDevice final : public MachinePeripheral {
 public:
  HookedDevice(Machine& machine, PeripheralType type, Record& record)
      : machine_(machine), type_(type), record_(record) {}

  PeripheralType GetPeripheralType() const override { return type_; }
  const std::vector<MemoryMapEntry>& GetMemoryMap() const override { return map_; }
  std::uint8_t GetPagingState() const override { return pagingState_; }
  void Detach() override {}
  void DumpState(std::vector<std::string>&) const override {}
  std::uint32_t GetBusHooks() const override { return hooks; }
  std::int32_t GetBusOrder(BusHook) const override { return place; }
  std::span<const std::uint16_t> GetWatchedROMAreaReads() const override { return watched; }
  bool WatchesOpcodeFetchesOnly() const override { return fetchesOnly; }

  bool ReadPort(std::uint16_t port, std::uint8_t& value) override {
    Note("read " + std::to_string(port));
    if (!answer) return false;
    value = *answer;
    return true;
  }
  bool WritePort(std::uint16_t port, std::uint8_t value) override {
    Note("write " + std::to_string(port) + " " + std::to_string(value));
    return false;
  }
  void BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) override {
    if (opcodeFetch && address == pageInAt && pagingState_ == 0) {
      pagingState_ = 1;
      machine_.ApplyMemoryMaps();
    }
  }
  void AfterROMAreaRead(std::uint16_t address, bool opcodeFetch, std::uint8_t&) override {
    Note((opcodeFetch ? "after fetch " : "after read ") + std::to_string(address));
  }
  void WriteROMArea(std::uint16_t address, std::uint8_t value) override {
    Note("rom write " + std::to_string(address) + " " + std::to_string(value));
  }

  void WithROM(std::vector<std::uint8_t> image) {
    rom_ = std::move(image);
    map_.push_back(MemoryMapEntry::ROMWindow(0x0000, static_cast<std::uint16_t>(rom_.size()), rom_.data(),
                                             ROMPage::zx_if1));
  }

  std::uint32_t hooks = 0;
  std::int32_t place = 0;
  std::optional<std::uint8_t> answer;
  std::uint16_t pageInAt = 0xFFFF;
  std::vector<std::uint16_t> watched;
  bool fetchesOnly = false;

 private:
  void Note(const std::string& what) {
    record_.calls.push_back(std::to_string(static_cast<std::uint32_t>(type_)) + ": " + what);
  }

  Machine& machine_;
  PeripheralType type_;
  Record& record_;
  std::vector<MemoryMapEntry> map_;
  std::vector<std::uint8_t> rom_;
  std::uint8_t pagingState_ = 0;
};

class SpeccyBusHooksTest : public spectest::SpectrumFixture {
 protected:
  SpeccyBusHooksTest() {
    host.factory = [this](Machine& machine, PeripheralType type, const std::optional<int>&) {
      auto device = std::make_unique<HookedDevice>(machine, type, record);
      device->hooks = nextHooks_;
      device->place = nextPlace_;
      device->watched = nextWatched_;
      device->fetchesOnly = nextFetchesOnly_;
      return device;
    };
  }

  // The machine reads a device's hooks as it joins, so they are the device's
  // from its construction on.
  HookedDevice& Attach(Speccy& machine, PeripheralType type, std::uint32_t hooks, std::int32_t place,
                       std::vector<std::uint16_t> watched = {}, bool fetchesOnly = false) {
    nextHooks_ = hooks;
    nextPlace_ = place;
    nextWatched_ = std::move(watched);
    nextFetchesOnly_ = fetchesOnly;
    EXPECT_TRUE(machine.AttachPeripheral(type, true));
    return *static_cast<HookedDevice*>(machine.GetPeripheral(type));
  }

  Record record;

 private:
  std::uint32_t nextHooks_ = 0;
  std::int32_t nextPlace_ = 0;
  std::vector<std::uint16_t> nextWatched_;
  bool nextFetchesOnly_ = false;
};

constexpr PeripheralType kFirstSlot = PeripheralType::kempston_joystick;  // slot 0
constexpr PeripheralType kSecondSlot = PeripheralType::kempston_mouse;    // slot 1
constexpr std::uint32_t kPortHooks = ToBit(BusHook::port_read) | ToBit(BusHook::port_write);

// The last device to answer a read wins, whatever its slot; equal places
// keep the slot order. A device that does not answer leaves the value alone,
// and one that does not name the hook is never asked.
TEST_F(SpeccyBusHooksTest, PortReadsReachTheDevicesInTheirOrder) {
  struct Case {
    std::int32_t firstPlace;
    std::int32_t secondPlace;
    bool secondAnswers;
    std::uint8_t expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {10, 20, true, 0x22, {"0: read 31", "1: read 31"}},
      {20, 10, true, 0x11, {"1: read 31", "0: read 31"}},
      {15, 15, true, 0x22, {"0: read 31", "1: read 31"}},
      {10, 20, false, 0x11, {"0: read 31", "1: read 31"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "places " << c.firstPlace << ", " << c.secondPlace);
    const auto machine = Make();
    HookedDevice& first = Attach(*machine, kFirstSlot, kPortHooks, c.firstPlace);
    HookedDevice& second = Attach(*machine, kSecondSlot, kPortHooks, c.secondPlace);
    HookedDevice& silent = Attach(*machine, PeripheralType::fuller_box, ToBit(BusHook::port_write), 0);
    first.answer = 0x11;
    if (c.secondAnswers) second.answer = 0x22;
    silent.answer = 0x33;
    record.calls.clear();
    EXPECT_EQ(machine->ReadPort(0x001F), c.expected);
    EXPECT_EQ(record.calls, c.calls);
  }
}

// A device that names the opcode-fetch hook pages its ROM in before the fetch
// reads its byte, so the instruction comes from it; a data read of the same
// address does not page.
TEST_F(SpeccyBusHooksTest, OpcodeFetchHookPagesAROMWindowInBeforeTheByteIsRead) {
  const auto machine = Make();
  HookedDevice& device = Attach(*machine, kFirstSlot, ToBit(BusHook::rom_area_before_read), 0);
  std::vector<std::uint8_t> rom(0x2000, 0x00);
  rom[0x0008] = 0x3E;  // LD A,0x77
  rom[0x0009] = 0x77;
  device.WithROM(rom);
  device.pageInAt = 0x0008;
  const std::uint8_t romByte = machine->ReadByte(0x0008);
  ASSERT_NE(romByte, 0x3E);

  const std::vector<std::uint8_t> peek{0x3A, 0x08, 0x00};  // LD A,(0x0008)
  Snippet dataRead(*machine, 0x8000, peek);
  dataRead.StepAt(0);
  EXPECT_EQ(device.GetPagingState(), 0);
  EXPECT_EQ(machine->GetZ80().af >> 8, romByte);

  const std::vector<std::uint8_t> jump{0xC3, 0x08, 0x00};  // JP 0x0008
  Snippet call(*machine, 0x8000, jump);
  call.StepAt(0);
  call.StepAt(100);
  EXPECT_EQ(device.GetPagingState(), 1);
  EXPECT_EQ(machine->GetZ80().af >> 8, 0x77);
  EXPECT_EQ(machine->GetZ80().pc, 0x000A);
  EXPECT_EQ(machine->ReadByte(0x0008), 0x3E);
}

// A device that watches a few addresses sees the cycles of those addresses
// alone, not the rest of their 1 KiB blocks; one that watches only opcode
// fetches sees no data read of them either. A watched fetch pages its window
// in, and the window then serves the fetch, its operands and a fetch at the
// other watched address.
TEST_F(SpeccyBusHooksTest, ReadHooksSeeOnlyTheWatchedCycles) {
  // The reads beside the watched address run the original ROM's instructions.
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/48.rom");
  const std::uint32_t readHooks = ToBit(BusHook::rom_area_before_read) | ToBit(BusHook::rom_area_after_read);
  struct Case {
    bool fetchesOnly;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {false, {"0: after read 8", "0: after read 8", "0: after fetch 8", "0: after fetch 5896"}},
      {true, {"0: after fetch 8", "0: after fetch 5896"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fetchesOnly ? "opcode fetches only" : "every read");
    const auto machine = Make();
    HookedDevice& device = Attach(*machine, kFirstSlot, readHooks, 0, {0x0008, 0x1708}, c.fetchesOnly);
    std::vector<std::uint8_t> rom(0x2000, 0x00);
    rom[0x0008] = 0x3E;  // LD A,0x77
    rom[0x0009] = 0x77;
    device.WithROM(rom);
    device.pageInAt = 0x0008;
    glimz80::Z80& cpu = machine->GetZ80();
    record.calls.clear();

    const std::vector<std::uint8_t> peeks{
        0x3A, 0x08, 0x00,  // LD A,(0x0008)
        0x3A, 0x09, 0x17,  // LD A,(0x1709)
    };
    Snippet reads(*machine, 0x8000, peeks);
    reads.StepAt(0);
    reads.StepAt(100);
    EXPECT_EQ(cpu.af >> 8, machine->ReadByte(0x1709));
    // 0x0007 holds LD DE,nn of the 48K ROM, whose operand is the watched
    // 0x0008; 0x0001 its XOR A.
    for (const std::uint16_t beside : {0x0007, 0x0001}) {
      cpu.pc = beside;
      reads.StepAt(200);
    }
    EXPECT_EQ(cpu.af >> 8, 0x00);
    EXPECT_EQ(device.GetPagingState(), 0);

    cpu.pc = 0x0008;
    reads.StepAt(300);
    EXPECT_EQ(device.GetPagingState(), 1);
    EXPECT_EQ(cpu.af >> 8, 0x77);
    cpu.pc = 0x1708;  // a NOP of the window
    reads.StepAt(400);
    EXPECT_EQ(cpu.pc, 0x1709);
    EXPECT_EQ(record.calls, c.calls);
  }
}

// Once detached, a device is offered nothing: port reads fall back to the
// ULA and the floating bus, ROM-area cycles to plain memory.
TEST_F(SpeccyBusHooksTest, DetachingRemovesTheHooks) {
  const auto machine = Make();
  const std::uint32_t all = kPortHooks | ToBit(BusHook::rom_area_after_read) | ToBit(BusHook::rom_area_write);
  HookedDevice& device = Attach(*machine, kFirstSlot, all, 0);
  device.answer = 0x5A;
  EXPECT_EQ(machine->GetBusHooks().GetMask(), all);

  const std::vector<std::uint8_t> code{
      0x3A, 0x00, 0x10,  // LD A,(0x1000)
      0x32, 0x00, 0x10,  // LD (0x1000),A
  };
  const auto run = [&] {
    Snippet snippet(*machine, 0x8000, code);
    snippet.StepAt(0);
    snippet.StepAt(100);
    machine->WritePort(0x00FE, 0x03);
    return machine->ReadPort(0x00FE);
  };
  record.calls.clear();
  EXPECT_EQ(run(), 0x5A);
  const std::uint8_t romByte = machine->ReadByte(0x1000);
  EXPECT_EQ(record.calls, (std::vector<std::string>{"0: after read 4096",
                                                    "0: rom write 4096 " + std::to_string(romByte),
                                                    "0: write 254 3", "0: read 254"}));

  ASSERT_TRUE(machine->AttachPeripheral(kFirstSlot, false));
  EXPECT_EQ(machine->GetBusHooks().GetMask(), 0u);
  record.calls.clear();
  EXPECT_EQ(run() & 0x1F, 0x1F);  // the ULA: no key pressed
  EXPECT_TRUE(record.calls.empty());
  EXPECT_EQ(machine->GetLastPortFE(), 0x03);
}

}  // namespace
