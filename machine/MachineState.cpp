// The machine state report, the machine's description of itself as text
// lines (model, memory maps with SHA-1 digests of every page, the 1 KiB
// mapping, the CPU with a stack dump, devices, referenced pages, port counts,
// keyboard assistance and breakpoints), and port tracing, which counts every
// CPU port access per port and can log each one.
#include "machine/MachineState.h"

#include <fmt/format.h>

#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "machine/MachineBreakpoints.h"
#include "machine/MachinePeripheral.h"
#include "machine/MachineSpool.h"
#include "z80/Z80.h"

namespace {

// A line of "-" as long as the heading, the heading, the same line again.
void AddHeading(std::vector<std::string>& lines, const std::string& heading) {
  // The count-and-character constructor of std::string makes the rule, so "Z80" comes out as
  // "---", "Z80", "---".
  lines.emplace_back(heading.size(), '-');
  lines.push_back(heading);
  lines.emplace_back(heading.size(), '-');
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The report carries page numbers as bytes, and these two helpers turn them back into the enums
// that the name tables take.
std::string ROMShortName(std::uint8_t id) { return utils::GetROMPageShortName(static_cast<ROMPage>(id)); }
std::string RAMShortName(std::uint8_t page) { return utils::GetRAMPageShortName(static_cast<RAMPage>(page)); }

// The prefix goes on line by line, so a long report stays recognisable in the log even when other
// messages surround it.
void LogLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) GlimmyLog::Instance().Log(0, "[MACH] " + line);
}

}  // namespace

// Nothing is copied here: the machine, the breakpoints and the spool must outlive this object. The
// log level is kept as a pointer into the settings, so a changed level applies from the next port
// access without anyone telling this class, provided the settings object stays where it is.
MachineState::MachineState(const Machine& machine, const MachineBreakpoints& breakpoints, const MachineSpool& spool)
    : machine_(machine),
      breakpoints_(breakpoints),
      spool_(spool),
      hardwareLogLevel_(&machine.Settings().HardwareLogLevel) {}

// The order matters for the page legend: the memory, mapping and peripheral sections add the pages
// they mention to `pages`, and the legend is printed from it afterwards. A new section that names
// pages has to run before the legend and be given `pages`, or its short names go unexplained.
void MachineState::DumpState(std::vector<std::string>& lines) const {
  ReferencedPages pages;
  AddHeading(lines, "Base Machine - " + machine_.GetModelName());
  machine_.DumpModelState(lines);
  DumpSystemMemory(lines, pages);
  DumpActiveAddressMapping(lines, pages);
  DumpZ80State(lines);
  DumpPeripherals(lines, pages);
  // The sections above use short page names to keep their lines narrow; this legend pairs them
  // with the full names. Without any referenced page the heading is left out too.
  if (!pages.roms.empty() || !pages.ram.empty()) {
    AddHeading(lines, "Referenced ROM and RAM Pages");
    for (const std::uint8_t id : pages.roms) {
      lines.push_back("  " + ROMShortName(id) + "=" + utils::GetROMPageName(static_cast<ROMPage>(id)));
    }
    for (const std::uint8_t page : pages.ram) {
      lines.push_back("  " + RAMShortName(page) + "=" + utils::GetRAMPageName(static_cast<RAMPage>(page)));
    }
  }
  DumpPortAccessCounts(lines);
  DumpKeyboardAssist(lines);
  DumpBreakpoints(lines);
  // The scheduler's state joins the report when event logging is switched on, that is from level 1
  // upwards.
  if (machine_.Settings().EventLogLevel > 0) machine_.GetScheduler().DumpState(lines);
}

