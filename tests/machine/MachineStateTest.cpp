/*
 * Checks the text that a Machine writes about itself: the full state report, its separate parts,
 * and the log lines for port traffic. A test builds a small machine on a FakeHost, puts it into a
 * known state without running the CPU, calls a dump method that fills a vector of lines, and
 * compares those lines or one section of them. What gets counted or logged depends on the log
 * levels in the process-wide SettingsStore, which FakeHost hands to the machine until a test gives
 * it settings of its own. Tests that depend on a level therefore set it first through a guard that
 * puts the old values back.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MachineTestSupport.h"
#include "ReportHeadings.h"
#include "foundation/SettingsStore.h"

namespace {

using machinetest::FakeHost;
using machinetest::FakePeripheral;
using machinetest::Layout;
using machinetest::LogCapture;
using machinetest::TestMachine;

constexpr const char* kZero16K = "897256b6709e1a4da9daba92b6bde39ccfccd8c1";  // SHA-1 of 16384 zero bytes
// The 0xF3 is the fill TestMachine gives its 48K ROM image, so changing the fill there means
// changing this hash too.
constexpr const char* kF3x16K = "c23b98f2b3871fb524be2d7a23ed460d3c53ca6c";   // 16384 bytes of 0xF3
constexpr const char* kAAx1K = "deb23807d4fe025e900fe9a9c7d8410c3dde9671";    // 1024 bytes of 0xAA
constexpr const char* kZero1K = "60cacbf3d72e1e7834203da608037b1bf83b40e8";   // 1024 zero bytes

// Sets both log levels for one scope and restores the previous ones at its end, even when a failed
// ASSERT leaves the test early. Without the restore, one test's levels would leak into the next,
// because the store is a singleton.
class LevelGuard {
 public:
  LevelGuard(std::int32_t hardware, std::int32_t event) {
    SettingsStore::Instance().HardwareLogLevel = hardware;
    SettingsStore::Instance().EventLogLevel = event;
  }
  ~LevelGuard() {
    SettingsStore::Instance().HardwareLogLevel = hardware_;
    SettingsStore::Instance().EventLogLevel = event_;
  }

 private:
  // Default member initializers run before the constructor's body, so these two read the old
  // levels before the body overwrites them. Saving them in the body after the assignments would
  // restore the new values instead.
  std::int32_t hardware_ = SettingsStore::Instance().HardwareLogLevel;
  std::int32_t event_ = SettingsStore::Instance().EventLogLevel;
};

// A machine that can type, so that requests can wait in its queue.
class TypingMachine final : public TestMachine {
 public:
  explicit TypingMachine(FakeHost& host) : TestMachine(host, Layout::spectrum48) {}
  std::uint32_t GetKeyboardAssistMode() const override { return 1; }
  Status TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) override {
    // One key per character, quotes and space included: LOAD "" becomes seven keys.
    request.keys.assign(text.begin(), text.end());
    return Status::ok;
  }
};

// The lines from the heading `from` up to (not including) the heading `to`,
// or to the end when `to` is empty.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to = {}) {
  std::vector<std::string> section;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool heading = machinetest::IsHeadingAt(lines, i);
    // The flag is set before the push below, so the section starts with the rule above the title,
    // and the title itself is at index 1. If the heading never occurs, the result is empty, which
    // a test below uses to show that a section is absent.
    if (heading && lines[i + 1] == from) inside = true;
    // Leaving before the push keeps the rule above the closing title out of the section. This also
    // ends the search if that title comes before the wanted one, and the result is then empty.
    if (heading && !to.empty() && lines[i + 1] == to) break;
    if (inside) section.push_back(lines[i]);
  }
  return section;
}

TEST(MachineState, ReportOfAMachineWithADeviceOverItsROM) {
  LevelGuard levels(1, 0);
  FakeHost host;
  FakePeripheral* device = nullptr;
  // The machine receives the unique_ptr, so the test keeps only a raw pointer for filling in the
  // device afterwards. That pointer is null until AttachPeripheral has called this factory, and it
  // must not be used once the device is destroyed.
  host.factory = [&device](Machine&, PeripheralType type, const std::optional<int>&) {
    auto made = std::make_unique<FakePeripheral>(type);
    device = made.get();
    return made;
  };
  TypingMachine machine(host);
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::kempston_joystick, true));
  // Both buffers get their size before the map entries take their data() pointers; resizing them
  // later could leave those entries pointing at freed memory.
  device->rom.assign(1024, 0xAA);
  device->ram.assign(1024, 0x00);
  device->map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x400, device->rom.data(), ROMPage::mf1));
  // A window showing a ROM for reading and a RAM page for writing.
  device->map.push_back({0x0400, 0x400, 0x400, 0x400, device->rom.data(), device->ram.data(), ROMPage::mf1,
                         RAMPage::page_mf});
  device->pagingState = 1;
  machine.OwnMemoryMap().pop_back();  // nothing at 0xC000
  // The maps are applied directly because UpdateMemoryMap would clear the machine's own map and
  // rebuild it, bringing back the window at 0xC000 that was just removed.
  machine.ApplyMemoryMaps();

  glimz80::Z80& cpu = machine.GetZ80();
  cpu.tStates = 12345;
  cpu.pc = 0x8000;
  // SP sits two bytes below the top of the address space so that the stack dump has to wrap: its
  // words are at 0xFFFE, then 0x0000, 0x0002 and so on up to 0x0010.
  cpu.sp = 0xFFFE;
  cpu.wz = 0x1234;
  cpu.af = 0x0102;
  cpu.bc = 0x0304;
  cpu.de = 0x0506;
  cpu.hl = 0x0708;
  cpu.afAlt = 0x1112;
  cpu.bcAlt = 0x1314;
  cpu.deAlt = 0x1516;
  cpu.hlAlt = 0x1718;
  cpu.ix = 0x2122;
  cpu.iy = 0x2324;
  cpu.im = 2;
  cpu.i = 0x3F;
  // The refresh register is held in two parts, and the report must join them: 0x05 from r with bit
  // 7 from r7 (0x80) gives R: $85.
  cpu.r = 0x05;
  cpu.r7 = 0x80;
  cpu.iff1 = 1;
  cpu.iff2 = 1;
  cpu.halted = 1;
  cpu.affectedflags = 1;
  cpu.intLine = 0;

  // The higher port is read first, yet the report lists $00FE before $7FFD. The heading counts
  // distinct ports, so three reads give "Ports Read (2)".
  machine.RecordPortRead(0x7FFD, 0xFF);
  machine.RecordPortRead(0x00FE, 0xBF);
  machine.RecordPortRead(0x00FE, 0xBF);
  machine.RecordPortWrite(0x00FE, 0x07);
  // No CPU time passes after this call, so the request is still waiting when the report is made
  // and shows as one pending.
  ASSERT_EQ(machine.KeyboardAssist("LOAD \"\"", true), Status::ok);

  // Starting with a line already in the vector shows that DumpState appends and does not clear
  // what the caller passed in.
  std::vector<std::string> lines = {"(earlier lines are kept)"};
  machine.DumpState(lines);
  // The machine's own map is hashed window by window, so its ROM keeps the full 0xF3 hash under
  // the device, while the active mapping shows what each 1 KiB slot really reaches. At $0400 the
  // slot reads the device's ROM and writes its RAM, hence MF1RAMMF, and the device's entry there
  // hashes the read side (0xAA). RAM00 stays in the RAM list although nothing maps it. In the
  // stack dump a word of $AAAA points into RAM page 2, which is why eight zeros follow it.
  const std::vector<std::string> expected = {
      "(earlier lines are kept)",
      "------------------------------",
      "Base Machine - ZX Spectrum 48k",
      "------------------------------",
      "------------------",
      "Base System Memory",
      "------------------",
      "Memory Map",
      std::string("  $0000-$3FFF  SPEC R/O: ") + kF3x16K + " (16384 bytes)",
      std::string("  $4000-$7FFF RAM05 R/W: ") + kZero16K + " (16384 bytes)",
      std::string("  $8000-$BFFF RAM02 R/W: ") + kZero16K + " (16384 bytes)",
      "System RAM (Pageable: no)",
      std::string("  RAM00: ") + kZero16K + " (16384 bytes)",
      std::string("  RAM02: ") + kZero16K + " (16384 bytes)",
      std::string("  RAM05: ") + kZero16K + " (16384 bytes)",
      "System ROMs",
      // The device's ROM lies over the machine's: not "paged in".
      std::string("   SPEC: ") + kF3x16K + " (16384 bytes)",
      "----------------------",
      "Active Address Mapping",
      "----------------------",
      "  $0000-$03FF R/O   MF1, $0400-$07FF R/W   MF1RAMMF, $0800-$0BFF R/O  SPEC, $0C00-$0FFF R/O  SPEC",
      "  $1000-$13FF R/O  SPEC, $1400-$17FF R/O  SPEC, $1800-$1BFF R/O  SPEC, $1C00-$1FFF R/O  SPEC",
      "  $2000-$23FF R/O  SPEC, $2400-$27FF R/O  SPEC, $2800-$2BFF R/O  SPEC, $2C00-$2FFF R/O  SPEC",
      "  $3000-$33FF R/O  SPEC, $3400-$37FF R/O  SPEC, $3800-$3BFF R/O  SPEC, $3C00-$3FFF R/O  SPEC",
      "  $4000-$43FF R/W RAM05, $4400-$47FF R/W RAM05, $4800-$4BFF R/W RAM05, $4C00-$4FFF R/W RAM05",
      "  $5000-$53FF R/W RAM05, $5400-$57FF R/W RAM05, $5800-$5BFF R/W RAM05, $5C00-$5FFF R/W RAM05",
      "  $6000-$63FF R/W RAM05, $6400-$67FF R/W RAM05, $6800-$6BFF R/W RAM05, $6C00-$6FFF R/W RAM05",
      "  $7000-$73FF R/W RAM05, $7400-$77FF R/W RAM05, $7800-$7BFF R/W RAM05, $7C00-$7FFF R/W RAM05",
      "  $8000-$83FF R/W RAM02, $8400-$87FF R/W RAM02, $8800-$8BFF R/W RAM02, $8C00-$8FFF R/W RAM02",
      "  $9000-$93FF R/W RAM02, $9400-$97FF R/W RAM02, $9800-$9BFF R/W RAM02, $9C00-$9FFF R/W RAM02",
      "  $A000-$A3FF R/W RAM02, $A400-$A7FF R/W RAM02, $A800-$ABFF R/W RAM02, $AC00-$AFFF R/W RAM02",
      "  $B000-$B3FF R/W RAM02, $B400-$B7FF R/W RAM02, $B800-$BBFF R/W RAM02, $BC00-$BFFF R/W RAM02",
      "  $C000-$C3FF UNMAPPED , $C400-$C7FF UNMAPPED , $C800-$CBFF UNMAPPED , $CC00-$CFFF UNMAPPED ",
      "  $D000-$D3FF UNMAPPED , $D400-$D7FF UNMAPPED , $D800-$DBFF UNMAPPED , $DC00-$DFFF UNMAPPED ",
      "  $E000-$E3FF UNMAPPED , $E400-$E7FF UNMAPPED , $E800-$EBFF UNMAPPED , $EC00-$EFFF UNMAPPED ",
      "  $F000-$F3FF UNMAPPED , $F400-$F7FF UNMAPPED , $F800-$FBFF UNMAPPED , $FC00-$FFFF UNMAPPED ",
      "---",
      "Z80",
      "---",
      "  T-States: 12345",
      "  PC : $8000, SP : $FFFE, WZ : $1234",
      "  AF : $0102, BC : $0304, DE : $0506, HL : $0708",
      "  AF': $1112, BC': $1314, DE': $1516, HL': $1718",
      "  IX : $2122, IY : $2324",
      "  IM: $02, I: $3F, R: $85, IFF1: $01, IFF2: $01",
      "  Halted: true, Post-EI: false, Last Instruction Set Flags: true",
      "  INT line: low, interrupt pending: true",
      "  NMI line: high, NMI pending: false",
      "  WAIT line: high",
      "Stack Dump:",
      // 0xFFFE is unmapped (0xFF); the eight bytes at 0xFFFF run on into the
      // device's ROM at 0x0000, as does the second word.
      "  ($FFFE) = $FFFF -> FF AA AA AA AA AA AA AA",
      "  ($0000) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($0002) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($0004) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($0006) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($0008) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($000A) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($000C) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($000E) = $AAAA -> 00 00 00 00 00 00 00 00",
      "  ($0010) = $AAAA -> 00 00 00 00 00 00 00 00",
      "-----------",
      "Peripherals",
      "-----------",
      "Device 0",
      std::string("  $0000-$03FF   MF1 R/O: ") + kAAx1K + " (1024 bytes)",
      std::string("  $0400-$07FF   MF1 R/W: ") + kAAx1K + " (1024 bytes)",
      "----------------------------",
      "Referenced ROM and RAM Pages",
      "----------------------------",
      "   SPEC=ZX Spectrum 48K",
      "    MF1=Multiface 1",
      "  RAM00=RAM Page 0",
      "  RAM02=RAM Page 2",
      "  RAM05=RAM Page 5",
      "  RAMMF=Multiface RAM",
      "----------------",
      "Ports Read (2) :",
      "----------------",
      "  Port $00FE, 2 reads",
      "  Port $7FFD, 1 reads",
      "-----------------",
      "Port Writes (1) :",
      "-----------------",
      "  Port $00FE, 1 writes",
      "---------------",
      "Keyboard Assist",
      "---------------",
      "  Active: true",
      "   State: 1",
      "  Requests Pending: 1",
      "    Request #1: \"LOAD \"\"\". Send ENTER: true",
      "-----------",
      "Breakpoints",
      "-----------",
      "  Breakpoints dirty: false",
      " Breakpoints bitmap: 0b0",
  };
  // This is an EXPECT and the loop stops at the shorter list, so a report of the wrong length
  // still shows which line went astray, without reading past either end.
  EXPECT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  }
}

TEST(MachineState, AFreshMachineHasNoPortSectionsAndAnEmptyDeviceList) {
  LevelGuard levels(0, 0);
  FakeHost host;
  TestMachine machine(host, Layout::spectrum48);
  machine.RecordPortRead(0x00FE, 0xBF);  // not counted at level 0
  std::vector<std::string> lines;
  machine.DumpState(lines);
  // With nothing attached, the heading stands alone. Its section ends right at the page legend, so
  // no port section has slipped in between.
  EXPECT_EQ(Section(lines, "Peripherals", "Referenced ROM and RAM Pages"),
            (std::vector<std::string>{"-----------", "Peripherals", "-----------"}));
  // With no closing title the section runs to the end of the report, so it takes in the
  // breakpoints as well. Event level 0 matters here, since a higher one can add the event state
  // after them.
  EXPECT_EQ(Section(lines, "Keyboard Assist"),
            (std::vector<std::string>{"---------------", "Keyboard Assist", "---------------", "  Active: false",
                                      "   State: 0", "  Requests Pending: 0", "-----------", "Breakpoints",
                                      "-----------", "  Breakpoints dirty: false", " Breakpoints bitmap: 0b0"}));
  // The title carries the number of ports, so this is the heading that the single read above would
  // have produced had it been counted.
  EXPECT_TRUE(Section(lines, "Ports Read (1) :").empty());
  const std::vector<std::string> roms = Section(lines, "Base System Memory", "Active Address Mapping");
  ASSERT_FALSE(roms.empty());
  // Here no device covers the ROM, so it is marked "paged in", unlike in the full report above.
  // The ASSERT before it is needed because back() on an empty vector is undefined.
  EXPECT_EQ(roms.back(), std::string("   SPEC: ") + kF3x16K + " (16384 bytes, paged in)");
  EXPECT_TRUE(machine.GetPortReadCounts().empty());
}

TEST(MachineState, BreakpointsAreListedUnderTheirKindBitmap) {
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  Machine::Breakpoint read;
  read.type = ToBits(MachineBreakpointType::mem_read);
  read.address.address = 0x4000;
  Machine::Breakpoint port;
  port.type = ToBits(MachineBreakpointType::port_write);
  port.address.address = 0x00FE;
  port.enabled = false;  // listed, but no bit of its own
  // An id of 0 would mean that the breakpoint was not added. Adding breakpoints also leaves the
  // list dirty, as the expected text shows.
  ASSERT_NE(machine.AddBreakpoint(read), 0u);
  ASSERT_NE(machine.AddBreakpoint(port), 0u);
  std::vector<std::string> lines;
  machine.DumpBreakpoints(lines);
  const std::vector<Machine::Breakpoint>& list = machine.GetBreakpoints();
  ASSERT_EQ(list.size(), 2u);
  // The bitmap is 0b1 from the enabled memory read alone. The descriptions come from
  // DescribeBreakpoint itself, so this test fixes the layout and order of the lines but not the
  // wording of a description.
  EXPECT_EQ(lines, (std::vector<std::string>{"-----------", "Breakpoints", "-----------", "  Breakpoints dirty: true",
                                             " Breakpoints bitmap: 0b1",
                                             "         Breakpoint: " + machine.DescribeBreakpoint(list[0]),
                                             "         Breakpoint: " + machine.DescribeBreakpoint(list[1])}));
}

TEST(MachineState, EventStateEndsTheReportWhenEventsAreLogged) {
  LevelGuard levels(0, 1);
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  std::vector<std::string> lines;
  machine.DumpState(lines);
  const std::vector<std::string> events = Section(lines, "Event State");
  // A heading takes three lines (rule, title, rule), so this also makes the index below valid.
  // What follows the heading is left open.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1], "Event State");
}

TEST(MachineState, MemoryMapEntriesOfEveryAccess) {
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  // The entries below hold raw pointers into this buffer, so it must outlive them and keep its
  // size.
  std::vector<std::uint8_t> bytes(1024, 0x00);
  struct Case {
    MemoryMapEntry entry;
    std::string line;
  };
  // After start and length come the readable and writable sizes, then the read and write pointers;
  // a zero size with a null pointer removes that kind of access. With neither, there is nothing to
  // hash, so the hash is left empty between two spaces. A write-only window is hashed through its
  // write pointer. The last entry ends at 0xFC00 + 0x400 - 1 = 0xFFFF, the very top of the address
  // space.
  const Case cases[] = {
      {{0x0000, 0x400, 0, 0, nullptr, nullptr, ROMPage::any, RAMPage::any},
       "  $0000-$03FF Unmapped NON:  (1024 bytes)"},
      {{0x4000, 0x400, 0, 0x400, nullptr, bytes.data(), ROMPage::any, RAMPage::page_3},
       std::string("  $4000-$43FF RAM03 W/O: ") + kZero1K + " (1024 bytes)"},
      {{0x8000, 0x400, 0x400, 0, bytes.data(), nullptr, ROMPage::zx_if1, RAMPage::any},
       std::string("  $8000-$83FF ZXIF1 R/O: ") + kZero1K + " (1024 bytes)"},
      {{0xFC00, 0x400, 0x400, 0x400, bytes.data(), bytes.data(), ROMPage::any, RAMPage::page_7},
       std::string("  $FC00-$FFFF RAM07 R/W: ") + kZero1K + " (1024 bytes)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    Machine::ReferencedPages pages;
    machine.DumpMemoryMapEntries({c.entry}, lines, pages);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

TEST(MachineState, PortTracingCountsAndLogsByLevel) {
  struct Case {
    std::int32_t level;
    std::uint64_t counted;
    bool readLogged;
    bool writeLogged;
  };
  // Each level adds to the one before: 1 counts accesses, 2 also logs reads, and 3 also logs
  // writes. The count is the size of the per-port map, which is 1 after a single access in each
  // direction.
  const Case cases[] = {{0, 0, false, false}, {1, 1, false, false}, {2, 1, true, false}, {3, 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LevelGuard levels(c.level, 0);
    FakeHost host;
    TestMachine machine(host, Layout::flat);
    LogCapture log;  // after the machine has mapped its memory
    machine.GetZ80().pc = 0x8000;
    machine.GetZ80().tStates = 100;
    machine.RecordPortRead(0xFEFE, 0xBF);
    // The clock moves between the two accesses so that each log line must show the time of its own
    // access, 100 for the read and 200 for the write.
    machine.GetZ80().tStates = 200;
    machine.RecordPortWrite(0x7FFE, 0xFE);
    EXPECT_EQ(machine.GetPortReadCounts().size(), c.counted);
    EXPECT_EQ(machine.GetPortWriteCounts().size(), c.counted);
    std::vector<std::string> expected;
    if (c.readLogged) expected.push_back("[MACH] Z80 is reading port $FEFE. Result: $BF. PC: $8000, T-States: 100");
    if (c.writeLogged) {
      expected.push_back("[MACH] Z80 is writing value $00FE to port $7FFE. PC: $8000, T-States: 200");
    }
    EXPECT_EQ(log.Texts(), expected);
  }
}

// The level may change while a machine runs (the debugger sets it): each
// access follows the setting as it is then, not as it was when the machine
// was made.
TEST(MachineState, PortCountingFollowsTheLevelSetAfterTheMachineIsMade) {
  // The guard is needed even though it starts at 0, because the test then writes to the store
  // directly and the old level must come back afterwards.
  LevelGuard levels(0, 0);
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  const auto record = [&machine] {
    machine.RecordPortRead(0x00FE, 0xBF);
    machine.RecordPortWrite(0x00FE, 0x07);
  };
  // Of the four calls, only the two made at level 1 count, so each port ends at 2. The last call
  // also shows that going back to level 0 stops the counting but keeps the counts already made.
  record();
  SettingsStore::Instance().HardwareLogLevel = 1;
  record();
  record();
  SettingsStore::Instance().HardwareLogLevel = 0;
  record();
  EXPECT_EQ(machine.GetPortReadCounts(), (std::map<std::uint16_t, std::uint64_t>{{0x00FE, 2}}));
  EXPECT_EQ(machine.GetPortWriteCounts(), (std::map<std::uint16_t, std::uint64_t>{{0x00FE, 2}}));
}

TEST(MachineState, CountsGrowPerPortInPortOrder) {
  LevelGuard levels(1, 0);
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  // The higher port is written first and more often, so neither order of arrival nor number of
  // writes could give the expected listing. The heading's 2 counts ports, not the four writes, and
  // with no reads there is no read section.
  for (int i = 0; i < 3; ++i) machine.RecordPortWrite(0xFFFD, 7);
  machine.RecordPortWrite(0x0001, 0);
  std::vector<std::string> lines;
  machine.DumpPortAccessCounts(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"-----------------", "Port Writes (2) :", "-----------------",
                                             "  Port $0001, 1 writes", "  Port $FFFD, 3 writes"}));
}

TEST(MachineState, LogVariantsLogEveryLine) {
  LevelGuard levels(0, 0);
  FakeHost host;
  TestMachine machine(host, Layout::flat);
  // The expected texts are taken before any capture starts, and nothing changes the machine in
  // between, so each Log method must produce the same lines as its Dump counterpart.
  std::vector<std::string> state;
  machine.DumpState(state);
  std::vector<std::string> z80;
  machine.DumpZ80State(z80);
  std::vector<std::string> breakpoints;
  machine.DumpBreakpoints(breakpoints);
  const auto logged = [](const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) texts.push_back("[MACH] " + line);
    return texts;
  };
  {
    // Each block has a capture of its own, so the comparison sees the lines of one Log method
    // only.
    LogCapture log;
    machine.LogState();
    EXPECT_EQ(log.Texts(), logged(state));
  }
  {
    LogCapture log;
    machine.LogZ80State();
    EXPECT_EQ(log.Texts(), logged(z80));
  }
  {
    LogCapture log;
    machine.LogBreakpoints();
    EXPECT_EQ(log.Texts(), logged(breakpoints));
  }
}

}  // namespace
