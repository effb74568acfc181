#pragma once
// Disassembles a range of a running machine's Z80 address space into a text
// file, in the listing conventions of the debugger: "; " comments, "db" data,
// numbers in hexadecimal with "$" or in decimal as the debugger settings say.
// Bytes come through Machine::ReadPagedByte, so a listing can name a ROM or
// RAM page other than the one paged in, and reading has no side effects.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "assembler/TramloContext.h"
#include "base/Status.h"
#include "foundation/Enums.h"

class Machine;

class MachineDisassembler {
 public:
  // Gives the machine to read, or null when there is none (every byte then
  // reads 0xFF). The host passes its current machine.
  using MachineSource = std::function<Machine*()>;

  // Takes the number base, upper case and the blank line after branches from
  // the debugger settings as they are now.
  explicit MachineDisassembler(MachineSource machine);

  // Writes the listing of start..end (inclusive; in ascending order whatever
  // the order given) to `path`, or to standard output without header when the
  // path is empty. The pages of `start` apply to every byte read. bad_param
  // for a path of 259 bytes or more (nothing is written), error_opening_file
  // or error_saving_file when the file cannot be created or written.
  Status Disassemble(const std::filesystem::path& path, PageDescriptor start, std::uint16_t end,
                     bool showAddresses = true, bool labels = false);

 private:
  std::uint8_t ReadByte(std::uint16_t address);

  MachineSource machine_;
  tramlo::TramloContext context_;
  PageDescriptor request_{0, RAMPage::any, ROMPage::any};
};