void MachineState::DumpSystemMemory(std::vector<std::string>& lines, ReferencedPages& pages) const {
  AddHeading(lines, "Base System Memory");
  lines.emplace_back("Memory Map");
  DumpMemoryMapEntries(machine_.GetMemoryMap(), lines, pages);

  lines.push_back(fmt::format("System RAM (Pageable: {})", machine_.IsRAMPageable() ? "yes" : "no"));
  std::vector<std::uint8_t> numbers;
  machine_.GetRAMPageNumbers(numbers);
  for (const std::uint8_t number : numbers) {
    const memview page = machine_.GetRAMPage(number);
    // A page number without memory behind it is passed over before hashing, so it gets neither a
    // line nor a place in the legend.
    if (!page.data() || page.size() == 0) continue;
    lines.push_back(fmt::format("  {}: {} ({} bytes)", RAMShortName(number), utils::SHA1ToHex(page), page.size()));
    pages.ram.insert(number);
  }

  lines.emplace_back("System ROMs");
  for (const ROMImage& rom : machine_.GetROMs()) {
    const auto id = static_cast<std::uint8_t>(rom.id);
    // A ROM that failed to load has no id (255) and is never the one paged in.
    const bool pagedIn = rom.id != ROMPage::any && rom.id == machine_.GetPagedROM();
    lines.push_back(fmt::format("  {}: {} ({} bytes{}{})", ROMShortName(id), utils::SHA1ToHex(memview(rom.image)),
                                rom.image.size(), pagedIn ? ", paged in" : "", rom.custom ? ", custom ROM" : ""));
    pages.roms.insert(id);
  }
}

// Serves both the base machine's map and the devices' maps, so their lines look alike. An entry is
// named after its ROM page if it has one, otherwise after its RAM page; with neither it reads
// "Unmapped", yet its access and digest are still worked out from its pointers.
void MachineState::DumpMemoryMapEntries(const std::vector<MemoryMapEntry>& entries, std::vector<std::string>& lines,
                                   ReferencedPages& pages) const {
  for (const MemoryMapEntry& entry : entries) {
    std::string page = "Unmapped";
    if (entry.rom != ROMPage::any) {
      page = ROMShortName(static_cast<std::uint8_t>(entry.rom));
      pages.roms.insert(static_cast<std::uint8_t>(entry.rom));
    } else if (entry.ram != RAMPage::any) {
      page = RAMShortName(static_cast<std::uint8_t>(entry.ram));
      pages.ram.insert(static_cast<std::uint8_t>(entry.ram));
    }
    // Access follows from which pointers are set: both give R/W, a lone read pointer R/O, a lone
    // write pointer W/O, none NON.
    const char* access = entry.read && entry.write ? "R/W" : entry.read ? "R/O" : entry.write ? "W/O" : "NON";
    std::string digest;
    // The digest describes what the CPU would read. The write side is hashed when there is no read
    // side, and with neither the digest stays empty.
    if (entry.read) {
      digest = utils::SHA1ToHex(memview(entry.read, entry.readSize));
    } else if (entry.write) {
      digest = utils::SHA1ToHex(memview(entry.write, entry.writeSize));
    }
    // The end address is inclusive: a window at 0xC000 of 0x4000 bytes sums to 0x10000, and taking
    // 1 off gives 0xFFFF. The sum is formed in 32 bits so that it can pass the 16-bit limit.
    lines.push_back(fmt::format("  {}-{} {} {}: {} ({} bytes)", utils::Hex16(entry.start),
                                utils::Hex16(std::uint32_t{entry.start} + entry.length - 1), page, access, digest,
                                entry.length));
  }
}

// Shows the mapping block by block as it is in force now, where the map entries show what the
// machine and its devices declare. 64 blocks of 1 KiB cover the 64 KiB address space, four to a
// line, giving 16 lines.
void MachineState::DumpActiveAddressMapping(std::vector<std::string>& lines, ReferencedPages& pages) const {
  constexpr std::size_t kBlocks = 64;
  constexpr std::size_t kBlocksPerLine = 4;
  AddHeading(lines, "Active Address Mapping");
  for (std::size_t first = 0; first < kBlocks; first += kBlocksPerLine) {
    std::string line = "  ";
    for (std::size_t block = first; block < first + kBlocksPerLine; ++block) {
      if (block != first) line += ", ";
      // Block 5, for example, runs from 5 * 1024 = 0x1400 to 0x17FF.
      line += utils::Hex16(block * 1024) + "-" + utils::Hex16(block * 1024 + 1023) + " ";
      const ROMPage rom = machine_.GetBlockROM(block);
      const RAMPage ram = machine_.GetBlockRAM(block);
      if (rom == ROMPage::any && ram == RAMPage::any) {
        line += "UNMAPPED ";
        continue;
      }
      // Unmapped blocks point at placeholder pages, one for reads and one that takes discarded
      // writes. Access is therefore found by comparing with those pages; a null test would not
      // tell them apart.
      const bool readable = machine_.GetReadPage(block) != Machine::UnmappedReadPage();
      const bool writable = machine_.GetWritePage(block) != machine_.GetDiscardWritePage();
      line += readable && writable ? "R/W" : readable ? "R/O" : writable ? "W/O" : "";
      line += " ";
      if (rom != ROMPage::any) {
        line += ROMShortName(static_cast<std::uint8_t>(rom));
        pages.roms.insert(static_cast<std::uint8_t>(rom));
      }
      // Not an else: a block can have a ROM page and a RAM page at once, and then both names are
      // printed and both enter the legend.
      if (ram != RAMPage::any) {
        line += RAMShortName(static_cast<std::uint8_t>(ram));
        pages.ram.insert(static_cast<std::uint8_t>(ram));
      }
    }
    lines.push_back(std::move(line));
  }
}

