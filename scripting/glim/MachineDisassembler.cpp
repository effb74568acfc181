/*
 * Writes a disassembly of a range of paged machine memory to a file through the Tramlo library.
 * The constructor prepares one context that is kept for the object's life, and Disassemble
 * completes it for each request. The library gets its bytes through a callback that leads to
 * ReadByte, which combines the address with the pages of the stored request.
 */
#include "scripting/glim/MachineDisassembler.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"

using tramlo::TramloContext;

MachineDisassembler::MachineDisassembler(MachineSource machine) : machine_(std::move(machine)) {
  // The settings are read once, so later changes reach only objects built afterwards.
  const SettingsStore& settings = SettingsStore::Instance();
  context_.cpuType = tramlo::CpuType::z80;
  context_.commentPrefix = "; ";
  context_.dataDirective = "db";
  if (settings.DebuggerResolveInHex) {
    context_.numberBase = 0;
    context_.numberPrefix = std::string("$");  // a move: g++ 12 warns falsely (-Wrestrict) on assigning a literal
  } else {
    context_.numberBase = 1;
  }
  context_.flags = tramlo::kQuiet | tramlo::kSpacedHexDump;
  if (settings.DebuggerUppercaseDisassembly) context_.flags |= tramlo::kUpperCase;
  if (settings.DebuggerBlankLineAfterBranch) context_.flags |= tramlo::kBlankAfterFlowEnd;
  // The context keeps this object's address, so the object must stay where it was built for as
  // long as the context is used.
  context_.userData = this;
  context_.readByte = [](TramloContext& context, std::uint16_t address) {
    return static_cast<MachineDisassembler*>(context.userData)->ReadByte(address);
  };
}

std::uint8_t MachineDisassembler::ReadByte(std::uint16_t address) {
  // The machine is asked for anew at each byte, so no pointer to it is kept. Without one, every
  // address reads as 0xFF.
  Machine* machine = machine_ ? machine_() : nullptr;
  if (!machine) return 0xFF;
  PageDescriptor where{address, request_.ramPage, request_.romPage};
  return machine->ReadPagedByte(where);
}

Status MachineDisassembler::Disassemble(const std::filesystem::path& path, PageDescriptor start, std::uint16_t end,
                                        bool showAddresses, bool labels) {
  // Must be set before the library runs, since ReadByte takes its RAM and ROM pages from here.
  request_ = start;
  // The record's file names hold 259 bytes and a terminator.
  const std::string name = path.string();
  if (name.size() >= 259) return Status::bad_param;
  // Flags outlive a call, so the modes that do not belong to a file listing are cleared first. The
  // two options below are likewise set or cleared each time, or an earlier choice would persist.
  context_.flags &= ~std::uint32_t{tramlo::kSingleInstruction | tramlo::kDecodeOnly};
  context_.outputFileName = name;
  context_.sourceName = ":memory:";
  context_.startAddress = start.address;
  context_.endAddress = end;
  context_.flags = showAddresses ? context_.flags | tramlo::kAddressColumn : context_.flags & ~std::uint32_t{tramlo::kAddressColumn};
  context_.flags = labels ? context_.flags | tramlo::kLabels : context_.flags & ~std::uint32_t{tramlo::kLabels};
  switch (tramlo::TramloDisassemble(&context_)) {
    case 0:
    case 9: return Status::ok;
    case 1: return Status::out_of_memory;
    case 2:
    case 8:
      // The writer never replaces a pipe or a device node (a folder fails
      // later, at the rename).
      return utils::NonRegularFileReason(utils::WriteTarget(path)).empty() ? Status::error_opening_file
                                                                           : Status::not_a_file;
    case 3: return Status::error_saving_file;
    case 4:
    case 5: return Status::bad_param;
    case 6:
    case 7: return Status::unsupported;
    default: return Status::unexpected;
  }
}