void MachineState::DumpZ80State(std::vector<std::string>& lines) const {
  const glimz80::Z80& cpu = machine_.GetZ80();
  using utils::Hex16;
  using utils::Hex8;
  AddHeading(lines, "Z80");
  lines.push_back(fmt::format("  T-States: {}", cpu.tStates));
  lines.push_back(fmt::format("  PC : {}, SP : {}, WZ : {}", Hex16(cpu.pc), Hex16(cpu.sp), Hex16(cpu.wz)));
  lines.push_back(
      fmt::format("  AF : {}, BC : {}, DE : {}, HL : {}", Hex16(cpu.af), Hex16(cpu.bc), Hex16(cpu.de), Hex16(cpu.hl)));
  lines.push_back(fmt::format("  AF': {}, BC': {}, DE': {}, HL': {}", Hex16(cpu.afAlt), Hex16(cpu.bcAlt),
                              Hex16(cpu.deAlt), Hex16(cpu.hlAlt)));
  lines.push_back(fmt::format("  IX : {}, IY : {}", Hex16(cpu.ix), Hex16(cpu.iy)));
  lines.push_back(fmt::format("  IM: {}, I: {}, R: {}, IFF1: {}, IFF2: {}", Hex8(cpu.im), Hex8(cpu.i), Hex8(cpu.GetR()),
                              Hex8(cpu.iff1), Hex8(cpu.iff2)));
  lines.push_back(fmt::format("  Halted: {}, Post-EI: {}, Last Instruction Set Flags: {}", BoolText(cpu.halted != 0),
                              BoolText(cpu.postei != 0), BoolText(cpu.affectedflags != 0)));
  lines.push_back(fmt::format("  INT line: {}, interrupt pending: {}",
                              GetLineStateText(static_cast<LineState>(cpu.intLine)), BoolText(cpu.CanAcceptInterrupt())));
  lines.push_back(fmt::format("  NMI line: {}, NMI pending: {}", GetLineStateText(static_cast<LineState>(cpu.nmiLine)),
                              BoolText(cpu.CanAcceptNMI())));
  lines.push_back(fmt::format("  WAIT line: {}", GetLineStateText(static_cast<LineState>(cpu.waitLine))));
  lines.emplace_back("Stack Dump:");
  // Ten words from SP upwards, the next one to be popped first, each with the eight bytes found at
  // the address it holds; for a return address that is the code to be resumed.
  for (unsigned i = 0; i < 10; ++i) {
    // The cast wraps at 64 KiB as the CPU's stack pointer does: with SP at 0xFFFE the second word
    // is taken from 0x0000.
    const auto where = static_cast<std::uint16_t>(cpu.sp + 2 * i);
    const std::uint16_t value = machine_.PeekWord(where);
    std::string bytes;
    for (unsigned b = 0; b < 8; ++b) {
      if (b != 0) bytes += ' ';
      bytes += fmt::format("{:02X}", machine_.ReadByte(static_cast<std::uint16_t>(value + b)));
    }
    lines.push_back(fmt::format("  ({}) = {} -> {}", Hex16(where), Hex16(value), bytes));
  }
}

// Goes through the slots in type order and skips the empty ones. Devices registered with
// AddBuiltInDevice occupy no slot, so this loop does not reach them.
void MachineState::DumpPeripherals(std::vector<std::string>& lines, ReferencedPages& pages) const {
  AddHeading(lines, "Peripherals");
  for (std::uint32_t type = 0; type < kPeripheralSlotCount; ++type) {
    const MachinePeripheral* device = machine_.GetPeripheral(static_cast<PeripheralType>(type));
    if (!device) continue;
    device->DumpState(lines);
    DumpMemoryMapEntries(device->GetMemoryMap(), lines, pages);
  }
}

// The number in each heading is how many different ports were used, not how many accesses were
// made. A direction without any access gets no heading.
void MachineState::DumpPortAccessCounts(std::vector<std::string>& lines) const {
  if (!portReadCounts_.empty()) {
    AddHeading(lines, fmt::format("Ports Read ({}) :", portReadCounts_.size()));
    for (const auto& [port, count] : portReadCounts_) {
      lines.push_back(fmt::format("  Port {}, {} reads", utils::Hex16(port), count));
    }
  }
  if (!portWriteCounts_.empty()) {
    AddHeading(lines, fmt::format("Port Writes ({}) :", portWriteCounts_.size()));
    for (const auto& [port, count] : portWriteCounts_) {
      lines.push_back(fmt::format("  Port {}, {} writes", utils::Hex16(port), count));
    }
  }
}

// Activity is judged by the typer's state, not by the queue length. The state is printed as its
// enum number, so 3 means the gap between keys.
void MachineState::DumpKeyboardAssist(std::vector<std::string>& lines) const {
  const MachineSpool::KeyboardAssistState state = spool_.GetKeyboardAssistState();
  const auto& queue = spool_.GetKeyboardAssistQueue();
  AddHeading(lines, "Keyboard Assist");
  lines.push_back(fmt::format("  Active: {}", BoolText(state != MachineSpool::KeyboardAssistState::idle)));
  lines.push_back(fmt::format("   State: {}", static_cast<std::uint32_t>(state)));
  // The request being typed counts as pending, because it leaves the queue after its last key.
  lines.push_back(fmt::format("  Requests Pending: {}", queue.size()));
  std::size_t number = 0;
  for (const MachineSpool::KeyboardAssistRequest& request : queue) {
    lines.push_back(
        fmt::format("    Request #{}: \"{}\". Send ENTER: {}", ++number, request.text, BoolText(request.withEnter)));
  }
}

void MachineState::LogState() const {
  std::vector<std::string> lines;
  DumpState(lines);
  LogLines(lines);
}

void MachineState::LogZ80State() const {
  std::vector<std::string> lines;
  DumpZ80State(lines);
  LogLines(lines);
}

void MachineState::LogBreakpoints() const {
  std::vector<std::string> lines;
  DumpBreakpoints(lines);
  LogLines(lines);
}

// Counting happens at any log level; the setting decides just whether a line is logged. A port's
// first access creates its entry at zero before the increment, so it shows as 1.
void MachineState::CountPortRead(std::uint16_t port, std::uint8_t value) {
  const std::int32_t level = *hardwareLogLevel_;
  ++portReadCounts_[port];
  if (level >= 2) {
    const glimz80::Z80& cpu = machine_.GetZ80();
    GlimmyLog::Instance().Log(0, fmt::format("[MACH] Z80 is reading port {}. Result: {}. PC: {}, T-States: {}",
                                             utils::Hex16(port), utils::Hex8(value), utils::Hex16(cpu.pc),
                                             cpu.tStates));
  }
}

// Writes need level 3 where reads need level 2, so level 2 logs reads alone and level 3 logs both.
void MachineState::CountPortWrite(std::uint16_t port, std::uint16_t value) {
  const std::int32_t level = *hardwareLogLevel_;
  ++portWriteCounts_[port];
  if (level >= 3) {
    const glimz80::Z80& cpu = machine_.GetZ80();
    GlimmyLog::Instance().Log(0, fmt::format("[MACH] Z80 is writing value {} to port {}. PC: {}, T-States: {}",
                                             utils::Hex16(value), utils::Hex16(port), utils::Hex16(cpu.pc),
                                             cpu.tStates));
  }
}

// Works from one report fetched at the start, so the dirty flag, the bitmap and the descriptions
// come from the same call.
void MachineState::DumpBreakpoints(std::vector<std::string>& lines) const {
  const MachineBreakpoints::Report report = breakpoints_.GetReport();
  AddHeading(lines, "Breakpoints");
  lines.push_back(fmt::format("  Breakpoints dirty: {}", BoolText(report.dirty)));
  lines.push_back(" Breakpoints bitmap: 0b" + utils::ToBinaryString(report.kindMask));
  for (const std::string& description : report.descriptions) lines.push_back("         Breakpoint: " + description);
}
